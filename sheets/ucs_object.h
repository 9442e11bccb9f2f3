// The origin and X-axis angle of a coordinate system laid along a picked object: a
// curve, a text or a block reference.
#pragma once

#include "qn/com.h"
#include "qn/kernel/kernel.h"

namespace qn::sheets {

struct ObjectUcs {
    ComPtr<IXYZ> origin;   // a new point
    double angle = 0.0;    // radians, in [0, 2 pi)
};

// DeriveObjectUcs (geometry, pick parameter): 0 when it set the origin and angle of *out,
// non-zero (and *out as it was) otherwise. "Above half" is a parameter strictly greater
// than 0.5; directions from A to B are the angle helper's two-point angle.
//
//   curve (IGeCurve), by the first kind it answers:
//     a straight line (IQnGeLine, or a polyline of two vertices without a bulge): origin
//       its end point when the parameter is above half, else its start point; angle its
//       direction, turned by the half-turn when the origin is the end point;
//     arc: its centre; towards its end point when above half, else its start point;
//     circle, ellipse: its centre; towards the curve's point at the parameter;
//     other polylines and point curves: the segment that holds the parameter (by
//       length), with the parameter along it: a straight segment by the line rule, a
//       bulged one by the arc rule; 1 when no segment holds it;
//     any other curve: 1;
//   text (IQnDbText): its position and rotation;
//   block reference (IQnDbBlockRef): its insertion point and rotation;
//   anything else: 1.
// The helpers that cannot be made, or a geometry that cannot be read, give 1 too.
int DeriveObjectUcs(IUnknown* geometry, double param, double halfTurn, ObjectUcs* out);

}  // namespace qn::sheets
