// The dialogs' checks and replacements, the label escapes, the number format and
// the picking rules.
#include "symbol_rules.h"
#include "symbol_text.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qn::symbols;

// The expected texts match six-decimal output with the trailing zeros trimmed, and the point
// dropped as well when no decimal is left: 7.500000 becomes 7.5 and 60.000000 becomes 60.
TEST(SymbolText, DialogNumberFormat) {
  EXPECT_EQ(FormatDialogNumber(1.0), L"1");
  EXPECT_EQ(FormatDialogNumber(60.0), L"60");
  EXPECT_EQ(FormatDialogNumber(7.5), L"7.5");
  EXPECT_EQ(FormatDialogNumber(100.0), L"100");      // zeros before the point stay
  EXPECT_EQ(FormatDialogNumber(0.0), L"0");
  EXPECT_EQ(FormatDialogNumber(2.25), L"2.25");
  EXPECT_EQ(FormatDialogNumber(0.1234567), L"0.123457");  // six decimals, as "%f"
  EXPECT_EQ(FormatDialogNumber(-3.5), L"-3.5");
}

// Parsing takes the leading number, skips blanks before it and ignores what follows it. Text
// without a number gives 0 rather than an error, so the dialog checks have to treat 0 as a
// possible typing mistake.
TEST(SymbolText, DialogNumberParse) {
  EXPECT_EQ(ParseDialogNumber(L"999.5"), 999.5);
  EXPECT_EQ(ParseDialogNumber(L"  12abc"), 12);
  EXPECT_EQ(ParseDialogNumber(L"abc"), 0);
  EXPECT_EQ(ParseDialogNumber(L""), 0);
  EXPECT_EQ(ParseDialogNumber(L"-2"), -2);
  EXPECT_EQ(ParseDialogNumber(L"1,5"), 1);  // the C locale's point, whatever the user's locale
}

TEST(SymbolText, LabelEscapes) {
  EXPECT_EQ(EscapeLabelText(L"100%"), L"100%%");
  EXPECT_EQ(EscapeLabelText(L"{A}"), L"%{A%}");
  EXPECT_EQ(EscapeLabelText(L"a\\b%{"), L"a%\\b%%%{");
  EXPECT_EQ(EscapeLabelText(L"plain"), L"plain");
}

TEST(SymbolText, Utf8AndLengths) {
  // The literal is split before "e" because a hexadecimal escape takes every hex digit that
  // follows: "\x9fe" would be read as one escape.
  EXPECT_EQ(ToUtf8(L"Gr\u00fc\u00dfe"), "Gr\xc3\xbc\xc3\x9f" "e");
  EXPECT_EQ(ToUtf8(L"\U0001F600"), "\xf0\x9f\x98\x80");
  // A lone surrogate has no UTF-8 form and is replaced by U+FFFD, the bytes EF BF BD. The cast
  // builds it because a universal character name in a literal may not name a surrogate.
  EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
  // Two letters plus one surrogate pair make 4, also where wchar_t is 32 bits wide and the string
  // holds only three elements.
  EXPECT_EQ(Utf16Length(L"ab\U0001F600"), 4u);
}

// These tests look at characters and digit counts only. An empty text passes the Code 39 test, so
// CheckBarCodeDialogOk has to refuse it separately. EAN-13 input is exactly twelve digits, without
// the check digit.
TEST(BarCodeDialog, CharacterTests) {
  EXPECT_TRUE(IsCode39Text("abc-1"));
  EXPECT_FALSE(IsCode39Text("abc_1"));
  EXPECT_TRUE(IsCode39Text(""));
  EXPECT_TRUE(IsCode39Text("A B.$/+%"));
  EXPECT_FALSE(IsCode39Text("\xc3\xa9"));
  // The explicit length keeps the embedded null in the string. Built from the literal alone it
  // would end after "A" and pass.
  EXPECT_FALSE(IsCode39Text(std::string("A\0B", 3)));
  EXPECT_TRUE(IsEan13Text("123456789012"));
  EXPECT_FALSE(IsEan13Text("12345678901"));
  EXPECT_FALSE(IsEan13Text("1234567890123"));
  EXPECT_FALSE(IsEan13Text("12345678901a"));
}

