// The display-definition kinds: six annotations whose look a style sub-object decides
// (colour parts, scale, decimals of the shown value), their properties by number, the
// style sub-object itself (drafting kind 105), the property object and the
// display-change operation (drafting kind 79).
#include "entities.h"
#include "kinds/kind_table.h"
#include "kinds/texts.h"
#include "operations.h"

#include "qn/kernel/display.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace qn::kernel::detail {

namespace {

// ---------------------------------------------------------------------------
// The style: a sub-object of its definition, never stored on its own.
class CDisplayStyle : public KObjectRoot, public DbObjectImpl<IQnDbSubObjCopy>, public IQnDispStyle {
public:
    // Bounds the table in Part, so a row of kSpecs must not give more parts than this.
    static constexpr LONG kMaxParts = 4;
    // Stays 0 until a definition's constructor or CopyValues sets it. While it is 0, Part refuses
    // every index.
    LONG parts = 0;
    LONG c0 = QNCOLOR_BYBLOCK, c1 = QNCOLOR_BYBLOCK, c2 = QNCOLOR_BYBLOCK, c3 = QNCOLOR_BYBLOCK;
    double scale = 1;
    LONG decimals = 2;
    QN_BEGIN_INTERFACE_MAP(CDisplayStyle)
        QN_INTERFACE_ENTRY(IQnDbSubObjCopy)
        QN_INTERFACE_ENTRY(IQnDbSubObject)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(IQnDispStyle)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbSubObjCopy)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    LONG Kind() const override { return DbKindSubObjCopy; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        return qn::ComGuard([&] { *out = static_cast<IQnDbSubObjCopy*>(NewObject<CDisplayStyle>()); });
    }
    // Copies parts along with the values, so a copy made by NewEmpty and CopyContent answers the
    // same colour indexes as its source.
    void CopyValues(const CDisplayStyle& o) {
        parts = o.parts, c0 = o.c0, c1 = o.c1, c2 = o.c2, c3 = o.c3, scale = o.scale, decimals = o.decimals;
    }
    HRESULT CopyContent(DbCore& src) override {
        // The cast is unchecked: the caller must pass another style, as SameContent also requires.
        CopyValues(static_cast<CDisplayStyle&>(src));
        return S_OK;
    }
    bool SameContent(DbCore& other) override {
        auto& o = static_cast<CDisplayStyle&>(other);
        // Scales are compared exactly, without a tolerance, so the smallest difference counts as
        // other content.
        return parts == o.parts && c0 == o.c0 && c1 == o.c1 && c2 == o.c2 && c3 == o.c3 && scale == o.scale &&
               decimals == o.decimals;
    }
    // Returns null for an index outside 0 to parts - 1. With 3 parts, index 3 is refused although
    // c3 exists. GetColorPart and SetColorPart turn the null into E_INVALIDARG.
    LONG* Part(LONG i) {
        LONG* all[kMaxParts] = {&c0, &c1, &c2, &c3};
        return i >= 0 && i < parts ? all[i] : nullptr;
    }
    HRESULT GetPartCount(LONG* n) override { return n ? (*n = parts, S_OK) : E_POINTER; }
    HRESULT GetColorPart(LONG i, IQnColor** c) override {
        if (!c) return E_POINTER;
        *c = nullptr;
        LONG* p = Part(i);
        return p ? NewColor(*p, c) : E_INVALIDARG;
    }
    HRESULT SetColorPart(LONG i, IQnColor* c) override {
        if (!c) return E_POINTER;
        LONG* p = Part(i);
        if (!p) return E_INVALIDARG;
        *p = ReadColor(c);
        return S_OK;
    }
    HRESULT get_Scale(double* v) override { return v ? (*v = scale, S_OK) : E_POINTER; }
    HRESULT put_Scale(double v) override {
        // The isfinite test is needed for NaN, which would pass v <= 0 as false. The limits here
        // and in put_Decimals are those ContentValid demands when a record is read.
        if (!std::isfinite(v) || v <= 0) return E_INVALIDARG;
        scale = v;
        return S_OK;
    }
    HRESULT get_Decimals(LONG* v) override { return v ? (*v = decimals, S_OK) : E_POINTER; }
    HRESULT put_Decimals(LONG v) override {
        if (v < 0 || v > 8) return E_INVALIDARG;
        decimals = v;
        return S_OK;
    }
};

