// Placing and recording the pasted entity (clipboard/paste_placement.h).
#include "clipboard/paste_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "clipboard/paste_blocks.h"
#include "framework/command_helpers.h"
#include "framework/kernel_objects.h"
#include "framework/transaction.h"
#include "qn/comtypes.h"
#include "qn/kernel/group.h"
#include "qn/kernel/walk.h"

namespace qn::clip {

namespace {

constexpr LONG kLongMax = std::numeric_limits<LONG>::max();
// Expects b to be zero or more, since the limit minus a negative b would itself overflow. Testing
// before adding avoids the overflow: 2147483640 plus 10 gives 2147483647 instead of a negative
// weight.
LONG SaturatedAdd(LONG a, LONG b) { return a > kLongMax - b ? kLongMax : a + b; }

// COM promises one IUnknown pointer per object whichever interface is asked, so this pointer can
// be compared to tell objects apart. It serves as a key in the sets below and is not called
// through.
IUnknown* Identity(IUnknown* obj) { return obj ? QueryTo<IUnknown>(obj).Get() : nullptr; }
bool IsViewport(IUnknown* obj) { return static_cast<bool>(QueryTo<IQnDbViewport>(obj)); }

ComPtr<IXYZ> MakePoint(double x, double y, double z) {
    ComPtr<IXYZ> p;
    if (SUCCEEDED(CreateXYZ(&p))) p->PutXYZ(x, y, z);
    return p;
}

// The weight of a text's characters: 1, and 2 a character up to code `latin`, 5 above.
LONG TextWeight(std::wstring_view text, unsigned latin) {
    // A Latin letter followed by one ideograph weighs 1 + 2 + 5 = 8.
    LONG n = 1;
    for (wchar_t c : text) n = SaturatedAdd(n, static_cast<unsigned>(c) <= latin ? 2 : 5);
    return n;
}

std::wstring TextString(IQnDbText* text) {
    qn::Bstr s;
    if (text) text->GetString(0, s.Out());
    // The characters are copied out because the Bstr frees its buffer when this function returns.
    return std::wstring(s.View());
}

LONG EstimateDef(IQnDbBlockDef* def, std::set<IUnknown*>& inside) {
    auto mgr = QueryTo<IQnDbObjMgr>(def);
    // The set holds the definitions now being walked, from the outermost inwards. Meeting one of
    // them again means a block that contains itself, which counts 0 and ends the recursion.
    if (!mgr || !inside.insert(Identity(def)).second) return 0;
    LONG n = 0;
    for (const ComPtr<IQnDbObject>& o : qn::Items(mgr)) {
        if (auto text = QueryTo<IQnDbText>(o.Get())) {
            // 1 plus 2 a character below code 257, 5 above.
            n = SaturatedAdd(n, TextWeight(TextString(text), 256));
            continue;
        }
        n = SaturatedAdd(n, 1);
        // A nested reference counts 1 for itself plus its content; a viewport stays at 1 and is
        // not opened. A block with a line, the text AB and a reference to a block of two lines
        // gives 1 + 5 + 3 = 9.
        if (auto ref = QueryTo<IQnDbBlockRef>(o.Get()); ref && !IsViewport(o.Get())) {
            ComPtr<IQnDbBlockDef> inner;
            if (SUCCEEDED(ref->get_BlockDef(&inner)) && inner) n = SaturatedAdd(n, EstimateDef(inner, inside));
        }
    }
    // Taken out again on the way back, so a definition used twice side by side is counted both
    // times; only nesting inside itself is cut off.
    inside.erase(Identity(def));
    return n;
}

// The kinds are tried in the order group, block reference, frame object, text, and whatever
// answers none of them weighs 1. A group is worth the sum of its members and nothing for itself.
LONG WeighOne(IQnDbObject* obj, std::set<IUnknown*>& groups) {
    if (!obj) return 1;
    if (auto group = QueryTo<IQnDbGroup>(obj)) {
        if (!groups.insert(Identity(group)).second) return 0;   // a group inside itself
        LONG n = 0;
        ComPtr<IQnDbObjColl> members;
        if (SUCCEEDED(group->get_Members(&members)) && members)
            for (const ComPtr<IQnDbObject>& m : qn::Items(members)) n = SaturatedAdd(n, WeighOne(m, groups));
        // Removed after the walk for the same reason as in EstimateDef: the same group may be met
        // again beside this one and then counts again.
        groups.erase(Identity(group));
        return n;
    }
    // A reference at this level weighs just its content. One to a block of two lines gives 2 here,
    // though it would add 3 inside another block.
    if (auto ref = QueryTo<IQnDbBlockRef>(obj); ref && !IsViewport(obj)) return EstimateBlockSize(ref);
    if (auto mech = QueryTo<IQnMechFrame>(obj)) {
        ComPtr<IUnknown> data;
        // The weight of a frame object is the number of its display items, and stays 0 when they
        // cannot be read.
        LONG n = 0;
        if (SUCCEEDED(mech->GetDispData(&data)))
            if (auto items = QueryTo<IQnDispItemList>(data.Get())) items->GetCount(&n);
        return n;
    }
    if (auto text = QueryTo<IQnDbText>(obj)) return TextWeight(TextString(text), 256);
    return 1;
}

// The current space's content: the model space inside a viewport, else the current
// sheet's space block.
ComPtr<IQnDbObjMgr> CurrentSpace(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> sheet;
    if (!db) return nullptr;
    if (GetFrameSheet(db)) sheet = GetFrameSheet(db);
    else db->GetCurPaper(&sheet);
    ComPtr<IQnDbBlockDef> block;
    if (!sheet || FAILED(sheet->get_SpaceBlock(&block))) return nullptr;
    return QueryTo<IQnDbObjMgr>(block.Get());
}

// The integer of a named-data entry of an object; false when there is none.
bool NamedKind(IQnDbObject* obj, const wchar_t* owner, const wchar_t* name, LONG* kind) {
    // Anything other than S_OK with an object counts as no entry, and the caller's number is then
    // left as it was.
    ComPtr<IQnDbObject> data;
    if (!obj || obj->GetExtDataObj(qn::Bstr(owner).Get(), qn::Bstr(name).Get(), &data) != S_OK || !data) return false;
    auto value = QueryTo<IQnNamedValue>(data.Get());
    return value && SUCCEEDED(value->get_Kind(kind));
}

bool HasNamed(IQnDbObject* obj, const wchar_t* owner, const wchar_t* name) {
    ComPtr<IQnDbObject> data;
    return obj && obj->GetExtDataObj(qn::Bstr(owner).Get(), qn::Bstr(name).Get(), &data) == S_OK && data;
}

void AddBlockCurves(IQnDbBlockRef* ref, IQnDbObjColl* curves) {
    ComPtr<IQnDbBlockDef> def;
    if (FAILED(ref->get_BlockDef(&def)) || !def) return;
    // One level deep: curves lying directly in the definition are added, while nested references
    // are not opened. An object has to be both a curve and an entity to be taken.
    for (const ComPtr<IQnDbObject>& o : qn::Items(QueryTo<IQnDbObjMgr>(def.Get())))
        if (QueryTo<IGeCurve>(o.Get()) && QueryTo<IQnDbEntity>(o.Get())) curves->AddTail(o, nullptr);
}

// The pending entity takes the drawing's current colour, layer, line type, line width
// (and its flag) and line-type scale.
void ApplyCurrentAttributes(IQnDbObject* pending, IQnDbDraft* db) {
    auto entity = QueryTo<IQnDbEntity>(pending);
    // The attributes are fetched, changed and written back with SetAttData at the end. An entity
    // whose attributes cannot be fetched keeps what it has.
    ComPtr<IQnAttribData> att;
    if (!entity || !db || FAILED(entity->GetAttData(&att)) || !att) return;
    ComPtr<IQnColor> color;
    if (SUCCEEDED(db->GetCurColor(&color)) && color) att->put_Color(color);
    ComPtr<IQnLayer> layer;
    db->GetCurLayer(&layer);
    att->put_Layer(layer);
    ComPtr<IQnLineType> lineType;
    db->GetCurLineType(&lineType);
    att->put_LineType(lineType);
    double width = 0;
    db->get_CurLineWidth(&width);
    att->put_LineWidth(static_cast<float>(width));
    LONG flag = 0;
    db->get_CurLineWidthFlag(&flag);
    att->put_LineWidthFlag(flag);
    float ltScale = 0;
    // A failed read, zero, a negative number or NaN all fail the test and give a line type scale
    // of 1.
    att->put_LineTypeScale(SUCCEEDED(db->get_CurLineTypeScale(&ltScale)) && ltScale > 0 ? ltScale : 1.0);
    entity->SetAttData(att);
}

// The image definition joins the drawing in the step when it is not in it yet.
bool RecordImageDefinition(ScopedTransaction& step, const PasteState& state, IQnDbDraft* db) {
    if (!PastesImage(state)) return true;
    // PastesImage has just made sure that the definition is there, so it is used without another
    // test.
    auto def = QueryTo<IQnDbObject>(state.imageDef.Get());
    VARIANT_BOOL high = VARIANT_FALSE, live = VARIANT_FALSE;
    def->JudgeStatus(QNSTATUS_HIGH, &high);
    def->JudgeStatus(QNSTATUS_LIVE, &live);
    ComPtr<IQnDbObject> owner;
    def->GetOwner(&owner);
    // Both statuses and an owner together mean that the definition is already in a drawing. Adding
    // it again would put it in the container twice, so success is returned with no operation.
    if (high && live && owner) return true;
    ComPtr<IQnDbOptAdd> add;
    ComPtr<IQnDbObjMgr> defs;
    if (FAILED(CreateAddOperation(&add)) || FAILED(db->GetImageDefMgr(&defs))) return false;
    add->put_DataBase(db);
    add->SetContainer(defs);
    add->SetObject(def);
    return step.AddOperation(add, 0) == Qarn::ERR_OK;
}

// The pending entity inside a new anonymous block at the point; the block definition
// and the reference are both part of the step.
bool PasteEntityAsBlock(ScopedTransaction& step, PasteState& state, IQnDbDraft* db, IXYZ* point) {
    ComPtr<IQnDbObjMgr> defs;
    ComPtr<IQnDbBlockDef> def;
    ComPtr<IQnDbBlockRef> ref;
    ComPtr<IQnDbOptAdd> addDef;
    if (FAILED(db->GetBlockDefMgr(&defs)) || !defs || FAILED(CreateBlockDef(&def)) || FAILED(CreateBlockRef(&ref)) ||
        FAILED(CreateAddOperation(&addDef)))
        return false;
    def->put_Name(qn::Bstr(MakeAnonymousBlockName(defs)).Get());
    // The pending entity goes into the new definition and is not added to the drawing itself; the
    // reference recorded below is what shows it.
    QueryTo<IQnDbObjMgr>(def.Get())->AddTail(state.pending, nullptr);
    // The entity is already at its final place. Base point and insertion point are equal, so the
    // reference shows it there with no further shift.
    def->put_BasePoint(point);
    ref->put_BlockDef(def);
    ref->put_InsertPoint(point);
    addDef->put_DataBase(db);
    addDef->SetContainer(defs);
    addDef->SetObject(QueryTo<IQnDbObject>(def.Get()));
    // The definition is recorded before the reference that depends on it.
    return step.AddOperation(addDef, 0) == Qarn::ERR_OK &&
           step.AddDbObject(QueryTo<IQnDbObject>(ref.Get()), 0, -1) == Qarn::ERR_OK;
}

// Puts everything one paste adds into a single undo step. The image definition comes first because
// the pending reference may depend on it, and the frame object comes last. Each failure returns
// before Commit is reached.
HRESULT Record(CQnCmdImplGeneral& command, PasteState& state, IQnDbDraft* db, bool asBlock, IXYZ* blockPoint) {
    ScopedTransaction step(command, 0);
    if (!step.Begun()) return E_FAIL;
    if (!RecordImageDefinition(step, state, db)) return E_FAIL;
    if (asBlock) {
        if (!PasteEntityAsBlock(step, state, db, blockPoint)) return E_FAIL;
    } else if (step.AddDbObject(state.pending, 0, -1) != Qarn::ERR_OK) {
        return E_FAIL;
    }
    if (!AttachFrameObject(step, state, db)) return E_FAIL;
    return step.Commit(0) == Qarn::ERR_OK ? S_OK : E_FAIL;
}

}  // namespace

bool AttachFrameObject(ScopedTransaction& step, const PasteState& state, IQnDbDraft* db) {
    // True means nothing failed, including the cases in which nothing is to be done; callers give
    // up their step only on false. The frame is handled just for a paste that does not keep the
    // frame, passed the frame test and is not made as a block.
    if (state.options.keepFrame != 0 || state.frameTest != 1 || state.options.asBlock != 0) return true;
    ComPtr<IQnDbPaper> sheet;
    ComPtr<IUnknown> holderUnk;
    if (FAILED(db->GetCurPaper(&sheet)) || !sheet || FAILED(sheet->GetFrameHolder(&holderUnk))) return true;
    auto holder = QueryTo<IQnDrawingFrame>(holderUnk.Get());
    if (!holder) return true;
    ComPtr<IQnMechFrame> mech;
    holder->GetMechFrame(&mech);
    // The sheet's holder already has a frame object, so that one is attached again by an operation
    // and no second one is made.
    if (mech) {
        ComPtr<IQnDbOptFrame> op;
        if (FAILED(CreateFrameOperation(&op))) return false;
        op->put_DataBase(db);
        op->SetFrameObject(QueryTo<IQnDbObject>(mech.Get()));
        op->put_Attach(VARIANT_TRUE);
        return step.AddOperation(op, 0) == Qarn::ERR_OK;
    }
    ComPtr<IQnMechFrame> made;
    ComPtr<IQnFrameList> list;
    if (FAILED(CreateMechanicalObject(MechKindFrameObject, nullptr, &made)) || FAILED(holder->GetFrameList(&list)))
        return false;
    made->SetFrameList(list);
    // The new object gets its frame list and its fit first, then its corners from PlaceFrameObject
    // and the sheet's scale, and is complete before it is added to the step.
    made->FitToFrame(holder);
    if (FAILED(PlaceFrameObject(sheet, holder, made))) return false;
    double scale = 1.0;
    sheet->get_Scale(&scale);
    made->put_Scale(scale);
    if (step.AddDbObject(QueryTo<IQnDbObject>(made.Get()), 0, -1) != Qarn::ERR_OK) return false;
    ComPtr<IQnDbObject> clone;
    // The holder must point to the new frame object. The link is set on a clone and recorded as a
    // modify, after the object itself was added, so one undo takes back both.
    if (FAILED(QueryTo<IQnDbObject>(holder.Get())->Clone(&clone)) || !clone) return false;
    auto cloneFrame = QueryTo<IQnDrawingFrame>(clone.Get());
    if (!cloneFrame) return false;
    cloneFrame->SetMechFrame(made);
    return step.ModifyDbObject(clone, QueryTo<IQnDbObject>(holder.Get()), 0) == Qarn::ERR_OK;
}

// --- images ---------------------------------------------------------------------------------

bool PastesImage(const PasteState& state) {
    if (!state.imageDef) return false;
    // Choice 2 refuses the image outright. Choice 0 takes it only when no text came with it, and
    // other values take it even beside text.
    if (state.options.imageChoice == 2) return false;
    return !(state.options.imageChoice == 0 && state.text);
}

HRESULT InsertPendingImage(PasteState& state, IQnDbDraft* db) {
    // S_FALSE tells the caller that there is no image to insert, and the state is left unchanged.
    if (!PastesImage(state)) return S_FALSE;
    ComPtr<IQnDbImageRef> ref;
    HRESULT hr = CreateKernelObject<IQnDbImageRef>(QNKINDLIST_DRAFT, DbKindImageReference, nullptr, &ref);
    if (FAILED(hr)) return hr;
    state.imageRef = ref;
    ref->SetImageDefinition(state.imageDef);
    // Width and height are stored unscaled; the paste scale enters through the corners computed
    // below.
    ref->put_ImageWidth(state.imageWidth);
    ref->put_ImageHeight(state.imageHeight);
    if (FAILED(hr = ComputePastedImageCorners(state, db))) return hr;
    const double* c = state.imageCorners;
    ref->SetFrameCorners(c[0], c[1], c[2], c[3], c[4], c[5]);
    // Set last, so a failure on the way does not leave a half-built reference as the pending
    // entity.
    state.pending = QueryTo<IQnDbObject>(ref.Get());
    return S_OK;
}

// Fills in three corners in the order lower left, upper left, upper right. Insertion (10, 20),
// scale 2 and a size of 30 by 15 give (10, 20), (10, 50) and (70, 50) without a turn.
HRESULT ComputePastedImageCorners(PasteState& state, IQnDbDraft* db) {
    const double x = state.insertion.x, y = state.insertion.y, s = state.scale;
    const double w = state.imageWidth, h = state.imageHeight;
    ComPtr<IMatrix> turn;
    ComPtr<ILine> axis;
    ComPtr<IVector> up;
    HRESULT hr;
    if (FAILED(hr = CreateMatrix(&turn)) || FAILED(hr = CreateLine(&axis)) || FAILED(hr = CreateVector(&up))) return hr;
    up->PutVec(0, 0, 1);
    axis->SetPt(MakePoint(x, y, state.insertion.z));
    axis->SetDir(up);
    turn->SetUnit();
    // The paste angle is added to that of the current coordinate system, both in radians. For a
    // quarter turn anticlockwise the example's corners become (10, 20), (-20, 20) and (-20, 80).
    turn->Rotate(CurrentUcsAngleRadians(db) + state.angle, axis);
    auto c1 = MakePoint(x, y + s * h, 0), c2 = MakePoint(x + s * w, y + s * h, 0);
    if (!c1 || !c2) return E_OUTOFMEMORY;
    c1->Trans(turn);
    c2->Trans(turn);
    double z = 0;
    // The first corner lies on the axis, so the turn does not move it and it is stored directly.
    state.imageCorners[0] = x;
    state.imageCorners[1] = y;
    c1->GetXYZ(&state.imageCorners[2], &state.imageCorners[3], &z);
    c2->GetXYZ(&state.imageCorners[4], &state.imageCorners[5], &z);
    return S_OK;
}

double CurrentUcsAngleRadians(IQnDbDraft* db) { return db ? GetDbCurrentUcsAngle(db) : 0.0; }

// --- region fill -------------------------------------------------------------------------------

HRESULT FitIntoRegion(IBox* region, IBox* entity, Point3* regionCentre, Point3* entityCentre, double* scale) {
    if (!region || !entity || !regionCentre || !entityCentre || !scale) return E_INVALIDARG;
    VARIANT_BOOL emptyR = VARIANT_TRUE, emptyE = VARIANT_TRUE;
    region->IsEmpty(&emptyR);
    entity->IsEmpty(&emptyE);
    if (emptyR || emptyE) return E_INVALIDARG;
    double r[6], e[6];
    region->GetBoxCoord(&r[0], &r[1], &r[2], &r[3], &r[4], &r[5]);
    entity->GetBoxCoord(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
    // The tighter direction decides, and the ratio cancels out of the comparison. A region of 200
    // by 100 and an entity of 50 by 50 compare 2 with 1, so the height rules and the scale is the
    // ratio times 2; an entity of 300 by 50 compares 2 with 6 and takes the ratio times 200 / 300.
    const double W = r[3] - r[0], H = r[4] - r[1], w = e[3] - e[0], h = e[4] - e[1];
    // A size of zero would be divided by, so a purely horizontal or vertical entity is refused.
    // Inverted boxes give a negative size and end here too.
    for (double v : {W, H, w, h})
        if (!std::isfinite(v) || v <= 0) return E_INVALIDARG;
    *regionCentre = {(r[0] + r[3]) / 2, (r[1] + r[4]) / 2, (r[2] + r[5]) / 2};
    *entityCentre = {(e[0] + e[3]) / 2, (e[1] + e[4]) / 2, (e[2] + e[5]) / 2};
    *scale = (kRegionFillRatio * W) / (kRegionFillRatio * H) > w / h ? kRegionFillRatio * H / h
                                                                       : kRegionFillRatio * W / w;
    return S_OK;
}

HRESULT RegionBox(IQnGeCurveColl* curves, IBox** box) {
    if (!box) return E_POINTER;
    // The limits start inside out, so the first box replaces them whatever its coordinates are.
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    LONG n = 0;
    if (curves) curves->GetCount(&n);
    bool any = false;
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IGeCurve> curve;
        ComPtr<IBox> own;
        // A curve without a usable box is passed over and does not make the whole call fail.
        if (FAILED(curves->GetAt(i, &curve)) || !curve || FAILED(curve->GetCurveBox(&own)) || !own) continue;
        VARIANT_BOOL empty = VARIANT_TRUE;
        own->IsEmpty(&empty);
        if (empty) continue;
        double c[6];
        own->GetBoxCoord(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k + 3]);
        any = true;
    }
    ComPtr<IBox> made;
    // A box is handed out even when no curve counted, with S_FALSE to tell the difference, so
    // callers that need a region must test for S_OK. The caller owns the box.
    HRESULT hr = CreateBox(&made);
    if (FAILED(hr)) return hr;
    if (any) {
        made->SetMinPosCoord(lo[0], lo[1], lo[2]);
        made->SetMaxPosCoord(hi[0], hi[1], hi[2]);
    }
    *box = made.Detach();
    return any ? S_OK : S_FALSE;
}

