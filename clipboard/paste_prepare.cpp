// Adapting a pasted drawing to its target sheet (clipboard/paste_prepare.h).
#include "clipboard/paste_prepare.h"

#include <cmath>
#include <vector>

#include "clipboard/paste_blocks.h"
#include "framework/command_helpers.h"
#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"

namespace qn::clip {

namespace {

// A null sheet, or one without a holder, gives a null result, which ScaleOf and FrameEntries
// accept.
ComPtr<IQnDrawingFrame> HolderOf(IQnDbPaper* sheet) {
    ComPtr<IUnknown> holder;
    if (sheet) sheet->GetFrameHolder(&holder);
    return QueryTo<IQnDrawingFrame>(holder.Get());
}

// The live entries are copied into a vector that holds its own references, so a caller can rescale
// or invalidate them while looping over the result.
std::vector<ComPtr<IQnDrawingFrame>> FrameEntries(IQnDrawingFrame* holder) {
    std::vector<ComPtr<IQnDrawingFrame>> out;
    ComPtr<IQnFrameList> list;
    if (holder && SUCCEEDED(holder->GetFrameList(&list)) && list)
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(list, QNSTATUS_LIVE))
            if (auto f = QueryTo<IQnDrawingFrame>(o.Get())) out.push_back(f);
    return out;
}

// Without a frame the scale is 1, so a sheet that has no holder compares and rescales as one at
// 1:1.
double ScaleOf(IQnDrawingFrame* frame) {
    double s = 1.0;
    if (frame) frame->get_Scale(&s);
    return s;
}

ComPtr<IQnDbObjMgr> SpaceOf(IQnDbPaper* sheet) {
    ComPtr<IQnDbBlockDef> block;
    if (!sheet || FAILED(sheet->get_SpaceBlock(&block))) return nullptr;
    return QueryTo<IQnDbObjMgr>(block.Get());
}

ComPtr<IXYZ> MakePoint(double x, double y, double z) {
    ComPtr<IXYZ> p;
    if (SUCCEEDED(CreateXYZ(&p))) p->PutXYZ(x, y, z);
    return p;
}

// The "TypeID" kind of a block reference; 0 without one.
LONG TypeIdOf(IQnDbObject* obj) {
    ComPtr<IQnDbObject> data;
    if (!obj || obj->GetExtDataObj(qn::Bstr(CQnGlobalData::GetWtAppID()).Get(), qn::Bstr(kTypeIdName).Get(), &data) !=
                    S_OK || !data)
        return 0;
    // Stays 0 when the stored object is not a named value, which callers treat like a missing tag.
    LONG kind = 0;
    if (auto value = QueryTo<IQnNamedValue>(data.Get())) value->get_Kind(&kind);
    return kind;
}

// Sets an absolute scale, not a factor on the old one. The box is recalculated last because it
// depends on all three scales.
void ScaleReference(IQnDbBlockRef* ref, double scale) {
    ref->put_XScale(scale);
    ref->put_YScale(scale);
    ref->put_ZScale(scale);
    ref->CalBox();
}

// The scale-dependent property: an annotation's style scale becomes the target scale over
// the scale it had.
void SetScaleDependent(IQnDbObject* obj, double target) {
    auto def = QueryTo<IQnDbDisplayDef>(obj);
    ComPtr<IQnDbSubObject> styleObj;
    if (!def || FAILED(def->GetStyle(&styleObj)) || !styleObj) return;
    auto style = QueryTo<IQnDispStyle>(styleObj.Get());
    double had = 1.0;
    // The old scale is the divisor below, so an unreadable, non-finite, zero or negative one
    // leaves the style as it was.
    if (!style || FAILED(style->get_Scale(&had)) || !std::isfinite(had) || had <= 0) return;
    // With a target of 5, a style that had 2 becomes 2.5. The new value depends on the old one, so
    // running this twice does not give the same result as running it once.
    style->put_Scale(target / had);
    def->Generate();
}

// The matrix that moves by (to - from) and then scales about `to` by k in x and y.
ComPtr<IMatrix> MoveAndScale(const double from[3], const double to[3], double k) {
    ComPtr<IMatrix> m;
    if (FAILED(CreateMatrix(&m))) return nullptr;
    m->SetUnit();
    // After this step the point `from` lies on `to`, which the scaling below keeps fixed. With
    // from (0, 0), to (10, 0) and k 2, the point (1, 0) goes to (11, 0) and ends at (12, 0). Z is
    // moved but not scaled.
    m->Translate(to[0] - from[0], to[1] - from[1], to[2] - from[2]);
    m->Translate(-to[0], -to[1], -to[2]);
    m->ScaleXYZ(k, k, 1.0);
    m->Translate(to[0], to[1], to[2]);
    return m;
}

// One pasted frame rescaled from the source scale to the target's.
void RescaleFrame(IQnDrawingFrame* entry, IQnDrawingFrame* targetHolder, double source, double target) {
    // Both scales must be positive and finite, which FitPastedDrawing checks before calling. From
    // 2 to 5 the ratio is 2.5.
    const double ratio = target / source;
    ComPtr<IQnDbBlockRef> first, second;
    entry->GetFramePart(0, &first);
    entry->GetFramePart(1, &second);
    // The first part's insertion point is the fixed point of the rescaling; without a first part
    // it is the origin.
    double base[3] = {0, 0, 0};
    if (first) {
        ComPtr<IXYZ> p;
        if (SUCCEEDED(first->get_InsertPoint(&p)) && p) p->GetXYZ(&base[0], &base[1], &base[2]);
        ScaleReference(first, target);
    }
    if (second) {
        ComPtr<IXYZ> p;
        ComPtr<IMatrix> m;
        auto at = MakePoint(base[0], base[1], base[2]);
        if (SUCCEEDED(second->get_InsertPoint(&p)) && p && SUCCEEDED(CreateMatrix(&m)) && at) {
            // The second part keeps its relative place: with the base at (10, 10) and a ratio of
            // 2, an insertion point at (10, 60) goes to (10, 110). Its own scale is then set to
            // the target, not multiplied by the ratio.
            m->SetUnit();
            m->ScaleAt(ratio, at);
            p->Trans(m);
            second->put_InsertPoint(p);
        }
        ScaleReference(second, target);
    }
    ComPtr<IQnMechFrame> mech;
    if (FAILED(entry->GetMechFrame(&mech)) || !mech) return;
    double width = 0, height = 0;
    // The offsets come from the target sheet's holder, not from the pasted entry, so targetHolder
    // must not be null here.
    targetHolder->get_FirstOffset(&width);
    targetHolder->get_SecondOffset(&height);
    auto a = MakePoint(0, 0, 0), b = MakePoint(0, 0, 0);
    LONG quadrant = 0;
    // Runs after the second part was moved and rescaled, since the corners are worked out from
    // that part. On failure the frame object keeps its old corners, though both parts are already
    // rescaled.
    if (!a || !b || FAILED(PlaceFramePoints(second, mech, ScaleOf(entry), width, height, target, a, b, &quadrant)))
        return;
    // The old second corner is copied out before SetSecondCorner replaces it; the matrix below
    // carries the content from there to the new corner.
    double from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
    ComPtr<IXYZ> old;
    if (SUCCEEDED(mech->GetSecondCorner(&old)) && old) old->GetXYZ(&from[0], &from[1], &from[2]);
    b->GetXYZ(&to[0], &to[1], &to[2]);
    mech->SetFirstCorner(a);
    mech->SetSecondCorner(b);
    mech->put_Quadrant(quadrant);
    if (auto m = MoveAndScale(from, to, ratio)) mech->Trans(m);
    mech->put_ScaleFactor(ratio);
    mech->Generate();
}

// A frame object turned into a plain block of its pieces just before it; the object is
// marked invalid (the merge leaves it out).
void Freeze(IQnMechFrame* frame, IQnDbObjMgr* defs, IQnDbObjMgr* space) {
    auto obj = QueryTo<IQnDbObject>(frame);
    ComPtr<IXYZ> anchor;
    frame->GetBasePoint(&anchor);
    frame->Generate();
    ComPtr<IQnAttribData> att;
    frame->GetAttData(&att);
    ComPtr<IQnDbObjColl> pieces;
    // Every early return up to here, and the one after the block is made, leaves the frame object
    // valid and in place.
    if (!anchor || FAILED(CreateDbObjColl(&pieces)) || FAILED(frame->Explode(pieces))) return;
    auto ref = CreateBlockWithReference(defs, space, pieces, anchor, att);
    if (!ref) return;
    MoveObjectBefore(space, obj, QueryTo<IQnDbObject>(ref.Get()));
    // Invalidated last, once the block stands in its place, so the frame's content is not lost
    // when a step fails.
    obj->Validate(VARIANT_FALSE);
}

}  // namespace

