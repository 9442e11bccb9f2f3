/*
 * Turns text into plain module data, so that callers never touch a Zint or libqrencode object.
 * Both paths start by converting the wide text to UTF-8 and refuse what the library could misread.
 * A bar code is rendered by Zint to a bitmap, whose middle row is reduced to dark runs; a QR code
 * comes from libqrencode as a module array, which is copied with its rows reversed. Owning
 * pointers free the library objects on return, so the results hold copies.
 */
#include "symbol_encode.h"

#include <cerrno>
#include <memory>
#include <type_traits>

#include <qrencode.h>
#include <zint.h>

#include "symbol_text.h"

namespace qn::symbols {

int ZintSymbologyForType(long type) {
  switch (type) {
    case kCode93: return BARCODE_CODE93;
    case kCode128: return BARCODE_CODE128;
    case kEan13: return BARCODE_EANX;
    case kCode39:
    default: return BARCODE_CODE39;
  }
}

// A bitmap 10 columns wide with columns 2 to 5 and 8 to 9 dark gives runs {2,5} and {8,9} and a
// moduleCount of 5. Unusable input gives an empty raster, whose zero bitmapWidth EncodeBarCode
// takes as failure.
BarCodeRaster SampleBarCodeRow(const unsigned char* bitmap, int bitmapWidth, int bitmapHeight) {
  BarCodeRaster raster;
  if (!bitmap || bitmapWidth <= 0 || bitmapHeight <= 0) return raster;
  raster.bitmapWidth = bitmapWidth;
  raster.bitmapHeight = bitmapHeight;
  raster.moduleCount = bitmapWidth / 2;
  const std::size_t row = static_cast<std::size_t>(bitmapHeight / 2);
  // Widened before multiplying, so a large bitmap cannot overflow int. With width 10 and height 7,
  // row 3 starts at byte 90.
  const unsigned char* line = bitmap + row * static_cast<std::size_t>(bitmapWidth) * 3;
  int open = -1;
  for (int x = 0; x < bitmapWidth; ++x) {
    const bool dark = line[static_cast<std::size_t>(x) * 3] == 0;
    if (dark && open < 0) {
      open = x;
    } else if (!dark && open >= 0) {
      raster.runs.push_back({open, x - 1});
      open = -1;
    }
  }
  if (open >= 0) raster.runs.push_back({open, bitmapWidth - 1});
  return raster;
}

namespace {

struct ZintDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

SymbolError ErrorFromZint(int code) {
  switch (code) {
    case 0: return SymbolError::None;
    case ZINT_ERROR_TOO_LONG: return SymbolError::TooLong;
    case ZINT_ERROR_INVALID_DATA: return SymbolError::InvalidData;
    case ZINT_ERROR_INVALID_CHECK: return SymbolError::InvalidCheck;
    case ZINT_ERROR_INVALID_OPTION: return SymbolError::InvalidOption;
    case ZINT_ERROR_MEMORY: return SymbolError::OutOfMemory;
    // Zint numbers its warnings below ZINT_ERROR and its errors from there up, so this split also
    // covers codes not listed above.
    default: return code < ZINT_ERROR ? SymbolError::Warning : SymbolError::Other;
  }
}

}  // namespace

BarCodeResult EncodeBarCode(long type, const std::wstring& text) {
  BarCodeResult result;
  const int symbology = ZintSymbologyForType(type);
  if (text.empty()) {
    result.error = SymbolError::Empty;
    return result;
  }
  int inputMode = DATA_MODE;
  // In data mode each UTF-8 byte counts as a character, so é (C3 A9) would be encoded as two.
  // Unicode mode lets Zint turn it back into the single Latin-1 character E9.
  if (symbology == BARCODE_CODE128 && !IsAsciiText(text)) {
    for (wchar_t c : text) {
      // wchar_t may be signed; without the cast a negative value would pass as Latin-1.
      if (static_cast<std::make_unsigned_t<wchar_t>>(c) > 0xFF) {
        result.error = SymbolError::NotLatin1;
        return result;
      }
    }
    inputMode = UNICODE_MODE;
  }

  std::unique_ptr<zint_symbol, ZintDeleter> symbol(ZBarcode_Create());
  if (!symbol) {
    result.error = SymbolError::OutOfMemory;
    return result;
  }
  symbol->symbology = symbology;
  symbol->height = 100.0f;
  symbol->border_width = 1;
  symbol->input_mode = inputMode;
  if (!ZBarcode_ValidID(symbology)) {
    result.error = SymbolError::InvalidOption;
    return result;
  }
  const std::string bytes = ToUtf8(text);
  if (bytes.size() > 100000) {  // far beyond any linear symbology; keep int lengths safe
    result.error = SymbolError::TooLong;
    return result;
  }
  const int rc = ZBarcode_Encode_and_Buffer(
      symbol.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
      static_cast<int>(bytes.size()), 0);
  if (rc != 0) {
    result.error = ErrorFromZint(rc);
    result.zintCode = rc;
    // Copied into a std::string here, because errtxt is freed with the symbol on return.
    result.detail = symbol->errtxt;
    return result;
  }
  result.raster = SampleBarCodeRow(symbol->bitmap, symbol->bitmap_width, symbol->bitmap_height);
  if (result.raster.bitmapWidth == 0) result.error = SymbolError::Other;
  return result;
}

namespace {

struct QrDeleter {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

// Shared by EncodeQrCode and MinimalQrVersion. A null result comes with an error other than None,
// a non-null one with None.
std::unique_ptr<QRcode, QrDeleter> EncodeRaw(const std::string& bytes, long version, long level,
                                             SymbolError& error) {
  error = SymbolError::None;
  if (bytes.empty()) {
    error = SymbolError::Empty;
    return nullptr;
  }
  // The library reads a C string: a text with a NUL in it would lose its tail silently.
  if (bytes.find('\0') != std::string::npos) {
    error = SymbolError::InvalidData;
    return nullptr;
  }
  // Checked while still long, before the casts below could narrow a value into the valid range.
  if (version < 0 || version > 40 || level < 0 || level > 3) {
    error = SymbolError::InvalidOption;
    return nullptr;
  }
  // libqrencode reports failure by a null pointer and gives the reason in errno. A value left by
  // an earlier call would otherwise be taken for this one's reason.
  errno = 0;
  std::unique_ptr<QRcode, QrDeleter> q(QRcode_encodeString(
      bytes.c_str(), static_cast<int>(version), static_cast<QRecLevel>(level), QR_MODE_8, 1));
  if (!q) {
    error = errno == ENOMEM ? SymbolError::OutOfMemory
            : errno == ERANGE ? SymbolError::TooLong
                              : SymbolError::Other;
  }
  return q;
}

}  // namespace

QrResult EncodeQrCode(const std::wstring& text, long version, long level) {
  QrResult result;
  auto q = EncodeRaw(ToUtf8(text), version, level, result.error);
  if (!q) return result;
  const int w = q->width;
  result.symbol.version = q->version;
  result.symbol.width = w;
  result.symbol.grid.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(w));
  // Reverses the row order: in a symbol 21 modules wide, grid row 0 is copied from source row 20.
  for (int g = 0; g < w; ++g) {
    const unsigned char* src = q->data + static_cast<std::size_t>(w - 1 - g) * static_cast<std::size_t>(w);
    std::uint8_t* dst = result.symbol.grid.data() + static_cast<std::size_t>(g) * static_cast<std::size_t>(w);
    // The lowest bit is the module's colour; libqrencode uses the higher bits to mark what the
    // module belongs to.
    for (int x = 0; x < w; ++x) dst[x] = src[x] & 1;
  }
  return result;
}

// Gets its answer from a full trial encoding, so calling it costs as much as making the symbol.
int MinimalQrVersion(const std::wstring& text, long level) {
  if (text.empty()) return 1;
  SymbolError error;
  auto q = EncodeRaw(ToUtf8(text), 0, level, error);
  return q ? q->version : 0;
}

}  // namespace qn::symbols
