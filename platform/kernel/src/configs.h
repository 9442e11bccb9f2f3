// Configuration objects.
#pragma once

#include "kbase.h"

#include <map>
#include <vector>

namespace qn::kernel::detail {

class CInternalOptionHolder final : public KBase, public IQnCfgInternalOption {
public:
    std::map<std::wstring, std::wstring> values;
    QN_KERNEL_ROOT(IQnCfgInternalOption)
    void* Query(REFIID riid) { return qi<IQnCfgInternalOption>(riid, this); }
    QN_KERNEL_UNKNOWN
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
