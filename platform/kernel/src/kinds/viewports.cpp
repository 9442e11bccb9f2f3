// The viewport kind: a window of a layout sheet onto a block (the model space), with its
// own coordinate systems; and the viewport operation (drafting kind 96) that sheet
// changes record while the user works inside a viewport.
#include "database_impl.h"
#include "entities.h"
#include "kinds/blocks.h"
#include "kinds/kind_table.h"
#include "kinds/ucs_space.h"
#include "operations.h"

#include "qn/kernel/document.h"
#include "qn/kernel/visual.h"

namespace qn::kernel::detail {

namespace {

// Three parts make up a viewport: the plain fields, the face that holds the shown block, and the
// list of coordinate systems. A point p of the block appears on the sheet at offset + p * scale;
// drawing, the UCS icon and the view window all depend on that one mapping.
class CViewport : public KObjectRoot, public FieldKind<CViewport, EntityImpl<IQnDbViewport>>, public UcsSpaceMethods {
public:
    static constexpr LONG kKind = DbKindViewport;
    bool on = true;
    LONG mode = 0, flags = 0;
    // Scale is sheet units per unit of the shown block and must stay above 0, because
    // GetViewWindow divides by it. Width and height may be 0.
    double scale = 1, width = 100, height = 100;
    // Both are sheet positions: center is the middle of the frame, offset is where the block's
    // origin falls.
    V3 center{50, 50, 0}, offset;
    // The block-reference face: its definition is the block shown.
    ComPtr<CBlockRef> face{NewObject<CBlockRef>()};
    ComPtr<IQnDbObjMgr> ucs;
    // The fields; the coordinate systems follow them inline in a file, then the index of
    // the current one (-1: none).
    static constexpr auto Fields() {
        // The coordinate systems are not in this list, so copying, comparing, writing and reading
        // each handle them separately after the fields. Changing the order or type of an entry
        // changes the file layout.
        return std::tuple{Field{"attr", &CViewport::attr_},
                          Field{"on", &CViewport::on},
                          Field{"mode", &CViewport::mode},
                          HeldField{"block", &CViewport::face, &CBlockRef::def},
                          Field{"scale", &CViewport::scale},
                          Field{"flags", &CViewport::flags},
                          Field{"center", &CViewport::center},
                          Field{"width", &CViewport::width},
                          Field{"height", &CViewport::height},
                          Field{"offset", &CViewport::offset}};
    }
    CViewport() {
        face->facade = static_cast<IQnDbViewport*>(this);
        NewObjMgr(static_cast<IQnDbViewport*>(this), nullptr, std::addressof(ucs));
    }
    // The face is held through its own ComPtr and can outlive the viewport, so its pointer back is
    // cleared here.
    ~CViewport() override { face->facade = nullptr; }
    QN_BEGIN_INTERFACE_MAP(CViewport)
        QN_INTERFACE_ENTRY(IQnDbViewport)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(IQnDbBlockRef), QueryFace)
        QN_INTERFACE_ENTRY(IQnUcsSpace)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbViewport)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT QueryFace(REFIID riid, void** ppv) { return face->QueryInterface(riid, ppv); }

    // Its coordinate systems show on the sheet through its view; the sheet is the one
    // whose space holds it.
    V3 PointOnSheet(const V3& p) override { return offset + p * scale; }
    // The climb starts at the direct owner and looks at four levels at most, so a cycle of owners
    // cannot loop forever. With a sheet's space block as owner, the sheet is found on the second
    // step.
    IQnDbPaper* HoldingSheet() override {
        DbCore* up = Core(owner_);
        for (int depth = 0; up && depth < 4; ++depth, up = Core(up->owner_))
            if (up->Kind() == DbKindPaper) return QueryTo<IQnDbPaper>(up->Self()).Get();   // held by its table
        return nullptr;
    }

