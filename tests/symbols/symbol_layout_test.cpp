// Geometry of the placed symbols: rectangles, label position, outline.
#include "symbol_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace qn::symbols;

TEST(BarCodeLayout, Code128Abc123ExactRectangles) {
  const BarCodeResult r = EncodeBarCode(kCode128, L"ABC123");
  ASSERT_TRUE(r.ok());
  // Module width 2.7 draws as 2, bar height 60.9 as 60; insertion point (10, 20).
  const BarCodeLayout l = LayoutBarCode(r.raster, 10, 20, 2.7, 60.9, false, 0);
  EXPECT_FALSE(l.hasLabel);
  ASSERT_EQ(l.rects.size(), 29u);
  EXPECT_EQ(l.rects[0], (FillRect{10, 10 + 101 * 2 + 6 * 2, 20, 20 + 60 + 4 * 2, FillRole::Background}));
  // First bar: the start pattern's two-module bar, 3 modules in, 2 modules up.
  EXPECT_EQ(l.rects[1], (FillRect{16, 20, 24, 84, FillRole::Dark}));
  EXPECT_EQ(l.rects[2], (FillRect{22, 24, 24, 84, FillRole::Dark}));
  // Last bar ends at module 101, three modules before the background's right edge.
  EXPECT_EQ(l.rects[28], (FillRect{10 + 6 + 99 * 2, 10 + 6 + 101 * 2, 24, 84, FillRole::Dark}));
  for (std::size_t i = 1; i < l.rects.size(); ++i) {
    EXPECT_EQ(l.rects[i].role, FillRole::Dark);
    EXPECT_GT(l.rects[i].left, l.rects[i - 1].left);
  }
}

TEST(BarCodeLayout, LabelCentredBelowBackground) {
  BarCodeRaster raster;
  raster.moduleCount = 100;
  raster.runs = {{0, 1}};
  const BarCodeLayout l = LayoutBarCode(raster, 5, 7, 1, 60, true, 30);
  ASSERT_TRUE(l.hasLabel);
  // Background 5..111 wide: centre 58; label 30 wide starts at 43, 2 units below.
  EXPECT_DOUBLE_EQ(l.labelPosition.x, 43);
  EXPECT_DOUBLE_EQ(l.labelPosition.y, 5);
  EXPECT_DOUBLE_EQ(l.labelPosition.z, 0);
}

TEST(BarCodeLayout, UnitsTruncateButNeverVanish) {
  EXPECT_EQ(SymbolUnits(1.9), 1);
  EXPECT_EQ(SymbolUnits(60.9), 60);
  EXPECT_EQ(SymbolUnits(2.0), 2);
  EXPECT_EQ(SymbolUnits(0.5), 1);   // would draw a symbol of zero width
  EXPECT_EQ(SymbolUnits(-3), 1);
  EXPECT_EQ(SymbolUnits(NAN), 1);
  EXPECT_EQ(SymbolUnits(INFINITY), 1);
  BarCodeRaster raster;
  raster.moduleCount = 10;
  raster.runs = {{0, 3}};
  const BarCodeLayout l = LayoutBarCode(raster, 0, 0, 0.4, 0.2, false, 0);
  EXPECT_EQ(l.rects[0], (FillRect{0, 16, 0, 5, FillRole::Background}));
  EXPECT_EQ(l.rects[1], (FillRect{3, 5, 2, 3, FillRole::Dark}));
}

TEST(QrLayout, HelloVersion1SquareAndFinder) {
  const QrResult r = EncodeQrCode(L"HELLO", 1, 0);
  ASSERT_TRUE(r.ok());
  const std::vector<FillRect> rects = LayoutQrCode(r.symbol, 100, 200);
  ASSERT_FALSE(rects.empty());
  EXPECT_EQ(rects[0], (FillRect{100, 123, 200, 223, FillRole::Background}));
  // The finder's top edge: seven dark modules in the symbol's top row, one module in
  // from the square's top and left edges.
  bool found = false;
  for (const FillRect& f : rects)
    if (f == FillRect{101, 108, 221, 222, FillRole::Dark}) found = true;
  EXPECT_TRUE(found);
  // Runs go row by row from the bottom, left to right, and cover exactly the dark modules.
  int darkModules = 0, darkArea = 0;
  for (int g = 0; g < r.symbol.width; ++g)
    for (int c = 0; c < r.symbol.width; ++c) darkModules += r.symbol.dark(c, g);
  for (std::size_t i = 1; i < rects.size(); ++i) {
    darkArea += static_cast<int>(rects[i].right - rects[i].left);
    EXPECT_GE(rects[i].left, 101);
    EXPECT_LE(rects[i].right, 122);
    if (i > 1) {
      EXPECT_TRUE(rects[i].bottom > rects[i - 1].bottom ||
                  (rects[i].bottom == rects[i - 1].bottom && rects[i].left > rects[i - 1].right));
    }
  }
  EXPECT_EQ(darkArea, darkModules);
}

