/*
 * Implements the drawing database's concrete objects: colours, attribute records, named data,
 * tables, curves, text, fills, blocks, coordinate systems and sheets. CreateDbKind makes a blank
 * object from its kind number, and Write and Read move its state through the file in one fixed
 * field order, so the two must be changed together. Copying goes through NewEmpty and CopyContent
 * or TakeContent, and comparing through SameContent. Drawing starts at a sheet or block, walks the
 * live members, and nests through block references with a matrix and a depth count. Curves and
 * conics share a flattened geometry in geom_, while each entity carries an Attr that decides its
 * pen and visibility.
 */
#include "entities.h"

#include <algorithm>

#include "serial.h"

#include <cmath>
#include <cwctype>
#include <new>

namespace qn::kernel::detail {

// ---------------------------------------------------------------------------
// Colour.
class CColor : public KObjectRoot, public IQnColor {
public:
    // One number holds two ranges: 0 to 0xFFFFFF is a plain RGB value, and the three negative
    // QNCOLOR codes stand for a colour that is settled elsewhere. The sign alone tells them apart.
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
        // Only 24 bits are allowed: 0xFFFFFF passes and 0x1000000 is refused. The special codes
        // are negative, so they cannot be set by this route; SetColorCode takes them.
        if (rgb < 0 || rgb > 0xFFFFFF) return E_INVALIDARG;
        code = rgb;
        return S_OK;
    }
    // A special code has no RGB of its own, so the result is 0 with S_FALSE. S_FALSE passes
    // SUCCEEDED, so a caller that must tell real black from "by layer" has to compare with S_OK.
    HRESULT GetRGB(LONG* rgb) override {
        if (!rgb) return E_POINTER;
        *rgb = code >= 0 ? code : 0;
        return code >= 0 ? S_OK : S_FALSE;
    }
    HRESULT IsByBlock(VARIANT_BOOL* v) override { return v ? (*v = vb(code == QNCOLOR_BYBLOCK), S_OK) : E_POINTER; }
    HRESULT IsByLayer(VARIANT_BOOL* v) override { return v ? (*v = vb(code == QNCOLOR_BYLAYER), S_OK) : E_POINTER; }
    HRESULT IsForeground(VARIANT_BOOL* v) override {
        return v ? (*v = vb(code == QNCOLOR_FOREGROUND), S_OK) : E_POINTER;
    }
    HRESULT GetColorCode(LONG* c) override { return c ? (*c = code, S_OK) : E_POINTER; }
    // Takes either a 24-bit RGB or one of the three special codes. For a refused value the old
    // code stays in place.
    HRESULT SetColorCode(LONG c) override {
        if (c < 0 && c != QNCOLOR_BYBLOCK && c != QNCOLOR_BYLAYER && c != QNCOLOR_FOREGROUND) return E_INVALIDARG;
        if (c > 0xFFFFFF) return E_INVALIDARG;
        code = c;
        return S_OK;
    }
    HRESULT Clone(IQnColor** out) override { return NewColor(code, out); }
};

// Gives the caller a new colour object with one reference, which the caller must release. The code
// is stored as passed, without the checks of SetColorCode, so a code taken from an Attr or a layer
// comes out unchanged. On failure *out is not written.
HRESULT NewColor(LONG code, IQnColor** out) {
    if (!out) return E_POINTER;
    auto* c = NewObjectNoThrow<CColor>();
    if (!c) return E_OUTOFMEMORY;
    c->code = code;
    c->AddRef();
    *out = c;
    return S_OK;
}
// Starts from "by layer", so a null colour, or a getter that fails without writing, falls back to
// the layer's colour.
LONG ReadColor(IQnColor* c) {
    LONG v = QNCOLOR_BYLAYER;
    if (c) c->GetColorCode(&v);
    return v;
}

// ---------------------------------------------------------------------------
// Attribute record.
class CAttribData : public KObjectRoot, public IQnAttribData {
public:
    Attr a;
    QN_BEGIN_INTERFACE_MAP(CAttribData)
        QN_INTERFACE_ENTRY(IQnAttribData)
        QN_INTERFACE_ENTRY2(IDispatch, IQnAttribData)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Layer(IQnLayer** l) override { return give(a.layer, l); }
    HRESULT put_Layer(IQnLayer* l) override { return a.layer = l, S_OK; }
    HRESULT get_LineType(IQnLineType** l) override { return give(a.lineType, l); }
    HRESULT put_LineType(IQnLineType* l) override { return a.lineType = l, S_OK; }
    // Each call builds a separate colour object from the code. Changing that object does not
    // change this record until it is handed back through put_Color.
    HRESULT get_Color(IQnColor** c) override { return NewColor(a.color, c); }
    HRESULT put_Color(IQnColor* c) override { return c ? (a.color = ReadColor(c), S_OK) : E_POINTER; }
    // Despite the name, this is the same raw code that get_Color wraps, so it can be one of the
    // negative special codes. ReadAttribData depends on that to carry "by layer" across without
    // loss.
    HRESULT get_RGBColor(LONG* c) override { return c ? (*c = a.color, S_OK) : E_POINTER; }
    HRESULT put_RGBColor(LONG c) override { return a.color = c, S_OK; }
    HRESULT get_LineWidth(double* w) override { return w ? (*w = a.lineWidth, S_OK) : E_POINTER; }
    HRESULT put_LineWidth(double w) override { return a.lineWidth = w, S_OK; }
    HRESULT get_LineWidthFlag(LONG* f) override { return f ? (*f = a.lineWidthFlag, S_OK) : E_POINTER; }
    HRESULT put_LineWidthFlag(LONG f) override { return a.lineWidthFlag = f, S_OK; }
    HRESULT get_LineTypeScale(double* s) override { return s ? (*s = a.ltScale, S_OK) : E_POINTER; }
    HRESULT put_LineTypeScale(double s) override { return a.ltScale = s, S_OK; }
    HRESULT Clone(IQnAttribData** out) override { return NewAttribData(a, out); }
};

// The whole Attr is copied into the new object, so later edits of the record and of the source do
// not affect each other. The layer and line type themselves are shared by pointer. The caller owns
// the one reference.
HRESULT NewAttribData(const Attr& a, IQnAttribData** out) {
    if (!out) return E_POINTER;
    auto* c = NewObjectNoThrow<CAttribData>();
    if (!c) return E_OUTOFMEMORY;
    c->a = a;
    c->AddRef();
    *out = c;
    return S_OK;
}
// Our own record is copied directly. Another implementation of the interface is read through its
// getters, and a getter that fails without writing leaves the Attr default in that field. The
// pointer must not be null, since the second path calls through it.
Attr ReadAttribData(IQnAttribData* d) {
    if (auto* c = dynamic_cast<CAttribData*>(d)) return c->a;
    Attr a;
    d->get_Layer(&a.layer);
    d->get_LineType(&a.lineType);
    d->get_RGBColor(&a.color);
    d->get_LineWidth(&a.lineWidth);
    d->get_LineWidthFlag(&a.lineWidthFlag);
    d->get_LineTypeScale(&a.ltScale);
    return a;
}

// The layer and line type go out as object references and not by value, so many entities can share
// one layer in the file. ReadAttr takes the six fields in this same order.
void WriteAttr(Writer& w, const Attr& a) {
    w.ref(a.layer.Get());
    w.ref(a.lineType.Get());
    w.i32(a.color);
    w.f64(a.lineWidth);
    w.i32(a.lineWidthFlag);
    w.f64(a.ltScale);
}
bool ReadAttr(Reader& r, Attr& a) {
    a.layer = QueryTo<IQnLayer>(r.ref());
    a.lineType = QueryTo<IQnLineType>(r.ref());
    a.color = r.i32();
    a.lineWidth = r.f64();
    a.lineWidthFlag = r.i32();
    a.ltScale = r.f64();
    // The fields are not checked one by one; this single test at the end reports on all the reads
    // above. Callers must stop on false, as the attribute is then only partly filled.
    return r.ok();
}

