// Merging the pasted drawing into the document (clipboard/paste_merge.h).
#include "clipboard/paste_merge.h"

#include <cmath>
#include <vector>

#include "clipboard/copy_set.h"
#include "clipboard/display_check.h"
#include "clipboard/display_check_dlg.h"
#include "clipboard/paste_blocks.h"
#include "clipboard/paste_prepare.h"
#include "clipboard/paste_reader.h"
#include "framework/command_helpers.h"
#include "framework/kernel_objects.h"
#include "framework/transaction.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/display.h"
#include "qn/kernel/factory.h"
#include "qn/kernel/frame.h"
#include "qn/kernel/loops.h"
#include "qn/kernel/walk.h"
#include "qn/os/host.h"

namespace qn::clip {

namespace {

// The six annotation kinds whose scale follows the paste scale, in the order they are
// tried, with the property that takes the scaled value.
struct AnnotationScaleRule {
    // The interface serves only as a question put to the object: one that answers this id belongs
    // to the rule, and nothing is called through it but Release.
    const GUID* iid;
    LONG property;
};
// ScaleAnnotation stops at the first rule the object answers, so the order decides the property
// for an object that answers more than one of these interfaces.
const AnnotationScaleRule kAnnotationRules[] = {
    {&QN_IID(IQnDbDispDef7232), 17}, {&QN_IID(IQnDbDispDef6613), 4}, {&QN_IID(IQnDbDispDef6614), 4},
    {&QN_IID(IQnDbDispDef7229), 4},  {&QN_IID(IQnDbDispDef6615), 3}, {&QN_IID(IQnDbDispDef6612), 5},
};

ComPtr<IXYZ> MakePoint(double x, double y, double z) {
    ComPtr<IXYZ> p;
    if (SUCCEEDED(CreateXYZ(&p)) && p) p->PutXYZ(x, y, z);
    return p;
}

ComPtr<IQnDbObjMgr> SpaceOfSheet(IQnDbPaper* sheet) {
    ComPtr<IQnDbBlockDef> block;
    if (!sheet || FAILED(sheet->get_SpaceBlock(&block)) || !block) return nullptr;
    return QueryTo<IQnDbObjMgr>(block.Get());
}

// The target sheet of the frame settings: the model sheet inside a viewport.
ComPtr<IQnDbPaper> TargetSheet(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> sheet;
    VARIANT_BOOL inside = VARIANT_FALSE;
    // When the query fails the flag keeps its false value and the current sheet is taken.
    db->get_InsideViewport(&inside);
    if (inside) db->GetModelPaper(&sheet);
    else db->GetCurPaper(&sheet);
    return sheet;
}

ComPtr<IQnDrawingFrame> HolderOf(IQnDbPaper* sheet) {
    ComPtr<IUnknown> unk;
    if (!sheet || FAILED(sheet->GetFrameHolder(&unk)) || !unk) return nullptr;
    return QueryTo<IQnDrawingFrame>(unk.Get());
}

struct FrameSettings {
    double scale = 1.0, first = 0, second = 0;
    LONG mode = 0;
    VARIANT_BOOL flag1 = VARIANT_FALSE, flag2 = VARIANT_FALSE;
};

FrameSettings ReadFrameSettings(IQnDrawingFrame* f) {
    // A getter that fails leaves the default in place (scale 1, offsets 0, mode 0, flags off), so
    // CopySheetFrameSettings compares and copies that default instead of an undefined value.
    FrameSettings s;
    f->get_Scale(&s.scale);
    f->get_FirstOffset(&s.first);
    f->get_SecondOffset(&s.second);
    f->get_FrameMode(&s.mode);
    f->get_FirstFlag(&s.flag1);
    f->get_SecondFlag(&s.flag2);
    return s;
}

bool ConfigFlag(IQnCfgDraft* cfg, const wchar_t* name, LONG* value) {
    qn::Variant v;
    // Success means exactly S_OK here; S_FALSE counts as not found. On a false return the caller's
    // value is untouched, so callers can preset it and use it only after a true one.
    if (!cfg || cfg->GetValue(qn::Bstr(name).Get(), v.Out()) != S_OK) return false;
    // VARIANT_TRUE is stored as -1, so a Boolean is brought to 1 or 0 before it can be compared
    // with, or written as, an integer setting.
    if (v->vt == VT_BOOL) *value = v->boolVal != VARIANT_FALSE ? 1 : 0;
    else if (v->vt == VT_I4) *value = v->lVal;
    else if (v->vt == VT_I2) *value = v->iVal;
    else return false;
    return true;
}

// The merge settings A, B and C, kept to be put back.
class MergeSettingsGuard {
public:
    // The three values are read once, before the paste writes its own. Without a database or its
    // settings object the guard stays empty and tests false.
    explicit MergeSettingsGuard(IQnDbDraft* db) {
        if (db) db->GetMergeSettings(&settings_);
        if (settings_) settings_->get_ValueA(&a_), settings_->get_ValueB(&b_), settings_->get_ValueC(&c_);
    }
    // Runs on each return of MergePastedDrawing after the guard is made, early failures included.
    // The guard outlives both undo steps there, so the merge runs with the paste's values and the
    // old ones come back last.
    ~MergeSettingsGuard() {
        if (settings_) settings_->put_ValueA(a_), settings_->put_ValueB(b_), settings_->put_ValueC(c_);
    }
    MergeSettingsGuard(const MergeSettingsGuard&) = delete;
    MergeSettingsGuard& operator=(const MergeSettingsGuard&) = delete;
    // Null when the settings could not be got, so test the guard before using the arrow.
    IQnMergeSettings* operator->() const { return settings_.Get(); }
    explicit operator bool() const { return static_cast<bool>(settings_); }

private:
    ComPtr<IQnMergeSettings> settings_;
    LONG a_ = 0, b_ = 0, c_ = 0;
};

// The live entities of a space, taken before anything moves them.
std::vector<ComPtr<IQnDbObject>> LiveObjects(IQnDbObjMgr* space) {
    // The vector holds a reference on each object. MergePastedDrawing later takes objects out of
    // the space while walking this list, which would disturb a walk of the space itself and could
    // drop an object's last reference.
    std::vector<ComPtr<IQnDbObject>> out;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) out.push_back(o);
    return out;
}

// The reference a paste as block made loses its marker and takes the document's
// current layer, line type and colour: a modify of the reference, joined to the merge's
// step by the step's combine type.
bool FinishMergedBlock(ScopedTransaction& step, IQnDbDraft* db) {
    ComPtr<IQnOptPath> path;
    ComPtr<IQnDbObject> top;
    // Without an open space there is nothing to search, and that counts as success; false is kept
    // for a clone or a modify that failed.
    if (FAILED(db->GetOptPath(&path)) || !path || FAILED(path->Top(&top)) || !top) return true;
    auto spaceRef = QueryTo<IQnDbBlockRef>(top.Get());
    ComPtr<IQnDbBlockDef> def;
    if (!spaceRef || FAILED(spaceRef->get_BlockDef(&def)) || !def) return true;
    const qn::Bstr owner(CQnGlobalData::GetQnAppID()), name(kMergeBlockMarker);
    // The merge gives back no pointer to the reference it made, so the reference is found by the
    // marker. The walk does not stop at the first match: each live object carrying the marker is
    // treated.
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(QueryTo<IQnDbObjMgr>(def.Get()), QNSTATUS_LIVE)) {
        ComPtr<IQnDbObject> marker;
        if (o->GetExtDataObj(owner.Get(), name.Get(), &marker) != S_OK || !marker) continue;
        ComPtr<IQnDbObject> copy;
        // The changes go to a clone and ModifyDbObject records clone against original, so the
        // object in the drawing is not edited outside the step.
        if (FAILED(o->Clone(&copy)) || !copy) return false;
        copy->RemoveExtDataObj(owner.Get(), name.Get());
        auto entity = QueryTo<IQnDbEntity>(copy.Get());
        ComPtr<IQnAttribData> att;
        if (entity && SUCCEEDED(entity->GetAttData(&att)) && att) {
            ComPtr<IQnLayer> layer;
            ComPtr<IQnLineType> lineType;
            ComPtr<IQnColor> color;
            db->GetCurLayer(&layer);
            db->GetCurLineType(&lineType);
            db->GetCurColor(&color);
            att->put_Layer(layer);
            att->put_LineType(lineType);
            if (color) att->put_Color(color);
            entity->SetAttData(att);
        }
        if (step.ModifyDbObject(copy, o, 0) != Qarn::ERR_OK) return false;
    }
    return true;
}

}  // namespace

