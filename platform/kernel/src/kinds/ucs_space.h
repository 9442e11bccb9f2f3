// The spaces whose coordinate systems the user works with (sheets and viewports):
// IQnUcsSpace over a space's coordinate-system list, and the set-current-UCS operation.
#pragma once

#include "geom_core.h"
#include "objects.h"

namespace qn::kernel::detail {

// IQnUcsSpace for a class whose GetUcsMgr hands out its coordinate-system list (the
// final class's GetUcsMgr serves both its own interface and this one).
class UcsSpaceMethods : public IQnUcsSpace {
public:
    HRESULT FindUcsByName(BSTR name, ICoord** coord) override;
    HRESULT GetCurrentUcs(ICoord** coord) override;
    HRESULT ApplyUcs(IQnGiDevice* device) override;

protected:
    ~UcsSpaceMethods() = default;
    // A point and a direction of the space on its sheet (a sheet: as they are).
    virtual V3 PointOnSheet(const V3& p) { return p; }
    virtual V3 DirectionOnSheet(const V3& d) { return d; }
    // The sheet the space belongs to (borrowed), null when none.
    virtual IQnDbPaper* HoldingSheet() = 0;
};

// The live current member of a coordinate-system list as ICoord, null when none.
ComPtr<ICoord> LiveCurrentUcs(IQnDbObjMgr* list);

// Whether a sheet flag (show icon, icon at origin) is on: any value but 0.
inline bool SheetFlagOn(LONG flag) { return flag != 0; }

// After a load has read a sheet's coordinate systems: makes the one whose place the file
// gave current. False when the file names a place where none stands.
bool ResolvePaperUcs(IQnDbObject* paper);

// The set-current-UCS operation (drafting kind 88).
HRESULT CreateSetCurrentUcsOperation(IUnknown** out);

}  // namespace qn::kernel::detail
