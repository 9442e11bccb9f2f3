// Database objects: identity, owner, status bits, copies, named data; the display
// interface every object derives from; collections and object managers with stable
// positions.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"

struct IQnGiDevice;   // the graphics device (gi.h)
struct IMatrix;
struct IBox;
struct IXYZ;
struct IQnDataBase;
struct IQnDbObject;

// A position in a collection: an opaque handle of one element. It stays valid while
// other elements are added or removed; it becomes invalid only when its own element is
// removed. Null ends a walk.
struct QnPositionNode;
using POSITION = QnPositionNode*;

// Object status bits.
constexpr DWORD QNSTATUS_LIVE = 0x40000000u;      // the object belongs to the drawing
constexpr DWORD QNSTATUS_SELECTED = 0x02000000u;  // selected by the user
constexpr DWORD QNSTATUS_MARK1 = 0x20000000u;     // working marks of commands
constexpr DWORD QNSTATUS_MARK2 = 0x00800000u;
constexpr DWORD QNSTATUS_HIGH = 0x80000000u;
// Marked invalid (Validate(VARIANT_FALSE)): its data are stale; a merge leaves it out.
constexpr DWORD QNSTATUS_INVALID = 0x08000000u;

// Display: what draws itself and has a box.
struct IQnDisplay : IDispatch {
    // Draws through the device's current transform, pen and colour.
    virtual HRESULT Draw(IQnGiDevice* device) = 0;
    // Drag-mode drawing (drawing twice removes it again).
    virtual HRESULT Drag(IQnGiDevice* device) = 0;
    // Recomputes the cached box; GetBox hands out a copy of it (empty box when there is
    // no geometry).
    virtual HRESULT CalBox() = 0;
    virtual HRESULT GetBox(IBox** box) = 0;
    // Whether the object meets the box (after the matrix, when given). distance is in/out:
    // on input the largest distance that counts, on output the distance found.
    virtual HRESULT IsIntWithBox(IMatrix* matrix, IBox* box, VARIANT_BOOL* hit, double* distance) = 0;
    // Whether the object counts in the extents of its space: it has a finite, non-empty
    // box and is shown (its layer is on). The device may be null.
    virtual HRESULT CanbeUnion(IQnGiDevice* device, VARIANT_BOOL* can) = 0;
    // Widens the box by the object's box; with a null box, computes the object's own box
    // afresh (a sheet or block: from its live content).
    virtual HRESULT Union(IBox* box) = 0;
};
QN_DEFINE_IID(IQnDisplay, "{2E266D38-9BEE-4F6C-803A-DB18334B49E2}")

struct IQnDbObjColl;

// A database object.
struct IQnDbObject : IQnDisplay {
    // The drafting-database kind number this object was made as (DbKind*).
    virtual HRESULT GetKind(LONG* kind) = 0;
    // Persistent identifier: unique within the process, kept by save and load.
    virtual HRESULT GetPID(LONG* pid) = 0;
    virtual HRESULT GetOwner(IQnDbObject** owner) = 0;   // null when none
    virtual HRESULT SetOwner(IQnDbObject* owner) = 0;    // not held (the owner holds us)
    virtual HRESULT GetDataBase(IQnDataBase** db) = 0;   // null when not in a database
    virtual HRESULT SetDataBase(IQnDataBase* db) = 0;    // not held

    virtual HRESULT GetStatus(DWORD* status) = 0;
    virtual HRESULT PutStatus(DWORD status) = 0;
    virtual HRESULT SetStatus(DWORD bits) = 0;           // sets the bits
    virtual HRESULT ClearStatus(DWORD bits) = 0;         // clears the bits
    // VARIANT_TRUE when every bit of `bits` is set.
    virtual HRESULT JudgeStatus(DWORD bits, VARIANT_BOOL* result) = 0;
    // Sets the bits on this object when every sub-object carries them, clears them
    // otherwise (an object without sub-objects keeps its own).
    virtual HRESULT DeduceStatus(DWORD bits) = 0;
    // Sets (set != 0) or clears the bits on this object and all its sub-objects.
    virtual HRESULT DiffuseStatus(DWORD bits, VARIANT_BOOL set) = 0;

