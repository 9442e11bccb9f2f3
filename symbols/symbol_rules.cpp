/*
 * Decides what the symbol dialogs do with their input, using values alone. An OK check returns an
 * answer that either closes the dialog or names a message, where message id 0 means none. Both
 * checks run a trial encoding before they allow closing, so a text is refused while the user can
 * still change it. The remaining functions keep the QR version large enough for the text, fill in
 * the information line and merge picked text.
 */
#include "symbol_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <string_view>

#include "symbol_text.h"

namespace qn::symbols {

// Warnings, bad options, lack of memory and other failures share the general message.
unsigned BarCodeRefusalMessage(SymbolError error) {
  switch (error) {
    case SymbolError::None: return 0;
    case SymbolError::Empty: return kStrEmptyText;
    case SymbolError::TooLong: return kStrBarCodeTooLong;
    case SymbolError::InvalidData: return kStrBarCodeInvalidChars;
    case SymbolError::InvalidCheck: return kStrEan13CheckDigit;
    case SymbolError::NotLatin1: return kStrCode128Latin1;
    default: return kStrBarCodeNotEncoded;
  }
}

unsigned QrRefusalMessage(SymbolError error) {
  switch (error) {
    case SymbolError::None: return 0;
    case SymbolError::Empty: return kStrEmptyText;
    default: return kStrQrTooLongForLevel;
  }
}

std::wstring DefaultSymbolMessageText(unsigned stringId) {
  switch (stringId) {
    case kStrCode39Chars: return L"The text contains characters that this bar code cannot encode.";
    case kStrQrPickedTooLong: return L"The text is longer than 500 characters.";
    // FormatQrInformationLine fills the placeholders in order, so a translated format must keep
    // the length before the version.
    case kStrQrInfoFormat: return L"%d characters, version %d.";
    case kStrEan13Digits: return L"An EAN-13 code needs exactly 12 digits.";
    case kStrPickTextPrompt: return L"Select a text or a block with attributes:";
    case kStrEmptyText: return L"Enter a text to encode.";
    case kStrBarCodeTooLong: return L"The text is too long for this bar code.";
    case kStrBarCodeInvalidChars: return L"The text contains characters that this bar code cannot encode.";
    case kStrEan13CheckDigit: return L"The check digit of this EAN-13 number is wrong.";
    case kStrCode128Latin1: return L"Code 128 can encode only Latin-1 characters; this text has others.";
    case kStrBarCodeNotEncoded: return L"The bar code could not be made from this text.";
    case kStrQrTooLongForLevel: return L"The text is too long for a QR code at the chosen error-correction level.";
    case kStrQrInfoNotEncodable: return L"%d characters: too long for a QR code at this error-correction level.";
    default: return {};
  }
}

double NormaliseSymbolSize(double value) {
  // NaN fails both comparisons and so becomes 1.0, as do 0 and 1000.
  return (value > 0 && value < 1000) ? value : 1.0;
}

bool IsCode39Text(const std::string& utf8) {
  static constexpr std::string_view kSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  for (char ch : utf8) {
    const unsigned char b = static_cast<unsigned char>(ch);
    // Keeps the bytes of multi-byte UTF-8 characters out; the unsigned copy is needed because char
    // may be signed.
    if (b >= 0x80) return false;
    // Upper-casing serves the test alone: the text itself reaches the encoder with its lower-case
    // letters.
    const char up = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 'a' + 'A') : ch;
    if (up == '\0' || kSet.find(up) == std::string_view::npos) return false;
  }
  return true;
}

// Takes the number without its check digit, which Zint works out and adds.
bool IsEan13Text(const std::string& utf8) {
  if (utf8.size() != 12) return false;
  for (char ch : utf8)
    if (ch < '0' || ch > '9') return false;
  return true;
}

namespace {

// A positive finite dialog number at least `least`, else the replacement.
double PositiveOr(double value, double least, double replacement) {
  // NaN needs the explicit test, since NaN <= 0 is false. With least 1 and replacement 60, an
  // input of -5 gives 60 but 0.3 gives 1.
  if (!std::isfinite(value) || value <= 0) return replacement;
  return value < least ? least : value;
}

// Common to OK and pick. Only the size is brought into range here; CheckBarCodeDialogOk corrects
// the other numbers afterwards.
BarCodeDialogValues ReadBarCodeFields(const BarCodeDialogFields& f) {
  BarCodeDialogValues v;
  v.text = f.text;
  v.type = f.type;
  v.size = NormaliseSymbolSize(ParseDialogNumber(f.sizeText));
  v.moduleWidth = ParseDialogNumber(f.moduleWidthText);
  v.barHeight = ParseDialogNumber(f.barHeightText);
  v.textHeight = ParseDialogNumber(f.textHeightText);
  v.showText = f.showText;
  return v;
}

}  // namespace

