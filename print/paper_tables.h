// The virtual printers' papers: the built-in tables, the user papers kept in
// "UserDefinePrinterForm.ini" (one section per virtual printer) and the choices the
// print-setup dialogs make among them. Plain values only: the file is reached through
// PaperProfile, which the commands back with the platform's profile-file class.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn::print {

// ---- the virtual printers -------------------------------------------------------------

enum class VirtualPrinter { Pdf, Emf, Png, Tif, Jpg };

struct VirtualPrinterInfo {
  VirtualPrinter printer;
  const wchar_t* name;            // the printer name the dialogs show and compare
  const wchar_t* driverLibrary;   // file under "PlotDrivers" beside the module; none for EMF
  const wchar_t* extension;       // output file type of its driver; none for EMF
};

// In the order the paper lists are loaded and saved: PDF, EMF, PNG, TIF, JPG.
inline constexpr std::array<VirtualPrinterInfo, 5> kVirtualPrinters{{
    {VirtualPrinter::Pdf, L"NQF To PDF.drv", L"DrvNqfToPDF.dll", L"pdf"},
    {VirtualPrinter::Emf, L"NQF To EMF.drv", L"", L""},
    {VirtualPrinter::Png, L"NQF To PNG.drv", L"DrvNqfToPNG.dll", L"png"},
    {VirtualPrinter::Tif, L"NQF To TIF.drv", L"DrvNqfToTIF.dll", L"tif"},
    {VirtualPrinter::Jpg, L"NQF To JPG.drv", L"DrvNqfToJPG.dll", L"jpg"},
}};

// The four offered in the printer combo, in the order they are appended there. The EMF
// printer's lists are kept but it is never offered.
inline constexpr std::array<VirtualPrinter, 4> kOfferedVirtualPrinters{
    VirtualPrinter::Pdf, VirtualPrinter::Png, VirtualPrinter::Tif, VirtualPrinter::Jpg};

const VirtualPrinterInfo& VirtualPrinterFor(VirtualPrinter printer);

// One of the four offered printers by name: exact comparison, or without regard to
// case (the dialog's test of the printer remembered from an earlier run).
enum class NameMatch { Exact, IgnoreCase };
std::optional<VirtualPrinter> FindOfferedVirtualPrinter(std::wstring_view name, NameMatch match = NameMatch::Exact);

// The printer whose paper list the paper combo shows for a chosen printer: the first of
// "PDF", "PNG", "TIF", "JPG" (in this order, case-sensitive) that the name contains.
std::optional<VirtualPrinter> PaperListPrinterFor(std::wstring_view printerName);

// ---- built-in tables -------------------------------------------------------------------

struct PaperRow {
  const wchar_t* name;  // the PDF table's name, or the image table's label
  int width;            // millimetres (PDF) or pixels (images)
  int height;
};

inline constexpr std::array<PaperRow, 29> kPdfPaperTable{{
    {L"A0 x 3", 1189, 2523},  {L"A0 x 2", 1189, 1682}, {L"A0", 841, 1189},       {L"A1 x 4", 841, 2378},
    {L"A1 x 3", 841, 1783},   {L"A1", 594, 841},       {L"A2 x 5", 594, 2102},   {L"A2 x 4", 594, 1682},
    {L"A2 x 3", 594, 1261},   {L"A2", 420, 594},       {L"A3 x 7", 420, 2080},   {L"A3 x 6", 420, 1783},
    {L"A3 x 5", 420, 1486},   {L"A3 x 4", 420, 1189},  {L"A3 x 3", 420, 891},    {L"A3", 297, 420},
    {L"A4 x 9", 297, 1892},   {L"A4 x 8", 297, 1682},  {L"A4 x 7", 297, 1471},   {L"A4 x 6", 297, 1261},
    {L"A4 x 5", 297, 1051},   {L"A4 x 4", 297, 841},   {L"A4 x 3", 297, 630},    {L"A4", 210, 297},
    {L"ANSI - A", 216, 280},  {L"ANSI - B", 280, 432}, {L"ANSI - C", 432, 559},  {L"ANSI - D", 559, 864},
    {L"ANSI - E", 864, 1118},
}};

// Each image paper's name is its label followed by the unit word (string 7101 of the
// resource library). Rows 1 and 8 are 1600 x 1680 and 1680 x 1600 as stored.
inline constexpr std::array<PaperRow, 14> kImagePaperTable{{
    {L"1600 x 1680 ", 1600, 1680}, {L"1600 x 1200 ", 1600, 1200}, {L"1280 x 1024 ", 1280, 1024},
    {L"1152 x 900 ", 1152, 900},   {L"1024 x 768 ", 1024, 768},   {L"800 x 600 ", 800, 600},
    {L"640 x 480 ", 640, 480},     {L"1680 x 1600 ", 1680, 1600}, {L"1200 x 1600 ", 1200, 1600},
    {L"1024 x 1280 ", 1024, 1280}, {L"900 x 1152 ", 900, 1152},   {L"768 x 1024 ", 768, 1024},
    {L"600 x 800 ", 600, 800},     {L"480 x 640 ", 480, 640},
}};