// ---------------------------------------------------------------------------
// Named data (kind 33).
class CNamedData : public KObjectRoot, public DbObjectImpl<IQnDbObject>, public IQnNamedValue, public IQnNamedInteger {
public:
    std::wstring name, owner;
    // Owned by this object: it may hold a string or an interface pointer, so it has to be cleared
    // before its fields are overwritten by hand. It is also where get_Kind and get_IntValue find
    // their number.
    VARIANT value{};
    // Tells a missing point from a point at the origin; point has a meaning only while this is
    // true.
    bool hasPoint = false;
    V3 point;
    CNamedData() { VariantInit(&value); }
    // Frees the string or releases the object that the variant holds.
    ~CNamedData() override { VariantClear(&value); }
    QN_BEGIN_INTERFACE_MAP(CNamedData)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(IQnNamedValue)
        QN_INTERFACE_ENTRY(IQnNamedInteger)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbObject)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    LONG Kind() const override { return DbKindNamedData; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        *out = static_cast<IQnDbObject*>(NewObject<CNamedData>());
        return S_OK;
    }
    // The source must be a CNamedData, because the cast is not checked. VariantCopy duplicates a
    // string and adds a reference to an object, so both sides can be destroyed independently. If
    // it fails, the other fields have already been taken over and the value is empty.
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CNamedData&>(s);
        name = o.name, owner = o.owner, hasPoint = o.hasPoint, point = o.point;
        VariantClear(&value);
        return VariantCopy(&value, &o.value);
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CNamedData&>(s);
        if (name != o.name || owner != o.owner || hasPoint != o.hasPoint || !(point == o.point)) return false;
        // The type counts as part of the content: a 16-bit 5 and a 32-bit 5 are different values
        // here.
        if (value.vt != o.value.vt) return false;
        switch (value.vt) {
            case VT_EMPTY: return true;
            // Strings are compared by their text, since two copies of the same string have
            // different BSTR pointers.
            case VT_BSTR: return wstr(value.bstrVal) == wstr(o.value.bstrVal);
            case VT_R8: return value.dblVal == o.value.dblVal;
            case VT_BOOL: return value.boolVal == o.value.boolVal;
            case VT_I2: return value.iVal == o.value.iVal;
            default: return value.llVal == o.value.llVal;
        }
    }
    void Write(Writer& w, SaveContext&) override {
        w.str(name);
        w.str(owner);
        // Values the file cannot hold (objects, arrays) are written empty, so that the
        // file still loads.
        switch (value.vt) {
            // The type tag goes out first, because Read needs it to know how many bytes follow.
            // The types listed here, in the second switch and in Read must stay the same set; a
            // tag without its matching payload would shift every later field.
            case VT_BSTR: case VT_R8: case VT_BOOL: case VT_I2: case VT_I4: w.u32(value.vt); break;
            default: w.u32(VT_EMPTY); break;
        }
        switch (value.vt) {
            case VT_BSTR: w.str(wstr(value.bstrVal)); break;
            case VT_R8: w.f64(value.dblVal); break;
            // A VARIANT_BOOL is a 16-bit value with -1 for true. It is widened to 32 bits here and
            // narrowed again in Read, which keeps the sign.
            case VT_BOOL: w.i32(value.boolVal); break;
            case VT_I2: w.i32(value.iVal); break;
            case VT_I4: w.i32(value.lVal); break;
            default: break;
        }
        w.u8(hasPoint);
        w.f64(point.x), w.f64(point.y), w.f64(point.z);
    }
    bool Read(Reader& r, LoadContext&) override {
        name = r.str();
        owner = r.str();
        VARTYPE vt = static_cast<VARTYPE>(r.u32());
        // The cases below write the variant's fields directly, so an old string or object must be
        // freed first. Clearing also leaves the type at VT_EMPTY, which is why that case has
        // nothing to do.
        VariantClear(&value);
        switch (vt) {
            case VT_EMPTY: break;
            case VT_BSTR: {
                std::wstring s = r.str();
                value.vt = VT_BSTR;
                // bstr() allocates a new string that the variant now owns; the local copy goes
                // away at the end of the case.
                value.bstrVal = bstr(s);
                break;
            }
            case VT_R8: value.vt = VT_R8, value.dblVal = r.f64(); break;
            case VT_BOOL: value.vt = VT_BOOL, value.boolVal = static_cast<VARIANT_BOOL>(r.i32()); break;
            case VT_I2: value.vt = VT_I2, value.iVal = static_cast<SHORT>(r.i32()); break;
            case VT_I4: value.vt = VT_I4, value.lVal = r.i32(); break;
            // An unknown tag has an unknown payload length, so nothing after it could be read at
            // the right place. The reader is marked as failed, and the return value at the end
            // reports it.
            default: r.fail(); break;
        }
        hasPoint = r.u8() != 0;
        point.x = r.f64(), point.y = r.f64(), point.z = r.f64();
        return r.ok();
    }
    HRESULT get_Name(BSTR* b) override { return b ? (*b = bstr(name), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override { return name = wstr(b), S_OK; }
    HRESULT get_Owner(BSTR* b) override { return b ? (*b = bstr(owner), S_OK) : E_POINTER; }
    HRESULT put_Owner(BSTR b) override { return owner = wstr(b), S_OK; }
    HRESULT get_Value(VARIANT* v) override {
        if (!v) return E_POINTER;
        // The caller's variant is treated as an uninitialised output: it is reset, not cleared. A
        // caller that reuses a variant with a string in it must clear it before the call.
        VariantInit(v);
        return VariantCopy(v, &value);
    }
    // The new value is copied into a temporary first, so a failed copy leaves the old value
    // untouched. The plain assignment then moves ownership from t to value; clearing t as well
    // would free the string twice.
    HRESULT put_Value(VARIANT v) override {
        VARIANT t;
        VariantInit(&t);
        HRESULT hr = VariantCopy(&t, &v);
        if (FAILED(hr)) return hr;
        VariantClear(&value);
        value = t;
        return S_OK;
    }
    // Reads the number out of the general value slot. A 16-bit value is accepted as well and
    // widened; for another type, such as a string, the result is 0 with S_FALSE.
    HRESULT get_Kind(LONG* k) override {
        if (!k) return E_POINTER;
        if (value.vt == VT_I4) return *k = value.lVal, S_OK;
        if (value.vt == VT_I2) return *k = value.iVal, S_OK;
        *k = 0;
        return S_FALSE;
    }
    // Replaces whatever value was stored. After put_Value with a text and then put_Kind(3), the
    // text is gone and get_Value returns a 32-bit 3.
    HRESULT put_Kind(LONG k) override {
        VariantClear(&value);
        value.vt = VT_I4;
        value.lVal = k;
        return S_OK;
    }
    HRESULT get_Point(IXYZ** p) override {
        if (!p) return E_POINTER;
        // No point is not an error: the caller gets null with S_FALSE and must test the pointer
        // before using it.
        if (!hasPoint) return *p = nullptr, S_FALSE;
        return MakePoint(point, p);
    }
    HRESULT put_Point(IXYZ* p) override {
        // Passing null removes the point, after which get_Point answers with S_FALSE.
        hasPoint = p != nullptr;
        point = ReadPoint(p);
        return S_OK;
    }
    // Kind, IntValue and Value are three views of the one variant, so setting one of them changes
    // what the others return.
    HRESULT get_IntValue(LONG* v) override { return get_Kind(v); }
    HRESULT put_IntValue(LONG v) override { return put_Kind(v); }
};

// ---------------------------------------------------------------------------
// Tables: layer, line type, text style.
class CLayer : public KObjectRoot, public DbObjectImpl<IQnLayer> {
public:
    std::wstring name;
    // LayerHidden reads the on flag before an entity draws anything. The lock flag is stored,
    // saved and compared here, but drawing does not look at it.
    bool on = true, locked = false;
    LONG color = 0;  // black/foreground RGB
    QN_BEGIN_INTERFACE_MAP(CLayer)
        QN_INTERFACE_ENTRY(IQnLayer)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnLayer)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    LONG Kind() const override { return DbKindLayer; }
    const std::wstring& Name() const override { return name; }
    void SetName(const std::wstring& n) override { name = n; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override { return *out = NewObject<CLayer>(), S_OK; }
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CLayer&>(s);
        name = o.name, on = o.on, locked = o.locked, color = o.color;
        return S_OK;
    }
    // Compares by content and not by identity, so two separate layer objects with the same name
    // and settings count as equal.
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CLayer&>(s);
        return name == o.name && on == o.on && locked == o.locked && color == o.color;
    }
    void Write(Writer& w, SaveContext&) override {
        // The flags take one byte each and the colour four. Read picks them up in the same
        // sequence; its comma operators guarantee left to right order.
        w.str(name), w.u8(on), w.u8(locked), w.i32(color);
    }
    bool Read(Reader& r, LoadContext&) override {
        name = r.str(), on = r.u8(), locked = r.u8(), color = r.i32();
        return r.ok();
    }
    HRESULT get_Name(BSTR* b) override { return b ? (*b = bstr(name), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override { return name = wstr(b), S_OK; }
    HRESULT get_LayerOn(VARIANT_BOOL* v) override { return v ? (*v = vb(on), S_OK) : E_POINTER; }
    // A nonzero VARIANT_BOOL counts as true, so both 1 and VARIANT_TRUE (-1) switch the layer on.
    HRESULT put_LayerOn(VARIANT_BOOL v) override { return on = v != 0, S_OK; }
    HRESULT get_Lock(VARIANT_BOOL* v) override { return v ? (*v = vb(locked), S_OK) : E_POINTER; }
    HRESULT put_Lock(VARIANT_BOOL v) override { return locked = v != 0, S_OK; }
    HRESULT get_Color(IQnColor** c) override { return NewColor(color, c); }
    // A special code is stored as it is. A layer has nothing above it to take a colour from, so
    // ResolveColor draws such a layer's entities in black.
    HRESULT put_Color(IQnColor* c) override { return c ? (color = ReadColor(c), S_OK) : E_POINTER; }
};

class CLineType : public KObjectRoot, public DbObjectImpl<IQnLineType> {
public:
    std::wstring name;
    // Lengths as the caller gave them, sign included. ApplyPen uses only their size, scaled by the
    // entity's own line type scale. An empty list means a solid line.
    std::vector<double> dashes;
    QN_BEGIN_INTERFACE_MAP(CLineType)
        QN_INTERFACE_ENTRY(IQnLineType)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnLineType)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    LONG Kind() const override { return DbKindLineType; }
    const std::wstring& Name() const override { return name; }
    void SetName(const std::wstring& n) override { name = n; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override { return *out = NewObject<CLineType>(), S_OK; }
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CLineType&>(s);
        name = o.name, dashes = o.dashes;
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CLineType&>(s);
        return name == o.name && dashes == o.dashes;
    }
    void Write(Writer& w, SaveContext&) override {
        w.str(name);
        w.u32(static_cast<std::uint32_t>(dashes.size()));
        for (double d : dashes) w.f64(d);
    }
    bool Read(Reader& r, LoadContext&) override {
        name = r.str();
        // The 8 is the size of one dash in the file, a double.
        std::uint32_t n = r.count(8);
        dashes.resize(n);
        for (auto& d : dashes) d = r.f64();
        return r.ok();
    }
    HRESULT get_Name(BSTR* b) override { return b ? (*b = bstr(name), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override { return name = wstr(b), S_OK; }
    // Returns a new zero-based array that the caller must destroy. A solid line gives an array
    // with no elements and S_OK, not a null pointer.
    HRESULT GetDashVals(SAFEARRAY** out) override {
        if (!out) return E_POINTER;
        *out = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(dashes.size()));
        if (!*out) return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(dashes.size()); ++i) SafeArrayPutElement(*out, &i, &dashes[i]);
        return S_OK;
    }
    HRESULT SetDashVals(SAFEARRAY* v) override {
        dashes.clear();
        // No array is a valid input and means a solid line: the pattern was emptied just above.
        if (!v) return S_OK;
        VARTYPE vt = 0;
        SafeArrayGetVartype(v, &vt);
        if (vt != VT_R8 || SafeArrayGetDim(v) != 1) return E_INVALIDARG;
        // The start values describe an empty range, so the loop below does nothing if the bounds
        // cannot be read.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(v, 1, &lo);
        SafeArrayGetUBound(v, 1, &hi);
        // The array need not start at 0 and the upper bound is inclusive: an array with bounds 1
        // to 4 gives four dashes.
        for (LONG i = lo; i <= hi; ++i) {
            double d = 0;
            SafeArrayGetElement(v, &i, &d);
            dashes.push_back(d);
        }
        return S_OK;
    }
};

class CTextStyle : public KObjectRoot, public DbObjectImpl<IQnTextStyle> {
public:
    std::wstring name, font;
    // A width factor of 1 leaves characters at their normal width. CTextBase has its own height
    // and width factor and takes only the font name from the style when drawing.
    double height = 0, widthFactor = 1;
    QN_BEGIN_INTERFACE_MAP(CTextStyle)
        QN_INTERFACE_ENTRY(IQnTextStyle)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnTextStyle)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    LONG Kind() const override { return DbKindTextStyle; }
    const std::wstring& Name() const override { return name; }
    void SetName(const std::wstring& n) override { name = n; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override { return *out = NewObject<CTextStyle>(), S_OK; }
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CTextStyle&>(s);
        name = o.name, font = o.font, height = o.height, widthFactor = o.widthFactor;
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CTextStyle&>(s);
        return name == o.name && font == o.font && height == o.height && widthFactor == o.widthFactor;
    }
    void Write(Writer& w, SaveContext&) override { w.str(name), w.str(font), w.f64(height), w.f64(widthFactor); }
    bool Read(Reader& r, LoadContext&) override {
        name = r.str(), font = r.str(), height = r.f64(), widthFactor = r.f64();
        return r.ok();
    }
    HRESULT get_Name(BSTR* b) override { return b ? (*b = bstr(name), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override { return name = wstr(b), S_OK; }
    HRESULT get_FontName(BSTR* b) override { return b ? (*b = bstr(font), S_OK) : E_POINTER; }
    HRESULT put_FontName(BSTR b) override { return font = wstr(b), S_OK; }
    HRESULT get_Height(double* h) override { return h ? (*h = height, S_OK) : E_POINTER; }
    HRESULT put_Height(double h) override { return height = h, S_OK; }
    HRESULT get_WidthFactor(double* f) override { return f ? (*f = widthFactor, S_OK) : E_POINTER; }
    HRESULT put_WidthFactor(double f) override { return widthFactor = f, S_OK; }
};

// Turns an attribute's colour code into a colour for the device. An RGB value passes through; "by
// layer" is replaced by the layer's code. For example, "by layer" on a layer with 0x0000FF gives
// 0x0000FF, while "by layer" without a layer stays negative and ends as black.
COLORREF ResolveColor(const Attr& a) {
    LONG c = a.color;
    if (c == QNCOLOR_BYLAYER && a.layer) {
        // The colour is read straight from the CLayer field. A layer of another class leaves the
        // code negative, which the next test turns into black.
        if (auto* l = dynamic_cast<CLayer*>(a.layer.Get())) c = l->color;
    }
    if (c < 0) return 0;  // by block / foreground: black
    return static_cast<COLORREF>(c);
}

// Sets all three pen properties for each entity: colour, width and dashes. None may be skipped,
// because the device keeps its pen between entities and the previous one's setting would show
// through.
void ApplyPen(IQnGiDevice* d, const Attr& a) {
    d->SetPenColor(ResolveColor(a));
    // A width above zero is used as the pen's width; zero or less falls back to a pen given in
    // pixels, with 0 as its size.
    if (a.lineWidth > 0) d->SetPenWidth(a.lineWidth); else d->SetPenPixelWidth(0);
    if (a.lineType)
        if (auto* lt = dynamic_cast<CLineType*>(a.lineType.Get()))
            if (!lt->dashes.empty()) {
                std::vector<double> pat;
                // The device gets lengths without a sign. With a scale of 2, the dashes 5 and -3
                // become 10 and 6.
                for (double x : lt->dashes) pat.push_back(std::fabs(x) * a.ltScale);
                d->SetPenDash(static_cast<LONG>(pat.size()), pat.data());
                return;
            }
    // Reached without a line type, or with one that has no dashes. It returns the device to a
    // solid line after an entity that was dashed.
    d->SetPenDash(0, nullptr);
}

// True only for a layer that is present and switched off. An entity without a layer is visible,
// since the cast of a null pointer gives null.
static bool LayerHidden(const Attr& a) {
    if (auto* l = dynamic_cast<CLayer*>(a.layer.Get())) return !l->on;
    return false;
}

// Each vertex takes four doubles, its position and its bulge, and the closed flag follows the
// whole list. ReadGeom depends on this layout.
static void WriteGeom(Writer& w, const PolyGeom& g) {
    w.u32(static_cast<std::uint32_t>(g.v.size()));
    for (size_t i = 0; i < g.v.size(); ++i) {
        w.f64(g.v[i].x), w.f64(g.v[i].y), w.f64(g.v[i].z);
        // The bulge list may be shorter than the vertex list; a missing entry means a straight
        // segment and is written as 0. Three vertices with one bulge b are saved as b, 0, 0.
        w.f64(i < g.bulge.size() ? g.bulge[i] : 0.0);
    }
    w.u8(g.closed);
}
static bool ReadGeom(Reader& r, PolyGeom& g) {
    // One vertex takes 32 bytes in the file: x, y, z and bulge at 8 bytes each.
    std::uint32_t n = r.count(32);
    g.v.resize(n);
    // Both lists get the same length, so after loading each vertex has its own bulge entry.
    g.bulge.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        g.v[i].x = r.f64(), g.v[i].y = r.f64(), g.v[i].z = r.f64();
        g.bulge[i] = r.f64();
    }
    g.closed = r.u8() != 0;
    return r.ok();
}

