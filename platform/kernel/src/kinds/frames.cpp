// The frame kinds: drawing frames (a sheet's frame holder and the entries of its frame
// list), mechanical frame objects (a sheet's border and title block), the frame
// operation, and the module factory "MechanicalCF" (see qn/kernel/frame.h).
#include "entities.h"
#include "kinds/frames.h"
#include "kinds/kind_table.h"
#include "operations.h"

#include "qn/kernel/frame.h"
#include "qn/os/region.h"

#include <array>
#include <cmath>
#include <memory>

namespace qn::kernel::detail {

// Keeps a sheet's drawing frame, with the entries of its frame list, and the mechanical frame that
// draws the border and title block. The holder keeps its mechanical frame by a strong reference,
// while that frame refers back only weakly to the sheet and finds the frame list through the
// sheet's holder. The frame operation fits the mechanical frame to the holder's sizes, may attach
// the two, and keeps clones from before and after for undo and redo. The free functions near the
// end create, merge and compare holders on behalf of a sheet.
class CDrawingFrame;

namespace {

// A holder's frame list: its entries are owned by the holder.
class CFrameList : public KObjectRoot, public MgrMethods<IQnFrameList> {
public:
    QN_BEGIN_INTERFACE_MAP(CFrameList)
        QN_INTERFACE_ENTRY(IQnFrameList)
        QN_INTERFACE_ENTRY(IQnDbObjMgr)
        QN_INTERFACE_ENTRY(IQnDbObjColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnFrameList)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void OnAdded(QnPositionNode* n) override;
    // The place among the entries of the one that becomes current when it joins (a loaded
    // holder names its current entry before its entries join its list); -1 for none.
    LONG pendingCurrent = -1;
};

// Zero, negative numbers, NaN and infinities all fail, which makes this the common test for scales
// and paper sizes.
bool Positive(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Drawing frame.
class CDrawingFrame : public KObjectRoot, public FieldKind<CDrawingFrame, DbObjectImpl<IQnDrawingFrame>> {
public:
    static constexpr LONG kKind = DbKindDrawingFrame;
    double scale = 1;
    bool hasScale = false;
    // These act as the paper's width and height: FitToFrame copies them to the mechanical frame
    // and GetStandardPaper matches them to a sheet size. The defaults read as A4 with orientation
    // 0.
    double offset1 = 297, offset2 = 210;
    LONG mode = 0;
    bool flag1 = false, flag2 = false;
    ComPtr<IQnDbBlockRef> part0, part1, part2, part3;
    ComPtr<IQnMechFrame> mech;
    // The frame list is not among these fields. TakeContent, Write, Read and SameContent each deal
    // with it separately, and a change to how the list is kept has to be followed there.
    static constexpr auto Fields() {
        return std::tuple{Field{"scale", &CDrawingFrame::scale},     Field{"hasScale", &CDrawingFrame::hasScale},
                          Field{"offset1", &CDrawingFrame::offset1}, Field{"offset2", &CDrawingFrame::offset2},
                          Field{"mode", &CDrawingFrame::mode},       Field{"flag1", &CDrawingFrame::flag1},
                          Field{"flag2", &CDrawingFrame::flag2},     Field{"part0", &CDrawingFrame::part0},
                          Field{"part1", &CDrawingFrame::part1},     Field{"part2", &CDrawingFrame::part2},
                          Field{"part3", &CDrawingFrame::part3},     Field{"mech", &CDrawingFrame::mech}};
    }
    ComPtr<CFrameList> list{NewObject<CFrameList>()};
    // The list must know its holder, since CMechFrame::SetFrameList goes from the list to this
    // owner and from there to the sheet.
    CDrawingFrame() { list->mgrOwner_ = static_cast<IQnDrawingFrame*>(this); }
    QN_BEGIN_INTERFACE_MAP(CDrawingFrame)
        QN_INTERFACE_ENTRY(IQnDrawingFrame)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDrawingFrame)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    bool ContentValid() const { return Positive(scale) && std::isfinite(offset1) && std::isfinite(offset2); }
    // An entry is a drawing frame whose owner is another drawing frame; the holder itself is owned
    // by a sheet.
    bool IsEntry() const { return dynamic_cast<CDrawingFrame*>(Core(owner_)) != nullptr; }
    // Indexes 0 to 3 name the parts and any other gives null, which callers turn into
    // E_INVALIDARG. std::addressof yields the address of the ComPtr itself, where a plain & is
    // used throughout for filling an out parameter.
    ComPtr<IQnDbBlockRef>* Part(LONG i) {
        switch (i) {
            case 0: return std::addressof(part0);
            case 1: return std::addressof(part1);
            case 2: return std::addressof(part2);
            case 3: return std::addressof(part3);
            default: return nullptr;
        }
    }
    // The content is the fields and the entries of the frame list.
    HRESULT CopyContent(DbCore& s) override {
        MergeCtx ctx;
        return TakeContent(s, ctx);
    }
    // The source is cast without a check, so the caller must pass an object of this kind, as
    // TakeFrameHolder does by comparing kinds first. The fields are taken first, then the list
    // members, and last the current entry, which can only be found once the members are in place.
    HRESULT TakeContent(DbCore& s, MergeCtx& ctx) override {
        auto& o = static_cast<CDrawingFrame&>(s);
        HRESULT hr = qn::ComGuard([&] { CopyFields(o); });
        if (FAILED(hr)) return hr;
        list->mgrDb_ = db_;
        hr = MergeMembers(static_cast<IQnDbObjMgr*>(list.Get()), static_cast<IQnDbObjMgr*>(o.list.Get()), ctx, true);
        if (FAILED(hr)) return hr;
        // The current entry is the one at the same place as the source's.
        list->current_ = nullptr;
        auto* mine = list->list_.head();
        // Live source entries are paired in order with the entries of this list, and dead ones are
        // passed over without advancing here. If the source holds a dead A, then B and a current
        // C, this list holds copies of B and C, and C pairs with the second. This relies on the
        // merge having kept the order of the live entries.
        for (auto* n = o.list->list_.head(); n && mine; n = n->next) {
            DbCore* c = n->core ? n->core : Core(n->obj);
            if (!c || !c->live()) continue;
            if (n->obj == o.list->current_) list->current_ = mine->obj;
            mine = mine->next;
        }
        return S_OK;
    }
    // The record: the fields, then the place of the current entry among the live ones
    // (the entries a file holds; -1 for none).
    void Write(Writer& w, SaveContext&) override {
        WriteFields(w);
        LONG at = -1, live = 0;
        for (auto* n = list->list_.head(); n; n = n->next) {
            DbCore* c = n->core ? n->core : Core(n->obj);
            if (!c || !c->live()) continue;
            // The place is counted among live entries only. With A live, B dead and C current, 1
            // is written; a current entry that is itself dead leaves -1.
            if (n->obj == list->current_) at = live;
            ++live;
        }
        w.i32(at);
    }
    bool Read(Reader& r, LoadContext&) override {
        if (!ReadFields(r)) return false;
        const LONG at = r.i32();
        // Only -1 may stand for no current entry, so anything lower marks a bad record.
        if (!r.ok() || at < -1) return false;
        // The entries have not joined yet at this point, so the place is parked in the list and
        // CFrameList::OnAdded acts on it.
        list->pendingCurrent = at;
        return true;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CDrawingFrame&>(s);
        return SameFields(o) && SameMembers(static_cast<IQnDbObjMgr*>(o.list.Get()), static_cast<IQnDbObjMgr*>(list.Get()));
    }
    // Every entry that is a kernel object is visited, live or not, unlike in Write. The parts and
    // the mechanical frame are not visited.
    void ForEachSub(const std::function<void(DbCore&)>& f) override {
        for (auto* n = list->list_.head(); n; n = n->next)
            if (DbCore* c = Core(n->obj)) f(*c);
    }
    Box3 ComputeBox() override {
        // The extent comes from the four parts and the mechanical frame; entries of the frame list
        // add nothing. ContainsPoint falls back on this box when there is no mechanical frame.
        Box3 b;
        for (IQnDbBlockRef* p : {part0.Get(), part1.Get(), part2.Get(), part3.Get()})
            if (DbCore* c = Core(p)) b.add(c->box());
        if (DbCore* c = Core(mech.Get())) b.add(c->box());
        return b;
    }

    HRESULT get_Scale(double* v) override { return v ? (*v = scale, S_OK) : E_POINTER; }
    HRESULT put_Scale(double v) override { return Positive(v) ? (scale = v, S_OK) : E_INVALIDARG; }
    HRESULT get_HasScale(VARIANT_BOOL* v) override { return v ? (*v = vb(hasScale), S_OK) : E_POINTER; }
    HRESULT put_HasScale(VARIANT_BOOL v) override { return hasScale = v != 0, S_OK; }
    HRESULT get_FirstOffset(double* v) override { return v ? (*v = offset1, S_OK) : E_POINTER; }
    HRESULT put_FirstOffset(double v) override { return std::isfinite(v) ? (offset1 = v, S_OK) : E_INVALIDARG; }
    HRESULT get_SecondOffset(double* v) override { return v ? (*v = offset2, S_OK) : E_POINTER; }
    HRESULT put_SecondOffset(double v) override { return std::isfinite(v) ? (offset2 = v, S_OK) : E_INVALIDARG; }
    HRESULT get_FrameMode(LONG* v) override { return v ? (*v = mode, S_OK) : E_POINTER; }
    HRESULT put_FrameMode(LONG v) override { return mode = v, S_OK; }
    HRESULT get_FirstFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(flag1), S_OK) : E_POINTER; }
    HRESULT put_FirstFlag(VARIANT_BOOL v) override { return flag1 = v != 0, S_OK; }
    HRESULT get_SecondFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(flag2), S_OK) : E_POINTER; }
    HRESULT put_SecondFlag(VARIANT_BOOL v) override { return flag2 = v != 0, S_OK; }
    HRESULT GetFramePart(LONG i, IQnDbBlockRef** p) override {
        auto* part = Part(i);
        // The out pointer is judged before the index, so a null pointer gives E_POINTER even with
        // an index such as 7.
        if (!p) return E_POINTER;
        if (!part) return E_INVALIDARG;
        return give(*part, p);
    }
    HRESULT SetFramePart(LONG i, IQnDbBlockRef* p) override {
        auto* part = Part(i);
        if (!part) return E_INVALIDARG;
        *part = p;
        // The box is built from the parts, so replacing or clearing one has to be announced.
        Changed();
        return S_OK;
    }
    HRESULT GetMechFrame(IQnMechFrame** f) override { return give(mech, f); }
    HRESULT SetMechFrame(IQnMechFrame* f) override {
        mech = f;
        Changed();
        return S_OK;
    }
    HRESULT GetFrameList(IQnFrameList** l) override {
        if (!l) return E_POINTER;
        *l = nullptr;
        // An entry answers S_FALSE with a null list, so callers must check the pointer and not
        // just for success.
        if (IsEntry()) return S_FALSE;
        DbCore* owner = Core(owner_);
        // The list's database is brought up to date on each request: the holder's own if it has
        // one, otherwise its owner's.
        list->mgrDb_ = db_ ? db_ : (owner ? owner->db_ : nullptr);
        return give(static_cast<IQnFrameList*>(list.Get()), l);
    }
    HRESULT ContainsPoint(IXYZ* p, VARIANT_BOOL* in) override;
    HRESULT GetStandardPaper(BSTR* name, LONG* orientation) override {
        if (!name || !orientation) return E_POINTER;
        *name = nullptr;
        // Sorting the sides lets one table serve both orientations. Offsets 210 and 297.4 give a =
        // 297.4 and b = 210, within 1 of A4 on both sides, and orientation 1 because the first
        // side is the shorter. Equal sides give orientation 0.
        const double a = std::max(std::fabs(offset1), std::fabs(offset2));
        const double b = std::min(std::fabs(offset1), std::fabs(offset2));
        static const struct {
            const wchar_t* name;
            double longSide, shortSide;
        } kPapers[] = {{L"A0", 1189, 841}, {L"A1", 841, 594}, {L"A2", 594, 420}, {L"A3", 420, 297}, {L"A4", 297, 210}};
        const wchar_t* found = L"Custom";
        for (const auto& p : kPapers)
            if (std::fabs(a - p.longSide) <= 1 && std::fabs(b - p.shortSide) <= 1) found = p.name;
        *orientation = std::fabs(offset1) >= std::fabs(offset2) ? 0 : 1;
        return qn::Bstr::CopyOut(found, name);
    }
};