std::wstring MergeBlockName(const GUID& id) {
    // StringFromGUID2 writes 38 characters and a terminator, so 64 is ample. Dropping two braces
    // and four hyphens leaves 32 digits, which makes a name of 34 characters with the prefix.
    wchar_t text[64] = {};
    StringFromGUID2(id, text, 64);
    std::wstring name = L"C$";
    for (const wchar_t* c = text; *c; ++c)
        if (*c != L'-' && *c != L'{' && *c != L'}') name.push_back(static_cast<wchar_t>(std::towupper(*c)));
    return name;
}

bool DisplayCheckEnabled(IQnDocument* document) {
    ComPtr<IQnTemplate> tmpl;
    ComPtr<IQnCfgColl> configs;
    // A template or configuration list that cannot be reached leaves the check on, the same answer
    // as when no configuration has the setting.
    if (!document || FAILED(document->GetTemplate(&tmpl)) || !tmpl || FAILED(tmpl->GetConfigurations(&configs)) ||
        !configs)
        return true;
    bool on = true;
    for (const ComPtr<IUnknown>& item : qn::Items(configs)) {
        LONG value = 1;
        // The value counts only when ConfigFlag found one, so a configuration without the setting
        // keeps the answer of those before it.
        if (ConfigFlag(QueryTo<IQnCfgDraft>(item.Get()).Get(), kDisplayCheckSetting, &value)) on = value != 0;
    }
    return on;
}