HRESULT CollectRegionCurves(IQnDbDraft* db, IQnDbObjColl* curves) {
    if (!db || !curves) return E_POINTER;
    auto space = CurrentSpace(db);
    if (!space) return E_FAIL;
    const wchar_t* owner = CQnGlobalData::GetWtAppID();
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) {
        auto ref = QueryTo<IQnDbBlockRef>(o.Get());
        // Anything that is not a block reference is taken if it is a curve, and otherwise ignored
        // as a boundary.
        if (!ref) {
            if (QueryTo<IGeCurve>(o.Get())) curves->AddTail(o, nullptr);
            continue;
        }
        if (IsViewport(o.Get()) || HasNamed(o, owner, L"CommentsOfPartEnlarge") || HasNamed(o, owner, L"QN_SYM_RotateList"))
            continue;
        LONG kind = 0;
        if (NamedKind(o, owner, L"TypeID", &kind)) {
            // Kinds 2 to 4 give the curves inside them and not the reference; kinds 1, 5 and 9
            // give nothing. A reference of another kind, 7 for instance, or without an entry is
            // added whole.
            if (kind >= 2 && kind <= 4) AddBlockCurves(ref, curves);
            if (kind == 1 || (kind >= 2 && kind <= 5) || kind == 9) continue;
        }
        curves->AddTail(o, nullptr);
    }
    return S_OK;
}

