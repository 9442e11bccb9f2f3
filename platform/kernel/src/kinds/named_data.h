// Named data (kind 33): a value under an owner key and a name, carried by any object.
#pragma once

#include "geometry_objs.h"
#include "kinds/fields.h"

namespace qn::kernel::detail {

// The variant accessors and the integer accessors share the one field value, so a put through
// either is seen by both. The name and owner form the lookup key, so code that changes either must
// call NoteRename, as the two setters and ContentChanged do.
class CNamedData : public KObjectRoot,
                   public FieldKind<CNamedData, DbObjectImpl<IQnDbObject>>,
                   public IQnNamedValue,
                   public IQnNamedInteger {
public:
    static constexpr LONG kKind = DbKindNamedData;
    std::wstring name, owner;
    qn::Variant value;
    // Tells a point at the origin from no point; put_Point keeps the two fields in step.
    bool hasPoint = false;
    V3 point;
    static constexpr auto Fields() {
        return std::tuple{Field{"name", &CNamedData::name}, Field{"owner", &CNamedData::owner},
                          Field{"value", &CNamedData::value}, Field{"hasPoint", &CNamedData::hasPoint},
                          Field{"point", &CNamedData::point}};
    }
    QN_BEGIN_INTERFACE_MAP(CNamedData)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(IQnNamedValue)
        QN_INTERFACE_ENTRY(IQnNamedInteger)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbObject)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    // The owner key and the name find the value in its carrier's named data (names.h):
    // every change of them is told.
    void ContentChanged() {
        NoteRename(this);
        this->Changed();
    }
    HRESULT get_Name(BSTR* b) override { return qn::Bstr::CopyOut(name, b); }
    HRESULT put_Name(BSTR b) override {
        return qn::ComGuard([&] {
            name = qn::ToWString(b);
            NoteRename(this);
        });
    }
    HRESULT get_Owner(BSTR* b) override { return qn::Bstr::CopyOut(owner, b); }
    HRESULT put_Owner(BSTR b) override {
        return qn::ComGuard([&] {
            owner = qn::ToWString(b);
            NoteRename(this);
        });
    }
    HRESULT get_Value(VARIANT* v) override {
        if (!v) return E_POINTER;
        // VariantInit overwrites v without freeing it, so the caller must pass a variant that owns
        // nothing.
        VariantInit(v);
        return VariantCopy(v, value.Get());
    }
    HRESULT put_Value(VARIANT v) override {
        qn::Variant t;
        // Copied to a temporary first, so a failed copy leaves the old value in place.
        HRESULT hr = VariantCopy(t.Out(), &v);
        if (FAILED(hr)) return hr;
        value = std::move(t);
        return S_OK;
    }
    // Answers an integer value of either width. A double 3.0 or a string is not converted: it
    // gives 0 with S_FALSE.
    HRESULT get_Kind(LONG* k) override {
        if (!k) return E_POINTER;
        if (value.Type() == VT_I4) return *k = value->lVal, S_OK;
        if (value.Type() == VT_I2) return *k = value->iVal, S_OK;
        *k = 0;
        return S_FALSE;
    }
    HRESULT put_Kind(LONG k) override {
        // Replaces the value whatever its type: after put_Kind(5) on a string, the value is VT_I4
        // 5.
        value = qn::Variant::FromLong(k);
        return S_OK;
    }
    HRESULT get_Point(IXYZ** p) override {
        if (!p) return E_POINTER;
        if (!hasPoint) return *p = nullptr, S_FALSE;
        return MakePoint(point, p);
    }
    HRESULT put_Point(IXYZ* p) override {
        hasPoint = p != nullptr;
        point = ReadPoint(p);
        return S_OK;
    }
    HRESULT get_IntValue(LONG* v) override { return get_Kind(v); }
    HRESULT put_IntValue(LONG v) override { return put_Kind(v); }
};

}  // namespace qn::kernel::detail
