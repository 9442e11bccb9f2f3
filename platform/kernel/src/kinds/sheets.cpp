// The sheet kinds: sheets (a space block, a plot record, coordinate systems) and
// coordinate systems.
#include "entities.h"
#include "kinds/blocks.h"
#include "kinds/frames.h"
#include "kinds/kind_table.h"
#include "kinds/ucs_space.h"

namespace qn::kernel::detail {

// ---------------------------------------------------------------------------
// Coordinate system.
class CCoord : public KObjectRoot, public NamedKind<CCoord, DbObjectImpl<ICoord>> {
public:
    static constexpr LONG kKind = DbKindCoord;
    std::wstring name;
    // Z is never stored: it is derived as x cross y, so x and y have to stay perpendicular unit
    // vectors for the frame to be a plain rotation.
    V3 origin, x{1, 0, 0}, y{0, 1, 0};
    LONG iconSize = 0, iconStyle = 0;
    static constexpr auto Fields() {
        return std::tuple{Field{"name", &CCoord::name}, Field{"origin", &CCoord::origin}, Field{"x", &CCoord::x},
                          Field{"y", &CCoord::y},       Field{"iconSize", &CCoord::iconSize},
                          Field{"iconStyle", &CCoord::iconStyle}};
    }
    QN_BEGIN_INTERFACE_MAP(CCoord)
        QN_INTERFACE_ENTRY(ICoord)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, ICoord)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    M4 ToWcs() const {
        // The columns are X, Y, Z and the origin, so a point (u, v, w) of this system lands at
        // origin + u*x + v*y + w*z. With origin (10, 5, 0), x (0, 1, 0) and y (-1, 0, 0), the
        // point (2, 0, 0) becomes (10, 7, 0). The translation sits in elements 3, 7 and 11.
        V3 z = x.cross(y);
        M4 m;
        m.m[0] = x.x, m.m[1] = y.x, m.m[2] = z.x, m.m[3] = origin.x;
        m.m[4] = x.y, m.m[5] = y.y, m.m[6] = z.y, m.m[7] = origin.y;
        m.m[8] = x.z, m.m[9] = y.z, m.m[10] = z.z, m.m[11] = origin.z;
        return m;
    }
    HRESULT GetOrigin(IXYZ** p) override { return MakePoint(origin, p); }
    HRESULT SetOrigin(IXYZ* p) override { return p ? (origin = ReadPoint(p), S_OK) : E_POINTER; }
    HRESULT GetXAxis(IVector** v) override { return MakeVector(x, v); }
    HRESULT GetYAxis(IVector** v) override { return MakeVector(y, v); }
    // Makes the pair orthonormal: X keeps its direction, and Y loses its part along X before it is
    // scaled to length 1. For example (2, 0, 0) and (1, 1, 0) give (1, 0, 0) and (0, 1, 0). The
    // members are set after both checks, so a refused pair leaves the old axes in place.
    HRESULT SetAxes(IVector* xa, IVector* ya) override {
        if (!xa || !ya) return E_POINTER;
        V3 a = ReadVector(xa), b = ReadVector(ya);
        double la = a.len();
        if (la <= CMT::GetTol()) return E_INVALIDARG;
        a = a * (1 / la);
        b = b - a * a.dot(b);
        double lb = b.len();
        // Nothing of Y is left when it was zero or parallel to X; such a pair spans no plane.
        if (lb <= CMT::GetTol()) return E_INVALIDARG;
        x = a, y = b * (1 / lb);
        return S_OK;
    }
    HRESULT Rotate(double ang) override {
        // Turns the axes within their own plane, by an angle in radians, while the origin stays.
        // Both results are worked out before either is stored, because each needs both old axes. A
        // quarter turn makes the new X the old Y and the new Y the negated old X.
        V3 nx = x * std::cos(ang) + y * std::sin(ang), ny = y * std::cos(ang) - x * std::sin(ang);
        x = nx, y = ny;
        return S_OK;
    }
    HRESULT GetCurCoordPlnNorm(IVector** n) override { return MakeVector(x.cross(y), n); }
    // The caller's point is overwritten with its coordinates in this system. With origin (10, 5,
    // 0) and the default axes, (12, 5, 0) becomes (2, 0, 0).
    HRESULT WCSToUCS(IXYZ* p) override {
        if (!p) return E_POINTER;
        M4 inv;
        ToWcs().invert(&inv);
        V3 q = inv.apply(ReadPoint(p));
        return p->PutXYZ(q.x, q.y, q.z);
    }
    HRESULT UCSToWCS(IXYZ* p) override {
        if (!p) return E_POINTER;
        V3 q = ToWcs().apply(ReadPoint(p));
        return p->PutXYZ(q.x, q.y, q.z);
    }
    HRESULT GetMatrix(IMatrix** m) override { return MakeMatrix(ToWcs(), m); }
    HRESULT get_IconSize(LONG* v) override { return v ? (*v = iconSize, S_OK) : E_POINTER; }
    HRESULT put_IconSize(LONG v) override { return iconSize = v, S_OK; }
    HRESULT get_IconStyle(LONG* v) override { return v ? (*v = iconStyle, S_OK) : E_POINTER; }
    HRESULT put_IconStyle(LONG v) override { return iconStyle = v, S_OK; }
    // Unlike Rotate, this turns about the world's Z axis: the z part of each axis is kept, so a
    // tilted plane keeps its tilt but faces another way. The origin does not move. An infinite or
    // NaN angle is refused, since its sine and cosine would make both axes NaN.
    HRESULT RotRndZ(double ang) override {
        if (!std::isfinite(ang)) return E_INVALIDARG;
        const double c = std::cos(ang), s = std::sin(ang);
        auto turn = [&](const V3& v) { return V3{v.x * c - v.y * s, v.x * s + v.y * c, v.z}; };
        x = turn(x), y = turn(y);
        return S_OK;
    }
    // Resets the placement alone; the name and the icon settings stay as they are.
    HRESULT Init() override {
        origin = {}, x = {1, 0, 0}, y = {0, 1, 0};
        return S_OK;
    }
    HRESULT PutByICoord(ICoord* other) override {
        if (!other) return E_POINTER;
        // The cast fails for an object of another class, and then the values are fetched through
        // the interface below.
        if (auto* o = dynamic_cast<CCoord*>(Core(other))) return CopyContent(*o);
        // Another implementation: through its interface.
        return qn::ComGuard([&]() -> HRESULT {
            qn::Bstr n;
            ComPtr<IXYZ> o;
            ComPtr<IVector> xa, ya;
            LONG size = 0, style = 0;
            // Everything is fetched into locals first, so a getter that fails leaves this object
            // as it was.
            if (FAILED(other->get_Name(n.Out())) || FAILED(other->GetOrigin(&o)) || FAILED(other->GetXAxis(&xa)) ||
                FAILED(other->GetYAxis(&ya)) || FAILED(other->get_IconSize(&size)) || FAILED(other->get_IconStyle(&style)))
                return E_FAIL;
            name = n.Str();
            // The axes are taken as the other object reports them, without the orthonormalising of
            // SetAxes.
            origin = ReadPoint(o), x = ReadVector(xa), y = ReadVector(ya);
            iconSize = size, iconStyle = style;
            // The members were set directly rather than through CopyContent, so the change is
            // reported here.
            ContentChanged();
            return S_OK;
        });
    }
    // The coordinate-system icon at the origin along the axes, with the device's pen:
    // arms of the icon size (5 when none is set) in device pixels.
    void DrawOn(IQnGiDevice* d, int) override {
        double arm = 0;
        const LONG size = iconSize > 0 ? iconSize : 5;
        // The arm is converted from device pixels to a world length at each drawing, which keeps
        // the icon the same size on screen at every zoom. If the device cannot convert, no icon is
        // drawn.
        if (FAILED(d->DPToWPX(qn::gi::kUcsIconPixelsPerSize * size, &arm))) return;
        qn::gi::DrawUcsIconShape(d, origin.x, origin.y, x.x, x.y, arm, iconStyle, nullptr, 0);
    }
};