// --- recording ------------------------------------------------------------------------------------

void PlaceOleEntity(PasteState& state) {
    auto ole = QueryTo<IQnDbOleEntity>(state.pending.Get());
    if (!ole) return;
    const double x = state.insertion.x, y = state.insertion.y, s = state.scale;
    // The corners are passed as left, top, right, bottom, with Y pointing up. Insertion (10, 20),
    // scale 2 and an object of 40 by 30 give (10, 80, 90, 20).
    ole->SetItemRect(x, y + s * state.oleHeight, x + s * state.oleWidth, y);
}

void PlaceTextEntity(PasteState& state) {
    auto text = QueryTo<IQnDbText>(state.pending.Get());
    if (!text) return;
    double height = 0;
    text->get_Height(&height);
    // The height is multiplied in place, so a second run on the same entity would scale it again.
    // A scale that is not finite or not positive leaves the height as it is.
    if (std::isfinite(state.scale) && state.scale > 0) text->put_Height(height * state.scale);
    text->put_Mode(0);   // anchored at its top left
    // The text is measured unturned and at the origin, because the box of a turned text is aligned
    // to the axes and would not show its real width and height.
    text->put_Rotation(0);
    text->put_Position(MakePoint(0, 0, 0));
    text->CalBox();
    ComPtr<IBox> box;
    double x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
    if (SUCCEEDED(text->GetBox(&box)) && box) box->GetBoxCoord(&x1, &y1, &z1, &x2, &y2, &z2);
    double margin = 0;
    text->get_Margin(&margin);
    // Its lower left corner on the insertion point, turned about it by the angle.
    const double tall = std::fabs(y2 - y1);
    // The anchor is the top left corner, so it lies one text height from the insertion point along
    // the text's own upward direction. With a height of 10, angle 0 puts it 10 above the point and
    // a quarter turn puts it 10 to the left.
    const double a = state.angle;
    text->put_Position(MakePoint(state.insertion.x - tall * std::sin(a), state.insertion.y + tall * std::cos(a),
                                 state.insertion.z));
    text->put_Rotation(a);
    // The width comes from the unturned box measured above, plus the text's margin. Generate
    // follows once position, rotation and width are all set.
    text->put_Width(x2 - x1 + margin);
    text->Generate();
}

