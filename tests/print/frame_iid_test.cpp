// The interface ids the frame filter names are the host kernel's own.
#include <gtest/gtest.h>

#include "frame_finder.h"
#include "qn/comapi.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/geometry.h"

using namespace qn::print;

// FrameInterfaceIid gives text and the kernel headers a GUID, so the GUID is turned into text
// first. Letter case and braces therefore have to match too. RefusedA, RefusedB and FrameObject
// are not compared here.
TEST(FrameInterfaceIds, MatchTheKernelsInterfaces) {
  struct Case {
    FrameInterface itf;
    GUID iid;
  };
  const Case cases[] = {
      {FrameInterface::DbEntity, QN_IID(IQnDbEntity)},
      {FrameInterface::Polyline, QN_IID(IQnPolyline)},
      {FrameInterface::PointCurve, QN_IID(IQnDbPointCurve)},
      {FrameInterface::BlockRef, QN_IID(IQnDbBlockRef)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.itf));
    EXPECT_EQ(std::wstring(FrameInterfaceIid(c.itf)), qn::GuidToString(c.iid));
  }
}
