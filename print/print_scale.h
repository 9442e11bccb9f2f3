// Scales and the print-setup dialogs' settings fill: the scale list, the text form of a
// scale, the typed-scale rules of the scale combo, the offset texts, the state every
// control gets from the print manager's settings when the dialog opens, and the texts
// about the printed extent.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qn::print {

// The scale combo's 37 entries, in order (there is no "6:1"). They are only texts: a
// choice from the list goes through the same parsing as a typed text.
inline constexpr std::array<const wchar_t*, 37> kScaleList{
    L"1:1",   L"1:1.5", L"1:2",    L"2:1",   L"1:2.5", L"2.5:1", L"1:4",   L"4:1",   L"1:5",   L"5:1",
    L"1:6",   L"1:10",  L"10:1",   L"1:15",  L"1:20",  L"1:30",  L"1:40",  L"1:50",  L"1:60",  L"1:100",
    L"1:150", L"1:200", L"1:300",  L"1:400", L"1:500", L"1:600", L"1:1000", L"20:1", L"25:1",  L"40:1",
    L"50:1",  L"100:1", L"200:1",  L"250:1", L"400:1", L"500:1", L"1000:1"};

// A scale s (paper length / drawing length) as "a:1" (s >= 1) or "1:b": the larger side
// with one decimal ("%.1f"), a closing ".0" cut away. Leaves `out` as it was for s <= 0
// and for a value that is not a finite number. 2 gives 2:1, 0.5 1:2, 1.5 1.5:1, 0.3 1:3.3.
void FormatScaleText(double scale, std::wstring& out);

// The scale combo losing the focus: the text split at its first ":" into a and b (each
// read as a leading number). Accepted when both sides are at least 1e-4 in magnitude and
// a / b is a positive finite scale; otherwise the combo shows "1:1" and the print
// manager keeps its scale. A text without ":", with ":" first or last, a zero side or a
// negative scale is therefore refused.
struct TypedScale {
  bool accepted = false;
  double scale = 0;          // a / b when accepted
  std::wstring replacement;  // "1:1" when refused
};
TypedScale ParseTypedScale(std::wstring_view text);

// The scale combo's text after an edit: its last character stays when it is a digit or
// ".", and ":" stays when no ":" stands before it; any other last character is removed.
// Nothing when the text stays; else the new text (the caret goes to its end).
std::optional<std::wstring> FilterScaleEdit(std::wstring_view text);

// An offset as the offset edits show it: "%.2f", with a ".00" (found at an index of at
// least 1) and what follows cut away: 12.00 gives 12, 12.50 stays 12.50.
std::wstring FormatOffsetText(double value);
// Offset Y's edit shows the negation of the print manager's value (whose get gives the
// negation of what was put), and never a minus zero: below 1e-10 in magnitude the
// magnitude is shown.
std::wstring FormatOffsetYText(double printManagerValue);

// ---- the settings fill -----------------------------------------------------------------

// Control ids of the print-setup templates used by the fill.
namespace ctl {
inline constexpr int kScale = 2290;
inline constexpr int kOffsetX = 2197, kOffsetY = 2199;
inline constexpr int kContent0 = 2107, kContent1 = 2111, kContent2 = 3061;
inline constexpr int kRange0 = 2118, kRange1 = 2120, kRange2 = 2123, kRangeWindow = 2142;
inline constexpr int kOptionB = 2407, kBlackWhite = 2333, kWatermark = 2227, kWatermarkSettings = 2212;
inline constexpr int kForcePortrait = 3056, kPortrait = 1056, kLandscape = 1057;
inline constexpr int kOptionV = 33241, kShowMark = 2815, kCopies = 2296, kOptionA = 2234;
inline constexpr int kPlaceCentred = 2185, kPlaceOffset = 2194;
inline constexpr int kScaleFit = 2147, kScaleOne = 2156, kScaleCustom = 2159;
inline constexpr int kStyleChoice0 = 2913, kStyleChoice1 = 2917;
inline constexpr int kUseStyle = 2166, kBuiltInStyle = 2174, kNamedStyle = 2179, kStyleName = 2182, kStyleExtra = 2579;
inline constexpr int kPickWindow = 2170;
// Smart plot's own controls.
inline constexpr int kFrameCount = 33302, kOrder0 = 33297, kOrder3 = 33300;
inline constexpr int kOutputFolder = 33311, kFileNamePart = 33312, kBrowseFolder = 33313, kCombinedJob = 33405;
}  // namespace ctl

