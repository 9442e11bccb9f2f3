/*
 * Works out, on plain points and vertices, where an imported page lands, which dashes make up one
 * line, and which curves and arcs join into longer curves. PlacementSteps builds a list of steps
 * and ApplyPlacement runs it in list order on one point at a time. Dash merging groups segments by
 * a text key of their line, sorts each group by distance and cuts it into evenly spaced runs.
 * Joining rewrites the caller's vectors in place, so positions noted before a call may no longer
 * fit after it. Nothing is kept between calls.
 */
#include "pdf_import_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <cwchar>
#include <unordered_map>

#include "qn/os/paths.h"

namespace qn::pdfimport {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

double Dist2D(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }
double Dist3D(Pt a, Pt b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

// Clamping t keeps the nearest point on the segment, so a point beyond b is measured to b itself.
// A segment without length has l2 = 0 and is measured to a, which avoids a division by zero.
double DistPointSegment(Pt p, Pt a, Pt b) {
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const double l2 = dx * dx + dy * dy + dz * dz;
    double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy + (p.z - a.z) * dz) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return Dist3D(p, {a.x + t * dx, a.y + t * dy, a.z + t * dz});
}

// True only for a proper crossing in x and y: the ends of each segment lie strictly on opposite
// sides of the other. Touching or collinear segments give false, and SegmentDistance then measures
// them by their ends.
bool SegmentsCross(Pt a, Pt b, Pt c, Pt d) {
    auto orient = [](Pt p, Pt q, Pt r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); };
    const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    return ((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0));
}

// The distance between two segments (0 where they cross).
double SegmentDistance(const DashSegment& s, const DashSegment& t) {
    // The four end distances alone would miss a crossing: for a plus sign with arms of length 1
    // they give 1, not 0.
    if (SegmentsCross(s.a, s.b, t.a, t.b)) return 0;
    return std::min({DistPointSegment(s.a, t.a, t.b), DistPointSegment(s.b, t.a, t.b), DistPointSegment(t.a, s.a, s.b),
                     DistPointSegment(t.b, s.a, s.b)});
}

// Turns p by angle (radians) about the line through at along axis. The axis is brought to unit
// length first, so any length will do; one of length 0 leaves p where it is.
Pt Rotated(Pt p, Pt at, Pt axis, double angle) {
    const double l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (l == 0) return p;
    const double ux = axis.x / l, uy = axis.y / l, uz = axis.z / l;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double x = p.x - at.x, y = p.y - at.y, z = p.z - at.z;
    return {at.x + (t * ux * ux + c) * x + (t * ux * uy - s * uz) * y + (t * ux * uz + s * uy) * z,
            at.y + (t * ux * uy + s * uz) * x + (t * uy * uy + c) * y + (t * uy * uz - s * ux) * z,
            at.z + (t * ux * uz - s * uy) * x + (t * uy * uz + s * ux) * y + (t * uz * uz + c) * z};
}

// A appended by B: A's last vertex takes the bulge of B's first, B's vertices from the
// second on follow.
std::vector<Vtx> Appended(std::vector<Vtx> a, const std::vector<Vtx>& b) {
    if (b.empty()) return a;
    if (a.empty()) return b;
    // A bulge belongs to the segment that starts at its vertex, so the shared vertex must carry
    // B's. A's point stays and B's first is dropped, which swallows a gap of up to the join
    // tolerance.
    a.back().bulge = b.front().bulge;
    a.insert(a.end(), b.begin() + 1, b.end());
    return a;
}

Pt StartOf(const JoinCurve& c) { return c.v.empty() ? Pt{} : c.v.front().p; }
Pt EndOf(const JoinCurve& c) { return c.v.empty() ? Pt{} : c.v.back().p; }

// One end of an open curve, in a group of ends that meet.
struct EndGroup {
    Pt p;
    CurveAttr attr;
    std::vector<std::size_t> curves;   // positions, one per end (a curve may come twice)
};

bool Meets(Pt a, Pt b) { return Dist2D(a, b) <= kJoinTolerance; }

void AddEndpointToGroups(std::vector<EndGroup>& groups, Pt p, const CurveAttr& attr, std::size_t position, double tol) {
    for (EndGroup& g : groups) {
        // A group keeps the point and attributes of its first end, so two later members can differ
        // from each other by up to twice the tolerance. JoinCurvePairs therefore tests the two
        // curves against each other again.
        if (Meets(g.p, p) && g.attr.rgb == attr.rgb && EqualNoCase(g.attr.lineType, attr.lineType) &&
            EqualNoCase(g.attr.layer, attr.layer) && std::fabs(g.attr.width - attr.width) <= tol &&
            std::fabs(g.attr.lineTypeScale - attr.lineTypeScale) <= tol) {
            g.curves.push_back(position);
            return;
        }
    }
    groups.push_back({p, attr, {position}});
}

