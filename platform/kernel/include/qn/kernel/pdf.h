// PDF underlays of the drawing: the definition (drafting kind 221: which file and which
// page), the placed reference (drafting kind 222: a definition shown on the drawing at an
// insertion point, turned and scaled, optionally clipped) and the operation that records
// a change of one definition (drafting kind 224).
//
// Files are opened only through the PDF password manager (qn/kernel/support.h), which
// asks for the password of a protected file. A definition keeps the last known size of
// its page (points), so a reference whose file is missing still has its frame.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/geometry.h"
#include "qn/kernel/object.h"
#include "qn/kernel/operation.h"

// PDF underlay definition (drafting kind 221), a member of the drafting database's PDF
// definition manager (GetPdfDefMgr).
//
// The path is kept as given: a relative path is taken against the folder of the
// drawing's file when the file is opened. The page is the 1-based page number as text.
// The operations up to ReleaseFile come in this order on purpose (callers bind to it).
struct IQnDbPdfDef : IQnDbObject {
    virtual HRESULT get_Path(BSTR* path) = 0;
    virtual HRESULT put_Path(BSTR path) = 0;
    virtual HRESULT get_PageText(BSTR* page) = 0;
    virtual HRESULT put_PageText(BSTR page) = 0;
    // Whether the underlay is to be shown loaded (kept in the file).
    virtual HRESULT get_LoadedFlag(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_LoadedFlag(VARIANT_BOOL on) = 0;
    // Opens the file through the password manager and measures the page (S_OK), keeping the
    // document for drawing. S_FALSE when the loaded flag is clear (nothing is opened);
    // STG_E_FILENOTFOUND, E_FAIL (not a PDF, wrong password) or E_INVALIDARG (no such
    // page) when it does not open: the definition then keeps its last known size.
    virtual HRESULT OpenFile() = 0;
    // Drops the open document and opens the file again (after the path changed).
    virtual HRESULT ReopenFile() = 0;
    // Drops the open document (before the definition is removed).
    virtual HRESULT ReleaseFile() = 0;

    // The file the definition opens: the path resolved against the drawing's folder.
    virtual HRESULT GetResolvedPath(BSTR* path) = 0;
    // The page's size in points (the last known one when the file is not open; 0, 0 when
    // it was never opened).
    virtual HRESULT GetPageSize(double* width, double* height) = 0;
    // Whether the document is open now; the number of pages of the open document (0).
    virtual HRESULT IsFileOpen(VARIANT_BOOL* open) = 0;
    virtual HRESULT GetPageCount(LONG* pages) = 0;
    // What the last failed open said (empty after a success).
    virtual HRESULT GetLoadMessage(BSTR* message) = 0;
};
QN_DEFINE_IID(IQnDbPdfDef, "{ED3B2FDB-613B-4404-B5E3-AB298B80023A}")

// Placed PDF underlay (drafting kind 222): shows the page of its definition with the
// page's lower left corner at the insertion point, turned by the rotation (radians) and
// scaled by the scale (drawing units per inch of the page; 25.4 is true size in
// millimetres). Its frame is the page's rectangle: corner 0 lower left (the insertion
// point), 1 lower right, 2 upper right; the fourth is 0 + 2 − 1.
//
// The clip boundary is a closed point curve of three or more vertices in drawing
// coordinates; it clips the page while the clipping switch is on. The operations up to
// GetFrameCorners come in this order on purpose (callers bind to it).
struct IQnDbPdfRef : IQnDbEntity {
    // Takes the definition's current page size (after it was opened or changed).
    virtual HRESULT Update() = 0;
    virtual HRESULT GetDefinition(IQnDbPdfDef** def) = 0;   // null when none
    virtual HRESULT SetDefinition(IQnDbPdfDef* def) = 0;    // held (the same object)
    virtual HRESULT SetInsertionPoint(IXYZ* point) = 0;     // copied; E_INVALIDARG when not finite
    virtual HRESULT SetRotation(double radians) = 0;
    virtual HRESULT SetClipEnabled(VARIANT_BOOL on) = 0;
    // E_INVALIDARG for a scale that is not finite or is 0.
    virtual HRESULT SetScale(double x, double y, double z) = 0;
    // The vertices of the collection's first curve (a point curve or polyline) become the
    // boundary; null removes it. With flag 1 a new boundary also switches clipping on;
    // with 0 the switch stays. E_INVALIDARG for fewer than three vertices or coordinates
    // that are not finite.
    virtual HRESULT SetClipBoundary(IQnGeCurveColl* boundary, LONG flag) = 0;
    // A new curve collection with one closed point curve (drafting kind 130) going round
    // the boundary, and 1; null and 0 when there is none.
    virtual HRESULT GetClipBoundary(IQnGeCurveColl** boundary, LONG* held) = 0;
    virtual HRESULT GetFrameCorners(double* x0, double* y0, double* x1, double* y1, double* x2, double* y2) = 0;

    virtual HRESULT GetInsertionPoint(IXYZ** point) = 0;    // a new point
    virtual HRESULT GetRotation(double* radians) = 0;
    virtual HRESULT GetScale(double* x, double* y, double* z) = 0;
    virtual HRESULT GetClipEnabled(VARIANT_BOOL* on) = 0;
    // The page size (points) the frame is drawn with: the definition's as last updated.
    virtual HRESULT GetPageSize(double* width, double* height) = 0;
};
QN_DEFINE_IID(IQnDbPdfRef, "{BB250309-8C4B-4D98-B93B-D958AC675152}")

// The change of one PDF definition (drafting kind 224), after put_DataBase: the
// definition, then what changes. Do sets the loaded flag and (or) the path; undo puts
// back what was there before. Both reopen the definition's file when the path changed
// (and release it when the definition ends up unloaded), and update its references.
struct IQnDbOptPdfDef : IQnDbOperation {
    virtual HRESULT SetChangeLoaded(VARIANT_BOOL change) = 0;
    virtual HRESULT SetPdfDefinition(IQnDbPdfDef* def) = 0;
    // The references to update (null: the definition's dependents at the time of doing).
    virtual HRESULT SetPdfRefs(IQnDbObjColl* refs) = 0;
    virtual HRESULT SetNewPath(BSTR path) = 0;
    virtual HRESULT SetOldPath(BSTR path) = 0;
    virtual HRESULT SetChangePath(VARIANT_BOOL change) = 0;
    virtual HRESULT SetNewLoaded(VARIANT_BOOL loaded) = 0;
};
QN_DEFINE_IID(IQnDbOptPdfDef, "{D27BCD8D-856E-4C0E-8F96-6C1C8783DB5C}")
