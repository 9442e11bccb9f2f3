// The curve kinds: polylines, point curves and lines over a vertex list, and arcs,
// circles and ellipses by their parameters (with the flattened outline kept).
#include "entities.h"
#include "kinds/kind_table.h"

#include <cmath>

namespace qn::kernel::detail {

namespace {

// The segments of a polyline as line and arc entities with its attributes.
HRESULT ExplodeSegments(const PolyGeom& g, const Attr& attr, DWORD status, IQnDbObjColl* pieces);

void DrawGeom(IQnGiDevice* d, const PolyGeom& g) {
    auto pts = g.flatten();
    if (pts.size() == 1) {
        d->DrawPoint(pts[0].x, pts[0].y);
        return;
    }
    std::vector<double> xy;
    xy.reserve(pts.size() * 2);
    for (auto& p : pts) xy.push_back(p.x), xy.push_back(p.y);
    d->DrawPolyline(static_cast<LONG>(pts.size()), xy.data(), FALSE);
}

// The sweep of an arc from start to end (radians, counter-clockwise) within one turn:
// an end below the start goes once round, and a sweep of more than a turn (or less than
// one below) is taken modulo a turn, a whole number of turns being one turn. Angles that
// are not finite sweep nothing.
double ArcSweep(double start, double end) {
    constexpr double kTurn = 2 * M_PI;
    double sweep = end - start;
    if (!std::isfinite(sweep)) return 0;
    if (sweep < 0) sweep += kTurn;
    if (sweep < 0 || sweep > kTurn) {
        sweep = std::fmod(sweep, kTurn);
        if (sweep <= 0) sweep += kTurn;
    }
    return sweep;
}

// ---------------------------------------------------------------------------
// Curve entities over a PolyGeom. Concrete is the final class (made by NewEmpty).
template <class Concrete, class CurveItf, LONG KIND>
class CurveEntityBase : public KObjectRoot,
                        public FieldKind<Concrete, EntityImpl<IQnDbEntity>>,
                        public PolyCurveMethods<CurveItf> {
public:
    using Curve = PolyCurveMethods<CurveItf>;
    static constexpr LONG kKind = KIND;
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &CurveEntityBase::attr_}, Field{"geom", &CurveEntityBase::geom_}};
    }
    // A point-curve entity answers the support point-curve interface too.
    using PointCurveItf = std::conditional_t<std::is_same_v<CurveItf, IQnDbPointCurve>, IQnPointCurve, CurveItf>;
    QN_BEGIN_INTERFACE_MAP(CurveEntityBase)
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(CurveItf)
        QN_INTERFACE_ENTRY(PointCurveItf)
        QN_INTERFACE_ENTRY(IGeCurve)
        QN_KERNEL_GEOM_ENTRY()
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbEntity)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void GeomChanged() override { this->Changed(); }
    Box3 ComputeBox() override { return this->geom_.box(); }
    std::vector<V3> GripPoints() override { return {this->geom_.v.begin(), this->geom_.v.end()}; }
    bool Consistent() const override {
        for (const V3& p : this->geom_.v)
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        return true;
    }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(this->attr_)) return;
        ApplyPen(d, this->attr_);
        DrawGeom(d, this->geom_);
    }
    HRESULT TransformBy(const M4& m) override {
        for (auto& p : this->geom_.v) p = m.apply(p);
        this->Changed();
        return S_OK;
    }
    HRESULT Trans(IMatrix* m) override {
        if (!m) return E_POINTER;
        return qn::ComGuard([&] { return TransformBy(ReadMatrix(m)); });
    }
    // IGeCurve methods come from PolyCurveMethods; name them here so that the interface
    // slots of CurveItf see them.
    QN_GECURVE_FORWARDERS(Curve)
};

template <class CurveItf, LONG KIND>
class CCurveEntity : public CurveEntityBase<CCurveEntity<CurveItf, KIND>, CurveItf, KIND> {};

// Polyline and point-curve interfaces add the vertex methods.
template <class CurveItf, LONG KIND>
class CVertexCurveEntity : public CurveEntityBase<CVertexCurveEntity<CurveItf, KIND>, CurveItf, KIND> {
public:
    using Curve = PolyCurveMethods<CurveItf>;
    HRESULT get_VertexCount(LONG* n) override { return Curve::get_VertexCount(n); }
    HRESULT put_VertexCount(LONG n) override { return Curve::put_VertexCount(n); }
    HRESULT GetVertex(LONG i, IXYZ** p) override { return Curve::GetVertex(i, p); }
    HRESULT SetVertex(LONG i, IXYZ* p) override { return Curve::SetVertex(i, p); }
    HRESULT get_Closed(VARIANT_BOOL* c) override { return Curve::get_Closed(c); }
    HRESULT put_Closed(VARIANT_BOOL c) override { return Curve::put_Closed(c); }
    HRESULT GetBulge(LONG i, double* b) override { return Curve::GetBulge(i, b); }
    HRESULT SetBulge(LONG i, double b) override { return Curve::SetBulge(i, b); }
    // A polyline explodes into its segments: lines, and arcs where a segment bulges.
    HRESULT Explode(IQnDbObjColl* pieces) override {
        if constexpr (std::is_same_v<CurveItf, IQnPolyline>) {
            if (!pieces) return E_POINTER;
            return qn::ComGuard([&] { return ExplodeSegments(this->geom_, this->attr_, this->status_, pieces); });
        } else {
            return S_FALSE;
        }
    }
};

