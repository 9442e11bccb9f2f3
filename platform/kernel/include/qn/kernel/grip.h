// Grip edits: what dragging one of an entity's grips (IQnDbEntity::GetGrips, qn/kernel/
// entity.h) does to the entity. The host's own grip edit records the changed copy with a
// modify operation; an edit object may offer another edit instead.
#pragma once

#include "qn/com.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/geometry.h"

namespace qn::kernel {
// A copy of the grip's entity as dragging the grip to `to` changes it (the entity itself
// stays as it is). By the grip's place among the entity's grips: a vertex of a line,
// polyline or point curve moves that vertex; the centre of a circle, arc or ellipse moves
// the whole entity, an end of an arc turns that end about the centre (the radius kept);
// the position of a text or block reference moves it; any other grip moves the whole
// entity by the way from the grip to `to`. E_INVALIDARG when the entity would become
// degenerate (an arc end on its centre), E_UNEXPECTED for a grip of no entity.
HRESULT GripEditCopy(IQnGrip* grip, IXYZ* to, IQnDbObject** changed);
}  // namespace qn::kernel
