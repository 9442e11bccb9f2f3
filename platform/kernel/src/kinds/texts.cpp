/*
 * Converts texts between their stored, escaped form and their shown form, and splits them into
 * lines. TextLines is the shared step: TextPieces returns its result as an array of strings, and
 * AppendTextLines builds one text object from each line. Lines come out unescaped, so whoever
 * stores one again has to escape it first.
 */
#include "kinds/texts.h"

#include "kinds/kind_table.h"

namespace qn::kernel::detail {

std::wstring UnescapeText(const std::wstring& s) {
    std::wstring r;
    for (size_t i = 0; i < s.size(); ++i) {
        // A percent sign before another character, or at the very end, is kept as it is: "50%"
        // stays "50%", while "50%%" also gives "50%".
        if (s[i] == L'%' && i + 1 < s.size() &&
            (s[i + 1] == L'%' || s[i + 1] == L'{' || s[i + 1] == L'}' || s[i + 1] == L'\\')) {
            r += s[++i];
        } else {
            r += s[i];
        }
    }
    return r;
}

// Undoes UnescapeText: "a{b" becomes "a%{b".
std::wstring EscapeText(const std::wstring& s) {
    std::wstring r;
    for (wchar_t c : s) {
        if (c == L'%' || c == L'{' || c == L'}' || c == L'\\') r += L'%';
        r += c;
    }
    return r;
}

std::vector<std::wstring> TextLines(const std::wstring& text) {
    // Starts with one empty line, so an empty text still gives one line and a trailing break gives
    // an empty last one.
    std::vector<std::wstring> parts(1);
    std::wstring plain = UnescapeText(text);
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == L'\n') parts.emplace_back();
        else if (plain[i] == L'\\' && i + 1 < plain.size() && plain[i + 1] == L'P') parts.emplace_back(), ++i;
        else parts.back() += plain[i];
    }
    return parts;
}

HRESULT AppendTextLines(const Attr& attr, const std::wstring& text, double height, double rotation,
                        double widthFactor, const V3& pos, LONG mode, IQnTextStyle* style, DWORD status,
                        IQnDbObjColl* out) {
    const std::vector<std::wstring> lines = TextLines(text);
    const LONG m = mode >= 0 && mode <= 8 ? mode : 0;
    // The top of the first line in the text's own axes (as its box puts it).
    const double top = m < 3 ? 0.0 : (m < 6 ? height * 0.5 : height);
    const M4 place = M4::translate(pos.x, pos.y, pos.z) * M4::rotZ(rotation);
    for (size_t i = 0; i < lines.size(); ++i) {
        ObjectPtr<CText> t(NewObject<CText>());
        t->attr_ = attr;
        t->text = EscapeText(lines[i]);
        t->height = height, t->rotation = rotation, t->widthFactor = widthFactor;
        // Lines are 1.5 heights apart, measured down the text's own axis before it is turned. At
        // height 2 and mode 0 the second line starts 3 below the position.
        t->pos = place.apply(V3{0, top - 1.5 * height * static_cast<double>(i), 0});
        // Keeps left, centre or right and moves the anchor to the top row, which matches the place
        // computed above: mode 5 becomes 2.
        t->mode = m % 3;
        t->style = style;
        t->status_ = status;
        HRESULT hr = out->AddTail(static_cast<IQnDbText*>(t.Get()), nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT TextPieces(const std::wstring& text, SAFEARRAY** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&] {
        const std::vector<std::wstring> parts = TextLines(text);
        SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(parts.size()));
        if (!sa) return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(parts.size()); ++i) {
            qn::Bstr b(parts[i]);
            // The array stores its own copy of the string, so b still frees its own.
            HRESULT hr = SafeArrayPutElement(sa, &i, b.Get());
            if (FAILED(hr)) {
                SafeArrayDestroy(sa);
                return hr;
            }
        }
        *out = sa;
        return S_OK;
    });
}

namespace {

class CTextReader : public KObjectRoot, public IQnTextReader {
public:
    QN_BEGIN_INTERFACE_MAP(CTextReader)
        QN_INTERFACE_ENTRY(IQnTextReader)
        QN_INTERFACE_ENTRY2(IDispatch, IQnTextReader)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetString(IQnDbText* t, BSTR* out) override {
        // Option 1 asks for the text as shown, without escapes.
        if (!t || !out) return E_POINTER;
        return t->GetString(1, out);
    }
};

constexpr KindEntry kKinds[] = {
    KindOf<CText>(DbKindText, KindStored | KindMember),
    // Attributes are written inline with their block reference.
    KindOf<CBlockAttrib>(DbKindBlockAttrib, 0),
};

}  // namespace

KindTable TextKinds() { return kKinds; }

HRESULT CreateTextReaderObject(IUnknown** out) { return make<CTextReader>(out); }

}  // namespace qn::kernel::detail