TEST(QrLayout, RunEndingAtLastColumn) {
  QrSymbol q;
  q.width = 3;
  q.grid = {0, 1, 1,   // row 0: run from column 1 to the right edge
            1, 1, 1,   // row 1: one run across
            1, 0, 1};  // row 2: two runs
  const std::vector<FillRect> rects = LayoutQrCode(q, 0, 0);
  const std::vector<FillRect> expected = {
      {0, 5, 0, 5, FillRole::Background}, {2, 4, 1, 2, FillRole::Dark},
      {1, 4, 2, 3, FillRole::Dark},       {1, 2, 3, 4, FillRole::Dark},
      {3, 4, 3, 4, FillRole::Dark}};
  EXPECT_EQ(rects, expected);
}

TEST(SymbolFill, RolesAndVertices) {
  EXPECT_EQ(FillRoleRgb(FillRole::Background), 0xFCFCFCu);
  EXPECT_EQ(FillRoleRgb(FillRole::Dark), 0x030303u);
  EXPECT_EQ(FillRoleFlag(FillRole::Background), 0x80000000u);
  EXPECT_EQ(FillRoleFlag(FillRole::Dark), 0u);
  const auto v = FillRectVertices({1, 2, 3, 4, FillRole::Dark});
  EXPECT_EQ(v[0], (Point3{1, 4, 0}));
  EXPECT_EQ(v[1], (Point3{1, 3, 0}));
  EXPECT_EQ(v[2], (Point3{2, 3, 0}));
  EXPECT_EQ(v[3], (Point3{2, 4, 0}));
}

TEST(SymbolOutline, ExtentScaleAndRotation) {
  const SymbolExtent bar = BarCodeExtent(101, 1.9, 60.9);
  EXPECT_DOUBLE_EQ(bar.width, 107);
  EXPECT_DOUBLE_EQ(bar.height, 64);
  const SymbolExtent qr = QrCodeExtent(21);
  EXPECT_DOUBLE_EQ(qr.width, 23);
  // A module size of 2.5 gives 57.5 drawing units for a version-1 symbol.
  const OutlineCorners q = ComputeSymbolOutline(0, 0, qr, 2.5, 0);
  EXPECT_DOUBLE_EQ(q.c.x, 57.5);
  EXPECT_DOUBLE_EQ(q.c.y, 57.5);

  const OutlineCorners flat = ComputeSymbolOutline(3, 4, {10, 5}, 2, 0);
  EXPECT_EQ(flat.a, (Point3{3, 4, 0}));
  EXPECT_EQ(flat.b, (Point3{3, 14, 0}));
  EXPECT_EQ(flat.c, (Point3{23, 14, 0}));
  EXPECT_EQ(flat.d, (Point3{23, 4, 0}));

  // A quarter turn: B, C and D turn about A, A stays under the cursor.
  const OutlineCorners turned = ComputeSymbolOutline(3, 4, {10, 5}, 2, std::numbers::pi / 2);
  EXPECT_EQ(turned.a, (Point3{3, 4, 0}));
  EXPECT_NEAR(turned.b.x, 3 - 10, 1e-12);
  EXPECT_NEAR(turned.b.y, 4, 1e-12);
  EXPECT_NEAR(turned.c.x, 3 - 10, 1e-12);
  EXPECT_NEAR(turned.c.y, 4 + 20, 1e-12);
  EXPECT_NEAR(turned.d.x, 3, 1e-12);
  EXPECT_NEAR(turned.d.y, 4 + 20, 1e-12);
}
