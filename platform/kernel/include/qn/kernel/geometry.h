// Geometry support objects: points, vectors, lines, boxes, matrices, point arrays,
// curves (polyline, point curve, arc, circle, ellipse, line), curve collections,
// boundary vertices, the angle helper, and the tolerance.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/object.h"

struct IMatrix;
struct ICoord;

// Point (support kind 0).
struct IXYZ : IDispatch {
    virtual HRESULT GetXYZ(double* x, double* y, double* z) = 0;
    virtual HRESULT PutXYZ(double x, double y, double z) = 0;
    virtual HRESULT get_X(double* v) = 0;
    virtual HRESULT put_X(double v) = 0;
    virtual HRESULT get_Y(double* v) = 0;
    virtual HRESULT put_Y(double v) = 0;
    virtual HRESULT get_Z(double* v) = 0;
    virtual HRESULT put_Z(double v) = 0;
    virtual HRESULT PutIXYZ(IXYZ* other) = 0;                      // copies the other's values
    virtual HRESULT Trans(IMatrix* matrix) = 0;                    // this := matrix * this
    virtual HRESULT GetDistToPt(IXYZ* other, double* distance) = 0;
    virtual HRESULT IsSame(IXYZ* other, double tolerance, VARIANT_BOOL* same) = 0;
    virtual HRESULT Clone(IXYZ** copy) = 0;
};
QN_DEFINE_IID(IXYZ, "{6F4EFBE7-910E-4290-B67D-112D2CA62101}")

// Vector (support kind 5).
struct IVector : IDispatch {
    virtual HRESULT GetVec(double* x, double* y, double* z) = 0;
    virtual HRESULT PutVec(double x, double y, double z) = 0;
    virtual HRESULT GetLength(double* length) = 0;
    virtual HRESULT Normalize() = 0;                       // E_FAIL for a null vector
    virtual HRESULT Dot(IVector* other, double* dot) = 0;
    virtual HRESULT Cross(IVector* other, IVector** result) = 0;
    virtual HRESULT Trans(IMatrix* matrix) = 0;            // rotation/scale part only
    virtual HRESULT Clone(IVector** copy) = 0;
};
QN_DEFINE_IID(IVector, "{83D4D605-8E83-4837-8883-D178D6F36BCC}")

// Infinite line through a point along a direction (support kind 2).
struct ILine : IDispatch {
    virtual HRESULT SetPt(IXYZ* point) = 0;
    virtual HRESULT SetDir(IVector* direction) = 0;
    virtual HRESULT GetPt(IXYZ** point) = 0;
    virtual HRESULT GetDir(IVector** direction) = 0;
};
QN_DEFINE_IID(ILine, "{4F72E268-A043-46B2-B6D9-6D901C668213}")

// Axis-aligned box (support kind 3). A new box is empty (min > max).
struct IBox : IDispatch {
    virtual HRESULT SetMinPos(IXYZ* point) = 0;
    virtual HRESULT SetMaxPos(IXYZ* point) = 0;
    virtual HRESULT GetMinPos(IXYZ** point) = 0;
    virtual HRESULT GetMaxPos(IXYZ** point) = 0;
    virtual HRESULT SetMinPosCoord(double x, double y, double z) = 0;
    virtual HRESULT SetMaxPosCoord(double x, double y, double z) = 0;
    virtual HRESULT GetMinPosCoord(double* x, double* y, double* z) = 0;
    virtual HRESULT GetMaxPosCoord(double* x, double* y, double* z) = 0;
    virtual HRESULT GetBoxCoord(double* minX, double* minY, double* minZ, double* maxX, double* maxY,
                                double* maxZ) = 0;
    virtual HRESULT AddPoint(double x, double y, double z) = 0;
    virtual HRESULT Union(IBox* other) = 0;
    virtual HRESULT SetEmpty() = 0;
    virtual HRESULT IsEmpty(VARIANT_BOOL* empty) = 0;
    // VARIANT_TRUE when a corner lies at CMT::GetInfinite() or beyond.
    virtual HRESULT IsInfinityBox(VARIANT_BOOL* infinite) = 0;
    virtual HRESULT IfIntWith(IBox* other, VARIANT_BOOL* intersects) = 0;
    virtual HRESULT Clone(IBox** copy) = 0;
};
QN_DEFINE_IID(IBox, "{89BCEE5B-F490-4B8E-A165-47966D583ACD}")

