// The placed geometry read back by an independent decoder: the rectangles are painted
// into a PNG (cairo) and handed to zbarimg. Skipped when either is missing.
#include "symbol_layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef QN_SYMTEST_HAVE_CAIRO
#include <cairo.h>
#endif

using namespace qn::symbols;

namespace {

#if defined(QN_SYMTEST_HAVE_CAIRO) && defined(QN_SYMTEST_ZBARIMG)

// Paints the rectangles (symbol units, y up) at `pixels` per unit inside a white
// margin of `margin` units and writes a PNG.
bool Render(const std::vector<FillRect>& rects, double pixels, double margin, const std::string& path) {
  const FillRect& bg = rects.front();
  const int w = static_cast<int>((bg.right - bg.left + 2 * margin) * pixels);
  const int h = static_cast<int>((bg.top - bg.bottom + 2 * margin) * pixels);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (const FillRect& r : rects) {
    const double c = ((FillRoleRgb(r.role) >> 16) & 0xFF) / 255.0;
    cairo_set_source_rgb(cr, c, c, c);
    const double x = (r.left - bg.left + margin) * pixels;
    const double y = (bg.top + margin - r.top) * pixels;  // y grows downward in the image
    cairo_rectangle(cr, x, y, (r.right - r.left) * pixels, (r.top - r.bottom) * pixels);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

std::string Decode(const std::string& path) {
  const std::string cmd = std::string(QN_SYMTEST_ZBARIMG) + " --quiet --raw '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string TempPng(const char* name) { return std::string(QN_SYMTEST_TMP) + "/" + name + ".png"; }

#endif

}  // namespace

TEST(SymbolDecode, RenderedQrCodeDecodesToItsText) {
#if defined(QN_SYMTEST_HAVE_CAIRO) && defined(QN_SYMTEST_ZBARIMG)
  struct Case {
    std::wstring text;
    long version, level;
    std::string expected;
  };
  const Case cases[] = {
      {L"HELLO", 1, 0, "HELLO"},
      {L"abcdefghijklmnopqrstuvwxyzabcdefghijklmnop", 1, 3,
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmnop"},
      {L"line one\r\nline two", 2, 1, "line one\r\nline two"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const QrResult r = EncodeQrCode(c.text, c.version, c.level);
    ASSERT_TRUE(r.ok());
    const std::string path = TempPng(("qr" + std::to_string(i++)).c_str());
    // Three more light modules around the square's own one give the quiet zone of four.
    ASSERT_TRUE(Render(LayoutQrCode(r.symbol, 0, 0), 6, 3, path));
    EXPECT_EQ(Decode(path), c.expected);
  }
#else
  GTEST_SKIP() << "cairo or zbarimg not available";
#endif
}

TEST(SymbolDecode, RenderedBarCodesDecodeToTheirText) {
#if defined(QN_SYMTEST_HAVE_CAIRO) && defined(QN_SYMTEST_ZBARIMG)
  struct Case {
    long type;
    std::wstring text;
    std::string expected;
  };
  const Case cases[] = {
      {kCode128, L"ABC123", "ABC123"},
      {kCode128, L"hello world 42", "hello world 42"},
      {kCode39, L"CODE-39", "CODE-39"},
      {kCode93, L"CODE93 X", "CODE93 X"},
      {kEan13, L"123456789012", "1234567890128"},  // the decoder reports the check digit
  };
  int i = 0;
  for (const Case& c : cases) {
    const BarCodeResult r = EncodeBarCode(c.type, c.text);
    ASSERT_TRUE(r.ok()) << r.detail;
    const std::string path = TempPng(("bar" + std::to_string(i++)).c_str());
    ASSERT_TRUE(Render(LayoutBarCode(r.raster, 0, 0, 1, 60, false, 0).rects, 3, 10, path));
    EXPECT_EQ(Decode(path), c.expected) << "type " << c.type;
  }
#else
  GTEST_SKIP() << "cairo or zbarimg not available";
#endif
}
