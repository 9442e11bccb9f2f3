// The collection kinds that work on entities: entity collections (99), grips and grip
// collections (107); and the maths object (support kind 7).
#include "entities.h"
#include "kinds/kind_table.h"

#include "qn/kernel/config.h"

#include <numbers>

namespace qn::kernel::detail {

namespace {

// Entity collection: an object collection with box, transform and drawing of all.
class CEntColl : public KObjectRoot, public CollMethods<IQnDbEntColl> {
public:
    QN_BEGIN_INTERFACE_MAP(CEntColl)
        QN_INTERFACE_ENTRY(IQnDbEntColl)
        QN_INTERFACE_ENTRY(IQnDbObjColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbEntColl)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetEntBox(IBox** b) override {
        // The result is cleared before the work starts, so a call that throws leaves the caller
        // with null.
        if (!b) return E_POINTER;
        *b = nullptr;
        return qn::ComGuard([&] {
            // Members that are not entities add nothing. The node's own core pointer is used where
            // it is set, which saves the lookup through Core.
            Box3 all;
            for (auto* n = list_.head(); n; n = n->next)
                if (DbCore* c = n->core ? n->core : Core(n->obj); c && QueryTo<IQnDbEntity>(n->obj)) all.add(c->box());
            return MakeBox(all, b);
        });
    }
    // Members that are not entities are skipped. The first failure ends the walk and is returned;
    // the entities before it keep their new place.
    HRESULT TransAll(IMatrix* m) override {
        if (!m) return E_POINTER;
        return qn::ComGuard([&] {
            for (auto* n = list_.head(); n; n = n->next)
                if (auto e = QueryTo<IQnDbEntity>(n->obj)) {
                    HRESULT hr = e->Trans(m);
                    if (FAILED(hr)) return hr;
                }
            return S_OK;
        });
    }
    HRESULT DrawAll(IQnGiDevice* d) override {
        if (!d) return E_POINTER;
        return qn::ComGuard([&] {
            // Members that are not live are left out. Drawing starts at depth 0, so block
            // references in the collection have the full nesting depth available.
            for (auto* n = list_.head(); n; n = n->next)
                if (DbCore* c = n->core ? n->core : Core(n->obj); c && c->live()) c->DrawOn(d, 0);
        });
    }
};

// A grip: a point of an entity, drawn as a small square.
class CGrip : public KObjectRoot, public IQnGrip {
public:
    // Held, so the entity lives at least as long as its grip.
    ComPtr<IQnDbObject> owner;
    // The place of the point in the list given to AppendGrips, counted from 0 for each owner.
    LONG index = 0;
    // A copy of the point taken when the grip was made. Setting the position moves the grip alone
    // and leaves the owner untouched.
    V3 at;
    // Switched by Magnet; a magnet grip is drawn filled in red, others as a blue outline.
    bool magnet = false;
    ComPtr<IUnknown> config;
    QN_BEGIN_INTERFACE_MAP(CGrip)
        QN_INTERFACE_ENTRY(IQnGrip)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnGrip)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    // Half the square's side in pixels: half the pick box of the configuration (5 pixels
    // unless one says otherwise).
    double HalfPixels() const {
        LONG box = 10;
        if (auto sel = QueryTo<IQnCfgSelect>(config.Get())) sel->get_PickBoxSize(&box);
        // The lower limit keeps a tiny pick box visible: a size of 1 would give half a pixel and
        // is raised to 1, while 7 gives 3.5.
        return std::max(1.0, static_cast<double>(box) / 2);
    }
    HRESULT Draw(IQnGiDevice* d) override {
        if (!d) return E_POINTER;
        return qn::ComGuard([&] {
            double h = 0;
            // The size is fixed in pixels but the corners are in drawing coordinates, so the
            // device converts it at each draw and the square looks the same at any zoom. If 5
            // pixels come to h = 1, a grip at (10, 10) has corners from (9, 9) to (11, 11).
            d->DPToWPX(HalfPixels(), &h);
            const double xy[8] = {at.x - h, at.y - h, at.x + h, at.y - h, at.x + h, at.y + h, at.x - h, at.y + h};
            // The pen is saved so that the grip's colour does not pass to what is drawn next.
            d->PushPen();
            d->SetPenColor(magnet ? QnRGB(255, 0, 0) : QnRGB(0, 0, 255));
            if (magnet) {
                const LONG count = 4;
                d->FillPolygon(1, &count, xy);
            } else {
                d->DrawPolyline(4, xy, TRUE);
            }
            d->PopPen();
        });
    }
    HRESULT Drag(IQnGiDevice* d) override { return Draw(d); }
    // Nothing to prepare: GetBox works from the point each time.
    HRESULT CalBox() override { return S_OK; }
    // The box is the bare point, without the square, whose size in drawing units depends on the
    // device.
    HRESULT GetBox(IBox** b) override {
        Box3 p;
        p.add(at);
        return MakeBox(p, b);
    }
    HRESULT IsIntWithBox(IMatrix* m, IBox* b, VARIANT_BOOL* hit, double* dist) override {
        if (!b || !hit) return E_POINTER;
        return qn::ComGuard([&] {
            Box3 p;
            // The matrix is optional and moves the point before the test. A grip at (3, 0) moved
            // by 2 along x is tested at (5, 0), which a box from 4 to 6 in x and around 0 in y and
            // z contains.
            p.add(m ? ReadMatrix(m).apply(at) : at);
            *hit = vb(p.intersects(ReadBox(b)));
            // The distance is optional too, and is written just for a hit; after a miss the
            // caller's value stands.
            if (dist && *hit) *dist = 0;
        });
    }
    HRESULT CanbeUnion(IQnGiDevice*, VARIANT_BOOL* can) override {
        if (!can) return E_POINTER;
        *can = VARIANT_FALSE;   // a grip is no part of the drawing's extents
        return S_OK;
    }
    HRESULT Union(IBox* b) override {
        // Without a box there is nothing to widen, and that counts as success.
        if (!b) return S_OK;
        return b->AddPoint(at.x, at.y, at.z);
    }
    HRESULT get_Position(IXYZ** p) override { return MakePoint(at, p); }
    HRESULT put_Position(IXYZ* p) override { return p ? (at = ReadPoint(p), S_OK) : E_POINTER; }
    HRESULT get_Object(IQnDbObject** o) override { return give(owner, o); }
    HRESULT get_Index(LONG* i) override { return i ? (*i = index, S_OK) : E_POINTER; }
    HRESULT Magnet(VARIANT_BOOL on) override { return magnet = on != VARIANT_FALSE, S_OK; }
    HRESULT IsMagnet(VARIANT_BOOL* on) override { return on ? (*on = vb(magnet), S_OK) : E_POINTER; }
    HRESULT SetConfiguration(IUnknown* c) override { return config = c, S_OK; }
    HRESULT GetConfiguration(IUnknown** c) override { return give(config, c); }
};

// An ordered list that holds its grips. Indices are positions, so they change when an earlier grip
// is removed.
class CGripColl : public KObjectRoot, public IQnGripColl {
public:
    std::vector<ComPtr<IQnGrip>> grips;
    QN_BEGIN_INTERFACE_MAP(CGripColl)
        QN_INTERFACE_ENTRY(IQnGripColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnGripColl)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT AddTail(IQnGrip* g) override {
        if (!g) return E_POINTER;
        return qn::ComGuard([&] { grips.emplace_back(g); });
    }
    HRESULT AddTailColl(IQnGripColl* other) override {
        if (!other) return E_POINTER;
        return qn::ComGuard([&] {
            // A snapshot first: a collection added to itself doubles once.
            LONG n = 0;
            // If the count fails, n stays 0 and nothing is added.
            other->GetCount(&n);
            std::vector<ComPtr<IQnGrip>> add;
            for (LONG i = 0; i < n; ++i) {
                ComPtr<IQnGrip> g;
                // A position that fails or yields null is skipped, so no null grip gets into the
                // list this way.
                if (SUCCEEDED(other->GetAt(i, &g)) && g) add.push_back(g);
            }
            grips.insert(grips.end(), add.begin(), add.end());
        });
    }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(grips.size()), S_OK) : E_POINTER; }
    HRESULT GetAt(LONG i, IQnGrip** g) override {
        if (!g) return E_POINTER;
        *g = nullptr;
        // Checked before the conversion to an unsigned index, where a negative value would turn
        // into a huge one.
        if (i < 0 || i >= static_cast<LONG>(grips.size())) return E_INVALIDARG;
        return give(grips[static_cast<std::size_t>(i)], g);
    }
    HRESULT RemoveAt(LONG i) override {
        if (i < 0 || i >= static_cast<LONG>(grips.size())) return E_INVALIDARG;
        // Later grips move down by one: after removing index 1, the grip that was at 2 is found at
        // 1. A caller removing several should go from the highest index down.
        grips.erase(grips.begin() + i);
        return S_OK;
    }
    HRESULT RemoveAll() override { return grips.clear(), S_OK; }
};