void PreparePendingEntity(PasteState& state, IQnDbDraft* db) {
    ApplyCurrentAttributes(state.pending, db);
    // This call and the next return at once when the pending entity is not of their kind, so both
    // can be made for any entity.
    PlaceOleEntity(state);
    PlaceTextEntity(state);
}

HRESULT RecordPastedEntity(CQnCmdImplGeneral& command, PasteState& state, IQnDbDraft* db, bool asBlock) {
    if (!state.pending) return S_FALSE;
    if (!db) return E_POINTER;
    PreparePendingEntity(state, db);
    // Serves as base and insertion point if a block is made; a loose entity has already been
    // placed and does not use it.
    auto point = MakePoint(state.insertion.x, state.insertion.y, state.insertion.z);
    if (!point) return E_OUTOFMEMORY;
    return Record(command, state, db, asBlock, point);
}

HRESULT RecordFittedEntity(CQnCmdImplGeneral& command, PasteState& state, IQnDbDraft* db, IBox* region,
                           bool asBlock) {
    if (!state.pending) return S_FALSE;
    if (!db) return E_POINTER;
    PreparePendingEntity(state, db);
    auto entity = QueryTo<IQnDbEntity>(state.pending.Get());
    ComPtr<IBox> box;
    if (!entity) return E_INVALIDARG;
    // The preparation may have changed size and position, so the box is calculated again before it
    // is read.
    entity->CalBox();
    entity->GetBox(&box);
    Point3 p, q;
    double k = 1;
    HRESULT hr = FitIntoRegion(region, box, &p, &q, &k);
    if (FAILED(hr)) return hr;
    ComPtr<IVector> offset;
    if (FAILED(hr = CreateVector(&offset))) return hr;
    offset->PutVec(p.x - q.x, p.y - q.y, p.z - q.z);
    // Moving comes first and brings the entity's centre onto the region's centre; scaling about
    // that same point then leaves the centre where it is. The offset was measured at the old size
    // and would not fit after scaling about another point.
    entity->Move(offset);
    auto centre = MakePoint(p.x, p.y, p.z);
    if (!centre) return E_OUTOFMEMORY;
    entity->Scale(centre, k);
    return Record(command, state, db, asBlock, centre);
}

