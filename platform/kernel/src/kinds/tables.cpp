/*
 * Moves a line type's dash pattern between its vector of doubles and one-dimensional VT_R8 arrays,
 * and lists the layer, line type and text style kinds for the kernel.
 */
#include "kinds/tables.h"

#include "kinds/kind_table.h"

namespace qn::kernel::detail {

HRESULT CLineType::GetDashVals(SAFEARRAY** out) {
    if (!out) return E_POINTER;
    *out = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(dashes.size()));
    if (!*out) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(dashes.size()); ++i) SafeArrayPutElement(*out, &i, &dashes[i]);
    return S_OK;
}

// Null clears the pattern. An array of another element type or with more dimensions also clears
// it, and is refused.
HRESULT CLineType::SetDashVals(SAFEARRAY* v) {
    return qn::ComGuard([&] {
        if (!v) {
            dashes.clear();
            return S_OK;
        }
        VARTYPE vt = 0;
        SafeArrayGetVartype(v, &vt);
        if (vt != VT_R8 || SafeArrayGetDim(v) != 1) {
            dashes.clear();
            return E_INVALIDARG;
        }
        // These bounds make the loop run zero times for an empty array; lower bounds other than 0
        // work too.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(v, 1, &lo);
        SafeArrayGetUBound(v, 1, &hi);
        std::vector<double> d;
        for (LONG i = lo; i <= hi; ++i) {
            double x = 0;
            SafeArrayGetElement(v, &i, &x);
            d.push_back(x);
        }
        dashes = std::move(d);
        return S_OK;
    });
}

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<CLayer>(DbKindLayer, KindStored),
    KindOf<CLineType>(DbKindLineType, KindStored),
    KindOf<CTextStyle>(DbKindTextStyle, KindStored),
};
}  // namespace
KindTable TableKinds() { return kKinds; }

}  // namespace qn::kernel::detail