static void DrawGeom(IQnGiDevice* d, const PolyGeom& g) {
    auto pts = g.flatten();
    // A single point has no segment to draw, so it goes out as a point.
    if (pts.size() == 1) {
        d->DrawPoint(pts[0].x, pts[0].y);
        return;
    }
    std::vector<double> xy;
    // Coordinates are packed as x, y pairs and z is dropped. The points (1,2) and (3,4) become 1,
    // 2, 3, 4, while the count passed below is the number of points, 2, and not the number of
    // doubles.
    xy.reserve(pts.size() * 2);
    for (auto& p : pts) xy.push_back(p.x), xy.push_back(p.y);
    d->DrawPolyline(static_cast<LONG>(pts.size()), xy.data(), FALSE);
}

// ---------------------------------------------------------------------------
// Curve entities over a PolyGeom. Concrete is the final class (made by NewEmpty).
template <class Concrete, class CurveItf, LONG KIND>
class CurveEntityBase : public KObjectRoot, public EntityImpl<IQnDbEntity>, public PolyCurveMethods<CurveItf> {
public:
    using Curve = PolyCurveMethods<CurveItf>;
    // A point-curve entity answers the support point-curve interface too.
    using PointCurveItf = std::conditional_t<std::is_same_v<CurveItf, IQnDbPointCurve>, IQnPointCurve, CurveItf>;
    QN_BEGIN_INTERFACE_MAP(CurveEntityBase)
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(CurveItf)
        QN_INTERFACE_ENTRY(PointCurveItf)
        QN_INTERFACE_ENTRY(IGeCurve)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbEntity)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void GeomChanged() override { this->Changed(); }
    LONG Kind() const override { return KIND; }
    // Creates the final class and not this base, so that a copy has the same interfaces and
    // methods as its source.
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        *out = static_cast<IQnDbEntity*>(NewObject<Concrete>());
        return S_OK;
    }
    HRESULT CopyContent(DbCore& s) override {
        // The cast is not checked: the caller must pass an object of this same template instance,
        // which in practice means one of the same kind.
        auto& o = static_cast<CurveEntityBase&>(s);
        this->geom_ = o.geom_;
        this->attr_ = o.attr_;
        this->Changed();
        return S_OK;
    }
    // Compares the stored vertices and attributes exactly, without a tolerance. Two curves that
    // look alike but have different vertices count as different.
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CurveEntityBase&>(s);
        return this->geom_ == o.geom_ && this->attr_ == o.attr_;
    }
    Box3 ComputeBox() override { return this->geom_.box(); }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(this->attr_)) return;
        ApplyPen(d, this->attr_);
        DrawGeom(d, this->geom_);
    }
    void Write(Writer& w, SaveContext&) override {
        WriteAttr(w, this->attr_);
        WriteGeom(w, this->geom_);
    }
    // The second part is read only if the first succeeded; && also fixes the order, which has to
    // match Write.
    bool Read(Reader& r, LoadContext&) override { return ReadAttr(r, this->attr_) && ReadGeom(r, this->geom_); }
    // Only vertex positions change. A bulge is a ratio that describes the shape of an arc segment,
    // so moving, rotating or scaling evenly leaves it valid.
    HRESULT TransformBy(const M4& m) override {
        for (auto& p : this->geom_.v) p = m.apply(p);
        this->Changed();
        return S_OK;
    }
    HRESULT Trans(IMatrix* m) override {
        if (!m) return E_POINTER;
        return TransformBy(ReadMatrix(m));
    }
    // IGeCurve methods come from PolyCurveMethods; name them here so that the interface
    // slots of CurveItf see them.
    HRESULT GetStaPt(IXYZ** p) override { return Curve::GetStaPt(p); }
    HRESULT GetEndPt(IXYZ** p) override { return Curve::GetEndPt(p); }
    HRESULT GetStaXYZ(double* x, double* y, double* z) override { return Curve::GetStaXYZ(x, y, z); }
    HRESULT GetEndXYZ(double* x, double* y, double* z) override { return Curve::GetEndXYZ(x, y, z); }
    HRESULT GetMidPt(IXYZ** p) override { return Curve::GetMidPt(p); }
    HRESULT GetLength(double* l) override { return Curve::GetLength(l); }
    HRESULT IsClosed(VARIANT_BOOL* c) override { return Curve::IsClosed(c); }
    HRESULT GetPerpPt(IXYZ* p, IXYZ** f) override { return Curve::GetPerpPt(p, f); }
    HRESULT GetDistToPt(IXYZ* p, double* d) override { return Curve::GetDistToPt(p, d); }
    HRESULT GetPtAtParam(double t, IXYZ** p) override { return Curve::GetPtAtParam(t, p); }
    HRESULT GetDirAngle(double t, double* a) override { return Curve::GetDirAngle(t, a); }
    HRESULT GetCurveBox(IBox** b) override { return Curve::GetCurveBox(b); }
};

template <class CurveItf, LONG KIND>
class CCurveEntity : public CurveEntityBase<CCurveEntity<CurveItf, KIND>, CurveItf, KIND> {};

// Polyline and point-curve interfaces add the vertex methods.
template <class CurveItf, LONG KIND>
class CVertexCurveEntity : public CurveEntityBase<CVertexCurveEntity<CurveItf, KIND>, CurveItf, KIND> {
public:
    using Curve = PolyCurveMethods<CurveItf>;
    // The same kind of forwarding as in the base class, for the vertex methods of polylines and
    // point curves. Each method only passes its arguments on to PolyCurveMethods, where the work
    // is done.
    HRESULT get_VertexCount(LONG* n) override { return Curve::get_VertexCount(n); }
    HRESULT put_VertexCount(LONG n) override { return Curve::put_VertexCount(n); }
    HRESULT GetVertex(LONG i, IXYZ** p) override { return Curve::GetVertex(i, p); }
    HRESULT SetVertex(LONG i, IXYZ* p) override { return Curve::SetVertex(i, p); }
    HRESULT get_Closed(VARIANT_BOOL* c) override { return Curve::get_Closed(c); }
    HRESULT put_Closed(VARIANT_BOOL c) override { return Curve::put_Closed(c); }
};

using CPolylineEntity = CVertexCurveEntity<IQnPolyline, DbKindPolyline>;
using CPointCurveEntity = CVertexCurveEntity<IQnDbPointCurve, DbKindPointCurve>;
using CLineEntity = CCurveEntity<IQnGeLine, DbKindLine>;

}  // namespace qn::kernel::detail