std::wstring MakeAnonymousBlockName(IQnDbObjMgr* defs) { return defs ? NewAnonymousBlockName(defs) : std::wstring(); }

HRESULT PlaceFrameObject(IQnDbPaper* sheet, IQnDrawingFrame* part, IQnMechFrame* frame) {
    if (!sheet || !frame) return E_POINTER;
    ComPtr<IUnknown> holderUnk;
    sheet->GetFrameHolder(&holderUnk);
    auto holder = QueryTo<IQnDrawingFrame>(holderUnk.Get());
    if (!holder) return E_FAIL;
    ComPtr<IQnDbBlockRef> title;
    holder->GetFramePart(1, &title);
    double first = 0, second = 0, sheetScale = 1.0, gap = 1.0;
    holder->get_FirstOffset(&first);
    holder->get_SecondOffset(&second);
    sheet->get_Scale(&sheetScale);
    // The scale of the given part goes into the calculation as the gap; without a part it is 1.
    if (part) part->get_Scale(&gap);
    auto a = MakePoint(0, 0, 0), b = MakePoint(0, 0, 0);
    LONG quadrant = 0;
    if (!a || !b) return E_OUTOFMEMORY;
    // The corners and the quadrant are computed into local values first. When that fails the frame
    // object has not been changed.
    HRESULT hr = PlaceFramePointsAtBase(title, frame, gap, first, second, sheetScale, a, b, &quadrant);
    if (FAILED(hr)) return hr;
    frame->SetFirstCorner(a);
    frame->SetSecondCorner(b);
    frame->put_Quadrant(quadrant);
    frame->SetSheet(sheet);
    return S_OK;
}

