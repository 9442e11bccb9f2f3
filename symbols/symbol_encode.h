// Encoding of bar codes (Zint) and QR codes (libqrencode) into plain module data.
//
// Nothing here knows the host: the commands hand the results to the layout functions
// (symbol_layout.h) and turn the rectangles into entities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qn::symbols {

// Bar-code types as the command and its dialog number them.
enum BarCodeType : long { kCode39 = 0, kCode93 = 1, kCode128 = 2, kEan13 = 3 };

// Zint's symbology number for a type: 8 Code 39, 25 Code 93, 20 Code 128, 13 EAN;
// any other value encodes as Code 39.
int ZintSymbologyForType(long type);

// Why an encoder refused a text.
enum class SymbolError {
  None,
  Empty,             // nothing to encode
  TooLong,           // the symbology or QR level cannot hold that many characters
  InvalidData,       // a character the symbology cannot hold
  InvalidCheck,      // EAN-13 given with a wrong check digit
  NotLatin1,         // Code 128 holds only characters up to U+00FF
  Warning,           // Zint encoded the text but warned; such a symbol is not used
  InvalidOption,     // an unknown symbology, QR version or QR level
  OutOfMemory,
  Other,
};

// One run of dark raster columns, both ends inclusive.
struct DarkRun {
  int start = 0;
  int end = 0;
};

// The middle raster row of an encoded bar code.
struct BarCodeRaster {
  int bitmapWidth = 0;
  int bitmapHeight = 0;
  int moduleCount = 0;  // bitmapWidth / 2: Zint draws one module as two columns
  std::vector<DarkRun> runs;
};

struct BarCodeResult {
  SymbolError error = SymbolError::None;
  int zintCode = 0;     // Zint's return value, 0 when Zint was not reached or succeeded
  std::string detail;   // Zint's own error text, when it gave one
  BarCodeRaster raster;
  bool ok() const { return error == SymbolError::None; }
};

// Samples row bitmap_height / 2 of a Zint RGB bitmap (3 bytes per pixel, red byte 0 is
// dark) into runs of dark columns, from left to right; a run still open at the right
// edge closes at the last column.
BarCodeRaster SampleBarCodeRow(const unsigned char* bitmap, int bitmapWidth, int bitmapHeight);

// Encodes the text with Zint: bar height 100, border width 1, the bytes of the UTF-8
// text unchanged (data mode). A Code 128 text with characters beyond ASCII goes
// through Zint's Unicode mode instead, so that its Latin-1 characters are encoded as
// themselves; characters beyond U+00FF are refused with NotLatin1. Any error or
// warning of Zint refuses the text.
BarCodeResult EncodeBarCode(long type, const std::wstring& text);

// A QR code as a grid of modules, rows stored bottom-up: grid row 0 is the symbol's
// bottom row (libqrencode's last row), so y grows with the row number.
struct QrSymbol {
  int version = 0;
  int width = 0;
  std::vector<std::uint8_t> grid;  // width * width, 1 = dark
  bool dark(int column, int row) const {
    return grid[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(column)] != 0;
  }
};

struct QrResult {
  SymbolError error = SymbolError::None;
  QrSymbol symbol;
  bool ok() const { return error == SymbolError::None; }
};

// Encodes the UTF-8 text in 8-bit mode, case-sensitive, at the given version (0 lets
// the library choose; a version too small for the text is raised by the library) and
// error-correction level (0 L, 1 M, 2 Q, 3 H). A text holding a NUL character is
// refused (InvalidData) rather than cut short.
QrResult EncodeQrCode(const std::wstring& text, long version, long level);

// The smallest version that holds the text at the level: 1 for an empty text, 0 when
// the text cannot be encoded at that level (too long even for version 40).
int MinimalQrVersion(const std::wstring& text, long level);

}  // namespace qn::symbols