// ---------------------------------------------------------------------------
// Plot record.
class CPlotRecord : public KObjectRoot, public IQnPlotRecord {
public:
    double w = 297, h = 210, s = 1;
    ComPtr<IUnknown> sub;
    QN_BEGIN_INTERFACE_MAP(CPlotRecord)
        QN_INTERFACE_ENTRY(IQnPlotRecord)
        QN_INTERFACE_ENTRY2(IDispatch, IQnPlotRecord)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Width(double* v) override { return v ? (*v = w, S_OK) : E_POINTER; }
    HRESULT put_Width(double v) override { return w = v, S_OK; }
    HRESULT get_Height(double* v) override { return v ? (*v = h, S_OK) : E_POINTER; }
    HRESULT put_Height(double v) override { return h = v, S_OK; }
    HRESULT get_Scale(double* v) override { return v ? (*v = s, S_OK) : E_POINTER; }
    HRESULT put_Scale(double v) override { return s = v, S_OK; }
    HRESULT GetSubRecord(IUnknown** u) override { return give(sub, u); }
    // The record holds a reference to the sub-record until another one, or null, replaces it.
    HRESULT SetSubRecord(IUnknown* u) override { return sub = u, S_OK; }
};

// A sheet; its block-reference face is a reference held by the sheet.
class CPaper : public KObjectRoot, public NamedKind<CPaper, DbObjectImpl<IQnDbPaper>>, public UcsSpaceMethods {
public:
    static constexpr LONG kKind = DbKindPaper;
    std::wstring name;
    double scale = 1, vx = 0, vy = 0, vw = 420, vh = 297;
    LONG showIcon = 1, vpFlag = 0;
    // Files before version 4 hold no at-origin flag: their sheets have it on.
    Since<4, LONG> iconAtOrigin{1};
    // The place of the current coordinate system among the live ones, as a file gave it
    // (version 4), until the load has read the coordinate systems (ResolvePaperUcs).
    LONG loadedUcs = -1;
    // Made together with the sheet and filled in place: Init writes into this record instead of
    // making another, so a pointer handed out by GetPlotRecord goes on showing the sheet's values.
    ComPtr<CPlotRecord> plot{NewObject<CPlotRecord>()};
    // The fields; the space block (the face's definition) follows them in a file.
    static constexpr auto Fields() {
        // Write and Read both go through this list. The HeldField entries reach through the plot
        // pointer to the record's members, so the record must exist before the fields are read or
        // copied.
        return std::tuple{Field{"name", &CPaper::name},
                          Field{"scale", &CPaper::scale},
                          Field{"vx", &CPaper::vx},
                          Field{"vy", &CPaper::vy},
                          Field{"vw", &CPaper::vw},
                          Field{"vh", &CPaper::vh},
                          HeldField{"plot.w", &CPaper::plot, &CPlotRecord::w},
                          HeldField{"plot.h", &CPaper::plot, &CPlotRecord::h},
                          HeldField{"plot.s", &CPaper::plot, &CPlotRecord::s},
                          Field{"showIcon", &CPaper::showIcon},
                          Field{"vpFlag", &CPaper::vpFlag},
                          Field{"iconAtOrigin", &CPaper::iconAtOrigin}};
    }
    ComPtr<IUnknown> frameHolder;
    ComPtr<IQnDbObjMgr> ucs;
    // The space block hangs on this reference as its definition. That one pointer is what
    // get_SpaceBlock, drawing, the box, copying and the file work on.
    ComPtr<CBlockRef> face{NewObject<CBlockRef>()};
    CPaper() {
        // A plain back pointer: the sheet holds the face, and a counted reference in the other
        // direction would keep both alive for good. The destructor clears it.
        face->facade = static_cast<IQnDbPaper*>(this);
        NewObjMgr(static_cast<IQnDbPaper*>(this), nullptr, std::addressof(ucs));
        NewSpace();
        NewFrameHolder(static_cast<IQnDbPaper*>(this), nullptr, std::addressof(frameHolder));
    }
    ~CPaper() override {
        // A face still held elsewhere must not point to a destroyed sheet.
        face->facade = nullptr;
        // The holder may outlive the sheet (an undo step holds it): it no longer names it.
        if (DbCore* h = Core(frameHolder.Get()); h && h->owner_ == static_cast<IQnDbPaper*>(this)) h->owner_ = nullptr;
    }
    // Gives the sheet a new, empty space block in place of the current one. Used by the
    // constructor and by Init.
    void NewSpace() {
        ComPtr<IQnDbBlockDef> b(static_cast<IQnDbBlockDef*>(NewObject<CBlockDef>()));
        face->def = b;
        if (auto* bd = dynamic_cast<CBlockDef*>(b.Get())) {
            // The block is not added through an object manager here, so its owner, live status and
            // database are set by hand.
            bd->owner_ = static_cast<IQnDbPaper*>(this);
            bd->status_ = QNSTATUS_LIVE;
            bd->db_ = db_;
        }
    }
    QN_BEGIN_INTERFACE_MAP(CPaper)
        QN_INTERFACE_ENTRY(IQnDbPaper)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(IQnDbBlockRef), QueryFace)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(IQnDbEntity), QueryFace)
        QN_INTERFACE_ENTRY(IQnUcsSpace)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbPaper)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    IQnDbPaper* HoldingSheet() override { return this; }
    // The sheet's block-reference face answers for it.
    HRESULT QueryFace(REFIID riid, void** ppv) { return face->QueryInterface(riid, ppv); }
    // The content is the fields, the frame holder (the sheet's own: taken in place), the
    // space block and the coordinate systems.
    HRESULT CopyContent(DbCore& s) override {
        // A plain copy is a merge with a context of its own.
        MergeCtx ctx;
        return TakeContent(s, ctx);
    }
    // Takes over the source's content part by part and stops at the first part that fails. The
    // caller must pass a sheet, since the cast is not checked.
    HRESULT TakeContent(DbCore& s, MergeCtx& ctx) override {
        auto& o = static_cast<CPaper&>(s);
        if (HRESULT hr = qn::ComGuard([&] { CopyFields(o); }); FAILED(hr)) return hr;
        HRESULT hr = TakeFrameHolder(frameHolder, o.frameHolder, static_cast<IQnDbPaper*>(this), db_, ctx);
        if (SUCCEEDED(hr)) hr = TakeSpace(o, ctx);
        if (SUCCEEDED(hr)) hr = MergeMembers(ucs, o.ucs, ctx, true);
        // Reported after a failure too, because the fields and perhaps further parts have already
        // been replaced by then.
        Changed();
        return hr;
    }
    // The space block and its content are the sheet's own: a copy of the source's space
    // goes into the current space block in place.
    HRESULT TakeSpace(CPaper& o, MergeCtx& ctx) {
        // Both sheets already show the same block, or neither has one, so there is nothing to
        // take.
        if (face->def.Get() == o.face->def.Get()) return S_OK;
        if (!o.face->def) {
            face->def = nullptr;
            return S_OK;
        }
        DbCore* from = Core(o.face->def.Get());
        // With two blocks of the same kind, the content goes into the present object, so pointers
        // held to this sheet's space block stay good.
        if (DbCore* mine = Core(face->def.Get()); mine && from && mine->Kind() == from->Kind())
            return mine->TakeState(*from, ctx, true);
        // Reached when this sheet has no space block or one of another kind: a clone takes its
        // place, and as a new object it needs its owner and database set.
        ComPtr<IQnDbObject> c;
        HRESULT hr = o.face->def->Clone(&c);
        if (FAILED(hr)) return hr;
        face->def = QueryTo<IQnDbBlockDef>(c.Get());
        if (DbCore* sc = Core(c.Get())) {
            sc->owner_ = static_cast<IQnDbPaper*>(this);
            sc->db_ = db_;
        }
        return S_OK;
    }
    bool SameContent(DbCore& s) override {
        auto& o = static_cast<CPaper&>(s);
        if (!SameFields(o) || !SameFrameHolder(frameHolder, o.frameHolder)) return false;
        // The same pointer, or none on both sides, is equal without looking inside; a block on one
        // side alone is a difference. Only two distinct blocks are compared by content.
        if (face->def.Get() == o.face->def.Get()) return true;
        if (!face->def || !o.face->def) return false;
        // Starts as false, so a JudgeSame that sets nothing counts as a difference.
        VARIANT_BOOL same = VARIANT_FALSE;
        face->def->JudgeSame(o.face->def.Get(), &same);
        return same != VARIANT_FALSE;
    }
    // The box is that of the space block's content, not of the view window or the plot size;
    // without a block it is a default Box3.
    Box3 ComputeBox() override { return face->def ? BlockContentBox(face->def, 0) : Box3{}; }
    void DrawOn(IQnGiDevice* d, int depth) override {
        if (face->def) DrawBlockContent(face->def, d, depth);
    }
    void Write(Writer& w, SaveContext&) override;
    bool Read(Reader& r, LoadContext&) override;
    HRESULT get_Scale(double* v) override { return v ? (*v = scale, S_OK) : E_POINTER; }
    HRESULT put_Scale(double v) override { return scale = v, S_OK; }
    HRESULT get_SpaceBlock(IQnDbBlockDef** b) override { return give(face->def, b); }
    // The face takes the block, and its answer is passed on to the caller.
    HRESULT put_SpaceBlock(IQnDbBlockDef* b) override { return face->put_BlockDef(b); }
    HRESULT GetViewWindow(double* x, double* y, double* w, double* h) override {
        // One missing pointer refuses the call before any of the four values is written.
        if (!x || !y || !w || !h) return E_POINTER;
        *x = vx, *y = vy, *w = vw, *h = vh;
        return S_OK;
    }
    HRESULT SetViewWindow(double x, double y, double w, double h) override {
        vx = x, vy = y, vw = w, vh = h;
        return S_OK;
    }
    HRESULT GetPlotRecord(IQnPlotRecord** r) override { return give(static_cast<IQnPlotRecord*>(plot.Get()), r); }
    HRESULT GetFrameHolder(IUnknown** h) override { return give(frameHolder, h); }
    HRESULT SetFrameHolder(IUnknown* h) override {
        frameHolder = h;
        // A kernel object is made this sheet's own; null or a foreign object is stored without an
        // owner.
        if (DbCore* c = Core(h)) {
            c->owner_ = static_cast<IQnDbPaper*>(this);
            c->db_ = db_;
        }
        return S_OK;
    }
    HRESULT GetUcsMgr(IQnDbObjMgr** m) override { return give(ucs, m); }
    HRESULT get_ShowIconFlag(LONG* v) override { return v ? (*v = showIcon, S_OK) : E_POINTER; }
    HRESULT put_ShowIconFlag(LONG v) override { return showIcon = v, S_OK; }
    HRESULT get_ViewportFlag(LONG* v) override { return v ? (*v = vpFlag, S_OK) : E_POINTER; }
    HRESULT put_ViewportFlag(LONG v) override { return vpFlag = v, S_OK; }
    HRESULT get_IconAtOriginFlag(LONG* v) override { return v ? (*v = iconAtOrigin.value, S_OK) : E_POINTER; }
    HRESULT put_IconAtOriginFlag(LONG v) override { return iconAtOrigin.value = v, S_OK; }
    HRESULT GetExtents(IBox** b) override { return MakeBox(ComputeBox(), b); }
    // Puts back the values the members start with for space, view window and plot size. Name,
    // scale, icon flags, frame holder and coordinate systems are left alone.
    HRESULT Init() override {
        NewSpace();
        vx = vy = 0, vw = 420, vh = 297;
        plot->w = 297, plot->h = 210, plot->s = 1;
        return S_OK;
    }
};