namespace {
// Supplies numbers that need no replacement, so a test that varies only the text and the type sees
// their effect alone. The four numbers are also the values that OkReplacesNumbers expects in place
// of unusable input.
BarCodeDialogFields Fields(std::wstring text, long type) {
  BarCodeDialogFields f;
  f.text = std::move(text);
  f.type = type;
  f.sizeText = L"1";
  f.moduleWidthText = L"1";
  f.barHeightText = L"60";
  f.textHeightText = L"7";
  return f;
}
}  // namespace

TEST(BarCodeDialog, OkTestsTheTextByType) {
  struct Case {
    std::wstring text;
    long type;
    unsigned message;  // 0: the dialog closes
  };
  // The empty EAN-13 row shows that the empty-text message wins over the digits message.
  // 1234567890128 carries a correct check digit and is still refused, because only twelve digits
  // are accepted. The last two rows use permitted characters, so their length alone decides.
  const Case cases[] = {
      {L"", kCode128, kStrEmptyText},
      {L"", kEan13, kStrEmptyText},
      {L"abc-1", kCode39, 0},
      {L"abc-1", kCode93, 0},
      {L"abc_1", kCode39, kStrCode39Chars},
      {L"abc_1", kCode93, kStrCode39Chars},
      {L"abc_1", 7, kStrCode39Chars},             // unknown types test as Code 39
      {L"caf\u00e9", kCode39, kStrCode39Chars},
      {L"123456789012", kEan13, 0},
      {L"12345678901", kEan13, kStrEan13Digits},
      {L"1234567890128", kEan13, kStrEan13Digits},
      {L"12345678901\u0661", kEan13, kStrEan13Digits},  // a non-ASCII digit
      {L"abc_1 \u00e9", kCode128, 0},                   // Latin-1 passes Code 128
      {L"\u0416", kCode128, kStrCode128Latin1},        // beyond Latin-1: refused, not mangled
      {std::wstring(120, L'A'), kCode39, kStrBarCodeTooLong},
      {std::wstring(300, L'a'), kCode128, kStrBarCodeTooLong},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": type " << c.type << ", length " << c.text.size());
    const BarCodeDialogAnswer a = CheckBarCodeDialogOk(Fields(c.text, c.type));
    EXPECT_EQ(a.messageId, c.message);
    // The message and the close flag must agree: a refusal has a message and stays open, an
    // acceptance has message 0 and closes.
    EXPECT_EQ(a.close, c.message == 0);
    EXPECT_FALSE(a.values.pick);
  }
}

TEST(BarCodeDialog, OkReplacesNumbers) {
  struct Case {
    std::wstring size, width, height, textHeight;
    double wantSize, wantWidth, wantHeight, wantTextHeight;
  };
  // Size must lie between 0 and 1000, both excluded, or it becomes 1. For the module width and bar
  // height, zero, negative and non-finite values give the defaults 1 and 60, while a positive
  // value below 1 rises to 1: height 0 gives 60 but 0.25 gives 1. The text height has no such
  // lower step, so 0.5 stays and only unusable values become 7.
  const Case cases[] = {
      {L"2", L"1.5", L"40", L"3.5", 2, 1.5, 40, 3.5},
      {L"0", L"-1", L"0", L"-2", 1, 1, 60, 7},
      {L"1000", L"abc", L"x", L"", 1, 1, 60, 7},
      {L"999.5", L"0.5", L"0.25", L"0.5", 999.5, 1, 1, 0.5},  // below 1 would draw nothing
      {L"abc", L"nan", L"inf", L"inf", 1, 1, 60, 7},
      {L"-5", L"3", L"1", L"1", 1, 3, 1, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i);
    BarCodeDialogFields f = Fields(L"ABC", kCode128);
    f.sizeText = c.size;
    f.moduleWidthText = c.width;
    f.barHeightText = c.height;
    f.textHeightText = c.textHeight;
    f.showText = false;
    const BarCodeDialogAnswer a = CheckBarCodeDialogOk(f);
    // A bad number is replaced, not refused, so each row has to close before its values mean
    // anything.
    ASSERT_TRUE(a.close);
    EXPECT_EQ(a.values.size, c.wantSize);
    EXPECT_EQ(a.values.moduleWidth, c.wantWidth);
    EXPECT_EQ(a.values.barHeight, c.wantHeight);
    EXPECT_EQ(a.values.textHeight, c.wantTextHeight);
    EXPECT_FALSE(a.values.showText);
    EXPECT_EQ(a.values.text, L"ABC");
  }
}