namespace qn::kernel::detail {

// Arc, circle, ellipse: parameters, with the flattened outline kept in geom_.
template <class Itf, LONG KIND>
class CConicEntity : public KObjectRoot, public EntityImpl<IQnDbEntity>, public PolyCurveMethods<Itf> {
public:
    V3 center;
    // Angles are in radians and counted counterclockwise. An arc uses radius, start and end; a
    // circle only the radius; an ellipse takes its size from major and its shape from ratio, the
    // short axis divided by the long one. All kinds store all fields.
    double radius = 1, start = 0, end = 2 * M_PI, ratio = 1;
    V3 major{1, 0, 0};
    // Without this a new entity would have an empty outline until its first setter call. The
    // defaults give a unit circle around the origin for a circle.
    CConicEntity() { Rebuild(); }
    QN_BEGIN_INTERFACE_MAP(CConicEntity)
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(Itf)
        QN_INTERFACE_ENTRY(IGeCurve)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbEntity)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void Rebuild() {
        // Recomputes the outline in geom_ from the parameters. Each change of a parameter has to
        // be followed by this call, because box and curve queries use the outline and not the
        // parameters.
        this->geom_.v.clear();
        this->geom_.bulge.clear();
        // Circles and ellipses are full turns, so their outline ignores start and end.
        bool full = KIND != DbKindArc;
        double a0 = full ? 0 : start, a1 = full ? 2 * M_PI : end;
        // An arc that passes through angle 0 has its end below its start. One turn is added so
        // that the sweep is positive: start 6 and end 1 become 6 to about 7.28, a sweep of about
        // 1.28.
        if (a1 < a0) a1 += 2 * M_PI;
        double r = KIND == DbKindEllipse ? major.len() : radius;
        double rot = KIND == DbKindEllipse ? std::atan2(major.y, major.x) : 0;
        double rr = KIND == DbKindEllipse ? ratio : 1;
        // Steps are at most 5 degrees wide (pi / 36), and there are at least 8 of them so that
        // short arcs still look round. A quarter turn gives about 18 steps; a sweep of 0.3 would
        // need only 4 and gets 8.
        int steps = std::max(8, static_cast<int>(std::ceil((a1 - a0) / (M_PI / 36))));
        for (int i = 0; i <= steps; ++i) {
            // On a full turn the last point would repeat the first. It is left out and the closed
            // flag joins the ends instead. An arc keeps it, so it has one point more than it has
            // steps.
            if (full && i == steps) break;
            double t = a0 + (a1 - a0) * i / steps;
            double x = r * std::cos(t), y = rr * r * std::sin(t);
            // The point is first placed on an axis-aligned curve around the origin, then turned by
            // the direction of the major axis and moved to the centre. With radius 2 at a quarter
            // turn it lands 2 above the centre.
            this->geom_.v.push_back({center.x + x * std::cos(rot) - y * std::sin(rot),
                                     center.y + x * std::sin(rot) + y * std::cos(rot), center.z});
        }
        // The outline is made of straight pieces only, with one zero bulge for each vertex.
        this->geom_.bulge.assign(this->geom_.v.size(), 0.0);
        this->geom_.closed = full;
        this->Changed();
    }
    LONG Kind() const override { return KIND; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        *out = static_cast<IQnDbEntity*>(NewObject<CConicEntity>());
        return S_OK;
    }
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CConicEntity&>(s);
        // Only the parameters are copied. Rebuild derives the outline from them again, so the two
        // cannot drift apart.
        center = o.center, radius = o.radius, start = o.start, end = o.end, ratio = o.ratio, major = o.major;
        this->attr_ = o.attr_;
        Rebuild();
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CConicEntity&>(s);
        // The outline is not compared, as it follows from the parameters.
        return center == o.center && radius == o.radius && start == o.start && end == o.end && ratio == o.ratio &&
               major == o.major && this->attr_ == o.attr_;
    }
    Box3 ComputeBox() override { return this->geom_.box(); }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(this->attr_)) return;
        ApplyPen(d, this->attr_);
        // Draws from the exact parameters and not from the outline, so the device can make a
        // smooth curve at whatever scale it shows.
        if (KIND == DbKindCircle) d->DrawCircle(center.x, center.y, radius);
        else if (KIND == DbKindArc) d->DrawArc(center.x, center.y, radius, start, end);
        else d->DrawEllipseArc(center.x, center.y, major.x, major.y, ratio, 0, 2 * M_PI);
    }
    void Write(Writer& w, SaveContext&) override {
        WriteAttr(w, this->attr_);
        // Ten doubles, in the order that the pointer table in Read repeats. The outline is not
        // saved, since Read rebuilds it.
        for (double v : {center.x, center.y, center.z, radius, start, end, ratio, major.x, major.y, major.z}) w.f64(v);
    }
    bool Read(Reader& r, LoadContext&) override {
        if (!ReadAttr(r, this->attr_)) return false;
        double* f[] = {&center.x, &center.y, &center.z, &radius, &start, &end, &ratio, &major.x, &major.y, &major.z};
        for (double* p : f) *p = r.f64();
        if (!r.ok() || !std::isfinite(radius) || !std::isfinite(ratio)) return false;
        Rebuild();
        return true;
    }
    HRESULT TransformBy(const M4& m) override {
        center = m.apply(center);
        double s = m.uniformScale();
        radius *= s;
        // The major axis is a direction with a length, so it is rotated and scaled but not moved;
        // the centre takes the full matrix.
        major = m.applyVec(major);
        // The matrix is stored by rows, so elements 0 and 4 are the x and y of the transformed x
        // axis, and their angle is the rotation. A quarter turn has 0 and 1 there, which gives pi
        // / 2.
        double rot = std::atan2(m.m[4], m.m[0]);
        // Both angles turn together, so the sweep stays the same. They are not brought back into
        // one turn and may grow past 2 pi.
        start += rot, end += rot;
        Rebuild();
        return S_OK;
    }
    HRESULT Trans(IMatrix* m) override {
        if (!m) return E_POINTER;
        return TransformBy(ReadMatrix(m));
    }
    // The accessors from here on do not say override, because one template body serves three
    // interfaces. Where Itf declares a method with the same signature, it is still overridden.
    HRESULT GetCenter(IXYZ** p) { return MakePoint(center, p); }
    HRESULT SetCenter(IXYZ* p) { return p ? (center = ReadPoint(p), Rebuild(), S_OK) : E_POINTER; }
    HRESULT get_Radius(double* r) { return r ? (*r = radius, S_OK) : E_POINTER; }
    // Zero is accepted and gives an outline with all points at the centre; a negative radius is
    // refused and changes nothing.
    HRESULT put_Radius(double r) { return r < 0 ? E_INVALIDARG : (radius = r, Rebuild(), S_OK); }
    HRESULT get_StartAngle(double* a) { return a ? (*a = start, S_OK) : E_POINTER; }
    HRESULT put_StartAngle(double a) { return start = a, Rebuild(), S_OK; }
    HRESULT get_EndAngle(double* a) { return a ? (*a = end, S_OK) : E_POINTER; }
    HRESULT put_EndAngle(double a) { return end = a, Rebuild(), S_OK; }
    HRESULT GetMajorAxis(IVector** v) { return MakeVector(major, v); }
    HRESULT SetMajorAxis(IVector* v) { return v ? (major = ReadVector(v), Rebuild(), S_OK) : E_POINTER; }
    HRESULT get_Ratio(double* r) { return r ? (*r = ratio, S_OK) : E_POINTER; }
    // The ratio has to be above 0 and at most 1, so the major axis stays the longer one. At 1 the
    // ellipse is a circle with the length of major as its radius.
    HRESULT put_Ratio(double r) { return r <= 0 || r > 1 ? E_INVALIDARG : (ratio = r, Rebuild(), S_OK); }
};
using CArcEntity = CConicEntity<IQnGeArc, DbKindArc>;
using CCircleEntity = CConicEntity<IQnGeCircle, DbKindCircle>;
using CEllipseEntity = CConicEntity<IQnGeEllipse, DbKindEllipse>;

// ---------------------------------------------------------------------------
// Text.
static std::wstring Unescape(const std::wstring& s) {
    // A percent sign makes the next character literal if that is %, {, } or a backslash. So 50%%
    // becomes 50% and %{a%} becomes {a}. Before other characters, or at the end of the string, the
    // percent sign is ordinary text and stays.
    std::wstring r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'%' && i + 1 < s.size() &&
            (s[i + 1] == L'%' || s[i + 1] == L'{' || s[i + 1] == L'}' || s[i + 1] == L'\\')) {
            // The index moves past both characters, so an escaped percent sign cannot start
            // another escape: %%{ gives %{.
            r += s[++i];
        } else {
            r += s[i];
        }
    }
    return r;
}
// Puts a percent sign before each of the four characters that Unescape treats specially, so a{b
// becomes a%{b. Unescape applied to the result gives back the original text.
static std::wstring Escape(const std::wstring& s) {
    std::wstring r;
    for (wchar_t c : s) {
        if (c == L'%' || c == L'{' || c == L'}' || c == L'\\') r += L'%';
        r += c;
    }
    return r;
}

template <class Itf, LONG KIND>
class CTextBase : public KObjectRoot, public EntityImpl<Itf> {
public:
    // The text is kept in its escaped form. Code that measures, draws or splits it must call
    // Unescape first. The tag is exposed by CBlockAttrib only, but it is saved for both text
    // classes to keep one record layout.
    std::wstring text, tag;
    double height = 2.5, rotation = 0, widthFactor = 1, width = 0, margin = 0;
    V3 pos;
    LONG mode = 0;
    ComPtr<IQnTextStyle> style;

    LONG Kind() const override { return KIND; }
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CTextBase&>(s);
        text = o.text, tag = o.tag, height = o.height, rotation = o.rotation, widthFactor = o.widthFactor;
        width = o.width, margin = o.margin, pos = o.pos, mode = o.mode, style = o.style;
        this->attr_ = o.attr_;
        this->Changed();
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CTextBase&>(s);
        // The style is compared by identity, so two equal styles in separate objects make the
        // texts different.
        return text == o.text && tag == o.tag && height == o.height && rotation == o.rotation &&
               widthFactor == o.widthFactor && width == o.width && margin == o.margin && pos == o.pos &&
               mode == o.mode && style.Get() == o.style.Get() && this->attr_ == o.attr_;
    }
    // Estimates the box without asking for font metrics: a character counts as 0.6 of the height
    // in width, and each further line adds 1.5 heights. At height 10 and width factor 1, a line of
    // 3 characters over one of 2 gives 18 by 25. The box drawn by a real font can differ.
    Box3 ComputeBox() override {
        std::wstring plain = Unescape(text);
        size_t longest = 0, cur = 0, lines = 1;
        for (wchar_t c : plain) {
            // Tracks the longest line only, since that sets the width. A line break ends the
            // current line and does not count as a character.
            if (c == L'\n') ++lines, cur = 0;
            else longest = std::max(longest, ++cur);
        }
        double w = 0.6 * height * widthFactor * static_cast<double>(longest);
        double h = height * (1.0 + 1.5 * static_cast<double>(lines - 1));
        // Offsets of the anchor: a third of the modes per row, top, middle and baseline.
        const LONG m = AnchorMode();
        // The remainder picks the column: 0 leaves the box to the right of the anchor, 1 shifts it
        // left by half its width and 2 by all of it. A width of 18 gives shifts of 0, -9 and -18.
        const double dx = -w * 0.5 * static_cast<double>(m % 3);
        // The row moves the first line against the anchor: hanging below it, centred on it, or
        // standing on it as a baseline.
        const double dy = m < 3 ? -height : (m < 6 ? -height * 0.5 : 0.0);
        Box3 local;
        // The further lines hang below the first. At height 10 with two lines (h is 25), the top
        // row spans -25 to 0 and the baseline row -15 to 10.
        local.add(V3{dx, -h + height + dy, 0});
        local.add(V3{w + dx, height + dy, 0});
        // The text turns around its anchor and is then moved to its position. The matrices apply
        // from right to left, so swapping them would turn it around the world origin.
        return local.transformed(M4::translate(pos.x, pos.y, pos.z) * M4::rotZ(rotation));
    }
    // The position's place on the text: 0 top left, 1 top centre, 2 top right, 3 to 5
    // the same at mid-height, 6 to 8 on the baseline; other values count as 0.
    LONG AnchorMode() const { return mode >= 0 && mode <= 8 ? mode : 0; }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(this->attr_)) return;
        ApplyPen(d, this->attr_);
        std::wstring font;
        // Without a style, or with one of another class, the font name stays empty and null is
        // passed to the device below.
        if (auto* ts = dynamic_cast<CTextStyle*>(style.Get())) font = ts->font;
        const LONG m = AnchorMode();
        // Column and row of the anchor grid. Mode 5 has column 2 and row 1, which gives right and
        // middle. AnchorMode keeps the index within 0 to 8, so both tables are read within bounds.
        static constexpr LONG kHorizontal[3] = {QNGI_TEXT_LEFT, QNGI_TEXT_CENTER, QNGI_TEXT_RIGHT};
        static constexpr LONG kVertical[3] = {QNGI_TEXT_TOP, QNGI_TEXT_MIDDLE, QNGI_TEXT_BASELINE};
        d->DrawText(Unescape(text).c_str(), pos.x, pos.y, height, rotation, font.empty() ? nullptr : font.c_str(),
                    kHorizontal[m % 3] | kVertical[m / 3]);
    }
    void Write(Writer& w, SaveContext&) override {
        WriteAttr(w, this->attr_);
        w.str(text), w.str(tag);
        // Read fills its pointer table in this same order. Mode and style come after the doubles.
        for (double v : {height, rotation, widthFactor, width, margin, pos.x, pos.y, pos.z}) w.f64(v);
        w.i32(mode);
        w.ref(style.Get());
    }
    bool Read(Reader& r, LoadContext&) override {
        if (!ReadAttr(r, this->attr_)) return false;
        text = r.str(), tag = r.str();
        double* f[] = {&height, &rotation, &widthFactor, &width, &margin, &pos.x, &pos.y, &pos.z};
        for (double* p : f) *p = r.f64();
        mode = r.i32();
        style = QueryTo<IQnTextStyle>(r.ref());
        return r.ok();
    }
    // Moves the anchor, scales the height and adds the matrix's rotation, found from the image of
    // the x axis as in CConicEntity. The text itself is not touched.
    HRESULT TransformBy(const M4& m) override {
        pos = m.apply(pos);
        height *= m.uniformScale();
        rotation += std::atan2(m.m[4], m.m[0]);
        this->Changed();
        return S_OK;
    }
    HRESULT GetString(LONG option, BSTR* t) override {
        if (!t) return E_POINTER;
        *t = bstr(option == 1 ? Unescape(text) : text);
        return S_OK;
    }
    HRESULT SetString(BSTR t, LONG option) override {
        // The counterpart of GetString. With option 1 the input is plain and gets escaped: 5{ is
        // stored as 5%{, so option 0 reads 5%{ and option 1 reads 5{. With other options the
        // caller must supply the escaped form.
        text = option == 1 ? Escape(wstr(t)) : wstr(t);
        this->Changed();
        return S_OK;
    }
    HRESULT get_Height(double* h) override { return h ? (*h = height, S_OK) : E_POINTER; }
    HRESULT put_Height(double h) override { return h < 0 ? E_INVALIDARG : (height = h, this->Changed(), S_OK); }
    HRESULT get_Position(IXYZ** p) override { return MakePoint(pos, p); }
    HRESULT put_Position(IXYZ* p) override { return p ? (pos = ReadPoint(p), this->Changed(), S_OK) : E_POINTER; }
    HRESULT get_Rotation(double* a) override { return a ? (*a = rotation, S_OK) : E_POINTER; }
    HRESULT put_Rotation(double a) override { return rotation = a, this->Changed(), S_OK; }
    HRESULT get_Style(IQnTextStyle** s) override { return give(style, s); }
    HRESULT put_Style(IQnTextStyle* s) override { return style = s, S_OK; }
    HRESULT get_Mode(LONG* m) override { return m ? (*m = mode, S_OK) : E_POINTER; }
    // Stores the value unchecked. AnchorMode maps one outside 0 to 8 to top left when the text is
    // measured or drawn, while get_Mode returns what was set.
    HRESULT put_Mode(LONG m) override { return mode = m, this->Changed(), S_OK; }
    HRESULT get_WidthFactor(double* f) override { return f ? (*f = widthFactor, S_OK) : E_POINTER; }
    HRESULT put_WidthFactor(double f) override { return widthFactor = f, this->Changed(), S_OK; }
    HRESULT get_Width(double* w) override { return w ? (*w = width, S_OK) : E_POINTER; }
    HRESULT put_Width(double w) override { return width = w, S_OK; }
    HRESULT get_Margin(double* m) override { return m ? (*m = margin, S_OK) : E_POINTER; }
    HRESULT put_Margin(double m) override { return margin = m, S_OK; }
    HRESULT GetPieces(SAFEARRAY** out) override {
        if (!out) return E_POINTER;
        // Starts with one empty piece, so an empty text returns one empty string and not an empty
        // array. A break at the very end adds an empty last piece for the same reason.
        std::vector<std::wstring> parts(1);
        std::wstring plain = Unescape(text);
        for (size_t i = 0; i < plain.size(); ++i) {
            // A piece ends at a real line feed or at the two characters \P, neither of which is
            // kept. So one\Ptwo gives one and two.
            if (plain[i] == L'\n') parts.emplace_back();
            else if (plain[i] == L'\\' && i + 1 < plain.size() && plain[i + 1] == L'P') parts.emplace_back(), ++i;
            else parts.back() += plain[i];
        }
        *out = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(parts.size()));
        if (!*out) return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(parts.size()); ++i) {
            BSTR b = bstr(parts[i]);
            SafeArrayPutElement(*out, &i, b);
            // SafeArrayPutElement stores its own copy of the string, so the local one has to be
            // freed here or it would leak.
            SysFreeString(b);
        }
        return S_OK;
    }
};