// The fields, (version 4) the place of the current coordinate system among the live
// ones (-1: none; the file writes them after the sheet), then the space block.
void CPaper::Write(Writer& w, SaveContext&) {
    WriteFields(w);
    // Counts from 0 in the order of the live items: with A, B and C live and B current, 1 is
    // written. A current system that is not live leaves -1.
    LONG current = -1, i = 0;
    ComPtr<IQnDbObject> cur;
    ucs->GetCurrentObj(&cur);
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(ucs, QNSTATUS_LIVE)) {
        if (cur && o.Get() == cur.Get()) current = i;
        ++i;
    }
    w.i32(current);
    w.ref(face->def.Get());
}
// Reads in the order Write uses: fields, place of the current system, space block. The place is
// only kept here, because the coordinate systems come later in the file.
bool CPaper::Read(Reader& r, LoadContext& ctx) {
    if (!ReadFields(r)) return false;
    // An older file has no such number; reading one would use up bytes that belong to the block
    // reference.
    loadedUcs = ctx.version >= 4 ? r.i32() : -1;
    IQnDbObject* d = r.ref();
    // The smallest valid value is -1 for none. An upper limit cannot be checked until the systems
    // are loaded, so ResolvePaperUcs does that.
    if (!r.ok() || loadedUcs < -1) return false;
    auto def = QueryTo<IQnDbBlockDef>(d);
    if (!def) {
        r.fail(d ? "the sheet's space is no block definition" : "the sheet has no space block");
        return false;
    }
    face->def = def;
    if (DbCore* c = Core(def.Get())) c->owner_ = static_cast<IQnDbPaper*>(this);
    return true;
}