// Tells whether the paste keeps its scale: when the template setting asks for it, when the pasted
// frames differ in scale among themselves, so that no single ratio suits them, or when both sheets
// already have the same scale.
bool KeepsPastedScale(IQnDocument* document, IQnDbPaper* pasted, IQnDbPaper* target) {
    ComPtr<IQnCfgDraft> cfg;
    FindTemplateConfiguration(document, &cfg);
    qn::Variant v;
    // A missing value or one of another type than boolean counts as off.
    const bool keep = cfg && cfg->GetValue(qn::Bstr(kKeepScaleSetting).Get(), v.Out()) == S_OK &&
                      v.Type() == VT_BOOL && v->boolVal != VARIANT_FALSE;
    if (keep) return true;
    bool first = true;
    double reference = 1.0;
    for (auto& entry : FrameEntries(HolderOf(pasted))) {
        ComPtr<IQnDbBlockRef> part;
        if (FAILED(entry->GetFramePart(0, &part)) || !part) continue;
        const double s = ScaleOf(entry);
        // The first entry that has a first part sets the reference. Scales of 1, 1 and 2 return
        // true at the third entry.
        if (first) reference = s, first = false;
        else if (std::fabs(s - reference) > kScaleTolerance) return true;
    }
    return std::fabs(ScaleOf(HolderOf(pasted)) - ScaleOf(HolderOf(target))) < kScaleTolerance;
}

