// Configuration objects.
#pragma once

#include "kbase.h"

#include <map>
#include <vector>

namespace qn::kernel::detail {

// Named VARIANT values (of a configuration, of a template's extra data), held as copies.
class VariantTable {
public:
    HRESULT Get(BSTR name, VARIANT* v) const {
        if (!v) return E_POINTER;
        // The caller's VARIANT may be uninitialised, and VariantCopy clears its destination first,
        // so it must be a valid empty VARIANT before that. An unknown name leaves it empty with
        // S_FALSE.
        VariantInit(v);
        return qn::ComGuard([&] {
            auto it = values_.find(wstr(name));
            if (it == values_.end()) return S_FALSE;
            return VariantCopy(v, it->second.Get());
        });
    }
    HRESULT Put(BSTR name, const VARIANT& v) {
        return qn::ComGuard([&] {
            // The copy goes into a temporary first. If it fails, the table keeps the former value
            // of this name, and no empty entry appears.
            qn::Variant copy;
            HRESULT hr = VariantCopy(copy.Get(), &v);
            if (FAILED(hr)) return hr;
            values_[wstr(name)] = std::move(copy);
            return S_OK;
        });
    }

private:
    std::map<std::wstring, qn::Variant> values_;
};

class CInternalOptionHolder : public KObjectRoot, public IQnCfgInternalOption {
public:
    // Setting a name again replaces its text. GetOption tells an unknown name (S_FALSE, null
    // string) from one that was set.
    std::map<std::wstring, std::wstring> values;
    QN_BEGIN_INTERFACE_MAP(CInternalOptionHolder)
        QN_INTERFACE_ENTRY(IQnCfgInternalOption)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgInternalOption)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetOption(BSTR n, BSTR* v) override {
        if (!v) return E_POINTER;
        *v = nullptr;
        return qn::ComGuard([&] {
            auto it = values.find(wstr(n));
            if (it == values.end()) return S_FALSE;
            return qn::Bstr::CopyOut(it->second, v);
        });
    }
    HRESULT SetOption(BSTR n, BSTR v) override {
        return qn::ComGuard([&] { values[wstr(n)] = wstr(v); });
    }
};

}  // namespace qn::kernel::detail
