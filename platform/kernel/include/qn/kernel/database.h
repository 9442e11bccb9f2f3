// The drawing database and its drafting view (one object answers IQnDataBase and
// IQnDbDraft): sheets, block definitions, tables, current settings, coordinate systems,
// the operation path, flags, native file save and load.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/object.h"
#include "qn/kernel/geometry.h"
#include "qn/kernel/entity.h"

#include <string>

struct IStorage;          // structured storage (qn/os/storage.h)
struct IQnProgressMeter;  // operation.h
struct IQnGiDevice;

// Editing modes of the drafting database.
constexpr LONG QNEDITMODE_MODEL = 0;        // drawing in a sheet
constexpr LONG QNEDITMODE_PAPER = 1;
constexpr LONG QNEDITMODE_BLOCK = 2;        // editing a block in place
constexpr LONG QNEDITMODE_BLOCKOCS = 3;     // editing a block, points in its object system

// Coordinate system (drafting kind 98): origin and axes in world coordinates.
struct ICoord : IQnDbObject {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT GetOrigin(IXYZ** origin) = 0;
    virtual HRESULT SetOrigin(IXYZ* origin) = 0;
    virtual HRESULT GetXAxis(IVector** axis) = 0;
    virtual HRESULT GetYAxis(IVector** axis) = 0;
    // Sets both axes (normalised; Y made orthogonal to X). E_INVALIDARG when parallel.
    virtual HRESULT SetAxes(IVector* xAxis, IVector* yAxis) = 0;
    // Rotates the axes about the system's Z axis by the angle (radians).
    virtual HRESULT Rotate(double angle) = 0;
    // Normal of the system's XY plane (its Z axis).
    virtual HRESULT GetCurCoordPlnNorm(IVector** normal) = 0;
    virtual HRESULT WCSToUCS(IXYZ* point) = 0;   // in place
    virtual HRESULT UCSToWCS(IXYZ* point) = 0;   // in place
    virtual HRESULT GetMatrix(IMatrix** ucsToWcs) = 0;
    virtual HRESULT get_IconSize(LONG* size) = 0;
    virtual HRESULT put_IconSize(LONG size) = 0;
    virtual HRESULT get_IconStyle(LONG* style) = 0;
    virtual HRESULT put_IconStyle(LONG style) = 0;
    // Turns the axes about the world Z axis by the angle (radians, counter-clockwise); the
    // origin stays.
    virtual HRESULT RotRndZ(double angle) = 0;
    // Back to the world system: origin (0, 0, 0), axes X and Y (name and icon values stay).
    virtual HRESULT Init() = 0;
    // Takes the other system's content: name, origin, axes, icon size and style.
    virtual HRESULT PutByICoord(ICoord* other) = 0;
};
QN_DEFINE_IID(ICoord, "{9B334C1F-28BD-442B-9873-42B14E913097}")

// The drafting database's current coordinate-system object.
struct IQnCurCoord : IDispatch {
    // The current system: the current coordinate system of the space the user works in
    // (the active viewport, else the current sheet; IQnUcsSpace::GetCurrentUcs) when that
    // space has one, else the system set here (the world system unless set).
    virtual HRESULT GetCoord(ICoord** coord) = 0;
    virtual HRESULT SetCoord(ICoord* coord) = 0;         // null: back to the world system
    virtual HRESULT GetCurCoordPlnNorm(IVector** normal) = 0;
};
QN_DEFINE_IID(IQnCurCoord, "{CCA3AA6C-9A2B-4840-9D90-B781501732FD}")