class CText : public CTextBase<IQnDbText, DbKindText> {
public:
    QN_BEGIN_INTERFACE_MAP(CText)
        QN_INTERFACE_ENTRY(IQnDbText)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbText)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override { return *out = static_cast<IQnDbText*>(NewObject<CText>()), S_OK; }
};

class CBlockAttrib : public CTextBase<IQnDbBlockAttrib, DbKindBlockAttrib> {
public:
    QN_BEGIN_INTERFACE_MAP(CBlockAttrib)
        QN_INTERFACE_ENTRY(IQnDbBlockAttrib)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbText)
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbBlockAttrib)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        return *out = static_cast<IQnDbBlockAttrib*>(NewObject<CBlockAttrib>()), S_OK;
    }
    HRESULT get_Tag(BSTR* t) override { return t ? (*t = bstr(tag), S_OK) : E_POINTER; }
    HRESULT put_Tag(BSTR t) override { return tag = wstr(t), S_OK; }
    // The value of an attribute is the text itself in its stored, escaped form; there is no second
    // field to keep in step.
    HRESULT get_Value(BSTR* v) override { return GetString(0, v); }
    HRESULT put_Value(BSTR v) override { return SetString(v, 0); }
};

class CTextReader : public KObjectRoot, public IQnTextReader {
public:
    QN_BEGIN_INTERFACE_MAP(CTextReader)
        QN_INTERFACE_ENTRY(IQnTextReader)
        QN_INTERFACE_ENTRY2(IDispatch, IQnTextReader)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetString(IQnDbText* t, BSTR* out) override {
        if (!t || !out) return E_POINTER;
        // Asks for option 1, so the caller gets the text without its escapes.
        return t->GetString(1, out);
    }
};

}  // namespace qn::kernel::detail

namespace qn::kernel::detail {

// Copies a curve into a geometry of our own. A polyline is tried first because it keeps its arcs
// through the bulges; a point curve gives straight segments; another curve is sampled. The pointer
// must not be null.
static PolyGeom CurveToGeom(IGeCurve* c) {
    PolyGeom g;
    if (auto pl = QueryTo<IQnPolyline>(c)) {
        LONG n = 0;
        pl->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXYZ> p;
            pl->GetVertex(i, &p);
            // Stays 0, a straight segment, if the bulge cannot be read.
            double b = 0;
            pl->GetBulge(i, &b);
            g.v.push_back(ReadPoint(p));
            g.bulge.push_back(b);
        }
        VARIANT_BOOL cl = 0;
        pl->get_Closed(&cl);
        g.closed = cl != 0;
    } else if (auto pc = QueryTo<IQnPointCurve>(c)) {
        LONG n = 0;
        pc->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXYZ> p;
            pc->GetVertex(i, &p);
            g.v.push_back(ReadPoint(p));
            g.bulge.push_back(0);
        }
        VARIANT_BOOL cl = 0;
        pc->get_Closed(&cl);
        g.closed = cl != 0;
    } else {
        // The curve's parameter runs from 0 to 1, and 64 equal steps give 65 points including both
        // ends; i = 32 is the middle. Circles and arcs therefore become chords, and the exact
        // shape is not kept.
        for (int i = 0; i <= 64; ++i) {
            ComPtr<IXYZ> p;
            c->GetPtAtParam(i / 64.0, &p);
            g.v.push_back(ReadPoint(p));
            g.bulge.push_back(0);
        }
        VARIANT_BOOL cl = 0;
        c->IsClosed(&cl);
        g.closed = cl != 0;
    }
    return g;
}

class CFill : public KObjectRoot, public EntityImpl<IQnDbFill> {
public:
    // Copies of the boundary geometry, not links to the curves it came from. Editing such a curve
    // later does not change the fill.
    std::vector<PolyGeom> loops;
    DWORD flag = 0;
    QN_BEGIN_INTERFACE_MAP(CFill)
        QN_INTERFACE_ENTRY(IQnDbFill)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbFill)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    LONG Kind() const override { return DbKindFillEntity; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override { return *out = static_cast<IQnDbFill*>(NewObject<CFill>()), S_OK; }
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CFill&>(s);
        loops = o.loops, flag = o.flag, attr_ = o.attr_;
        Changed();
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CFill&>(s);
        return loops == o.loops && flag == o.flag && attr_ == o.attr_;
    }
    Box3 ComputeBox() override {
        Box3 b;
        for (auto& l : loops) b.add(l.box());
        return b;
    }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(attr_)) return;
        ApplyPen(d, attr_);
        // All loops go to the device in one call. counts holds the number of points of each loop
        // and xy holds their coordinates one after another: loops with 4 and 3 points give counts
        // of 4, 3 and 14 doubles.
        std::vector<LONG> counts;
        std::vector<double> xy;
        for (auto& l : loops) {
            auto pts = l.flatten();
            // Fewer than three points enclose no area. Skipping the loop before anything is added
            // keeps counts and xy in step.
            if (pts.size() < 3) continue;
            counts.push_back(static_cast<LONG>(pts.size()));
            for (auto& p : pts) xy.push_back(p.x), xy.push_back(p.y);
        }
        if (!counts.empty()) d->FillPolygon(static_cast<LONG>(counts.size()), counts.data(), xy.data());
    }
    void Write(Writer& w, SaveContext&) override {
        WriteAttr(w, attr_);
        w.u32(flag);
        w.u32(static_cast<std::uint32_t>(loops.size()));
        for (auto& l : loops) WriteGeom(w, l);
    }
    bool Read(Reader& r, LoadContext&) override {
        if (!ReadAttr(r, attr_)) return false;
        flag = r.u32();
        // The smallest loop takes 5 bytes in the file: a 4-byte vertex count of zero and the
        // closed flag.
        std::uint32_t n = r.count(5);
        loops.resize(n);
        for (auto& l : loops)
            if (!ReadGeom(r, l)) return false;
        return r.ok();
    }
    HRESULT TransformBy(const M4& m) override {
        for (auto& l : loops)
            for (auto& p : l.v) p = m.apply(p);
        Changed();
        return S_OK;
    }
    HRESULT put_Boundary(IQnGeCurveColl* b) override {
        if (!b) return E_POINTER;
        // The new loops are built on the side and moved in at the end, so the fill never holds a
        // mix of old and new ones. An entry that fails or comes back null is left out without an
        // error.
        std::vector<PolyGeom> nl;
        LONG n = 0;
        b->GetCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IGeCurve> c;
            if (SUCCEEDED(b->GetAt(i, &c)) && c) nl.push_back(CurveToGeom(c));
        }
        loops = std::move(nl);
        Changed();
        return S_OK;
    }
    // Each loop comes back as a new curve: a loop without arcs as a point curve (the
    // shape fills are usually given), a loop with arcs as a polyline.
    HRESULT get_Boundary(IQnGeCurveColl** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        ComPtr<IUnknown> u;
        HRESULT hr = CreateSupportKind(SupportKindCurveColl, &u);
        if (FAILED(hr)) return hr;
        auto coll = QueryTo<IQnGeCurveColl>(u.Get());
        for (auto& l : loops) {
            // Looks at the values and not at the length of the list, because loaded and converted
            // loops have a zero for each straight segment.
            const bool arcs = std::any_of(l.bulge.begin(), l.bulge.end(), [](double b) { return b != 0.0; });
            ComPtr<IUnknown> cu;
            if (arcs) {
                // A failure here gives up the partly filled collection; coll releases it when the
                // method returns.
                if (FAILED(hr = CreateSupportKind(SupportKindPolyline, &cu))) return hr;
                auto pl = QueryTo<IQnPolyline>(cu.Get());
                for (size_t i = 0; i < l.v.size(); ++i) {
                    ComPtr<IXYZ> p;
                    MakePoint(l.v[i], &p);
                    pl->AddVertex(p, l.bulge[i]);
                }
                pl->put_Closed(vb(l.closed));
            } else {
                if (FAILED(hr = CreateSupportKind(SupportKindPointCurve, &cu))) return hr;
                auto pc = QueryTo<IQnPointCurve>(cu.Get());
                // The vertices must exist before SetVertex can fill them by index. The polyline
                // branch appends instead and needs no count.
                pc->put_VertexCount(static_cast<LONG>(l.v.size()));
                for (size_t i = 0; i < l.v.size(); ++i) {
                    ComPtr<IXYZ> p;
                    MakePoint(l.v[i], &p);
                    pc->SetVertex(static_cast<LONG>(i), p);
                }
                pc->put_Closed(vb(l.closed));
            }
            coll->AddCurve(QueryTo<IGeCurve>(cu.Get()));
        }
        *out = coll.Detach();
        return S_OK;
    }
    HRESULT put_FillFlag(DWORD f) override { return flag = f, S_OK; }
    HRESULT get_FillFlag(DWORD* f) override { return f ? (*f = flag, S_OK) : E_POINTER; }
};