void SetDisplayCheckFlag(IQnDocument* document, LONG value) { SetDraftConfigValue(document, value); }

bool ScaleAnnotation(IQnDbObject* obj, double factor) {
    for (const AnnotationScaleRule& rule : kAnnotationRules) {
        IUnknown* answered = nullptr;
        // QueryInterface is called directly because the interface id is known only at run time,
        // from the table.
        if (!obj || FAILED(obj->QueryInterface(*rule.iid, reinterpret_cast<void**>(&answered))) || !answered)
            continue;
        // A successful query added a reference. Only the fact of the answer is needed, so it is
        // given back at once; the caller's own reference keeps the object alive.
        answered->Release();
        auto def = QueryTo<IQnDbDisplayDef>(obj);
        if (!def) return false;
        // The base is the scale of the style, not a value read from the annotation: a style scale
        // of 2 with factor 1.5 writes 3. Without a readable style the base is 1 and the factor
        // itself is written.
        double value = 1.0;
        ComPtr<IQnDbSubObject> style;
        if (SUCCEEDED(def->GetStyle(&style)) && style)
            if (auto s = QueryTo<IQnDispStyle>(style.Get())) s->get_Scale(&value);
        qn::Variant v = qn::Variant::FromDouble(value * factor);
        def->SetProperty(rule.property, *v);
        // Called after the property is set, so that the annotation is rebuilt with the new scale.
        def->Generate();
        return true;
    }
    return false;
}

