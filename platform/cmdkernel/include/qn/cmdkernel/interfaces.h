// The command framework's host interfaces: the command context, drag objects, display
// and drag-object collections, cursors, and the tool services' interfaces.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/grip.h"

// Command-framework kinds of the class-factory list besides those in kinds.h: the
// cursors. (The configuration collection the cursors are handed is framework kind 11,
// FrameworkKindCfgColl, a kind of another list.)
constexpr LONG CmdKindCursor10 = 10;
constexpr LONG CmdKindCursor11 = 11;
constexpr LONG CmdKindCursor12 = 12;
constexpr LONG CmdKindCursor13 = 13;
constexpr LONG CmdKindCursor14 = 14;
constexpr LONG CmdKindCursor30 = 30;
constexpr LONG CmdKindCursor31 = 31;
constexpr LONG CmdKindCursor33 = 33;

// The command context the host hands to every command: document, cursor, polar base,
// prompts, dynamic input, accelerator menus, shared selection, the host target, and the
// creation of services by key.
struct IQnCmdContext : IQnCmdBase {
    virtual HRESULT GetDocument(IQnDocument** doc) = 0;
    virtual HRESULT GetTarget(IQnTarget** target) = 0;
    virtual HRESULT GetCursor(IUnknown** cursor) = 0;
    virtual HRESULT SetCursor(IUnknown* cursor) = 0;
    virtual HRESULT GetPolarBasePos(IXYZ** pos) = 0;     // null when invalid
    virtual HRESULT GetPolarBaseDir(double* radians) = 0;
    virtual HRESULT SetPolarBase(IXYZ* pos, double radians) = 0;
    virtual HRESULT InvalidatePolarBase() = 0;
    // The command line: a prompt text (empty clears it).
    virtual HRESULT Prompt(BSTR text) = 0;
    virtual HRESULT GetPrompt(BSTR* text) = 0;
    virtual HRESULT ShowDynamicInput(VARIANT_BOOL show) = 0;
    virtual HRESULT IsDynamicInputShown(VARIANT_BOOL* shown) = 0;
    virtual HRESULT SetAccMenu(LONG menuId) = 0;
    virtual HRESULT GetAccMenu(LONG* menuId) = 0;
    // The selection shared between a command and its services (live collection).
    virtual HRESULT GetSharedSelection(IQnDbObjColl** coll) = 0;
    // Makes the service of a key (tool services and module commands by key), not started.
    virtual HRESULT CreateService(BSTR key, IQnCommand** service) = 0;
    virtual HRESULT GetProgressMeter(IQnProgressMeter** meter) = 0;
};
QN_DEFINE_IID(IQnCmdContext, "{C618E71E-A37D-496F-9AA9-BE6AD6216B1A}")

// Drag preview of a command.
struct IQnDragObj : IUnknown {
    virtual HRESULT Draw(IQnGiDevice* device) = 0;
    virtual HRESULT Erase(IQnGiDevice* device) = 0;
    virtual HRESULT IsAddAsRapid(VARIANT_BOOL* rapid) = 0;
};
QN_DEFINE_IID(IQnDragObj, "{5984B2C9-82CC-411F-84C0-81B593B8409A}")

// Drag-object collection (command-framework kind 6).
struct IQnDragObjColl : IDispatch {
    virtual HRESULT Add(IQnDragObj* obj) = 0;
    virtual HRESULT Remove(IQnDragObj* obj) = 0;     // S_FALSE when absent
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, IQnDragObj** obj) = 0;
    virtual HRESULT RemoveAll() = 0;
    // Draws every drag object on the device.
    virtual HRESULT DrawAll(IQnGiDevice* device) = 0;
};
QN_DEFINE_IID(IQnDragObjColl, "{A3397402-1198-4357-93C7-02A25A1E6A6E}")

// Display collection (command-framework kind 3).
struct IQnDisplayColl : IDispatch {
    virtual HRESULT Add(IQnDisplay* obj) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, IQnDisplay** obj) = 0;
    virtual HRESULT RemoveAll() = 0;
};
QN_DEFINE_IID(IQnDisplayColl, "{EEA4A3F0-FAA0-4166-9BC9-44F7E0F8E34F}")

// A command cursor (command-framework kinds 10 to 14, 30, 31, 33).
struct IQnCursor : IDispatch {
    virtual HRESULT GetKind(LONG* kind) = 0;
    virtual HRESULT SetConfigurations(IQnCfgColl* configs) = 0;
    virtual HRESULT GetConfigurations(IQnCfgColl** configs) = 0;
};
QN_DEFINE_IID(IQnCursor, "{66524B65-4B58-4BB7-9A5F-D34506A79D22}")