// ---------------------------------------------------------------------------
// Block definition: an object and the manager of its content.
class CBlockDef : public KObjectRoot, public DbObjectImpl<IQnDbBlockDef>, public MgrMethods<IQnDbObjMgr> {
public:
    std::wstring name;
    // The point of the block's own coordinates that a reference puts on its insertion point.
    V3 base;
    LONG flags = 0;
    bool drawing_ = false;   // its content is being drawn
    // The manager part of this object reports the definition itself as the owner of the members.
    CBlockDef() { mgrOwner_ = static_cast<IQnDbBlockDef*>(this); }
    QN_BEGIN_INTERFACE_MAP(CBlockDef)
        QN_INTERFACE_ENTRY(IQnDbBlockDef)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(IQnDbObjMgr)
        QN_INTERFACE_ENTRY(IQnDbObjColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbBlockDef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void OnAdded(IQnDbObject* o) override {
        // The manager keeps its own database pointer. It is refreshed on each addition and before
        // the base call, as the definition may have joined a database after it was constructed.
        mgrDb_ = db_;
        MgrMethods<IQnDbObjMgr>::OnAdded(o);
        Changed();
    }
    LONG Kind() const override { return DbKindBlockDef; }
    const std::wstring& Name() const override { return name; }
    void SetName(const std::wstring& n) override { name = n; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        return *out = static_cast<IQnDbBlockDef*>(NewObject<CBlockDef>()), S_OK;
    }
    // A copy on its own starts a new merge context. A copy that is part of a larger merge enters
    // through TakeContent with the context of that merge.
    HRESULT CopyContent(DbCore& s) override {
        MergeCtx ctx;
        return TakeContent(s, ctx);
    }
    // Takes over the block's own fields and then merges the members of the source into this
    // definition, which stays the same object. References that point to it remain valid.
    HRESULT TakeContent(DbCore& s, MergeCtx& ctx) override {
        auto& o = static_cast<CBlockDef&>(s);
        name = o.name, base = o.base, flags = o.flags;
        Changed();
        return MergeMembers(static_cast<IQnDbObjMgr*>(this), static_cast<IQnDbObjMgr*>(&o), ctx, true);
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CBlockDef&>(s);
        return name == o.name && base == o.base && flags == o.flags &&
               SameMembers(static_cast<IQnDbObjMgr*>(&o), static_cast<IQnDbObjMgr*>(this));
    }
    void ForEachSub(const std::function<void(DbCore&)>& f) override {
        // Walks the manager's linked list directly and skips members without a kernel core.
        for (auto* n = list_.head(); n; n = n->next)
            if (DbCore* c = Core(n->obj)) f(*c);
    }
    Box3 ComputeBox() override { return BlockContentBox(this, 0); }
    void DrawOn(IQnGiDevice* d, int depth) override { DrawBlockContent(this, d, depth); }
    // Writes only the block's own fields. The members are not part of this record, so reading it
    // back does not bring them in.
    void Write(Writer& w, SaveContext&) override {
        w.str(name);
        w.f64(base.x), w.f64(base.y), w.f64(base.z);
        w.i32(flags);
    }
    bool Read(Reader& r, LoadContext&) override {
        name = r.str();
        base.x = r.f64(), base.y = r.f64(), base.z = r.f64();
        flags = r.i32();
        return r.ok();
    }
    HRESULT get_Name(BSTR* b) override { return b ? (*b = bstr(name), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override { return name = wstr(b), S_OK; }
    HRESULT get_BasePoint(IXYZ** p) override { return MakePoint(base, p); }
    HRESULT put_BasePoint(IXYZ* p) override { return p ? (base = ReadPoint(p), S_OK) : E_POINTER; }
    HRESULT get_Flags(LONG* f) override { return f ? (*f = flags, S_OK) : E_POINTER; }
    HRESULT put_Flags(LONG f) override { return flags = f, S_OK; }
    HRESULT Init() override {
        // Brings the definition back to its state after construction: members first, then the
        // name, base point and flags.
        RemoveAll();
        current_ = nullptr;
        name.clear();
        base = {};
        flags = 0;
        Changed();
        return S_OK;
    }
};

// Adds up the boxes of the live members in the block's own coordinates. An empty block, or one
// nested deeper than kMaxBlockDepth, returns an empty box. The definition must be a CBlockDef,
// since the cast is not checked; put_BlockDef enforces that for references.
Box3 BlockContentBox(IQnDbBlockDef* def, int depth) {
    Box3 b;
    auto* bd = static_cast<CBlockDef*>(def);
    if (depth > kMaxBlockDepth) return b;
    for (auto* n = bd->list_.head(); n; n = n->next) {
        DbCore* c = Core(n->obj);
        // Members that are not live are still in the list but must not count towards the extent.
        // DrawBlockContent leaves them out in the same way.
        if (!c || !c->live()) continue;
        if (c->Kind() == DbKindBlockRef) {
            ComPtr<IBox> bx;
            n->obj->GetBox(&bx);
            b.add(ReadBox(bx));
        } else {
            b.add(c->box());
        }
    }
    return b;
}

void DrawBlockContent(IQnDbBlockDef* def, IQnGiDevice* d, int depth) {
    auto* bd = static_cast<CBlockDef*>(def);
    // A definition met again inside its own drawing (a reference cycle) is drawn once.
    if (depth > kMaxBlockDepth || bd->drawing_) return;
    // The mark covers only the loop. Two references side by side both draw the definition, while
    // one met inside its own content returns at the test above. The reset below is what allows the
    // second case to draw again later.
    bd->drawing_ = true;
    for (auto* n = bd->list_.head(); n; n = n->next) {
        DbCore* c = Core(n->obj);
        // The depth is passed on unchanged; a block reference adds one when it enters its
        // definition.
        if (c && c->live()) c->DrawOn(d, depth);
    }
    bd->drawing_ = false;
}

// Block reference.
class CBlockRef : public KObjectRoot, public EntityImpl<IQnDbBlockRef> {
public:
    V3 insert;
    double sx = 1, sy = 1, sz = 1, rot = 0;
    // Shared with other references to the same block and held by reference count. It may be null,
    // so the methods that use it test it first.
    ComPtr<IQnDbBlockDef> def;
    ComPtr<IQnDbObjColl> attribs;
    IQnDbObject* facade = nullptr;  // the sheet this reference stands for (not held)
    // The collection exists from the start, so the loops over attributes need no null test.
    CBlockRef() { NewObjColl(std::addressof(attribs)); }
    QN_BEGIN_INTERFACE_MAP(CBlockRef)
        QN_INTERFACE_ENTRY(IQnDbBlockRef)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(IQnDbPaper), QueryFacade)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbBlockRef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    // The sheet this reference stands for answers for it.
    HRESULT QueryFacade(REFIID riid, void** ppv) { return facade ? facade->QueryInterface(riid, ppv) : S_FALSE; }
    // Maps block coordinates to the space of the reference. Read from right to left: move the base
    // point to the origin, scale, rotate, then move to the insertion point. With base (1,0), scale
    // 2, no rotation and insertion at (10,5), the block point (3,0) goes to (2,0), (4,0) and then
    // (14,5).
    M4 Matrix() const {
        V3 b;
        if (def) b = static_cast<CBlockDef*>(def.Get())->base;
        return M4::translate(insert.x, insert.y, insert.z) * M4::rotZ(rot) * M4::scale(sx, sy, sz) *
               M4::translate(-b.x, -b.y, -b.z);
    }
    LONG Kind() const override { return DbKindBlockRef; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override {
        return *out = static_cast<IQnDbBlockRef*>(NewObject<CBlockRef>()), S_OK;
    }
    HRESULT CopyContent(DbCore& s) override {
        MergeCtx ctx;
        return TakeContent(s, ctx);
    }
    HRESULT TakeContent(DbCore& s, MergeCtx& ctx) override {
        auto& o = static_cast<CBlockRef&>(s);
        // The definition is shared with the source, not copied. Only the attributes are the
        // reference's own and are merged below.
        insert = o.insert, sx = o.sx, sy = o.sy, sz = o.sz, rot = o.rot, def = o.def, attr_ = o.attr_;
        Changed();
        return MergeMembers(attribs, o.attribs, ctx, true);
    }
    // Two references are equal only if they use the very same definition object; the attributes
    // are compared by content.
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CBlockRef&>(s);
        return insert == o.insert && sx == o.sx && sy == o.sy && sz == o.sz && rot == o.rot &&
               def.Get() == o.def.Get() && attr_ == o.attr_ && SameMembers(attribs, o.attribs);
    }
    void ForEachSub(const std::function<void(DbCore&)>& f) override {
        POSITION p = nullptr;
        attribs->GetHeadPosition(&p);
        // GetNext moves the position on before it returns, and a null position ends the walk. The
        // other loops over attributes work the same way.
        while (p) {
            ComPtr<IQnDbObject> o;
            attribs->GetNext(&p, &o);
            if (DbCore* c = Core(o.Get())) f(*c);
        }
    }
    Box3 ComputeBox() override {
        Box3 b;
        // The content is measured at depth 1, one level below this reference, and its box is
        // brought into the outer space by the matrix.
        if (def) b = BlockContentBox(def, 1).transformed(Matrix());
        POSITION p = nullptr;
        attribs->GetHeadPosition(&p);
        while (p) {
            ComPtr<IQnDbObject> o;
            attribs->GetNext(&p, &o);
            // Attributes keep their positions in the outer space, so their boxes are added without
            // the matrix.
            if (DbCore* c = Core(o.Get())) b.add(c->box());
        }
        return b;
    }
    void DrawOn(IQnGiDevice* d, int depth) override {
        // A hidden layer on the reference hides the whole block with its attributes, whatever
        // layers the members are on.
        if (LayerHidden(attr_) || depth > kMaxBlockDepth) return;
        if (def) {
            // Saves the device's matrix; the pop after the content restores it, so the attributes
            // and later entities are not affected.
            d->PushTransMatrix();
            M4 m = Matrix();
            double cur[16];
            d->GetTransMatrix(cur);
            M4 c;
            for (int i = 0; i < 16; ++i) c.m[i] = cur[i];
            // The block's matrix goes on the right, so a point passes through it first and then
            // through the matrix already in force. That is what makes nested references add up.
            M4 r = c * m;
            d->SetTransMatrix(r.m);
            static_cast<CBlockDef*>(def.Get())->DrawOn(d, depth + 1);
            d->PopTransMatrix();
        }
        // Drawn after the matrix is restored, because the attributes are already placed in the
        // outer space.
        POSITION p = nullptr;
        attribs->GetHeadPosition(&p);
        while (p) {
            ComPtr<IQnDbObject> o;
            attribs->GetNext(&p, &o);
            if (DbCore* c = Core(o.Get())) c->DrawOn(d, depth + 1);
        }
    }
    void Write(Writer& w, SaveContext& ctx) override;
    bool Read(Reader& r, LoadContext& ctx) override;
    HRESULT TransformBy(const M4& m) override {
        insert = m.apply(insert);
        double s = m.uniformScale();
        // The one uniform factor multiplies all three scales, so their proportions to each other
        // are kept.
        sx *= s, sy *= s, sz *= s;
        rot += std::atan2(m.m[4], m.m[0]);
        // The attributes do not follow the insertion point by themselves, as they hold their own
        // positions, so each one gets the same transformation.
        POSITION p = nullptr;
        attribs->GetHeadPosition(&p);
        while (p) {
            ComPtr<IQnDbObject> o;
            attribs->GetNext(&p, &o);
            if (auto e = QueryTo<IQnDbEntity>(o.Get())) {
                ComPtr<IMatrix> mm;
                MakeMatrix(m, &mm);
                e->Trans(mm);
            }
        }
        Changed();
        return S_OK;
    }
    HRESULT get_InsertPoint(IXYZ** p) override { return MakePoint(insert, p); }
    HRESULT put_InsertPoint(IXYZ* p) override { return p ? (insert = ReadPoint(p), Changed(), S_OK) : E_POINTER; }
    HRESULT get_XScale(double* s) override { return s ? (*s = sx, S_OK) : E_POINTER; }
    HRESULT put_XScale(double s) override { return sx = s, Changed(), S_OK; }
    HRESULT get_YScale(double* s) override { return s ? (*s = sy, S_OK) : E_POINTER; }
    HRESULT put_YScale(double s) override { return sy = s, Changed(), S_OK; }
    HRESULT get_ZScale(double* s) override { return s ? (*s = sz, S_OK) : E_POINTER; }
    HRESULT put_ZScale(double s) override { return sz = s, Changed(), S_OK; }
    HRESULT get_Rotation(double* a) override { return a ? (*a = rot, S_OK) : E_POINTER; }
    HRESULT put_Rotation(double a) override { return rot = a, Changed(), S_OK; }
    HRESULT get_BlockDef(IQnDbBlockDef** d) override { return give(def, d); }
    HRESULT put_BlockDef(IQnDbBlockDef* d) override {
        // Other implementations of the interface are refused, because Matrix and DrawOn cast the
        // definition to CBlockDef without a check. Null is allowed and leaves a reference that
        // draws only its attributes.
        if (d && !dynamic_cast<CBlockDef*>(d)) return E_INVALIDARG;
        def = d;
        Changed();
        return S_OK;
    }
    HRESULT GetAttribColl(IQnDbObjColl** c) override { return give(attribs, c); }
    HRESULT GetMatrix(IMatrix** m) override { return MakeMatrix(Matrix(), m); }
};

}  // namespace qn::kernel::detail

namespace qn::kernel::detail {

// Saves the reference's own fields, a link to the definition, and then each attribute in full.
// Each attribute is a status, its payload, a count and that many named-data payloads. Read has to
// follow this layout exactly.
void CBlockRef::Write(Writer& w, SaveContext&) {
    WriteAttr(w, attr_);
    for (double v : {insert.x, insert.y, insert.z, sx, sy, sz, rot}) w.f64(v);
    w.ref(def.Get());
    // Attributes are saved inline.
    LONG n = 0;
    attribs->GetCount(&n);
    w.u32(static_cast<std::uint32_t>(n));
    POSITION p = nullptr;
    attribs->GetHeadPosition(&p);
    while (p) {
        ComPtr<IQnDbObject> o;
        attribs->GetNext(&p, &o);
        DbCore* c = Core(o.Get());
        w.u32(c->status_);
        SaveContext dummy;
        c->Write(w, dummy);
        // The attribute's named data, inline after it.
        std::vector<DbCore*> ext;
        // The named data is collected first, because its count has to precede the payloads.
        // Extension objects of other kinds are not saved.
        if (c->ext_) {
            POSITION q = nullptr;
            c->ext_->GetHeadPosition(&q);
            while (q) {
                ComPtr<IQnDbObject> d;
                c->ext_->GetNext(&q, &d);
                if (DbCore* dc = Core(d.Get()); dc && dc->Kind() == DbKindNamedData) ext.push_back(dc);
            }
        }
        w.u32(static_cast<std::uint32_t>(ext.size()));
        for (DbCore* dc : ext) dc->Write(w, dummy);
    }
}

// Rebuilds the reference and creates its attributes anew, as they are stored inside this record
// and have no entry of their own to refer to. False means that the object is only partly filled
// and must not be used.
bool CBlockRef::Read(Reader& r, LoadContext& ctx) {
    if (!ReadAttr(r, attr_)) return false;
    double* f[] = {&insert.x, &insert.y, &insert.z, &sx, &sy, &sz, &rot};
    for (double* p : f) *p = r.f64();
    IQnDbObject* d = r.ref();
    if (!r.ok()) return false;
    // A null link is valid and means a reference saved without a definition. A link to an object
    // that is not a block definition makes the load fail.
    if (d) {
        def = QueryTo<IQnDbBlockDef>(d);
        if (!def) return false;
    }
    std::uint32_t n = r.count(40);
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        ComPtr<CBlockAttrib> a(NewObject<CBlockAttrib>());
        a->status_ = r.u32();
        if (!a->Read(r, ctx)) return false;
        // Files of version 1 have no named data after an attribute. Reading a count there would
        // take it from the next attribute's bytes and shift the rest.
        if (ctx.version >= 2) {
            // The 37 adds up to 12 bytes for two empty strings and the type tag, 1 for the point
            // flag and 24 for the point.
            std::uint32_t m = r.count(37);   // the smallest named-data payload
            for (std::uint32_t k = 0; k < m && r.ok(); ++k) {
                ObjectPtr<CNamedData> d(NewObject<CNamedData>());
                if (!d->Read(r, ctx)) return false;
                // Named data is written here without its status, unlike the attribute, so it has
                // to be set by hand.
                d->status_ = QNSTATUS_LIVE;
                a->AddExtDataObj(static_cast<IQnDbObject*>(d.Get()));
            }
        }
        attribs->AddTail(static_cast<IQnDbBlockAttrib*>(a.Get()), nullptr);
    }
    return r.ok();
}

// ---------------------------------------------------------------------------
// Coordinate system.
class CCoord : public KObjectRoot, public DbObjectImpl<ICoord> {
public:
    std::wstring name;
    // The z axis is not stored; it is the cross product of x and y. SetAxes and Rotate keep the
    // two axes at unit length and at right angles.
    V3 origin, x{1, 0, 0}, y{0, 1, 0};
    LONG iconSize = 0, iconStyle = 0;
    QN_BEGIN_INTERFACE_MAP(CCoord)
        QN_INTERFACE_ENTRY(ICoord)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, ICoord)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    LONG Kind() const override { return DbKindCoord; }
    const std::wstring& Name() const override { return name; }
    void SetName(const std::wstring& n) override { name = n; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override { return *out = static_cast<ICoord*>(NewObject<CCoord>()), S_OK; }
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CCoord&>(s);
        name = o.name, origin = o.origin, x = o.x, y = o.y, iconSize = o.iconSize, iconStyle = o.iconStyle;
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CCoord&>(s);
        return name == o.name && origin == o.origin && x == o.x && y == o.y && iconSize == o.iconSize &&
               iconStyle == o.iconStyle;
    }
    void Write(Writer& w, SaveContext&) override {
        w.str(name);
        for (double v : {origin.x, origin.y, origin.z, x.x, x.y, x.z, y.x, y.y, y.z}) w.f64(v);
        w.i32(iconSize), w.i32(iconStyle);
    }
    bool Read(Reader& r, LoadContext&) override {
        name = r.str();
        double* f[] = {&origin.x, &origin.y, &origin.z, &x.x, &x.y, &x.z, &y.x, &y.y, &y.z};
        for (double* p : f) *p = r.f64();
        iconSize = r.i32(), iconStyle = r.i32();
        return r.ok();
    }
    // Builds the matrix from local to world coordinates by putting x, y, z and the origin into its
    // columns. The local point (1,0,0) therefore maps to the origin plus x.
    M4 ToWcs() const {
        V3 z = x.cross(y);
        M4 m;
        m.m[0] = x.x, m.m[1] = y.x, m.m[2] = z.x, m.m[3] = origin.x;
        m.m[4] = x.y, m.m[5] = y.y, m.m[6] = z.y, m.m[7] = origin.y;
        m.m[8] = x.z, m.m[9] = y.z, m.m[10] = z.z, m.m[11] = origin.z;
        return m;
    }
    HRESULT get_Name(BSTR* b) override { return b ? (*b = bstr(name), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override { return name = wstr(b), S_OK; }
    HRESULT GetOrigin(IXYZ** p) override { return MakePoint(origin, p); }
    HRESULT SetOrigin(IXYZ* p) override { return p ? (origin = ReadPoint(p), S_OK) : E_POINTER; }
    HRESULT GetXAxis(IVector** v) override { return MakeVector(x, v); }
    HRESULT GetYAxis(IVector** v) override { return MakeVector(y, v); }
    // Accepts axes of other lengths that are not square to each other. x keeps its direction and y
    // is corrected: (2,0,0) and (1,1,0) become (1,0,0) and (0,1,0). The members are set only at
    // the end, so refused input leaves the system as it was.
    HRESULT SetAxes(IVector* xa, IVector* ya) override {
        if (!xa || !ya) return E_POINTER;
        V3 a = ReadVector(xa), b = ReadVector(ya);
        double la = a.len();
        if (la <= CMT::GetTol()) return E_INVALIDARG;
        a = a * (1 / la);
        // Removes the part of y that runs along x. What is left is at right angles to x but
        // shorter, so it is scaled to unit length below.
        b = b - a * a.dot(b);
        double lb = b.len();
        // Nothing is left when the second axis is parallel to the first or is zero; such a pair
        // does not define a plane.
        if (lb <= CMT::GetTol()) return E_INVALIDARG;
        x = a, y = b * (1 / lb);
        return S_OK;
    }
    HRESULT Rotate(double ang) override {
        // Turns both axes within their own plane; the origin and the normal stay the same. Both
        // results are computed before either is stored, because the new y needs the old x. A
        // quarter turn makes x the old y, and y the old x reversed.
        V3 nx = x * std::cos(ang) + y * std::sin(ang), ny = y * std::cos(ang) - x * std::sin(ang);
        x = nx, y = ny;
        return S_OK;
    }
    HRESULT GetCurCoordPlnNorm(IVector** n) override { return MakeVector(x.cross(y), n); }
    // Changes the caller's point in place. With the origin at (10,0) and the default axes, the
    // world point (12,3) becomes (2,3).
    HRESULT WCSToUCS(IXYZ* p) override {
        if (!p) return E_POINTER;
        M4 inv;
        ToWcs().invert(&inv);
        V3 q = inv.apply(ReadPoint(p));
        return p->PutXYZ(q.x, q.y, q.z);
    }
    // The reverse of WCSToUCS, also in place: with that same origin, (2,3) becomes (12,3).
    HRESULT UCSToWCS(IXYZ* p) override {
        if (!p) return E_POINTER;
        V3 q = ToWcs().apply(ReadPoint(p));
        return p->PutXYZ(q.x, q.y, q.z);
    }
    HRESULT GetMatrix(IMatrix** m) override { return MakeMatrix(ToWcs(), m); }
    HRESULT get_IconSize(LONG* v) override { return v ? (*v = iconSize, S_OK) : E_POINTER; }
    HRESULT put_IconSize(LONG v) override { return iconSize = v, S_OK; }
    HRESULT get_IconStyle(LONG* v) override { return v ? (*v = iconStyle, S_OK) : E_POINTER; }
    HRESULT put_IconStyle(LONG v) override { return iconStyle = v, S_OK; }
};

// ---------------------------------------------------------------------------
// Plot record.
class CPlotRecord : public KObjectRoot, public IQnPlotRecord {
public:
    // CPaper::Init sets these same starting values again by hand, so a change here has to be
    // repeated there.
    double w = 297, h = 210, s = 1;
    ComPtr<IUnknown> sub;
    QN_BEGIN_INTERFACE_MAP(CPlotRecord)
        QN_INTERFACE_ENTRY(IQnPlotRecord)
        QN_INTERFACE_ENTRY2(IDispatch, IQnPlotRecord)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Width(double* v) override { return v ? (*v = w, S_OK) : E_POINTER; }
    HRESULT put_Width(double v) override { return w = v, S_OK; }
    HRESULT get_Height(double* v) override { return v ? (*v = h, S_OK) : E_POINTER; }
    HRESULT put_Height(double v) override { return h = v, S_OK; }
    HRESULT get_Scale(double* v) override { return v ? (*v = s, S_OK) : E_POINTER; }
    HRESULT put_Scale(double v) override { return s = v, S_OK; }
    HRESULT GetSubRecord(IUnknown** u) override { return give(sub, u); }
    HRESULT SetSubRecord(IUnknown* u) override { return sub = u, S_OK; }
};

// A sheet; its block-reference face is a reference held by the sheet.
class CPaper : public KObjectRoot, public DbObjectImpl<IQnDbPaper> {
public:
    std::wstring name;
    double scale = 1, vx = 0, vy = 0, vw = 420, vh = 297;
    LONG showIcon = 1, vpFlag = 0;
    ComPtr<CPlotRecord> plot{NewObject<CPlotRecord>()};
    ComPtr<IUnknown> frameHolder;
    ComPtr<IQnDbObjMgr> ucs;
    // The sheet answers queries for the block reference and entity interfaces through this object,
    // and this object answers for IQnDbPaper through its facade pointer. The space block lives
    // here as the definition of the reference.
    ComPtr<CBlockRef> face{NewObject<CBlockRef>()};
    CPaper() {
        // A plain pointer back. The sheet already holds the face, and a counted reference in the
        // other direction would keep both alive for ever.
        face->facade = static_cast<IQnDbPaper*>(this);
        NewObjMgr(static_cast<IQnDbPaper*>(this), nullptr, std::addressof(ucs));
        NewSpace();
    }
    // Someone may still hold the face when the sheet goes away. Clearing the pointer makes its
    // query for the sheet fail and not reach a destroyed object.
    ~CPaper() override { face->facade = nullptr; }
    // Gives the sheet a new, empty space block and drops its hold on the old one. The block is
    // attached by hand: it gets the sheet as its owner, a live status and the sheet's database.
    void NewSpace() {
        ComPtr<IQnDbBlockDef> b(static_cast<IQnDbBlockDef*>(NewObject<CBlockDef>()));
        face->def = b;
        if (auto* bd = dynamic_cast<CBlockDef*>(b.Get())) {
            bd->owner_ = static_cast<IQnDbPaper*>(this);
            bd->status_ = QNSTATUS_LIVE;
            bd->db_ = db_;
        }
    }
    QN_BEGIN_INTERFACE_MAP(CPaper)
        QN_INTERFACE_ENTRY(IQnDbPaper)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(IQnDbBlockRef), QueryFace)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(IQnDbEntity), QueryFace)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbPaper)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    // The sheet's block-reference face answers for it.
    HRESULT QueryFace(REFIID riid, void** ppv) { return face->QueryInterface(riid, ppv); }
    LONG Kind() const override { return DbKindPaper; }
    const std::wstring& Name() const override { return name; }
    void SetName(const std::wstring& n) override { name = n; }
    HRESULT NewEmpty(ComPtr<IQnDbObject>* out) override { return *out = static_cast<IQnDbPaper*>(NewObject<CPaper>()), S_OK; }
    HRESULT CopyContent(DbCore& s) override {
        MergeCtx ctx;
        return TakeContent(s, ctx);
    }
    HRESULT TakeContent(DbCore& s, MergeCtx& ctx) override {
        auto& o = static_cast<CPaper&>(s);
        name = o.name, scale = o.scale, vx = o.vx, vy = o.vy, vw = o.vw, vh = o.vh, showIcon = o.showIcon;
        vpFlag = o.vpFlag;
        // The values are copied one by one, so each sheet keeps its own plot record object and
        // pointers that callers hold to it stay valid.
        plot->w = o.plot->w, plot->h = o.plot->h, plot->s = o.plot->s;
        // Shared by pointer with the source sheet, not duplicated.
        frameHolder = o.frameHolder;
        HRESULT hr = TakeSpace(o, ctx);
        if (SUCCEEDED(hr)) hr = MergeMembers(ucs, o.ucs, ctx, true);
        Changed();
        return hr;
    }
    // The space block and its content are the sheet's own: a copy of the source's space
    // goes into the current space block in place.
    HRESULT TakeSpace(CPaper& o, MergeCtx& ctx) {
        // Both sheets already use one block, so there is nothing to copy.
        if (face->def.Get() == o.face->def.Get()) return S_OK;
        if (!o.face->def) {
            face->def = nullptr;
            return S_OK;
        }
        DbCore* from = Core(o.face->def.Get());
        // When both blocks exist, the present one takes over the state of the source. It stays the
        // same object, so pointers to it remain good.
        if (DbCore* mine = Core(face->def.Get()); mine && from && mine->Kind() == from->Kind())
            return mine->TakeState(*from, ctx, true);
        ComPtr<IQnDbObject> c;
        // Reached when this sheet has no usable block of its own. The clone needs this sheet as
        // its owner and this sheet's database, which are set below.
        HRESULT hr = o.face->def->Clone(&c);
        if (FAILED(hr)) return hr;
        face->def = QueryTo<IQnDbBlockDef>(c.Get());
        if (DbCore* sc = Core(c.Get())) {
            sc->owner_ = static_cast<IQnDbPaper*>(this);
            sc->db_ = db_;
        }
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CPaper&>(s);
        if (!(name == o.name && scale == o.scale && vx == o.vx && vy == o.vy && vw == o.vw && vh == o.vh)) return false;
        if (face->def.Get() == o.face->def.Get()) return true;
        if (!face->def || !o.face->def) return false;
        // Starts as false, so a comparison that fails without writing a result counts as
        // different.
        VARIANT_BOOL same = VARIANT_FALSE;
        face->def->JudgeSame(o.face->def.Get(), &same);
        return same != VARIANT_FALSE;
    }
    Box3 ComputeBox() override { return face->def ? BlockContentBox(face->def, 0) : Box3{}; }
    void DrawOn(IQnGiDevice* d, int depth) override {
        if (face->def) DrawBlockContent(face->def, d, depth);
    }
    void Write(Writer& w, SaveContext&) override;
    bool Read(Reader& r, LoadContext&) override;
    HRESULT get_Name(BSTR* b) override { return b ? (*b = bstr(name), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR b) override { return name = wstr(b), S_OK; }
    HRESULT get_Scale(double* v) override { return v ? (*v = scale, S_OK) : E_POINTER; }
    HRESULT put_Scale(double v) override { return scale = v, S_OK; }
    HRESULT get_SpaceBlock(IQnDbBlockDef** b) override { return give(face->def, b); }
    // Goes through the reference's setter to get its check that the block is a CBlockDef.
    HRESULT put_SpaceBlock(IQnDbBlockDef* b) override { return face->put_BlockDef(b); }
    HRESULT GetViewWindow(double* x, double* y, double* w, double* h) override {
        // All four pointers are tested before the first write, so the caller gets either the
        // complete window or nothing.
        if (!x || !y || !w || !h) return E_POINTER;
        *x = vx, *y = vy, *w = vw, *h = vh;
        return S_OK;
    }
    HRESULT SetViewWindow(double x, double y, double w, double h) override {
        vx = x, vy = y, vw = w, vh = h;
        return S_OK;
    }
    HRESULT GetPlotRecord(IQnPlotRecord** r) override { return give(static_cast<IQnPlotRecord*>(plot.Get()), r); }
    HRESULT GetFrameHolder(IUnknown** h) override { return give(frameHolder, h); }
    HRESULT SetFrameHolder(IUnknown* h) override { return frameHolder = h, S_OK; }
    HRESULT GetUcsMgr(IQnDbObjMgr** m) override { return give(ucs, m); }
    HRESULT get_ShowIconFlag(LONG* v) override { return v ? (*v = showIcon, S_OK) : E_POINTER; }
    HRESULT put_ShowIconFlag(LONG v) override { return showIcon = v, S_OK; }
    HRESULT get_ViewportFlag(LONG* v) override { return v ? (*v = vpFlag, S_OK) : E_POINTER; }
    HRESULT put_ViewportFlag(LONG v) override { return vpFlag = v, S_OK; }
    // Computes the extents from the content on each call and does not go through box().
    HRESULT GetExtents(IBox** b) override { return MakeBox(ComputeBox(), b); }
    HRESULT Init() override {
        // The old content is dropped together with its block, so a pointer to the previous space
        // block no longer leads to this sheet's content. The name and the drawing scale are kept.
        NewSpace();
        vx = vy = 0, vw = 420, vh = 297;
        plot->w = 297, plot->h = 210, plot->s = 1;
        return S_OK;
    }
};

