// Attributes of entities: colours, the attribute record, and how an entity's attributes
// resolve against its layer and line type.
#include "entities.h"
#include "kinds/kind_table.h"
#include "kinds/tables.h"

#include <cmath>

namespace qn::kernel::detail {

// A colour held as one number: 0 to 0xFFFFFF is an RGB value, and the negative codes stand for by
// block, by layer and foreground. The sign alone tells the two apart, so the setters refuse any
// other value.
class CColor : public KObjectRoot, public IQnColor {
public:
    LONG code = QNCOLOR_BYLAYER;
    QN_BEGIN_INTERFACE_MAP(CColor)
        QN_INTERFACE_ENTRY(IQnColor)
        QN_INTERFACE_ENTRY2(IDispatch, IQnColor)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetByBlock() override { return code = QNCOLOR_BYBLOCK, S_OK; }
    HRESULT SetByLayer() override { return code = QNCOLOR_BYLAYER, S_OK; }
    HRESULT SetForeground() override { return code = QNCOLOR_FOREGROUND, S_OK; }
    HRESULT SetRGB(LONG rgb) override {
        // Negative values are refused here so that a special code is set only through its own
        // method or SetColorCode.
        if (rgb < 0 || rgb > 0xFFFFFF) return E_INVALIDARG;
        code = rgb;
        return S_OK;
    }
    HRESULT GetRGB(LONG* rgb) override {
        if (!rgb) return E_POINTER;
        *rgb = code >= 0 ? code : 0;
        // Both results count as success, so a caller must compare with S_OK to tell true black
        // from a colour that has no RGB value.
        return code >= 0 ? S_OK : S_FALSE;
    }
    HRESULT IsByBlock(VARIANT_BOOL* v) override { return v ? (*v = vb(code == QNCOLOR_BYBLOCK), S_OK) : E_POINTER; }
    HRESULT IsByLayer(VARIANT_BOOL* v) override { return v ? (*v = vb(code == QNCOLOR_BYLAYER), S_OK) : E_POINTER; }
    HRESULT IsForeground(VARIANT_BOOL* v) override {
        return v ? (*v = vb(code == QNCOLOR_FOREGROUND), S_OK) : E_POINTER;
    }
    HRESULT GetColorCode(LONG* c) override { return c ? (*c = code, S_OK) : E_POINTER; }
    HRESULT SetColorCode(LONG c) override {
        if (c < 0 && c != QNCOLOR_BYBLOCK && c != QNCOLOR_BYLAYER && c != QNCOLOR_FOREGROUND) return E_INVALIDARG;
        if (c > 0xFFFFFF) return E_INVALIDARG;
        code = c;
        return S_OK;
    }
    HRESULT Clone(IQnColor** out) override { return NewColor(code, out); }
};

// Stores the code as given, without the range check of SetColorCode, so a record's colour passes
// through unchanged. The caller receives the one reference.
HRESULT NewColor(LONG code, IQnColor** out) {
    if (!out) return E_POINTER;
    auto* c = NewObjectNoThrow<CColor>();
    if (!c) return E_OUTOFMEMORY;
    c->code = code;
    c->AddRef();
    *out = c;
    return S_OK;
}
// A null colour reads as by layer, the same default a new CColor has.
LONG ReadColor(IQnColor* c) {
    LONG v = QNCOLOR_BYLAYER;
    if (c) c->GetColorCode(&v);
    return v;
}

// The attribute record: a copy of an entity's attributes, taken back with SetAttData.
class CAttribData : public KObjectRoot, public IQnAttribData {
public:
    Attr a;
    QN_BEGIN_INTERFACE_MAP(CAttribData)
        QN_INTERFACE_ENTRY(IQnAttribData)
        QN_INTERFACE_ENTRY_FUNC(kAttribValues, QueryValues)
        QN_INTERFACE_ENTRY2(IDispatch, IQnAttribData)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    // Kernel-internal identifier: the values themselves, without a reference.
    static constexpr IID kAttribValues = qn::guid("{4AD9F3CC-A301-40F8-B1B3-5BCE7EC88B32}");
    // The pointer leads into this object and no reference is added, so it is valid only while the
    // record lives. ReadAttribData copies the values at once.
    HRESULT QueryValues(REFIID, void** ppv) {
        *ppv = &a;
        return S_OK;
    }
    HRESULT get_Layer(IQnLayer** l) override { return give(a.layer, l); }
    HRESULT put_Layer(IQnLayer* l) override { return a.layer = l, S_OK; }
    HRESULT get_LineType(IQnLineType** l) override { return give(a.lineType, l); }
    HRESULT put_LineType(IQnLineType* l) override { return a.lineType = l, S_OK; }
    // Each call makes a separate colour object. Changing it leaves the record as it was until
    // put_Color brings it back.
    HRESULT get_Color(IQnColor** c) override { return NewColor(a.color, c); }
    HRESULT put_Color(IQnColor* c) override { return c ? (a.color = ReadColor(c), S_OK) : E_POINTER; }
    HRESULT get_RGBColor(LONG* c) override { return c ? (*c = a.color, S_OK) : E_POINTER; }
    // Takes special codes as well as RGB values. CBlockRef::Explode depends on this pair of
    // methods to find by-block pieces and recolour them.
    HRESULT put_RGBColor(LONG c) override { return a.color = c, S_OK; }
    HRESULT get_LineWidth(double* w) override { return w ? (*w = a.lineWidth, S_OK) : E_POINTER; }
    HRESULT put_LineWidth(double w) override { return a.lineWidth = w, S_OK; }
    HRESULT get_LineWidthFlag(LONG* f) override { return f ? (*f = a.lineWidthFlag, S_OK) : E_POINTER; }
    HRESULT put_LineWidthFlag(LONG f) override { return a.lineWidthFlag = f, S_OK; }
    HRESULT get_LineTypeScale(double* s) override { return s ? (*s = a.ltScale, S_OK) : E_POINTER; }
    HRESULT put_LineTypeScale(double s) override { return a.ltScale = s, S_OK; }
    HRESULT Clone(IQnAttribData** out) override { return NewAttribData(a, out); }
};

HRESULT NewAttribData(const Attr& a, IQnAttribData** out) {
    if (!out) return E_POINTER;
    auto* c = NewObjectNoThrow<CAttribData>();
    if (!c) return E_OUTOFMEMORY;
    c->a = a;
    c->AddRef();
    *out = c;
    return S_OK;
}
// A CAttribData answers the internal identifier, and its values are copied in one step. Any other
// implementation is read through the public getters. The record must not be null.
Attr ReadAttribData(IQnAttribData* d) {
    void* values = nullptr;
    if (d->QueryInterface(CAttribData::kAttribValues, &values) == S_OK) return *static_cast<const Attr*>(values);
    Attr a;
    d->get_Layer(&a.layer);
    d->get_LineType(&a.lineType);
    d->get_RGBColor(&a.color);
    d->get_LineWidth(&a.lineWidth);
    d->get_LineWidthFlag(&a.lineWidthFlag);
    d->get_LineTypeScale(&a.ltScale);
    return a;
}

// By layer takes the layer's colour, so an entity on a layer coloured 0x0000FF resolves to
// 0x0000FF. A code still negative after that step becomes black, which covers by layer without a
// layer and a layer whose own colour is a special code.
COLORREF ResolveColor(const Attr& a) {
    LONG c = a.color;
    if (c == QNCOLOR_BYLAYER && a.layer) {
        if (auto* l = dynamic_cast<CLayer*>(a.layer.Get())) c = l->color;
    }
    if (c < 0) return 0;  // by block / foreground: black
    return static_cast<COLORREF>(c);
}

// Sets colour, width and dash each time, so nothing carries over from the entity drawn before.
void ApplyPen(IQnGiDevice* d, const Attr& a) {
    d->SetPenColor(ResolveColor(a));
    if (a.lineWidth > 0) d->SetPenWidth(a.lineWidth); else d->SetPenPixelWidth(0);
    if (a.lineType)
        if (auto* lt = dynamic_cast<CLineType*>(a.lineType.Get()))
            if (!lt->dashes.empty()) {
                std::vector<double> pat;
                // Signs are dropped and lengths scaled: dashes of 10 and -5 at a scale of 2 become
                // 20 and 10.
                for (double x : lt->dashes) pat.push_back(std::fabs(x) * a.ltScale);
                d->SetPenDash(static_cast<LONG>(pat.size()), pat.data());
                return;
            }
    // Reached when there is no line type or it has no dashes; an earlier pattern must be cleared
    // to get a solid line.
    d->SetPenDash(0, nullptr);
}

// An entity without a layer counts as visible: the cast of a null pointer gives null.
bool LayerHidden(const Attr& a) {
    if (auto* l = dynamic_cast<CLayer*>(a.layer.Get())) return !l->on;
    return false;
}

namespace {
// The attribute record is not in the table; NewAttribData makes it directly.
constexpr KindEntry kKinds[] = {
    KindOf<CColor>(DbKindColor, 0),
};
}  // namespace
KindTable AttributeKinds() { return kKinds; }

}  // namespace qn::kernel::detail