// 4x4 affine matrix (support kind 6), column vectors: p' = M p. A new matrix is the
// unit matrix. Every Add-style call multiplies on the left (applies after).
struct IMatrix : IDispatch {
    virtual HRESULT SetUnit() = 0;
    virtual HRESULT IsUnit(VARIANT_BOOL* unit) = 0;
    virtual HRESULT GetElement(LONG row, LONG col, double* value) = 0;
    virtual HRESULT SetElement(LONG row, LONG col, double value) = 0;
    virtual HRESULT GetData(double values[16]) = 0;        // row-major
    virtual HRESULT SetData(const double values[16]) = 0;
    virtual HRESULT Move(IVector* offset) = 0;             // then translate by offset
    virtual HRESULT SetTranslate(double x, double y, double z) = 0;  // becomes a pure translation
    virtual HRESULT Translate(double x, double y, double z) = 0;     // then translate
    virtual HRESULT Rotate(double angle, ILine* axis) = 0;           // then rotate (radians) about the line
    virtual HRESULT RotRndZ(double angle) = 0;                        // then rotate about the Z axis
    virtual HRESULT Scale(double factor) = 0;                         // then scale about the origin
    virtual HRESULT ScaleXYZ(double sx, double sy, double sz) = 0;
    virtual HRESULT ScaleAt(double factor, IXYZ* base) = 0;           // then scale about a point
    // Uniform scale of the matrix (length of the image of a unit X vector).
    virtual HRESULT GetScale(double* factor) = 0;
    virtual HRESULT GetOrigin(IXYZ** origin) = 0;                     // the image of (0,0,0)
    virtual HRESULT SetOrigin(IXYZ* origin) = 0;                      // replaces the translation
    virtual HRESULT Multiply(IMatrix* other) = 0;                     // this := other * this
    virtual HRESULT Invert() = 0;                                     // E_FAIL when singular
    virtual HRESULT TransPoint(IXYZ* point) = 0;                      // point := this * point
    virtual HRESULT Clone(IMatrix** copy) = 0;
};
QN_DEFINE_IID(IMatrix, "{F54A3035-5903-4D53-A668-A097789BF0F8}")

// Point array (support kind 10).
struct IXYZArray : IDispatch {
    virtual HRESULT SetXYZArraySize(LONG count) = 0;      // new points are (0,0,0)
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, IXYZ** point) = 0;  // a copy
    virtual HRESULT SetAt(LONG index, IXYZ* point) = 0;
    virtual HRESULT GetCoord(LONG index, double* x, double* y, double* z) = 0;
    virtual HRESULT SetCoord(LONG index, double x, double y, double z) = 0;
    virtual HRESULT Add(IXYZ* point) = 0;
    virtual HRESULT RemoveAll() = 0;
};
QN_DEFINE_IID(IXYZArray, "{C7785BFF-1F4E-4B46-81F3-2E0EC335CD9F}")

// A curve.
struct IGeCurve : IDispatch {
    virtual HRESULT GetStaPt(IXYZ** point) = 0;
    virtual HRESULT GetEndPt(IXYZ** point) = 0;
    virtual HRESULT GetStaXYZ(double* x, double* y, double* z) = 0;
    virtual HRESULT GetEndXYZ(double* x, double* y, double* z) = 0;
    virtual HRESULT GetMidPt(IXYZ** point) = 0;
    virtual HRESULT GetLength(double* length) = 0;
    virtual HRESULT IsClosed(VARIANT_BOOL* closed) = 0;
    // Nearest point on the curve.
    virtual HRESULT GetPerpPt(IXYZ* point, IXYZ** foot) = 0;
    virtual HRESULT GetDistToPt(IXYZ* point, double* distance) = 0;
    // Point at a parameter from 0 (start) to 1 (end) along the length.
    virtual HRESULT GetPtAtParam(double t, IXYZ** point) = 0;
    // Direction angle (radians, in the XY plane) of the tangent at the parameter.
    virtual HRESULT GetDirAngle(double t, double* angle) = 0;
    virtual HRESULT Trans(IMatrix* matrix) = 0;
    virtual HRESULT GetCurveBox(IBox** box) = 0;
};
QN_DEFINE_IID(IGeCurve, "{BC9D42E2-9651-4170-8424-D1FD551D1622}")