    // A new object of the same kind with the same content (deep: sub-objects and named
    // data are copied), a new identifier, no owner, no database, the same status.
    virtual HRESULT Clone(IQnDbObject** copy) = 0;
    // Replaces this object's content by a deep copy of the source's (same kind only;
    // E_INVALIDARG otherwise). Identifier, owner and database stay.
    virtual HRESULT CopyFrom(IQnDbObject* source) = 0;
    // VARIANT_TRUE when both have the same kind and equal content.
    virtual HRESULT JudgeSame(IQnDbObject* other, VARIANT_BOOL* same) = 0;
    // VARIANT_FALSE marks the object invalid (status QNSTATUS_INVALID: its data are stale
    // and a merge leaves it out); VARIANT_TRUE clears the mark. Answers S_OK when the
    // object's content is consistent, S_FALSE otherwise.
    virtual HRESULT Validate(VARIANT_BOOL valid) = 0;

    // Named data: objects of kind 33 (IQnNamedValue), keyed by owner key and name.
    // GetExtDataObj answers S_FALSE and null when there is none.
    virtual HRESULT GetExtDataObj(BSTR owner, BSTR name, IQnDbObject** data) = 0;
    // Attaches a named-data object; one of the same owner and name is replaced.
    virtual HRESULT AddExtDataObj(IQnDbObject* data) = 0;
    // S_FALSE when there was none.
    virtual HRESULT RemoveExtDataObj(BSTR owner, BSTR name) = 0;
    // The object's own collection of named data (live: changes act on the object).
    virtual HRESULT GetExtDataColl(IQnDbObjColl** coll) = 0;
};
QN_DEFINE_IID(IQnDbObject, "{4633030E-175D-48BE-A36B-6C351762A94A}")

// A collection of database objects (holds references). Positions stay valid while the
// collection changes; only removing an element invalidates that element's position.
struct IQnDbObjColl : IDispatch {
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetStatusCount(DWORD status, LONG* count) = 0;  // objects with all bits
    virtual HRESULT IsEmpty(VARIANT_BOOL* empty) = 0;

    virtual HRESULT GetHeadPosition(POSITION* pos) = 0;
    virtual HRESULT GetTailPosition(POSITION* pos) = 0;
    // Returns the object at *pos (new reference) and moves *pos on (null at the end).
    virtual HRESULT GetNext(POSITION* pos, IQnDbObject** obj) = 0;
    virtual HRESULT GetPrev(POSITION* pos, IQnDbObject** obj) = 0;
    // Walks over the objects that carry every bit of `status`.
    virtual HRESULT GetHeadStatusPosition(DWORD status, POSITION* pos) = 0;
    virtual HRESULT GetTailStatusPosition(DWORD status, POSITION* pos) = 0;
    virtual HRESULT GetStatusNext(POSITION* pos, DWORD status, IQnDbObject** obj) = 0;
    virtual HRESULT GetStatusPrev(POSITION* pos, DWORD status, IQnDbObject** obj) = 0;

    virtual HRESULT GetAt(POSITION pos, IQnDbObject** obj) = 0;
    virtual HRESULT SetAt(POSITION pos, IQnDbObject* obj) = 0;
    virtual HRESULT GetHead(IQnDbObject** obj) = 0;
    virtual HRESULT GetTail(IQnDbObject** obj) = 0;
    // Position of the object (hashed lookup), null and S_FALSE when absent.
    virtual HRESULT Find(IQnDbObject* obj, POSITION* pos) = 0;
    // Position of the index'th element (0-based), null and S_FALSE out of range.
    virtual HRESULT FindIndex(LONG index, POSITION* pos) = 0;

    // pos (may be null) receives the new element's position.
    virtual HRESULT AddHead(IQnDbObject* obj, POSITION* pos) = 0;
    virtual HRESULT AddTail(IQnDbObject* obj, POSITION* pos) = 0;
    virtual HRESULT AddTailColl(IQnDbObjColl* other) = 0;
    virtual HRESULT InsertBefore(POSITION where, IQnDbObject* obj, POSITION* pos) = 0;
    virtual HRESULT InsertAfter(POSITION where, IQnDbObject* obj, POSITION* pos) = 0;
    virtual HRESULT RemoveAt(POSITION pos) = 0;
    // Removes the object wherever it is; S_FALSE when absent.
    virtual HRESULT RemoveItem(IQnDbObject* obj) = 0;
    virtual HRESULT RemoveAll() = 0;
    virtual HRESULT SwapElements(POSITION a, POSITION b) = 0;
};
QN_DEFINE_IID(IQnDbObjColl, "{6A920041-2E64-41C6-B4F6-1E57BCA23C93}")

