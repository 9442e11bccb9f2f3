// The block-building helpers of paste (clipboard/paste_blocks.h).
//
// Frame points. PlaceFramePoints computes the anchor points A and B of a mechanical
// drawing frame once the pasted drawing was scaled by s (the gap g scales with it):
//   - no title block, no frame object: A = (W s / 2, -H s / 2), B = A - (g, 0), quadrant 0;
//   - no title block, a frame object of factor f: s := s / f, the object's box scaled by s
//     about the origin, A its upper right corner, B = (x2 - g, y1) when the box is at most
//     g wide, else its lower left corner; quadrant 0;
//   - a title block: the quadrant of its title base point T (moved by the reference's
//     insertion point); with a frame object the box's corners by quadrant (G the larger of
//     the box's width and g), without one A = T s and B = A -/+ (g, 0).
// PlaceFramePointsAtBase lifts the box's lower edge to the frame object's base point when
// that lies above it.
#include "clipboard/paste_blocks.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <limits>
#include <set>

#include "clipboard/copy_set.h"
#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"

namespace qn::clip {

namespace {

IUnknown* Identity(IUnknown* obj) { return obj ? QueryTo<IUnknown>(obj).Get() : nullptr; }

bool Positive(double v) { return std::isfinite(v) && v > 0; }

using XYZ = Point3;

XYZ Coords(IXYZ* p) {
    XYZ c;
    if (p) p->GetXYZ(&c.x, &c.y, &c.z);
    return c;
}

// The point-valued named data of an object under an owner key; false when it has none.
bool NamedPoint(IQnDbObject* obj, const wchar_t* owner, const wchar_t* name, XYZ* out) {
    if (!obj) return false;
    ComPtr<IQnDbObject> data;
    if (obj->GetExtDataObj(qn::Bstr(owner).Get(), qn::Bstr(name).Get(), &data) != S_OK || !data) return false;
    auto value = QueryTo<IQnNamedValue>(data.Get());
    ComPtr<IXYZ> p;
    if (!value || value->get_Point(&p) != S_OK || !p) return false;
    *out = Coords(p);
    return true;
}

// The title base point of a title block reference moved by its insertion point.
bool TitleBasePoint(IQnDbBlockRef* ref, XYZ* out) {
    XYZ t;
    if (!NamedPoint(QueryTo<IQnDbObject>(ref), CQnGlobalData::GetQnAppID(), kTitleBasePointName, &t)) return false;
    ComPtr<IXYZ> insert;
    ref->get_InsertPoint(&insert);
    const XYZ at = Coords(insert);
    *out = {t.x + at.x, t.y + at.y, t.z + at.z};
    return true;
}

struct FrameBox {
    double x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
};

// The frame object's box scaled by s about the origin; with atBase its lower edge lifted
// to the object's base point when that lies above it.
FrameBox ScaledFrameBox(IQnMechFrame* frame, double s, bool recompute, bool atBase) {
    FrameBox b;
    if (recompute) frame->CalBox();
    ComPtr<IBox> box;
    if (SUCCEEDED(frame->GetBox(&box)) && box) box->GetBoxCoord(&b.x1, &b.y1, &b.z1, &b.x2, &b.y2, &b.z2);
    b.x1 *= s, b.y1 *= s, b.z1 *= s, b.x2 *= s, b.y2 *= s, b.z2 *= s;
    if (atBase) {
        ComPtr<IXYZ> base;
        if (SUCCEEDED(frame->GetBasePoint(&base)) && base) {
            const XYZ p = Coords(base);
            if (p.y > b.y1) b.y1 = p.y;
        }
    }
    return b;
}

HRESULT FramePoints(IQnDbBlockRef* title, IQnMechFrame* frame, double gap, double width, double height,
                    double scale, IXYZ* a, IXYZ* b, LONG* quadrant, bool atBase) {
    if (!a || !b || !quadrant) return E_INVALIDARG;
    if (!Positive(scale) || !Positive(width) || !Positive(height) || !std::isfinite(gap)) return E_INVALIDARG;
    double factor = 1.0;
    if (frame) frame->get_ScaleFactor(&factor);
    if (!Positive(factor)) return E_INVALIDARG;
    const double g = gap * scale;
    double s = scale;
    XYZ pa, pb;
    LONG q = 0;
    if (!title) {
        if (!frame) {
            pa = {width * s * 0.5, -height * s * 0.5, 0};
            pb = {pa.x - g, pa.y, 0};
        } else {
            s /= factor;
            const FrameBox fb = ScaledFrameBox(frame, s, false, atBase);
            pa = {fb.x2, fb.y2, fb.z2};
            pb = std::fabs(fb.x2 - fb.x1) <= g ? XYZ{fb.x2 - g, fb.y1, 0} : XYZ{fb.x1, fb.y1, 0};
        }
    } else {
        q = TitleBaseQuadrant(title);
        XYZ t;
        TitleBasePoint(title, &t);
        if (frame) {
            s /= factor;
            const FrameBox fb = ScaledFrameBox(frame, s, true, atBase);
            const double G = std::max(std::fabs(fb.x2 - fb.x1), g);
            switch (q) {
                case 2: pa = {fb.x2, fb.y1, fb.z1}, pb = {fb.x2 - G, fb.y2, fb.z2}; break;
                case 1: pa = {fb.x1, fb.y1, fb.z1}, pb = {fb.x1 + G, fb.y2, fb.z2}; break;
                case 3: pa = {fb.x1, fb.y2, fb.z2}, pb = {fb.x1 + G, fb.y1, fb.z1}; break;
                default: pa = {fb.x2, fb.y2, fb.z2}, pb = {fb.x2 - G, fb.y1, fb.z1}; break;   // 4 or 0
            }
        } else {
            pa = {t.x * s, t.y * s, t.z * s};
            pb = {q == 1 || q == 3 ? pa.x + g : pa.x - g, pa.y, pa.z};
        }
    }
    a->PutXYZ(pa.x, pa.y, pa.z);
    b->PutXYZ(pb.x, pb.y, pb.z);
    *quadrant = q;
    return S_OK;
}

void ClearDeep(IQnDbBlockRef* ref, std::set<IUnknown*>& inside) {
    if (auto obj = QueryTo<IQnDbObject>(ref)) obj->ClearStatus(QNSTATUS_LIVE);
    ComPtr<IQnDbBlockDef> def;
    if (!ref || FAILED(ref->get_BlockDef(&def)) || !def) return;
    if (!inside.insert(Identity(def)).second) return;   // a block inside itself: done already
    if (auto mgr = QueryTo<IQnDbObjMgr>(def.Get()))
        for (const ComPtr<IQnDbObject>& o : qn::Items(mgr)) {
            if (auto nested = QueryTo<IQnDbBlockRef>(o.Get())) ClearDeep(nested, inside);
            else if (o) o->ClearStatus(QNSTATUS_LIVE);
        }
    def->ClearStatus(QNSTATUS_LIVE);
}

}  // namespace

HRESULT CreateMechanicalObject(LONG kind, IUnknown* outer, IQnMechFrame** out) {
    if (!out) return E_POINTER;
    auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (!factories) return E_UNEXPECTED;
    qn::Bstr name(QN_MECHANICAL_FACTORY);
    if (!name.Get()) return E_OUTOFMEMORY;
    ComPtr<IUnknown> made;
    HRESULT hr = factories->CreateModuleObject(name.Get(), kind, outer, &made);
    if (FAILED(hr)) return hr;
    if (!made) return E_FAIL;
    auto frame = QueryTo<IQnMechFrame>(made.Get());
    if (!frame) return E_NOINTERFACE;
    *out = frame.Detach();
    return S_OK;
}

LONG MoveObjectBefore(IQnDbObjMgr* mgr, IQnDbObject* anchor, IQnDbObject* moved) {
    if (!mgr || !anchor || !moved) return 0;
    POSITION at = nullptr;
    if (mgr->Find(anchor, &at) != S_OK || !at) return 0;
    if (Identity(anchor) == Identity(moved)) return 1;   // before itself: where it is
    POSITION was = nullptr;
    if (mgr->Find(moved, &was) == S_OK && was) mgr->RemoveAt(was);
    at = nullptr;
    if (mgr->Find(anchor, &at) == S_OK && at) mgr->InsertBefore(at, moved, nullptr);
    else mgr->InsertHead(moved, nullptr);
    return 1;
}

bool CopySubObject(IQnDbObject* source, IQnDbObject** copy) {
    if (!copy || !QueryTo<IQnDbSubObject>(source)) return false;
    ComPtr<IQnDbSubObjCopy> made;
    if (FAILED(CreateKernelObject<IQnDbSubObjCopy>(QNKINDLIST_DRAFT, DbKindSubObjCopy, nullptr, &made)) || !made)
        return false;
    if (FAILED(made->CopyFrom(source))) return false;
    made->SetStatus(kSubObjectCopyStatus);
    *copy = QueryTo<IQnDbObject>(made.Get()).Detach();
    return true;
}

bool ElementCodeIsRenewed(LONG code) {
    for (LONG c : {-86, -84, -83, -82, -81, -74, -73, -71, -70, -68, -67})
        if (code == c) return true;
    return false;
}

void RenewElementData(IQnDbObject* obj) {
    if (!obj) return;
    ComPtr<IQnDbObject> data;
    obj->GetExtDataObj(qn::Bstr(kElementOwner).Get(), qn::Bstr(kElementCodeName).Get(), &data);
    auto code = QueryTo<IQnNamedInteger>(data.Get());
    if (!code) {
        RenewElementSubObjects(obj);
        return;
    }
    LONG value = -100;
    code->get_IntValue(&value);
    if (ElementCodeIsRenewed(value)) RenewElementSubObjects(obj);
}

void RenewElementSubObjects(IQnDbObject* obj) {
    // The annotations whose style is their shared display data, in the order they are
    // asked for; an object answers one of them.
    const bool annotation = QueryTo<IQnDbDispDef6612>(obj) || QueryTo<IQnDbDispDef6614>(obj) ||
                            QueryTo<IQnDbDispDef6613>(obj) || QueryTo<IQnDbDispDef6615>(obj);
    auto def = QueryTo<IQnDbDisplayDef>(obj);
    if (!annotation || !def) return;
    ComPtr<IQnDbSubObject> style;
    if (FAILED(def->GetStyle(&style)) || !style) return;
    ComPtr<IQnDbObject> copy;
    if (!CopySubObject(style, &copy)) return;
    def->ClearDispData();
    def->SetStyle(QueryTo<IQnDbSubObject>(copy.Get()));
}

ComPtr<IQnDbBlockRef> CreateBlockWithReference(IQnDbObjMgr* defs, IQnDbObjMgr* target, IQnDbObjColl* objects,
                                               IXYZ* point, IQnAttribData* attributes) {
    if (!defs || !target || !point) return nullptr;
    ComPtr<IQnDbBlockDef> def;
    ComPtr<IQnDbBlockRef> ref;
    if (FAILED(CreateBlockDef(&def)) || FAILED(CreateBlockRef(&ref))) return nullptr;
    def->put_Name(qn::Bstr(NewAnonymousBlockName(defs)).Get());
    LONG flags = 0;
    def->get_Flags(&flags);
    def->put_Flags(flags | 0x3);   // anonymous, made of pasted objects
    // The objects become the block's content (owned by it, live in the drawing), the block
    // and its reference members of the drawing: what the merge walks.
    auto content = QueryTo<IQnDbObjMgr>(def.Get());
    for (const ComPtr<IQnDbObject>& o : qn::Items(objects))
        if (o && SUCCEEDED(content->AddTail(o, nullptr))) o->SetStatus(QNSTATUS_LIVE);
    def->put_BasePoint(point);
    auto defObj = QueryTo<IQnDbObject>(def.Get());
    defObj->SetStatus(kMadeBlockStatus | QNSTATUS_LIVE);
    defs->AddTail(defObj, nullptr);

    ref->put_BlockDef(def);
    ref->put_InsertPoint(point);
    if (attributes) ref->SetAttData(attributes);
    ref->CalBox();
    auto refObj = QueryTo<IQnDbObject>(ref.Get());
    target->AddTail(refObj, nullptr);
    refObj->SetStatus(QNSTATUS_LIVE);
    return ref;
}

long long AnonymousBlockNumber(std::wstring_view name) {
    const std::wstring_view prefix = kAnonymousPrefix;
    if (name.substr(0, prefix.size()) != prefix) return -1;
    std::size_t i = 0;
    while (i < name.size() && prefix.find(name[i]) != std::wstring_view::npos) ++i;
    long long n = 0;
    for (; i < name.size() && name[i] >= L'0' && name[i] <= L'9'; ++i) {
        n = n * 10 + (name[i] - L'0');
        if (n >= std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
    }
    return n;
}

std::wstring NewAnonymousBlockName(IQnDbObjMgr* defs) {
    long long max = 0;
    for (const ComPtr<IQnDbObject>& o : qn::Items(defs)) {
        auto def = QueryTo<IQnDbBlockDef>(o.Get());
        if (!def || !QueryTo<IQnDbObjMgr>(o.Get())) continue;
        qn::Bstr name;
        def->get_Name(name.Out());
        const long long n = AnonymousBlockNumber(name.View());
        // A number at the top of the range would wrap round: it is passed over.
        if (n < std::numeric_limits<LONG>::max() && n > max) max = n;
    }
    return std::wstring(kAnonymousPrefix) + std::to_wstring(max + 1);
}

LONG QuadrantOf(double x, double y) {
    if (x < 0 && y > 0) return 1;
    if (x > 0 && y > 0) return 2;
    if (x < 0 && y < 0) return 3;
    if (x > 0 && y < 0) return 4;
    return 0;
}

LONG TitleBaseQuadrant(IQnDbBlockRef* ref) {
    XYZ t;
    if (!ref || !NamedPoint(QueryTo<IQnDbObject>(ref), CQnGlobalData::GetQnAppID(), kTitleBasePointName, &t))
        return 0;
    return QuadrantOf(t.x, t.y);
}

HRESULT PlaceFramePoints(IQnDbBlockRef* title, IQnMechFrame* frame, double gap, double width, double height,
                         double scale, IXYZ* a, IXYZ* b, LONG* quadrant) {
    return FramePoints(title, frame, gap, width, height, scale, a, b, quadrant, false);
}

HRESULT PlaceFramePointsAtBase(IQnDbBlockRef* title, IQnMechFrame* frame, double gap, double width,
                               double height, double scale, IXYZ* a, IXYZ* b, LONG* quadrant) {
    return FramePoints(title, frame, gap, width, height, scale, a, b, quadrant, true);
}

void ClearPastedStatusDeep(IQnDbBlockRef* ref) {
    std::set<IUnknown*> inside;
    ClearDeep(ref, inside);
}

BOOL SheetFrameInUse(IQnDrawingFrame* holder, IQnDbDraft* db) {
    if (!holder) return FALSE;
    // The parts in the holder's order: the first two, the frame object, the other two.
    auto part = [&](LONG i) {
        ComPtr<IQnDbBlockRef> p;
        return SUCCEEDED(holder->GetFramePart(i, &p)) && p;
    };
    ComPtr<IQnMechFrame> mech;
    if (part(0) || part(1) || (SUCCEEDED(holder->GetMechFrame(&mech)) && mech) || part(2) || part(3)) return TRUE;
    ComPtr<IQnFrameList> list;
    if (FAILED(holder->GetFrameList(&list)) || !list) return FALSE;
    POSITION head = nullptr;
    list->GetHeadPosition(&head);
    if (!head) return FALSE;
    auto listObj = QueryTo<IQnDbObject>(list.Get());
    return listObj && CPIDManager::GetDbPIDMgr(db).IsDependByOtherObjs(listObj) ? TRUE : FALSE;
}

BOOL SheetFrameIsFree(IQnDbDraft* db) {
    if (!db) return FALSE;
    ComPtr<IQnDbPaper> sheet;
    ComPtr<IUnknown> holder;
    if (SUCCEEDED(db->GetCurPaper(&sheet)) && sheet) sheet->GetFrameHolder(&holder);
    return SheetFrameInUse(QueryTo<IQnDrawingFrame>(holder.Get()), db) ? FALSE : TRUE;
}

}  // namespace qn::clip
