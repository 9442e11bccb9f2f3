// The font library over the fonts pango finds through fontconfig.
#include "qn/kernel/fontlib.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kbase.h"
#include "qn/comapi.h"

namespace qn::kernel {

namespace {

using namespace detail;

// Offers the font families known to pango as a sorted list of names. The constructor takes the
// list once, so a family installed later does not show up in an existing object. The family name
// serves as both key and display name, which is why the two lookups share one search.
constexpr const wchar_t* kDefaultFamily = L"DejaVu Sans";

class CFontLib : public KObjectRoot, public IQnFontLib {
public:
    CFontLib() {
        PangoFontMap* map = pango_cairo_font_map_get_default();
        PangoFontFamily** families = nullptr;
        int n = 0;
        if (map) pango_font_map_list_families(map, &families, &n);
        for (int i = 0; i < n; ++i)
            if (const char* name = pango_font_family_get_name(families[i])) names_.push_back(qn::FromUtf8(name));
        // Frees just the array, since the families belong to the font map. With no map the pointer
        // is still null, which g_free accepts.
        g_free(families);
        // The order serves unique, which removes only neighbouring duplicates, and the binary
        // searches in Lookup and GetDefaultFont.
        std::sort(names_.begin(), names_.end());
        names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    }

    QN_BEGIN_INTERFACE_MAP(CFontLib)
        QN_INTERFACE_ENTRY(IQnFontLib)
        QN_INTERFACE_ENTRY2(IDispatch, IQnFontLib)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    HRESULT GetFontCount(LONG fontClass, LONG* count) override {
        if (!count) return E_POINTER;
        *count = fontClass == QNFONTCLASS_OUTLINE ? static_cast<LONG>(names_.size()) : 0;
        return S_OK;
    }
    HRESULT GetFontKey(LONG fontClass, LONG index, BSTR* key) override {
        if (!key) return E_POINTER;
        *key = nullptr;
        if (fontClass != QNFONTCLASS_OUTLINE || index < 0 || index >= static_cast<LONG>(names_.size()))
            return E_INVALIDARG;
        return qn::Bstr::CopyOut(names_[static_cast<std::size_t>(index)], key);
    }
    // Keys and display names are the families' names.
    HRESULT GetDisplayName(BSTR key, BSTR* name) override { return Lookup(key, name); }
    HRESULT GetFontKeyByName(BSTR name, BSTR* key) override { return Lookup(name, key); }
    // Gives the preferred family when it is installed or when no family was found at all;
    // otherwise the first name in sorted order.
    HRESULT GetDefaultFont(BSTR* key) override {
        if (!key) return E_POINTER;
        const bool have = std::binary_search(names_.begin(), names_.end(), std::wstring(kDefaultFamily));
        return qn::Bstr::CopyOut(have || names_.empty() ? std::wstring(kDefaultFamily) : names_.front(), key);
    }

private:
    // Exact, case-sensitive match. A miss gives S_FALSE with an empty string, so callers must look
    // at the result code and not just test for failure.
    HRESULT Lookup(BSTR text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        const std::wstring wanted = qn::ToWString(text);
        const bool found = !wanted.empty() && std::binary_search(names_.begin(), names_.end(), wanted);
        HRESULT hr = qn::Bstr::CopyOut(found ? wanted : std::wstring(), out);
        return FAILED(hr) ? hr : found ? S_OK : S_FALSE;
    }

    std::vector<std::wstring> names_;
};

}  // namespace

HRESULT CreateFontLib(IQnFontLib** out) { return make<CFontLib>(out); }

}  // namespace qn::kernel