// --- texts ------------------------------------------------------------------------------------------

std::wstring EscapePlainText(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // Each of these four characters gets a percent sign in front, so 50% becomes 50%% and {a}
        // becomes %{a%}.
        if (c == L'%' || c == L'{' || c == L'}' || c == L'\\') out.push_back(L'%');
        out.push_back(c);
    }
    return out;
}

HRESULT PasteText(PasteState& state, IQnDbDraft* db, std::wstring_view text, bool multiLine) {
    if (!db) return E_POINTER;
    ComPtr<IQnDbText> made;
    HRESULT hr = CreateTextEntity(&made);
    if (FAILED(hr)) return hr;
    ComPtr<IQnTextStyle> style;
    db->GetCurTextStyle(&style);
    made->put_Style(style);
    // This mode holds until PlaceTextEntity sets its own when the text is recorded.
    made->put_Mode(6);   // the baseline's left end
    double height = 3.5;
    if (style) style->get_Height(&height);
    // Written as a negation so that NaN is caught along with zero and negative heights. The
    // drawing's current text height then steps in, and 3.5 if that is too small as well.
    if (!(height >= 1e-12)) {
        double current = 0;
        db->get_CurTextHeight(&current);
        height = current > 1e-5 ? current : 3.5;
    }
    // A height of 3.5 under a frame scale of 2 is stored as 7.
    made->put_Height(height * FrameTextScale(db));
    // Multi-line text is stored as it comes, so codes in it keep their effect; a single line is
    // escaped and shows its characters literally.
    const std::wstring stored = multiLine ? std::wstring(text) : EscapePlainText(text);
    if (FAILED(hr = made->SetString(qn::Bstr(stored).Get(), 0))) return hr;
    made->CalBox();
    state.pending = QueryTo<IQnDbObject>(made.Get());
    return S_OK;
}