// What the fill reads from the print manager (in the order it reads them) and the
// print command's flags it looks at.
struct PrintSettingsSnapshot {
  double offsetX = 0;
  double offsetY = 0;  // as the print manager's get gives it
  long printContent = 0, pageRange = 0, optionB = 0, placement = 0, scaleMode = 0, blackWhite = 0;
  long copies = 1;
  long optionA = 0, useStyle = 0, styleChoice = 0, forcePortrait = 0, watermark = 0, optionV = 0;
  long virtualPrinter = 0;
  long showMark = 0;
  std::wstring styleName;
  double customScale = 1.0;
  std::optional<double> fitScale;  // nothing when the print manager sets none (1.0 is used)
  // The print command's flags.
  bool keepCopies = false;  // the dialog comes back from its own preview or a window pick
  bool pickWindow = true;
};

// The state a control is left in; a field without a value is not touched. `check` is
// the button state as the dialog API takes it (0 unchecked, 1 checked), or the setting's
// own value where a check box "shows" it.
struct ControlFill {
  std::optional<std::wstring> text;
  std::optional<int> check;
  std::optional<bool> enabled;
  std::optional<bool> shown;
};

struct SettingsFill {
  std::map<int, ControlFill> controls;
  bool appendScaleList = true;      // the 37 entries go into the scale combo
  std::optional<long> copiesToPut;    // the copies the fill puts to the print manager
  std::optional<long> pageRangeToPut;  // smart plot puts page range 4 (frames)
};

// The print-setup dialog opening: every control from the settings.
SettingsFill FillPrintSettings(const PrintSettingsSnapshot& settings);

// Smart plot's dialog opening: as the print dialog without the page range, window,
// style and option-V controls, the copies always the print manager's; with the order
// buttons, the output folder and name and the combined-job check box.
struct SmartPlotSnapshot {
  long order = 0;
  std::wstring outputFolder;
  std::wstring fileNamePart;
  long combinedJob = 0;
  bool plotDriverActive = false;
  long frameCount = 0;
};
SettingsFill FillSmartPlotSettings(const PrintSettingsSnapshot& settings, const SmartPlotSnapshot& smart);

// The fit scale's text (the scale combo in fit mode): FormatScaleText of the fit scale,
// 1.0 when none is set, from an empty text.
std::wstring FitScaleText(std::optional<double> fitScale);

// ---- the printed extent ----------------------------------------------------------------

// The drawing-frame object's answer for the printed extent: a standard paper name and
// an integer.
struct StandardPaper {
  std::wstring name;
  int number = 0;
};

struct PrintedExtentInfo {
  std::wstring paperName;   // 2993; also the dialog's drawing paper name ("Custom" becomes "A-")
  std::wstring number;      // 2995, "%d"
  std::wstring firstSize;   // 2946, "%.0fmm"
  std::wstring secondSize;  // 2947, "%.0fmm"
  std::wstring ratio;       // 2949, first / second "%.2f"; 0 for a second size below the tolerance
  long paperWidth = 0;      // the whole part of the second size, put as the paper width
};
// Without the frame object (nothing) the paper is "A4" and the number 0.
PrintedExtentInfo DescribePrintedExtent(double firstSize, double secondSize, const std::optional<StandardPaper>& paper,
                                        double tolerance);

}  // namespace qn::print