// --- tool services ----------------------------------------------------------------
// "QN_DFT_PointTool": the cursor point while dragging, the picked point after the end.
struct IQnPointTool : IDispatch {
    virtual HRESULT GetPoint(IXYZ** point) = 0;          // new copy; null before any input
    virtual HRESULT SetInputOption(LONG option) = 0;     // 0: plain point input
    virtual HRESULT GetInputOption(LONG* option) = 0;
    virtual HRESULT SetBasePoint(IXYZ* base) = 0;        // null: none
    virtual HRESULT GetBasePoint(IXYZ** base) = 0;
};
QN_DEFINE_IID(IQnPointTool, "{15F3DFA4-181C-400C-97DA-8FE235E3A2F7}")

// A list of interface identifiers in registry form ("{...}"), with an on switch.
struct IQnIIDFilter : IDispatch {
    virtual HRESULT Add(BSTR iid) = 0;                   // E_INVALIDARG for malformed text
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, BSTR* iid) = 0;
    virtual HRESULT RemoveAll() = 0;
};
QN_DEFINE_IID(IQnIIDFilter, "{1C213366-C22C-455F-A2FF-134906A7E6DE}")

// "QN_DFT_PickTool": one object picked by the user.
constexpr LONG QNPICKFILTER_ACCEPT = 1;   // filter lists: accepted kinds
constexpr LONG QNPICKFILTER_REFUSE = 2;   // refused kinds
struct IQnPickTool : IDispatch {
    virtual HRESULT GetFilter(LONG list, IQnIIDFilter** filter) = 0;
    virtual HRESULT SetFilterSwitch(LONG list, LONG on) = 0;   // a list applies only while on
    virtual HRESULT SetActive(LONG on) = 0;                    // activation switch
    // The picked object as seen through an option path (null path: the drawing's own).
    virtual HRESULT GetPickedObject(IQnOptPath* path, IQnDbObject** obj) = 0;
    virtual HRESULT GetPickedObjects(IQnDbObjColl** objs) = 0;  // new collection
    virtual HRESULT GetPickPoint(IXYZ** point) = 0;             // null when picked by object
    virtual HRESULT GetPickParam(double* param) = 0;            // 0.0 when none
    virtual HRESULT GetMatrix(IMatrix** matrix) = 0;            // null: identity
};
QN_DEFINE_IID(IQnPickTool, "{E53324EB-785C-4F5D-BFD8-5C835C463ABF}")