// Picking closes the dialog even with an empty text, since the text is still to come from the
// drawing. Only the size is normalised; "abc" for the text height stays the parsed 0 instead of
// becoming 7.
TEST(BarCodeDialog, PickTakesValuesAsTypedButTheSize) {
  BarCodeDialogFields f = Fields(L"", kCode39);
  f.sizeText = L"0";
  f.moduleWidthText = L"-1";
  f.barHeightText = L"0";
  f.textHeightText = L"abc";
  const BarCodeDialogAnswer a = BarCodeDialogPick(f);
  EXPECT_TRUE(a.close);
  EXPECT_EQ(a.messageId, 0u);
  EXPECT_TRUE(a.values.pick);
  EXPECT_EQ(a.values.size, 1.0);
  EXPECT_EQ(a.values.moduleWidth, -1.0);
  EXPECT_EQ(a.values.barHeight, 0.0);
  EXPECT_EQ(a.values.textHeight, 0.0);
  EXPECT_EQ(a.values.text, L"");
}

TEST(QrDialog, InformationLineAndVersionRaise) {
  // Twice the alphabet would be 52 letters; the second run stops at p, giving 26 + 16 = 42.
  // Lower-case letters need byte mode, where version 3 is the first to hold them at level L.
  const std::wstring letters42(L"abcdefghijklmnopqrstuvwxyzabcdefghijklmnop");
  // The doubled percent sign is printf notation and prints as one, as the expected lines show.
  const std::wstring okFormat = L"Length %d, version %d (100%%)";
  const std::wstring longFormat = L"Length %d: too long for this level";

  QrInformation info = QrInformationFor(letters42, 0);
  EXPECT_EQ(info.length, 42u);
  EXPECT_EQ(info.minimalVersion, 3);
  EXPECT_EQ(FormatQrInformationLine(okFormat, longFormat, info), L"Length 42, version 3 (100%)");
  EXPECT_EQ(RaiseQrVersion(1, info.minimalVersion), 3);
  EXPECT_EQ(RaiseQrVersion(5, info.minimalVersion), 5);  // never lowered

  // Choosing "2" afterwards moves back to 3; "7" stays.
  EXPECT_EQ(QrVersionFromSelection(L"2", letters42, 0), 3);
  EXPECT_EQ(QrVersionFromSelection(L"7", letters42, 0), 7);

  // An empty text still needs version 1. The value 0 is kept for a text that no version can hold.
  info = QrInformationFor(L"", 0);
  EXPECT_EQ(info.length, 0u);
  EXPECT_EQ(info.minimalVersion, 1);
  EXPECT_EQ(FormatQrInformationLine(okFormat, longFormat, info), L"Length 0, version 1 (100%)");

  // A text no version holds at H: the line says so and the version stays.
  const std::wstring tooLong(1300, L'x');
  info = QrInformationFor(tooLong, 3);
  EXPECT_EQ(info.minimalVersion, 0);
  EXPECT_EQ(FormatQrInformationLine(okFormat, longFormat, info), L"Length 1300: too long for this level");
  // With 0 as the minimum, taking the larger of the two leaves the chosen version as it was.
  EXPECT_EQ(RaiseQrVersion(4, info.minimalVersion), 4);
  EXPECT_GT(QrInformationFor(tooLong, 0).minimalVersion, 0);  // at L it fits

  // Lengths count UTF-16 units.
  EXPECT_EQ(QrInformationFor(L"\U0001F600", 0).length, 2u);
}

TEST(QrDialog, LevelChangeRaisesNearCapacity) {
  const std::wstring text(17, L'a');  // version 1 holds 17 bytes at L, 7 at H
  EXPECT_EQ(MinimalQrVersion(text, 0), 1);
  // The version needed at H is not spelled out; it only has to exceed 1 and then serves as the
  // expected value for the raise.
  const int atH = MinimalQrVersion(text, 3);
  EXPECT_GT(atH, 1);
  const int raised = RaiseQrVersion(1, atH);
  EXPECT_EQ(raised, atH);
  EXPECT_EQ(RaiseQrVersion(raised, MinimalQrVersion(text, 0)), atH);  // back to L: not lowered
}

