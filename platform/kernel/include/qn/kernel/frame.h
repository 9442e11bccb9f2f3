// Drawing frames: the frame holder of a sheet and the entries of its frame list (both
// IQnDrawingFrame), the mechanical frame object that draws a sheet's border and title
// block (IQnMechFrame, made by the module factory "MechanicalCF" with kind 10), the
// paper-size helper ("MechanicalCF" kind 15, an IQnDrawingFrame of its own) and the frame
// operation (drafting kind 82).
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/database.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/operation.h"

// Kinds of the module factory "MechanicalCF" (IQnClassFactoryList::CreateModuleObject).
constexpr LONG MechKindFrameObject = 10;   // IQnMechFrame
constexpr LONG MechKindPaperHelper = 15;   // IQnDrawingFrame, for GetStandardPaper
constexpr const wchar_t* QN_MECHANICAL_FACTORY = L"MechanicalCF";

struct IQnMechFrame;

// The frame list of a frame holder: an object manager of frame entries
// (IQnDrawingFrame), with a current entry.
struct IQnFrameList : IQnDbObjMgr {};
QN_DEFINE_IID(IQnFrameList, "{EBC7B884-C4AA-49BE-8AF3-25E46C6B0CB0}")

// A drawing frame: the frame holder a sheet hands out (IQnDbPaper::GetFrameHolder; every
// sheet has one) and each entry of a holder's frame list. It keeps the frame settings:
// the scale value (1 at first) and whether it is set, the first and second offsets (the
// paper's width and height in millimetres, 297 and 210 at first), the frame mode and two
// flags; and what makes up the frame: four block-reference parts (0 the first part, the
// frame, 1 the second, the title block, 2 and 3 further parts), the mechanical frame
// object, and (holders only) the frame list.
struct IQnDrawingFrame : IQnDbObject {
    virtual HRESULT get_Scale(double* v) = 0;
    virtual HRESULT put_Scale(double v) = 0;            // E_INVALIDARG unless finite and above 0
    virtual HRESULT get_HasScale(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_HasScale(VARIANT_BOOL v) = 0;
    virtual HRESULT get_FirstOffset(double* v) = 0;
    virtual HRESULT put_FirstOffset(double v) = 0;      // E_INVALIDARG unless finite
    virtual HRESULT get_SecondOffset(double* v) = 0;
    virtual HRESULT put_SecondOffset(double v) = 0;
    virtual HRESULT get_FrameMode(LONG* v) = 0;
    virtual HRESULT put_FrameMode(LONG v) = 0;
    virtual HRESULT get_FirstFlag(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_FirstFlag(VARIANT_BOOL v) = 0;
    virtual HRESULT get_SecondFlag(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_SecondFlag(VARIANT_BOOL v) = 0;
    // Parts 0 to 3 (E_INVALIDARG for another index); null when the part is empty.
    virtual HRESULT GetFramePart(LONG index, IQnDbBlockRef** part) = 0;
    virtual HRESULT SetFramePart(LONG index, IQnDbBlockRef* part) = 0;   // held
    virtual HRESULT GetMechFrame(IQnMechFrame** frame) = 0;             // null when none
    virtual HRESULT SetMechFrame(IQnMechFrame* frame) = 0;              // held
    // The frame list (a holder's own, the same object for its life); null for an entry.
    virtual HRESULT GetFrameList(IQnFrameList** list) = 0;
    // Whether the point lies on or inside the frame's outline: the border of its
    // mechanical frame object, else the box of its parts; false when it has neither.
    virtual HRESULT ContainsPoint(IXYZ* point, VARIANT_BOOL* inside) = 0;
    // The standard paper of the offsets: "A0" to "A4" when they are one within 1 mm (either
    // way round), else "Custom"; orientation 0 when the first offset is the longer side
    // (or they are equal), 1 otherwise.
    virtual HRESULT GetStandardPaper(BSTR* name, LONG* orientation) = 0;
};
QN_DEFINE_IID(IQnDrawingFrame, "{527A43B4-D01F-4DB2-AB16-7D5717AE1862}")

// What marks an entity as a drawing-frame object (taken by its box where frames are
// looked for).
struct IQnFrameObject : IQnDbEntity {};
QN_DEFINE_IID(IQnFrameObject, "{2B5251EE-3B9A-4FA3-BA67-D976D36A2875}")

// The pieces a frame object draws (its display data).
struct IQnDispItemList : IDispatch {
    virtual HRESULT GetCount(LONG* count) = 0;
};
QN_DEFINE_IID(IQnDispItemList, "{31357AFA-C566-4904-A367-26843F8464DB}")

// Mechanical frame object: an entity of a sheet's space that draws the border of a paper
// of width × height millimetres (its outer edge, an inner edge 10 mm in, 25 mm on the
// binding side at the left, and a title block of 180 × 56 mm in the inner lower right
// corner), everything times the scale factor, from the base point (the outer lower left
// corner), turned by the rotation. It also keeps the two anchor points and the quadrant
// that the placement of a pasted frame computes, the scale of its sheet, its sheet and
// the frame list it belongs to (neither held).
struct IQnMechFrame : IQnFrameObject {
    virtual HRESULT GetBasePoint(IXYZ** p) = 0;
    virtual HRESULT SetBasePoint(IXYZ* p) = 0;
    virtual HRESULT get_PaperWidth(double* mm) = 0;
    virtual HRESULT put_PaperWidth(double mm) = 0;      // E_INVALIDARG unless finite and above 0
    virtual HRESULT get_PaperHeight(double* mm) = 0;
    virtual HRESULT put_PaperHeight(double mm) = 0;
    virtual HRESULT get_ScaleFactor(double* f) = 0;     // 1 at first
    virtual HRESULT put_ScaleFactor(double f) = 0;      // E_INVALIDARG unless finite and above 0
    virtual HRESULT get_Rotation(double* radians) = 0;
    virtual HRESULT put_Rotation(double radians) = 0;
    virtual HRESULT get_Scale(double* s) = 0;           // the sheet's scale it was given
    virtual HRESULT put_Scale(double s) = 0;
    virtual HRESULT GetFirstCorner(IXYZ** p) = 0;
    virtual HRESULT SetFirstCorner(IXYZ* p) = 0;
    virtual HRESULT GetSecondCorner(IXYZ** p) = 0;
    virtual HRESULT SetSecondCorner(IXYZ* p) = 0;
    virtual HRESULT get_Quadrant(LONG* q) = 0;
    virtual HRESULT put_Quadrant(LONG q) = 0;           // 0 to 4
    virtual HRESULT GetSheet(IQnDbPaper** sheet) = 0;   // null when none (or gone)
    virtual HRESULT SetSheet(IQnDbPaper* sheet) = 0;
    // The frame list it belongs to: a sheet's (its holder's); E_INVALIDARG for the list of
    // a holder that no sheet has.
    virtual HRESULT GetFrameList(IQnFrameList** list) = 0;
    virtual HRESULT SetFrameList(IQnFrameList* list) = 0;
    // Takes the settings of a drawing frame: paper width and height from its offsets
    // (when positive) and the scale from its scale value.
    virtual HRESULT FitToFrame(IQnDrawingFrame* frame) = 0;
};
QN_DEFINE_IID(IQnMechFrame, "{BE7BE783-1D57-49E2-9FDB-EF009E173C15}")

// The frame operation (drafting kind 82), after put_DataBase: the frame object, and
// whether to attach it. Do fits the frame object to its sheet's frame holder (the
// database's current sheet when it names none): the frame takes the holder's paper size
// and scale; with attach set the frame also becomes the holder's mechanical frame object
// and its sheet that sheet. Undo restores the frame object and the holder as they were.
struct IQnDbOptFrame : IQnDbOperation {
    virtual HRESULT SetFrameObject(IQnDbObject* frame) = 0;
    virtual HRESULT put_Attach(VARIANT_BOOL attach) = 0;
    virtual HRESULT get_Attach(VARIANT_BOOL* attach) = 0;
};
QN_DEFINE_IID(IQnDbOptFrame, "{FA72FDC4-4D78-4258-95FF-65201B8BF5B7}")