// Works in two stages: the content is rescaled to the target sheet unless its scale is kept; then,
// for a paste as block or inside a viewport, type tags are removed and frame objects become plain
// blocks.
void FitPastedDrawing(IQnDocument* document, IQnDbDraft* documentDb, IQnDbDraft* temporary, bool asBlock) {
    if (!documentDb || !temporary) return;
    ComPtr<IQnDbPaper> pasted, target;
    ComPtr<IQnDbObjMgr> defs;
    temporary->GetCurPaper(&pasted);
    temporary->GetBlockDefMgr(&defs);
    // Inside a viewport the paste lands in model space, so the model sheet's scale counts instead
    // of the current sheet's.
    VARIANT_BOOL inside = VARIANT_FALSE;
    documentDb->get_InsideViewport(&inside);
    if (inside) documentDb->GetModelPaper(&target);
    else documentDb->GetCurPaper(&target);
    auto space = SpaceOf(pasted);
    if (!pasted || !target || !space || !defs) return;
    const bool working = asBlock || inside;

    // Decided before anything is rescaled, because the result depends on the frame and holder
    // scales that are changed below.
    const bool keep = KeepsPastedScale(document, pasted, target);
    auto pastedHolder = HolderOf(pasted), targetHolder = HolderOf(target);
    const double source = ScaleOf(pastedHolder), goal = ScaleOf(targetHolder);
    std::vector<ComPtr<IQnDbObject>> tagged, frames;
    if (!keep && std::isfinite(source) && source > 0 && std::isfinite(goal) && goal > 0) {
        if (targetHolder)
            for (auto& entry : FrameEntries(pastedHolder)) RescaleFrame(entry, targetHolder, source, goal);
        // The pasted sheet is at the target's scale now: a second run keeps it.
        if (pastedHolder) pastedHolder->put_Scale(goal);
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) {
            if (auto ref = QueryTo<IQnDbBlockRef>(o.Get())) {
                const LONG kind = TypeIdOf(o);
                // Kind 1 takes the sheet's scale directly. Kinds 2 to 4 keep their size and are
                // collected for the second stage; other references are left alone.
                if (kind == 1) ScaleReference(ref, goal);
                else if (kind >= 2 && kind <= 4) tagged.push_back(o);
            } else if (QueryTo<IQnMechFrame>(o.Get())) {
                frames.push_back(o);
            } else {
                SetScaleDependent(o, goal);
            }
        }
    }
    // An ordinary paste ends here, with its type tags and frame objects intact.
    if (!working) return;
    // The rescaling loop, which also collects, did not run when the scale is kept, so the same
    // objects are gathered here.
    if (keep) {
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) {
            const LONG kind = QueryTo<IQnDbBlockRef>(o.Get()) ? TypeIdOf(o) : 0;
            if (kind >= 2 && kind <= 4) tagged.push_back(o);
            else if (QueryTo<IQnMechFrame>(o.Get())) frames.push_back(o);
        }
    }
    for (auto& o : tagged) o->RemoveExtDataObj(qn::Bstr(CQnGlobalData::GetWtAppID()).Get(), qn::Bstr(kTypeIdName).Get());
    // Freeze adds a block to the space and reorders it, so it works from the collected list and
    // not during a walk of the space.
    for (auto& o : frames) {
        VARIANT_BOOL invalid = VARIANT_FALSE;
        o->JudgeStatus(QNSTATUS_INVALID, &invalid);
        if (!invalid) Freeze(QueryTo<IQnMechFrame>(o.Get()), defs, space);
    }
    // The frames are plain blocks by now, so the holder's entries are invalidated too.
    for (auto& entry : FrameEntries(pastedHolder)) entry->Validate(VARIANT_FALSE);
}