// The space block goes out as a reference, not inline. The view window and the plot values share
// one run of doubles, which Read unpacks in the same order.
void CPaper::Write(Writer& w, SaveContext&) {
    w.str(name);
    for (double v : {scale, vx, vy, vw, vh, plot->w, plot->h, plot->s}) w.f64(v);
    w.i32(showIcon), w.i32(vpFlag);
    w.ref(face->def.Get());
}
bool CPaper::Read(Reader& r, LoadContext&) {
    name = r.str();
    double* f[] = {&scale, &vx, &vy, &vw, &vh, &plot->w, &plot->h, &plot->s};
    for (double* p : f) *p = r.f64();
    showIcon = r.i32(), vpFlag = r.i32();
    IQnDbObject* d = r.ref();
    if (!r.ok()) return false;
    auto def = QueryTo<IQnDbBlockDef>(d);
    // Unlike a block reference, a sheet cannot do without its block, so a missing link or one to
    // another type fails the load.
    if (!def) return false;
    face->def = def;
    // The loaded block replaces the one that the constructor made, so the owner has to be set
    // again for the new one.
    if (DbCore* c = Core(def.Get())) c->owner_ = static_cast<IQnDbPaper*>(this);
    return true;
}

// The pointer is borrowed: no reference is added, so it is good only while the sheet keeps this
// block, and the caller must not release it. An object that is not a sheet gives null.
IQnDbBlockDef* PaperSpace(IQnDbObject* paper) {
    if (auto* p = dynamic_cast<CPaper*>(paper)) return p->face->def.Get();
    return nullptr;
}

