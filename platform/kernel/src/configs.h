// Configuration objects.
#pragma once

#include "kbase.h"

#include <map>
#include <vector>

namespace qn::kernel::detail {

class CInternalOptionHolder : public KObjectRoot, public IQnCfgInternalOption {
public:
    std::map<std::wstring, std::wstring> values;
    QN_BEGIN_INTERFACE_MAP(CInternalOptionHolder)
        QN_INTERFACE_ENTRY(IQnCfgInternalOption)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCfgInternalOption)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetOption(BSTR n, BSTR* v) override {
        if (!v) return E_POINTER;
        auto it = values.find(wstr(n));
        if (it == values.end()) return *v = nullptr, S_FALSE;
        *v = bstr(it->second);
        return S_OK;
    }
    HRESULT SetOption(BSTR n, BSTR v) override { return values[wstr(n)] = wstr(v), S_OK; }
};

}  // namespace qn::kernel::detail
