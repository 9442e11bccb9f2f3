// The framework's hit test, shared by the pick services and the host's actions.
#pragma once

#include <string>

#include "qn/kernel/kernel.h"

namespace qn::cmd {

// The live entity of the drawing's current sheet nearest to (x, y) within tol (world
// units); null and the reason in *why when there is none.
ComPtr<IQnDbObject> HitTestEntity(IQnDataBase* db, double x, double y, double tol, std::wstring* why);

}  // namespace qn::cmd
