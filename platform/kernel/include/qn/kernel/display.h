// Display definitions: the six kinds of annotation whose look a style decides (colour
// parts, a scale, the number format of its value), their properties by number, the
// property object and the display-change operation that records a property change.
//
// The six kinds, by the resource string that names them (their own interface, their
// kernel kind number, the property ids of their colour parts in order, the id of their
// scale property):
//
//   7232  IQnDbDispDef7232  DbKindDispDef7232  22, 19, 20      17   (also a value)
//   6612  IQnDbDispDef6612  DbKindDispDef6612  2, 34, 3, 4      5
//   6614  IQnDbDispDef6614  DbKindDispDef6614  2, 24, 21, 3     4
//   6613  IQnDbDispDef6613  DbKindDispDef6613  2, 3             4
//   6615  IQnDbDispDef6615  DbKindDispDef6615  13, 2, 6, 9      3
//   7229  IQnDbDispDef7229  DbKindDispDef7229  2, 14, 13        4
//
// Every kind also answers IQnDbDisplayDef (what they share) and IQnDbEntity. Property
// QNPK_BASE_COLORINDEX (15) of every kind is the entity's own colour code.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/operation.h"

// The property key of an entity's own colour (a VT_I4 colour code: -1, -2, -4 or RGB).
constexpr LONG QNPK_BASE_COLORINDEX = 15;

// The style of a display definition: a sub-object of its definition (IQnDbSubObject;
// drafting kind 105 makes an empty one). Colour parts in the order of the kind's colour
// property ids; a part by block takes the definition's own colour.
struct IQnDispStyle : IDispatch {
    virtual HRESULT GetPartCount(LONG* count) = 0;
    virtual HRESULT GetColorPart(LONG index, IQnColor** color) = 0;   // a copy
    virtual HRESULT SetColorPart(LONG index, IQnColor* color) = 0;    // copied
    virtual HRESULT get_Scale(double* scale) = 0;
    virtual HRESULT put_Scale(double scale) = 0;                       // > 0
    // Decimals of the shown value (0 to 8).
    virtual HRESULT get_Decimals(LONG* decimals) = 0;
    virtual HRESULT put_Decimals(LONG decimals) = 0;
};
QN_DEFINE_IID(IQnDispStyle, "{5D0B9E72-46A1-4C3F-8E25-A17C6F30D9B8}")

// What the six kinds share.
struct IQnDbDisplayDef : IQnDbEntity {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    // The style sub-object (the definition's own; changes act on the definition).
    virtual HRESULT GetStyle(IQnDbSubObject** style) = 0;
    // Takes a copy of the style's content (a style of another part count: E_INVALIDARG).
    virtual HRESULT SetStyle(IQnDbSubObject* style) = 0;
    // Properties by id: a colour part (VT_UNKNOWN holding an IQnColor, or a VT_I4 code),
    // the scale (VT_R8), QNPK_BASE_COLORINDEX (VT_I4). Another id: E_INVALIDARG; a value
    // of the wrong type: DISP_E_TYPEMISMATCH.
    virtual HRESULT GetProperty(LONG id, VARIANT* value) = 0;
    virtual HRESULT SetProperty(LONG id, VARIANT value) = 0;
    // The text as given: every "<>" in it shows the value formatted with the style's
    // decimals; an empty text shows the value (kind 7232) or nothing.
    virtual HRESULT GetString(BSTR* text) = 0;
    virtual HRESULT SetString(BSTR text) = 0;
    virtual HRESULT GetShownString(BSTR* text) = 0;
    virtual HRESULT get_Position(IXYZ** p) = 0;   // a copy
    virtual HRESULT put_Position(IXYZ* p) = 0;
    virtual HRESULT get_Height(double* h) = 0;
    virtual HRESULT put_Height(double h) = 0;     // > 0
    // The numeric value (kind 7232 shows it; the others keep it).
    virtual HRESULT get_Value(double* v) = 0;
    virtual HRESULT put_Value(double v) = 0;
};
QN_DEFINE_IID(IQnDbDisplayDef, "{C2B6E0A1-7F38-4D95-A0C4-3E9B1D5F8A27}")

struct IQnDbDispDef7232 : IQnDbDisplayDef {};
QN_DEFINE_IID(IQnDbDispDef7232, "{3C2F688C-E227-4845-92BA-BCB8A5CB218C}")
struct IQnDbDispDef6612 : IQnDbDisplayDef {};
QN_DEFINE_IID(IQnDbDispDef6612, "{A97BF283-14E8-46E4-8617-22D8DCBFC48D}")
struct IQnDbDispDef6614 : IQnDbDisplayDef {};
QN_DEFINE_IID(IQnDbDispDef6614, "{D5747982-6619-4C9E-BC6F-BF07AD71727E}")
struct IQnDbDispDef6613 : IQnDbDisplayDef {};
QN_DEFINE_IID(IQnDbDispDef6613, "{5C53CE46-A5EA-4846-9F08-9715C063EF7F}")
struct IQnDbDispDef6615 : IQnDbDisplayDef {};
QN_DEFINE_IID(IQnDbDispDef6615, "{E722BEFA-7324-4506-AE4A-634F165801B1}")
struct IQnDbDispDef7229 : IQnDbDisplayDef {};
QN_DEFINE_IID(IQnDbDispDef7229, "{8B9A3E83-2369-4E05-B958-6474DEE34C16}")

// The display data of a display definition (IQnDbEntity::GetDispData): the objects it
// shows, as new texts placed where they show.
struct IQnDispDataList : IDispatch {
    // Appends them (IQnDbText entities) to the collection.
    virtual HRESULT Fill(IQnDbObjColl* coll) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;
};
QN_DEFINE_IID(IQnDispDataList, "{31357AFA-C566-4904-A367-26843F8464DB}")

// A property (kernel kind DbKindProperty): its key, its value and extended data of the
// caller's (both VARIANTs, copied in and out).
struct IQnDbProperty : IDispatch {
    virtual HRESULT get_Key(LONG* key) = 0;
    virtual HRESULT put_Key(LONG key) = 0;
    virtual HRESULT get_PropValue(VARIANT* value) = 0;
    virtual HRESULT put_PropValue(VARIANT value) = 0;
    virtual HRESULT get_ExtendedData(VARIANT* data) = 0;
    virtual HRESULT put_ExtendedData(VARIANT data) = 0;
};
QN_DEFINE_IID(IQnDbProperty, "{99B71A25-558D-4614-99D0-14E01A2229A9}")

// Display change (drafting kind 79): one property (its key) changed on objects. Do sets
// every object's property to its new value (in the order given) and the property's value
// and extended data to the last change's new ones; Undo sets the old values back (in
// reverse order). An object must answer IQnDbDisplayDef; AddChange refuses another
// (E_NOINTERFACE) and a change before the property is set (E_UNEXPECTED).
struct IQnDbOptDisplayChange : IQnDbOperation {
    virtual HRESULT SetProperty(IQnDbProperty* property) = 0;
    virtual HRESULT AddChange(IQnDbObject* obj, VARIANT oldValue, VARIANT newValue, VARIANT oldExtended,
                              VARIANT newExtended) = 0;
    virtual HRESULT GetChangeCount(LONG* count) = 0;
};
QN_DEFINE_IID(IQnDbOptDisplayChange, "{8d43e590-6860-4e32-acea-7aeb5a5455d7}")