// Has no state of its own: the tolerance and the infinite value are asked from CMT at each call,
// the angle conversions are plain arithmetic (90 degrees gives pi / 2).
class CMaths : public KObjectRoot, public IQnMaths {
public:
    QN_BEGIN_INTERFACE_MAP(CMaths)
        QN_INTERFACE_ENTRY(IQnMaths)
        QN_INTERFACE_ENTRY2(IDispatch, IQnMaths)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetPI(double* v) override { return v ? (*v = std::numbers::pi, S_OK) : E_POINTER; }
    HRESULT GetTol(double* v) override { return v ? (*v = CMT::GetTol(), S_OK) : E_POINTER; }
    HRESULT GetInfinite(double* v) override { return v ? (*v = CMT::GetInfinite(), S_OK) : E_POINTER; }
    HRESULT DegToRad(double d, double* r) override { return r ? (*r = d * std::numbers::pi / 180, S_OK) : E_POINTER; }
    HRESULT RadToDeg(double r, double* d) override { return d ? (*d = r * 180 / std::numbers::pi, S_OK) : E_POINTER; }
};

// Neither kind carries the stored or member flag that the curve kinds have. Grips and the maths
// object are not listed, as they are made by NewGrip and CreateMathsObject.
constexpr KindEntry kKinds[] = {
    KindOf<CEntColl>(DbKindEntityColl, 0),
    KindOf<CGripColl>(DbKindGripColl, 0),
};

}  // namespace

