/*
 * Answers what papers a printer offers, how large each one is and which one to select, working on
 * two parallel lists of names and size texts. A printer name is first mapped to a table kind, and
 * loading, saving and the built-in test all rely on that same mapping. Loading puts the built-in
 * rows first and then the user papers parsed from the profile; saving filters the built-in rows
 * out again and numbers the rest from 0. The unit word must therefore be the same in both
 * directions, or image rows would be saved as user papers.
 */
#include "paper_tables.h"

#include <algorithm>

#include "print_text.h"

namespace qn::print {

const VirtualPrinterInfo& VirtualPrinterFor(VirtualPrinter printer) {
  for (const VirtualPrinterInfo& info : kVirtualPrinters)
    if (info.printer == printer) return info;
  // A value without a row falls back to the PDF printer, so the returned reference is always bound
  // to a static table row.
  return kVirtualPrinters[0];
}

std::optional<VirtualPrinter> FindOfferedVirtualPrinter(std::wstring_view name, NameMatch match) {
  for (VirtualPrinter p : kOfferedVirtualPrinters) {
    const std::wstring_view candidate = VirtualPrinterFor(p).name;
    // The conditional picks the comparison, not the result: both branches compare the same two
    // names, and the first printer that matches is returned.
    if (match == NameMatch::Exact ? name == candidate : EqualNoCase(name, candidate)) return p;
  }
  return std::nullopt;
}

std::optional<VirtualPrinter> PaperListPrinterFor(std::wstring_view printerName) {
  static constexpr std::pair<const wchar_t*, VirtualPrinter> kTypes[] = {
      {L"PDF", VirtualPrinter::Pdf}, {L"PNG", VirtualPrinter::Png}, {L"TIF", VirtualPrinter::Tif},
      {L"JPG", VirtualPrinter::Jpg}};
  // The table order decides, not the position in the name: a name such as "TIF and PDF" gives Pdf
  // because PDF is tested first.
  for (const auto& [type, printer] : kTypes)
    if (printerName.find(type) != std::wstring_view::npos) return printer;
  return std::nullopt;
}

PaperTableKind PaperTableFor(std::wstring_view printerName) {
  return printerName.find(L"PDF") != std::wstring_view::npos ? PaperTableKind::Pdf : PaperTableKind::Image;
}

std::wstring FormatPaperSize(int width, int height) {
  return std::to_wstring(width) + L";" + std::to_wstring(height);
}

namespace {

// Builds the full names in one place, so that the rows appended to a list and the names tested on
// saving are spelled alike.
template <typename Fn>
void ForEachBuiltIn(PaperTableKind kind, std::wstring_view unitWord, Fn&& fn) {
  if (kind == PaperTableKind::Pdf) {
    for (const PaperRow& row : kPdfPaperTable) fn(std::wstring(row.name), row);
  } else {
    for (const PaperRow& row : kImagePaperTable) fn(std::wstring(row.name) + std::wstring(unitWord), row);
  }
}

bool IsValidSide(int value) { return value > 0 && value <= kMaxUserPaperSide; }

// The size text "w;h" after a comma, when both numbers are valid sides.
bool IsValidSizeText(std::wstring_view size) {
  // Splits at the first semicolon: "300;500" is checked as 300 and 500, while "0;500" fails on its
  // width.
  const std::size_t semi = size.find(L';');
  if (semi == std::wstring_view::npos) return false;
  return IsValidSide(ParseLeadingInt(size.substr(0, semi))) && IsValidSide(ParseLeadingInt(size.substr(semi + 1)));
}

}  // namespace

void AppendBuiltInPapers(PaperList& list, PaperTableKind kind, std::wstring_view unitWord) {
  ForEachBuiltIn(kind, unitWord, [&](std::wstring name, const PaperRow& row) {
    list.names.push_back(std::move(name));
    list.sizes.push_back(FormatPaperSize(row.width, row.height));
  });
}

bool IsBuiltInPaperName(std::wstring_view name, PaperTableKind kind, std::wstring_view unitWord) {
  bool found = false;
  ForEachBuiltIn(kind, unitWord, [&](const std::wstring& builtIn, const PaperRow&) {
    // The walk cannot be stopped early, so once a match is found the flag merely spares the
    // remaining comparisons.
    found = found || EqualNoCase(name, builtIn);
  });
  return found;
}

std::wstring UserPaperFilePath(std::wstring_view folder) {
  while (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.remove_suffix(1);
  // A folder made up of separators alone, such as "/", has been stripped to nothing by now and
  // also gives an empty path.
  if (folder.empty()) return {};
  return std::wstring(folder) + L"/" + kUserPaperFileName;
}

std::optional<UserPaper> ParseUserPaperValue(std::wstring_view value) {
  // Saved names may hold commas, sizes never do: the last comma is tried first, the
  // first comma (where a size text was followed by more) after it.
  for (const std::size_t comma : {value.rfind(L','), value.find(L',')}) {
    // If the search from the end finds no comma, the one from the front cannot either, so the
    // first round settles it.
    if (comma == std::wstring_view::npos) return std::nullopt;
    // "Plan,big,300;500" splits at its last comma into "Plan,big" and "300;500".
    const std::wstring_view size = value.substr(comma + 1);
    if (IsValidSizeText(size)) return UserPaper{std::wstring(value.substr(0, comma)), std::wstring(size)};
  }
  return std::nullopt;
}

void LoadVirtualPrinterPapers(PaperList& list, std::wstring_view printerName, std::wstring_view unitWord,
                              const PaperProfile* profile) {
  AppendBuiltInPapers(list, PaperTableFor(printerName), unitWord);
  if (!profile) return;
  const std::optional<std::wstring> num = profile->GetString(printerName, kUserPaperCountKey);
  if (!num || num->empty()) return;
  // A negative or zero count makes the loop below run no rounds, leaving the built-in papers
  // alone.
  const int count = std::min(ParseLeadingInt(*num), kMaxUserPapers);
  for (int i = 0; i < count; ++i) {
    const std::wstring key = kUserPaperKeyPrefix + std::to_wstring(i);
    const std::optional<std::wstring> value = profile->GetString(printerName, key);
    if (!value) continue;
    if (std::optional<UserPaper> paper = ParseUserPaperValue(*value)) {
      // Name and size are appended together, which keeps the two lists parallel even when keys are
      // skipped.
      list.names.push_back(std::move(paper->name));
      list.sizes.push_back(std::move(paper->size));
    }
  }
}

int SaveVirtualPrinterPapers(const PaperList& list, std::wstring_view printerName, std::wstring_view unitWord,
                             PaperProfile& profile) {
  const PaperTableKind kind = PaperTableFor(printerName);
  int written = 0;
  // The limit applies to papers written, so built-in rows passed over on the way do not use it up.
  for (std::size_t i = 0; i < list.names.size() && written < kMaxUserPapers; ++i) {
    if (IsBuiltInPaperName(list.names[i], kind, unitWord) || i >= list.sizes.size()) continue;
    // Numbered by papers written rather than by list index: a refused value leaves the number free
    // for the next paper.
    const std::wstring key = kUserPaperKeyPrefix + std::to_wstring(written);
    if (profile.PutString(printerName, key, list.names[i] + L"," + list.sizes[i])) ++written;
  }
  if (written > 0) profile.PutString(printerName, kUserPaperCountKey, std::to_wstring(written));
  return written;
}

PaperChoice ChooseVirtualPrinterPaper(const PaperList& list, std::wstring_view printerName, std::wstring_view formName,
                                      std::wstring_view drawingPaperName, std::wstring_view unitWord) {
  // The result carries the list's spelling of the name, which may differ in case from the form
  // name.
  for (const std::wstring& name : list.names)
    if (EqualNoCase(name, formName)) return {name, true};
  if (drawingPaperName != L"A-")
    for (const std::wstring& name : list.names)
      if (EqualNoCase(name, drawingPaperName)) return {name, false};
  // This fallback name is not looked up in the list, so the caller may receive a paper the list
  // lacks.
  if (printerName.find(L"PDF") == std::wstring_view::npos) return {L"1024 x 768 " + std::wstring(unitWord), false};
  return {L"A4", false};
}

std::optional<std::pair<int, int>> PaperSizeOf(const PaperList& list, std::wstring_view paperName) {
  for (std::size_t i = 0; i < list.names.size() && i < list.sizes.size(); ++i) {
    if (!EqualNoCase(list.names[i], paperName)) continue;
    const std::wstring_view size = list.sizes[i];
    const std::size_t semi = size.find(L';');
    // Without a semicolon the whole text is read as the width, and the height becomes 0.
    const int width = ParseLeadingInt(size.substr(0, semi));
    const int height = semi == std::wstring_view::npos ? 0 : ParseLeadingInt(size.substr(semi + 1));
    return std::pair{width, height};
  }
  return std::nullopt;
}

int LineWidthPaperClass(double smallerSideMm) {
  static constexpr double kLimits[] = {841, 594, 420, 297, 210};
  int paperClass = 0;
  for (double limit : kLimits) {
    // The limits fall, so the first one reached decides: 300 misses 841, 594 and 420, reaches 297
    // and gives class 3.
    if (smallerSideMm >= limit) return paperClass;
    ++paperClass;
  }
  return paperClass;
}

}  // namespace qn::print
