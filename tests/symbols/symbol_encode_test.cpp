// Encoding with the real Zint and libqrencode: module counts, raster runs, refusals.
#include "symbol_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace qn::symbols;

namespace {

// Runs as (first module, modules wide).
std::vector<std::pair<int, int>> ModuleSpans(const BarCodeRaster& r) {
  std::vector<std::pair<int, int>> spans;
  for (const DarkRun& run : r.runs) spans.push_back({run.start / 2, (run.end - run.start) / 2 + 1});
  return spans;
}

}  // namespace

TEST(BarCodeEncode, Code128Abc123Gives101ModulesIn28Bars) {
  const BarCodeResult r = EncodeBarCode(kCode128, L"ABC123");
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(r.raster.bitmapWidth, 202);
  EXPECT_EQ(r.raster.moduleCount, 101);
  const std::vector<std::pair<int, int>> expected = {
      {0, 2},  {3, 1},  {6, 1},  {11, 1}, {13, 1}, {17, 2}, {22, 1}, {26, 1}, {28, 2}, {33, 1},
      {37, 1}, {41, 2}, {44, 1}, {47, 3}, {52, 2}, {55, 2}, {59, 3}, {64, 1}, {66, 2}, {70, 1},
      {72, 3}, {77, 1}, {82, 1}, {84, 2}, {88, 2}, {93, 3}, {97, 1}, {99, 2}};
  EXPECT_EQ(ModuleSpans(r.raster), expected);
  // The stop pattern's last bar touches the raster's right edge: the run closes there.
  EXPECT_EQ(r.raster.runs.back().end, r.raster.bitmapWidth - 1);
}

TEST(BarCodeEncode, ModuleCountIncludesZintsQuietZones) {
  const BarCodeResult ean = EncodeBarCode(kEan13, L"123456789012");
  ASSERT_TRUE(ean.ok()) << ean.detail;
  EXPECT_EQ(ean.raster.moduleCount, 113);  // 95 modules and the EAN quiet zones
  EXPECT_EQ(ean.raster.runs.size(), 30u);
  EXPECT_EQ(ean.raster.runs.front().start, 22);  // 11 light modules before the left guard

  const BarCodeResult c39 = EncodeBarCode(kCode39, L"ABC");
  ASSERT_TRUE(c39.ok());
  EXPECT_EQ(c39.raster.moduleCount, 64);
}

TEST(BarCodeEncode, SymbologyByType) {
  EXPECT_EQ(ZintSymbologyForType(kCode39), 8);
  EXPECT_EQ(ZintSymbologyForType(kCode93), 25);
  EXPECT_EQ(ZintSymbologyForType(kCode128), 20);
  EXPECT_EQ(ZintSymbologyForType(kEan13), 13);
  EXPECT_EQ(ZintSymbologyForType(4), 8);
  EXPECT_EQ(ZintSymbologyForType(-1), 8);
  // An unknown type encodes exactly as Code 39.
  const BarCodeResult a = EncodeBarCode(4, L"AB-1");
  const BarCodeResult b = EncodeBarCode(kCode39, L"AB-1");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(ModuleSpans(a.raster), ModuleSpans(b.raster));
}

TEST(BarCodeEncode, Code39TakesLowerCaseAsUpperCase) {
  const BarCodeResult lower = EncodeBarCode(kCode39, L"abc-1");
  const BarCodeResult upper = EncodeBarCode(kCode39, L"ABC-1");
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(ModuleSpans(lower.raster), ModuleSpans(upper.raster));
}

TEST(BarCodeEncode, RefusalsNameTheirReason) {
  struct Case {
    long type;
    std::wstring text;
    SymbolError error;
  };
  const Case cases[] = {
      {kCode39, L"", SymbolError::Empty},
      {kCode128, L"", SymbolError::Empty},
      {kCode39, L"abc_1", SymbolError::InvalidData},
      {kCode39, std::wstring(200, L'A'), SymbolError::TooLong},
      {kCode128, std::wstring(300, L'A'), SymbolError::TooLong},
      {kEan13, L"12345678901a", SymbolError::InvalidData},
      {kEan13, L"1234567890123", SymbolError::InvalidCheck},  // check digit is 8
      {kEan13, L"12345678901234", SymbolError::TooLong},
      {kCode128, L"\u0416\u0436", SymbolError::NotLatin1},
      {kCode128, L"A\U0001F600", SymbolError::NotLatin1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": type " << c.type << ", length " << c.text.size());
    const BarCodeResult r = EncodeBarCode(c.type, c.text);
    EXPECT_EQ(r.error, c.error) << r.detail;
    EXPECT_TRUE(r.raster.runs.empty());
  }
  EXPECT_TRUE(EncodeBarCode(kEan13, L"1234567890128").ok());
}

TEST(BarCodeEncode, Code128Latin1TextIsEncodedAsItsCharacters) {
  // In data mode the UTF-8 bytes of "Grüße" would each become a character (seven of
  // them, the umlauts as two Latin-1 letters each); the Unicode mode gives five.
  const BarCodeResult unicode = EncodeBarCode(kCode128, L"Gr\u00fc\u00dfe");
  ASSERT_TRUE(unicode.ok()) << unicode.detail;
  const BarCodeResult ascii = EncodeBarCode(kCode128, L"Grxxe");
  ASSERT_TRUE(ascii.ok());
  // Each of the two extended characters costs one extra symbol character (FNC4), so
  // the symbol is exactly 22 modules wider than the same length in ASCII.
  EXPECT_EQ(unicode.raster.moduleCount, ascii.raster.moduleCount + 22);
}