    // The content is the fields and the coordinate systems.
    HRESULT CopyContent(DbCore& s) override {
        // A plain copy takes the same path as a merge, with an empty context.
        MergeCtx ctx;
        return TakeContent(s, ctx);
    }
    HRESULT TakeContent(DbCore& s, MergeCtx& ctx) override {
        auto& o = static_cast<CViewport&>(s);
        // An exception while copying fields becomes an HRESULT, and the coordinate systems are
        // then left untouched.
        if (HRESULT hr = qn::ComGuard([&] { CopyFields(o); }); FAILED(hr)) return hr;
        // The result is kept until the end, so the current system is set again even when merging
        // the members fails.
        HRESULT hr = MergeMembers(ucs, o.ucs, ctx, true);
        // The current coordinate system is the live member that stands where the source's
        // does among the live ones.
        ComPtr<IQnDbObject> cur;
        o.ucs->GetCurrentObj(&cur);
        // If the source holds A (not live), B and C with C current, the index is 1, and the
        // target's second live member becomes current. A current member that is not live gives -1,
        // which At turns into null: no current system.
        LONG at = cur ? IndexOf(o.ucs, cur, QNSTATUS_LIVE) : -1;
        ucs->SetCurrentObj(At(ucs, at, QNSTATUS_LIVE).Get());
        return hr;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CViewport&>(s);
        return SameFields(o) && SameMembers(ucs, o.ucs);
    }
    void ForEachSub(const std::function<void(DbCore&)>& f) override {
        for (const ComPtr<IQnDbObject>& c : qn::Items(ucs))
            if (DbCore* d = Core(c.Get())) f(*d);
    }
    void Write(Writer& w, SaveContext& ctx) override {
        WriteFields(w);
        WriteInlineMembers(w, ucs);
        ComPtr<IQnDbObject> cur;
        ucs->GetCurrentObj(&cur);
        // Status 0 counts members of every status, unlike the live count in TakeContent. Read
        // looks the index up with the same 0, so the two must change together.
        w.i32(cur ? IndexOf(ucs, cur, 0) : -1);
        (void)ctx;
    }
    bool Read(Reader& r, LoadContext& ctx) override {
        if (!ReadFields(r)) return false;
        // Each coordinate system: its status, name, origin, axes and icon values, and a
        // count of named data: 92 bytes at least.
        if (!ReadInlineMembers(r, ctx, ucs, DbKindCoord, 92, true)) return false;
        // The index can be checked only after the members are loaded, since their count is its
        // limit. With three members, -1 to 2 are accepted and 3 makes the load fail.
        LONG cur = r.i32();
        if (!r.ok()) return false;
        LONG n = 0;
        ucs->GetCount(&n);
        if (cur < -1 || cur >= n) return false;
        ucs->SetCurrentObj(At(ucs, cur, 0).Get());
        return true;
    }
    bool ContentValid() const { return Consistent(); }
    bool Consistent() const override {
        return std::isfinite(scale) && scale > 0 && std::isfinite(width) && width >= 0 && std::isfinite(height) &&
               height >= 0 && std::isfinite(center.x) && std::isfinite(center.y) && std::isfinite(offset.x) &&
               std::isfinite(offset.y);
    }
    // The corners run counter-clockwise from the lower left. The default frame gives (0, 0), (100,
    // 0), (100, 100), (0, 100). DrawOn uses this order for both outline and clip.
    std::vector<V3> Corners() const {
        const double hw = width / 2, hh = height / 2;
        return {V3{center.x - hw, center.y - hh, center.z}, V3{center.x + hw, center.y - hh, center.z},
                V3{center.x + hw, center.y + hh, center.z}, V3{center.x - hw, center.y + hh, center.z}};
    }
    Box3 ComputeBox() override {
        Box3 b;
        for (const V3& p : Corners()) b.add(p);
        return b;
    }
    std::vector<V3> GripPoints() override { return Corners(); }
    // The frame, then (when on) the block shown: scaled, moved by the offset and clipped
    // to the frame.
    void DrawOn(IQnGiDevice* d, int depth) override {
        // The depth limit ends the recursion when the shown block itself contains a viewport onto
        // the same block.
        if (LayerHidden(attr_) || depth > kMaxBlockDepth) return;
        ApplyPen(d, attr_);
        double xy[8];
        std::vector<V3> c = Corners();
        for (int i = 0; i < 4; ++i) xy[2 * i] = c[i].x, xy[2 * i + 1] = c[i].y;
        d->DrawPolyline(4, xy, TRUE);
        if (!on || !face->def || width <= 0 || height <= 0) return;
        const LONG four = 4;
        // The clip is pushed while the sheet's matrix is still in force, because xy holds sheet
        // coordinates.
        d->PushClip(1, &four, xy);
        d->PushTransMatrix();
        double cur[16];
        d->GetTransMatrix(cur);
        M4 m;
        for (int i = 0; i < 16; ++i) m.m[i] = cur[i];
        // The rightmost factor acts first: scale, then offset, then the matrix the device already
        // had. At scale 2 and offset (10, 5), block point (3, 4) goes to (16, 13), as in
        // PointOnSheet.
        M4 r = m * M4::translate(offset.x, offset.y, offset.z) * M4::scale(scale, scale, scale);
        d->SetTransMatrix(r.m);
        DrawBlockContent(face->def, d, depth + 1);
        // The pops mirror the pushes, matrix first and clip second.
        d->PopTransMatrix();
        d->PopClip();
    }
    HRESULT TransformBy(const M4& m) override {
        // The frame stays upright: the transform moves and scales it (a rotation turns
        // only its centre).
        const double s = m.uniformScale();
        center = m.apply(center);
        offset = m.apply(offset);
        // Scaling the view along with the frame keeps the same part of the block visible. Doubling
        // the default viewport about the origin gives width 200 and scale 2, so the window is
        // still 100 wide.
        width *= s, height *= s, scale *= s;
        Changed();
        return S_OK;
    }

