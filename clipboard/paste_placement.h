// Placing and recording what paste prepared, as plain functions on the paste's state: the
// pending entity (an OLE object, a raster image made from a clipboard bitmap, a text)
// given the drawing's current attributes, fitted into a region or wrapped into an
// anonymous block, and recorded in one undo step with its image definition and the frame
// changes; what the drag preview needs (the content box, the rapid-drag weight, the
// frames' text scale); and the pending text itself.
//
// The paste command (clipboard's paste, a later class) owns a PasteState and calls these
// with itself as the command that records.
#pragma once

#include <string>
#include <string_view>

#include "clipboard/copy_set.h"
#include "framework/transaction.h"
#include "qn/cmdkernel/cmdkernel.h"
#include "qn/com.h"
#include "qn/kernel/kernel.h"

namespace qn::clip {

// The paste's options, by the string id that names them.
struct PasteOptions {
    LONG regionFill = 0;      // 6023: fit the entity into the closed region picked
    LONG asBlock = 0;         // 6024: wrap it into an anonymous block
    LONG blockFollows = 0;    // 6025: the block reference follows its block
    LONG keepFrame = 0;       // 7061: 1 leaves the sheet's frame alone
    LONG imageChoice = 0;     // 7224: 0 image only without text, 1 the image, 2 no image
};

// What the paste command keeps between its steps (the members these functions use).
struct PasteState {
    ComPtr<IQnDbDraft> temporary;      // the temporary drawing a clipboard drawing was read into
    Point3 insertion;                  // the picked insertion point
    double scale = 1.0;                // the paste scale
    double angle = 0.0;                // the rotation angle, radians
    PasteOptions options;
    ComPtr<IQnDbObject> pending;       // the entity to place
    ComPtr<IQnDbImage> imageDef;       // made from a clipboard bitmap
    ComPtr<IQnDbImageRef> imageRef;
    double imageWidth = 0, imageHeight = 0;   // millimetres
    double oleWidth = 0, oleHeight = 0;       // an OLE entity's size before the scale
    bool bitmap = false;               // a bitmap was found (option 7224 is offered)
    bool text = false;                 // the clipboard holds text
    LONG frameTest = 0;                // 1: the sheet's frame may take a frame object
    ComPtr<IBox> contentBox;
    double contentWidth = 0, contentHeight = 0;   // of the temporary drawing's current sheet
    Point3 base;                       // the point of the copied drawing that lands on the insertion point
    LONG sourceProcess = -1;           // the process that copied it (-1: not known)
    LONG sourceDatabase = 0;           // the identifier of the drawing it was copied from
    VARIANT_BOOL rapidDrag = VARIANT_FALSE;
    // The placed image's corners C0 (lower left), C1 (upper left), C2 (upper right).
    double imageCorners[6] = {0, 0, 0, 0, 0, 0};
    // The drawing was handed over by a caller (its base point is the caller's).
    bool callerDrawing = false;
    // Paste at the original coordinates: the content is neither moved, turned nor scaled.
    bool originalCoords = false;
    // The last paste as block: its block's name, insertion point and scale.
    std::wstring lastBlockName;
    double lastBlockPoint[2] = {0, 0};
    double lastBlockScale = 1.0;
};

// The share of a region's width or height the fitted content takes.
constexpr double kRegionFillRatio = 0.85;
// Above this weight the drag preview is drawn in its rapid form.
constexpr LONG kRapidDragWeight = 100;

// --- images -----------------------------------------------------------------------------
// Whether the image made from the clipboard's bitmap is pasted: not with option 7224 at 2,
// nor at 0 when the clipboard holds text; never without an image definition.
bool PastesImage(const PasteState& state);
// Makes the pending entity an image reference of the image definition at the insertion
// point (PastesImage decides); its corners by ComputePastedImageCorners.
HRESULT InsertPendingImage(PasteState& state, IQnDbDraft* db);
// C0 = the insertion point, C1 = C0 + (0, s h), C2 = C0 + (s w, s h), C1 and C2 turned
// about C0 by the current coordinate system's angle plus the rotation angle (radians).
HRESULT ComputePastedImageCorners(PasteState& state, IQnDbDraft* db);
// The current coordinate system's angle in radians (0 without a database).
double CurrentUcsAngleRadians(IQnDbDraft* db);

// --- region fill --------------------------------------------------------------------------
// The region's centre, the entity's centre and the scale that makes the entity take 85 % of
// the region's width or height, whichever binds. E_INVALIDARG (outputs untouched) when a
// box is missing or empty, or either has no width or height: nothing can be fitted then.
HRESULT FitIntoRegion(IBox* region, IBox* entity, Point3* regionCentre, Point3* entityCentre, double* scale);
// The box of the curves of a collection (a new box; S_FALSE and an empty box without any).
HRESULT RegionBox(IQnGeCurveColl* curves, IBox** box);
// The curves a region may be found among: the curves of the current space, the curves
// inside tagged blocks (kinds 2 to 4) and other block references; viewports and the
// references of part enlargements, rotation lists and blocks tagged 1, 5 and 9 bring none.
HRESULT CollectRegionCurves(IQnDbDraft* db, IQnDbObjColl* curves);

// --- recording ----------------------------------------------------------------------------
// Gives the pending entity the drawing's current attributes and places an OLE or a text
// entity at the insertion point (PlaceOleEntity, PlaceTextEntity).
void PreparePendingEntity(PasteState& state, IQnDbDraft* db);
// Places and records the pending entity (wrapped into a block when asBlock) in one undo
// step with its image definition and the frame changes. S_FALSE when nothing is pending;
// E_FAIL when the step could not be recorded (the drawing is as it was).
HRESULT RecordPastedEntity(CQnCmdImplGeneral& command, PasteState& state, IQnDbDraft* db, bool asBlock);
// The same, the entity first moved into the middle of the region's box and scaled to fit
// it (FitIntoRegion); E_INVALIDARG, nothing recorded, when it does not fit.
HRESULT RecordFittedEntity(CQnCmdImplGeneral& command, PasteState& state, IQnDbDraft* db, IBox* region,
                           bool asBlock);
// The sheet's frame takes the paste, in the step: with option 7061 at 0, a frame test of
// 1 and not as block, the current sheet's frame object is refitted (the frame operation)
// or a new frame object is made from its frame list and recorded with the holder. False
// when something could not be recorded.
bool AttachFrameObject(ScopedTransaction& step, const PasteState& state, IQnDbDraft* db);
// The next free anonymous block name of a block-definition manager ("" without one).
std::wstring MakeAnonymousBlockName(IQnDbObjMgr* defs);

// Fits a new frame object to a sheet: its two corners from the sheet's frame holder
// (PlaceFramePointsAtBase with the holder's title block, the frame-list part's scale as
// the gap, the holder's offsets and the sheet's scale) and its sheet.
HRESULT PlaceFrameObject(IQnDbPaper* sheet, IQnDrawingFrame* part, IQnMechFrame* frame);
// An OLE entity's rectangle at the insertion point: (x, y + s h) to (x + s w, y).
void PlaceOleEntity(PasteState& state);
// A text entity at the insertion point: its lower left there, turned by the rotation
// angle, its height times the paste scale, wrapped at its own width.
void PlaceTextEntity(PasteState& state);

// --- texts --------------------------------------------------------------------------------
// Plain text with "%", "{", "}" and "\" escaped by a "%" (the percent first).
std::wstring EscapePlainText(std::wstring_view text);
// Makes the pending text: the current text style, its height (or the drawing's text height,
// else 3.5), times the frame's text scale; plain text escaped, multi-line text as it is.
HRESULT PasteText(PasteState& state, IQnDbDraft* db, std::wstring_view text, bool multiLine);

// --- frames -------------------------------------------------------------------------------
// The current sheet's frame holder (borrowed; the sheet holds it), null without one.
IQnDrawingFrame* CurrentFrameObject(IQnDbDraft* db);
// The frame whose outline holds the point among the current sheet's frames (the one
// frame when there is one); else CurrentFrameObject. Borrowed.
IQnDrawingFrame* FrameObjectAtPoint(IQnDbDraft* db, IXYZ* point);
// The current frame's scale when it has one, else 1.
double FrameTextScale(IQnDbDraft* db);

// --- the drag preview ---------------------------------------------------------------------
// The weight of one pasted object: a group its members', a block reference its block's
// (EstimateBlockSize), a frame object its display items, a text 1 + 2 a character up to
// code 256 and 5 above, anything else 1.
LONG WeighPastedObject(IQnDbObject* obj);
// The objects of a block reference's definition, nested references (not viewports) with
// their own estimate, texts by their characters. A definition met again inside itself
// adds 1 there; the sum saturates.
LONG EstimateBlockSize(IQnDbBlockRef* ref);
// The rapid-drag flag from the temporary drawing's current sheet: its object count, or
// the sum of the weights when there are at most 100 objects, above 100. Left alone
// without a temporary drawing.
void UpdateRapidDragFlag(PasteState& state);
// The box of the live entities of a sheet's space (a block reference with an infinite box
// by its content); from (1e30, 1e30) to (-1e30, -1e30) when there are none.
HRESULT ComputeContentBox(IQnDbPaper* sheet, IBox** box);

}  // namespace qn::clip