// The first two distinct curves of a group; false when it holds only one curve.
bool FirstPair(const EndGroup& g, std::size_t* first, std::size_t* second) {
    if (g.curves.empty()) return false;
    // A curve whose own ends meet is listed twice in one group, so positions 3, 3, 5 give the pair
    // 3 and 5 and the curve is never paired with itself.
    for (std::size_t i = 1; i < g.curves.size(); ++i)
        if (g.curves[i] != g.curves[0]) {
            *first = g.curves[0];
            *second = g.curves[i];
            return true;
        }
    return false;
}

std::vector<EndGroup> BuildGroups(const std::vector<JoinCurve>& curves, double tol) {
    std::vector<EndGroup> groups;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const JoinCurve& c = curves[i];
        // A closed curve has no free end. An empty one must stay out because StartOf and EndOf
        // return the origin for it, where it would seem to meet other curves.
        if (c.closed || c.v.empty()) continue;
        AddEndpointToGroups(groups, StartOf(c), c.attr, i, tol);
        AddEndpointToGroups(groups, EndOf(c), c.attr, i, tol);
    }
    return groups;
}

// One pass: each group pairs its first two curves when neither was consumed in this
// pass; returns whether any pair was joined.
bool JoinCurvePairs(std::vector<JoinCurve>& curves, const std::vector<EndGroup>& groups, double tol) {
    std::vector<bool> consumed(curves.size(), false);
    bool any = false;
    for (const EndGroup& g : groups) {
        std::size_t pi = 0, oi = 0;
        // The groups were built before this pass. A consumed curve's vertices now live on in its
        // partner, so using it again would duplicate them.
        if (!FirstPair(g, &pi, &oi) || consumed[pi] || consumed[oi]) continue;
        JoinCurve& P = curves[pi];
        JoinCurve& O = curves[oi];
        if (!HaveSameAttributes(P.attr, O.attr, tol)) continue;
        // The ends are read afresh because an earlier join of this pass may have lengthened either
        // curve.
        const bool ss = Meets(StartOf(P), StartOf(O)), ee = Meets(EndOf(P), EndOf(O));
        const bool se = Meets(StartOf(P), EndOf(O)), es = Meets(EndOf(P), StartOf(O));
        // Both two-end cases come before the single-end ones; otherwise a pair forming a loop
        // would be joined at one end and left open. The closed result still ends in a vertex that
        // repeats its start point.
        if (ss && ee) {
            P.v = Appended(P.v, Reversed(O.v));
            P.closed = true;
            consumed[oi] = true;
        } else if (se && es) {
            P.v = Appended(P.v, O.v);
            P.closed = true;
            consumed[oi] = true;
        } else if (ss) {
            O.v = Appended(Reversed(O.v), P.v);
            consumed[pi] = true;
        } else if (se) {
            O.v = Appended(O.v, P.v);
            consumed[pi] = true;
        } else if (es) {
            P.v = Appended(P.v, O.v);
            consumed[oi] = true;
        } else if (ee) {
            P.v = Appended(P.v, Reversed(O.v));
            consumed[oi] = true;
        } else {
            continue;   // the group's ends moved with an earlier join of this pass
        }
        any = true;
    }
    if (any) {
        // Dropping the consumed curves shifts the positions, so the groups are stale from here on
        // and the caller builds new ones.
        std::vector<JoinCurve> survivors;
        survivors.reserve(curves.size());
        for (std::size_t i = 0; i < curves.size(); ++i)
            if (!consumed[i]) survivors.push_back(std::move(curves[i]));
        curves = std::move(survivors);
    }
    return any;
}

}  // namespace

// The tolerance is exclusive, so tol must be above 0: with 0 even equal widths count as different.
// Line type and layer names compare without regard to case.
bool HaveSameAttributes(const CurveAttr& a, const CurveAttr& b, double tol) {
    return a.rgb == b.rgb && EqualNoCase(a.lineType, b.lineType) && EqualNoCase(a.layer, b.layer) &&
           std::fabs(a.width - b.width) < tol && std::fabs(a.lineTypeScale - b.lineTypeScale) < tol;
}