// --- frames -----------------------------------------------------------------------------------------

IQnDrawingFrame* CurrentFrameObject(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> sheet;
    ComPtr<IUnknown> holder;
    if (!db || FAILED(db->GetCurPaper(&sheet)) || !sheet || FAILED(sheet->GetFrameHolder(&holder))) return nullptr;
    return QueryTo<IQnDrawingFrame>(holder.Get()).Get();   // the sheet holds its holder
}

IQnDrawingFrame* FrameObjectAtPoint(IQnDbDraft* db, IXYZ* point) {
    IQnDrawingFrame* holder = CurrentFrameObject(db);
    if (!holder) return nullptr;
    ComPtr<IQnFrameList> list;
    std::vector<IQnDrawingFrame*> frames;
    if (SUCCEEDED(holder->GetFrameList(&list)) && list)
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(list, QNSTATUS_LIVE))
            if (auto f = QueryTo<IQnDrawingFrame>(o.Get())) frames.push_back(f.Get());   // the list holds them
    // A single frame is returned without testing the point. With several, the first one that
    // contains the point wins; with none matching, or no point given, the sheet's holder is the
    // answer.
    if (frames.size() == 1) return frames.front();
    for (IQnDrawingFrame* f : frames) {
        VARIANT_BOOL inside = VARIANT_FALSE;
        if (point && SUCCEEDED(f->ContainsPoint(point, &inside)) && inside) return f;
    }
    return holder;
}