// What each kind is: its number, the property ids of its colour parts, the id of its
// scale property, and whether an empty text shows the value.
struct DispSpec {
    LONG kind;
    // Property ids in the order c0 to c3. Kinds with fewer than four parts pad with 0, and the
    // lookups stop at parts, so the padding is not matched.
    std::array<LONG, 4> ids;
    LONG parts;
    // The numbers are per kind: 3 is the scale of DbKindDispDef6615 but the third colour part of
    // DbKindDispDef6612.
    LONG scaleId;
    bool showsValue;
};
// In the order of DispItfs.
constexpr DispSpec kSpecs[] = {
    {DbKindDispDef7232, {22, 19, 20, 0}, 3, 17, true}, {DbKindDispDef6612, {2, 34, 3, 4}, 4, 5, false},
    {DbKindDispDef6614, {2, 24, 21, 3}, 4, 4, false},  {DbKindDispDef6613, {2, 3, 0, 0}, 2, 4, false},
    {DbKindDispDef6615, {13, 2, 6, 9}, 4, 3, false},   {DbKindDispDef7229, {2, 14, 13, 0}, 3, 4, false},
};

// Accepts a 24-bit value or one of the three special codes. SetProperty uses it through ColorOf,
// and ContentValid uses it on what a file held.
bool ValidColorCode(LONG c) {
    return (c >= 0 && c <= 0xFFFFFF) || c == QNCOLOR_BYBLOCK || c == QNCOLOR_BYLAYER || c == QNCOLOR_FOREGROUND;
}

// A colour code out of a property value: an IQnColor or a number.
HRESULT ColorOf(const VARIANT& v, LONG* code) {
    // Both types keep their pointer in the same place of the VARIANT's union, and IDispatch
    // derives from IUnknown, so punkVal serves for either.
    if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) {
        auto c = QueryTo<IQnColor>(v.punkVal);
        if (!c) return DISP_E_TYPEMISMATCH;
        *code = ReadColor(c);
        return S_OK;
    }
    // Only 4-byte and 2-byte integers count as numbers here; a string or a double is a type
    // mismatch, not converted.
    if (v.vt == VT_I4) *code = v.lVal;
    else if (v.vt == VT_I2) *code = v.iVal;
    else return DISP_E_TYPEMISMATCH;
    // The code is already written when this test fails, so callers pass a local variable and store
    // it only on success.
    return ValidColorCode(*code) ? S_OK : E_INVALIDARG;
}

// Declared ahead because the two templates need each other: the definition creates the list, and
// the list's methods cast back to the definition. Those methods are therefore defined after
// CDisplayDef.
template <std::size_t I>
class CDisplayDef;

template <std::size_t I>
class CDispDataList : public KObjectRoot, public IQnDispDataList {
public:
    // A counted reference: the list keeps its definition alive and reads the definition's content
    // at each call, not a snapshot.
    ComPtr<IQnDbObject> def;
    QN_BEGIN_INTERFACE_MAP(CDispDataList)
        QN_INTERFACE_ENTRY(IQnDispDataList)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDispDataList)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT Fill(IQnDbObjColl* coll) override;
    HRESULT GetCount(LONG* n) override;
};

// The interface of each kind, by its place in kSpecs.
using DispItfs = std::tuple<IQnDbDispDef7232, IQnDbDispDef6612, IQnDbDispDef6614, IQnDbDispDef6613,
                            IQnDbDispDef6615, IQnDbDispDef7229>;
template <std::size_t I>
using DispItf = std::tuple_element_t<I, DispItfs>;

