// Support objects of the geometry and conversions between them and plain values.
#pragma once

#include "geom_core.h"
#include "kbase.h"

namespace qn::kernel::detail {

HRESULT MakePoint(const V3& p, IXYZ** out);
HRESULT MakeVector(const V3& v, IVector** out);
HRESULT MakeBox(const Box3& b, IBox** out);
HRESULT MakeMatrix(const M4& m, IMatrix** out);
V3 ReadPoint(IXYZ* p);       // (0,0,0) for null
V3 ReadVector(IVector* v);
M4 ReadMatrix(IMatrix* m);   // unit for null
Box3 ReadBox(IBox* b);

// Creators of the support kinds (outer must be null).
HRESULT CreateSupportKind(LONG kind, IUnknown** out);
// The loop finder (support kind 29, geom/loop_finder.cpp).
HRESULT CreateLoopFinder(IUnknown** out);
// The maths object (support kind 7, kinds/collections.cpp).
HRESULT CreateMathsObject(IUnknown** out);

}  // namespace qn::kernel::detail
