// The rules of the copy commands (clipboard/copy_set.h).
#include "clipboard/copy_set.h"

#include <cmath>
#include <cwctype>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/frame.h"
#include "qn/kernel/walk.h"

namespace qn::clip {

namespace {

constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

// The limit is tested by subtraction, so a + b is not formed when it would overflow. This relies
// on b being zero or more, as object counts are.
LONG SaturatedAdd(LONG a, LONG b) { return a > kLongMax - b ? kLongMax : a + b; }

// The counts ask this beside the block-reference query, so an object that answers both interfaces
// counts as one object and is not followed into a definition.
bool IsViewport(IUnknown* obj) { return static_cast<bool>(QueryTo<IQnDbViewport>(obj)); }

// The identity of an object, for maps keyed by object.
IUnknown* Identity(IUnknown* obj) {
    if (!obj) return nullptr;
    // COM returns the same IUnknown pointer for every such query on one object, while its other
    // interface pointers may differ, so only this one works as a key.
    return QueryTo<IUnknown>(obj).Get();   // the object keeps itself alive; the key is only compared
}

// Counts a definition's objects depth first. The done map stores finished totals, so a block
// referenced many times is walked once; open holds the definitions on the current path, to stop
// cycles. A block with 3 lines and two references to a block of 5 lines gives 3 + 2 * (1 + 5) =
// 15.
LONG DeepCount(IQnDbBlockDef* def, std::unordered_map<IUnknown*, LONG>& done, std::set<IUnknown*>& open) {
    auto mgr = QueryTo<IQnDbObjMgr>(def);
    if (!mgr) return 0;
    IUnknown* key = Identity(def);
    if (auto it = done.find(key); it != done.end()) return it->second;
    open.insert(key);
    LONG n = 0;
    for (const ComPtr<IQnDbObject>& o : qn::Items(mgr)) {
        n = SaturatedAdd(n, 1);
        auto ref = QueryTo<IQnDbBlockRef>(o.Get());
        if (!ref || IsViewport(o.Get())) continue;
        ComPtr<IQnDbBlockDef> inner;
        if (FAILED(ref->get_BlockDef(&inner)) || !inner) continue;
        if (open.count(Identity(inner))) continue;   // a cycle counts the reference only
        n = SaturatedAdd(n, DeepCount(inner, done, open));
    }
    // Leaving the path here lets a later sibling reference use the stored total; otherwise it
    // would be taken for a cycle and count 1.
    open.erase(key);
    done[key] = n;
    return n;
}

}  // namespace

bool IsPartBlockName(std::wstring_view name) {
    // The two marks may stand anywhere and in either order: "*PartBlk7" matches, "PartBlk7"
    // without the asterisk does not.
    std::wstring lower(name);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lower.find(L'*') != std::wstring::npos && lower.find(L"partblk") != std::wstring::npos;
}

// An object that is no entity, or whose attribute data or layer cannot be reached, counts as not
// locked and therefore stays in the copy.
bool IsOnLockedLayer(IQnDbObject* obj) {
    auto entity = QueryTo<IQnDbEntity>(obj);
    if (!entity) return false;
    ComPtr<IQnAttribData> att;
    ComPtr<IQnLayer> layer;
    if (SUCCEEDED(entity->GetAttData(&att)) && att) att->get_Layer(&layer);
    VARIANT_BOOL locked = VARIANT_FALSE;
    if (layer) layer->get_Lock(&locked);
    return locked == VARIANT_TRUE;
}

bool LeftOutOfCopy(IQnDbObject* obj, LONG editMode) {
    if (!obj) return true;
    // The two rules exclude each other: in this mode locked layers are not looked at, so an entity
    // on one is still copied.
    if (editMode == kPartBlockEditMode) {
        auto ref = QueryTo<IQnDbBlockRef>(obj);
        if (!ref) return false;
        ComPtr<IQnDbBlockDef> def;
        qn::Bstr name;
        if (SUCCEEDED(ref->get_BlockDef(&def)) && def) def->get_Name(name.Out());
        return IsPartBlockName(name.View());
    }
    return IsOnLockedLayer(obj);
}

HRESULT BuildCopySet(IQnDbDraft* db, IQnDbObjColl* source, IQnDbObjColl** out) {
    if (!out) return E_POINTER;
    ComPtr<IQnDbObjColl> set;
    HRESULT hr = CreateDbObjColl(&set);
    if (FAILED(hr)) return hr;
    // Without a database the mode stays 0, so the locked-layer rule applies.
    LONG mode = 0;
    if (db) db->get_EditMode(&mode);
    for (const ComPtr<IQnDbObject>& o : qn::Items(source))
        if (!LeftOutOfCopy(o, mode)) set->AddTail(o, nullptr);
    *out = set.Detach();
    return S_OK;
}

IQnDbPaper* GetFrameSheet(IQnDbDraft* db) {
    if (!db) return nullptr;
    ComPtr<IQnOptPath> path;
    ComPtr<IQnDbObject> top;
    if (FAILED(db->GetOptPath(&path)) || !path || FAILED(path->Top(&top)) || !top) return nullptr;
    if (IsViewport(top.Get())) {
        ComPtr<IQnDbPaper> model;
        db->GetModelPaper(&model);
        return model.Get();   // the database holds its model sheet
    }
    return QueryTo<IQnDbPaper>(top.Get()).Get();   // the operation path holds it
}

LONG AddRelatedObjects(IQnDbDraft* db, IQnDbObjColl* copySet) {
    if (!db || !copySet) return 0;
    LONG count = 0;
    copySet->GetCount(&count);
    // An empty set has no parts to relate, so the frame lookup is skipped.
    if (count == 0) return 0;
    IQnDbPaper* sheet = GetFrameSheet(db);
    if (!sheet) return 0;

    // The sheet's frames: its holder and the live entries of the holder's frame list.
    std::vector<ComPtr<IQnDrawingFrame>> frames;
    ComPtr<IUnknown> holderUnk;
    sheet->GetFrameHolder(&holderUnk);
    if (auto holder = QueryTo<IQnDrawingFrame>(holderUnk.Get())) {
        frames.push_back(holder);
        ComPtr<IQnFrameList> list;
        if (SUCCEEDED(holder->GetFrameList(&list)) && list)
            for (const ComPtr<IQnDbObject>& o : qn::StatusItems(list, QNSTATUS_LIVE))
                if (auto f = QueryTo<IQnDrawingFrame>(o.Get())) frames.push_back(f);
    }
    if (frames.empty()) return 0;

    // Parts to their frame, the first frame that names a part keeping it.
    std::map<IUnknown*, IQnDrawingFrame*> blockParts, attached;
    // The maps hold bare frame pointers; the frames vector owns the references and must outlive
    // them. Since emplace does not overwrite, the holder, pushed first, wins over listed frames
    // that name the same part.
    for (auto& f : frames) {
        for (LONG i = 0; i < 4; ++i) {
            ComPtr<IQnDbBlockRef> part;
            if (SUCCEEDED(f->GetFramePart(i, &part)) && part)
                if (auto ref = QueryTo<IQnDbBlockRef>(part.Get())) blockParts.emplace(Identity(ref), f.Get());
        }
        ComPtr<IQnMechFrame> mech;
        if (SUCCEEDED(f->GetMechFrame(&mech)) && mech) attached.emplace(Identity(mech), f.Get());
    }

    // The set only filters repeats. It is ordered by address, so the vector is what gives the
    // appended frames a repeatable order.
    std::vector<IQnDrawingFrame*> touched;   // in the order first met
    std::set<IQnDrawingFrame*> touchedSet;
    std::set<IUnknown*> present;              // frames already in the copy set
    auto touch = [&](IQnDrawingFrame* f) {
        if (touchedSet.insert(f).second) touched.push_back(f);
    };
    for (const ComPtr<IQnDbObject>& o : qn::Items(copySet)) {
        IUnknown* id = Identity(o);
        if (QueryTo<IQnDbBlockRef>(o.Get())) {
            if (auto it = blockParts.find(id); it != blockParts.end()) touch(it->second);
        } else if (QueryTo<IQnMechFrame>(o.Get())) {
            if (auto it = attached.find(id); it != attached.end()) touch(it->second);
        } else if (auto f = QueryTo<IQnDrawingFrame>(o.Get())) {
            present.insert(Identity(f));
        }
    }
    LONG appended = 0;
    // Appending waits until the walk is over, so the collection does not grow while it is iterated
    // and a frame standing after its own part is already known as present.
    for (IQnDrawingFrame* f : touched) {
        if (present.count(Identity(f))) continue;
        if (auto obj = QueryTo<IQnDbObject>(f); obj && SUCCEEDED(copySet->AddTail(obj, nullptr))) ++appended;
    }
    return appended;
}

LONG CountObjectsDeep(IQnDbBlockRef* ref) {
    if (!ref) return 0;
    ComPtr<IQnDbBlockDef> def;
    if (FAILED(ref->get_BlockDef(&def)) || !def) return 0;
    std::unordered_map<IUnknown*, LONG> done;
    std::set<IUnknown*> open;
    return DeepCount(def, done, open);
}

// The limit is checked before each reference, not inside one: at 39999 a reference is still
// followed to its full depth, at 40000 it adds 1. A followed reference to an empty block adds 0.
LONG CountForBasePoint(IQnDbObjColl* objects) {
    LONG n = 0;
    for (const ComPtr<IQnDbObject>& o : qn::Items(objects)) {
        auto ref = QueryTo<IQnDbBlockRef>(o.Get());
        if (ref && !IsViewport(o.Get()) && n < kDeepCountLimit) n = SaturatedAdd(n, CountObjectsDeep(ref));
        else n = SaturatedAdd(n, 1);
    }
    return n;
}

Point3 CopyBasePoint(const Point3& picked, IBox* box) {
    double x = 0, y = 0, z = 0;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (box) box->IsEmpty(&empty);
    // Short-circuit order matters: the box is asked for its corner only when it exists and is not
    // empty. With a pick of (10, 10, 0) and a minimum corner of (3, 4, 0) the result is (7, 6, 0).
    if (!box || empty != VARIANT_FALSE || FAILED(box->GetMinPosCoord(&x, &y, &z)) ||
        std::fabs(x) >= CMT::GetInfinite())
        return picked;
    return {picked.x - x, picked.y - y, picked.z - z};
}

PlaneRect PreviewPlane(LONG framingMode, IBox* extents, const PlaneRect& viewPlane) {
    if (framingMode != 1 || !extents) return viewPlane;
    VARIANT_BOOL empty = VARIANT_TRUE;
    extents->IsEmpty(&empty);
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    if (empty != VARIANT_FALSE || FAILED(extents->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1))) return viewPlane;
    // The width and height grow by 20 because the origin has already moved by 10: extents from (0,
    // 0) to (100, 50) give x -10, y -10, width 120, height 70.
    return {x0 - 10, y0 - 10, (x1 - x0) + 20, (y1 - y0) + 20};
}

}  // namespace qn::clip