KindTable EntityCollectionKinds() { return kKinds; }

// Lack of memory comes back as a result code, with out left as it was.
HRESULT NewEntColl(ComPtr<IQnDbEntColl>* out) {
    auto* c = NewObjectNoThrow<CEntColl>();
    if (!c) return E_OUTOFMEMORY;
    *out = c;
    return S_OK;
}

HRESULT NewGrip(IQnDbObject* owner, LONG index, const V3& at, IQnGrip** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&] {
        // The smart pointer owns the grip while it is filled; Detach then passes that reference to
        // the caller, who has to release it.
        ObjectPtr<CGrip> g(NewObject<CGrip>());
        g->owner = owner;
        g->index = index;
        g->at = at;
        *out = static_cast<IQnGrip*>(g.Detach());
    });
}

// Adds one grip per point, in order. Numbering starts at 0 in each call whatever the collection
// already holds, so two owners with two points each give 0, 1, 0, 1, and a grip is identified by
// owner and index together. A failure stops the loop and leaves the grips added so far; no points
// is a success.
HRESULT AppendGrips(IQnDbObject* owner, const std::vector<V3>& points, IQnGripColl* grips) {
    if (!grips) return E_POINTER;
    for (std::size_t i = 0; i < points.size(); ++i) {
        ComPtr<IQnGrip> g;
        HRESULT hr = NewGrip(owner, static_cast<LONG>(i), points[i], &g);
        if (SUCCEEDED(hr)) hr = grips->AddTail(g);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CreateMathsObject(IUnknown** out) { return make<CMaths>(out); }

// An empty box has no usable bounds and is refused first. Then each bound must be a real number
// smaller in size than the kernel's infinite value. The isfinite test is needed beside the
// comparison because NaN compares false with everything and would slip through.
bool FiniteBox(const Box3& b) {
    if (b.empty()) return false;
    const double inf = CMT::GetInfinite();
    for (double v : {b.lo.x, b.lo.y, b.lo.z, b.hi.x, b.hi.y, b.hi.z})
        if (!std::isfinite(v) || std::fabs(v) >= inf) return false;
    return true;
}

}  // namespace qn::kernel::detail
