// Undo: operation nodes, the generic database operations, transactions and the
// session's operation stack.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/object.h"
#include "qn/kernel/geometry.h"
#include "qn/kernel/entity.h"

struct IQnDataBase;
struct IQnGiDevice;
struct IQnDbViewport;
struct IQnVisualManager;
struct IQnSession;

enum QNOPTTYPE : LONG {
    QNOPTTYPE_UNKNOWN = 0,
    QNOPTTYPE_REDO = 1,   // undone: can be redone
    QNOPTTYPE_UNDO = 2,   // done: can be undone
};
enum QNOPTFLAG : LONG {
    QNOPTFLAG_NONE = 0,
    QNOPTFLAG_REVERSE_BEGIN = 1,
    QNOPTFLAG_REVERSE_END = 2,
};

// Do on a node that is done; Undo on a node that is undone.
constexpr HRESULT QN_E_OPT_ALREADY_DONE = static_cast<HRESULT>(0x84000203u);
constexpr HRESULT QN_E_OPT_ALREADY_UNDONE = static_cast<HRESULT>(0x84000204u);

// Progress meter (the host UI implements it; operations only report through it).
struct IQnProgressMeter : IDispatch {
    virtual HRESULT SetRange(LONG low, LONG high) = 0;
    virtual HRESULT SetPos(LONG pos) = 0;
    virtual HRESULT StepIt() = 0;
    virtual HRESULT SetText(BSTR text) = 0;
};
QN_DEFINE_IID(IQnProgressMeter, "{612433F9-2F70-4052-9CC1-CA31D733B15A}")

// An undoable operation. The stack calls Do when the transaction is committed and on
// every redo, Undo on every undo.
struct IQnOperationNode : IDispatch {
    virtual HRESULT get_Description(BSTR* text) = 0;
    virtual HRESULT put_Description(BSTR text) = 0;
    virtual HRESULT Do() = 0;
    virtual HRESULT Undo() = 0;
    virtual HRESULT get_OperationType(QNOPTTYPE* type) = 0;
    virtual HRESULT put_OperationType(QNOPTTYPE type) = 0;
    virtual HRESULT GetOperationFlag(LONG mask, LONG* flag) = 0;
    virtual HRESULT SetOperationFlag(LONG flag) = 0;
    virtual HRESULT get_CombineType(BSTR* type) = 0;
    virtual HRESULT put_CombineType(BSTR type) = 0;
};
QN_DEFINE_IID(IQnOperationNode, "{802C8F19-BF2E-4B48-9CA6-3E5A4D49DB3A}")

// An operation bound to a database.
struct IQnDbOperation : IQnOperationNode {
    virtual HRESULT put_DataBase(IQnDataBase* db) = 0;
    virtual HRESULT get_UpdateFlag(VARIANT_BOOL* flag) = 0;
    virtual HRESULT put_UpdateFlag(VARIANT_BOOL flag) = 0;
    virtual HRESULT SetGiDevice(IQnGiDevice* device) = 0;
    virtual HRESULT GetProgressMeter(IQnProgressMeter** meter) = 0;
    virtual HRESULT SetProgressMeter(IQnProgressMeter* meter) = 0;
};
QN_DEFINE_IID(IQnDbOperation, "{E0EB9598-0BC5-4DE5-AFD5-E3B3DEA0F7DF}")

// Add objects (drafting kind 65). Do links the objects into the container (a manager;
// without one, into the database's current space, or the table of the object's kind)
// and makes them live; Undo takes them out again.
struct IQnDbOptAdd : IQnDbOperation {
    virtual HRESULT SetContainer(IQnDbObjMgr* container) = 0;
    virtual HRESULT SetObject(IQnDbObject* obj) = 0;        // adds one object to the list
    virtual HRESULT SetObjColl(IQnDbObjColl* objs) = 0;     // adds every object of the collection
    // The drafting configuration's setting value and (GUID, name) entries.
    virtual HRESULT SetCfgValue(LONG value) = 0;
    virtual HRESULT AddCfgEntry(REFGUID id, BSTR name) = 0;
};
QN_DEFINE_IID(IQnDbOptAdd, "{6917BA7A-DD60-422D-BA0E-8E7392C56710}")

// Remove objects (drafting kind 67): Do makes them dead (their status bit 0x40000000 is
// cleared and they stay in place), Undo brings them back with their status.
struct IQnDbOptRemove : IQnDbOperation {
    virtual HRESULT SetObject(IQnDbObject* obj) = 0;
    virtual HRESULT SetObjColl(IQnDbObjColl* objs) = 0;
};
QN_DEFINE_IID(IQnDbOptRemove, "{AA04AF13-05C3-424D-9117-55B976E7E9AE}")