// --- placement ------------------------------------------------------------------------
double PlacementAngle(double rotationDegrees, int pageRotation, double ucsAngle) {
    // The page's clockwise quarter turns are taken off the user's angle: 0 degrees on a page with
    // one turn gives 270, and 90 degrees gives 360, which folds to 0.
    double a = (rotationDegrees + 360.0 - pageRotation * 90.0) * kPi / 180.0 + ucsAngle;
    if (!std::isfinite(a)) return 0;
    a = std::fmod(a, 2 * kPi);
    if (a < 0) a += 2 * kPi;
    // A tiny negative angle plus a full turn can round to exactly 2 pi; this keeps the result
    // below it.
    if (a >= 2 * kPi) a = 0;
    return a;
}

// Moves the unturned page so that the later turn about its corner brings it back into the positive
// quadrant. Width and height are those of the turned page: a file page 200 wide and 100 high with
// one turn shows as 100 by 200, is shifted by -200 in x, and the 270 degree turn then maps it to
// 0..100 by 0..200.
Pt PageRotationShift(int pageRotation, float width, float height, float scale) {
    switch (pageRotation) {
        case 1: return {static_cast<double>(-height * scale), 0, 0};
        case 2: return {static_cast<double>(-width * scale), static_cast<double>(-height * scale), 0};
        case 3: return {0, static_cast<double>(-width * scale), 0};
        default: return {};
    }
}

std::vector<PlacementStep> PlacementSteps(const PlacementInput& in) {
    std::vector<PlacementStep> steps;
    const Pt base = in.pickPoint ? Pt{} : Pt{in.xOffset, 0, 0};
    PlacementStep scale;
    scale.kind = PlacementStep::Scale;
    scale.at = in.hasScaleBase ? in.scaleBase : base;
    scale.value = in.scale;
    steps.push_back(scale);
    if (in.pickPoint) {
        PlacementStep move;
        move.kind = PlacementStep::Translate;
        move.move = in.pick;
        steps.push_back(move);
    }
    const int m = in.pageRotation;
    if (m != 0) {
        PlacementStep shift;
        shift.kind = PlacementStep::Translate;
        // This step follows the scaling, so the shift has to be in scaled units.
        shift.move = PageRotationShift(m, in.pageWidth, in.pageHeight, static_cast<float>(in.scale));
        steps.push_back(shift);
    }
    const double angle = PlacementAngle(in.rotationDegrees, m, in.ucsAngle);
    if (std::fabs(angle) > 1e-5) {
        PlacementStep turn;
        turn.kind = PlacementStep::Rotate;
        // The turn comes last and about the point where the page corner was put, so the shift
        // before it must already be in place.
        turn.at = in.pickPoint ? in.pick : base;
        turn.axis = in.normal;
        turn.value = angle;
        steps.push_back(turn);
    }
    return steps;
}

Pt ApplyPlacement(const std::vector<PlacementStep>& steps, Pt p) {
    for (const PlacementStep& s : steps) {
        switch (s.kind) {
            // Here at is added after scaling and is not a fixed point: the page origin lands on
            // it.
            case PlacementStep::Scale: p = {s.value * p.x + s.at.x, s.value * p.y + s.at.y, s.value * p.z + s.at.z}; break;
            case PlacementStep::Translate: p = {p.x + s.move.x, p.y + s.move.y, p.z + s.move.z}; break;
            case PlacementStep::Rotate: p = Rotated(p, s.at, s.axis, s.value); break;
        }
    }
    return p;
}

// --- dash merging ------------------------------------------------------------------------
namespace {
struct KeyedLine {
    double angle = 0, intercept = 0;
};
// Folds the direction so that a segment and its reverse give the same angle. The two ends must
// differ, or the intercept divides 0 by 0.
KeyedLine LineOf(Pt a, Pt b) {
    double angle = std::atan2(b.y - a.y, b.x - a.x);
    if (angle < 0) angle += 2 * kPi;
    while (angle > kPi) angle -= kPi;
    KeyedLine k;
    // Angles near 0 and near pi are the same flat direction and both become 0. Flat lines are told
    // apart by where they cut the y axis, the others by where they cut the x axis, which keeps the
    // divisor away from 0.
    if (angle < 0.001 || kPi - angle < 0.001) {
        k.angle = 0;
        k.intercept = a.y - (b.y - a.y) * a.x / (b.x - a.x);
    } else {
        k.angle = angle;
        k.intercept = a.x - (b.x - a.x) * a.y / (b.y - a.y);
    }
    if (k.intercept == 0) k.intercept = 0;   // no "-0.0" beside "0.0"
    return k;
}
}  // namespace