bool CopySheetFrameSettings(ScopedTransaction& step, IQnDbDraft* pasted, IQnDbDraft* db) {
    if (!pasted || !db) return false;
    ComPtr<IQnDbPaper> source;
    pasted->GetCurPaper(&source);
    ComPtr<IQnDbPaper> target = TargetSheet(db);
    auto from = HolderOf(source), to = HolderOf(target);
    if (!from || !to) return false;
    // Both sides are read before anything is created, so equal settings leave the step without an
    // operation. The flags are compared as true or false further down, because two VARIANT_BOOL
    // values can both be true and still differ as numbers.
    const FrameSettings s = ReadFrameSettings(from), t = ReadFrameSettings(to);
    const bool differs = std::fabs(s.scale - t.scale) >= kFrameScaleTolerance ||
                         std::fabs(s.first - t.first) >= kFrameOffsetTolerance ||
                         std::fabs(s.second - t.second) >= kFrameOffsetTolerance || s.mode != t.mode ||
                         (s.flag1 != VARIANT_FALSE) != (t.flag1 != VARIANT_FALSE) ||
                         (s.flag2 != VARIANT_FALSE) != (t.flag2 != VARIANT_FALSE);
    if (!differs) return false;
    ComPtr<IQnDbObject> clone;
    // The target's holder is changed through a clone paired with the original in a modify
    // operation, which lets the undo step own the change.
    if (FAILED(QueryTo<IQnDbObject>(to.Get())->Clone(&clone)) || !clone) return false;
    auto frame = QueryTo<IQnDrawingFrame>(clone.Get());
    ComPtr<IQnDbOptModify> op;
    if (!frame || FAILED(CreateModifyOperation(&op)) || !op) return false;
    frame->put_Scale(s.scale);
    frame->put_FirstOffset(s.first);
    frame->put_SecondOffset(s.second);
    frame->put_FrameMode(s.mode);
    frame->put_FirstFlag(s.flag1);
    frame->put_SecondFlag(s.flag2);
    op->put_DataBase(db);
    op->AddPair(QueryTo<IQnDbObject>(to.Get()), clone);
    double sourceScale = 1.0, targetScale = 1.0;
    source->get_Scale(&sourceScale);
    target->get_Scale(&targetScale);
    // The sheet's scale joins the same operation as a second pair, so both changes are undone
    // together. This point is reached only when the frame settings differ. A sheet that cannot be
    // cloned is left out and the frame settings are still recorded.
    if (std::fabs(sourceScale - targetScale) > kFrameScaleTolerance) {
        ComPtr<IQnDbObject> sheetClone;
        if (SUCCEEDED(QueryTo<IQnDbObject>(target.Get())->Clone(&sheetClone)) && sheetClone)
            if (auto paper = QueryTo<IQnDbPaper>(sheetClone.Get())) {
                paper->put_Scale(sourceScale);
                op->AddPair(QueryTo<IQnDbObject>(target.Get()), sheetClone);
            }
    }
    return step.AddOperation(QueryTo<IQnOperationNode>(op.Get()), 0) == Qarn::ERR_OK;
}

