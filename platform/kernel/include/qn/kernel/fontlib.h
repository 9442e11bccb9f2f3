// The host's font library (CQnGlobalData::GetFontlib): the fonts that texts can use, each
// with a key (what settings and entities store) and a display name (what lists show).
// Font class 1 is the system's outline fonts (what fontconfig finds), in the order of
// their names.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"

constexpr LONG QNFONTCLASS_OUTLINE = 1;

struct IQnFontLib : IDispatch {
    // Fonts of a class (a class without fonts has 0).
    virtual HRESULT GetFontCount(LONG fontClass, LONG* count) = 0;
    // The key of a font of a class; E_INVALIDARG for an index out of range.
    virtual HRESULT GetFontKey(LONG fontClass, LONG index, BSTR* key) = 0;
    // The display name of a key; an empty name and S_FALSE for a key of no font.
    virtual HRESULT GetDisplayName(BSTR key, BSTR* name) = 0;
    // The key of a display name; an empty key and S_FALSE for a name of no font.
    virtual HRESULT GetFontKeyByName(BSTR name, BSTR* key) = 0;
    // The key of the library's default font.
    virtual HRESULT GetDefaultFont(BSTR* key) = 0;
};
QN_DEFINE_IID(IQnFontLib, "{6B81BE6E-0979-4ABB-8B73-057360290D1C}")

namespace qn::kernel {
// A font library over the system's fonts (CQnGlobalData::GetFontlib makes one on first use
// when no other was set).
HRESULT CreateFontLib(IQnFontLib** out);
}  // namespace qn::kernel