// Modify objects (drafting kind 68): pairs (stored object, changed copy). Do gives the
// stored object the copy's content, Undo the content it had before.
struct IQnDbOptModify : IQnDbOperation {
    virtual HRESULT SetObject(IQnDbObject* obj) = 0;            // single-object entry (null: none)
    virtual HRESULT put_Flag(LONG flag) = 0;
    virtual HRESULT get_Flag(LONG* flag) = 0;
    virtual HRESULT SetOldObj(IQnDbObject* stored) = 0;         // with SetNewObj: one pair
    virtual HRESULT SetNewObj(IQnDbObject* copy) = 0;
    virtual HRESULT AddPair(IQnDbObject* stored, IQnDbObject* copy) = 0;
};
QN_DEFINE_IID(IQnDbOptModify, "{EF25F20C-6D9F-4E1B-8686-B061A0ED63B1}")

// Add a block definition with its content (drafting kind 73). Do moves the content into
// the definition, sets its base point and adds it to the block-definition manager (made
// unique in name); Undo takes the definition out.
struct IQnDbOptAddBlockDef : IQnDbOperation {
    virtual HRESULT SetBlockDefContent(IQnDbBlockDef* def, IQnDbObjColl* content) = 0;
    virtual HRESULT SetFirstFlag(LONG flag) = 0;
    virtual HRESULT SetSecondFlag(LONG flag) = 0;
    virtual HRESULT SetBasePoint(IXYZ* base) = 0;
};
QN_DEFINE_IID(IQnDbOptAddBlockDef, "{BA08F328-F0FA-472D-AC4D-896262D547FD}")

// Merge (drafting kind 80): moves the content of a source database into the database of
// the operation (put_DataBase), as one undoable step. Do, the first time:
//   - definitions and table members of the source (layers, line types, text styles,
//     block definitions, image and PDF definitions, groups, the default manager's
//     objects) that are live, and those that what comes in refers to, come into the
//     target's tables. A layer, line type or text style of a name the target has (without
//     regard to case) is the target's. A block definition (image or PDF definition) of a
//     name the target has is the target's when both have the same content, or when the
//     target's merge settings' value A is not 0; otherwise it comes in under another name:
//     an anonymous one ("*U3": a name starting with '*') with the next number of its
//     prefix, a named one made different by the table (MakeDifferent);
//   - the live objects of the source's current sheet come into the target's current
//     space (the top of its operation path: a sheet, the model space of a viewport the
//     user works in, or a block being edited); a viewport that showed the source's model
//     space shows the target's;
//   - unless the content-only flag is set, every other live sheet of the source comes in
//     as a new sheet, named different from the target's sheets, except its model sheet,
//     whose live objects come into the target's model space;
//   - references of everything that came in point at what it became in the target.
// What came in is taken out of the source. Objects marked invalid (QNSTATUS_INVALID) and
// dead ones that nothing refers to stay in the source. Undo takes what came in out of
// the drawing again (it stays in place, no longer live); redo brings it back.
struct IQnDbOptMerge : IQnDbOperation {
    virtual HRESULT SetSourceDataBase(IQnDataBase* source) = 0;   // held
    virtual HRESULT GetSourceDataBase(IQnDataBase** source) = 0;
    // VARIANT_TRUE: only the content of the source's current sheet (and what it refers
    // to) comes in, no other sheet.
    virtual HRESULT put_ContentOnly(VARIANT_BOOL only) = 0;
    virtual HRESULT get_ContentOnly(VARIANT_BOOL* only) = 0;
    // The display check after the merge: switched on before Do, ended by its finishing
    // call. While it is on the operation keeps what the check reads: the objects that came
    // into the current space (GetObjColl) and the identifier map (MapPID).
    virtual HRESULT EnableDisplayCheck() = 0;
    virtual HRESULT IsDisplayCheck(VARIANT_BOOL* on) = 0;
    virtual HRESULT FinishDisplayCheck() = 0;
    // The objects that came into the target's current space, in order (a new collection;
    // empty before Do or after FinishDisplayCheck).
    virtual HRESULT GetObjColl(IQnDbObjColl** objs) = 0;
    // The identifier of what a source object (or a copy of one) became in the target:
    // itself when it came in, the target's object when one was used for it; 0 and S_FALSE
    // when it did not take part.
    virtual HRESULT MapPID(LONG sourcePid, LONG* targetPid) = 0;
    // How many objects came in (content, sheets, definitions); 0 before Do.
    virtual HRESULT GetMergedCount(LONG* count) = 0;
};
QN_DEFINE_IID(IQnDbOptMerge, "{9D55E543-C76B-416B-B6A6-87F6C66A5B74}")

