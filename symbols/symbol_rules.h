// The rules of the bar-code and QR-code dialogs and of text picking, on plain values.
// The dialog classes read their controls, call these and act on the answer.
#pragma once

#include <cstddef>
#include <string>

#include "symbol_encode.h"

namespace qn::symbols {

// String ids of the resource library used by the symbol commands.
inline constexpr unsigned kStrCode39Chars = 33060;     // a character outside the Code 39 set
inline constexpr unsigned kStrQrPickedTooLong = 33070; // picked text beyond 500 characters
inline constexpr unsigned kStrQrInfoFormat = 33071;    // "%d" length, "%d" smallest version
inline constexpr unsigned kStrEan13Digits = 33082;     // EAN-13 needs twelve digits
inline constexpr unsigned kStrPickTextPrompt = 33149;  // prompt while picking a text
inline constexpr unsigned kStrEmptyText = 33150;       // the text is empty
inline constexpr unsigned kStrInsertPointPrompt = 5888;
// Reasons for a text the encoder refuses (ours; the resource library holds the wording).
inline constexpr unsigned kStrBarCodeTooLong = 33151;
inline constexpr unsigned kStrBarCodeInvalidChars = 33152;
inline constexpr unsigned kStrEan13CheckDigit = 33153;
inline constexpr unsigned kStrCode128Latin1 = 33154;
inline constexpr unsigned kStrBarCodeNotEncoded = 33155;
inline constexpr unsigned kStrQrTooLongForLevel = 33156;
inline constexpr unsigned kStrQrInfoNotEncodable = 33157;   // "%d" length only: cannot be encoded at this level

// The symbol commands' own wording of their messages, for a resource library that lacks
// one of them; empty for an id that is not theirs.
std::wstring DefaultSymbolMessageText(unsigned stringId);

// Most characters the QR dialog's text edit takes, and the most a picked text may grow to.
inline constexpr std::size_t kQrTextLimit = 500;

// The message that names why an encoder refused a text (0 for SymbolError::None).
unsigned BarCodeRefusalMessage(SymbolError error);
unsigned QrRefusalMessage(SymbolError error);

// A size or module size from the dialog or the sheet: kept when greater than 0 and
// less than 1000, else 1.0.
double NormaliseSymbolSize(double value);

// Each byte upper-cased is one of "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// true for an empty text; a byte of 128 or more never passes.
bool IsCode39Text(const std::string& utf8);
// Exactly twelve bytes, each a digit.
bool IsEan13Text(const std::string& utf8);

// ---- bar-code dialog ----------------------------------------------------------------

// What the dialog's controls hold when OK or the pick button is pressed.
struct BarCodeDialogFields {
  std::wstring text;
  long type = 0;
  std::wstring sizeText;         // the size combo's window text
  std::wstring moduleWidthText;
  std::wstring barHeightText;
  std::wstring textHeightText;
  bool showText = true;
};

struct BarCodeDialogValues {
  std::wstring text;
  long type = 0;
  double size = 1.0;
  double moduleWidth = 1.0;
  double barHeight = 60.0;
  double textHeight = 7.0;
  bool showText = true;
  bool pick = false;
};

struct BarCodeDialogAnswer {
  bool close = false;       // true: end the dialog with OK
  unsigned messageId = 0;   // message to show in an OK box when the dialog stays open
  BarCodeDialogValues values;
};

// OK: an empty text is refused with 33150; the numbers are read and replaced (size
// outside (0, 1000) by 1.0; a module width, bar height or text height that is not a
// positive finite number by 1.0, 60.0 and 7.0; a module width or bar height below 1,
// which would draw nothing, by 1.0); then the text is tested for its type (Code 39 and
// Code 93 and unknown types: the Code 39 set, 33060; EAN-13: twelve digits, 33082) and
// tried on the encoder, whose refusal names its reason.
BarCodeDialogAnswer CheckBarCodeDialogOk(const BarCodeDialogFields& fields);

// Pick button: the dialog closes with the pick flag set and the values as read, only
// the size replaced; no test of the text.
BarCodeDialogAnswer BarCodeDialogPick(const BarCodeDialogFields& fields);

// ---- QR-code dialog -----------------------------------------------------------------

// The information line's numbers: the text's length in UTF-16 units and the smallest
// version (0 when the text cannot be encoded at the level).
struct QrInformation {
  std::size_t length = 0;
  int minimalVersion = 1;
};
QrInformation QrInformationFor(const std::wstring& text, long level);

// The information line from the resource library's formats: okFormat takes the length
// and the version, notEncodableFormat only the length. Each "%d" takes the next number and
// "%%" gives "%"; anything else is copied unchanged.
std::wstring FormatQrInformationLine(const std::wstring& okFormat,
                                     const std::wstring& notEncodableFormat, const QrInformation& info);

// The version after a change of the text or of the level: raised to the smallest that
// holds the text, never lowered; kept when no version holds it.
int RaiseQrVersion(int version, int minimalVersion);

// The version after the user picks an item of the version combo.
int QrVersionFromSelection(const std::wstring& itemText, const std::wstring& text, long level);

struct QrDialogAnswer {
  bool close = false;
  unsigned messageId = 0;
  double size = 1.0;
};
// OK: empty text 33150; size replaced as for the bar code; a text that no version holds
// at the level is refused with a message naming that.
QrDialogAnswer CheckQrDialogOk(const std::wstring& text, long level, const std::wstring& sizeText);
// Pick button: closes with the size replaced.
QrDialogAnswer QrDialogPick(const std::wstring& sizeText);

// ---- picking ------------------------------------------------------------------------

// A picked block attribute gives its tag, a space and its value.
std::wstring AttributeText(const std::wstring& tag, const std::wstring& value);

struct PickedText {
  std::wstring text;
  unsigned messageId = 0;  // 33070 when a QR text would grow beyond the limit
};
// Bar code: the picked string replaces the text.
std::wstring ApplyPickedBarCodeText(const std::wstring& current, const std::wstring& picked);
// QR code: an empty text takes the picked string, another gets "\r\n" and the string;
// when the result would pass 500 UTF-16 units the text stays as it was, with 33070.
PickedText ApplyPickedQrText(const std::wstring& current, const std::wstring& picked);

// Pick-box size in pixels: the configured size (10 when there is no configuration,
// configured < 0), scaled by the DPI scale and rounded when that is not exactly 1.
int PickBoxPixels(int configured, double dpiScale);

}  // namespace qn::symbols
