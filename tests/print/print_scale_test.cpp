// Scale texts, the scale combo's typed-text rules, the offset texts, the settings fill
// of the print and smart-plot dialogs and the printed-extent texts.
#include "print_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qn::print;

// Scales from 1 up read as n:1, smaller ones as 1:n with the reciprocal, both to one decimal with
// a trailing ".0" dropped. For 0.3 the reciprocal is 3.333, so the text is 1:3.3; 1 / 0.35 is
// 2.857 and reads 2.9:1.
TEST(ScaleText, Formats) {
  struct Case {
    double scale;
    const wchar_t* text;  // nullptr: the text is left as it was
  };
  const Case cases[] = {
      /* 1 */ {2, L"2:1"},
      /* 2 */ {0.5, L"1:2"},
      /* 3 */ {1.5, L"1.5:1"},
      /* 4 */ {0.3, L"1:3.3"},
      /* 5 */ {1, L"1:1"},
      /* 6 */ {0.01, L"1:100"},
      /* 7 */ {0.004, L"1:250"},
      /* 8 */ {3, L"3:1"},
      /* 9 */ {1000, L"1000:1"},
      /* 10 */ {100.04, L"100:1"},       // "100.0": the ".0" goes
      /* 11 */ {10.96, L"11:1"},         // rounds to "11.0"
      /* 12 */ {0.099, L"1:10.1"},
      /* 13 */ {1 / 0.35, L"2.9:1"},
      /* 14 */ {-1, nullptr},
      /* 15 */ {0, nullptr},
      /* 16 */ {std::numeric_limits<double>::quiet_NaN(), nullptr},
      /* 17 */ {std::numeric_limits<double>::infinity(), nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    // The sentinel is no scale text, so the nullptr rows pass only if the function leaves its
    // output argument alone; clearing it would fail too.
    std::wstring text = L"before";
    FormatScaleText(cases[i].scale, text);
    EXPECT_EQ(text, cases[i].text ? cases[i].text : L"before");
  }
}

// Takes each entry from text to number and back. This works only for entries already in the
// formatter's own form: 1:100 becomes 0.01 and then 1:100 again, while 2:4 would become 0.5 and
// return as 1:2.
TEST(ScaleText, EveryListEntryParsesAndFormatsBackToItself) {
  EXPECT_EQ(kScaleList.size(), 37u);
  for (const wchar_t* entry : kScaleList) {
    SCOPED_TRACE(entry);
    // The entry is wrapped in a string because two plain wchar_t pointers would be compared by
    // address, whatever their characters.
    EXPECT_NE(std::wstring(entry), L"6:1");
    const TypedScale typed = ParseTypedScale(entry);
    ASSERT_TRUE(typed.accepted);
    std::wstring back;
    FormatScaleText(typed.scale, back);
    EXPECT_EQ(back, entry);
  }
}

// The text is cut at the first colon and the left number divided by the right one. The quotient
// decides, so -1:-100 passes as 0.01 because the signs cancel. It must be finite and at least
// 1e-4, and row 6 shows that the limit itself is still accepted.
TEST(ScaleText, TypedScaleOnLeavingTheCombo) {
  struct Case {
    const wchar_t* text;
    bool accepted;
    double scale;
  };
  const Case cases[] = {
      /* 1 */ {L"1:100", true, 0.01},
      /* 2 */ {L"2:1", true, 2},
      /* 3 */ {L" 1 : 4 ", true, 0.25},
      /* 4 */ {L"1:2:3", true, 0.5},       // split at the first ":"
      /* 5 */ {L"-1:-100", true, 0.01},
      /* 6 */ {L"0.0001:1", true, 1e-4},
      /* 7 */ {L"1:0", false, 0},
      /* 8 */ {L"50", false, 0},           // no ":"
      /* 9 */ {L":5", false, 0},           // ":" first
      /* 10 */ {L"5:", false, 0},          // ":" last
      /* 11 */ {L"0:1", false, 0},
      /* 12 */ {L"0.00009:1", false, 0},   // below 1e-4
      /* 13 */ {L"-1:100", false, 0},      // a negative scale is refused
      /* 14 */ {L"1e400:1", false, 0},     // not a finite scale
      /* 15 */ {L"abc", false, 0},
      /* 16 */ {L"", false, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const TypedScale typed = ParseTypedScale(cases[i].text);
    EXPECT_EQ(typed.accepted, cases[i].accepted);
    // The scale is compared only for accepted rows, so the zeros in the refused rows are fillers
    // and are never checked.
    if (typed.accepted) {
      EXPECT_DOUBLE_EQ(typed.scale, cases[i].scale);
      EXPECT_TRUE(typed.replacement.empty());
    } else {
      EXPECT_EQ(typed.replacement, L"1:1");
    }
  }
}

// The filter returns nothing when the text may stand, otherwise the text without its last
// character. In "1:1:" the last colon is the second one, so "1:1" comes back; in "1:" it is the
// first and stays.
TEST(ScaleText, EditKeepsDigitsPointAndOneColon) {
  struct Case {
    const wchar_t* text;
    const wchar_t* after;  // nullptr: unchanged
  };
  const Case cases[] = {
      /* 1 */ {L"1:10", nullptr},
      /* 2 */ {L"1.", nullptr},
      /* 3 */ {L"1:", nullptr},
      /* 4 */ {L":", nullptr},
      /* 5 */ {L"", nullptr},
      /* 6 */ {L"1:1a", L"1:1"},   // a letter goes at once
      /* 7 */ {L"1:1:", L"1:1"},   // a second ":" goes
      /* 8 */ {L"12,", L"12"},
      /* 9 */ {L"a", L""},
      /* 10 */ {L"1 ", L"1"},
      /* 11 */ {L"ab5", nullptr},  // only the last character is looked at
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const std::optional<std::wstring> after = FilterScaleEdit(cases[i].text);
    // Nothing and an empty string are different answers: row 5 expects no change, row 9 expects
    // the edit to be emptied.
    if (cases[i].after) {
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(*after, cases[i].after);
    } else {
      EXPECT_FALSE(after.has_value());
    }
  }
}

// Offsets are rounded to two decimals, which are dropped when both are zero: 12.5 gives 12.50, but
// 100.004 rounds to 100.00 and shows as 100. Offset Y is shown with its sign turned, and 1e-12
// must not become "-0" by that.
TEST(ScaleText, OffsetTexts) {
  struct Case {
    double value;
    const wchar_t* x;  // offset X as shown
    const wchar_t* y;  // offset Y's edit when the print manager's get gives `value`
  };
  const Case cases[] = {
      /* 1 */ {12, L"12", L"-12"},
      /* 2 */ {12.5, L"12.50", L"-12.50"},
      /* 3 */ {0, L"0", L"0"},
      /* 4 */ {-0.0, L"-0", L"0"},  // offset Y never shows a minus zero
      /* 5 */ {1e-12, L"0", L"0"},
      /* 6 */ {-3, L"-3", L"3"},
      /* 7 */ {100.004, L"100", L"-100"},
      /* 8 */ {100000, L"100000", L"-100000"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(FormatOffsetText(cases[i].value), cases[i].x);
    EXPECT_EQ(FormatOffsetYText(cases[i].value), cases[i].y);
  }
}

namespace {

// An id absent from the fill gives a shared empty entry, so a test on it can fail as a mismatch
// instead of dereferencing the end iterator. Any other reference points into the fill and is valid
// only while that fill lives.
const ControlFill& At(const SettingsFill& fill, int id) {
  static const ControlFill kNone;
  const auto it = fill.controls.find(id);
  return it == fill.controls.end() ? kNone : it->second;
}
// Both helpers return optionals so that a state the fill leaves unset stays distinct from 0 or
// false.
std::optional<int> CheckOf(const SettingsFill& f, int id) { return At(f, id).check; }
std::optional<bool> EnabledOf(const SettingsFill& f, int id) { return At(f, id).enabled; }

}  // namespace

TEST(SettingsFill, FitModeDisablesScaleAndPlacement) {
  PrintSettingsSnapshot s;  // scale mode 0 (fit), nothing set
  // These values would show if fit mode let them through: placement 1 would check the offset
  // button, 0.01 would read 1:100 and the copies would be 4.
  s.placement = 1;
  s.customScale = 0.01;
  s.copies = 4;
  const SettingsFill fill = FillPrintSettings(s);
  EXPECT_TRUE(fill.appendScaleList);
  EXPECT_EQ(At(fill, ctl::kScale).text, L"1:1");  // no fit scale set: 1.0
  EXPECT_EQ(EnabledOf(fill, ctl::kScale), false);
  EXPECT_EQ(CheckOf(fill, ctl::kScaleFit), 1);
  EXPECT_EQ(CheckOf(fill, ctl::kScaleCustom), 0);
  // Fit mode checks centred placement whatever the setting, and disables the offsets.
  EXPECT_EQ(CheckOf(fill, ctl::kPlaceCentred), 1);
  EXPECT_EQ(CheckOf(fill, ctl::kPlaceOffset), 0);
  for (int id : {ctl::kPlaceCentred, ctl::kPlaceOffset, ctl::kOffsetX, ctl::kOffsetY}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(EnabledOf(fill, id), false);
  }
  // Not back from the dialog's own preview: 1 copy shown and put.
  EXPECT_EQ(At(fill, ctl::kCopies).text, L"1");
  EXPECT_EQ(fill.copiesToPut, 1);

  s.fitScale = 0.004;
  // The fill is a temporary that lives until the comparison ends, so At's reference must be used
  // within this expression and not stored.
  EXPECT_EQ(At(FillPrintSettings(s), ctl::kScale).text, L"1:250");
}

TEST(SettingsFill, CustomAndOneToOneModes) {
  PrintSettingsSnapshot s;
  s.scaleMode = 2;
  s.customScale = 0.02;
  s.placement = 1;
  s.offsetX = 12.5;
  s.offsetY = -3;
  // With this set the 3 copies stay in the edit and nothing is put back; the fit mode test leaves
  // it unset and gets 1 for both.
  s.keepCopies = true;
  s.copies = 3;
  SettingsFill fill = FillPrintSettings(s);
  EXPECT_EQ(At(fill, ctl::kScale).text, L"1:50");
  EXPECT_EQ(EnabledOf(fill, ctl::kScale), true);
  EXPECT_EQ(CheckOf(fill, ctl::kScaleCustom), 1);
  EXPECT_EQ(CheckOf(fill, ctl::kPlaceOffset), 1);
  EXPECT_EQ(CheckOf(fill, ctl::kPlaceCentred), 0);
  EXPECT_EQ(EnabledOf(fill, ctl::kOffsetX), true);
  EXPECT_EQ(At(fill, ctl::kOffsetX).text, L"12.50");
  EXPECT_EQ(At(fill, ctl::kOffsetY).text, L"3");
  EXPECT_EQ(At(fill, ctl::kCopies).text, L"3");
  EXPECT_FALSE(fill.copiesToPut.has_value());

  s.scaleMode = 1;
  fill = FillPrintSettings(s);
  EXPECT_EQ(EnabledOf(fill, ctl::kScale), false);
  EXPECT_EQ(At(fill, ctl::kScale).text, L"1:50");  // the custom scale's text, disabled
  EXPECT_EQ(EnabledOf(fill, ctl::kOffsetX), true);
  EXPECT_EQ(CheckOf(fill, ctl::kScaleOne), 1);
}

TEST(SettingsFill, RadioGroupsByValue) {
  struct Case {
    long content;
    long range;
    int contentButton;
    int rangeButton;  // 0: none checked
  };
  const Case cases[] = {
      /* 1 */ {0, 0, ctl::kContent0, ctl::kRange0},
      /* 2 */ {1, 1, ctl::kContent1, ctl::kRange1},
      /* 3 */ {2, 2, ctl::kContent2, ctl::kRange2},
      /* 4 */ {7, 3, ctl::kContent2, ctl::kRangeWindow},  // any other content: the third
      /* 5 */ {-1, 4, ctl::kContent2, 0},                  // range 4 checks none
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    PrintSettingsSnapshot s;
    s.printContent = cases[i].content;
    s.pageRange = cases[i].range;
    const SettingsFill fill = FillPrintSettings(s);
    // Every button of the group is compared, so the fill has to state 0 for the unchecked ones; an
    // unset check would not equal 0.
    for (int id : {ctl::kContent0, ctl::kContent1, ctl::kContent2})
      EXPECT_EQ(CheckOf(fill, id), id == cases[i].contentButton ? 1 : 0) << id;
    for (int id : {ctl::kRange0, ctl::kRange1, ctl::kRange2, ctl::kRangeWindow})
      EXPECT_EQ(CheckOf(fill, id), id == cases[i].rangeButton ? 1 : 0) << id;
    // The window pick box is enabled only for the window range.
    EXPECT_EQ(EnabledOf(fill, ctl::kPickWindow), cases[i].range == 3);
  }
}

TEST(SettingsFill, StylesOptionsAndPrinter) {
  PrintSettingsSnapshot s;
  s.useStyle = 1;
  s.styleName = L"plans.psf";
  s.virtualPrinter = 1;
  // A stored -1 counts as on and must come out as check state 1, not as -1.
  s.optionV = -1;
  s.forcePortrait = 1;
  s.watermark = 1;
  s.optionB = 1;
  s.showMark = 1;
  SettingsFill fill = FillPrintSettings(s);
  EXPECT_EQ(CheckOf(fill, ctl::kUseStyle), 1);
  EXPECT_EQ(EnabledOf(fill, ctl::kUseStyle), true);
  for (int id : {ctl::kStyleChoice0, ctl::kStyleChoice1, ctl::kBuiltInStyle, ctl::kNamedStyle, ctl::kStyleName,
                 ctl::kStyleExtra})
    EXPECT_EQ(EnabledOf(fill, id), true) << id;
  // Styles in use disable option V, although it stays shown and checked.
  EXPECT_EQ(EnabledOf(fill, ctl::kOptionV), false);
  EXPECT_EQ(CheckOf(fill, ctl::kNamedStyle), 1);
  EXPECT_EQ(CheckOf(fill, ctl::kBuiltInStyle), 0);
  EXPECT_EQ(At(fill, ctl::kStyleName).text, L"plans.psf");
  EXPECT_EQ(At(fill, ctl::kOptionV).shown, true);
  EXPECT_EQ(CheckOf(fill, ctl::kOptionV), 1);
  EXPECT_EQ(CheckOf(fill, ctl::kForcePortrait), 1);
  EXPECT_EQ(EnabledOf(fill, ctl::kPortrait), true);
  EXPECT_EQ(EnabledOf(fill, ctl::kLandscape), false);
  EXPECT_EQ(EnabledOf(fill, ctl::kWatermarkSettings), true);
  EXPECT_EQ(CheckOf(fill, ctl::kOptionB), 1);
  EXPECT_EQ(CheckOf(fill, ctl::kShowMark), 1);

  // The built-in style (empty name) empties and disables the name even with styles on;
  // a real printer hides option V, and styles off enable it.
  s.styleName.clear();
  s.useStyle = 0;
  s.virtualPrinter = 0;
  s.optionV = 0;
  s.pickWindow = false;
  fill = FillPrintSettings(s);
  EXPECT_EQ(CheckOf(fill, ctl::kBuiltInStyle), 1);
  EXPECT_EQ(At(fill, ctl::kStyleName).text, L"");
  EXPECT_EQ(EnabledOf(fill, ctl::kStyleName), false);
  EXPECT_EQ(EnabledOf(fill, ctl::kStyleChoice0), false);
  EXPECT_EQ(At(fill, ctl::kOptionV).shown, false);
  EXPECT_EQ(EnabledOf(fill, ctl::kOptionV), true);
  EXPECT_EQ(CheckOf(fill, ctl::kPickWindow), 0);
}

TEST(SettingsFill, SmartPlotDialog) {
  PrintSettingsSnapshot s;
  // keepCopies is left unset here: the print dialog would then show and put 1 copy, but this
  // dialog shows the 5.
  s.copies = 5;
  s.scaleMode = 2;
  s.customScale = 0.01;
  SmartPlotSnapshot smart;
  smart.order = 2;
  smart.outputFolder = L"/out/";
  smart.fileNamePart = L"house";
  smart.frameCount = 6;

  SettingsFill fill = FillSmartPlotSettings(s, smart);
  EXPECT_EQ(At(fill, ctl::kCopies).text, L"5");  // always the print manager's copies
  EXPECT_FALSE(fill.copiesToPut.has_value());
  // Range 4 is the value that checks no button in the print dialog's range group.
  EXPECT_EQ(fill.pageRangeToPut, 4);
  EXPECT_EQ(At(fill, ctl::kFrameCount).text, L"6");
  EXPECT_EQ(At(fill, ctl::kScale).text, L"1:100");
  for (int id = ctl::kOrder0; id <= ctl::kOrder3; ++id) EXPECT_EQ(CheckOf(fill, id), id == 33299 ? 1 : 0) << id;
  EXPECT_EQ(At(fill, ctl::kOutputFolder).text, L"/out/");
  EXPECT_EQ(At(fill, ctl::kFileNamePart).text, L"house");
  // The print dialog's range, window, style and option V controls are not filled.
  for (int id : {ctl::kRange0, ctl::kRangeWindow, ctl::kPickWindow, ctl::kUseStyle, ctl::kStyleName,
                 ctl::kStyleChoice0, ctl::kOptionV})
    EXPECT_EQ(fill.controls.count(id), 0u) << id;

  // Without the driver the output controls are disabled whether or not the job is combined. With
  // the driver, a combined job enables them, and otherwise the fill says nothing about them.
  struct Case {
    bool driver;
    long combined;
    std::optional<bool> outputEnabled;  // nothing: left as it is
    int check;
  };
  const Case cases[] = {
      /* 1 */ {false, 0, false, 0},
      /* 2 */ {false, 1, false, 1},
      /* 3 */ {true, 1, true, 1},
      /* 4 */ {true, 0, std::nullopt, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    smart.plotDriverActive = cases[i].driver;
    smart.combinedJob = cases[i].combined;
    fill = FillSmartPlotSettings(s, smart);
    for (int id : {ctl::kOutputFolder, ctl::kFileNamePart, ctl::kBrowseFolder})
      EXPECT_EQ(EnabledOf(fill, id), cases[i].outputEnabled) << id;
    EXPECT_EQ(CheckOf(fill, ctl::kCombinedJob), cases[i].check);
  }
  smart.order = 9;  // no order button for other values
  fill = FillSmartPlotSettings(s, smart);
  for (int id = ctl::kOrder0; id <= ctl::kOrder3; ++id) EXPECT_EQ(CheckOf(fill, id), 0) << id;
}

TEST(PrintedExtent, Texts) {
  PrintedExtentInfo info = DescribePrintedExtent(297, 210, std::nullopt, 1e-6);
  EXPECT_EQ(info.paperName, L"A4");
  EXPECT_EQ(info.number, L"0");
  EXPECT_EQ(info.firstSize, L"297mm");
  EXPECT_EQ(info.secondSize, L"210mm");
  EXPECT_EQ(info.ratio, L"1.41");
  EXPECT_EQ(info.paperWidth, 210);

  info = DescribePrintedExtent(420.4, 297.6, StandardPaper{L"Custom", 7}, 1e-6);
  EXPECT_EQ(info.paperName, L"A-");
  EXPECT_EQ(info.number, L"7");
  EXPECT_EQ(info.firstSize, L"420mm");
  EXPECT_EQ(info.secondSize, L"298mm");
  EXPECT_EQ(info.paperWidth, 297);  // the whole part

  // A second size of zero must give the ratio text 0.00 and not the result of a division by zero.
  info = DescribePrintedExtent(100, 0, StandardPaper{L"A3", 3}, 1e-6);
  EXPECT_EQ(info.paperName, L"A3");
  EXPECT_EQ(info.ratio, L"0.00");
  // Converting NaN to an integer has no defined result, so the width must be 0 without relying on
  // such a cast.
  info = DescribePrintedExtent(100, std::numeric_limits<double>::quiet_NaN(), std::nullopt, 1e-6);
  EXPECT_EQ(info.paperWidth, 0);
}