// The fields of the style's colour parts a kind has.
template <class C, LONG N>
constexpr auto PartFields() {
    // Reaches through the definition's style pointer, so the generic copy, compare, write and read
    // treat the style's values as the definition's own fields.
    constexpr auto p0 = HeldField{"style.color0", &C::style, &CDisplayStyle::c0};
    constexpr auto p1 = HeldField{"style.color1", &C::style, &CDisplayStyle::c1};
    constexpr auto p2 = HeldField{"style.color2", &C::style, &CDisplayStyle::c2};
    constexpr auto p3 = HeldField{"style.color3", &C::style, &CDisplayStyle::c3};
    // The choice is made at compile time, so a kind with two parts writes only c0 and c1 to its
    // record. Any count other than 2 or 3 takes all four.
    if constexpr (N == 2) return std::tuple{p0, p1};
    else if constexpr (N == 3) return std::tuple{p0, p1, p2};
    else return std::tuple{p0, p1, p2, p3};
}

template <std::size_t I>
class CDisplayDef : public KObjectRoot, public NamedKind<CDisplayDef<I>, EntityImpl<DispItf<I>>> {
public:
    using Itf = DispItf<I>;
    static constexpr const DispSpec& kSpec = kSpecs[I];
    static constexpr LONG kKind = kSpecs[I].kind;
    std::wstring name, text;
    V3 pos;
    double height = 2.5, value = 0;
    // Created with the definition and never replaced, so the code below uses it without a null
    // test.
    ObjectPtr<CDisplayStyle> style{NewObject<CDisplayStyle>()};
    // The order is the record's layout. Moving, adding or removing an entry changes how existing
    // records are read; Since in fields.h is the way to add a field that older files lack.
    static constexpr auto Fields() {
        return std::tuple_cat(
            std::tuple{Field{"attr", &CDisplayDef::attr_}, Field{"name", &CDisplayDef::name},
                       Field{"text", &CDisplayDef::text}, Field{"pos", &CDisplayDef::pos},
                       Field{"height", &CDisplayDef::height}, Field{"value", &CDisplayDef::value}},
            PartFields<CDisplayDef, kSpecs[I].parts>(),
            std::tuple{HeldField{"style.scale", &CDisplayDef::style, &CDisplayStyle::scale},
                       HeldField{"style.decimals", &CDisplayDef::style, &CDisplayStyle::decimals}});
    }
    CDisplayDef() {
        // The count is not among Fields, so it is set here from the kind's row. GetProperty and
        // SetProperty rely on it equalling kSpec.parts when they dereference Part's result.
        style->parts = kSpec.parts;
        style->status_ = QNSTATUS_LIVE;
        style->owner_ = static_cast<Itf*>(this);
    }
    // A caller that got the style from GetStyle may hold it longer than the definition lives, so
    // the back pointer must not be left dangling.
    ~CDisplayDef() override { style->owner_ = nullptr; }
    QN_BEGIN_INTERFACE_MAP(CDisplayDef)
        QN_INTERFACE_ENTRY(Itf)
        QN_INTERFACE_ENTRY(IQnDbDisplayDef)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, Itf)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    bool ContentValid() const {
        // ReadFields asks this after a read and rejects the record on false. All four colours are
        // tested even for kinds with fewer parts, whose unused ones keep their by-block start
        // value.
        return std::isfinite(height) && height > 0 && std::isfinite(style->scale) && style->scale > 0 &&
               style->decimals >= 0 && style->decimals <= 8 && ValidColorCode(style->c0) &&
               ValidColorCode(style->c1) && ValidColorCode(style->c2) && ValidColorCode(style->c3);
    }
    // Adds the position, which ContentValid leaves out because FieldIo already reads coordinates
    // as finite numbers.
    bool Consistent() const override { return ContentValid() && std::isfinite(pos.x) && std::isfinite(pos.y); }

    // Replaces each "<>" in the text with the formatted value. With value 3.14159, 2 decimals and
    // text "R <> mm" the result is "R 3.14 mm".
    std::wstring ShownText() const {
        // The clamp keeps the precision in the range put_Decimals allows, since fmt throws on a
        // negative one.
        const std::wstring v = fmt::format(L"{:.{}f}", value, static_cast<int>(std::clamp<LONG>(style->decimals, 0, 8)));
        if (text.empty()) return kSpec.showsValue ? v : std::wstring();
        std::wstring out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The length test lets a last "<" stand as plain text. "<<>>" with the value 5.00
            // gives "<5.00>": only the inner pair matches, and the inserted value is not searched
            // again.
            if (text[i] == L'<' && i + 1 < text.size() && text[i + 1] == L'>') {
                out += v;
                // Steps over the ">" so that it is not copied after the value.
                ++i;
            } else {
                out += text[i];
            }
        }
        return out;
    }
    // A colour part as the code an entity of it would carry: by block takes the
    // definition's own colour.
    Attr PartAttr(LONG part) const {
        // Starts from all the definition's attributes, so layer and the rest carry over and only
        // the colour can differ.
        Attr a = this->attr_;
        const LONG parts[4] = {style->c0, style->c1, style->c2, style->c3};
        if (part < kSpec.parts && parts[part] != QNCOLOR_BYBLOCK) a.color = parts[part];
        return a;
    }
    // What it shows: its text, a text a line, in the colour of the first part.
    HRESULT ShownTexts(IQnDbObjColl* out) const {
        // GetCount puts the same shown text through EscapeText before counting lines; keep the two
        // alike, or the count no longer describes what Fill is given.
        return AppendTextLines(PartAttr(0), EscapeText(ShownText()), height, 0, 1, pos, 0, nullptr, QNSTATUS_LIVE, out);
    }
    // Builds the texts in a temporary collection and joins their boxes, so the box follows the
    // text, value, decimals and height at the time of the call.
    Box3 ComputeBox() override {
        ComPtr<IQnDbObjColl> texts;
        Box3 b;
        if (FAILED(NewObjColl(std::addressof(texts))) || FAILED(ShownTexts(texts))) return b;
        for (const ComPtr<IQnDbObject>& t : qn::Items(texts))
            if (DbCore* c = Core(t.Get())) b.add(c->box());
        // Without texts, such as an empty text on a kind that does not show the value, the box
        // shrinks to the position instead of being empty.
        if (b.empty()) b.add(pos);
        return b;
    }
    // The texts in the first part's colour and their frame in the second's.
    void DrawOn(IQnGiDevice* d, int depth) override {
        if (LayerHidden(this->attr_)) return;
        // The texts are made anew for each drawing and dropped afterwards; none of them is kept in
        // the definition.
        ComPtr<IQnDbObjColl> texts;
        if (FAILED(NewObjColl(std::addressof(texts))) || FAILED(ShownTexts(texts))) return;
        for (const ComPtr<IQnDbObject>& t : qn::Items(texts))
            if (DbCore* c = Core(t.Get())) c->DrawOn(d, depth);
        const Box3& b = this->box();
        if (b.empty()) return;
        // Index 1 exists for every kind, as the smallest part count in kSpecs is 2. A by-block
        // second part draws the frame in the definition's own colour.
        ApplyPen(d, PartAttr(1));
        // The frame stands a quarter of the text height outside the box. At height 2.5 the margin
        // is 0.625, so a box that is only the position gets a square of side 1.25.
        const double m = height * 0.25;
        // Four corners as x, y pairs, starting at the low corner and running round the box; the
        // TRUE below closes the line back to the first.
        const double xy[8] = {b.lo.x - m, b.lo.y - m, b.hi.x + m, b.lo.y - m, b.hi.x + m, b.hi.y + m, b.lo.x - m, b.hi.y + m};
        d->DrawPolyline(4, xy, TRUE);
    }
    std::vector<V3> GripPoints() override { return {pos}; }
    HRESULT TransformBy(const M4& m) override {
        // Only position and height follow the matrix. The style's scale and the value are content,
        // not geometry, and stay as they are.
        pos = m.apply(pos);
        height *= m.uniformScale();
        this->Changed();
        return S_OK;
    }
    HRESULT GetDispData(IUnknown** d) override {
        if (!d) return E_POINTER;
        *d = nullptr;
        return qn::ComGuard([&] {
            // Nothing is generated yet: the texts are made when the caller uses Fill. The smart
            // pointer frees the list if something throws before Detach hands it over.
            ObjectPtr<CDispDataList<I>> list(NewObject<CDispDataList<I>>());
            list->def = static_cast<Itf*>(this);
            *d = static_cast<IQnDispDataList*>(list.Detach());
        });
    }

    // IQnDbDisplayDef
    HRESULT GetStyle(IQnDbSubObject** s) override { return give(static_cast<IQnDbSubObject*>(style.Get()), s); }
    HRESULT SetStyle(IQnDbSubObject* s) override {
        if (!s) return E_POINTER;
        // The values are read straight from the class, so another implementation of the interface
        // is refused rather than queried.
        auto* o = dynamic_cast<CDisplayStyle*>(s);
        // Only the part count is compared, so a style of another kind with the same count is
        // accepted.
        if (!o || o->parts != kSpec.parts) return E_INVALIDARG;
        // Copies the values into the existing object, so its owner stays set and callers already
        // holding the style see the new values. Passing the definition's own style needs no copy.
        if (o != style.Get()) style->CopyValues(*o);
        this->Changed();
        return S_OK;
    }
    HRESULT GetProperty(LONG id, VARIANT* v) override {
        if (!v) return E_POINTER;
        // The caller's VARIANT is taken as uninitialised, so it is set to empty and not cleared;
        // every error below then leaves it empty.
        VariantInit(v);
        // The definition's own colour comes back as a number, while the colour parts below come
        // back as IQnColor objects. SetProperty accepts both forms for either.
        if (id == QNPK_BASE_COLORINDEX) {
            v->vt = VT_I4;
            v->lVal = this->attr_.color;
            return S_OK;
        }
        if (id == kSpec.scaleId) {
            v->vt = VT_R8;
            v->dblVal = style->scale;
            return S_OK;
        }
        for (LONG i = 0; i < kSpec.parts; ++i)
            if (id == kSpec.ids[i]) {
                ComPtr<IQnColor> c;
                HRESULT hr = NewColor(*style->Part(i), &c);
                if (FAILED(hr)) return hr;
                v->vt = VT_UNKNOWN;
                // Detach moves the reference into the VARIANT, and the caller's VariantClear
                // releases it.
                v->punkVal = c.Detach();
                return S_OK;
            }
        return E_INVALIDARG;
    }
    HRESULT SetProperty(LONG id, VARIANT v) override {
        return qn::ComGuard([&] {
            // Conversions go into locals first, so a wrong type or value returns before the
            // definition is touched and before Changed is called.
            LONG code = 0;
            if (id == QNPK_BASE_COLORINDEX) {
                if (HRESULT hr = ColorOf(v, &code); FAILED(hr)) return hr;
                this->attr_.color = code;
            } else if (id == kSpec.scaleId) {
                double d = 0;
                if (v.vt == VT_R8) d = v.dblVal;
                else if (v.vt == VT_R4) d = v.fltVal;
                else if (v.vt == VT_I4) d = v.lVal;
                else if (v.vt == VT_I2) d = v.iVal;
                else return DISP_E_TYPEMISMATCH;
                // Repeats the rule of put_Scale because the field is written directly below.
                if (!std::isfinite(d) || d <= 0) return E_INVALIDARG;
                style->scale = d;
            } else {
                // Stays -1 when no id of this kind matches, which separates an unknown property
                // from a bad value.
                LONG part = -1;
                for (LONG i = 0; i < kSpec.parts; ++i)
                    if (id == kSpec.ids[i]) part = i;
                if (part < 0) return E_INVALIDARG;
                if (HRESULT hr = ColorOf(v, &code); FAILED(hr)) return hr;
                *style->Part(part) = code;
            }
            this->Changed();
            return S_OK;
        });
    }
    // Gives the text as stored, with any "<>" still in it; GetShownString gives it with the value
    // filled in.
    HRESULT GetString(BSTR* t) override { return qn::Bstr::CopyOut(text, t); }
    HRESULT SetString(BSTR t) override {
        return qn::ComGuard([&] {
            text = qn::ToWString(t);
            this->Changed();
        });
    }
    HRESULT GetShownString(BSTR* t) override {
        return qn::ComGuard([&] { return qn::Bstr::CopyOut(ShownText(), t); });
    }
    HRESULT get_Position(IXYZ** p) override { return MakePoint(pos, p); }
    HRESULT put_Position(IXYZ* p) override { return p ? (pos = ReadPoint(p), this->Changed(), S_OK) : E_POINTER; }
    HRESULT get_Height(double* h) override { return h ? (*h = height, S_OK) : E_POINTER; }
    HRESULT put_Height(double h) override {
        // The same rule as in ContentValid, so a height set here is one a saved record can be read
        // back with.
        if (!std::isfinite(h) || h <= 0) return E_INVALIDARG;
        height = h;
        this->Changed();
        return S_OK;
    }
    HRESULT get_Value(double* v) override { return v ? (*v = value, S_OK) : E_POINTER; }
    HRESULT put_Value(double v) override {
        // A non-finite value could be written to a file but not read back, as FieldIo reads
        // doubles as finite.
        if (!std::isfinite(v)) return E_INVALIDARG;
        value = v;
        this->Changed();
        return S_OK;
    }
};