// Second step of loading a sheet, to be called once its coordinate systems are in the manager. An
// object that is no sheet counts as success, so a caller can pass whatever object it has.
bool ResolvePaperUcs(IQnDbObject* paper) {
    DbCore* c = Core(paper);
    if (!c || c->Kind() != DbKindPaper) return true;
    auto* p = static_cast<CPaper*>(c);
    // The kept place is cleared as it is taken, so a second call changes nothing.
    const LONG want = std::exchange(p->loadedUcs, -1);
    if (want < 0) return true;
    // Must walk the live items in the same order as Write: a kept place of 2 picks the third one.
    LONG i = 0;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(p->ucs, QNSTATUS_LIVE))
        if (i++ == want) return SUCCEEDED(p->ucs->SetCurrentObj(o));
    return false;   // no coordinate system stands there
}

// The pointer is borrowed: no reference is added for the caller, and it lasts as long as the sheet
// keeps this block. Null for an object that is no sheet.
IQnDbBlockDef* PaperSpace(IQnDbObject* paper) {
    DbCore* c = Core(paper);
    if (!c || c->Kind() != DbKindPaper) return nullptr;
    return static_cast<CPaper*>(c)->face->def.Get();
}

namespace {
// SheetKinds hands out this list; a sheet kind left out of it is not in the table.
constexpr KindEntry kKinds[] = {
    KindOf<CPaper>(DbKindPaper, KindStored),
    KindOf<CCoord>(DbKindCoord, KindStored | KindMember),
};
}  // namespace
KindTable SheetKinds() { return kKinds; }

}  // namespace qn::kernel::detail