void ExplodeSheetSpecialObjects(IQnDbPaper* sheet) {
    auto space = SpaceOf(sheet);
    if (!space) return;
    // Viewports are collected first and handled after the loop, since clearing their live status
    // changes what the walk selects by.
    std::vector<ComPtr<IQnDbObject>> excluded;
    const qn::Bstr owner(kElementOwner), name(kElementCodeName);
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) {
        if (QueryTo<IQnDbViewport>(o.Get())) {
            excluded.push_back(o);
            continue;
        }
        ComPtr<IQnDbObject> code;
        // The element code is removed if it is stored as a named integer; data of another type
        // under that name stays.
        if (o->GetExtDataObj(owner.Get(), name.Get(), &code) == S_OK && QueryTo<IQnNamedInteger>(code.Get()))
            o->RemoveExtDataObj(owner.Get(), name.Get());
        if (QueryTo<IQnDbDispDef7232>(o.Get())) RenewElementData(o);
    }
    // A viewport leaves by itself: the block it shows is the model space, which stays.
    for (auto& o : excluded) {
        if (QueryTo<IQnDbViewport>(o.Get())) o->ClearStatus(QNSTATUS_LIVE);
        else if (auto ref = QueryTo<IQnDbBlockRef>(o.Get())) ClearPastedStatusDeep(ref);
    }
}

// Covers each live sheet of the temporary drawing, whereas FitPastedDrawing adapts just the
// current one.
void ExplodeSpecialObjects(IQnDbDraft* temporary) {
    ComPtr<IQnDbObjMgr> sheets;
    if (!temporary || FAILED(temporary->GetPaperMgr(&sheets))) return;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE))
        if (auto sheet = QueryTo<IQnDbPaper>(o.Get())) ExplodeSheetSpecialObjects(sheet);
}

}  // namespace qn::clip