// Operation path: the stack of spaces the user works in. Its head is the outermost space
// (a sheet), its tail and top the innermost (the sheet itself, a viewport, or a block
// reference being edited). Every member answers IQnDbBlockRef: its block definition is
// the space's block.
struct IQnOptPath : IDispatch {
    virtual HRESULT RemoveAll() = 0;
    virtual HRESULT Push(IQnDbObject* space) = 0;
    virtual HRESULT Pop() = 0;                           // S_FALSE when empty
    virtual HRESULT Top(IQnDbObject** space) = 0;        // innermost, null when empty
    virtual HRESULT GetHead(IQnDbObject** space) = 0;    // outermost
    virtual HRESULT GetTail(IQnDbObject** space) = 0;    // innermost (same as Top)
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, IQnDbObject** space) = 0;  // 0 = head
    // Product of the block-reference matrices from the head to the tail (sheets add
    // nothing): object coordinates of the innermost space to world, and back.
    virtual HRESULT GetMatrixOCS2WCS(IMatrix** matrix) = 0;
    virtual HRESULT GetMatrixWCS2OCS(IMatrix** matrix) = 0;
};
QN_DEFINE_IID(IQnOptPath, "{DCE6D525-1227-4AFA-976E-0ACCDE5BBE84}")

// Plot record of a sheet: paper width and height (mm) and plot scale.
struct IQnPlotRecord : IDispatch {
    virtual HRESULT get_Width(double* w) = 0;
    virtual HRESULT put_Width(double w) = 0;
    virtual HRESULT get_Height(double* h) = 0;
    virtual HRESULT put_Height(double h) = 0;
    virtual HRESULT get_Scale(double* s) = 0;
    virtual HRESULT put_Scale(double s) = 0;
    virtual HRESULT GetSubRecord(IUnknown** sub) = 0;    // null when none
    virtual HRESULT SetSubRecord(IUnknown* sub) = 0;
};
QN_DEFINE_IID(IQnPlotRecord, "{1655F6B2-A288-406F-AD95-F65855ABB16A}")

// A sheet (drafting kind 7). The same object answers IQnDbBlockRef: a reference at the
// origin, scale 1, whose block definition is the sheet's space block. The model sheet is
// named "model".
struct IQnDbPaper : IQnDbObject {
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Scale(double* s) = 0;
    virtual HRESULT put_Scale(double s) = 0;
    virtual HRESULT get_SpaceBlock(IQnDbBlockDef** block) = 0;
    virtual HRESULT put_SpaceBlock(IQnDbBlockDef* block) = 0;
    virtual HRESULT GetViewWindow(double* x, double* y, double* width, double* height) = 0;
    virtual HRESULT SetViewWindow(double x, double y, double width, double height) = 0;
    virtual HRESULT GetPlotRecord(IQnPlotRecord** record) = 0;
    // The sheet's drawing frame (an IQnDrawingFrame, qn/kernel/frame.h; every sheet has
    // one): the sheet's own, copied with it.
    virtual HRESULT GetFrameHolder(IUnknown** holder) = 0;
    virtual HRESULT SetFrameHolder(IUnknown* holder) = 0;
    // The sheet's coordinate systems (ICoord members, current member = current UCS).
    virtual HRESULT GetUcsMgr(IQnDbObjMgr** mgr) = 0;
    virtual HRESULT get_ShowIconFlag(LONG* flag) = 0;
    virtual HRESULT put_ShowIconFlag(LONG flag) = 0;
    virtual HRESULT get_ViewportFlag(LONG* flag) = 0;
    virtual HRESULT put_ViewportFlag(LONG flag) = 0;
    // Box of the live entities of the space block.
    virtual HRESULT GetExtents(IBox** box) = 0;
    // Gives the sheet a new empty space block, default view and plot record.
    virtual HRESULT Init() = 0;
    // Whether the coordinate-system icon sits at the origin of the current coordinate
    // system (when it shows there) rather than in the corner of the view. The show-icon
    // flag and this one are kept as given: -1 (or any value but 0) on, 0 off; a new
    // sheet has both on (1).
    virtual HRESULT get_IconAtOriginFlag(LONG* flag) = 0;
    virtual HRESULT put_IconAtOriginFlag(LONG flag) = 0;
};
QN_DEFINE_IID(IQnDbPaper, "{35F0DC00-3C1A-4522-852F-75E6D22533C8}")