// An object manager: a collection that owns its members (adding sets their owner to
// the manager's owning object and their database to the manager's), with a current
// member. Block definitions, sheets' coordinate-system lists and the database's tables
// are managers.
struct IQnDbObjMgr : IQnDbObjColl {
    virtual HRESULT GetCurrentObj(IQnDbObject** obj) = 0;   // null when none
    virtual HRESULT SetCurrentObj(IQnDbObject* obj) = 0;
    // Links at the head/tail without changing the object's owner or database.
    virtual HRESULT InsertHead(IQnDbObject* obj, POSITION* pos) = 0;
    virtual HRESULT InsertTail(IQnDbObject* obj, POSITION* pos) = 0;
    // Gives the object a name not used by another member (named kinds: blocks,
    // layers, line types, sheets, text styles), keeping the name when it is free.
    virtual HRESULT MakeDifferent(IQnDbObject* obj) = 0;
    // Member whose name equals `name` without regard to case; S_FALSE and null if none.
    virtual HRESULT FindByName(BSTR name, IQnDbObject** obj) = 0;
    virtual HRESULT GetMgrOwner(IQnDbObject** owner) = 0;
};
QN_DEFINE_IID(IQnDbObjMgr, "{002F69C3-4BFC-4E95-9C82-14FC01910EDE}")

// A sub-object of an entity (a display definition's style): a database object that
// lives inside its carrier, copied with it and never a member of a table.
struct IQnDbSubObject : IQnDbObject {};
QN_DEFINE_IID(IQnDbSubObject, "{01B365EE-9478-4490-988F-9075459C41A0}")

// A sub-object made to take another's content (drafting kind 105): IQnDbObject's
// CopyFrom copies a sub-object into it, and the copy is set back into a carrier.
struct IQnDbSubObjCopy : IQnDbSubObject {};
QN_DEFINE_IID(IQnDbSubObjCopy, "{70823420-488D-42D1-AD90-C49D964860FA}")

// Named data (drafting kind 33): a named value under an owner key, attached to an
// object with AddExtDataObj. The value is a VARIANT; an integer value is also its kind,
// a point value is read through the point accessor.
struct IQnNamedValue : IDispatch {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Owner(BSTR* owner) = 0;     // owner key, e.g. CQnGlobalData::GetWtAppID
    virtual HRESULT put_Owner(BSTR owner) = 0;
    virtual HRESULT get_Value(VARIANT* value) = 0;  // copy
    virtual HRESULT put_Value(VARIANT value) = 0;   // copied
    // The value as an integer (VT_I4; 0 and S_FALSE for other values).
    virtual HRESULT get_Kind(LONG* kind) = 0;
    virtual HRESULT put_Kind(LONG kind) = 0;
    // The value as a point (null and S_FALSE when it holds none).
    virtual HRESULT get_Point(IXYZ** point) = 0;
    virtual HRESULT put_Point(IXYZ* point) = 0;     // copied
};
QN_DEFINE_IID(IQnNamedValue, "{FAC2119A-D81C-4CDD-ACDA-DDA62570C48A}")

// Integer-valued named data (the same object as IQnNamedValue).
struct IQnNamedInteger : IDispatch {
    virtual HRESULT get_IntValue(LONG* value) = 0;
    virtual HRESULT put_IntValue(LONG value) = 0;
};
QN_DEFINE_IID(IQnNamedInteger, "{F4691F0A-8A75-4E94-B89B-0C5F960BAC07}")

// Generic ordered list of COM objects (configurations, environments, menus...).
struct IQnCfgColl : IDispatch {
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetHeadPosition(POSITION* pos) = 0;
    virtual HRESULT GetNext(POSITION* pos, IUnknown** item) = 0;   // new reference
    virtual HRESULT AddTail(IUnknown* item, POSITION* pos) = 0;
    virtual HRESULT RemoveAt(POSITION pos) = 0;
    virtual HRESULT RemoveAll() = 0;
};
QN_DEFINE_IID(IQnCfgColl, "{B3B42532-A7BC-4369-B40B-688F748C4829}")

// A menu collection (framework kind 13 of the class-factory list): the menus an edit
// object hands out, in order; a list of the same shape as IQnCfgColl, which it answers
// too.
struct IQnMenu : IQnCfgColl {};
QN_DEFINE_IID(IQnMenu, "{7BC7BB7B-A1D1-4D70-B57F-3281D7E3D50B}")