template <std::size_t I>
HRESULT CDispDataList<I>::Fill(IQnDbObjColl* coll) {
    if (!coll) return E_POINTER;
    // The cast fails for a missing definition too, so a list without one answers E_UNEXPECTED.
    auto* d = dynamic_cast<CDisplayDef<I>*>(def.Get());
    if (!d) return E_UNEXPECTED;
    return qn::ComGuard([&] { return d->ShownTexts(coll); });
}
template <std::size_t I>
HRESULT CDispDataList<I>::GetCount(LONG* n) {
    if (!n) return E_POINTER;
    auto* d = dynamic_cast<CDisplayDef<I>*>(def.Get());
    if (!d) return E_UNEXPECTED;
    return qn::ComGuard([&] { *n = static_cast<LONG>(TextLines(EscapeText(d->ShownText())).size()); });
}

// ---------------------------------------------------------------------------
class CProperty : public KObjectRoot, public IQnDbProperty {
public:
    LONG key = 0;
    qn::Variant value, extended;
    QN_BEGIN_INTERFACE_MAP(CProperty)
        QN_INTERFACE_ENTRY(IQnDbProperty)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbProperty)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    static HRESULT CopyIn(qn::Variant& to, const VARIANT& v) {
        // Copies into a temporary first, so a failed VariantCopy leaves the old value in place.
        qn::Variant copy;
        HRESULT hr = VariantCopy(copy.Get(), &v);
        if (SUCCEEDED(hr)) to = std::move(copy);
        return hr;
    }
    HRESULT get_Key(LONG* k) override { return k ? (*k = key, S_OK) : E_POINTER; }
    HRESULT put_Key(LONG k) override { return key = k, S_OK; }
    HRESULT get_PropValue(VARIANT* v) override {
        if (!v) return E_POINTER;
        // VariantCopy clears its target before writing. Without this the caller's uninitialised
        // bytes could be freed as a string or an object.
        VariantInit(v);
        return VariantCopy(v, value.Get());
    }
    HRESULT put_PropValue(VARIANT v) override { return CopyIn(value, v); }
    HRESULT get_ExtendedData(VARIANT* v) override {
        if (!v) return E_POINTER;
        VariantInit(v);
        return VariantCopy(v, extended.Get());
    }
    HRESULT put_ExtendedData(VARIANT v) override { return CopyIn(extended, v); }
};