namespace {

void CFrameList::OnAdded(QnPositionNode* n) {
    MgrMethods<IQnFrameList>::OnAdded(n);
    DbCore* c = n->core ? n->core : Core(n->obj);
    // The count includes the entry that just joined, so a pending place of 2 is met when the count
    // reaches 3. The mark is then cleared, so that later additions leave the current entry alone.
    if (pendingCurrent >= 0 && list_.count() == pendingCurrent + 1) {
        current_ = n->obj;
        pendingCurrent = -1;
    }
    // An entry keeps no list of its own: what a list holds never holds a list.
    if (auto* f = dynamic_cast<CDrawingFrame*>(c); f && f->list.Get() != this) f->list->RemoveAll();
}

}  // namespace

// ---------------------------------------------------------------------------
// Mechanical frame object.
class CMechFrame : public KObjectRoot, public FieldKind<CMechFrame, EntityImpl<IQnMechFrame>> {
public:
    static constexpr LONG kKind = DbKindMechFrame;
    V3 base;
    // Width and height are paper sizes and factor enlarges the whole drawing of them. The scale is
    // a stored value that takes no part in Place.
    double width = 297, height = 210, factor = 1, rotation = 0, scale = 1;
    V3 first, second;
    LONG quadrant = 0;
    // The reference is weak because the sheet's holder keeps this frame by a strong one; a strong
    // reference back would close a cycle.
    WeakRef<IQnDbPaper> sheet;
    WeakRef<IQnDbPaper> listSheet;   // the sheet whose holder's frame list it belongs to
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &CMechFrame::attr_},         Field{"base", &CMechFrame::base},
                          Field{"width", &CMechFrame::width},        Field{"height", &CMechFrame::height},
                          Field{"factor", &CMechFrame::factor},      Field{"rotation", &CMechFrame::rotation},
                          Field{"scale", &CMechFrame::scale},        Field{"first", &CMechFrame::first},
                          Field{"second", &CMechFrame::second},      Field{"quadrant", &CMechFrame::quadrant},
                          Field{"sheet", &CMechFrame::sheet},        Field{"list", &CMechFrame::listSheet}};
    }
    QN_BEGIN_INTERFACE_MAP(CMechFrame)
        QN_INTERFACE_ENTRY(IQnMechFrame)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnFrameObject)
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnMechFrame)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    bool ContentValid() const {
        return Positive(width) && Positive(height) && Positive(factor) && std::isfinite(rotation) &&
               std::isfinite(scale) && quadrant >= 0 && quadrant <= 4;
    }
    // The rectangles drawn, in paper millimetres: the outer edge, the inner edge and the
    // title block (when the paper holds one).
    std::vector<std::array<double, 4>> Pieces() const {
        std::vector<std::array<double, 4>> r{{0, 0, width, height}};
        // The margins are 25 on the left and 10 on the other three sides, so the paper must exceed
        // 35 by 20 for an inner edge to have any area.
        if (width > 35 && height > 20) {
            r.push_back({25, 10, width - 10, height - 10});
            // The title block is 180 by 56 in the lower right corner of the inner edge. Paper of
            // 297 by 210 leaves 262 by 190 inside, so the block spans (107, 10) to (287, 66).
            // Paper of 210 by 297 leaves a width of only 175 and gets no block.
            if (width - 35 >= 180 && height - 20 >= 56) r.push_back({width - 190, 10, width - 10, 66});
        }
        return r;
    }
    // A paper point is first scaled, then turned about the paper's origin, then moved, so paper
    // corner (0, 0) lands on base. Another order of the factors would also scale or turn the base
    // point.
    M4 Place() const {
        return M4::translate(base.x, base.y, base.z) * M4::rotZ(rotation) * M4::scale(factor, factor, factor);
    }
    // The corners run round the rectangle without repeating the first, so users must close the
    // figure themselves.
    std::vector<V3> Corners(const std::array<double, 4>& r, const M4& m) const {
        return {m.apply({r[0], r[1], 0}), m.apply({r[2], r[1], 0}), m.apply({r[2], r[3], 0}), m.apply({r[0], r[3], 0})};
    }
    // This depends on Pieces putting the outer edge first. The box and ContainsPoint both build on
    // it; the other pieces lie inside the outer edge and cannot enlarge the box.
    std::vector<V3> Outline() const { return Corners(Pieces().front(), Place()); }
    Box3 ComputeBox() override {
        Box3 b;
        for (const V3& p : Outline()) b.add(p);
        return b;
    }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(attr_)) return;
        ApplyPen(d, attr_);
        const M4 m = Place();
        for (const auto& r : Pieces()) {
            std::vector<double> xy;
            for (const V3& p : Corners(r, m)) xy.push_back(p.x), xy.push_back(p.y);
            d->DrawPolyline(4, xy.data(), TRUE);
        }
    }
    HRESULT TransformBy(const M4& m) override {
        base = m.apply(base);
        first = m.apply(first);
        second = m.apply(second);
        const double s = m.uniformScale();
        // Scaling goes into factor, leaving the paper sizes as they are: factor 2 under a scale of
        // 0.5 becomes 1. A product that is zero, negative or not finite is dropped and the old
        // factor stays.
        if (Positive(factor * s)) factor *= s;
        // The added angle is the direction in which the matrix sends the x axis. For a quarter
        // turn m[0] is 0 and m[4] is 1, which adds half of pi.
        rotation += std::atan2(m.m[4], m.m[0]);
        Changed();
        return S_OK;
    }
    HRESULT Explode(IQnDbObjColl* pieces) override {
        if (!pieces) return E_POINTER;
        return qn::ComGuard([&]() -> HRESULT {
            const M4 m = Place();
            // Each rectangle becomes a closed polyline with this frame's attributes, so a 297 by
            // 210 paper yields three. They join the collection one at a time, and those already
            // added stay there if a later one cannot be created.
            for (const auto& r : Pieces()) {
                ComPtr<IUnknown> u;
                HRESULT hr = CreateDbKind(DbKindPolyline, &u);
                if (FAILED(hr)) return hr;
                auto pl = QueryTo<IQnPolyline>(u.Get());
                for (const V3& p : Corners(r, m)) {
                    ComPtr<IXYZ> pt;
                    MakePoint(p, &pt);
                    pl->AddVertex(pt, 0);
                }
                pl->put_Closed(VARIANT_TRUE);
                auto e = QueryTo<IQnDbEntity>(u.Get());
                ComPtr<IQnAttribData> a;
                GetAttData(&a);
                e->SetAttData(a);
                pieces->AddTail(QueryTo<IQnDbObject>(u.Get()), nullptr);
            }
            return S_OK;
        });
    }
    // The display data: one item for every edge drawn.
    class CItems : public KObjectRoot, public IQnDispItemList {
    public:
        LONG count = 0;
        QN_BEGIN_INTERFACE_MAP(CItems)
            QN_INTERFACE_ENTRY(IQnDispItemList)
            QN_INTERFACE_ENTRY2(IDispatch, IQnDispItemList)
        QN_END_INTERFACE_MAP()
        QN_IDISPATCH_NOTIMPL
        HRESULT GetCount(LONG* n) override { return n ? (*n = count, S_OK) : E_POINTER; }
    };
    HRESULT GetDispData(IUnknown** d) override {
        if (!d) return E_POINTER;
        *d = nullptr;
        return qn::ComGuard([&] {
            ComPtr<qn::ComObject<CItems>> items(NewObject<CItems>());
            // Each rectangle has four edges: 12 items with a title block, 8 with only the inner
            // edge, 4 for the bare outer edge.
            items->count = static_cast<LONG>(Pieces().size() * 4);
            // QueryInterface adds the caller's reference, and the local one goes away at the end
            // of the lambda.
            return items->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(d));
        });
    }

    HRESULT GetBasePoint(IXYZ** p) override { return MakePoint(base, p); }
    HRESULT SetBasePoint(IXYZ* p) override { return p ? (base = ReadPoint(p), Changed(), S_OK) : E_POINTER; }
    HRESULT get_PaperWidth(double* v) override { return v ? (*v = width, S_OK) : E_POINTER; }
    HRESULT put_PaperWidth(double v) override { return Positive(v) ? (width = v, Changed(), S_OK) : E_INVALIDARG; }
    HRESULT get_PaperHeight(double* v) override { return v ? (*v = height, S_OK) : E_POINTER; }
    HRESULT put_PaperHeight(double v) override { return Positive(v) ? (height = v, Changed(), S_OK) : E_INVALIDARG; }
    HRESULT get_ScaleFactor(double* v) override { return v ? (*v = factor, S_OK) : E_POINTER; }
    HRESULT put_ScaleFactor(double v) override { return Positive(v) ? (factor = v, Changed(), S_OK) : E_INVALIDARG; }
    HRESULT get_Rotation(double* v) override { return v ? (*v = rotation, S_OK) : E_POINTER; }
    HRESULT put_Rotation(double v) override { return std::isfinite(v) ? (rotation = v, Changed(), S_OK) : E_INVALIDARG; }
    HRESULT get_Scale(double* v) override { return v ? (*v = scale, S_OK) : E_POINTER; }
    // The outline does not depend on the scale, the two corners or the quadrant, and none of their
    // setters calls Changed(), unlike those for the base point, sizes, factor and rotation.
    HRESULT put_Scale(double v) override { return std::isfinite(v) ? (scale = v, S_OK) : E_INVALIDARG; }
    HRESULT GetFirstCorner(IXYZ** p) override { return MakePoint(first, p); }
    HRESULT SetFirstCorner(IXYZ* p) override { return p ? (first = ReadPoint(p), S_OK) : E_POINTER; }
    HRESULT GetSecondCorner(IXYZ** p) override { return MakePoint(second, p); }
    HRESULT SetSecondCorner(IXYZ* p) override { return p ? (second = ReadPoint(p), S_OK) : E_POINTER; }
    HRESULT get_Quadrant(LONG* q) override { return q ? (*q = quadrant, S_OK) : E_POINTER; }
    HRESULT put_Quadrant(LONG q) override { return q < 0 || q > 4 ? E_INVALIDARG : (quadrant = q, S_OK); }
    HRESULT GetSheet(IQnDbPaper** s) override { return give(sheet.Get(), s); }
    HRESULT SetSheet(IQnDbPaper* s) override {
        // A null sheet clears the link, but an object without a kernel core is refused and the
        // former sheet stays.
        if (s && !Core(s)) return E_INVALIDARG;
        sheet.Set(s);
        return S_OK;
    }
    HRESULT GetFrameList(IQnFrameList** l) override {
        if (!l) return E_POINTER;
        *l = nullptr;
        ComPtr<IUnknown> h;
        // The list is looked up anew each time through the sheet's present holder. When the sheet
        // is gone or has no drawing frame as holder, the result is S_OK with a null list.
        if (auto s = listSheet.Get()) s->GetFrameHolder(&h);
        if (auto holder = QueryTo<IQnDrawingFrame>(h.Get())) return holder->GetFrameList(l);
        return S_OK;
    }
    // A frame list is a sheet's (its holder's): the frame keeps the sheet.
    HRESULT SetFrameList(IQnFrameList* l) override {
        if (!l) {
            listSheet.Set(nullptr);
            return S_OK;
        }
        ComPtr<IQnDbObject> owner, sheet;
        l->GetMgrOwner(&owner);
        // This test also catches a list without an owner, which must happen before owner is used
        // below. On either refusal the sheet set earlier is kept.
        if (!QueryTo<IQnDrawingFrame>(owner.Get())) return E_INVALIDARG;
        owner->GetOwner(&sheet);
        if (!QueryTo<IQnDbPaper>(sheet.Get())) return E_INVALIDARG;
        listSheet.Set(sheet.Get());
        return S_OK;
    }
    HRESULT FitToFrame(IQnDrawingFrame* f) override {
        if (!f) return E_POINTER;
        // The starting values matter if a getter fails: 0 is not positive, so the old width or
        // height stays, whereas the scale then becomes 1. A negative offset likewise leaves the
        // old size.
        double w = 0, h = 0, s = 1;
        f->get_FirstOffset(&w);
        f->get_SecondOffset(&h);
        f->get_Scale(&s);
        if (Positive(w)) width = w;
        if (Positive(h)) height = h;
        if (std::isfinite(s)) scale = s;
        Changed();
        return S_OK;
    }
};

