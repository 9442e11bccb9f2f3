// The virtual printers' paper tables, the user paper file's load and save rules over a
// profile double, and the dialogs' paper choices.
#include "paper_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "print_text.h"

using namespace qn::print;

namespace {

constexpr std::wstring_view kUnit = L"Pixel";

// A private profile in memory: sections and keys without regard to case. Values holding
// a line break are refused, as the platform's profile file refuses them.
class MemoryProfile : public PaperProfile {
 public:
  std::optional<std::wstring> GetString(std::wstring_view section, std::wstring_view key) const override {
    const auto it = values_.find(Key(section, key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  bool PutString(std::wstring_view section, std::wstring_view key, std::wstring_view value) override {
    if (value.find_first_of(L"\r\n") != std::wstring_view::npos) return false;
    values_[Key(section, key)] = std::wstring(value);
    return true;
  }
  void Set(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
    values_[Key(section, key)] = std::wstring(value);
  }
  std::size_t Size() const { return values_.size(); }

 private:
  static std::pair<std::wstring, std::wstring> Key(std::wstring_view section, std::wstring_view key) {
    auto lower = [](std::wstring_view s) {
      std::wstring out(s);
      for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
      return out;
    };
    return {lower(section), lower(key)};
  }
  std::map<std::pair<std::wstring, std::wstring>, std::wstring> values_;
};

const wchar_t* const kPdf = L"NQF To PDF.drv";
const wchar_t* const kPng = L"NQF To PNG.drv";

}  // namespace

TEST(PaperTables, BuiltInListsInTableOrder) {
  PaperList pdf;
  AppendBuiltInPapers(pdf, PaperTableKind::Pdf, kUnit);
  ASSERT_EQ(pdf.names.size(), 29u);
  ASSERT_EQ(pdf.sizes.size(), 29u);
  EXPECT_EQ(pdf.names.front(), L"A0 x 3");
  EXPECT_EQ(pdf.sizes.front(), L"1189;2523");
  EXPECT_EQ(pdf.names[23], L"A4");
  EXPECT_EQ(pdf.sizes[23], L"210;297");
  EXPECT_EQ(pdf.names.back(), L"ANSI - E");
  EXPECT_EQ(pdf.sizes.back(), L"864;1118");

  PaperList image;
  AppendBuiltInPapers(image, PaperTableKind::Image, kUnit);
  ASSERT_EQ(image.names.size(), 14u);
  // Rows 1 and 8 as stored: 1600 x 1680 first, 1680 x 1600 eighth.
  EXPECT_EQ(image.names[0], L"1600 x 1680 Pixel");
  EXPECT_EQ(image.sizes[0], L"1600;1680");
  EXPECT_EQ(image.names[7], L"1680 x 1600 Pixel");
  EXPECT_EQ(image.sizes[7], L"1680;1600");
  EXPECT_EQ(image.names[4], L"1024 x 768 Pixel");
  EXPECT_EQ(image.names.back(), L"480 x 640 Pixel");
  // Every label ends with one blank before the unit word, and its numbers are its size.
  for (const PaperRow& row : kImagePaperTable) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(std::wstring(row.name), std::to_wstring(row.width) + L" x " + std::to_wstring(row.height) + L" ");
  }
}

TEST(PaperTables, PrinterKindsAndNames) {
  struct Case {
    const wchar_t* printer;
    PaperTableKind table;
    std::optional<VirtualPrinter> list;
    std::optional<VirtualPrinter> offered;
  };
  const Case cases[] = {
      /* 1 */ {L"NQF To PDF.drv", PaperTableKind::Pdf, VirtualPrinter::Pdf, VirtualPrinter::Pdf},
      /* 2 */ {L"NQF To PNG.drv", PaperTableKind::Image, VirtualPrinter::Png, VirtualPrinter::Png},
      /* 3 */ {L"NQF To TIF.drv", PaperTableKind::Image, VirtualPrinter::Tif, VirtualPrinter::Tif},
      /* 4 */ {L"NQF To JPG.drv", PaperTableKind::Image, VirtualPrinter::Jpg, VirtualPrinter::Jpg},
      /* 5 */ {L"NQF To EMF.drv", PaperTableKind::Image, std::nullopt, std::nullopt},  // never offered
      /* 6 */ {L"nqf to pdf.drv", PaperTableKind::Image, std::nullopt, std::nullopt},  // "PDF" is case-sensitive
      /* 7 */ {L"Office PDF PNG", PaperTableKind::Pdf, VirtualPrinter::Pdf, std::nullopt},  // PDF tested first
      /* 8 */ {L"Laser", PaperTableKind::Image, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const Case& c = cases[i];
    EXPECT_EQ(PaperTableFor(c.printer), c.table);
    EXPECT_EQ(PaperListPrinterFor(c.printer), c.list);
    EXPECT_EQ(FindOfferedVirtualPrinter(c.printer), c.offered);
  }
  EXPECT_EQ(FindOfferedVirtualPrinter(L"nqf to jpg.DRV", NameMatch::IgnoreCase), VirtualPrinter::Jpg);
  EXPECT_EQ(std::wstring(VirtualPrinterFor(VirtualPrinter::Tif).driverLibrary), L"DrvNqfToTIF.dll");
  EXPECT_EQ(std::wstring(VirtualPrinterFor(VirtualPrinter::Png).extension), L"png");
}

TEST(PaperTables, UserPaperValues) {
  struct Case {
    const wchar_t* value;
    std::optional<std::pair<std::wstring, std::wstring>> paper;
  };
  const Case cases[] = {
      /* 1 */ {L"Poster,100;200", {{L"Poster", L"100;200"}}},
      /* 2 */ {L"Poster,100;0", std::nullopt},          // height 0
      /* 3 */ {L"Poster,0;200", std::nullopt},
      /* 4 */ {L"Poster,-5;200", std::nullopt},
      /* 5 */ {L"Poster 100;200", std::nullopt},        // no comma
      /* 6 */ {L"Poster,100x200", std::nullopt},        // no ";"
      /* 7 */ {L"", std::nullopt},
      /* 8 */ {L"Wide, banner,300;90", {{L"Wide, banner", L"300;90"}}},  // a name with a comma
      /* 9 */ {L"A,100;200,extra", {{L"A", L"100;200,extra"}}},  // the first comma when the last gives no size
      /* 10 */ {L"Huge,40000;200", std::nullopt},       // beyond the driver's 16-bit sides
      /* 11 */ {L"Max,32767;32767", {{L"Max", L"32767;32767"}}},
      /* 12 */ {L"Big,99999999999999;5", std::nullopt},  // clamped, still too large
      /* 13 */ {L",10;20", {{L"", L"10;20"}}},
      /* 14 */ {L"Odd, 12abc;7x", {{L"Odd", L" 12abc;7x"}}},  // leading numbers, the text kept as stored
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const std::optional<UserPaper> paper = ParseUserPaperValue(cases[i].value);
    ASSERT_EQ(paper.has_value(), cases[i].paper.has_value());
    if (paper) {
      EXPECT_EQ(paper->name, cases[i].paper->first);
      EXPECT_EQ(paper->size, cases[i].paper->second);
    }
  }
}

TEST(PaperFile, LoadAppendsValidUserPapersAfterTheTable) {
  MemoryProfile profile;
  profile.Set(kPdf, L"Num", L"6");  // more than there are keys
  profile.Set(kPdf, L"UserDefine0", L"Poster,100;200");
  profile.Set(kPdf, L"UserDefine1", L"Zero,100;0");
  profile.Set(kPdf, L"userdefine2", L"NoComma 5;5");
  profile.Set(kPdf, L"UserDefine3", L"a4,210;297");  // named like a built-in paper: loaded
  profile.Set(kPdf, L"UserDefine5", L"Last,7;8");
  profile.Set(kPng, L"Num", L"1");
  profile.Set(kPng, L"UserDefine0", L"Screen,1920;1080");

  PaperList list;
  LoadVirtualPrinterPapers(list, kPdf, kUnit, &profile);
  ASSERT_EQ(list.names.size(), 29u + 3);
  EXPECT_EQ(list.names[29], L"Poster");
  EXPECT_EQ(list.sizes[29], L"100;200");
  EXPECT_EQ(list.names[30], L"a4");
  EXPECT_EQ(list.names[31], L"Last");
  EXPECT_EQ(list.sizes[31], L"7;8");

  PaperList png;
  LoadVirtualPrinterPapers(png, kPng, kUnit, &profile);
  ASSERT_EQ(png.names.size(), 15u);
  EXPECT_EQ(png.names[14], L"Screen");

  // No file, an empty or missing "Num", a negative or huge "Num": the table only (a huge
  // count is read up to the bound, not two billion times).
  struct Case {
    std::optional<std::wstring> num;
  };
  const Case cases[] = {{std::nullopt}, {L""}, {L"-3"}, {L"abc"}, {L"2147483647"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    MemoryProfile p;
    if (cases[i].num) p.Set(kPdf, L"Num", *cases[i].num);
    PaperList l;
    LoadVirtualPrinterPapers(l, kPdf, kUnit, &p);
    EXPECT_EQ(l.names.size(), 29u);
  }
  PaperList none;
  LoadVirtualPrinterPapers(none, kPng, kUnit, nullptr);
  EXPECT_EQ(none.names.size(), 14u);
  EXPECT_EQ(none.names.size(), none.sizes.size());
}

TEST(PaperFile, HugeCountReadsAtMostTheBound) {
  MemoryProfile profile;
  profile.Set(kPdf, L"Num", L"99999");
  for (int i = 0; i < kMaxUserPapers + 5; ++i)
    profile.Set(kPdf, L"UserDefine" + std::to_wstring(i), L"P" + std::to_wstring(i) + L",10;10");
  PaperList list;
  LoadVirtualPrinterPapers(list, kPdf, kUnit, &profile);
  EXPECT_EQ(list.names.size(), 29u + kMaxUserPapers);
  EXPECT_EQ(list.names.back(), L"P" + std::to_wstring(kMaxUserPapers - 1));
}

TEST(PaperFile, SaveNumbersUserPapersWithoutGaps) {
  PaperList list;
  AppendBuiltInPapers(list, PaperTableKind::Image, kUnit);
  // User papers between and after built-in ones, one named like a built-in paper in
  // another case, one without a size text.
  list.names.insert(list.names.begin() + 2, L"Banner");
  list.sizes.insert(list.sizes.begin() + 2, L"2000;300");
  list.names.push_back(L"1024 X 768 pixel");
  list.sizes.push_back(L"1024;768");
  list.names.push_back(L"Wide, panorama");
  list.sizes.push_back(L"4000;1000");
  list.names.push_back(L"Broken\nname");  // the profile refuses it: it takes no number
  list.sizes.push_back(L"10;10");
  list.names.push_back(L"Tile");
  list.sizes.push_back(L"256;256");
  list.names.push_back(L"No size");  // beyond the size list

  MemoryProfile profile;
  EXPECT_EQ(SaveVirtualPrinterPapers(list, kPng, kUnit, profile), 3);
  EXPECT_EQ(profile.GetString(kPng, L"Num"), L"3");
  EXPECT_EQ(profile.GetString(kPng, L"UserDefine0"), L"Banner,2000;300");
  EXPECT_EQ(profile.GetString(kPng, L"UserDefine1"), L"Wide, panorama,4000;1000");
  EXPECT_EQ(profile.GetString(kPng, L"UserDefine2"), L"Tile,256;256");
  EXPECT_EQ(profile.GetString(kPng, L"UserDefine3"), std::nullopt);
  EXPECT_EQ(profile.Size(), 4u);

  // What was saved loads back as it was, the name with a comma included.
  PaperList back;
  LoadVirtualPrinterPapers(back, kPng, kUnit, &profile);
  ASSERT_EQ(back.names.size(), 14u + 3);
  EXPECT_EQ(back.names[15], L"Wide, panorama");
  EXPECT_EQ(back.sizes[15], L"4000;1000");

  // The PDF table's names are skipped without case; a printer without user papers writes
  // nothing, not even "Num".
  PaperList pdf;
  AppendBuiltInPapers(pdf, PaperTableKind::Pdf, kUnit);
  pdf.names.push_back(L"a4");
  pdf.sizes.push_back(L"210;297");
  MemoryProfile empty;
  EXPECT_EQ(SaveVirtualPrinterPapers(pdf, kPdf, kUnit, empty), 0);
  EXPECT_EQ(empty.Size(), 0u);
}

TEST(PaperFile, Path) {
  EXPECT_EQ(UserPaperFilePath(L"/home/u/.qn/temp"), L"/home/u/.qn/temp/UserDefinePrinterForm.ini");
  EXPECT_EQ(UserPaperFilePath(L"/home/u/.qn/temp//"), L"/home/u/.qn/temp/UserDefinePrinterForm.ini");
  EXPECT_EQ(UserPaperFilePath(L"C:\\temp\\"), L"C:\\temp/UserDefinePrinterForm.ini");
  EXPECT_EQ(UserPaperFilePath(L""), L"");
  EXPECT_EQ(UserPaperFilePath(L"/"), L"");
}

TEST(PaperChoice, FormNameThenDrawingPaperThenDefault) {
  PaperList pdf;
  LoadVirtualPrinterPapers(pdf, kPdf, kUnit, nullptr);
  pdf.names.push_back(L"Poster");
  pdf.sizes.push_back(L"100;200");
  PaperList jpg;
  LoadVirtualPrinterPapers(jpg, L"NQF To JPG.drv", kUnit, nullptr);

  struct Case {
    const PaperList* list;
    const wchar_t* printer;
    const wchar_t* form;
    const wchar_t* drawingPaper;
    const wchar_t* chosen;
    bool fromForm;
  };
  const Case cases[] = {
      /* 1 */ {&pdf, kPdf, L"poster", L"A3", L"Poster", true},  // the list's spelling
      /* 2 */ {&pdf, kPdf, L"Letter", L"A3", L"A3", false},
      /* 3 */ {&pdf, kPdf, L"Letter", L"a1", L"A1", false},
      /* 4 */ {&pdf, kPdf, L"", L"A-", L"A4", false},           // no standard paper
      /* 5 */ {&pdf, kPdf, L"", L"B5", L"A4", false},           // not in the list
      /* 6 */ {&jpg, L"NQF To JPG.drv", L"", L"A3", L"1024 x 768 Pixel", false},
      /* 7 */ {&jpg, L"NQF To JPG.drv", L"800 X 600 PIXEL", L"A3", L"800 x 600 Pixel", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const Case& c = cases[i];
    const PaperChoice choice = ChooseVirtualPrinterPaper(*c.list, c.printer, c.form, c.drawingPaper, kUnit);
    EXPECT_EQ(choice.name, c.chosen);
    EXPECT_EQ(choice.fromFormName, c.fromForm);
  }

  EXPECT_EQ(PaperSizeOf(pdf, L"ansi - b"), (std::pair{280, 432}));
  EXPECT_EQ(PaperSizeOf(pdf, L"Poster"), (std::pair{100, 200}));
  EXPECT_EQ(PaperSizeOf(pdf, L"Letter"), std::nullopt);
}

TEST(PaperChoice, LineWidthPaperClass) {
  struct Case {
    double side;
    int paperClass;
  };
  const Case cases[] = {{1189, 0}, {841, 0}, {840.9, 1}, {594, 1}, {420, 2}, {419, 3},
                        {297, 3},  {210, 4}, {209.5, 5}, {0, 5},   {-1, 5}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(LineWidthPaperClass(cases[i].side), cases[i].paperClass);
  }
}

TEST(PrintText, LeadingNumbers) {
  EXPECT_EQ(ParseLeadingInt(L"  42;7"), 42);
  EXPECT_EQ(ParseLeadingInt(L"-12x"), -12);
  EXPECT_EQ(ParseLeadingInt(L"+7"), 7);
  EXPECT_EQ(ParseLeadingInt(L"x7"), 0);
  EXPECT_EQ(ParseLeadingInt(L""), 0);
  EXPECT_EQ(ParseLeadingInt(L"99999999999"), 2147483647);
  EXPECT_EQ(ParseLeadingInt(L"-99999999999"), -2147483647 - 1);
  EXPECT_EQ(ParseLeadingDouble(L" 2.5:1"), 2.5);
  EXPECT_EQ(ParseLeadingDouble(L"1,5"), 1.0);  // the C locale's point
  EXPECT_EQ(ParseLeadingDouble(L"abc"), 0.0);
}