    HRESULT get_On(VARIANT_BOOL* v) override { return v ? (*v = vb(on), S_OK) : E_POINTER; }
    HRESULT put_On(VARIANT_BOOL v) override { return on = v != VARIANT_FALSE, S_OK; }
    HRESULT get_Mode(LONG* v) override { return v ? (*v = mode, S_OK) : E_POINTER; }
    HRESULT put_Mode(LONG v) override { return mode = v, S_OK; }
    HRESULT get_Flags(LONG* v) override { return v ? (*v = flags, S_OK) : E_POINTER; }
    HRESULT put_Flags(LONG v) override { return flags = v, S_OK; }
    HRESULT get_ShownBlock(IQnDbBlockDef** b) override { return give(face->def, b); }
    // The new block goes through the face's own setter instead of straight into def, so that the
    // block reference handles the change.
    HRESULT put_ShownBlock(IQnDbBlockDef* b) override { return face->put_BlockDef(b); }
    HRESULT get_Scale(double* v) override { return v ? (*v = scale, S_OK) : E_POINTER; }
    HRESULT put_Scale(double v) override {
        if (!std::isfinite(v) || v <= 0) return E_INVALIDARG;
        scale = v;
        return S_OK;
    }
    HRESULT GetCenterSize(double* cx, double* cy, double* w, double* h) override {
        // All four pointers are tested before anything is written, so a failed call leaves no
        // partial result.
        if (!cx || !cy || !w || !h) return E_POINTER;
        *cx = center.x, *cy = center.y, *w = width, *h = height;
        return S_OK;
    }
    HRESULT SetCenterSize(double cx, double cy, double w, double h) override {
        // A size of 0 is accepted here; DrawOn then draws only the frame, and SetViewWindow
        // refuses to work. The centre's z is kept.
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0)
            return E_INVALIDARG;
        center.x = cx, center.y = cy, width = w, height = h;
        Changed();
        return S_OK;
    }
    HRESULT get_ViewOffset(IXYZ** p) override { return MakePoint(offset, p); }
    HRESULT put_ViewOffset(IXYZ* p) override { return p ? (offset = ReadPoint(p), S_OK) : E_POINTER; }
    // This is the inverse of PointOnSheet, giving the lower left corner and size of the visible
    // part in block coordinates. With centre x 50, width 100, offset x 10 and scale 2, x is (50 -
    // 50 - 10) / 2 = -5 and the width is 50.
    HRESULT GetViewWindow(double* x, double* y, double* w, double* h) override {
        if (!x || !y || !w || !h) return E_POINTER;
        *x = (center.x - width / 2 - offset.x) / scale;
        *y = (center.y - height / 2 - offset.y) / scale;
        *w = width / scale;
        *h = height / scale;
        return S_OK;
    }
    HRESULT SetViewWindow(double x, double y, double w, double h) override {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
            return E_INVALIDARG;
        // An empty frame would make the scale 0, which the rest of the class does not allow.
        if (width <= 0 || height <= 0) return E_UNEXPECTED;
        // The smaller ratio makes the whole requested window fit. For a 100 by 100 frame and a 50
        // by 20 window the ratios are 2 and 5, so the scale is 2 and GetViewWindow then reports a
        // height of 50, not 20.
        scale = std::min(width / w, height / h);
        // The offset puts the window's middle on the frame's centre. With centre x 50, scale 2, x
        // 10 and w 50, it is 50 - 2 * 35 = -20.
        offset.x = center.x - scale * (x + w / 2);
        offset.y = center.y - scale * (y + h / 2);
        return S_OK;
    }
    HRESULT ResetDrawPos() override {
        Changed();
        // The shown block is marked changed as well as the viewport.
        if (face->def)
            if (DbCore* c = Core(face->def.Get())) c->Changed();
        return S_OK;
    }
    HRESULT GetUcsMgr(IQnDbObjMgr** m) override { return give(ucs, m); }

