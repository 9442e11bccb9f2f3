/*
 * Gets the host's print manager and creates the print renderer, reporting failure through an
 * HRESULT or a null pointer. The renderer has a default class that a host option can replace, and
 * the host's class factory list is asked before CoCreateInstance.
 */
#include "print/print_manager_access.h"

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

HRESULT GetPrintManagerInterface(IQnPrintManager** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto manager = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPrintManger());
    if (!manager) return E_UNEXPECTED;
    return manager->QueryInterface(QN_IID(IQnPrintManager), reinterpret_cast<void**>(out));
}

// The error code is dropped, so a null result stands for each kind of failure.
ComPtr<IQnPrintManager> GetPrintManagerInterface() {
    ComPtr<IQnPrintManager> manager;
    GetPrintManagerInterface(&manager);
    return manager;
}

namespace {

// An unset, empty or unparsable option leaves the default class; parsing into a separate variable
// keeps a failed parse from overwriting it.
CLSID RendererClassId() {
    CLSID clsid = CLSID_QnPrintRenderer;
    auto options = ComPtr<IQnCfgInternalOption>::Adopt(CQnGlobalData::GetCfgInternalOption());
    qn::Bstr value;
    if (options && options->GetOption(qn::Bstr(kPrintRendererOption).Get(), value.Out()) == S_OK && value.Length()) {
        CLSID configured{};
        if (SUCCEEDED(CLSIDFromString(value.Get(), &configured))) clsid = configured;
    }
    return clsid;
}

}  // namespace

HRESULT CreatePrintRenderer(IQnPrintRenderer** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&]() -> HRESULT {
        const CLSID clsid = RendererClassId();
        HRESULT hr = E_UNEXPECTED;
        if (auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL())) {
            hr = factories->CreateInstance(clsid, nullptr, QN_IID(IQnPrintRenderer), reinterpret_cast<void**>(out));
            if (SUCCEEDED(hr) && *out) return S_OK;
        }
        // Replaces the list's error, so the caller sees only this attempt's result.
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, QN_IID(IQnPrintRenderer),
                              reinterpret_cast<void**>(out));
        if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
        return hr;
    });
}