using CPolylineEntity = CVertexCurveEntity<IQnPolyline, DbKindPolyline>;
using CPointCurveEntity = CVertexCurveEntity<IQnDbPointCurve, DbKindPointCurve>;
using CLineEntity = CCurveEntity<IQnGeLine, DbKindLine>;

// Arc, circle, ellipse: parameters, with the flattened outline kept in geom_.
template <class Itf, LONG KIND>
class CConicEntity : public KObjectRoot,
                     public FieldKind<CConicEntity<Itf, KIND>, EntityImpl<IQnDbEntity>>,
                     public PolyCurveMethods<Itf> {
public:
    static constexpr LONG kKind = KIND;
    V3 center;
    double radius = 1, start = 0, end = 2 * M_PI, ratio = 1;
    V3 major{1, 0, 0};
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &CConicEntity::attr_}, Field{"center", &CConicEntity::center},
                          Field{"radius", &CConicEntity::radius}, Field{"start", &CConicEntity::start},
                          Field{"end", &CConicEntity::end},       Field{"ratio", &CConicEntity::ratio},
                          Field{"major", &CConicEntity::major}};
    }
    CConicEntity() { Rebuild(); }
    // The outline follows the parameters; a record with a negative radius or a ratio the
    // setters refuse is refused (numbers that are not finite are refused by the read).
    void ContentChanged() { Rebuild(); }
    const char* ContentFault() const {
        if (radius < 0) return "the radius is negative";
        if (!(ratio > 0 && ratio <= 1)) return "the axis ratio is not in (0, 1]";
        return nullptr;
    }
    QN_BEGIN_INTERFACE_MAP(CConicEntity)
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY(Itf)
        QN_INTERFACE_ENTRY(IGeCurve)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbEntity)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void Rebuild() {
        this->geom_.v.clear();
        this->geom_.bulge.clear();
        bool full = KIND != DbKindArc;
        double a0 = full ? 0 : start;
        const double sweep = full ? 2 * M_PI : ArcSweep(start, end);
        if (!std::isfinite(a0)) a0 = 0;
        double r = KIND == DbKindEllipse ? major.len() : radius;
        double rot = KIND == DbKindEllipse ? std::atan2(major.y, major.x) : 0;
        double rr = KIND == DbKindEllipse ? ratio : 1;
        // At most 72 steps: the sweep is at most one turn.
        int steps = std::max(8, static_cast<int>(std::ceil(sweep / (M_PI / 36))));
        for (int i = 0; i <= steps; ++i) {
            if (full && i == steps) break;
            double t = a0 + sweep * i / steps;
            double x = r * std::cos(t), y = rr * r * std::sin(t);
            this->geom_.v.push_back({center.x + x * std::cos(rot) - y * std::sin(rot),
                                     center.y + x * std::sin(rot) + y * std::cos(rot), center.z});
        }
        this->geom_.bulge.assign(this->geom_.v.size(), 0.0);
        this->geom_.closed = full;
        this->Changed();
    }
    Box3 ComputeBox() override { return this->geom_.box(); }
    std::vector<V3> GripPoints() override {
        std::vector<V3> pts{center};
        if (KIND == DbKindArc && this->geom_.v.size() >= 2) {
            pts.push_back(this->geom_.v.front());
            pts.push_back(this->geom_.v.back());
        }
        return pts;
    }
    bool Consistent() const override {
        return !ContentFault() && std::isfinite(radius) && std::isfinite(center.x) && std::isfinite(center.y);
    }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(this->attr_)) return;
        ApplyPen(d, this->attr_);
        if (KIND == DbKindCircle) d->DrawCircle(center.x, center.y, radius);
        else if (KIND == DbKindArc) d->DrawArc(center.x, center.y, radius, start, end);
        else d->DrawEllipseArc(center.x, center.y, major.x, major.y, ratio, 0, 2 * M_PI);
    }
    HRESULT TransformBy(const M4& m) override {
        center = m.apply(center);
        double s = m.uniformScale();
        radius *= s;
        major = m.applyVec(major);
        double rot = std::atan2(m.m[4], m.m[0]);
        start += rot, end += rot;
        Rebuild();
        return S_OK;
    }
    HRESULT Trans(IMatrix* m) override {
        if (!m) return E_POINTER;
        return qn::ComGuard([&] { return TransformBy(ReadMatrix(m)); });
    }
    HRESULT GetCenter(IXYZ** p) { return MakePoint(center, p); }
    HRESULT SetCenter(IXYZ* p) { return p ? Set([&] { center = ReadPoint(p); }) : E_POINTER; }
    HRESULT get_Radius(double* r) { return r ? (*r = radius, S_OK) : E_POINTER; }
    // A negative radius and numbers that are not finite are refused (a drawing file could
    // not hold them).
    HRESULT put_Radius(double r) { return !(r >= 0) || !std::isfinite(r) ? E_INVALIDARG : Set([&] { radius = r; }); }
    HRESULT get_StartAngle(double* a) { return a ? (*a = start, S_OK) : E_POINTER; }
    HRESULT put_StartAngle(double a) { return !std::isfinite(a) ? E_INVALIDARG : Set([&] { start = a; }); }
    HRESULT get_EndAngle(double* a) { return a ? (*a = end, S_OK) : E_POINTER; }
    HRESULT put_EndAngle(double a) { return !std::isfinite(a) ? E_INVALIDARG : Set([&] { end = a; }); }
    HRESULT GetMajorAxis(IVector** v) { return MakeVector(major, v); }
    HRESULT SetMajorAxis(IVector* v) { return v ? Set([&] { major = ReadVector(v); }) : E_POINTER; }
    HRESULT get_Ratio(double* r) { return r ? (*r = ratio, S_OK) : E_POINTER; }
    HRESULT put_Ratio(double r) { return r <= 0 || r > 1 ? E_INVALIDARG : Set([&] { ratio = r; }); }