// Polyline with bulges (support kind 23; the polyline entity 124 answers it too).
// Bulge i belongs to the segment from vertex i to vertex i+1 (tan of a quarter of the
// included angle; 0 straight).
struct IQnPolyline : IGeCurve {
    virtual HRESULT get_VertexCount(LONG* count) = 0;
    virtual HRESULT put_VertexCount(LONG count) = 0;     // new vertices are (0,0,0), bulge 0
    virtual HRESULT GetVertex(LONG index, IXYZ** point) = 0;
    virtual HRESULT SetVertex(LONG index, IXYZ* point) = 0;
    virtual HRESULT GetBulge(LONG index, double* bulge) = 0;
    virtual HRESULT SetBulge(LONG index, double bulge) = 0;
    virtual HRESULT AddVertex(IXYZ* point, double bulge) = 0;
    virtual HRESULT get_Closed(VARIANT_BOOL* closed) = 0;
    virtual HRESULT put_Closed(VARIANT_BOOL closed) = 0;
    // Start and end point setters: the first and the last vertex (a polyline with fewer
    // than two vertices grows to two).
    virtual HRESULT SetStaPt(IXYZ* point) = 0;
    virtual HRESULT SetEndPt(IXYZ* point) = 0;
};
QN_DEFINE_IID(IQnPolyline, "{26CBD671-5550-45F5-B476-94002B3E8560}")

// Point curve: a curve through a vertex list (support kind 24).
struct IQnPointCurve : IGeCurve {
    virtual HRESULT get_VertexCount(LONG* count) = 0;
    virtual HRESULT put_VertexCount(LONG count) = 0;
    virtual HRESULT GetVertex(LONG index, IXYZ** point) = 0;
    virtual HRESULT SetVertex(LONG index, IXYZ* point) = 0;
    virtual HRESULT get_Closed(VARIANT_BOOL* closed) = 0;
    virtual HRESULT put_Closed(VARIANT_BOOL closed) = 0;   // true = -1
    virtual HRESULT SetFromArray(IXYZArray* points) = 0;
    // Bulge of the segment from vertex i to vertex i+1 (as IQnPolyline's; 0 straight):
    // drawn, measured and kept in the file with the curve.
    virtual HRESULT GetBulge(LONG index, double* bulge) = 0;
    virtual HRESULT SetBulge(LONG index, double bulge) = 0;
};
QN_DEFINE_IID(IQnPointCurve, "{19431B91-6ECF-46C4-9570-5F42572B41EE}")

// Straight line segment.
struct IQnGeLine : IGeCurve {
    virtual HRESULT SetStaPt(IXYZ* point) = 0;
    virtual HRESULT SetEndPt(IXYZ* point) = 0;
};
QN_DEFINE_IID(IQnGeLine, "{5E9303ED-E05E-487B-B372-DA734183910A}")

// Circular arc, counter-clockwise from the start angle to the end angle (radians).
struct IQnGeArc : IGeCurve {
    virtual HRESULT GetCenter(IXYZ** center) = 0;
    virtual HRESULT SetCenter(IXYZ* center) = 0;
    virtual HRESULT get_Radius(double* r) = 0;
    virtual HRESULT put_Radius(double r) = 0;
    virtual HRESULT get_StartAngle(double* a) = 0;
    virtual HRESULT put_StartAngle(double a) = 0;
    virtual HRESULT get_EndAngle(double* a) = 0;
    virtual HRESULT put_EndAngle(double a) = 0;
};
QN_DEFINE_IID(IQnGeArc, "{8BC086AB-F26A-46C2-99D7-EA4859B4FB88}")

struct IQnGeCircle : IGeCurve {
    virtual HRESULT GetCenter(IXYZ** center) = 0;
    virtual HRESULT SetCenter(IXYZ* center) = 0;
    virtual HRESULT get_Radius(double* r) = 0;
    virtual HRESULT put_Radius(double r) = 0;
};
QN_DEFINE_IID(IQnGeCircle, "{f6a17eb4-0e6d-4b01-b273-b39684b5843b}")