// Viewport operation (drafting kind 96): recorded before a sheet change while the user
// works inside a viewport (the operation path's tail), so that the change and its undo
// find the path of spaces they expect. Do leaves the viewport (the path drops it and the
// database's inside-viewport flag is cleared); Undo enters it again and puts the flag
// back. Whenever the space changes, the session's selection and highlights and the
// visual manager's highlight and grip layers (1 to 3) are cleared: they belong to the
// space that was left. With no viewport given, Do and Undo change nothing.
struct IQnDftOptViewport : IQnDbOperation {
    virtual HRESULT SetViewport(IQnDbViewport* viewport) = 0;
    virtual HRESULT SetVisualManager(IQnVisualManager* manager) = 0;
    virtual HRESULT SetSession(IQnSession* session) = 0;
};
QN_DEFINE_IID(IQnDftOptViewport, "{3F7C2A56-91D4-4E08-B6A3-5C0E8D17F942}")

// Set the current coordinate system of a space (drafting kind 88). Do makes the
// coordinate system (a live member of the list, or null for the world system) the
// list's current member; Undo makes the one that was current before current again. With
// a device given (SetGiDevice), the space that owns the list is applied to it after every
// change (IQnUcsSpace::ApplyUcs), so that display and database stay in step. Do answers
// E_UNEXPECTED without a list and E_INVALIDARG for a coordinate system that is not a live
// member of it, and then changes nothing.
struct IQnDbOptSetCurrentUcs : IQnDbOperation {
    virtual HRESULT SetUcsMgr(IQnDbObjMgr* list) = 0;
    virtual HRESULT SetUcs(IQnDbObject* coord) = 0;
};
QN_DEFINE_IID(IQnDbOptSetCurrentUcs, "{B1D07E35-5C2A-4E6B-9F84-0A63C2E7D519}")

// A transaction: collects operations between Begin and Commit; Commit does them and
// pushes them on the operation stack as one undo step (joined to the previous step when
// both have the same non-empty combine type). Commit discards the redo branch.
struct IQnTransaction : IDispatch {
    virtual HRESULT Begin(LONG flags) = 0;
    virtual HRESULT IsActive(VARIANT_BOOL* active) = 0;
    // `where` -1: the current space (entities) or the table of the object's kind.
    virtual HRESULT AddDbObject(IQnDbObject* obj, LONG flags, SHORT where) = 0;
    virtual HRESULT AddDbObjects(IQnDbObjColl* objs, LONG flags) = 0;
    virtual HRESULT RemoveDbObject(IQnDbObject* obj, LONG flags) = 0;
    virtual HRESULT RemoveDbObjects(IQnDbObjColl* objs, LONG flags) = 0;
    virtual HRESULT ModifyDbObject(IQnDbObject* copy, IQnDbObject* stored, LONG flags) = 0;
    // The image definitions of the placed images in objs that no other live placed image
    // shows drop their pixels (before the images are removed: undo loads them again).
    virtual HRESULT UnLoadImage(IQnDbObjColl* objs, LONG flags) = 0;
    virtual HRESULT AddOperation(IQnOperationNode* node, LONG flags) = 0;
    virtual HRESULT SetCombineType(BSTR type, LONG flags) = 0;
    virtual HRESULT Commit(LONG flags) = 0;
    // Undoes what was done so far and drops the transaction.
    virtual HRESULT Abort() = 0;
    virtual HRESULT GetOperationCount(LONG* count) = 0;   // operations collected so far
};
QN_DEFINE_IID(IQnTransaction, "{DB0B6631-D7AC-40EE-978D-7607B33A6E46}")

// The session's undo stack.
struct IQnOperationStack : IDispatch {
    // type QNOPTTYPE_UNDO (2): steps that can be undone; QNOPTTYPE_REDO (1): redone.
    virtual HRESULT GetOperationCount(LONG type, LONG* count) = 0;
    virtual HRESULT Undo() = 0;    // S_FALSE when nothing to undo
    virtual HRESULT Do() = 0;      // redo; S_FALSE when nothing to redo
    virtual HRESULT Clear() = 0;
    // Pushes a done step (the node's Do has run); discards the redo branch.
    virtual HRESULT Push(IQnOperationNode* node) = 0;
    // Description of the step that Undo (type 2) or Do (type 1) would replay.
    virtual HRESULT GetStepDescription(LONG type, BSTR* text) = 0;
};
QN_DEFINE_IID(IQnOperationStack, "{9E73E6A8-C1B5-436E-9244-62B5D546D7C8}")
