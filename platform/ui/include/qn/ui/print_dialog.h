// The print-setup common dialog as a dialog model (the class library's CPrintDialog): the
// printer, paper, paper source and orientation controls filled from the spooler, the
// printer's properties, a setup template of the caller's whose controls are added, and a
// setup hook that sees every message first (WM_INITDIALOG, WM_COMMAND, WM_NOTIFY,
// WM_SETCURSOR): a hook result other than 0 keeps the dialog's own handling from running.
// The dialog works on the device mode and names blocks in m_pd (hDevMode, hDevNames),
// which it owns while it runs: choosing a printer rewrites them. The thread's
// window-creation (CBT) hooks hear of its window before it runs (qn/os/window.h), so that a
// caller may subclass it (SetWindowLongW, GWL_WNDPROC).
#pragma once

#include <string>

#include "qn/os/devmode.h"
#include "qn/os/globalmem.h"
#include "qn/os/printdc.h"
#include "qn/ui/dialog.h"

constexpr DWORD PD_NOSELECTION = 0x00000004;
constexpr DWORD PD_NOPAGENUMS = 0x00000008;
constexpr DWORD PD_PRINTSETUP = 0x00000040;
constexpr DWORD PD_ENABLESETUPHOOK = 0x00002000;
constexpr DWORD PD_ENABLESETUPTEMPLATE = 0x00008000;
constexpr DWORD PD_USEDEVMODECOPIESANDCOLLATE = 0x00040000;
constexpr DWORD PD_HIDEPRINTTOFILE = 0x00100000;

using LPSETUPHOOKPROC = UINT_PTR (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct PRINTDLGW {
    DWORD lStructSize = sizeof(PRINTDLGW);
    HWND hwndOwner = nullptr;
    HGLOBAL hDevMode = nullptr;
    HGLOBAL hDevNames = nullptr;
    DWORD Flags = 0;
    HINSTANCE hInstance = nullptr;
    LPARAM lCustData = 0;
    LPSETUPHOOKPROC lpfnSetupHook = nullptr;
    UINT setupTemplateId = 0;   // the template with PD_ENABLESETUPTEMPLATE
};

class CPrintDialog : public qn::ui::Dialog {
public:
    // The standard print-setup template and its controls.
    enum : UINT {
        IDD_PRINTSETUP = 1544,
        IDC_PRINTER = 1136,
        IDC_PAPER = 1137,
        IDC_SOURCE = 1138,
        IDC_PORTRAIT = 1056,
        IDC_LANDSCAPE = 1057,
        IDC_PROPERTIES = 1025,
        IDC_TYPE = 1098,
        IDC_STATUS = 1099,
        IDC_COMMENT = 1100,
        IDC_WHERE = 1101,
    };

    CPrintDialog(BOOL printSetupOnly, DWORD flags, qn::ui::Dialog* parent = nullptr);
    ~CPrintDialog() override;

    PRINTDLGW m_pd;

    // Runs the dialog: IDOK or IDCANCEL (-1 when it cannot be shown). The thread's
    // window-creation hooks hear of it first.
    INT_PTR DoModal();
    // The device the dialog's names (or device mode) name.
    std::wstring GetDeviceName() const;
    // A DC of the chosen printer with the dialog's device mode; null when the spooler
    // does not know the printer. The caller deletes it (DeleteDC).
    HDC CreatePrinterDC() const;

    BOOL OnInitDialog() override;
    bool OnCommand(UINT id, UINT code) override;
    bool OnNotify(UINT id, UINT code) override;
    // The class library's handling of a message: the setup hook first, then the
    // dialog's own (what a subclassing window procedure passes on to through the procedure
    // it replaced).
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool OwnProcessing(UINT id, UINT code);
    void SelectPrinter(const std::wstring& name, bool keepMode);
    void FillPrinterControls();
    void WriteDevMode(const DEVMODEW& dm);
    std::optional<DEVMODEW> CurrentDevMode() const;
};
