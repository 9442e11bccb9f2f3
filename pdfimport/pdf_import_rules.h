// The rules of PDF import that do not need the host's objects: where a converted page
// goes (the placement steps), the key that groups collinear dash segments and the runs
// that merge into one line, the joining of open curves that meet end to end, and the
// folding of arcs into the curves they touch. Plain values in, plain values out; the
// command (pdf_import_convert.cpp) reads the host's entities into these values and writes
// the results back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qn::pdfimport {

struct Pt {
    double x = 0, y = 0, z = 0;
};

// The attributes two curves must share to be merged or joined.
struct CurveAttr {
    long rgb = 0;              // the colour code as one value
    std::wstring lineType;     // line-type name
    std::wstring layer;        // layer name
    double width = 1.0;
    double lineTypeScale = 1.0;
};
// Colour exactly, line-type and layer names without regard to case, width and line-type
// scale differing by less than tol.
bool HaveSameAttributes(const CurveAttr& a, const CurveAttr& b, double tol);

// --- placement ------------------------------------------------------------------------
struct PlacementInput {
    double scale = 1.0;
    double rotationDegrees = 0;
    float pageWidth = 210, pageHeight = 297;   // as the engine reports them
    bool pickPoint = false;
    Pt pick;                                   // the picked point (pick point on)
    double xOffset = 0;                        // the next page's left edge (pick point off)
    int pageRotation = 0;                      // quarter turns m the engine reports
    double ucsAngle = 0;                       // radians
    Pt normal{0, 0, 1};                        // the current coordinate plane's normal
    // The base point of the scale step when it differs from the plain base point (the
    // database edits a block in its own coordinates); empty: the plain base point.
    bool hasScaleBase = false;
    Pt scaleBase;
};

// One transformation of every converted entity, in order.
struct PlacementStep {
    enum Kind { Scale, Translate, Rotate } kind = Scale;
    Pt at;              // Scale: p' = factor * p + at; Rotate: a point of the axis
    Pt move;            // Translate: the offset
    Pt axis{0, 0, 1};   // Rotate: the axis direction
    double value = 0;   // Scale: the factor; Rotate: the angle (radians)
};

// The whole rotation: (rotation + 360 - m * 90) degrees in radians plus the coordinate
// system's angle, folded into [0, 2 pi).
double PlacementAngle(double rotationDegrees, int pageRotation, double ucsAngle);
// The shift that brings a turned page back to the positive quadrant before it is turned:
// (-H s, 0) for m = 1, (-W s, -H s) for m = 2, (0, -W s) for m = 3, none otherwise
// (single precision, as the page size is).
Pt PageRotationShift(int pageRotation, float width, float height, float scale);
// The steps: scale about the base point, the move to the picked point (pick point on),
// the page-rotation shift (m not 0), the turn about the axis through the picked point or
// the base point (only when the angle is above 1e-5).
std::vector<PlacementStep> PlacementSteps(const PlacementInput& in);
// The steps applied to one point (what the entities' transformations do).
Pt ApplyPlacement(const std::vector<PlacementStep>& steps, Pt p);

// --- dash merging ------------------------------------------------------------------------
// "%.3f+%.1f" of the segment's direction angle folded into [0, pi] (0 for a near
// horizontal) and where its line crosses x = 0 (horizontal) or y = 0 (otherwise).
std::string SegmentKey(Pt a, Pt b);

struct DashSegment {
    Pt a, b;
    CurveAttr attr;
};
// A run of collinear dashes of equal gaps that becomes one line.
struct MergedLine {
    std::vector<std::size_t> members;   // indices into the segments, in run order
    Pt from, to;                        // the two ends farthest apart of the first and last members
    double lineTypeScale = 1.0;         // the longest member's length / 0.8
};
// Groups the segments by key, orders each group by the distance from the reference point,
// and returns the runs of at least three members whose gaps agree within a fifth of the
// shorter dash (gaps larger than that fifth and below ten dash lengths, attributes equal).
// Segments whose ends are the same point are left out.
std::vector<MergedLine> MergeDashedSegments(const std::vector<DashSegment>& segments, Pt reference, double tol);

// --- curve joining ------------------------------------------------------------------------
struct Vtx {
    Pt p;
    double bulge = 0;   // of the segment from this vertex to the next
};
struct JoinCurve {
    std::vector<Vtx> v;
    bool closed = false;
    CurveAttr attr;
    std::size_t id = 0;   // the caller's own reference (kept with the surviving curve)
};
// The end tolerance of joining: ends within this x-y distance meet.
constexpr double kJoinTolerance = 0.001;

// The curve reversed: vertices in the other order, each segment's bulge negated and kept
// with its segment.
std::vector<Vtx> Reversed(const std::vector<Vtx>& v);
// Joins open curves whose ends meet (within kJoinTolerance, equal attributes) until no two
// distinct curves meet; two curves meeting at both ends become one closed curve. A curve
// whose own ends meet is never paired with itself. The survivors keep their order.
void JoinOpenCurves(std::vector<JoinCurve>& curves, double attrTol);

struct ArcPiece {
    Pt start, end, mid;   // the arc's ends and its midpoint
    CurveAttr attr;
    std::size_t id = 0;
};
// Folds into each open curve the first arc that touches one of its ends (within
// kJoinTolerance, equal attributes) as one bulged segment; the folded arcs leave `arcs`.
// Returns how many were folded.
std::size_t AbsorbArcs(std::vector<JoinCurve>& curves, std::vector<ArcPiece>& arcs, double attrTol);

// --- the dialog ------------------------------------------------------------------------------
// True for a non-empty path naming an existing file whose extension is ".pdf" in any
// letter case, the path tested as it stands.
bool IsExistingPdfFile(const std::wstring& path);

// The rotation as the combo shows it: "%f" without trailing zeros and point (90, 22.5, 0).
std::wstring FormatRotation(float degrees);

}  // namespace qn::pdfimport
