/*
 * Converts scales and offsets between numbers and dialog text, and turns a settings snapshot into
 * a SettingsFill that says what each control should show. FillCommon runs first for both dialogs,
 * then each fill adds its own controls. Nothing here touches a window or the print manager; values
 * to be put back are only noted in the fill. Later assignments to the same control replace earlier
 * ones, so the order of the steps matters.
 */
#include "print_scale.h"

#include <cmath>
#include <limits>

#include "print_text.h"

namespace qn::print {

// Writes the larger side of the ratio with one decimal and drops a zero decimal: 0.5 becomes 1 /
// 0.5 = 2.0 and then "1:2", while 2.5 becomes "2.5:1".
void FormatScaleText(double scale, std::wstring& out) {
  // The negated test also catches NaN; for a refused scale the caller's text stays as it was.
  if (!(scale > 0) || !std::isfinite(scale)) return;
  const bool enlarging = scale >= 1;
  std::wstring t = FormatFixed(enlarging ? scale : 1 / scale, 1);
  const std::size_t dotZero = t.find(L".0");
  if (!t.empty() && t.back() == L'0' && dotZero != std::wstring::npos && dotZero >= 1) t.resize(dotZero);
  out = enlarging ? t + L":1" : L"1:" + t;
}

// Accepts "a:b" as a / b, so "1:2" gives 0.5. Text without a colon leaves b at 0 and is refused,
// and a refused entry carries "1:1" as its replacement text.
TypedScale ParseTypedScale(std::wstring_view text) {
  const std::size_t colon = text.find(L':');
  const double a = ParseLeadingDouble(text.substr(0, colon));
  const double b = colon == std::wstring_view::npos ? 0 : ParseLeadingDouble(text.substr(colon + 1));
  // Keeps the division away from a zero or tiny side; written as negated comparisons so that NaN
  // fails too.
  if (!(std::fabs(a) >= 1e-4) || !(std::fabs(b) >= 1e-4)) return {false, 0, L"1:1"};
  const double scale = a / b;
  // Sides of opposite sign end here, as their quotient is negative.
  if (!(scale > 0) || !std::isfinite(scale)) return {false, 0, L"1:1"};
  return {true, scale, {}};
}

// Judges only the last character. No value means the text can stay; otherwise the result is the
// text without that character, so "1:2:" becomes "1:2" and "12x" becomes "12".
std::optional<std::wstring> FilterScaleEdit(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  const wchar_t last = text.back();
  if ((last >= L'0' && last <= L'9') || last == L'.') return std::nullopt;
  if (last == L':' && text.substr(0, text.size() - 1).find(L':') == std::wstring_view::npos) return std::nullopt;
  return std::wstring(text.substr(0, text.size() - 1));
}

std::wstring FormatOffsetText(double value) {
  std::wstring t = FormatFixed(value, 2);
  // Only a fully zero fraction goes: "12.00" becomes "12", but "12.50" keeps both decimals.
  const std::size_t cut = t.find(L".00");
  if (cut != std::wstring::npos && cut >= 1) t.resize(cut);
  return t;
}

std::wstring FormatOffsetYText(double printManagerValue) {
  const double shown = -printManagerValue;
  // Negating 0 gives minus zero, which could print with a minus sign; the absolute value removes
  // it. A stored 5 is shown as -5.
  return FormatOffsetText(std::fabs(shown) < 1e-10 ? std::fabs(shown) : shown);
}

// Without a fit scale the text is "1:1"; a given scale that is not positive and finite leaves it
// empty.
std::wstring FitScaleText(std::optional<double> fitScale) {
  std::wstring text;
  FormatScaleText(fitScale.value_or(1.0), text);
  return text;
}

namespace {

void Check(SettingsFill& fill, int id, int state) { fill.controls[id].check = state; }
void Enable(SettingsFill& fill, int id, bool on) { fill.controls[id].enabled = on; }

// One button of a radio group checked, the others unchecked; none for a value outside.
template <std::size_t N>
void CheckRadio(SettingsFill& fill, const int (&group)[N], long index) {
  // An index outside the group matches no button, so the whole group ends up unchecked.
  for (std::size_t i = 0; i < N; ++i) Check(fill, group[i], static_cast<long>(i) == index ? 1 : 0);
}

// The part both dialogs share: offsets, content, options, placement, scale mode and the
// scale combo.
void FillCommon(SettingsFill& fill, const PrintSettingsSnapshot& s) {
  using namespace ctl;
  fill.controls[kOffsetX].text = FormatOffsetText(s.offsetX);
  fill.controls[kOffsetY].text = FormatOffsetYText(s.offsetY);
  const int content[] = {kContent0, kContent1, kContent2};
  // Any content value other than 0 and 1 selects the third button.
  CheckRadio(fill, content, s.printContent == 1 ? 1 : s.printContent == 0 ? 0 : 2);

  Check(fill, kOptionB, static_cast<int>(s.optionB));
  Check(fill, kBlackWhite, static_cast<int>(s.blackWhite));
  Check(fill, kWatermark, static_cast<int>(s.watermark));
  Enable(fill, kWatermarkSettings, s.watermark != 0);
  Check(fill, kForcePortrait, static_cast<int>(s.forcePortrait));
  Enable(fill, kPortrait, true);
  Enable(fill, kLandscape, s.forcePortrait == 0);

  Check(fill, kShowMark, static_cast<int>(s.showMark));
  Check(fill, kOptionA, static_cast<int>(s.optionA));
  const int placement[] = {kPlaceCentred, kPlaceOffset};
  CheckRadio(fill, placement, s.placement == 1 ? 1 : 0);

  const int mode[] = {kScaleFit, kScaleOne, kScaleCustom};
  CheckRadio(fill, mode, s.scaleMode);

  const bool fit = s.scaleMode == 0;
  for (int id : {kPlaceCentred, kPlaceOffset, kOffsetX, kOffsetY}) Enable(fill, id, !fit);
  // Must follow the placement choice above: fitting shows the first button checked even when the
  // stored placement is 1.
  if (fit) CheckRadio(fill, placement, 0);

  std::wstring scaleText;
  FormatScaleText(s.customScale, scaleText);
  // Fitting replaces the custom scale's text with the computed one, and the combo is then
  // disabled.
  if (fit) scaleText = FitScaleText(s.fitScale);
  fill.controls[kScale].text = scaleText;
  Enable(fill, kScale, s.scaleMode != 0 && s.scaleMode != 1);
  fill.appendScaleList = true;
}

}  // namespace

SettingsFill FillPrintSettings(const PrintSettingsSnapshot& s) {
  using namespace ctl;
  SettingsFill fill;
  FillCommon(fill, s);

  const int range[] = {kRange0, kRange1, kRange2, kRangeWindow};
  // A page range outside 0 to 3, such as the 4 that smart plot asks for, checks none of these.
  CheckRadio(fill, range, s.pageRange);

  ControlFill& optionV = fill.controls[kOptionV];
  optionV.shown = s.virtualPrinter != 0;
  optionV.check = s.optionV == -1 ? 1 : 0;

  // Unless copies are kept, the dialog starts at 1 and the fill also asks for 1 to be put, so that
  // the shown and stored counts agree.
  const long copies = s.keepCopies ? s.copies : 1;
  if (!s.keepCopies) fill.copiesToPut = 1;
  fill.controls[kCopies].text = std::to_wstring(copies);

  const int styleChoice[] = {kStyleChoice0, kStyleChoice1};
  CheckRadio(fill, styleChoice, s.styleChoice != 0 ? 1 : 0);

  const bool useStyle = s.useStyle != 0;
  Check(fill, kUseStyle, useStyle ? 1 : 0);
  Enable(fill, kUseStyle, true);
  // The states set here for the style name and its extra button are replaced further down.
  for (int id : {kStyleChoice0, kStyleChoice1, kBuiltInStyle, kNamedStyle, kStyleName, kStyleExtra})
    Enable(fill, id, useStyle);
  Enable(fill, kOptionV, !useStyle);

  // The built-in style is the one with the empty name.
  const bool builtIn = s.styleName.empty();
  Check(fill, kBuiltInStyle, builtIn ? 1 : 0);
  Check(fill, kNamedStyle, builtIn ? 0 : 1);
  fill.controls[kStyleName].text = builtIn ? std::wstring() : s.styleName;
  // The style name's own state follows the choice of style (the last of the two settings).
  Enable(fill, kStyleName, !builtIn);
  // Follows the style name as well: with an empty name both are disabled even when useStyle is on.
  Enable(fill, kStyleExtra, !builtIn);

  Check(fill, kPickWindow, s.pickWindow ? 1 : 0);
  // Picking a window is offered only for page range 3, the last button of the range group.
  Enable(fill, kPickWindow, s.pageRange == 3);
  return fill;
}

SettingsFill FillSmartPlotSettings(const PrintSettingsSnapshot& s, const SmartPlotSnapshot& smart) {
  using namespace ctl;
  SettingsFill fill;
  FillCommon(fill, s);
  fill.controls[kCopies].text = std::to_wstring(s.copies);
  fill.pageRangeToPut = 4;

  fill.controls[kFrameCount].text = std::to_wstring(smart.frameCount);
  // Relies on the ids of the second and third buttons following kOrder0 directly.
  const int order[] = {kOrder0, kOrder0 + 1, kOrder0 + 2, kOrder3};
  CheckRadio(fill, order, smart.order);
  fill.controls[kOutputFolder].text = smart.outputFolder;
  fill.controls[kFileNamePart].text = smart.fileNamePart;
  Check(fill, kCombinedJob, smart.combinedJob == 1 ? 1 : 0);
  // With an active driver and no combined job the enabled state of these controls is not set here;
  // without a driver all three are disabled.
  if (!smart.plotDriverActive || smart.combinedJob == 1)
    for (int id : {kOutputFolder, kFileNamePart, kBrowseFolder}) Enable(fill, id, smart.plotDriverActive);
  return fill;
}

PrintedExtentInfo DescribePrintedExtent(double firstSize, double secondSize, const std::optional<StandardPaper>& paper,
                                        double tolerance) {
  PrintedExtentInfo info;
  // An unknown paper is described as A4 with number 0.
  const StandardPaper standard = paper.value_or(StandardPaper{L"A4", 0});
  info.paperName = standard.name == L"Custom" ? L"A-" : standard.name;
  info.number = std::to_wstring(standard.number);
  info.firstSize = FormatFixed(firstSize, 0) + L"mm";
  info.secondSize = FormatFixed(secondSize, 0) + L"mm";
  // A second size below the tolerance gives a ratio of 0 instead of a division by nearly zero; 297
  // by 210 gives 1.41.
  info.ratio = FormatFixed(std::fabs(secondSize) < tolerance ? 0.0 : firstSize / secondSize, 2);
  const double whole = std::trunc(secondSize);
  // Checked before the cast, since converting NaN or a value too large for the type is undefined;
  // otherwise paperWidth keeps its initial value. A size of 210.9 gives 210.
  if (std::isfinite(whole) && std::fabs(whole) < static_cast<double>(std::numeric_limits<int>::max()))
    info.paperWidth = static_cast<long>(whole);
  return info;
}

}  // namespace qn::print
