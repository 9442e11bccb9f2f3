// Named groups of drawing objects: a group is a database object (drafting kind 227) kept
// by the drafting database's group manager, listing its member objects (and one member
// relation per member). The host's select tool reads groups to report the groups of
// what the user picked.
#pragma once

#include "qn/com.h"
#include "qn/kernel/object.h"

struct IQnDbGroup : IQnDbObject {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Description(BSTR* text) = 0;
    virtual HRESULT put_Description(BSTR text) = 0;
    virtual HRESULT get_Unnamed(VARIANT_BOOL* unnamed) = 0;       // the name was generated
    virtual HRESULT put_Unnamed(VARIANT_BOOL unnamed) = 0;
    virtual HRESULT get_Selectable(VARIANT_BOOL* selectable) = 0;
    virtual HRESULT put_Selectable(VARIANT_BOOL selectable) = 0;
    virtual HRESULT get_Relations(IQnDbObjColl** relations) = 0;  // one member relation a member
    virtual HRESULT put_Relations(IQnDbObjColl* relations) = 0;
    virtual HRESULT get_Members(IQnDbObjColl** members) = 0;      // the member objects (live)
    virtual HRESULT put_Members(IQnDbObjColl* members) = 0;
};
QN_DEFINE_IID(IQnDbGroup, "{BBD94836-3F32-4E77-9940-0D2475B27F38}")
