// The rules of the raster-image commands as plain functions: which files are taken, the
// names a new image definition may have, the paths relative to the drawing, sizes between
// pixels and millimetres, the frame of a placed image, the largest placement of a
// definition, the saved state of the insert command and the free-memory probe. No host
// objects: the commands (image_*.cpp) wire host calls to these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn/com.h"

namespace qn::images {

// --- string ids of the image commands -------------------------------------------------
constexpr UINT kStrNameTaken = 804;          // name dialog: the name is a definition's already
constexpr UINT kStrNameEmpty = 805;
constexpr UINT kStrImageNotFound = 5887;     // "<5887>: "path" !"
constexpr UINT kStrInsertPointPrompt = 5888;
constexpr UINT kStrScalePrompt = 5889;
constexpr UINT kStrAnglePrompt = 5890;
constexpr UINT kStrNoImage = 5897;           // define dialog: the shown path before a choice
constexpr UINT kStrNoRelativePath = 5898;
constexpr UINT kStrSelectImages = 5605;      // image quality: the selection prompt
constexpr UINT kStrLowMemory = 7233;
constexpr UINT kStrAllImages = 33579;        // the file filter's first entry
// The image manager: column headers, refusals, the detach question.
constexpr UINT kStrColumnName = 5926;
constexpr UINT kStrColumnEmbedded = 7692;
constexpr UINT kStrColumnRelative = 7693;
constexpr UINT kStrColumnPath = 7694;
constexpr UINT kStrColumnRelativePath = 6684;
constexpr UINT kStrEmbedFileMissing = 7690;
constexpr UINT kStrDrawingNotSaved = 7691;
constexpr UINT kStrOtherRoot = 7698;
constexpr UINT kStrDetachQuestion = 7695;    // format with the path
constexpr UINT kStrDetachCaption = 7696;
constexpr UINT kStrDetachInUse = 7697;
// Ours: refusals the commands make beyond the listed ones.
constexpr UINT kStrImageUnreadable = 5899;   // format: the path, the reason
constexpr UINT kStrScaleNotPositive = 5900;
constexpr UINT kStrImageNoSize = 5901;       // format: the path
constexpr UINT kStrUnembedLosesImage = 7699; // format: the path; yes/no

// The drafting configuration's value that gives the insert command its first resample
// option (a VARIANT_BOOL).
constexpr const wchar_t* kCfgImageResample = L"ImageResample";

// Texts equal without regard to case (paths of stored drawings, names of definitions).
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

// --- files ----------------------------------------------------------------------------
// A path whose extension is one of the accepted ones (".bmp", ".dib", ".jpg", ".jpeg",
// ".gif", ".png", ".tiff", ".tif", without regard to case).
bool HasImageExtension(std::wstring_view path);
// An existing file (not a folder) with an accepted extension.
bool IsImageFile(const std::wstring& path);
// The file name without folder and extension ("" for "").
std::wstring FileStem(std::wstring_view path);
// The refusal of a file that cannot be inserted: prefix, ": \"", path, "\" !".
std::wstring ImageNotFoundText(const std::wstring& prefix, const std::wstring& path);
// The file chooser's filter: the first entry's words (string 33579), then the formats,
// with '|' separators (the chooser reads them as the NULs of the classic form).
std::wstring ImageFileFilter(const std::wstring& allImages);
// A resource text's placeholders (%s, %d) replaced by the arguments in order ("%%" is "%").
std::wstring FormatMessageText(const std::wstring& pattern, const std::vector<std::wstring>& args);
// Text with every occurrence of noRelative + ":\t" taken out.
std::wstring StripNoRelativeMark(std::wstring text, const std::wstring& noRelative);

// The path of the image relative to the drawing's folder ("./x.png", "../c/x.png"), by
// the platform's path rules; the image path unchanged when the two have no common root or
// the drawing path is empty.
std::wstring MakeRelativeImagePath(const std::wstring& imagePath, const std::wstring& drawingPath);
// Whether a relative path can be made: the drawing's file exists and both paths have the
// same root.
bool CanRelateToDrawing(const std::wstring& imagePath, const std::wstring& drawingPath, bool drawingExists);

// --- definition names -------------------------------------------------------------------
struct DefinitionEntry {
    std::wstring path;
    std::wstring name;
};

struct NameCheck {
    bool keep = true;        // the image may keep its name without asking
    std::wstring stem;       // the name to use (the definition's own when the file is in the drawing)
    int counter = 0;         // the suggestion's number when asking
    bool fileInDrawing = false;
};
// For an image path among the drawing's definitions: a definition of the same file (no
// case) gives its name and keeps it; else every definition whose name contains the stem
// (with case) is a clash, numbered 1 or the number after its last "_" plus one, and the
// highest number is offered.
NameCheck CheckImageName(const std::vector<DefinitionEntry>& definitions, const std::wstring& imagePath, int counter = 0);
// "stem_counter".
std::wstring SuggestedImageName(const std::wstring& stem, int counter);
// The name dialog's refusal of a name (after trimming): kStrNameEmpty, kStrNameTaken when
// it equals without regard to case the stem of a definition's path or a definition's
// name, else 0.
UINT RefuseImageName(const std::wstring& name, const std::vector<DefinitionEntry>& definitions);
// Blanks taken off both ends.
std::wstring TrimName(const std::wstring& name);

// The name and path of a separate copy of a definition: stem "_" 32 upper-case hex digits
// of the GUID, in the old folder with the old extension.
std::wstring UniqueCopyName(const std::wstring& path, const GUID& id);
std::wstring UniqueCopyPath(const std::wstring& path, const std::wstring& name);

// --- sizes ------------------------------------------------------------------------------
constexpr double kDefaultImageDpi = 150;
double DpiOrDefault(double dpi);   // 150 for 0, negative or not finite
double PixelsToMm(double pixels, double dpi);
double MmToPixels(double mm, double dpi);
// A resample size from a wanted size in pixels: rounded, at least 1, at most the source
// (when the source size is known).
LONG ResamplePixels(double wanted, LONG source);

struct Point2 {
    double x = 0, y = 0;
};
// The frame of a placed image: lower left, upper left (the insertion point), upper right.
struct ImageFrame {
    Point2 lowerLeft, upperLeft, upperRight;
};
// The frame of an image w × h millimetres at the insertion point, scaled and turned about
// the insertion point by angle (radians).
ImageFrame ComputeImageFrame(Point2 insertion, double w, double h, double scale, double angle);
// The scale a second point gives: its distance from the insertion point over the width.
double ScaleFromPoint(Point2 insertion, Point2 second, double width);
// The angle in degrees from the insertion point to a point, in [0, 360).
double AngleDegreesTo(Point2 insertion, Point2 p);
// A size or scale that can be placed: finite and above 0.
bool IsPlaceableSize(double v);

// The largest width (upper left to upper right) and height (lower left to upper left) of
// the placements; found is false when none has a positive size.
struct Placement {
    double width = 0, height = 0;
    bool found = false;
};
Placement LargestPlacement(const std::vector<ImageFrame>& frames);

// --- the insert command's saved state ---------------------------------------------------
struct InsertState {
    std::int32_t resample = 0;
    std::int32_t pointOnScreen = 1;
    std::int32_t scaleOnScreen = 0;
    std::int32_t angleOnScreen = 0;
    double x = 0, y = 0;
    double scale = 1.0;
    double angle = 0;
    std::int32_t preview = 1;
    std::int32_t newCopy = 0;
};
constexpr std::size_t kInsertStateBytes = 4 * 4 + 4 * 8 + 2 * 4;
// Little-endian, in the order of the members.
std::vector<std::uint8_t> EncodeInsertState(const InsertState& s);
// False (and *out unchanged) for bytes of another size or values that make no sense (a
// switch other than 0 or 1, a coordinate or angle that is not finite, a scale not above 0).
bool DecodeInsertState(const std::uint8_t* bytes, std::size_t size, InsertState* out);

// --- free memory ----------------------------------------------------------------------
// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);
// This machine's available memory; empty when it cannot be read.
std::optional<std::uint64_t> AvailableMemoryBytes();
// Less than 100 MiB.
bool IsLowOnMemory(std::uint64_t availableBytes);

}  // namespace qn::images
