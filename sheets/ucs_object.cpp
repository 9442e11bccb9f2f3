/*
 * Derives an origin and X-axis angle from a picked object by asking which interface it answers and
 * reading its geometry through that. DeriveObjectUcs handles texts and block references itself and
 * hands curves to FromCurve, which reduces them to a line, an arc, a centre with a target point,
 * or a run of segments. Deriver does the measuring: its routes end in Set or SetAngle, which build
 * a fresh origin point and normalise the angle. The int results use 0 for success and 1 for
 * failure, and the caller's output is written only at the end.
 */
#include "ucs_object.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "framework/kernel_objects.h"

namespace qn::sheets {

namespace {

struct P {
    double x = 0, y = 0, z = 0;
};

// A null pointer reads as the point 0, 0, 0, so a caller that must notice a failed read has to
// test the pointer first, as Vertices does.
P Read(IXYZ* p) {
    P r;
    if (p) p->GetXYZ(&r.x, &r.y, &r.z);
    return r;
}

// Brings an angle into [0, 2 pi): -pi/2 becomes 3 pi/2. The last test is needed because adding a
// full turn to a tiny negative such as -1e-20 rounds to exactly 2 pi, which is outside the range
// and becomes 0.
double Normalised(double a) {
    constexpr double kTurn = 2 * std::numbers::pi;
    a = std::fmod(a, kTurn);
    if (a < 0) a += kTurn;
    return a >= kTurn ? 0.0 : a;
}

// The measuring helper and the points of one derivation.
class Deriver {
public:
    // A failed creation leaves helper_ null. Ready must be checked before Set runs, because Set
    // calls the helper without a test of its own.
    Deriver(double param, double halfTurn) : param_(param), halfTurn_(halfTurn) {
        CreateAngleHelper(&helper_);
    }
    bool Ready() const { return helper_ != nullptr; }
    bool AboveHalf() const { return param_ > 0.5; }

    // Origin at `origin`, X axis from a to b (plus extra).
    int Set(const P& origin, const P& a, const P& b, double extra, ObjectUcs* out) {
        ComPtr<IXYZ> pa = Point(a), pb = Point(b), po = Point(origin);
        double angle = 0;
        // Nothing is written to out until the points and a finite angle are in hand.
        if (!pa || !pb || !po || FAILED(helper_->GetAngle2Pt(pa, pb, &angle)) || !std::isfinite(angle)) return 1;
        out->origin = po;
        out->angle = Normalised(angle + extra);
        return 0;
    }
    int SetAngle(const P& origin, double angle, ObjectUcs* out) {
        ComPtr<IXYZ> po = Point(origin);
        if (!po || !std::isfinite(angle)) return 1;
        out->origin = po;
        out->angle = Normalised(angle);
        return 0;
    }

    // A straight piece from a to b, at parameter t along it.
    int Line(const P& a, const P& b, double t, ObjectUcs* out) {
        // At exactly 0.5 the start point wins. Past it the origin moves to b while the direction
        // is still measured from a to b, so halfTurn is what turns the axis: direction 0 with a
        // half-turn of pi gives pi.
        const bool end = t > 0.5;
        return end ? Set(b, a, b, halfTurn_, out) : Set(a, a, b, 0.0, out);
    }
    // An arc about c from a to b, at parameter t along it.
    int Arc(const P& c, const P& a, const P& b, double t, ObjectUcs* out) { return Set(c, c, t > 0.5 ? b : a, 0.0, out); }

    // A polyline or point curve by the segment that holds the parameter.
    int Segments(const std::vector<P>& v, const std::vector<double>& bulge, bool closed, ObjectUcs* out) {
        struct Seg {
            P a, b;
            double bulge, length;
        };
        std::vector<Seg> segs;
        const std::size_t n = v.size();
        // A closed run has one more segment, from the last vertex back to the first: four vertices
        // give 4 segments closed and 3 open. Fewer than two vertices give none.
        const std::size_t count = n < 2 ? 0 : (closed ? n : n - 1);
        double total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const P& a = v[i];
            const P& b = v[(i + 1) % n];
            // Vertices past the end of the bulge list count as straight, which lets point curves
            // pass an empty list.
            const double bl = i < bulge.size() ? bulge[i] : 0.0;
            const double chord = std::hypot(b.x - a.x, b.y - a.y);
            double len = chord;
            if (bl != 0.0 && chord > 0) {
                // The sweep is four times the arctangent of the bulge, and the length is radius
                // times sweep. Chord 2 with bulge 1 sweeps pi at radius 1, so the length is pi.
                const double theta = 4 * std::atan(bl);
                len = std::fabs(chord / (2 * std::sin(theta / 2)) * theta);
            }
            if (!std::isfinite(len)) return 1;
            segs.push_back({a, b, bl, len});
            total += len;
        }
        // The comparisons are negated so that a NaN fails them as well.
        if (segs.empty() || !(total > 0) || !(param_ >= 0.0) || !(param_ <= 1.0)) return 1;
        double at = param_ * total;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            const Seg& s = segs[i];
            // The strict test keeps a boundary on the earlier segment. With lengths 3 and 1,
            // parameter 0.75 gives 3 and stays on the first at t = 1, while 0.9 gives 3.6 and
            // leaves 0.6 for the second. The last segment takes whatever rounding leaves over.
            if (at > s.length && i + 1 < segs.size()) {
                at -= s.length;
                continue;
            }
            const double t = s.length > 0 ? std::min(1.0, at / s.length) : 0.0;
            if (s.bulge == 0.0) return Line(s.a, s.b, t, out);
            const double chord = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
            const double theta = 4 * std::atan(s.bulge);
            // The centre lies on the chord's perpendicular bisector, off away from the midpoint
            // and to the left for a positive off. From (0,0) to (2,0) with bulge 0.4142 the sweep
            // is pi/2 and off is 1, so the centre is (1,1); a bulge of -0.4142 gives (1,-1).
            const P mid{(s.a.x + s.b.x) / 2, (s.a.y + s.b.y) / 2, s.a.z};
            const P perp{-(s.b.y - s.a.y) / chord, (s.b.x - s.a.x) / chord, 0};
            const double off = chord / 2 / std::tan(theta / 2);
            const P c{mid.x + perp.x * off, mid.y + perp.y * off, s.a.z};
            return Arc(c, s.a, s.b, t, out);
        }
        return 1;
    }

private:
    static ComPtr<IXYZ> Point(const P& p) {
        ComPtr<IXYZ> r;
        if (FAILED(CreateXYZ(&r)) || !r) return nullptr;
        r->PutXYZ(p.x, p.y, p.z);
        return r;
    }
    double param_, halfTurn_;
    ComPtr<IQnAngleHelper> helper_;
};

