// The PDF underlay commands' rules as plain functions: string and control ids, file
// names and paths, page texts, the insert command's scale and angle rules and its saved
// state, the insert dialog's thumbnail layout and page choice, the snap switch, the edit
// object's modes. Nothing here touches the host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qn/com.h"

namespace qn::pdf {

// --- ids -------------------------------------------------------------------------------
constexpr UINT kStrOpenFailed = 33243;      // "%d": the C run time's error number
constexpr UINT kStrTooLarge = 33244;
constexpr UINT kStrNotPdf = 33246;
constexpr UINT kStrScaleNotPositive = 33262;
constexpr UINT kStrChooserTitle = 33214;
constexpr UINT kStrPickUnderlay = 33215;
constexpr UINT kStrInsertPoint = 5888;
constexpr UINT kStrScale = 5889;
constexpr UINT kStrAngle = 5890;
constexpr UINT kStrSelectObjects = 5605;
constexpr UINT kStrClipOptions = 6551;      // option list: new boundary, remove, on, off
constexpr UINT kStrClipFirstPoint = 6552;
constexpr UINT kStrClipReplace = 6553;
constexpr UINT kStrClipSecondCorner = 6554;
constexpr UINT kStrClipNextPoint = 5455;
constexpr UINT kStrClipPickCurve = 843;
constexpr UINT kStrClipBoundaryKinds = 844; // option list: rectangle, polygon, pick a curve

constexpr UINT kDlgInsert = 33208;
constexpr UINT kIdcCurrentPath = 33210;
constexpr UINT kIdcPointOnScreen = 33211;
constexpr UINT kIdcFileCombo = 33212;
constexpr UINT kIdcPageList = 33213;
constexpr UINT kIdcBrowse = 2071;
constexpr UINT kIdcRelative = 2074;
constexpr UINT kIdcScaleOnScreen = 1915;
constexpr UINT kIdcAngleOnScreen = 1924;
constexpr UINT kIdcX = 1644;
constexpr UINT kIdcY = 1633;
constexpr UINT kIdcScale = 1623;
constexpr UINT kIdcAngle = 1642;

constexpr wchar_t kPdfDefaultExt[] = L"pdf(*.pdf)|*.pdf";
constexpr wchar_t kPdfFilter[] = L"PDF File(*.pdf)|*.pdf||";
constexpr wchar_t kPdfRefMenu[] = L"CMENU_DEFAULT_PDFREF";
constexpr wchar_t kPdfInsertKey[] = L"QN_DFT_PDF_INSERT";

constexpr double kTrueScale = 25.4;          // drawing units an inch: true size in millimetres
constexpr double kPlaceholderWidth = 210;    // a page item before it is measured
constexpr double kPlaceholderHeight = 297;
constexpr std::int64_t kMaxPdfBytes = 0xFFFFFFFFll;  // 4294967295 bytes and more are refused
constexpr double kPagePointsPerInch = 72;

// --- files and paths ---------------------------------------------------------------------
// ".pdf" in any letter case.
bool HasPdfExtension(const std::wstring& path);
// A non-empty path of an existing file with a ".pdf" extension, tested as it stands.
bool IsExistingPdfFile(const std::wstring& path);
// Whether a file of this many bytes is refused (a failed size query, -1, is refused too).
bool IsRefusedPdfSize(std::int64_t bytes);
// A stored path as it is opened: a relative one against the folder of the drawing's file
// (canonicalised); an absolute one, or any path of a drawing without a file, as it is.
std::wstring ResolvePdfPath(const std::wstring& drawingFile, const std::wstring& stored);
// The file-name part of a path ('/' and '\' both separate).
std::wstring PdfFileName(const std::wstring& path);
// Whether two definitions (stored path, page text) name the same file and page: the
// resolved paths and the page texts equal, with case.
bool SamePdfPage(const std::wstring& drawingFile, const std::wstring& pathA, const std::wstring& pageA,
                 const std::wstring& pathB, const std::wstring& pageB);
// The page text of a 0-based page index: the 1-based number ("%d").
std::wstring PageText(int index);

// --- the insert command ----------------------------------------------------------------
// A page to insert: 0-based index and its size in inches (placeholders until measured).
struct PageItem {
    int index = 0;
    double width = kPlaceholderWidth;
    double height = kPlaceholderHeight;
    bool measured = false;   // the page loaded and was measured
};
// A typed scale: its absolute value; below the tolerance (0 included) or not finite, 25.4.
double TypedScale(double value, double tolerance);
// The scale from a distance on screen over the page width: |d / w|; nothing (ask again)
// when it is 0 or cannot be computed.
std::optional<double> ScaleFromDistance(double distance, double width);
// The angle in degrees (0 to 360) from (x0, y0) to (x1, y1).
double AngleDegreesTo(double x0, double y0, double x1, double y1);
// The pages chosen in the dialog, in list order; page 0 alone when none is chosen.
std::vector<PageItem> PagesFromSelection(const std::vector<int>& selected);

// The state the command keeps between runs: three switches (4 bytes each), then the
// insertion point, the scale and the angle (8 bytes each), 44 bytes in all.
struct InsertState {
    int pointOnScreen = 1, scaleOnScreen = 0, angleOnScreen = 0;
    double x = 0, y = 0, scale = kTrueScale, angle = 0;
};
constexpr std::size_t kInsertStateBytes = 3 * 4 + 4 * 8;
std::array<std::uint8_t, kInsertStateBytes> EncodeInsertState(const InsertState& s);
// Nothing for a state that is short or makes no sense (a switch not 0 or 1, a value that
// is not finite, a scale not above 0).
std::optional<InsertState> DecodeInsertState(const std::uint8_t* bytes, std::size_t count);

// --- the insert dialog -------------------------------------------------------------------
// The page list's client area (pixels), the spacing the thumbnails are laid out with at
// a DPI scale of 1, and the vertical scroll bar's width.
constexpr int kPageListWidth = 372;
constexpr int kPageListHeight = 336;
constexpr int kThumbnailSpacing = 4;
constexpr int kScrollBarWidth = 17;

// Thumbnails three to a row: w := (client width − 4 s) / 3, less the vertical scroll bar's
// width first when there are more than 9 pages; h := (client height − 3 s) / 3; square
// images of w × w, icon spacing (w + s, h + s). Divisions round toward zero; sizes below
// 1 become 1.
struct ThumbnailLayout {
    int imageSide = 1;
    int spacingX = 1, spacingY = 1;
};
ThumbnailLayout LayoutThumbnails(int clientWidth, int clientHeight, int pageCount, int spacing, int scrollBarWidth);
// The stride of a 24-bit row: ((w × 24 + 31) / 32) × 4 bytes.
int Dib24Stride(int width);

// --- snap switch and edit object ---------------------------------------------------------
// The PDF snap switch flipped: on (-1) unless it was on; any other value counts as off.
VARIANT_BOOL FlipPdfSnap(VARIANT_BOOL value);
// What EditObject answers in an edit mode: S_OK for 0 and 1, E_FAIL for any other.
HRESULT PdfEditModeResult(LONG mode);

}  // namespace qn::pdf