HRESULT MergePastedDrawing(CQnCmdImplVisual& command, PasteState& state, IQnDocument* document, IQnDbDraft* db,
                           bool regionFill, bool asBlock) {
    IQnDbDraft* temporary = state.temporary.Get();
    if (!temporary || !db) return S_FALSE;
    // This point is the seed of the region search, the centre of rotation and scaling, and the
    // block's base point when no region is filled.
    ComPtr<IXYZ> insertion = MakePoint(state.insertion.x, state.insertion.y, state.insertion.z);
    if (!insertion) return E_FAIL;

    // The region around the insertion point.
    ComPtr<IBox> regionBox;
    if (regionFill) {
        ComPtr<IQnDbObjColl> curves;
        ComPtr<IQnLoopFinder> finder;
        ComPtr<IQnGeCurveColl> loop;
        if (FAILED(CreateDbObjColl(&curves)) || FAILED(CreateLoopFinder(&finder)) || !finder) return E_FAIL;
        CollectRegionCurves(db, curves);
        finder->SetObjColl(curves);
        LONG count = 0;
        // The loop search must answer S_OK with at least one curve. Anything else means that no
        // region surrounds the point, which is reported as S_FALSE and not as an error, before the
        // temporary drawing is touched.
        if (finder->FindLoop(insertion, 0, &loop) != S_OK || !loop || FAILED(loop->GetCount(&count)) || count == 0)
            return S_FALSE;
        if (RegionBox(loop, &regionBox) != S_OK || !regionBox) return S_FALSE;
    }

    ComPtr<IQnDbBlockDef> block;
    if (asBlock && (FAILED(CreateBlockDef(&block)) || !block)) return E_FAIL;
    ComPtr<IQnDbPaper> sheet;
    temporary->GetCurPaper(&sheet);
    ComPtr<IQnDbObjMgr> space = SpaceOfSheet(sheet);
    if (!space) return S_FALSE;

    // What the display check compares: copies of the pasted annotations, taken before
    // anything is placed.
    bool displayCheck = DisplayCheckEnabled(document);
    ComPtr<IQnDbObjColl> checked;
    if (displayCheck) {
        ComPtr<IQnDbObjColl> all, picked;
        if (SUCCEEDED(CreateDbObjColl(&all)) && SUCCEEDED(CreateDbObjColl(&checked))) {
            for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) all->AddTail(o, nullptr);
            if (SUCCEEDED(CollectDisplayDefinitions(all, &picked)) && picked)
                for (const ComPtr<IQnDbObject>& o : qn::Items(picked)) {
                    ComPtr<IQnDbObject> copy;
                    // Clones are compared because FitPastedDrawing and the placement below change
                    // the originals; kept references to those would show the changed values on
                    // both sides.
                    if (SUCCEEDED(o->Clone(&copy)) && copy) checked->AddTail(copy, nullptr);
                }
        }
        LONG n = 0;
        if (checked) checked->GetCount(&n);
        // With no annotation copied there is nothing to compare, so neither the merge nor the end
        // of this function runs the check.
        displayCheck = n > 0;
    }

    GUID id{};
    if (asBlock) {
        CoCreateGuid(&id);
        // The name is made from a new GUID, so it does not meet a block already in the document.
        // The same id names the combine type and the block remembered in the state.
        block->put_Name(qn::Bstr(MergeBlockName(id)).Get());
    }
    FitPastedDrawing(document, db, temporary, asBlock);

    // Placement.
    double regionScale = 1.0;
    ComPtr<IXYZ> blockPoint = insertion;
    const bool scalesAnnotations = !asBlock && std::fabs(state.scale - 1.0) > kAnnotationScaleTolerance;
    // Taken after FitPastedDrawing, so the list holds the objects as that step leaves them.
    const std::vector<ComPtr<IQnDbObject>> objects = LiveObjects(space);
    if (regionFill) {
        ComPtr<IBox> content;
        Point3 to, from;
        // ComputeContentBox succeeds even for a space without boxes but then returns an inverted
        // box, which FitIntoRegion refuses; that case also ends as S_FALSE.
        if (FAILED(ComputeContentBox(sheet, &content)) || FAILED(FitIntoRegion(regionBox, content, &to, &from, &regionScale)))
            return S_FALSE;
        ComPtr<IVector> offset;
        if (FAILED(CreateVector(&offset)) || !offset) return E_FAIL;
        // Centre goes onto centre: a region centred at (100, 50) and content centred at (20, 10)
        // give the offset (80, 40). Heights are left alone.
        offset->PutVec(to.x - from.x, to.y - from.y, 0);
        blockPoint = MakePoint(to.x, to.y, 0);
        for (const ComPtr<IQnDbObject>& o : objects) {
            auto entity = QueryTo<IQnDbEntity>(o.Get());
            if (!entity) continue;
            entity->Move(offset);
            // As a block the members are moved but not scaled, since the reference gets
            // regionScale as its own scale further down. Doing both would apply the factor twice.
            if (!asBlock) entity->Scale(blockPoint, regionScale);
            if (scalesAnnotations) ScaleAnnotation(o, state.scale);
        }
    } else {
        ComPtr<IBox> content;
        ComputeContentBox(sheet, &content);
        state.contentBox = content;
        double corner[3] = {0, 0, 0};
        // A caller's drawing has its base in drawing coordinates, so the base takes the place of
        // the box corner. It is cleared so that the shift below does not subtract it a second
        // time.
        if (state.callerDrawing) {
            corner[0] = state.base.x, corner[1] = state.base.y, corner[2] = state.base.z;
            state.base = Point3{};
        } else if (content) {
            // For a space without boxes ComputeContentBox leaves 1e30 as the corner, and using it
            // would throw the objects far outside the drawing. The 1e20 limit catches that value.
            content->GetMinPosCoord(&corner[0], &corner[1], &corner[2]);
            // An empty box (nothing with a box in the space) does not move anything.
            if (!std::isfinite(corner[0]) || std::fabs(corner[0]) >= 1e20 || std::fabs(corner[1]) >= 1e20)
                corner[0] = corner[1] = 0;
        }
        ComPtr<IMatrix> matrix;
        ComPtr<IVector> shift, normal;
        ComPtr<ILine> axis;
        if (FAILED(CreateMatrix(&matrix)) || FAILED(CreateVector(&shift)) || FAILED(CreateLine(&axis))) return E_FAIL;
        // The base is counted from the corner. With a corner at (100, 50), a base of (5, 0) and an
        // insertion point of (200, 200), the shift is (95, 150), which puts the point (105, 50) on
        // the insertion point.
        shift->PutVec(state.insertion.x - corner[0] - state.base.x, state.insertion.y - corner[1] - state.base.y, 0);
        matrix->Move(shift);
        ComPtr<IQnCurCoord> coord;
        // The turn is made in the plane of the current coordinate system; when its normal cannot
        // be read, the Z axis is used.
        if (SUCCEEDED(db->GetCurCoord(&coord)) && coord) coord->GetCurCoordPlnNorm(&normal);
        if (!normal && SUCCEEDED(CreateVector(&normal)) && normal) normal->PutVec(0, 0, 1);
        axis->SetPt(insertion);
        axis->SetDir(normal);
        // The axis passes through the insertion point, so the turn follows the shift that has
        // brought the base there.
        matrix->Rotate(state.angle, axis);
        for (const ComPtr<IQnDbObject>& o : objects) {
            auto entity = QueryTo<IQnDbEntity>(o.Get());
            if (!entity) continue;
            if (!state.originalCoords) {
                entity->Trans(matrix);
                // Geometry follows any difference from 1, while annotations need more than the
                // tolerance: a scale of 1.0005 resizes the entities but leaves the annotations'
                // scale alone.
                if (std::fabs(state.scale - 1.0) > 0) entity->Scale(insertion, state.scale);
                if (scalesAnnotations) ScaleAnnotation(o, state.scale);
            }
        }
    }
    ComPtr<IQnDbBlockRef> ref;
    if (asBlock) {
        auto members = QueryTo<IQnDbObjMgr>(block.Get());
        for (const ComPtr<IQnDbObject>& o : objects) {
            if (!QueryTo<IQnDbEntity>(o.Get())) continue;
            // Each object leaves the space before it enters the block, so it is not held by both.
            // The list keeps it alive in between. Objects that are not entities stay behind in the
            // space.
            space->RemoveItem(o);
            members->InsertTail(o, nullptr);
        }
        ComPtr<IQnDbObjMgr> defs;
        temporary->GetBlockDefMgr(&defs);
        QueryTo<IQnDbObject>(block.Get())->SetStatus(QNSTATUS_LIVE);
        // The definition goes into the temporary drawing, not the document, because that drawing
        // is the source the merge reads.
        if (defs) defs->AddTail(QueryTo<IQnDbObject>(block.Get()), nullptr);
        block->put_BasePoint(blockPoint);
        if (FAILED(CreateBlockRef(&ref)) || !ref) return E_FAIL;
        ref->put_BlockDef(block);
        // Insertion point and base point are the same, so at scale 1 the members appear exactly
        // where the placement left them, and a region scale works about the region's centre.
        ref->put_InsertPoint(blockPoint);
        ref->put_XScale(regionScale), ref->put_YScale(regionScale), ref->put_ZScale(regionScale);
        auto refObj = QueryTo<IQnDbObject>(ref.Get());
        const qn::Bstr owner(CQnGlobalData::GetQnAppID()), name(kMergeBlockMarker);
        refObj->RemoveExtDataObj(owner.Get(), name.Get());
        ComPtr<IQnNamedValue> marker;
        if (SUCCEEDED(CreateKernelObject<IQnNamedValue>(QNKINDLIST_DRAFT, DbKindNamedData, nullptr, &marker)) && marker) {
            // FinishMergedBlock looks for this owner and name after the merge, so both places must
            // use the same pair.
            marker->put_Owner(owner.Get());
            marker->put_Name(name.Get());
            marker->put_Value(*qn::Variant::FromBool(true));
            refObj->AddExtDataObj(QueryTo<IQnDbObject>(marker.Get()));
        }
        refObj->SetStatus(QNSTATUS_LIVE);
        space->AddTail(refObj, nullptr);
        QueryTo<IQnDbEntity>(ref.Get())->Generate();
    }

    // The merge.
    ComPtr<IQnDbOptMerge> merge;
    if (FAILED(CreateKernelObject<IQnDbOptMerge>(QNKINDLIST_DRAFT, DbKindOptMerge, nullptr, &merge)) || !merge)
        return E_FAIL;
    // Has to be set before the merge is added to the step. The same merge object is handed to
    // CheckChangedDisplayData at the end.
    if (displayCheck) merge->EnableDisplayCheck();
    ComPtr<IQnProgressMeter> meter;
    if (SUCCEEDED(QueryTo<IQnDataBase>(db)->GetProgressMeter(&meter)) && meter) merge->SetProgressMeter(meter);
    MergeSettingsGuard settings(db);
    // Set when objects are merged loose and the target sheet's frame is free. It also decides
    // whether the frame settings are copied and the selection is refreshed below.
    LONG c = (!asBlock && SheetFrameIsFree(db)) ? 1 : 0;
    if (settings) {
        settings->put_ValueC(c);
        if (document) {
            ComPtr<IQnCfgDraft> cfg;
            FindTemplateConfiguration(document, &cfg);
            LONG a = 0, b = 0;
            if (ConfigFlag(cfg, kPasteMergeSetting, &a)) settings->put_ValueA(a);
            if (ConfigFlag(cfg, kAllowRecursionSetting, &b)) settings->put_ValueB(b);
        }
        // Starts as true, so a flag that cannot be read counts as modified and the configured
        // values stay.
        VARIANT_BOOL modified = VARIANT_TRUE;
        QueryTo<IQnDataBase>(temporary)->get_ModifyFlag(&modified);
        LONG dbId = 0;
        if (auto obj = QueryTo<IQnDbObject>(db)) obj->GetPID(&dbId);
        // An unmodified drawing that comes from this process and this very database is merged with
        // A and B at 0, whatever the configuration says; the test therefore has to follow the
        // configuration.
        if (state.sourceProcess == static_cast<LONG>(GetCurrentProcessId()) &&
            state.sourceDatabase == dbId && modified == VARIANT_FALSE)
            settings->put_ValueA(0), settings->put_ValueB(0);
    }
    merge->put_DataBase(db);
    merge->SetSourceDataBase(QueryTo<IQnDataBase>(temporary));
    merge->put_ContentOnly(VARIANT_TRUE);

    // One undo step: the merge, the frame settings and the frame, and the marker's
    // removal from the reference it put in the drawing (joined by the combine type).
    const qn::Bstr combine(L"paste:" + MergeBlockName(id));
    {
        // The braces end this transaction before the second one for the block begins.
        ScopedTransaction step(command, 0);
        if (!step.Begun()) return E_FAIL;
        if (asBlock && step.SetCombineType(combine.Get(), 0) != Qarn::ERR_OK) return E_FAIL;
        // The result is not tested, because false also means that the settings already agree. The
        // merge goes on either way.
        if (c && !SheetFrameIsFree(temporary)) CopySheetFrameSettings(step, temporary, db);
        if (step.AddOperation(QueryTo<IQnOperationNode>(merge.Get()), 0) != Qarn::ERR_OK) return E_FAIL;
        if (!AttachFrameObject(step, state, db)) return E_FAIL;
        if (step.Commit(0) != Qarn::ERR_OK) return E_FAIL;
    }
    if (c) {
        if (auto session = QueryTo<IQnDftSession>(GetDocumentSession(document))) {
            ComPtr<IQnSessionFlag> flag;
            ComPtr<IQnSelectionSet> selection;
            session->GetSessionFlag(&flag);
            session->GetSelectionSet(&selection);
            // The flag is raised just for the duration of the selection notice and lowered
            // straight after it.
            if (flag) flag->put_Flag(VARIANT_TRUE);
            if (selection) selection->SelectionChanged();
            if (flag) flag->put_Flag(VARIANT_FALSE);
        }
    }
    if (asBlock) {
        state.lastBlockName = MergeBlockName(id);
        double x = 0, y = 0, z = 0;
        blockPoint->GetXYZ(&x, &y, &z);
        state.lastBlockPoint[0] = x, state.lastBlockPoint[1] = y;
        state.lastBlockScale = state.scale;
        // The merge is already committed here, so a failure in this second step does not change
        // the S_OK result. Using the same combine type ties it to the first step for undo.
        ScopedTransaction step(command, 0);
        if (step.Begun() && step.SetCombineType(combine.Get(), 0) == Qarn::ERR_OK && FinishMergedBlock(step, db))
            (void)step.Commit(0);
    }
    if (displayCheck) CheckChangedDisplayData(command, checked, merge, asBlock);
    return S_OK;
}

}  // namespace qn::clip
