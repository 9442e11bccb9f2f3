// Grips: the handles a selected entity shows and that the user drags to change it (an
// end of a line, the centre of a circle, the insertion point of a block). A grip is a
// database object of its own (it goes into object collections and the visual layers)
// that points at its entity; it is never part of the drawing.
#pragma once

#include "qn/com.h"
#include "qn/kernel/geometry.h"
#include "qn/kernel/object.h"

struct ICoord;

// What a grip stands for (get_GripType).
constexpr LONG QNGRIP_VERTEX = 0;    // an end or vertex of a curve
constexpr LONG QNGRIP_MIDDLE = 1;    // the middle of a line or arc: moves the whole entity
constexpr LONG QNGRIP_CENTER = 2;    // the centre of an arc or circle
constexpr LONG QNGRIP_QUADRANT = 3;  // a quadrant of a circle: its radius
constexpr LONG QNGRIP_INSERT = 4;    // the position of a text or block reference
constexpr LONG QNGRIP_BOX = 5;       // the middle of the box of another entity

// Size of a grip on the device, in pixels, unless a selection configuration gives one.
constexpr LONG QNGRIP_DEFAULT_PIXELS = 8;

struct IQnGrip : IQnDbObject {
    virtual HRESULT get_Object(IQnDbObject** entity) = 0;   // the entity of the grip
    virtual HRESULT get_Position(IXYZ** position) = 0;      // a copy
    virtual HRESULT put_Position(IXYZ* position) = 0;
    virtual HRESULT get_Index(LONG* index) = 0;             // its place among the entity's grips
    virtual HRESULT get_GripType(LONG* type) = 0;           // QNGRIP_*
    // A hot grip (the one being dragged) is drawn filled.
    virtual HRESULT Magnet(VARIANT_BOOL hot) = 0;
    virtual HRESULT IsMagnet(VARIANT_BOOL* hot) = 0;
    // The selection configuration (IQnCfgSelect): its pick-box size is the grip's size.
    virtual HRESULT SetConfiguration(IUnknown* selectConfiguration) = 0;
    // A copy of the entity as dragging this grip to `to` changes it (the entity itself
    // stays as it is), for a modify operation. E_INVALIDARG for a position that would
    // make the entity degenerate (a circle of radius 0).
    virtual HRESULT MoveTo(IXYZ* to, IQnDbObject** changed) = 0;
};
QN_DEFINE_IID(IQnGrip, "{3B0E5C71-8D24-4F6A-A1C9-7E52D4B3F086}")

// A grip collection (drafting kind 107): an object collection whose members are grips.
struct IQnGripColl : IQnDbObjColl {};
QN_DEFINE_IID(IQnGripColl, "{9C41E2D8-5A37-4B06-8F1E-2D6B7A94C513}")

namespace qn::kernel {
// Appends the grips of an entity to the collection, in a fixed order by kind: a line's
// start, middle and end; an arc's start, middle, end and centre; a circle's centre and
// its quadrants at 0, 90, 180 and 270 degrees; every vertex of a polyline or point
// curve; the position of a text or block reference; otherwise the middle of the box.
// Positions are in world coordinates (coord, the current coordinate system, is kept for
// callers that pass one and changes nothing). S_FALSE when the entity has no geometry.
HRESULT GetGrips(IQnDbObject* entity, ICoord* coord, IQnDbObjColl* grips);
}  // namespace qn::kernel