std::string SegmentKey(Pt a, Pt b) {
    const KeyedLine k = LineOf(a, b);
    char text[96];
    // Rounding lets slightly uneven dashes share a key: (0,5)-(10,5) gives "0.000+5.0" and
    // (3,0)-(3,4) gives "1.571+3.0".
    std::snprintf(text, sizeof text, "%.3f+%.1f", k.angle, k.intercept);
    return text;
}

std::vector<MergedLine> MergeDashedSegments(const std::vector<DashSegment>& segments, Pt reference, double tol) {
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    std::vector<std::string> order;   // keys in the order of first use (a stable result)
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const DashSegment& s = segments[i];
        if (Dist3D(s.a, s.b) <= 1e-10) continue;
        const std::string key = SegmentKey(s.a, s.b);
        auto [it, made] = groups.try_emplace(key);
        if (made) order.push_back(key);
        it->second.push_back(i);
    }
    std::vector<MergedLine> lines;
    auto length = [&](std::size_t i) { return Dist3D(segments[i].a, segments[i].b); };
    for (const std::string& key : order) {
        std::vector<std::size_t> members = groups[key];
        if (members.size() < 2) continue;
        std::vector<double> dist(segments.size());
        for (std::size_t i : members) dist[i] = DistPointSegment(reference, segments[i].a, segments[i].b);
        std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) { return dist[b] - dist[a] > 1e-6; });

        std::vector<std::vector<std::size_t>> runs;
        std::vector<std::size_t> run;
        // Starting with the first gap itself makes the first evenness test pass; later each gap is
        // compared with the one just before it.
        double g0 = SegmentDistance(segments[members[0]], segments[members[1]]);
        for (std::size_t k = 1; k < members.size(); ++k) {
            const std::size_t prev = members[k - 1], cur = members[k];
            const double gap = SegmentDistance(segments[prev], segments[cur]);
            const double lp = length(prev), lc = length(cur);
            // The spacing may vary by less than a fifth of the shorter dash. With dashes of 4, d
            // is 0.8: gaps of 2 and then 2.5 continue a run, while a gap of 6 after 2 ends it, as
            // does one of 0.8 or less.
            const double d = 0.2 * std::min(lp, lc);
            if (d > std::fabs(gap - g0) && gap > d && gap < 10 * std::max(lp, lc) &&
                HaveSameAttributes(segments[prev].attr, segments[cur].attr, tol)) {
                if (run.empty()) run.push_back(prev);
                run.push_back(cur);
            } else {
                if (run.empty() || run.back() != prev) run.push_back(prev);
                runs.push_back(std::move(run));
                run = {cur};
            }
            g0 = gap;
        }
        if (!run.empty()) runs.push_back(std::move(run));

        for (auto& r : runs) {
            // Two dashes have a single gap, which shows no regular spacing, so a line needs at
            // least three.
            if (r.size() < 3) continue;
            MergedLine line;
            line.members = r;
            double longest = 0;
            for (std::size_t i : r) longest = std::max(longest, length(i));
            const DashSegment& f = segments[r.front()];
            const DashSegment& l = segments[r.back()];
            // Dashes may be drawn in either direction, so the outer ends are found as the farthest
            // pair: (0,0)-(4,0) and (16,0)-(12,0) give a line from 0 to 16.
            const std::pair<Pt, Pt> pairs[4] = {{f.a, l.a}, {f.a, l.b}, {f.b, l.a}, {f.b, l.b}};
            std::size_t best = 0;
            for (std::size_t i = 1; i < 4; ++i)
                if (Dist3D(pairs[i].first, pairs[i].second) > Dist3D(pairs[best].first, pairs[best].second)) best = i;
            line.from = pairs[best].first;
            line.to = pairs[best].second;
            // The scale follows the longest dash: 4 gives 5.
            line.lineTypeScale = static_cast<float>(longest / 0.8);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// --- curve joining ------------------------------------------------------------------------
std::vector<Vtx> Reversed(const std::vector<Vtx>& v) {
    std::vector<Vtx> r;
    const std::size_t n = v.size();
    r.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        Vtx x;
        x.p = v[n - 1 - j].p;
        // The segment that ended at this vertex now starts here, bending the other way. For A, B,
        // C with bulge 0.5 on A, the reverse C, B, A has -0.5 on B; the last vertex gets 0.
        x.bulge = j + 1 < n ? -v[n - 2 - j].bulge : 0.0;
        r.push_back(x);
    }
    return r;
}

