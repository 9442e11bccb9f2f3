// The fill kind: filled areas bounded by loops.
#include "entities.h"
#include "kinds/kind_table.h"

#include <algorithm>

namespace qn::kernel::detail {

// Holds filled areas as loops of vertices and bulges, and converts between those loops and curve
// objects. A boundary set on a fill goes curve by curve through CurveToGeom, which yields one
// bulge per vertex whatever curve it was given. Drawing flattens the loops and passes them to the
// device together in one call, while reading the boundary builds new curves from the same loops,
// so callers get curve objects of their own. Both setting the boundary and transforming it end
// with Changed(), which has to follow the edit of the loops.
PolyGeom CurveToGeom(IGeCurve* c) {
    // A kernel curve gives its vertex list as it is (point curves, the usual boundary, asked first).
    void* view = nullptr;
    // The pointer that comes back is read as a PolyGeom, not as an interface, so nothing is
    // released here. An object answering this id must hand out the address of its own PolyGeom.
    if (c->QueryInterface(IID_QnPointCurveGeom, &view) == S_OK) {
        const auto& pg = *static_cast<const PolyGeom*>(view);
        PolyGeom r;
        r.v = pg.v;
        // Point curves have no arcs, but the zeros are still needed: get_Boundary reads a bulge
        // for each vertex by index.
        r.bulge.assign(pg.v.size(), 0.0);
        r.closed = pg.closed;
        return r;
    }
    if (c->QueryInterface(IID_QnPolylineGeom, &view) == S_OK) {
        const auto& pg = *static_cast<const PolyGeom*>(view);
        PolyGeom r;
        r.v = pg.v;
        r.bulge.assign(pg.v.size(), 0.0);
        // The copy stops at the shorter of the two lists and the rest stay zero. With 4 vertices
        // and 3 bulges, the last vertex gets bulge 0.
        for (size_t i = 0; i < pg.v.size() && i < pg.bulge.size(); ++i) r.bulge[i] = pg.bulge[i];
        r.closed = pg.closed;
        return r;
    }
    PolyGeom g;
    if (auto pl = QueryTo<IQnPolyline>(c)) {
        LONG n = 0;
        pl->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXYZ> p;
            pl->GetVertex(i, &p);
            double b = 0;
            pl->GetBulge(i, &b);
            g.v.push_back(ReadPoint(p));
            g.bulge.push_back(b);
        }
        VARIANT_BOOL cl = 0;
        pl->get_Closed(&cl);
        g.closed = cl != 0;
    } else if (auto pc = QueryTo<IQnPointCurve>(c)) {
        LONG n = 0;
        pc->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXYZ> p;
            pc->GetVertex(i, &p);
            g.v.push_back(ReadPoint(p));
            g.bulge.push_back(0);
        }
        VARIANT_BOOL cl = 0;
        pc->get_Closed(&cl);
        g.closed = cl != 0;
    } else {
        // Any other curve is sampled at 65 evenly spaced parameters from 0 to 1, both ends
        // included; i = 32 gives 0.5. The samples are joined by straight segments, hence the zero
        // bulges.
        for (int i = 0; i <= 64; ++i) {
            ComPtr<IXYZ> p;
            c->GetPtAtParam(i / 64.0, &p);
            g.v.push_back(ReadPoint(p));
            g.bulge.push_back(0);
        }
        VARIANT_BOOL cl = 0;
        c->IsClosed(&cl);
        g.closed = cl != 0;
    }
    return g;
}