BarCodeDialogAnswer CheckBarCodeDialogOk(const BarCodeDialogFields& fields) {
  BarCodeDialogAnswer answer;
  // This return comes before the fields are read, so answer.values still holds the struct's
  // defaults. Later refusals carry the corrected numbers.
  if (fields.text.empty()) {
    answer.messageId = kStrEmptyText;
    return answer;
  }
  BarCodeDialogValues v = ReadBarCodeFields(fields);
  v.moduleWidth = PositiveOr(v.moduleWidth, 1.0, 1.0);
  v.barHeight = PositiveOr(v.barHeight, 1.0, 60.0);
  v.textHeight = PositiveOr(v.textHeight, 0.0, 7.0);
  answer.values = v;

  const std::string bytes = ToUtf8(v.text);
  if (v.type == kEan13) {
    if (!IsEan13Text(bytes)) {
      answer.messageId = kStrEan13Digits;
      return answer;
    }
  } else if (v.type != kCode128) {
    // Unknown types land here too, in step with ZintSymbologyForType, which encodes them as Code
    // 39. Code 128 has no character test of its own and relies on the trial below.
    if (!IsCode39Text(bytes)) {
      answer.messageId = kStrCode39Chars;
      return answer;
    }
  }
  // What the character tests let through can still be refused by the encoder (too
  // long, a Code 128 character beyond Latin-1): say why now rather than place nothing.
  const BarCodeResult trial = EncodeBarCode(v.type, v.text);
  if (!trial.ok()) {
    answer.messageId = BarCodeRefusalMessage(trial.error);
    return answer;
  }
  answer.close = true;
  return answer;
}

// Module width, bar height and text height go back as parsed, so the caller cannot count on the
// ranges that CheckBarCodeDialogOk ensures.
BarCodeDialogAnswer BarCodeDialogPick(const BarCodeDialogFields& fields) {
  BarCodeDialogAnswer answer;
  answer.values = ReadBarCodeFields(fields);
  answer.values.pick = true;
  answer.close = true;
  return answer;
}

QrInformation QrInformationFor(const std::wstring& text, long level) {
  return {Utf16Length(text), MinimalQrVersion(text, level)};
}

// Scans the format by hand instead of passing it to printf, so a format with too many placeholders
// cannot read an argument that is not there. Length 12 and version 1 turn "%d characters, version
// %d." into "12 characters, version 1."
std::wstring FormatQrInformationLine(const std::wstring& okFormat,
                                     const std::wstring& notEncodableFormat, const QrInformation& info) {
  const bool ok = info.minimalVersion > 0;
  const std::wstring& format = ok ? okFormat : notEncodableFormat;
  const long long numbers[2] = {static_cast<long long>(info.length), info.minimalVersion};
  // Limits the not-encodable line to the length; a second "%d" in that format is copied as text.
  const int count = ok ? 2 : 1;
  int next = 0;
  std::wstring out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "%" at the very end has no following character to look at and is copied.
    if (format[i] == L'%' && i + 1 < format.size()) {
      if (format[i + 1] == L'%') {
        out.push_back(L'%');
        ++i;
        continue;
      }
      if (format[i + 1] == L'd' && next < count) {
        const std::string digits = std::to_string(numbers[next++]);
        out.append(digits.begin(), digits.end());
        ++i;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

// Version 3 with a minimum of 5 becomes 5, 7 stays 7, and a minimum of 0 leaves 3 as it is.
int RaiseQrVersion(int version, int minimalVersion) {
  return (minimalVersion > 0 && version < minimalVersion) ? minimalVersion : version;
}

int QrVersionFromSelection(const std::wstring& itemText, const std::wstring& text, long level) {
  const double chosen = ParseDialogNumber(itemText);
  // The range is tested before the cast, because converting a double that int cannot hold is
  // undefined. 7.9 becomes 7; anything unusable becomes 1.
  int version = (std::isfinite(chosen) && chosen >= 1 && chosen <= 40) ? static_cast<int>(chosen) : 1;
  return RaiseQrVersion(version, MinimalQrVersion(text, level));
}

QrDialogAnswer CheckQrDialogOk(const std::wstring& text, long level, const std::wstring& sizeText) {
  QrDialogAnswer answer;
  if (text.empty()) {
    answer.messageId = kStrEmptyText;
    return answer;
  }
  // Set before the version test, so a refusal for length still returns the size read.
  answer.size = NormaliseSymbolSize(ParseDialogNumber(sizeText));
  if (MinimalQrVersion(text, level) == 0) {
    answer.messageId = kStrQrTooLongForLevel;
    return answer;
  }
  answer.close = true;
  return answer;
}

QrDialogAnswer QrDialogPick(const std::wstring& sizeText) {
  QrDialogAnswer answer;
  answer.size = NormaliseSymbolSize(ParseDialogNumber(sizeText));
  answer.close = true;
  return answer;
}

std::wstring AttributeText(const std::wstring& tag, const std::wstring& value) {
  return tag + L" " + value;
}

std::wstring ApplyPickedBarCodeText(const std::wstring&, const std::wstring& picked) {
  return picked;
}

PickedText ApplyPickedQrText(const std::wstring& current, const std::wstring& picked) {
  std::wstring joined = current.empty() ? picked : current + L"\r\n" + picked;
  // The limit counts the two separator characters: 300 units plus 198 picked make exactly 500 and
  // are accepted, while 199 are refused. A refusal returns the old text whole, never a shortened
  // join.
  if (Utf16Length(joined) > kQrTextLimit) return {current, kStrQrPickedTooLong};
  return {std::move(joined), 0};
}

int PickBoxPixels(int configured, double dpiScale) {
  // Only negative values mean "not configured"; a configured 0 is kept.
  int n = configured < 0 ? 10 : configured;
  if (dpiScale != 1.0) {
    // Adding 0.5 before the truncating cast rounds a positive size to the nearest pixel: 10 at
    // scale 1.25 gives 13.
    double scaled = n * dpiScale + 0.5;
    // Must come before the clamp, which would let NaN through; the clamp then keeps the conversion
    // to int defined.
    if (!std::isfinite(scaled)) scaled = 0;
    scaled = std::clamp(scaled, -2147483648.0, 2147483647.0);
    n = static_cast<std::int16_t>(static_cast<int>(scaled));
  }
  return n;
}

}  // namespace qn::symbols