// A viewport of a layout sheet (drafting kind 12): a rectangle on the sheet that shows a
// block (the model space) at a scale: a point p of the block shows at offset + scale * p
// on the sheet, clipped to the rectangle. It also answers IQnDbBlockRef, whose definition
// is the block it shows, placed as it is (inside a viewport the user works in the block's
// own coordinates); its coordinate systems are its own.
struct IQnDbViewport : IQnDbEntity {
    // Off: the viewport shows only its frame.
    virtual HRESULT get_On(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_On(VARIANT_BOOL on) = 0;
    // Display mode and flags of the host, kept as given (new viewports: 0 and 0).
    virtual HRESULT get_Mode(LONG* mode) = 0;
    virtual HRESULT put_Mode(LONG mode) = 0;
    virtual HRESULT get_Flags(LONG* flags) = 0;
    virtual HRESULT put_Flags(LONG flags) = 0;
    // The block shown (null: none).
    virtual HRESULT get_ShownBlock(IQnDbBlockDef** block) = 0;
    virtual HRESULT put_ShownBlock(IQnDbBlockDef* block) = 0;
    // Sheet units per block unit (E_INVALIDARG unless finite and above 0).
    virtual HRESULT get_Scale(double* scale) = 0;
    virtual HRESULT put_Scale(double scale) = 0;
    // The rectangle on the sheet: centre and size (E_INVALIDARG for a negative or
    // non-finite size).
    virtual HRESULT GetCenterSize(double* cx, double* cy, double* width, double* height) = 0;
    virtual HRESULT SetCenterSize(double cx, double cy, double width, double height) = 0;
    // Where the block's origin shows on the sheet.
    virtual HRESULT get_ViewOffset(IXYZ** offset) = 0;   // a copy
    virtual HRESULT put_ViewOffset(IXYZ* offset) = 0;    // copied
    // The block's rectangle that the viewport shows. SetViewWindow keeps the rectangle on
    // the sheet and sets the scale and the offset so that the window fits it, centred.
    virtual HRESULT GetViewWindow(double* x, double* y, double* width, double* height) = 0;
    virtual HRESULT SetViewWindow(double x, double y, double width, double height) = 0;
    // Draws afresh: the cached box and drawing data are computed again.
    virtual HRESULT ResetDrawPos() = 0;
    // The viewport's coordinate systems (ICoord members, current member = current UCS).
    virtual HRESULT GetUcsMgr(IQnDbObjMgr** mgr) = 0;
};
QN_DEFINE_IID(IQnDbViewport, "{1162EC53-E37D-46C6-8F97-1F8822ACC67D}")

// A space whose coordinate systems the user works with: a sheet, or a viewport of a
// layout sheet (both answer it). Its coordinate-system list is the same as GetUcsMgr of
// IQnDbPaper and IQnDbViewport.
struct IQnUcsSpace : IDispatch {
    virtual HRESULT GetUcsMgr(IQnDbObjMgr** mgr) = 0;
    // The live member whose name equals `name` without regard to case; S_FALSE and null
    // when there is none.
    virtual HRESULT FindUcsByName(BSTR name, ICoord** coord) = 0;
    // The list's current member when it is live; S_FALSE and null when there is none (the
    // world system is current).
    virtual HRESULT GetCurrentUcs(ICoord** coord) = 0;
    // Makes the device use the space's current coordinate system: the coordinate-system
    // icon the device shows (IQnGiUcsIcon, qn/kernel/gi.h) takes its origin and X axis on
    // the sheet (through the viewport's view for a viewport) and the show and at-origin
    // flags of the sheet the space belongs to; the device is marked dirty. E_POINTER
    // without a device, E_NOINTERFACE for a device that shows no icon.
    virtual HRESULT ApplyUcs(IQnGiDevice* device) = 0;
};
QN_DEFINE_IID(IQnUcsSpace, "{4E0B6C1D-93A7-4F25-8C1E-7D2A5B3F9E60}")

// Merge settings: three values.
struct IQnMergeSettings : IDispatch {
    virtual HRESULT get_ValueA(LONG* v) = 0;
    virtual HRESULT put_ValueA(LONG v) = 0;
    virtual HRESULT get_ValueB(LONG* v) = 0;
    virtual HRESULT put_ValueB(LONG v) = 0;
    virtual HRESULT get_ValueC(LONG* v) = 0;
    virtual HRESULT put_ValueC(LONG v) = 0;
};
QN_DEFINE_IID(IQnMergeSettings, "{C0FE5238-ACE6-48D6-9646-8C4A27860153}")

// The drawing database.
struct IQnDataBase : IDispatch {
    virtual HRESULT GetOptPath(IQnOptPath** path) = 0;
    virtual HRESULT get_ModifyFlag(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_ModifyFlag(VARIANT_BOOL v) = 0;
    virtual HRESULT get_RedrawFlag(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_RedrawFlag(VARIANT_BOOL v) = 0;
    // Marks an object's display data stale (null: all).
    virtual HRESULT Invalidate(IQnDbObject* obj) = 0;
    // Kills the objects of the collection (they stay where they are, no longer live).
    // With a related collection, the live objects that refer to them (FillDependents)
    // are appended to it, and killed too when withRelated is VARIANT_TRUE.
    virtual HRESULT Invalidate(IQnDbObjColl* objs, IQnDbObjColl* related, VARIANT_BOOL withRelated) = 0;
    // The live object with the identifier; S_FALSE and null when none.
    virtual HRESULT Retrieve(LONG pid, IQnDbObject** obj) = 0;
    // Brings the objects of the collection back to life (what Invalidate killed).
    virtual HRESULT Retrieve(IQnDbObjColl* objs) = 0;
    // With an object: VARIANT_TRUE when it is one of the objects a new drawing starts with
    // (the model sheet, layer "0", line type "Continuous", text style "Standard"). With
    // null: whether the database was initialised (Init, Load or a copy).
    virtual HRESULT IsInitObj(IQnDbObject* obj, VARIANT_BOOL* initialised) = 0;
    // A new drawing: model sheet "model" (current), one layout sheet "Layout1", layer
    // "0", line type "Continuous", text style "Standard", world coordinate system.
    virtual HRESULT Init() = 0;
    // Native drawing files (compound files). Load replaces the content only on success.
    virtual HRESULT Load(BSTR path) = 0;
    virtual HRESULT Save(BSTR path) = 0;
    virtual HRESULT LoadFromStorage(IStorage* storage) = 0;
    virtual HRESULT SaveToStorage(IStorage* storage) = 0;
    // A new database holding copies of the objects of the collection (null: a deep copy
    // of this one's whole content). The new database starts with the tables and the
    // model sheet of a new drawing; copied sheets join its sheet table (the first becomes
    // current), copied definitions and table members their tables (a member of the same
    // name as one the new drawing starts with is that one), other entities its model
    // space. An object whose owner is copied too comes with its owner, once; references
    // between copied objects point at the copies, references to what was not copied at
    // the new database's members of the same name, else at copies made for them.
    virtual HRESULT Copy(IQnDbObjColl* objects, IQnDataBase** copy) = 0;
    virtual HRESULT get_FilePath(BSTR* path) = 0;
    virtual HRESULT put_FilePath(BSTR path) = 0;
    virtual HRESULT GetProgressMeter(IQnProgressMeter** meter) = 0;
    virtual HRESULT SetProgressMeter(IQnProgressMeter* meter) = 0;
};
QN_DEFINE_IID(IQnDataBase, "{5C269173-AF79-4A06-95FA-586529902543}")

// The drafting view of the database.
struct IQnDbDraft : IQnDataBase {
    // Sheets.
    virtual HRESULT GetPaperMgr(IQnDbObjMgr** mgr) = 0;     // current member = current sheet
    virtual HRESULT GetCurPaper(IQnDbPaper** paper) = 0;
    // Makes the sheet current and the operation path [sheet].
    virtual HRESULT SetCurPaper(IQnDbPaper* paper) = 0;
    virtual HRESULT GetModelPaper(IQnDbPaper** paper) = 0;
    // The viewport the user works in: the tail of the operation path when it is a
    // viewport; null otherwise.
    virtual HRESULT GetActiveViewport(IQnDbViewport** vp) = 0;
    // Tables and managers.
    virtual HRESULT GetBlockDefMgr(IQnDbObjMgr** mgr) = 0;
    virtual HRESULT GetLayerMgr(IQnDbObjMgr** mgr) = 0;
    virtual HRESULT GetLineTypeMgr(IQnDbObjMgr** mgr) = 0;
    virtual HRESULT GetTextStyleMgr(IQnDbObjMgr** mgr) = 0;
    virtual HRESULT GetImageDefMgr(IQnDbObjMgr** mgr) = 0;
    virtual HRESULT GetPdfDefMgr(IQnDbObjMgr** mgr) = 0;
    virtual HRESULT GetGroupMgr(IQnDbObjMgr** mgr) = 0;
    virtual HRESULT GetDefaultMgr(IQnDbObjMgr** mgr) = 0;   // objects of no other table
    virtual HRESULT FindLineTypeByName(BSTR name, IQnLineType** lt) = 0;
    virtual HRESULT FindBlockDefByName(BSTR name, IQnDbBlockDef** def) = 0;
    // Current settings.
    virtual HRESULT GetCurLayer(IQnLayer** layer) = 0;
    virtual HRESULT SetCurLayer(IQnLayer* layer) = 0;
    virtual HRESULT GetCurLineType(IQnLineType** lt) = 0;
    virtual HRESULT SetCurLineType(IQnLineType* lt) = 0;
    virtual HRESULT GetCurColor(IQnColor** color) = 0;      // a copy
    virtual HRESULT SetCurColor(IQnColor* color) = 0;       // copied
    virtual HRESULT get_CurLineTypeScale(float* s) = 0;
    virtual HRESULT put_CurLineTypeScale(float s) = 0;
    virtual HRESULT get_CurLineWidth(double* w) = 0;
    virtual HRESULT put_CurLineWidth(double w) = 0;
    virtual HRESULT get_CurLineWidthFlag(LONG* f) = 0;
    virtual HRESULT put_CurLineWidthFlag(LONG f) = 0;
    virtual HRESULT GetCurTextStyle(IQnTextStyle** style) = 0;
    virtual HRESULT SetCurTextStyle(IQnTextStyle* style) = 0;
    virtual HRESULT get_CurTextHeight(double* h) = 0;
    virtual HRESULT put_CurTextHeight(double h) = 0;
    // A new attribute record with the current layer, line type, colour, width and scale.
    virtual HRESULT GetCurAttData(IQnAttribData** data) = 0;
    virtual HRESULT GetCurCoord(IQnCurCoord** coord) = 0;
    // Modes and flags.
    virtual HRESULT get_EditMode(LONG* mode) = 0;
    virtual HRESULT put_EditMode(LONG mode) = 0;
    virtual HRESULT GetDraftModeFlag(VARIANT_BOOL* on) = 0;   // VARIANT_TRUE at start
    virtual HRESULT SetDraftModeFlag(VARIANT_BOOL on) = 0;
    virtual HRESULT get_InsideViewport(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_InsideViewport(VARIANT_BOOL v) = 0;
    virtual HRESULT get_ViewportOptFlag(LONG* v) = 0;
    virtual HRESULT put_ViewportOptFlag(LONG v) = 0;
    virtual HRESULT get_ViewState(LONG* v) = 0;
    virtual HRESULT put_ViewState(LONG v) = 0;
    virtual HRESULT GetMergeSettings(IQnMergeSettings** settings) = 0;
    // Box of the live entities of the current sheet's space.
    virtual HRESULT GetExtents(IBox** box) = 0;
    // Fills `dependents` with the live objects that refer to `obj` (block references of a
    // block definition, entities on a layer or line type, placed images of an image
    // definition).
    virtual HRESULT FillDependents(IQnDbObject* obj, DWORD status, IQnDbObjColl* dependents) = 0;
};
QN_DEFINE_IID(IQnDbDraft, "{2FBCDF75-3CFD-4D41-B424-111E41BDD3A2}")

namespace qn::kernel {
// What was wrong with the last drawing file (or storage) the database refused to load,
// in words (UTF-8: "record 12 (kind 17) in radius: ..."); empty when the last load
// succeeded or the database is none of this kernel's.
std::string LoadFault(IQnDataBase* db);
}  // namespace qn::kernel