HRESULT CDrawingFrame::ContainsPoint(IXYZ* p, VARIANT_BOOL* in) {
    if (!p || !in) return E_POINTER;
    *in = VARIANT_FALSE;
    return qn::ComGuard([&] {
        const V3 q = ReadPoint(p);
        // A mechanical frame is tested by its real outline, so a point inside the box of a turned
        // frame but beyond its edge counts as outside.
        if (auto* m = dynamic_cast<CMechFrame*>(Core(mech.Get()))) {
            qn::os::Ring ring;
            for (const V3& c : m->Outline()) ring.push_back({c.x, c.y});
            // The tolerance grows with the drawn size and never falls below 1e-9. For 297 by 210
            // at factor 1 it is 2.97e-7. A point on the edge counts as contained.
            const double tol = 1e-9 * std::max({1.0, m->width * m->factor, m->height * m->factor});
            *in = vb(qn::os::LocatePoint({ring}, {q.x, q.y}, tol) != qn::os::PointLocation::Outside);
            return;
        }
        // Without a mechanical frame the box decides, edges included and z ignored. An empty box
        // contains nothing.
        const Box3& b = box();
        *in = vb(!b.empty() && q.x >= b.lo.x && q.x <= b.hi.x && q.y >= b.lo.y && q.y <= b.hi.y);
    });
}

