// The rules of the copy commands as plain functions: which objects a copy takes, the
// drawing-frame objects that come along, the object counts and thresholds, the base point
// and the framing of the clipboard preview. The command classes (clipboard/edit_copy.h)
// only wire their steps to these.
#pragma once

#include <string_view>

#include "qn/com.h"
#include "qn/kernel/kernel.h"

namespace qn::clip {

// The drafting database's editing mode in which part blocks are left out of a copy.
constexpr LONG kPartBlockEditMode = 4;
// Above this many objects (related objects included) the user is asked whether to stop.
constexpr LONG kLargeCopyLimit = 300000;
// From this many objects on the copy shows a progress meter.
constexpr LONG kProgressMeterFrom = 20001;
// The count of copy with base point follows block references into their blocks only
// while it is below this.
constexpr LONG kDeepCountLimit = 40000;

// A block name of a part block: lower-cased, it holds both "*" and "partblk".
bool IsPartBlockName(std::wstring_view name);
// An entity whose attribute data's layer is locked.
bool IsOnLockedLayer(IQnDbObject* obj);
// Whether the copy leaves the object out in an editing mode: in mode 4 a block reference
// to a part block; in any other mode an entity on a locked layer.
bool LeftOutOfCopy(IQnDbObject* obj, LONG editMode);

// A new collection holding, in order, every object of the source that the database's
// editing mode keeps (LeftOutOfCopy). The creators' failures; *out written on success.
HRESULT BuildCopySet(IQnDbDraft* db, IQnDbObjColl* source, IQnDbObjColl** out);

// The sheet whose drawing frames apply to a copy: the model sheet when the top of the
// operation path is a viewport, else the top as a sheet; null when there is none.
// Borrowed (the database and its operation path hold it).
IQnDbPaper* GetFrameSheet(IQnDbDraft* db);

// Appends to the copy set the drawing-frame objects its objects belong to. The frames of
// the frame sheet are its frame holder and the live entries of the holder's frame list
// (IQnDrawingFrame); a frame's parts are its four block-reference parts and its frame
// object (IQnMechFrame, the part attached to it; this kernel's frames have no container
// part). A copied part touches its frame (the first frame that names it); every touched
// frame that is not in the set already is appended once, at the tail. Returns how many
// objects were appended (0 without a database, a set or a frame sheet).
LONG AddRelatedObjects(IQnDbDraft* db, IQnDbObjColl* copySet);

// The objects of a block reference's definition, each block reference among them (not a
// viewport) adding its own deep count. 0 for null. A definition met again inside itself
// counts 1 there; the count saturates at the largest LONG.
LONG CountObjectsDeep(IQnDbBlockRef* ref);

// The count of copy with base point: each object 1, a block reference (not a viewport)
// its deep count instead while the running count is below kDeepCountLimit.
LONG CountForBasePoint(IQnDbObjColl* objects);

// The base point of copy with base point: the picked point itself when the objects' box
// is empty (or its minimum x lies at 1e20 or beyond), else the picked point minus the
// box's minimum corner.
struct Point3 {
    double x = 0, y = 0, z = 0;
};
Point3 CopyBasePoint(const Point3& picked, IBox* box);

// The questions and the meter by count.
constexpr bool AsksLargeCopyQuestion(LONG count) { return count > kLargeCopyLimit; }
constexpr bool ShowsProgressMeter(LONG count) { return count >= kProgressMeterFrom; }

// The plane rectangle (left x, bottom y, width, height) a clipboard preview shows: with
// framing mode 1 and drawing extents that are not empty, the extents widened by 10 on
// every side; otherwise the view's plane rectangle.
struct PlaneRect {
    double x = 0, y = 0, width = 0, height = 0;
};
PlaneRect PreviewPlane(LONG framingMode, IBox* extents, const PlaneRect& viewPlane);

}  // namespace qn::clip
