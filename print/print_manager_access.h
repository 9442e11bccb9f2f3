// How the print commands and dialogs reach the host's print manager and make a print
// renderer.
#pragma once

#include "qn/com.h"
#include "qn/print/print_manager.h"

// The host's print manager: CQnGlobalData::GetPrintManger queried for IQnPrintManager.
// E_UNEXPECTED when the host has none; E_POINTER for a null out-pointer.
HRESULT GetPrintManagerInterface(IQnPrintManager** out);
// The same as a held pointer (null when there is none).
ComPtr<IQnPrintManager> GetPrintManagerInterface();

// The internal option that names the print renderer's class id; without it the host's own
// renderer (CLSID_QnPrintRenderer) is made.
inline constexpr wchar_t kPrintRendererOption[] = L"QnPrintRendererClsid";

// A new print renderer: the class id of the setting, made through the host's class-factory
// list, else through CoCreateInstance (in-process server or handler), queried for
// IQnPrintRenderer. The failure of the last attempt when neither gives one.
HRESULT CreatePrintRenderer(IQnPrintRenderer** out);
