// Small readers of the sheet code on host objects: identity, a sheet's name, liveness.
#pragma once

#include <string>

#include "qn/com.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

namespace qn::sheets {

// The same COM object (compared through IUnknown); two nulls are the same.
inline bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return a == b;
    ComPtr<IUnknown> ua, ub;
    a->QueryInterface(IID_IUnknown, ua.ReleaseAndGetVoid());
    b->QueryInterface(IID_IUnknown, ub.ReleaseAndGetVoid());
    return ua.Get() == ub.Get();
}

inline std::wstring SheetNameOf(IQnDbPaper* sheet) {
    qn::Bstr n;
    if (sheet) sheet->get_Name(n.Out());
    return n.Str();
}

inline bool IsLiveObject(IQnDbObject* obj) {
    VARIANT_BOOL live = VARIANT_FALSE;
    return obj && SUCCEEDED(obj->JudgeStatus(QNSTATUS_LIVE, &live)) && live == VARIANT_TRUE;
}

}  // namespace qn::sheets