// A filter entry of the select tool.
struct IQnSelectFilterEntry : IDispatch {
    virtual HRESULT put_AcceptedIID(BSTR iid) = 0;
    virtual HRESULT put_ExcludedIID(BSTR iid) = 0;
    virtual HRESULT put_OptionD(VARIANT_BOOL v) = 0;
    virtual HRESULT put_OptionE(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Kind(LONG* kind) = 0;
    virtual HRESULT get_AcceptedIID(BSTR* iid) = 0;
    virtual HRESULT get_ExcludedIID(BSTR* iid) = 0;
};
QN_DEFINE_IID(IQnSelectFilterEntry, "{B9F38E2E-854F-4C57-A142-D92474C3CB62}")

// A switch configuration of the select tool.
struct IQnSelectToolConfig : IDispatch {
    virtual HRESULT get_Option(LONG* v) = 0;
    virtual HRESULT put_Option(LONG v) = 0;
};
QN_DEFINE_IID(IQnSelectToolConfig, "{8DEB8412-F3F8-43CB-9914-059226EB90F6}")

// "QN_DFT_SelectTool": a set of objects.
struct IQnSelectTool : IDispatch {
    virtual HRESULT AddFilterEntry(LONG kind, IQnSelectFilterEntry** entry) = 0;   // kind 1 or 2
    virtual HRESULT put_OptionA(VARIANT_BOOL v) = 0;
    virtual HRESULT SetResultColl(IQnDbObjColl* coll) = 0;   // receives the selected objects
    virtual HRESULT put_OptionB(LONG v) = 0;
    virtual HRESULT put_OptionC(VARIANT_BOOL v) = 0;
    virtual HRESULT SetGroupColl(IQnDbObjColl* coll) = 0;    // receives groups of the objects
    virtual HRESULT GetConfiguration(LONG index, IQnSelectToolConfig** config) = 0;   // 0, 1
    virtual HRESULT GetResultColl(IQnDbObjColl** coll) = 0;
};
QN_DEFINE_IID(IQnSelectTool, "{4A4EA190-4B95-4EC7-BAE9-1F2482C7BCD1}")

// "QN_DFT_AngleTool": an angle typed (kind 1, radians) or given by a point (kind 2).
struct IQnAngleTool : IDispatch {
    virtual HRESULT GetCurrentPoint(IXYZ** point) = 0;
    virtual HRESULT SetBasePoint(IXYZ* base) = 0;
    virtual HRESULT GetInputKind(LONG* kind) = 0;
    virtual HRESULT GetAngle(double* radians) = 0;
};
QN_DEFINE_IID(IQnAngleTool, "{752EDDB6-EE43-4292-A29D-6F94C0983899}")

// "QN_DFT_LengthTool": a length typed (kind 1) or given by a point (kind 2).
struct IQnLengthTool : IDispatch {
    virtual HRESULT GetCurrentPoint(IXYZ** point) = 0;
    virtual HRESULT GetInputKind(LONG* kind) = 0;
    virtual HRESULT GetLength(double* value) = 0;
    virtual HRESULT SetSwitch1(LONG on) = 0;
    virtual HRESULT SetSwitch2(LONG on) = 0;
    virtual HRESULT SetSwitch3(LONG on) = 0;
    virtual HRESULT SetBasePoint(IXYZ* base) = 0;
};
QN_DEFINE_IID(IQnLengthTool, "{2724DAEE-CBF7-43C5-A967-B81A87C26BA3}")

// "QN_DFT_PointAndPickTool": a point (kind 1) or a picked object (kind 2).
struct IQnPointAndPickTool : IDispatch {
    virtual HRESULT GetInputKind(LONG* kind) = 0;
    virtual HRESULT GetPoint(IXYZ** point) = 0;
    virtual HRESULT GetPickedObject(IQnDbObject** obj) = 0;
    virtual HRESULT GetFilter(LONG list, IQnIIDFilter** filter) = 0;
};
QN_DEFINE_IID(IQnPointAndPickTool, "{4DBA1984-3377-41EC-B952-8E65BE4A4F3F}")

// "QN_DFT_DefCmdDragGripTool": drags a grip of a grip collection to a new position.
struct IQnDragGripTool : IDispatch {
    virtual HRESULT SetGripColl(IQnDbObjColl* grips) = 0;
    virtual HRESULT SetGripPosition(IXYZ* position) = 0;
    virtual HRESULT GetGripPosition(IXYZ** position) = 0;   // where the grip was dropped
};
QN_DEFINE_IID(IQnDragGripTool, "{0ED4639C-7FD8-4D54-A051-8DCF6C4E4AFC}")

// --- edit objects ---------------------------------------------------------------------
// How the host hands an edit object the user's action (SetEditMode).
enum QNEDITMODE : LONG {
    QNEDITMODE_POPMENU = 0,   // an entry of the object's right-click menu was chosen
    QNEDITMODE_DCLICK = 1,    // the object was double-clicked
};
// What a double-click does (GetDblClickAction).
enum QNDBLCLICKACTION : LONG {
    QNDBLCLICKACTION_NORMAL = 0,   // the host's own double-click action
    QNDBLCLICKACTION_USER = 1,     // the edit object's EditObject
};
// The grip-edit modes GetGripEditBaseInfo reports.
constexpr LONG QNGRIPEDIT_STRETCH = 32;

// The object through which the host edits one kind of entity interactively: it names the
// entity's right-click and grip float menus (host menus by name, "CMENU_DEFAULT_..."),
// takes the chosen menu entry, and acts on double-clicks. The host makes one for the
// entity under the cursor, gives it the command context, then calls SetEditMode and
// EditObject (or SetChoiceMenuID) for each action.
struct IQnEditObject : IDispatch {
    // S_OK and a menu item (an IUnknown of the host's menus) when the object has one.
    virtual HRESULT GetContexualMenu(IUnknown** item) = 0;
    // The command id of the menu entry the user chose; the object acts on it.
    virtual HRESULT SetChoiceMenuID(BSTR id) = 0;
    virtual HRESULT SetCmdContext(IQnCmdContext* context) = 0;
    virtual HRESULT SetEditMode(LONG mode) = 0;                    // QNEDITMODE
    virtual HRESULT EditObject() = 0;
    // The name of the entity's right-click menu (a new BSTR).
    virtual HRESULT GetRKeyEditMenu(BSTR* menuName) = 0;
    // The edit modes of a grip and the point the drag starts from.
    virtual HRESULT GetGripEditBaseInfo(IQnGrip* grip, LONG* modes, IXYZ** base) = 0;
    virtual HRESULT GetGripEditTrackingInfo(IQnGrip* grip, IXYZ* cursor, IUnknown** tracking) = 0;
    virtual HRESULT SetEditPosition(IXYZ* position) = 0;           // where the user acted
    virtual HRESULT GetEditPosition(IXYZ** position) = 0;
    virtual HRESULT GetContexualMenus(IQnMenu** menus) = 0;
    virtual HRESULT GetDblClickAction(LONG* action) = 0;           // QNDBLCLICKACTION
    // The name of the float menu of a grip (S_FALSE and no name when it has none).
    virtual HRESULT GetGripFloatMenu(IQnGrip* grip, BSTR* menuName) = 0;
};
QN_DEFINE_IID(IQnEditObject, "{D3E7F4A2-61B5-4C08-9A3D-0F2E8B7C5164}")
