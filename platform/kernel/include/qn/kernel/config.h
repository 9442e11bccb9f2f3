// Configurations of a document template. Each answers its own interface; the template
// hands them out as an IQnCfgColl walked from the head.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/gi.h"   // COLORREF
#include "qn/kernel/object.h"

// Drafting configuration: a 32-bit setting value, (GUID, name) entries, and named
// values (preview, framing, white background, allow recursion, paste merge, display
// check, keep scale, image resample default, image grip mode, PDF snap, layer source,
// text flag ...) kept as VARIANTs; an unknown name reads VT_EMPTY and S_FALSE.
struct IQnCfgDraft : IDispatch {
    virtual HRESULT get_SettingValue(LONG* value) = 0;
    virtual HRESULT put_SettingValue(LONG value) = 0;
    virtual HRESULT GetEntryCount(LONG* count) = 0;
    virtual HRESULT GetEntry(LONG index, GUID* id, BSTR* name) = 0;
    virtual HRESULT AddEntry(REFGUID id, BSTR name) = 0;
    virtual HRESULT GetValue(BSTR name, VARIANT* value) = 0;
    virtual HRESULT PutValue(BSTR name, VARIANT value) = 0;
};
QN_DEFINE_IID(IQnCfgDraft, "{EE85C630-FF22-433A-AD8E-09A291111A01}")

// Interaction style: a view flag and its application.
struct IQnCfgInteractStyle : IDispatch {
    virtual HRESULT get_ViewFlag(LONG* flag) = 0;
    virtual HRESULT put_ViewFlag(LONG flag) = 0;
    virtual HRESULT Apply() = 0;                 // counts applications (GetApplyCount)
    virtual HRESULT GetApplyCount(LONG* count) = 0;
};
QN_DEFINE_IID(IQnCfgInteractStyle, "{C6F11560-395D-4CED-B897-D3591C7404AC}")

// Clear-all switch lists: interface ids to clear (VT_BSTR), interface ids excluded
// (VT_BSTR), block-reference type numbers to clear (VT_I4). Getters hand out copies
// (the caller destroys them); null when the array is not set.
struct IQnCfgSwitch : IDispatch {
    virtual HRESULT GetClearIIDs(SAFEARRAY** list) = 0;
    virtual HRESULT GetExcludeIIDs(SAFEARRAY** list) = 0;
    virtual HRESULT GetBlockTypes(SAFEARRAY** list) = 0;
    virtual HRESULT SetClearIIDs(SAFEARRAY* list) = 0;     // copied
    virtual HRESULT SetExcludeIIDs(SAFEARRAY* list) = 0;
    virtual HRESULT SetBlockTypes(SAFEARRAY* list) = 0;
};
QN_DEFINE_IID(IQnCfgSwitch, "{E4A3A1BD-3DAA-41CF-AAC0-9316C1B42819}")

// Selection settings: pick-box size in pixels (10 by default).
struct IQnCfgSelect : IDispatch {
    virtual HRESULT get_PickBoxSize(LONG* pixels) = 0;
    virtual HRESULT put_PickBoxSize(LONG pixels) = 0;
};
QN_DEFINE_IID(IQnCfgSelect, "{53D70E78-50E6-4659-8D95-94224EA0823F}")

// Coordinate-system icon settings: named integer values (colours, style, size, line
// width, background colours); unknown names read 0 and S_FALSE. The icon's five values
// have accessors of their own, over the named values "FirstColor", "SecondColor",
// "Style", "Size" and "LineWidth" (defaults: dark blue, dark green, 1, 5, 1). Their put
// accessors refuse a value outside its range with E_INVALIDARG: style 0 or 1, size 5 to
// 95, line width 1 to 3; a colour is any COLORREF.
struct IQnCfgUcsIcon : IDispatch {
    virtual HRESULT GetValue(BSTR name, LONG* value) = 0;
    virtual HRESULT PutValue(BSTR name, LONG value) = 0;
    virtual HRESULT get_FirstColor(COLORREF* color) = 0;
    virtual HRESULT put_FirstColor(COLORREF color) = 0;
    virtual HRESULT get_SecondColor(COLORREF* color) = 0;
    virtual HRESULT put_SecondColor(COLORREF color) = 0;
    virtual HRESULT get_Style(LONG* style) = 0;
    virtual HRESULT put_Style(LONG style) = 0;
    virtual HRESULT get_LineWidth(LONG* width) = 0;
    virtual HRESULT put_LineWidth(LONG width) = 0;
    virtual HRESULT get_Size(LONG* size) = 0;
    virtual HRESULT put_Size(LONG size) = 0;
};
QN_DEFINE_IID(IQnCfgUcsIcon, "{7301B340-0405-4B50-8615-38D69C4DC39C}")

// File attributes of new sheets and drawings: named VARIANT values.
struct IQnCfgFileAttribute : IDispatch {
    virtual HRESULT GetValue(BSTR name, VARIANT* value) = 0;
    virtual HRESULT PutValue(BSTR name, VARIANT value) = 0;
};
QN_DEFINE_IID(IQnCfgFileAttribute, "{5118DB98-2CEE-4401-A63B-558ADA527CB1}")

// Internal options by name (CQnGlobalData::GetCfgInternalOption).
struct IQnCfgInternalOption : IDispatch {
    virtual HRESULT GetOption(BSTR name, BSTR* value) = 0;   // S_FALSE and null when unset
    virtual HRESULT SetOption(BSTR name, BSTR value) = 0;
};
QN_DEFINE_IID(IQnCfgInternalOption, "{C72FAAB6-1797-4020-8BE5-27387E49F145}")

// One VARIANT_BOOL property (the group-selection switch).
struct IQnCfgGroupSelect : IDispatch {
    virtual HRESULT get_Value(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_Value(VARIANT_BOOL v) = 0;
};
QN_DEFINE_IID(IQnCfgGroupSelect, "{E0D24B64-AD63-4B48-8818-40C0142899DA}")

// Code-page configuration.
struct IQnCfgCodePage : IDispatch {
    virtual HRESULT get_CodePage(LONG* cp) = 0;
    virtual HRESULT put_CodePage(LONG cp) = 0;
};
QN_DEFINE_IID(IQnCfgCodePage, "{F4365DC0-2CFA-4D3C-B57A-B2B1B4994979}")

namespace qn::kernel {
// Makes the configuration objects of this kernel (a new object, reference count 1).
HRESULT CreateCfgDraft(IQnCfgDraft** out);
HRESULT CreateCfgInteractStyle(IQnCfgInteractStyle** out);
HRESULT CreateCfgSwitch(IQnCfgSwitch** out);
HRESULT CreateCfgSelect(IQnCfgSelect** out);
HRESULT CreateCfgUcsIcon(IQnCfgUcsIcon** out);
HRESULT CreateCfgFileAttribute(IQnCfgFileAttribute** out);
HRESULT CreateCfgGroupSelect(IQnCfgGroupSelect** out);
HRESULT CreateCfgCodePage(IQnCfgCodePage** out);
// An empty list of COM objects (also framework kind 11 of the class-factory list).
HRESULT CreateCfgColl(IQnCfgColl** out);
// An empty menu collection (framework kind 13).
HRESULT CreateMenuColl(IQnMenu** out);
}  // namespace qn::kernel
