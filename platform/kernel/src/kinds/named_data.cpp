/*
 * Compares, stores, reads back and varies a qn::Variant as a content field, and lists CNamedData
 * as a stored kind. Write puts the type tag before the payload and Read picks its case by that
 * tag, so a type added to one must be added to the other with the same payload width.
 */
#include "kinds/named_data.h"

#include "kinds/kind_table.h"

namespace qn::kernel::detail {

// Types must match first: VT_I2 5 and VT_I4 5 differ. Strings compare by text, not by pointer.
bool FieldIo<qn::Variant>::Same(const qn::Variant& a, const qn::Variant& b) {
    if (a.Type() != b.Type()) return false;
    switch (a.Type()) {
        case VT_EMPTY: return true;
        case VT_BSTR: return qn::ToWString(a->bstrVal) == qn::ToWString(b->bstrVal);
        case VT_R8: return a->dblVal == b->dblVal;
        case VT_BOOL: return a->boolVal == b->boolVal;
        case VT_I2: return a->iVal == b->iVal;
        case VT_I4: return a->lVal == b->lVal;
        default: return a->llVal == b->llVal;
    }
}

void FieldIo<qn::Variant>::Write(Writer& w, const qn::Variant& v) {
    switch (v.Type()) {
        case VT_BSTR: w.u32(VT_BSTR), w.str(qn::ToWString(v->bstrVal)); break;
        case VT_R8: w.u32(VT_R8), w.f64(v->dblVal); break;
        case VT_BOOL: w.u32(VT_BOOL), w.i32(v->boolVal); break;
        case VT_I2: w.u32(VT_I2), w.i32(v->iVal); break;
        case VT_I4: w.u32(VT_I4), w.i32(v->lVal); break;
        // Types without a case above go out as VT_EMPTY and come back empty.
        default: w.u32(VT_EMPTY); break;
    }
}

void FieldIo<qn::Variant>::Read(Reader& r, qn::Variant& v) {
    switch (static_cast<VARTYPE>(r.u32())) {
        case VT_EMPTY: v.Clear(); break;
        case VT_BSTR: v = qn::Variant::FromString(r.str()); break;
        case VT_R8: v = qn::Variant::FromDouble(r.f64()); break;
        case VT_BOOL: {
            // Set by hand so that the value keeps its stored type and Same still matches it; VT_I2
            // below does likewise.
            auto b = static_cast<VARIANT_BOOL>(r.i32());
            v.Clear();
            v->vt = VT_BOOL;
            v->boolVal = b;
            break;
        }
        case VT_I2: {
            auto s = static_cast<SHORT>(r.i32());
            v.Clear();
            v->vt = VT_I2;
            v->iVal = s;
            break;
        }
        case VT_I4: v = qn::Variant::FromLong(r.i32()); break;
        default: r.fail("a named value has a type a drawing file cannot hold"); break;
    }
}

void FieldIo<qn::Variant>::Vary(qn::Variant& v, VaryContext&) {
    switch (v.Type()) {
        case VT_I4: v->lVal += 1; break;
        case VT_I2: v->iVal = static_cast<SHORT>(v->iVal + 1); break;
        case VT_R8: v->dblVal += 0.25; break;
        case VT_BOOL: v->boolVal = v->boolVal ? VARIANT_FALSE : VARIANT_TRUE; break;
        case VT_BSTR: v = qn::Variant::FromString(qn::ToWString(v->bstrVal) + L"x\U0001F600"); break;
        // An empty value becomes the long 1, so varying it gives a value Same tells apart.
        default: v = qn::Variant::FromLong(1); break;
    }
}

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<CNamedData>(DbKindNamedData, KindStored),
};
}  // namespace
KindTable NamedDataKinds() { return kKinds; }

}  // namespace qn::kernel::detail
