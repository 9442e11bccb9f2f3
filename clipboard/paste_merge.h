// The last step of a paste of a drawing: the temporary drawing's objects placed at the
// insertion point with the paste's angle and scale (or fitted into the region around it),
// packed into a new block when pasted as block, and merged into the document by the
// host's merge operation (drafting kind 80) in one undo step; then the display check of
// what changed. Beside it, the frame settings a pasted sheet hands to the target sheet.
#pragma once

#include <string>

#include "clipboard/paste_placement.h"
#include "qn/cmdkernel/cmdkernel.h"
#include "qn/com.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/operation.h"

namespace qn::clip {

// The named data a block reference made by a paste as block carries until the merge is
// done (under the application's key, CQnGlobalData::GetQnAppID).
constexpr const wchar_t* kMergeBlockMarker = L"QN_APPFILE_MERGEBLK";
// The drafting configuration's named values the merge's settings A and B take.
constexpr const wchar_t* kPasteMergeSetting = L"PasteMerge";
// A paste scale closer to 1 than this leaves the annotations' scale alone.
constexpr double kAnnotationScaleTolerance = 0.001;
// Frame settings closer than these are one setting.
constexpr double kFrameScaleTolerance = 1e-6;
constexpr double kFrameOffsetTolerance = 0.001;

// The block name of a paste as block: "C$" and the 32 upper-case hexadecimal digits of
// the GUID.
std::wstring MergeBlockName(const GUID& id);

// Whether the display check of a paste runs: the drafting configurations' setting (the
// last one that has it wins), on unless it is 0.
bool DisplayCheckEnabled(IQnDocument* document);
// Writes the display check's setting into every drafting configuration of the template.
void SetDisplayCheckFlag(IQnDocument* document, LONG value);

// The annotation's scale (its style's) times the factor, set through the property its
// kind names, and the annotation regenerated; false for an object of none of the kinds.
bool ScaleAnnotation(IQnDbObject* obj, double factor);

// Places and merges the temporary drawing (regionFill: into the region around the
// insertion point; asBlock: as one new block). S_OK when the merge was recorded, S_FALSE
// when there was nothing to merge (no temporary drawing, no region found), E_FAIL when it
// could not be recorded (the document is as it was). The merge settings are restored on
// every path; after a paste as block the state remembers its block.
HRESULT MergePastedDrawing(CQnCmdImplVisual& command, PasteState& state, IQnDocument* document, IQnDbDraft* db,
                           bool regionFill, bool asBlock);

// Records, in the running step, what makes the target sheet's frame holder (and, when
// the scales differ, the sheet's scale) equal to the pasted sheet's. False when nothing
// needed recording or it could not be recorded.
bool CopySheetFrameSettings(ScopedTransaction& step, IQnDbDraft* pasted, IQnDbDraft* db);

}  // namespace qn::clip