TEST(QrDialog, OkAndPick) {
  // An empty text is refused at OK, although the information line above gives it version 1.
  QrDialogAnswer a = CheckQrDialogOk(L"", 0, L"2");
  EXPECT_FALSE(a.close);
  EXPECT_EQ(a.messageId, kStrEmptyText);
  a = CheckQrDialogOk(L"HELLO", 0, L"2.5");
  EXPECT_TRUE(a.close);
  EXPECT_EQ(a.size, 2.5);
  for (const wchar_t* bad : {L"0", L"1000", L"abc", L"-1"}) EXPECT_EQ(CheckQrDialogOk(L"A", 0, bad).size, 1.0);
  // OK repeats the capacity test for the chosen level, so a text that fits at L but not at H
  // cannot close the dialog.
  a = CheckQrDialogOk(std::wstring(1300, L'x'), 3, L"1");
  EXPECT_FALSE(a.close);
  EXPECT_EQ(a.messageId, kStrQrTooLongForLevel);
  // Picking takes neither text nor level, so nothing can refuse it; the size is still normalised.
  a = QrDialogPick(L"1000");
  EXPECT_TRUE(a.close);
  EXPECT_EQ(a.size, 1.0);
}

TEST(SymbolPick, TextsAndAttributes) {
  // A picked text replaces the typed one for a bar code, whereas a QR text grows by a new line
  // with each pick.
  EXPECT_EQ(ApplyPickedBarCodeText(L"typed", L"picked"), L"picked");
  EXPECT_EQ(AttributeText(L"PARTNO", L"A-17"), L"PARTNO A-17");

  // The first pick into an empty text adds no line break. Later ones add CR LF, and those two
  // units count towards the limit of 500.
  PickedText p = ApplyPickedQrText(L"", L"first");
  EXPECT_EQ(p.text, L"first");
  EXPECT_EQ(p.messageId, 0u);
  p = ApplyPickedQrText(p.text, L"second");
  EXPECT_EQ(p.text, L"first\r\nsecond");

  // Exactly 500 units are kept; one more keeps what was there before, with 33070.
  const std::wstring base(495, L'a');
  p = ApplyPickedQrText(base, L"bcd");  // 495 + 2 + 3 = 500
  EXPECT_EQ(p.messageId, 0u);
  EXPECT_EQ(p.text.size(), 500u);
  p = ApplyPickedQrText(base, L"bcde");
  EXPECT_EQ(p.messageId, kStrQrPickedTooLong);
  EXPECT_EQ(p.text, base);
  // The limit holds for the first pick as well. A refused pick is not shortened: the earlier text,
  // empty here, comes back unchanged.
  p = ApplyPickedQrText(L"", std::wstring(501, L'z'));
  EXPECT_EQ(p.messageId, kStrQrPickedTooLong);
  EXPECT_EQ(p.text, L"");
  // A character beyond U+FFFF counts two units.
  p = ApplyPickedQrText(base, L"b\U0001F600");  // 495 + 2 + 1 + 2 = 500
  EXPECT_EQ(p.messageId, 0u);
  p = ApplyPickedQrText(base, L"bc\U0001F600");  // 501
  EXPECT_EQ(p.messageId, kStrQrPickedTooLong);
  EXPECT_EQ(p.text, base);
}

// The box is the configured size times the scale, rounded by adding 0.5 and truncating. A negative
// size stands for a missing setting and falls back to 10 before scaling.
TEST(SymbolPick, PickBoxPixels) {
  EXPECT_EQ(PickBoxPixels(10, 1.0), 10);
  EXPECT_EQ(PickBoxPixels(10, 1.5), 15);
  EXPECT_EQ(PickBoxPixels(-1, 1.0), 10);   // no configuration
  EXPECT_EQ(PickBoxPixels(7, 1.25), 9);    // 8.75 + 0.5 truncates to 9
}

TEST(SymbolSize, Normalise) {
  EXPECT_EQ(NormaliseSymbolSize(0), 1.0);
  EXPECT_EQ(NormaliseSymbolSize(1000), 1.0);
  EXPECT_EQ(NormaliseSymbolSize(999.5), 999.5);
  EXPECT_EQ(NormaliseSymbolSize(-2), 1.0);
  // NaN fails every comparison, so a check for "too small or too large" alone would let it
  // through; it must count as out of range.
  EXPECT_EQ(NormaliseSymbolSize(NAN), 1.0);
  EXPECT_EQ(NormaliseSymbolSize(0.01), 0.01);
}