// ---------------------------------------------------------------------------
// The frame operation: the frame object and its sheet's holder, before and after.
class COptFrame : public KObjectRoot, public NodeBase<IQnDbOptFrame> {
public:
    ComPtr<IQnDbObject> frame;
    bool attach = false;
    // The clones hold states, while frame and holder are the actual objects those states are
    // copied back into.
    ComPtr<IQnDbObject> holder, frameBefore, frameAfter, holderBefore, holderAfter;
    QN_BEGIN_INTERFACE_MAP(COptFrame)
        QN_INTERFACE_ENTRY(IQnDbOptFrame)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptFrame)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetFrameObject(IQnDbObject* f) override { return f ? (frame = f, S_OK) : E_POINTER; }
    HRESULT put_Attach(VARIANT_BOOL a) override { return attach = a != 0, S_OK; }
    HRESULT get_Attach(VARIANT_BOOL* a) override { return a ? (*a = vb(attach), S_OK) : E_POINTER; }
    void FirstDo() override {
        auto mech = QueryTo<IQnMechFrame>(frame.Get());
        // If the object is not a mechanical frame, nothing is changed and the clones stay null, so
        // a later undo or redo copies nothing.
        if (!mech) return;
        ComPtr<IQnDbPaper> sheet;
        mech->GetSheet(&sheet);
        // The frame's own sheet comes first, and the draft's current paper is used only when it
        // has none.
        if (auto draft = QueryTo<IQnDbDraft>(db_.Get()); draft && !sheet) draft->GetCurPaper(&sheet);
        ComPtr<IUnknown> h;
        if (sheet) sheet->GetFrameHolder(&h);
        auto df = QueryTo<IQnDrawingFrame>(h.Get());
        holder = QueryTo<IQnDbObject>(h.Get());
        // Both earlier states must be taken before FitToFrame and the attaching below, which alter
        // the frame and the holder.
        frame->Clone(&frameBefore);
        if (holder) holder->Clone(&holderBefore);
        if (df) {
            mech->FitToFrame(df);
            // Without attach the frame only takes over the sizes and scale. With it, the holder,
            // the sheet and the frame list are tied together as well.
            if (attach) {
                df->SetMechFrame(mech);
                mech->SetSheet(sheet);
                ComPtr<IQnFrameList> list;
                df->GetFrameList(&list);
                mech->SetFrameList(list);
            }
        }
        QueryTo<IQnDbEntity>(frame.Get())->Generate();
        // The later states are taken after Generate, so that redo brings back the finished result.
        frame->Clone(&frameAfter);
        if (holder) holder->Clone(&holderAfter);
        if (db_) db_->Invalidate(frame);
    }
    void Put(IQnDbObject* f, IQnDbObject* h) {
        // The state is copied into the existing objects rather than swapping them, so references
        // held elsewhere, such as the holder's to its mechanical frame, still point to the same
        // object.
        if (f) frame->CopyFrom(f);
        if (holder && h) holder->CopyFrom(h);
        if (db_) db_->Invalidate(frame);
    }
    void Redo() override { Put(frameAfter, holderAfter); }
    void UndoIt() override { Put(frameBefore, holderBefore); }
};