// On false, v may already hold the vertices read so far, so callers must drop it. The
// negative-count test protects the cast to size_t.
template <class Curve>
bool Vertices(Curve* c, std::vector<P>* v) {
    LONG n = 0;
    if (FAILED(c->get_VertexCount(&n)) || n < 0) return false;
    v->reserve(static_cast<std::size_t>(n));
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IXYZ> p;
        if (FAILED(c->GetVertex(i, &p)) || !p) return false;
        v->push_back(Read(p));
    }
    return true;
}

int FromCurve(Deriver& d, IGeCurve* curve, double param, ObjectUcs* out) {
    if (auto line = QueryTo<IQnGeLine>(curve)) {
        ComPtr<IXYZ> a, b;
        line->GetStaPt(&a);
        line->GetEndPt(&b);
        return d.Line(Read(a), Read(b), param, out);
    }
    if (auto poly = QueryTo<IQnPolyline>(curve)) {
        std::vector<P> v;
        std::vector<double> bulges;
        VARIANT_BOOL closed = VARIANT_FALSE;
        if (!Vertices(poly.Get(), &v)) return 1;
        poly->get_Closed(&closed);
        for (LONG i = 0; i < static_cast<LONG>(v.size()); ++i) {
            double b = 0;
            poly->GetBulge(i, &b);
            bulges.push_back(b);
        }
        // This shortcut hands the parameter to Line unchecked, whereas Segments refuses one
        // outside 0 to 1. The size test must come first because it guarantees that bulges[0]
        // exists.
        if (v.size() == 2 && !closed && bulges[0] == 0.0) return d.Line(v[0], v[1], param, out);
        return d.Segments(v, bulges, closed != VARIANT_FALSE, out);
    }
    if (auto arc = QueryTo<IQnGeArc>(curve)) {
        ComPtr<IXYZ> c, a, b;
        arc->GetCenter(&c);
        arc->GetStaPt(&a);
        arc->GetEndPt(&b);
        return d.Arc(Read(c), Read(a), Read(b), param, out);
    }
    // A circle or an ellipse: towards the place the parameter names.
    ComPtr<IXYZ> centre;
    if (auto circle = QueryTo<IQnGeCircle>(curve)) circle->GetCenter(&centre);
    else if (auto ellipse = QueryTo<IQnGeEllipse>(curve)) ellipse->GetCenter(&centre);
    // A centre that is still null falls through to the point-curve test.
    if (centre) {
        ComPtr<IXYZ> at;
        if (FAILED(curve->GetPtAtParam(param, &at)) || !at) return 1;
        return d.Set(Read(centre), Read(centre), Read(at), 0.0, out);
    }
    if (auto points = QueryTo<IQnPointCurve>(curve)) {
        std::vector<P> v;
        VARIANT_BOOL closed = VARIANT_FALSE;
        if (!Vertices(points.Get(), &v)) return 1;
        points->get_Closed(&closed);
        return d.Segments(v, {}, closed != VARIANT_FALSE, out);
    }
    return 1;
}

}  // namespace

int DeriveObjectUcs(IUnknown* geometry, double param, double halfTurn, ObjectUcs* out) {
    if (!geometry || !out || !std::isfinite(param) || !std::isfinite(halfTurn)) return 1;
    Deriver d(param, halfTurn);
    if (!d.Ready()) return 1;
    // Results collect in a local and move to *out only on success, which keeps the caller's value
    // intact on failure.
    ObjectUcs made;
    int result = 1;
    if (auto curve = QueryTo<IGeCurve>(geometry)) {
        result = FromCurve(d, curve, param, &made);
    } else if (auto text = QueryTo<IQnDbText>(geometry)) {
        ComPtr<IXYZ> p;
        double rotation = 0;
        if (SUCCEEDED(text->get_Position(&p)) && p && SUCCEEDED(text->get_Rotation(&rotation)))
            result = d.SetAngle(Read(p), rotation, &made);
    } else if (auto ref = QueryTo<IQnDbBlockRef>(geometry)) {
        ComPtr<IXYZ> p;
        double rotation = 0;
        if (SUCCEEDED(ref->get_InsertPoint(&p)) && p && SUCCEEDED(ref->get_Rotation(&rotation)))
            result = d.SetAngle(Read(p), rotation, &made);
    }
    if (result == 0) *out = std::move(made);
    return result;
}

}  // namespace qn::sheets