inline constexpr unsigned kStrImagePaperUnit = 7101;  // unit word after each image paper label

enum class PaperTableKind { Pdf, Image };
// A printer whose name contains "PDF" (case-sensitive) uses the PDF table; every other
// printer the image table.
PaperTableKind PaperTableFor(std::wstring_view printerName);

// A size text: width, ";", height ("%d;%d").
std::wstring FormatPaperSize(int width, int height);

// The two parallel lists of one virtual printer: paper names and size texts, same
// length, same order.
struct PaperList {
  std::vector<std::wstring> names;
  std::vector<std::wstring> sizes;
  void Clear() {
    names.clear();
    sizes.clear();
  }
};

// Appends the rows of a table; image names get the unit word.
void AppendBuiltInPapers(PaperList& list, PaperTableKind kind, std::wstring_view unitWord);

// True when the name is a built-in paper of the table (without regard to case; an image
// paper's name includes the unit word).
bool IsBuiltInPaperName(std::wstring_view name, PaperTableKind kind, std::wstring_view unitWord);

// ---- the user paper file ---------------------------------------------------------------

inline constexpr wchar_t kUserPaperFileName[] = L"UserDefinePrinterForm.ini";
inline constexpr wchar_t kUserPaperCountKey[] = L"Num";
inline constexpr wchar_t kUserPaperKeyPrefix[] = L"UserDefine";

// The file's path in the folder the host's path manager gives for the temporary
// folder (root "QnRootAppData", key "QnPathTemp"): the folder without its closing
// separator, "/", the file name. Empty for an empty folder.
std::wstring UserPaperFilePath(std::wstring_view folder);

// The profile-file calls the paper rules need: "UserDefinePrinterForm.ini" is a private
// profile file (case-insensitive sections and keys, a rewrite keeps the rest).
class PaperProfile {
 public:
  virtual ~PaperProfile() = default;
  // The value of a key; nothing when the section or the key is missing.
  virtual std::optional<std::wstring> GetString(std::wstring_view section, std::wstring_view key) const = 0;
  // Sets a key; false when the profile refuses it (nothing is changed then).
  virtual bool PutString(std::wstring_view section, std::wstring_view key, std::wstring_view value) = 0;
};

// Bounds of what the file may hold: "Num" is read up to this many papers, and a paper's
// width and height are taken from 1 to kMaxUserPaperSide (the driver keeps them in
// 16-bit fields).
inline constexpr int kMaxUserPapers = 1000;
inline constexpr int kMaxUserPaperSide = 32767;

struct UserPaper {
  std::wstring name;
  std::wstring size;  // everything after the name's comma, as stored
};

// One "UserDefine<i>" value: the name, ",", the size text "w;h". The name ends at the
// last comma whose remainder is a valid size (so that a name holding a comma comes back
// as it was saved), else at the first comma. Nothing for a value without a comma or a
// ";" after it, or with a width or height outside 1 to kMaxUserPaperSide.
std::optional<UserPaper> ParseUserPaperValue(std::wstring_view value);

// Fills the lists of one printer (the caller empties them first): its built-in table,
// then the valid user papers of its section: "Num" (read only when not empty, at most
// kMaxUserPapers) keys "UserDefine0", "UserDefine1", ...; a missing key reads as empty
// and is skipped like any invalid value. Without a file (profile null) only the table.
void LoadVirtualPrinterPapers(PaperList& list, std::wstring_view printerName, std::wstring_view unitWord,
                              const PaperProfile* profile);

// Writes the user papers of the lists under the printer's section: every paper that is
// not a built-in paper of its table and has a size text gets the next key
// "UserDefine<d>" (d from 0, without gaps; a value the profile refuses takes no number)
// with name + "," + size; then "Num" = d when d > 0. At most kMaxUserPapers are written.
// Returns d. The file is not emptied here: the dialog deletes it before it saves.
int SaveVirtualPrinterPapers(const PaperList& list, std::wstring_view printerName, std::wstring_view unitWord,
                             PaperProfile& profile);

// ---- choices of the print-setup dialogs ------------------------------------------------

// The paper the dialog selects when a virtual printer is chosen: the paper named like
// the DEVMODE's form name (without case); else the drawing's standard paper when it is
// not "A-" and is in the list; else "1024 x 768 " + unit word (image printers) or "A4"
// (PDF printer). `fromFormName` is false when the choice must be written back as the
// form name.
struct PaperChoice {
  std::wstring name;
  bool fromFormName = false;
};
PaperChoice ChooseVirtualPrinterPaper(const PaperList& list, std::wstring_view printerName, std::wstring_view formName,
                                      std::wstring_view drawingPaperName, std::wstring_view unitWord);

// The width and height of a paper found by name (without case) in the lists: the
// integers before and after the ";" of its size text. Nothing when it is not listed.
std::optional<std::pair<int, int>> PaperSizeOf(const PaperList& list, std::wstring_view paperName);

// The line-width dialog's paper class from the smaller paper side in millimetres:
// 841 and up 0, 594 up 1, 420 up 2, 297 up 3, 210 up 4, else 5.
int LineWidthPaperClass(double smallerSideMm);

}  // namespace qn::print