namespace {

class CFill : public KObjectRoot, public FieldKind<CFill, EntityImpl<IQnDbFill>> {
public:
    static constexpr LONG kKind = DbKindFillEntity;
    std::vector<PolyGeom> loops;
    DWORD flag = 0;
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &CFill::attr_}, Field{"flag", &CFill::flag}, Field{"loops", &CFill::loops}};
    }
    QN_BEGIN_INTERFACE_MAP(CFill)
        QN_INTERFACE_ENTRY(IQnDbFill)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbFill)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    Box3 ComputeBox() override {
        // The box is the union of the loops' boxes; without loops it stays as Box3 starts out.
        Box3 b;
        for (auto& l : loops) b.add(l.box());
        return b;
    }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(attr_)) return;
        ApplyPen(d, attr_);
        std::vector<LONG> counts;
        std::vector<double> xy;
        for (auto& l : loops) {
            auto pts = l.flatten();
            // A loop with fewer than three points encloses no area. It is skipped before its count
            // is stored, so that counts and xy stay in step.
            if (pts.size() < 3) continue;
            counts.push_back(static_cast<LONG>(pts.size()));
            for (auto& p : pts) xy.push_back(p.x), xy.push_back(p.y);
        }
        // The counts tell the device where each loop ends in xy. Loops of 4 and 3 points give
        // counts 4, 3 and 14 doubles.
        if (!counts.empty()) d->FillPolygon(static_cast<LONG>(counts.size()), counts.data(), xy.data());
    }
    HRESULT TransformBy(const M4& m) override {
        for (auto& l : loops)
            for (auto& p : l.v) p = m.apply(p);
        Changed();
        return S_OK;
    }
    HRESULT put_Boundary(IQnGeCurveColl* b) override {
        if (!b) return E_POINTER;
        return qn::ComGuard([&] {
            // The new loops are gathered aside and moved in at the end, so an exception while
            // reading leaves the old boundary in place. An empty collection clears the boundary.
            std::vector<PolyGeom> nl;
            LONG n = 0;
            b->GetCount(&n);
            for (LONG i = 0; i < n; ++i) {
                ComPtr<IGeCurve> c;
                // A curve that cannot be fetched, or comes back null, is left out and the others
                // are still taken.
                if (SUCCEEDED(b->GetAt(i, &c)) && c) nl.push_back(CurveToGeom(c));
            }
            loops = std::move(nl);
            Changed();
        });
    }
    // Each loop comes back as a new curve: a loop without arcs as a point curve (the
    // shape fills are usually given), a loop with arcs as a polyline.
    HRESULT get_Boundary(IQnGeCurveColl** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The caller's pointer stays null until every loop has been converted. A failure midway
        // returns its code and the local pointer drops the partly filled collection.
        return qn::ComGuard([&]() -> HRESULT {
            ComPtr<IUnknown> u;
            HRESULT hr = CreateSupportKind(SupportKindCurveColl, &u);
            if (FAILED(hr)) return hr;
            auto coll = QueryTo<IQnGeCurveColl>(u.Get());
            for (auto& l : loops) {
                // One nonzero bulge is enough to need a polyline, as the point curve branch passes
                // on vertices only.
                const bool arcs = std::any_of(l.bulge.begin(), l.bulge.end(), [](double b) { return b != 0.0; });
                ComPtr<IUnknown> cu;
                if (arcs) {
                    if (FAILED(hr = CreateSupportKind(SupportKindPolyline, &cu))) return hr;
                    auto pl = QueryTo<IQnPolyline>(cu.Get());
                    for (size_t i = 0; i < l.v.size(); ++i) {
                        ComPtr<IXYZ> p;
                        MakePoint(l.v[i], &p);
                        pl->AddVertex(p, l.bulge[i]);
                    }
                    pl->put_Closed(vb(l.closed));
                } else {
                    if (FAILED(hr = CreateSupportKind(SupportKindPointCurve, &cu))) return hr;
                    auto pc = QueryTo<IQnPointCurve>(cu.Get());
                    // The vertex count is set first because SetVertex then fills existing places
                    // by index.
                    pc->put_VertexCount(static_cast<LONG>(l.v.size()));
                    for (size_t i = 0; i < l.v.size(); ++i) {
                        ComPtr<IXYZ> p;
                        MakePoint(l.v[i], &p);
                        pc->SetVertex(static_cast<LONG>(i), p);
                    }
                    pc->put_Closed(vb(l.closed));
                }
                coll->AddCurve(QueryTo<IGeCurve>(cu.Get()));
            }
            *out = coll.Detach();
            return S_OK;
        });
    }
    HRESULT put_FillFlag(DWORD f) override { return flag = f, S_OK; }
    HRESULT get_FillFlag(DWORD* f) override { return f ? (*f = flag, S_OK) : E_POINTER; }
};

constexpr KindEntry kKinds[] = {
    KindOf<CFill>(DbKindFillEntity, KindStored | KindMember),
};

}  // namespace

KindTable FillKinds() { return kKinds; }

}  // namespace qn::kernel::detail