private:
    // Index among the members carrying every bit of status (0: all), and the member there.
    static LONG IndexOf(IQnDbObjColl* coll, IQnDbObject* obj, DWORD status) {
        LONG i = 0;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(coll, status)) {
            // Members are compared by pointer, so obj must be the same IQnDbObject pointer that
            // the list yields.
            if (o.Get() == obj) return i;
            ++i;
        }
        return -1;
    }
    static ComPtr<IQnDbObject> At(IQnDbObjColl* coll, LONG index, DWORD status) {
        LONG i = 0;
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(coll, status))
            if (i++ == index) return o;
        return nullptr;
    }
};

// ---------------------------------------------------------------------------
// The viewport operation.
class COptViewport : public KObjectRoot, public NodeBase<IQnDftOptViewport> {
public:
    ComPtr<IQnDbViewport> viewport;
    ComPtr<IQnVisualManager> visuals;
    // Of the session, what the operation clears: its selection set and highlights (the
    // session itself would hold the operation through its undo stack, and be held by it).
    ComPtr<IQnSelectionSet> selection;
    ComPtr<IQnDbObjColl> highlights;
    // left records whether the first Do really left the viewport; Redo and UndoIt do nothing
    // otherwise. insideBefore is the flag value that undo puts back.
    bool left = false, insideBefore = false;
    QN_BEGIN_INTERFACE_MAP(COptViewport)
        QN_INTERFACE_ENTRY(IQnDftOptViewport)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDftOptViewport)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetViewport(IQnDbViewport* v) override { return viewport = v, S_OK; }
    HRESULT SetVisualManager(IQnVisualManager* m) override { return visuals = m, S_OK; }
    HRESULT SetSession(IQnSession* s) override {
        // Both are dropped first, so a session without IQnDftSession does not leave those of an
        // earlier one in place.
        selection = nullptr;
        highlights = nullptr;
        if (auto dft = QueryTo<IQnDftSession>(s)) {
            dft->GetSelectionSet(&selection);
            dft->GetHighlightColl(&highlights);
        }
        return S_OK;
    }

    CDraftDatabase* Db() const { return dynamic_cast<CDraftDatabase*>(db_.Get()); }
    bool ViewportIsTail(CDraftDatabase* db) const {
        ComPtr<IQnDbObject> tail;
        db->path_->GetTail(&tail);
        // The two are held through different interfaces, whose pointers may differ for one object.
        // COM guarantees a stable identity only for IUnknown, so both sides are queried for it.
        return tail && viewport && QueryTo<IUnknown>(tail.Get()).Get() == QueryTo<IUnknown>(viewport.Get()).Get();
    }
    // A selection, highlights and grips belong to the space they were made in.
    void ClearSpaceState() {
        ComPtr<IQnDbObjColl> selected;
        if (selection) selection->GetObjColl(&selected);
        if (selected) {
            // The count is taken before the list is emptied, so SelectionChanged is sent only if
            // something was selected. The status bits also have to be cleared first, while the
            // list still leads to the objects.
            LONG n = 0;
            selected->GetCount(&n);
            for (const ComPtr<IQnDbObject>& o : qn::Items(selected))
                if (o) o->ClearStatus(QNSTATUS_SELECTED);
            selected->RemoveAll();
            if (n) selection->SelectionChanged();
        }
        if (highlights) highlights->RemoveAll();
        if (visuals)
            for (LONG layer = 1; layer <= 3; ++layer) visuals->ClearVisualObj(layer);
    }
    void Leave() {
        CDraftDatabase* db = Db();
        // The path is popped only when this viewport is at its end; otherwise some other entry
        // would be removed.
        if (!db || !ViewportIsTail(db)) return;
        db->path_->Pop();
        db->insideVp_ = false;
        ClearSpaceState();
    }
    void FirstDo() override {
        CDraftDatabase* db = Db();
        if (!db || !viewport) return;
        // Both values must be read before Leave, which pops the path and resets insideVp_.
        left = ViewportIsTail(db);
        insideBefore = db->insideVp_;
        if (left) Leave();
    }
    void Redo() override {
        if (left) Leave();
    }
    void UndoIt() override {
        CDraftDatabase* db = Db();
        if (!db || !left) return;
        // The check keeps the viewport from being pushed a second time when it is already at the
        // end of the path.
        if (!ViewportIsTail(db)) db->path_->Push(QueryTo<IQnDbObject>(viewport.Get()));
        db->insideVp_ = insideBefore;
        ClearSpaceState();
    }
};

constexpr KindEntry kKinds[] = {
    KindOf<CViewport>(DbKindViewport, KindStored | KindMember),
};

}  // namespace

KindTable ViewportKinds() { return kKinds; }

HRESULT CreateViewportOperation(IUnknown** out) { return make<COptViewport>(out); }

}  // namespace qn::kernel::detail
