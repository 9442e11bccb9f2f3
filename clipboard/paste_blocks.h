// The block-building helpers of paste as plain functions: the reordering of an object in
// its manager, fresh copies of the sub-objects an element shares, a block definition made
// of objects with its reference, the names of anonymous blocks, the anchor points of a
// drawing frame after a scale, the clearing of the live status through nested blocks and
// the test whether a sheet's frame data may be replaced. They hold no state.
//
// Every walk into block definitions keeps the definitions it is inside: a definition met
// again inside itself (a block that holds a reference to itself, as damaged or foreign
// data may) is not entered again, so no walk hangs or overflows the stack.
#pragma once

#include <string>

#include "qn/com.h"
#include "qn/kernel/kernel.h"

namespace qn::clip {

// The owner key of the element code of a 3-D element ("3dEntName", an integer).
constexpr const wchar_t* kElementOwner = L"{5EF9F1A6-A222-4FCF-9DE5-4F3FB99C0AC2}";
constexpr const wchar_t* kElementCodeName = L"3dEntName";
// The point of a title block reference where its title block is anchored (under the
// application's key, CQnGlobalData::GetQnAppID).
constexpr const wchar_t* kTitleBasePointName = L"TitleBasePt";
// The prefix of anonymous block names ("*Anony1", "*Anony2", ...).
constexpr const wchar_t* kAnonymousPrefix = L"*Anony";
// The status bit a block definition made of pasted objects carries.
constexpr DWORD kMadeBlockStatus = 0x10000u;
// The flag a sub-object copy carries.
constexpr DWORD kSubObjectCopyStatus = 0x800000u;

// A frame object of the mechanical module ("MechanicalCF", kind 10 for a frame object).
// The creators' contract (framework/kernel_objects.h); E_OUTOFMEMORY when the factory
// name cannot be made.
HRESULT CreateMechanicalObject(LONG kind, IUnknown* outer, IQnMechFrame** out);

// Moves `moved` in the manager to just before `anchor` (taking it out of where it was
// first). 1 when done, 0 (nothing changed) when the anchor is not in the manager.
LONG MoveObjectBefore(IQnDbObjMgr* mgr, IQnDbObject* anchor, IQnDbObject* moved);

// A copy of a sub-object (drafting kind 105 with the source's content and status bit
// 0x800000). False, and *copy untouched, when the source is no sub-object or the copy
// cannot be made.
bool CopySubObject(IQnDbObject* source, IQnDbObject** copy);

// Renews an element's shared sub-objects (RenewElementSubObjects) unless it carries an
// element code other than those of the elements that share display data.
void RenewElementData(IQnDbObject* obj);
// Replaces the style sub-object of an annotation (a display definition) by a fresh copy,
// its display data cleared first, so that a pasted annotation shares nothing with its
// source. Other objects are left as they are.
void RenewElementSubObjects(IQnDbObject* obj);
// Whether RenewElementData renews an element of this code.
bool ElementCodeIsRenewed(LONG code);

// A new block definition named NewAnonymousBlockName(defs), flagged, holding the objects
// (moved into it in order, live), with the base point and status bit 0x10000, appended to
// defs; and its reference at the point with the attribute data, its box computed,
// appended to target (the objects stay where they were). Block and reference are live. The reference, or null when a
// creator failed (nothing is added then).
ComPtr<IQnDbBlockRef> CreateBlockWithReference(IQnDbObjMgr* defs, IQnDbObjMgr* target, IQnDbObjColl* objects,
                                               IXYZ* point, IQnAttribData* attributes);

// The next anonymous block name of the manager: "*Anony" followed by one more than the
// largest number of the definitions named "*Anony<n>" (case-sensitive prefix; the
// characters of the prefix stripped, then leading digits read; none reads 0). A number
// too large to count on is passed over, so the name never wraps round.
std::wstring NewAnonymousBlockName(IQnDbObjMgr* defs);
// The number a name gives (the reading above); -1 for a name without the prefix.
long long AnonymousBlockNumber(std::wstring_view name);

// The quadrant of the title base point of a title block reference: 1 up left, 2 up right,
// 3 down left, 4 down right, 0 on an axis or without the point (or the reference).
LONG TitleBaseQuadrant(IQnDbBlockRef* ref);
// The quadrant of a point by the rule above.
LONG QuadrantOf(double x, double y);

// The two anchor points of a mechanical drawing frame after the pasted drawing was
// scaled by `scale`, and the quadrant of its title block (see the block comment in the
// source). The frame object's scale factor divides the scale. E_INVALIDARG (outputs
// untouched) when an output is missing or the scale, the frame object's factor, the width
// or the height is zero, negative or not finite: a frame cannot be placed at no size.
HRESULT PlaceFramePoints(IQnDbBlockRef* title, IQnMechFrame* frame, double gap, double width, double height,
                         double scale, IXYZ* a, IXYZ* b, LONG* quadrant);
// The same, where the frame object's own base point lifts the box's lower edge when it
// lies above it.
HRESULT PlaceFramePointsAtBase(IQnDbBlockRef* title, IQnMechFrame* frame, double gap, double width,
                               double height, double scale, IXYZ* a, IXYZ* b, LONG* quadrant);

// Takes a pasted block reference, its definition and everything inside (nested blocks
// too) out of the live objects, so that a merge walks past them.
void ClearPastedStatusDeep(IQnDbBlockRef* ref);

// Whether the current sheet's frame data may be replaced: its frame holder names no part
// and no frame object, and its frame list is empty or nothing else depends on it.
BOOL SheetFrameIsFree(IQnDbDraft* db);
BOOL SheetFrameInUse(IQnDrawingFrame* holder, IQnDbDraft* db);

}  // namespace qn::clip
