// The text kinds: texts and block attributes (a text with a tag, kept with its block
// reference).
#pragma once

#include "entities.h"
#include "kinds/tables.h"

#include <cmath>

namespace qn::kernel::detail {

// Text as stored (with the escapes %%, %{, %} and %\) and as shown.
std::wstring UnescapeText(const std::wstring& s);
// Puts a percent sign before each %, {, } and backslash, so that UnescapeText gives the same
// string back.
std::wstring EscapeText(const std::wstring& s);
// The lines of a text as shown (split at line breaks and \P) as a vector of BSTR.
HRESULT TextPieces(const std::wstring& text, SAFEARRAY** out);
// Takes the stored form and returns at least one line, even for an empty text.
std::vector<std::wstring> TextLines(const std::wstring& text);
class CText;
// One text a line of the text (pieces of the given fields), each at the top of its line
// with the text's horizontal alignment.
HRESULT AppendTextLines(const Attr& attr, const std::wstring& text, double height, double rotation,
                        double widthFactor, const V3& pos, LONG mode, IQnTextStyle* style, DWORD status,
                        IQnDbObjColl* out);

// Text and block attribute (Concrete, the final class, answers the interfaces).
template <class Concrete, class Itf, LONG KIND>
class CTextBase : public KObjectRoot, public FieldKind<Concrete, EntityImpl<Itf>> {
public:
    static constexpr LONG kKind = KIND;
    // The text is kept in its escaped form. The tag is served by block attributes alone, but it
    // sits here so that both kinds share one field list.
    std::wstring text, tag;
    double height = 2.5, rotation = 0, widthFactor = 1, width = 0, margin = 0;
    V3 pos;
    LONG mode = 0;
    ComPtr<IQnTextStyle> style;
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &CTextBase::attr_},       Field{"text", &CTextBase::text},
                          Field{"tag", &CTextBase::tag},          Field{"height", &CTextBase::height},
                          Field{"rotation", &CTextBase::rotation}, Field{"widthFactor", &CTextBase::widthFactor},
                          Field{"width", &CTextBase::width},      Field{"margin", &CTextBase::margin},
                          Field{"pos", &CTextBase::pos},          Field{"mode", &CTextBase::mode},
                          Field{"style", &CTextBase::style}};
    }
    // An estimate without font data: each character counts as 0.6 of the height times the width
    // factor, and each further line adds 1.5 heights. "AB" over "ABCD" at height 2 and factor 1
    // gives a width of 4.8 and a height of 5.
    Box3 ComputeBox() override {
        std::wstring plain = UnescapeText(text);
        size_t longest = 0, cur = 0, lines = 1;
        for (wchar_t c : plain) {
            if (c == L'\n') ++lines, cur = 0;
            else longest = std::max(longest, ++cur);
        }
        double w = 0.6 * height * widthFactor * static_cast<double>(longest);
        double h = height * (1.0 + 1.5 * static_cast<double>(lines - 1));
        // Offsets of the anchor: a third of the modes per row, top, middle and baseline.
        const LONG m = AnchorMode();
        // The column shifts the box left by none, half or all of its width: a width of 4.8 in a
        // centred mode starts at -2.4.
        const double dx = -w * 0.5 * static_cast<double>(m % 3);
        // Places the first line against the position; further lines hang below it. In the example
        // of height 2 and two lines, the box runs from -5 to 0 in mode 0 and from -3 to 2 in mode
        // 6.
        const double dy = m < 3 ? -height : (m < 6 ? -height * 0.5 : 0.0);
        Box3 local;
        local.add(V3{dx, -h + height + dy, 0});
        local.add(V3{w + dx, height + dy, 0});
        // The box is turned about the position first and moved there afterwards; the other order
        // would swing the position around the world origin.
        return local.transformed(M4::translate(pos.x, pos.y, pos.z) * M4::rotZ(rotation));
    }
    // The position's place on the text: 0 top left, 1 top centre, 2 top right, 3 to 5
    // the same at mid-height, 6 to 8 on the baseline; other values count as 0.
    LONG AnchorMode() const { return mode >= 0 && mode <= 8 ? mode : 0; }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(this->attr_)) return;
        ApplyPen(d, this->attr_);
        std::wstring font;
        // No style, a style of another class or an empty font name leaves the font empty, and the
        // device then gets null for it.
        if (auto* ts = dynamic_cast<CTextStyle*>(style.Get())) font = ts->font;
        const LONG m = AnchorMode();
        static constexpr LONG kHorizontal[3] = {QNGI_TEXT_LEFT, QNGI_TEXT_CENTER, QNGI_TEXT_RIGHT};
        static constexpr LONG kVertical[3] = {QNGI_TEXT_TOP, QNGI_TEXT_MIDDLE, QNGI_TEXT_BASELINE};
        // The remainder by 3 picks the column and the quotient the row: mode 5 is right and
        // middle. AnchorMode has already brought the mode into 0 to 8, so neither index can leave
        // its table.
        d->DrawText(UnescapeText(text).c_str(), pos.x, pos.y, height, rotation, font.empty() ? nullptr : font.c_str(),
                    kHorizontal[m % 3] | kVertical[m / 3]);
    }
    HRESULT TransformBy(const M4& m) override {
        pos = m.apply(pos);
        height *= m.uniformScale();
        // Adds the angle by which the matrix turns the X axis: a quarter turn has 0 in element 0
        // and 1 in element 4, which adds half of pi. The height follows the scale in the same way,
        // while the width factor is a ratio and stays.
        rotation += std::atan2(m.m[4], m.m[0]);
        this->Changed();
        return S_OK;
    }
    HRESULT GetString(LONG option, BSTR* t) override {
        if (!t) return E_POINTER;
        *t = nullptr;
        // Option 1 gives the text as shown; other values give the stored form with its escapes.
        return qn::ComGuard([&] { return qn::Bstr::CopyOut(option == 1 ? UnescapeText(text) : text, t); });
    }
    HRESULT SetString(BSTR t, LONG option) override {
        return qn::ComGuard([&] {
            // The counterpart of GetString: with option 1 the caller's characters are taken
            // literally and escaped for storing, otherwise the string must already be in stored
            // form.
            text = option == 1 ? EscapeText(qn::ToWString(t)) : qn::ToWString(t);
            this->Changed();
        });
    }
    HRESULT get_Height(double* h) override { return h ? (*h = height, S_OK) : E_POINTER; }
    // A height of zero is accepted; a negative one is refused and the old height kept.
    HRESULT put_Height(double h) override { return h < 0 ? E_INVALIDARG : (height = h, this->Changed(), S_OK); }
    HRESULT get_Position(IXYZ** p) override { return MakePoint(pos, p); }
    HRESULT put_Position(IXYZ* p) override { return p ? (pos = ReadPoint(p), this->Changed(), S_OK) : E_POINTER; }
    HRESULT get_Rotation(double* a) override { return a ? (*a = rotation, S_OK) : E_POINTER; }
    HRESULT put_Rotation(double a) override { return rotation = a, this->Changed(), S_OK; }
    HRESULT get_Style(IQnTextStyle** s) override { return give(style, s); }
    HRESULT put_Style(IQnTextStyle* s) override { return style = s, S_OK; }
    HRESULT get_Mode(LONG* m) override { return m ? (*m = mode, S_OK) : E_POINTER; }
    HRESULT put_Mode(LONG m) override { return mode = m, this->Changed(), S_OK; }
    HRESULT get_WidthFactor(double* f) override { return f ? (*f = widthFactor, S_OK) : E_POINTER; }
    HRESULT put_WidthFactor(double f) override { return widthFactor = f, this->Changed(), S_OK; }
    HRESULT get_Width(double* w) override { return w ? (*w = width, S_OK) : E_POINTER; }
    HRESULT put_Width(double w) override { return width = w, S_OK; }
    HRESULT get_Margin(double* m) override { return m ? (*m = margin, S_OK) : E_POINTER; }
    HRESULT put_Margin(double m) override { return margin = m, S_OK; }
    HRESULT GetPieces(SAFEARRAY** out) override { return TextPieces(text, out); }
    HRESULT GetPieceColl(IQnDbEntColl** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] {
            // The collection reaches the caller only when every line was added; after a failure
            // the local pointer releases the partly filled one.
            ComPtr<IQnDbEntColl> c;
            HRESULT hr = NewEntColl(std::addressof(c));
            if (SUCCEEDED(hr))
                hr = AppendTextLines(this->attr_, text, height, rotation, widthFactor, pos, mode, style, this->status_, c);
            if (SUCCEEDED(hr)) *out = c.Detach();
            return hr;
        });
    }
    // A text of several lines explodes into one text a line.
    HRESULT Explode(IQnDbObjColl* pieces) override {
        if (!pieces) return E_POINTER;
        return qn::ComGuard([&] {
            // One line has nothing to split: S_FALSE tells the caller that no pieces were added
            // and the text stands as it is.
            if (TextLines(text).size() < 2) return S_FALSE;
            // The pieces are plain texts even when a block attribute is exploded, and they carry
            // no tag, width or margin.
            return AppendTextLines(this->attr_, text, height, rotation, widthFactor, pos, mode, style, this->status_,
                                   pieces);
        });
    }
    // The position is the single grip, whichever corner or edge the mode ties to it.
    std::vector<V3> GripPoints() override { return {pos}; }
};

class CText : public CTextBase<CText, IQnDbText, DbKindText> {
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
};

// Also answers as IQnDbText, so code that handles texts can work with an attribute without knowing
// its kind.
class CBlockAttrib : public CTextBase<CBlockAttrib, IQnDbBlockAttrib, DbKindBlockAttrib> {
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
    HRESULT get_Tag(BSTR* t) override { return qn::Bstr::CopyOut(tag, t); }
    HRESULT put_Tag(BSTR t) override { return qn::ComGuard([&] { tag = qn::ToWString(t); }); }
    // The value is the text itself in stored form, so escapes are visible to the caller, and
    // put_Value expects them in return.
    HRESULT get_Value(BSTR* v) override { return GetString(0, v); }
    HRESULT put_Value(BSTR v) override { return SetString(v, 0); }
};

}  // namespace qn::kernel::detail