// ---------------------------------------------------------------------------
template <class C, class I>
static HRESULT MakeUnk(IUnknown** out) {
    return make<C>(out);
}

// The one place that maps a kind number to a class. A new class needs a case here before it can be
// created by its number, and that case has to agree with what its Kind() returns. An unknown
// number fails with CLASS_E_CLASSNOTAVAILABLE and leaves *out unwritten.
HRESULT CreateDbKind(LONG kind, IUnknown** out) {
    switch (kind) {
        case DbKindBlockDef: return MakeUnk<CBlockDef, IQnDbBlockDef>(out);
        case DbKindBlockRef: return MakeUnk<CBlockRef, IQnDbBlockRef>(out);
        case DbKindPaper: return MakeUnk<CPaper, IQnDbPaper>(out);
        case DbKindObjColl: return MakeUnk<CObjColl, IQnDbObjColl>(out);
        case DbKindNamedData: return MakeUnk<CNamedData, IQnDbObject>(out);
        case DbKindText: return MakeUnk<CText, IQnDbText>(out);
        case DbKindCoord: return MakeUnk<CCoord, ICoord>(out);
        case DbKindFillEntity: return MakeUnk<CFill, IQnDbFill>(out);
        case DbKindColor: return MakeUnk<CColor, IQnColor>(out);
        case DbKindPolyline: return MakeUnk<CPolylineEntity, IQnDbEntity>(out);
        case DbKindPointCurve: return MakeUnk<CPointCurveEntity, IQnDbEntity>(out);
        case DbKindLine: return MakeUnk<CLineEntity, IQnDbEntity>(out);
        case DbKindArc: return MakeUnk<CArcEntity, IQnDbEntity>(out);
        case DbKindCircle: return MakeUnk<CCircleEntity, IQnDbEntity>(out);
        case DbKindEllipse: return MakeUnk<CEllipseEntity, IQnDbEntity>(out);
        case DbKindLayer: return MakeUnk<CLayer, IQnLayer>(out);
        case DbKindLineType: return MakeUnk<CLineType, IQnLineType>(out);
        case DbKindTextStyle: return MakeUnk<CTextStyle, IQnTextStyle>(out);
        case DbKindBlockAttrib: return MakeUnk<CBlockAttrib, IQnDbBlockAttrib>(out);
        default: return CLASS_E_CLASSNOTAVAILABLE;
    }
}

// The text reader is a helper without a kind number, so it has its own entry point outside the
// switch.
HRESULT CreateTextReaderObject(IUnknown** out) { return MakeUnk<CTextReader, IQnTextReader>(out); }

}  // namespace qn::kernel::detail