// Ellipse: centre, major-axis vector (its length is the major radius), ratio of minor
// to major radius.
struct IQnGeEllipse : IGeCurve {
    virtual HRESULT GetCenter(IXYZ** center) = 0;
    virtual HRESULT SetCenter(IXYZ* center) = 0;
    virtual HRESULT GetMajorAxis(IVector** axis) = 0;
    virtual HRESULT SetMajorAxis(IVector* axis) = 0;
    virtual HRESULT get_Ratio(double* ratio) = 0;
    virtual HRESULT put_Ratio(double ratio) = 0;
};
QN_DEFINE_IID(IQnGeEllipse, "{102C9B52-93DB-46E9-940B-515E66D0146E}")

// Curve collection (support kind 30): an ordered list of curves (held).
struct IQnGeCurveColl : IDispatch {
    virtual HRESULT AddCurve(IGeCurve* curve) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, IGeCurve** curve) = 0;
    virtual HRESULT RemoveAt(LONG index) = 0;
    virtual HRESULT RemoveAll() = 0;
};
QN_DEFINE_IID(IQnGeCurveColl, "{C1755F33-CF6D-4A26-AC7A-6D72DB850701}")

// Boundary vertex (support kind 32): a point and three numbers, set in that order.
struct IQnVertex : IDispatch {
    virtual HRESULT SetPt(IXYZ* point) = 0;
    virtual HRESULT GetPt(IXYZ** point) = 0;
    virtual HRESULT put_Bulge(double a) = 0;
    virtual HRESULT get_Bulge(double* a) = 0;
    virtual HRESULT put_StartWidth(double b) = 0;
    virtual HRESULT get_StartWidth(double* b) = 0;
    virtual HRESULT put_EndWidth(double c) = 0;
    virtual HRESULT get_EndWidth(double* c) = 0;
};
QN_DEFINE_IID(IQnVertex, "{848D735E-1B10-49BA-A221-A3C7A719F794}")

// Vertex list (support kind 33).
struct IQnVertexList : IDispatch {
    virtual HRESULT AddTail(IQnVertex* vertex) = 0;
    virtual HRESULT GetCount(LONG* count) = 0;
    virtual HRESULT GetAt(LONG index, IQnVertex** vertex) = 0;
    virtual HRESULT RemoveAll() = 0;
};
QN_DEFINE_IID(IQnVertexList, "{0866BCD8-D360-4E44-AAF2-4EE84BF5AD85}")

// Angle helper (support kind 26). Angles are radians, counter-clockwise, in [0, 2π).
struct IQnAngleHelper : IDispatch {
    // Angle of the vector's projection in the coordinate system's XY plane, measured
    // from its X axis (null coordinate system: the world system).
    virtual HRESULT GetVecAngleInCoord(IVector* vector, ICoord* coord, double* angle) = 0;
    virtual HRESULT GetAngle2Pt(IXYZ* from, IXYZ* to, double* angle) = 0;
    virtual HRESULT GetPtByDistAngle(IXYZ* base, double distance, double angle, IXYZ** point) = 0;
};
QN_DEFINE_IID(IQnAngleHelper, "{A3C26BCA-1A6B-4F56-B2AB-0CBDB5D10DF4}")

// The maths object (support kind 7): the constants and conversions of the maths library.
struct IQnMaths : IDispatch {
    virtual HRESULT GetPI(double* pi) = 0;             // the half-turn, in radians
    virtual HRESULT GetTol(double* tol) = 0;           // CMT::GetTol
    virtual HRESULT GetInfinite(double* inf) = 0;      // CMT::GetInfinite
    virtual HRESULT DegToRad(double degrees, double* radians) = 0;
    virtual HRESULT RadToDeg(double radians, double* degrees) = 0;
};
QN_DEFINE_IID(IQnMaths, "{b7482eb0-b007-461b-b920-f9d8ca0422dc}")

// Tolerances of the geometry.
struct CMT {
    static double GetTol();        // 1e-10: points closer than this are the same
    static double GetInfinite();   // 1e20: coordinates at or beyond are infinite
};