double FrameTextScale(IQnDbDraft* db) {
    // A missing frame, a frame without a scale, and a scale that is not finite or not positive all
    // give 1, so the result can be used as a factor directly.
    IQnDrawingFrame* frame = CurrentFrameObject(db);
    VARIANT_BOOL has = VARIANT_FALSE;
    double scale = 1.0;
    if (frame && SUCCEEDED(frame->get_HasScale(&has)) && has && SUCCEEDED(frame->get_Scale(&scale)) &&
        std::isfinite(scale) && scale > 0)
        return scale;
    return 1.0;
}

// --- the drag preview -------------------------------------------------------------------------------

LONG WeighPastedObject(IQnDbObject* obj) {
    // A fresh set for each object, so what was met in one does not affect the weight of the next.
    std::set<IUnknown*> groups;
    return WeighOne(obj, groups);
}

LONG EstimateBlockSize(IQnDbBlockRef* ref) {
    ComPtr<IQnDbBlockDef> def;
    if (!ref || FAILED(ref->get_BlockDef(&def)) || !def) return 0;
    std::set<IUnknown*> inside;
    return EstimateDef(def, inside);
}

void UpdateRapidDragFlag(PasteState& state) {
    if (!state.temporary) return;
    ComPtr<IQnDbPaper> sheet;
    ComPtr<IQnDbBlockDef> block;
    LONG count = 0;
    if (SUCCEEDED(state.temporary->GetCurPaper(&sheet)) && sheet && SUCCEEDED(sheet->get_SpaceBlock(&block)) && block) {
        auto space = QueryTo<IQnDbObjMgr>(block.Get());
        space->GetCount(&count);
        // The plain number of objects is a cheap first test. If it is already over the limit
        // nothing is weighed; otherwise the count restarts at 0 and becomes the sum of the
        // weights, so a few objects with large content can still pass the limit.
        if (count <= kRapidDragWeight) {
            count = 0;
            for (const ComPtr<IQnDbObject>& o : qn::Items(space)) count = SaturatedAdd(count, WeighPastedObject(o));
        }
    }
    // A space that cannot be reached leaves the count at 0 and the flag off. The saturated sum
    // cannot wrap to a negative number, which would turn the flag off for a very heavy drawing.
    state.rapidDrag = count > kRapidDragWeight ? VARIANT_TRUE : VARIANT_FALSE;
}

HRESULT ComputeContentBox(IQnDbPaper* sheet, IBox** box) {
    if (!box) return E_POINTER;
    // X and Y start inside out, but Z starts at 0, so the height range of the result includes 0
    // whatever the entities' heights are.
    double lo[3] = {1e30, 1e30, 0}, hi[3] = {-1e30, -1e30, 0};
    ComPtr<IQnDbBlockDef> block;
    if (sheet && SUCCEEDED(sheet->get_SpaceBlock(&block)) && block) {
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(QueryTo<IQnDbObjMgr>(block.Get()), QNSTATUS_LIVE)) {
            auto entity = QueryTo<IQnDbEntity>(o.Get());
            if (!entity) continue;
            ComPtr<IBox> own;
            if (FAILED(entity->GetBox(&own)) || !own) continue;
            VARIANT_BOOL infinite = VARIANT_FALSE, empty = VARIANT_TRUE;
            own->IsInfinityBox(&infinite);
            // An infinite box would swallow all the others. For a block reference that is not a
            // frame object, the box of its definition's content is tried instead, and it is
            // skipped if that is infinite or empty too.
            if (infinite && QueryTo<IQnDbBlockRef>(o.Get()) && !QueryTo<IQnFrameObject>(o.Get())) {
                // Its content's box instead.
                ComPtr<IQnDbBlockDef> def;
                QueryTo<IQnDbBlockRef>(o.Get())->get_BlockDef(&def);
                ComPtr<IBox> inner;
                if (def && SUCCEEDED(CreateBox(&inner)) && SUCCEEDED(def->Union(inner))) own = inner;
                own->IsInfinityBox(&infinite);
            }
            own->IsEmpty(&empty);
            if (empty || infinite) continue;
            double c[6];
            own->GetBoxCoord(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k + 3]);
        }
    }
    ComPtr<IBox> made;
    HRESULT hr = CreateBox(&made);
    if (FAILED(hr)) return hr;
    // With no usable entity the box is still returned with S_OK, running from 1e30 down to -1e30
    // in X and Y. Callers have to recognise it by its size or its corner, as MergePastedDrawing
    // and FitIntoRegion do.
    made->SetMinPosCoord(lo[0], lo[1], lo[2]);
    made->SetMaxPosCoord(hi[0], hi[1], hi[2]);
    *box = made.Detach();
    return S_OK;
}

}  // namespace qn::clip