private:
    // A parameter changed: the outline is made again (which allocates).
    template <class F>
    HRESULT Set(F change) {
        return qn::ComGuard([&] {
            change();
            Rebuild();
        });
    }
};
using CArcEntity = CConicEntity<IQnGeArc, DbKindArc>;
using CCircleEntity = CConicEntity<IQnGeCircle, DbKindCircle>;
using CEllipseEntity = CConicEntity<IQnGeEllipse, DbKindEllipse>;

HRESULT ExplodeSegments(const PolyGeom& g, const Attr& attr, DWORD status, IQnDbObjColl* pieces) {
    const size_t n = g.segments();
    if (n == 0) return S_FALSE;
    for (size_t i = 0; i < n; ++i) {
        const V3& a = g.v[i];
        const V3& b = g.v[(i + 1) % g.v.size()];
        const double bulge = i < g.bulge.size() ? g.bulge[i] : 0.0;
        const V3 chord = b - a;
        const double c = std::hypot(chord.x, chord.y);
        ComPtr<IQnDbObject> piece;
        if (bulge == 0 || c == 0 || !std::isfinite(bulge)) {
            ObjectPtr<CLineEntity> line(NewObject<CLineEntity>());
            line->geom_.v = {a, b};
            line->geom_.bulge = {0.0, 0.0};
            line->attr_ = attr;
            line->status_ = status;
            line->Changed();
            piece = static_cast<IQnDbEntity*>(line.Get());
        } else {
            // The arc's centre lies off the chord's midpoint by (c / 2) cot(theta / 2); a
            // negative bulge turns clockwise, which is the arc from b to a.
            const double theta = 4 * std::atan(bulge);
            const V3 perp{-chord.y / c, chord.x / c, 0};
            const V3 mid = (a + b) * 0.5;
            const V3 ctr = mid + perp * (c / 2 / std::tan(theta / 2));
            ObjectPtr<CArcEntity> arc(NewObject<CArcEntity>());
            arc->center = {ctr.x, ctr.y, a.z};
            arc->radius = std::fabs(c / (2 * std::sin(theta / 2)));
            const double angA = std::atan2(a.y - ctr.y, a.x - ctr.x), angB = std::atan2(b.y - ctr.y, b.x - ctr.x);
            arc->start = bulge > 0 ? angA : angB;
            arc->end = bulge > 0 ? angB : angA;
            arc->attr_ = attr;
            arc->status_ = status;
            arc->Rebuild();
            piece = static_cast<IQnDbEntity*>(arc.Get());
        }
        HRESULT hr = pieces->AddTail(piece, nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<CPolylineEntity>(DbKindPolyline, KindStored | KindMember),
    KindOf<CPointCurveEntity>(DbKindPointCurve, KindStored | KindMember),
    KindOf<CLineEntity>(DbKindLine, KindStored | KindMember),
    KindOf<CArcEntity>(DbKindArc, KindStored | KindMember),
    KindOf<CCircleEntity>(DbKindCircle, KindStored | KindMember),
    KindOf<CEllipseEntity>(DbKindEllipse, KindStored | KindMember),
};
}  // namespace
KindTable CurveKinds() { return kKinds; }

}  // namespace qn::kernel::detail