// ---------------------------------------------------------------------------
class COptDisplayChange : public KObjectRoot, public NodeBase<IQnDbOptDisplayChange> {
public:
    // One step on one object. The plain values go to the object and the property; the extended
    // ones go only to the property.
    struct Change {
        ComPtr<IQnDbDisplayDef> obj;
        qn::Variant before, after, extBefore, extAfter;
    };
    ComPtr<IQnDbProperty> property;
    // Taken once in SetProperty, so a later put_Key on the property object does not redirect
    // recorded changes.
    LONG key = 0;
    std::vector<Change> changes;
    QN_BEGIN_INTERFACE_MAP(COptDisplayChange)
        QN_INTERFACE_ENTRY(IQnDbOptDisplayChange)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptDisplayChange)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetProperty(IQnDbProperty* p) override {
        if (!p) return E_POINTER;
        property = p;
        return p->get_Key(&key);
    }
    HRESULT AddChange(IQnDbObject* obj, VARIANT before, VARIANT after, VARIANT extBefore, VARIANT extAfter) override {
        if (!obj) return E_POINTER;
        // SetProperty must come before the first AddChange, since the changes mean nothing without
        // a key.
        if (!property) return E_UNEXPECTED;
        auto def = QueryTo<IQnDbDisplayDef>(obj);
        if (!def) return E_NOINTERFACE;
        return qn::ComGuard([&] {
            // Built aside and added only when all four values were copied, so a failure leaves the
            // list as it was.
            Change c;
            c.obj = def;
            HRESULT hr = CProperty::CopyIn(c.before, before);
            if (SUCCEEDED(hr)) hr = CProperty::CopyIn(c.after, after);
            if (SUCCEEDED(hr)) hr = CProperty::CopyIn(c.extBefore, extBefore);
            if (SUCCEEDED(hr)) hr = CProperty::CopyIn(c.extAfter, extAfter);
            if (SUCCEEDED(hr)) changes.push_back(std::move(c));
            return hr;
        });
    }
    HRESULT GetChangeCount(LONG* n) override { return n ? (*n = static_cast<LONG>(changes.size()), S_OK) : E_POINTER; }
    // Does or undoes the whole list, then brings the property object in line with the outcome.
    // FirstDo, Redo and UndoIt differ only in the direction they pass.
    void Apply(bool forward) {
        for (std::size_t k = 0; k < changes.size(); ++k) {
            // Undo runs backwards because an object may occur twice. After 1 to 2 and 2 to 3,
            // going back sets 2 and then 1; in forward order it would end at 2.
            Change& c = changes[forward ? k : changes.size() - 1 - k];
            c.obj->SetProperty(key, forward ? *c.after : *c.before);
        }
        if (!property || changes.empty()) return;
        // The change applied last: the back when doing, the front when undoing. In the example
        // above the property ends at 3 or at 1.
        Change& edge = forward ? changes.back() : changes.front();
        property->put_PropValue(forward ? *edge.after : *edge.before);
        property->put_ExtendedData(forward ? *edge.extAfter : *edge.extBefore);
        if (db_) db_->put_RedrawFlag(VARIANT_TRUE);
    }
    // The first run sets the values just as a redo does, so recording a change with AddChange does
    // not itself alter the object.
    void FirstDo() override { Apply(true); }
    void Redo() override { Apply(true); }
    void UndoIt() override { Apply(false); }
};

template <std::size_t... I>
constexpr auto MakeKinds(std::index_sequence<I...>) {
    // Instantiates one CDisplayDef for each row of kSpecs, so a new row also needs its interface
    // in DispItfs or the code does not compile.
    return std::array<KindEntry, sizeof...(I)>{KindOf<CDisplayDef<I>>(kSpecs[I].kind, KindStored | KindMember)...};
}
constexpr auto kKinds = MakeKinds(std::make_index_sequence<std::size(kSpecs)>{});

}  // namespace

KindTable DisplayKinds() { return kKinds; }

HRESULT CreateDisplayChangeOperation(IUnknown** out) { return make<COptDisplayChange>(out); }

// The drafting kinds of this family that are no database records: the style
// sub-object (105) and the property object.
HRESULT CreateDisplaySupportKind(LONG kind, IUnknown** out) {
    // A style made here belongs to no definition and has no parts yet, so its scale and decimals
    // can be set but not its colours.
    if (kind == DbKindSubObjCopy) return make<CDisplayStyle>(out);
    if (kind == DbKindProperty) return make<CProperty>(out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace qn::kernel::detail