void JoinOpenCurves(std::vector<JoinCurve>& curves, double attrTol) {
    // Every pass that joins removes a curve, so this ends after at most curves.size() passes.
    for (;;) {
        // For open curves 1-2, 2-3 and 3-1 the first group joins the third curve to the first, and
        // the last group closes the result with the second, all in one pass. Closed curves drop
        // out of the next grouping.
        const std::vector<EndGroup> groups = BuildGroups(curves, attrTol);
        bool pairs = false;
        for (const EndGroup& g : groups) {
            std::size_t a = 0, b = 0;
            if (FirstPair(g, &a, &b)) pairs = true;
        }
        if (!pairs || !JoinCurvePairs(curves, groups, attrTol)) return;
    }
}

// Each open curve takes at most one arc per call, so a curve followed by two arcs needs a second
// call for the second arc. Absorbed arcs leave arcs; the return value is their number.
std::size_t AbsorbArcs(std::vector<JoinCurve>& curves, std::vector<ArcPiece>& arcs, double attrTol) {
    std::size_t folded = 0;
    for (JoinCurve& c : curves) {
        if (c.closed || c.v.empty()) continue;
        for (std::size_t i = 0; i < arcs.size(); ++i) {
            const ArcPiece& arc = arcs[i];
            const CurveAttr& a = c.attr;
            if (arc.attr.rgb != a.rgb || !EqualNoCase(arc.attr.lineType, a.lineType) ||
                !EqualNoCase(arc.attr.layer, a.layer) || std::fabs(arc.attr.width - a.width) > attrTol ||
                std::fabs(arc.attr.lineTypeScale - a.lineTypeScale) > attrTol)
                continue;
            const Pt cs = StartOf(c), ce = EndOf(c), S = arc.start, E = arc.end;
            const bool csS = Meets(cs, S), csE = Meets(cs, E), ceS = Meets(ce, S), ceE = Meets(ce, E);
            if (!csS && !csE && !ceS && !ceE) continue;
            const Pt M{(S.x + E.x) / 2, (S.y + E.y) / 2, (S.z + E.z) / 2};
            const double half = Dist3D(M, E);
            // Bulge as arc height over half the chord: 1 for a half circle, about 0.414 for a
            // quarter (0.293 / 0.707 at radius 1). It is positive here, meaning counter-clockwise
            // from S to E, and 0 when the arc's ends coincide.
            const double k = half > 0 ? Dist3D(M, arc.mid) / half : 0;
            std::vector<Vtx> v;
            // The curve is reversed where its start meets the arc, so the arc can be added at the
            // back. Loops are tested first, as in JoinCurvePairs.
            if (csS && ceE) {
                v = Reversed(c.v), v.back().bulge = k, v.push_back({{E.x, E.y, 0}, 0}), c.closed = true;
            } else if (ceS && csE) {
                v = c.v, v.back().bulge = k, v.push_back({{E.x, E.y, 0}, 0}), c.closed = true;
            } else if (csS) {
                v = Reversed(c.v), v.back().bulge = k, v.push_back({{E.x, E.y, 0}, k});
            } else if (csE) {
                // The arc is entered at E and left at S, so its bulge changes sign.
                v = Reversed(c.v), v.back().bulge = -k, v.push_back({{S.x, S.y, 0}, -k});
            } else if (ceS) {
                v = c.v, v.back().bulge = k, v.push_back({{E.x, E.y, 0}, k});
            } else {
                v = c.v, v.back().bulge = -k, v.push_back({{S.x, S.y, 0}, -k});
            }
            c.v = std::move(v);
            // arc refers into this vector, so the erase comes after its last use and the search
            // stops.
            arcs.erase(arcs.begin() + static_cast<std::ptrdiff_t>(i));
            ++folded;
            break;
        }
    }
    return folded;
}

// --- the dialog ------------------------------------------------------------------------------
bool IsExistingPdfFile(const std::wstring& path) {
    if (path.empty() || !qn::os::PathFileExistsW(path)) return false;
    // The ending is compared in lower case, so "PLAN.PDF" passes too; the contents are not read.
    std::wstring ext = qn::os::PathFindExtensionW(path);
    for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    return ext == L".pdf";
}

std::wstring FormatRotation(float degrees) {
    wchar_t text[64];
    // %f writes six decimals, so the zeros stripped below stop at the point at the latest: 100
    // becomes "100.000000", then "100.", then "100"; 22.5 stays "22.5". The largest float also
    // fits into 64 characters.
    std::swprintf(text, 64, L"%f", static_cast<double>(degrees));
    std::wstring s = text;
    while (!s.empty() && s.back() == L'0') s.pop_back();
    if (!s.empty() && s.back() == L'.') s.pop_back();
    return s;
}

}  // namespace qn::pdfimport