HRESULT NewFrameOperation(IUnknown** out) { return make<COptFrame>(out); }

// ---------------------------------------------------------------------------
HRESULT NewFrameHolder(IQnDbObject* sheet, IQnDataBase* db, ComPtr<IUnknown>* out) {
    return qn::ComGuard([&] {
        ComPtr<qn::ComObject<CDrawingFrame>> f(NewObject<CDrawingFrame>());
        // Owned by the sheet and not by another drawing frame, the new object is no entry, so its
        // GetFrameList gives out a list.
        f->owner_ = sheet;
        f->db_ = db;
        f->status_ = QNSTATUS_LIVE;
        *out = static_cast<IQnDrawingFrame*>(f.Get());
    });
}

HRESULT TakeFrameHolder(ComPtr<IUnknown>& mine, IUnknown* theirs, IQnDbObject* sheet, IQnDataBase* db,
                        MergeCtx& ctx) {
    // COM gives one IUnknown pointer per object, so comparing those shows whether both are the
    // same object whatever interface they came through. Two nulls also match here.
    if (QueryTo<IUnknown>(mine.Get()).Get() == QueryTo<IUnknown>(theirs).Get()) return S_OK;
    DbCore* from = Core(theirs);
    if (!from) {
        mine = theirs;   // not the kernel's: shared as it is
        return S_OK;
    }
    // A holder of the same kind takes over the state in place and stays the same object. Otherwise
    // a clone replaces it, and it needs this sheet and database set, as they are not the source's.
    if (DbCore* to = Core(mine.Get()); to && to->Kind() == from->Kind()) return to->TakeState(*from, ctx, true);
    ComPtr<IQnDbObject> c;
    HRESULT hr = from->Self()->Clone(&c);
    if (FAILED(hr)) return hr;
    DbCore* cc = Core(c.Get());
    cc->owner_ = sheet;
    cc->db_ = db;
    mine = static_cast<IUnknown*>(c.Get());
    return S_OK;
}

