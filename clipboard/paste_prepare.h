// Adapting a pasted drawing (the temporary drafting database paste read the clipboard
// into) to the sheet it lands on, before it is placed and merged: frames, title blocks,
// tagged block references and annotations rescaled from the pasted sheet's drawing scale
// to the target's; frame objects frozen into plain blocks when the drawing goes into a
// block or through a viewport; viewports and the element data of 3-D elements taken out
// of what the merge walks. Nothing here is recorded for undo: it all acts on the
// temporary drawing.
#pragma once

#include "qn/com.h"
#include "qn/kernel/kernel.h"

namespace qn::clip {

// The drafting configuration's value that keeps the pasted drawing's scale (VARIANT_BOOL).
constexpr const wchar_t* kKeepScaleSetting = L"KeepScale";
// The owner of the named data "TypeID" of tagged block references is the product's key
// (CQnGlobalData::GetWtAppID); kinds 1 to 4 are told apart.
constexpr const wchar_t* kTypeIdName = L"TypeID";
// Two drawing scales closer than this are one scale.
constexpr double kScaleTolerance = 0.001;

// Whether the pasted drawing keeps its scale: the last drafting configuration's keep
// switch, else one frame of the pasted sheet at another scale than the first, else the
// pasted and the target sheets at one scale.
bool KeepsPastedScale(IQnDocument* document, IQnDbPaper* pasted, IQnDbPaper* target);

// Fits the temporary drawing to the document's target sheet (the model sheet when the
// user works inside a viewport, else the current sheet). Running it a second time changes
// nothing more: the rescale sets absolute scales (the target's) and the pasted frames take
// the target's scale, so the second run finds one scale and keeps it; frozen frame
// objects are marked invalid and are not frozen again.
void FitPastedDrawing(IQnDocument* document, IQnDbDraft* documentDb, IQnDbDraft* temporary, bool asBlock);

// Takes the temporary drawing's viewports (with their content) out of what the merge
// walks and renews the shared data of its elements and annotations, sheet by sheet.
void ExplodeSpecialObjects(IQnDbDraft* temporary);
void ExplodeSheetSpecialObjects(IQnDbPaper* sheet);

}  // namespace qn::clip
