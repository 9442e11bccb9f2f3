// Named groups of drawing objects: a group is a database object (drafting kind 227) kept
// by the drafting database's group manager, listing its member objects (and one member
// relation per member). The host's select tool reads groups to report the groups of
// what the user picked.
//
// A group's member relations (its relation collection, drafting kind 31, live: changes
// act on the group) are what the group holds; its members are read from them. A copy
// of a group (Clone, CopyFrom) has relations of its own that name the same members.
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
    // The group's own relation collection (it also answers IQnDbReltnColl); put copies
    // the member relations of the collection given (null: none) into it.
    virtual HRESULT get_Relations(IQnDbObjColl** relations) = 0;  // one member relation a member
    virtual HRESULT put_Relations(IQnDbObjColl* relations) = 0;
    // A new collection of the member objects, in relation order; put makes the group's
    // relations name the objects of the collection (null: none) in its order, each once,
    // keeping the relations of the members that stay. Groups and relations are no members
    // (E_INVALIDARG, nothing changed).
    virtual HRESULT get_Members(IQnDbObjColl** members) = 0;
    virtual HRESULT put_Members(IQnDbObjColl* members) = 0;
};
QN_DEFINE_IID(IQnDbGroup, "{BBD94836-3F32-4E77-9940-0D2475B27F38}")

// A collection of relations (drafting kind 31). It takes member relations only
// (E_INVALIDARG for another object).
struct IQnDbReltnColl : IQnDbObjColl {};
QN_DEFINE_IID(IQnDbReltnColl, "{3F95997C-480C-43C8-ACF1-C869FB322A9F}")

// A relation between database objects.
struct IQnDbRelation : IQnDbObject {};
QN_DEFINE_IID(IQnDbRelation, "{1D9E39B3-96B6-4707-BD27-4788F81EC0CB}")

// A member relation (drafting kind 117): names one member of a group. It is made with
// the status bit the walks over a group's relations filter by.
constexpr DWORD QNSTATUS_MEMBER_RELATION = QNSTATUS_MARK2;
struct IQnDbMemberRelation : IQnDbRelation {
    // null: none. A group or a relation cannot be the related object (E_INVALIDARG).
    virtual HRESULT SetRelatedObject(IQnDbObject* object) = 0;
    virtual HRESULT GetRelatedObject(IQnDbObject** object) = 0;   // null when none
};
QN_DEFINE_IID(IQnDbMemberRelation, "{CF568BB7-6544-45AE-9FB0-6A297197B962}")