bool SameFrameHolder(IUnknown* a, IUnknown* b) {
    if (QueryTo<IUnknown>(a).Get() == QueryTo<IUnknown>(b).Get()) return true;
    auto oa = QueryTo<IQnDbObject>(a);
    auto ob = QueryTo<IQnDbObject>(b);
    // Two nulls were already accepted above, so here a missing object interface on either side
    // makes the holders differ.
    if (!oa || !ob) return !oa && !ob && !a && !b;
    VARIANT_BOOL same = VARIANT_FALSE;
    oa->JudgeSame(ob, &same);
    return same != VARIANT_FALSE;
}

IQnFrameList* HolderFrameList(IUnknown* holder) {
    // The pointer is lent without a reference and lives only as long as the holder. Unlike
    // GetFrameList, this neither refreshes the list's database nor turns away entries.
    auto* f = dynamic_cast<CDrawingFrame*>(Core(holder));
    return f ? static_cast<IQnFrameList*>(f->list.Get()) : nullptr;
}

HRESULT CreateMechanicalKind(LONG kind, IUnknown* outer, IUnknown** out) {
    // These objects cannot be part of an outer object, so a request for aggregation is refused
    // before the kind is looked at.
    if (outer) return CLASS_E_NOAGGREGATION;
    switch (kind) {
        case MechKindFrameObject: return make<CMechFrame>(out);
        case MechKindPaperHelper: return make<CDrawingFrame>(out);
        default: return CLASS_E_CLASSNOTAVAILABLE;
    }
}

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<CDrawingFrame>(DbKindDrawingFrame, KindStored | KindMember),
    KindOf<CMechFrame>(DbKindMechFrame, KindStored | KindMember),
};
}  // namespace
KindTable FrameKinds() { return kKinds; }

}  // namespace qn::kernel::detail