TEST(BarCodeSample, RunsFromSyntheticRaster) {
  // 8 x 3 pixels; row 1 is sampled: dark at columns 0-1, 4, 6-7 (ends dark).
  const int w = 8, h = 3;
  std::vector<unsigned char> bmp(static_cast<std::size_t>(w * h * 3), 255);
  for (int x : {0, 1, 4, 6, 7}) bmp[static_cast<std::size_t>((1 * w + x) * 3)] = 0;
  // A dark pixel outside the middle row must not count.
  bmp[static_cast<std::size_t>((0 * w + 3) * 3)] = 0;
  // Only the red byte decides: green 0 alone is light.
  bmp[static_cast<std::size_t>((1 * w + 2) * 3 + 1)] = 0;
  const BarCodeRaster r = SampleBarCodeRow(bmp.data(), w, h);
  EXPECT_EQ(r.moduleCount, 4);
  ASSERT_EQ(r.runs.size(), 3u);
  EXPECT_EQ(r.runs[0].start, 0);
  EXPECT_EQ(r.runs[0].end, 1);
  EXPECT_EQ(r.runs[1].start, 4);
  EXPECT_EQ(r.runs[1].end, 4);
  EXPECT_EQ(r.runs[2].start, 6);
  EXPECT_EQ(r.runs[2].end, 7);

  EXPECT_EQ(SampleBarCodeRow(nullptr, 8, 3).runs.size(), 0u);
  EXPECT_EQ(SampleBarCodeRow(bmp.data(), 0, 3).moduleCount, 0);
}

TEST(QrEncode, HelloAtLevelLIsVersion1WithFinderTopLeft) {
  const QrResult r = EncodeQrCode(L"HELLO", 1, 0);
  ASSERT_TRUE(r.ok());
  const QrSymbol& q = r.symbol;
  EXPECT_EQ(q.version, 1);
  ASSERT_EQ(q.width, 21);
  // Rows are stored bottom-up: the top-left finder is in grid rows 20 down to 14.
  const int top = q.width - 1;
  for (int c = 0; c < 7; ++c) {
    EXPECT_TRUE(q.dark(c, top)) << c;       // finder's top edge
    EXPECT_TRUE(q.dark(c, top - 6)) << c;   // finder's bottom edge
  }
  EXPECT_FALSE(q.dark(7, top));             // separator
  EXPECT_FALSE(q.dark(1, top - 1));         // light ring
  EXPECT_TRUE(q.dark(2, top - 2));          // centre block
  EXPECT_TRUE(q.dark(4, top - 4));
  // Bottom-left finder sits in grid rows 0 to 6, top-right in rows 14 to 20.
  EXPECT_TRUE(q.dark(0, 0));
  EXPECT_TRUE(q.dark(6, 0));
  EXPECT_TRUE(q.dark(20, top));
}

TEST(QrEncode, VersionsAndLevels) {
  const std::wstring letters42(L"abcdefghijklmnopqrstuvwxyzabcdefghijklmnop");
  ASSERT_EQ(letters42.size(), 42u);
  EXPECT_EQ(MinimalQrVersion(letters42, 0), 3);
  EXPECT_EQ(EncodeQrCode(letters42, 1, 0).symbol.version, 3);  // a version too small is raised
  EXPECT_EQ(EncodeQrCode(letters42, 1, 0).symbol.width, 29);
  EXPECT_GT(MinimalQrVersion(letters42, 3), 3);                 // H needs more room
  EXPECT_EQ(EncodeQrCode(L"HELLO", 5, 0).symbol.width, 37);     // a larger version is kept
  EXPECT_EQ(MinimalQrVersion(L"", 0), 1);
  // Case-sensitive: lower-case letters stay 8-bit data; upper-case fit alphanumeric mode.
  EXPECT_LT(MinimalQrVersion(std::wstring(42, L'A'), 0), 3);
  // Multi-byte text counts its UTF-8 bytes: 20 characters of 2 bytes need version 3.
  EXPECT_EQ(MinimalQrVersion(std::wstring(20, L'\u00e9'), 0), 3);
}

TEST(QrEncode, RefusalsNameTheirReason) {
  EXPECT_EQ(EncodeQrCode(L"", 1, 0).error, SymbolError::Empty);
  const std::wstring capacity(2953, L'x');  // the most 8-bit bytes of version 40 at L
  EXPECT_TRUE(EncodeQrCode(capacity, 0, 0).ok());
  EXPECT_EQ(EncodeQrCode(capacity + L"x", 0, 0).error, SymbolError::TooLong);
  EXPECT_EQ(MinimalQrVersion(capacity + L"x", 0), 0);
  EXPECT_EQ(MinimalQrVersion(capacity, 3), 0);
  EXPECT_EQ(EncodeQrCode(L"A", 41, 0).error, SymbolError::InvalidOption);
  EXPECT_EQ(EncodeQrCode(L"A", 1, 4).error, SymbolError::InvalidOption);
  EXPECT_EQ(EncodeQrCode(L"A", -1, 0).error, SymbolError::InvalidOption);
  EXPECT_EQ(EncodeQrCode(std::wstring(L"AB\0CD", 5), 0, 0).error, SymbolError::InvalidData);
}
