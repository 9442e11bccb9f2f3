/*
 * Calculations on image names, paths, sizes, saved settings and free memory, as free functions
 * that keep no state between calls. CheckImageName yields a stem and a counter that
 * SuggestedImageName joins into a name, while RefuseImageName judges a finished one. The size
 * conversions pass their resolution through DpiOrDefault, so they never divide by zero.
 * EncodeInsertState and DecodeInsertState depend on the same field order, and a change to one
 * needs the same change in the other.
 */
#include "image_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qn/comapi.h"
#include "qn/os/image.h"
#include "qn/os/paths.h"

namespace qn::images {

namespace {


// The integer at the start of text, as the C library's atoi reads it (blanks, a sign,
// digits; 0 when there are none), clamped to int.
int LeadingInt(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long v = 0;
    // Held at 2^31 on every step, so a long run of digits cannot overflow. That is one above the
    // largest int, which keeps the smallest int reachable once the sign is applied.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) v = std::min<long long>(v * 10 + (text[i] - L'0'), 1LL << 31);
    v = negative ? -v : v;
    return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// Compares character by character after towlower, which follows the C locale; texts of different
// length are never equal.
bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

// --- files ----------------------------------------------------------------------------
bool HasImageExtension(std::wstring_view path) {
    return qn::os::IsImageFileExtension(qn::os::PathFindExtension(path));
}

bool IsImageFile(const std::wstring& path) {
    std::error_code ec;
    // With the error code overload, a file status that cannot be read gives false instead of an
    // exception.
    return !path.empty() && HasImageExtension(path) && std::filesystem::is_regular_file(qn::os::NativePath(path), ec);
}

std::wstring FileStem(std::wstring_view path) {
    std::wstring name = qn::os::PathFindFileName(path);
    // The extension is looked up in the bare file name, so a dot in a folder name cannot be taken
    // for one.
    name.resize(name.size() - qn::os::PathFindExtension(name).size());
    return name;
}

std::wstring ImageNotFoundText(const std::wstring& prefix, const std::wstring& path) {
    return prefix + L": \"" + path + L"\" !";
}

std::wstring ImageFileFilter(const std::wstring& allImages) {
    return allImages +
           L"(*.*)|*.bmp;*.dib;*.jpg;*.jpeg;*.gif;*.png;*.tiff;*.tif|BMP(*.bmp;*.dib)|*.bmp;*.dib|"
           L"JPEG(*.JPG;*.JPEG)|*.jpg;*.jpeg|GIF(*.gif)|*.gif|PNG(*.png)|*.png|TIFF(*.tiff;*.tif)|*.tiff;*.tif|";
}

// Fills %s and %d alike with the next argument and turns %% into one percent sign; other percent
// signs are copied. A placeholder without an argument vanishes and surplus arguments are ignored:
// "%d of %s" with only "3" gives "3 of ".
std::wstring FormatMessageText(const std::wstring& pattern, const std::vector<std::wstring>& args) {
    std::wstring out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == L'%' && i + 1 < pattern.size()) {
            const wchar_t k = pattern[i + 1];
            if (k == L'%') {
                out += L'%';
                ++i;
                continue;
            }
            if (k == L's' || k == L'd') {
                if (next < args.size()) out += args[next++];
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::wstring StripNoRelativeMark(std::wstring text, const std::wstring& noRelative) {
    const std::wstring mark = noRelative + L":\t";
    // The search resumes where the mark was erased, since the following text has moved there. The
    // mark holds at least the colon and tab, so it is never empty and the loop ends.
    for (std::size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at)) text.erase(at, mark.size());
    return text;
}

std::wstring MakeRelativeImagePath(const std::wstring& imagePath, const std::wstring& drawingPath) {
    std::wstring rel;
    // Without a drawing path, or when no relative path can be formed, the caller gets the image
    // path back unchanged.
    if (drawingPath.empty() ||
        !qn::os::PathRelativePathTo(&rel, drawingPath, FILE_ATTRIBUTE_NORMAL, imagePath, FILE_ATTRIBUTE_NORMAL))
        return imagePath;
    return rel;
}

bool CanRelateToDrawing(const std::wstring& imagePath, const std::wstring& drawingPath, bool drawingExists) {
    return drawingExists && qn::os::PathIsSameRoot(imagePath, drawingPath);
}

// --- definition names -------------------------------------------------------------------
NameCheck CheckImageName(const std::vector<DefinitionEntry>& definitions, const std::wstring& imagePath, int counter) {
    NameCheck out;
    out.stem = FileStem(imagePath);
    out.counter = counter;
    bool clash = false;
    for (const DefinitionEntry& d : definitions) {
        // A definition that already uses this file settles the matter at once: its own name is
        // returned, whatever clashes came before.
        if (EqualNoCase(d.path, imagePath)) {
            out.stem = d.name;
            out.keep = true;
            out.fileInDrawing = true;
            return out;
        }
        // An empty stem would be found in every name, so it is skipped. The match is
        // case-sensitive and may lie anywhere in the name.
        if (out.stem.empty() || d.name.find(out.stem) == std::wstring::npos) continue;
        int candidate = 1;
        // The number after the last underscore, plus one, is the candidate. With stem "plan" and
        // counter 1, "plan_3" gives 4 and "plan" gives 1, so the counter ends at 4. Text after the
        // underscore that is no number reads as 0 and gives 1. The sum is made in long long so
        // that the largest int cannot overflow.
        if (auto bar = d.name.rfind(L'_'); bar != std::wstring::npos)
            candidate = static_cast<int>(std::min<long long>(static_cast<long long>(LeadingInt(std::wstring_view(d.name).substr(bar + 1))) + 1, INT32_MAX));
        out.counter = std::max(out.counter, candidate);
        clash = true;
    }
    out.keep = !clash;
    return out;
}

std::wstring SuggestedImageName(const std::wstring& stem, int counter) { return fmt::format(L"{}_{}", stem, counter); }

std::wstring TrimName(const std::wstring& name) {
    auto blank = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
    auto b = std::find_if_not(name.begin(), name.end(), blank);
    // In an all-blank name b is the end and e the beginning, so the test below yields an empty
    // string.
    auto e = std::find_if_not(name.rbegin(), name.rend(), blank).base();
    return b < e ? std::wstring(b, e) : std::wstring();
}

// Returns the id of the message to show, or 0 when the name can be used. The file stem of each
// definition is reserved along with its name, even if the definition was named differently.
UINT RefuseImageName(const std::wstring& name, const std::vector<DefinitionEntry>& definitions) {
    const std::wstring n = TrimName(name);
    if (n.empty()) return kStrNameEmpty;
    for (const DefinitionEntry& d : definitions)
        if (EqualNoCase(n, FileStem(d.path)) || EqualNoCase(n, d.name)) return kStrNameTaken;
    return 0;
}

std::wstring UniqueCopyName(const std::wstring& path, const GUID& id) {
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    std::wstring hex;
    // Dropping braces and hyphens leaves the 32 hexadecimal digits of the id.
    for (const wchar_t* p = text; *p; ++p)
        if (*p != L'{' && *p != L'}' && *p != L'-') hex += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return FileStem(path) + L"_" + hex;
}

std::wstring UniqueCopyPath(const std::wstring& path, const std::wstring& name) {
    std::wstring folder = path;
    std::wstring ext = qn::os::PathFindExtension(path);
    if (!qn::os::PathRemoveFileSpec(&folder)) folder.clear();
    // A path without a folder gives a bare file name, with the original extension kept.
    if (folder.empty()) return name + ext;
    qn::os::PathAppend(&folder, name + ext);
    return folder;
}

// --- sizes ------------------------------------------------------------------------------
double DpiOrDefault(double dpi) { return std::isfinite(dpi) && dpi > 0 ? dpi : kDefaultImageDpi; }
// 300 pixels at 150 dpi are 50.8 mm; MmToPixels reverses this when given the same resolution.
double PixelsToMm(double pixels, double dpi) { return pixels / DpiOrDefault(dpi) * 25.4; }
double MmToPixels(double mm, double dpi) { return mm / 25.4 * DpiOrDefault(dpi); }

LONG ResamplePixels(double wanted, LONG source) {
    // Halves round up and NaN becomes 1. A source of 0 or less sets no cap. The last clamp keeps
    // at least one pixel and makes the cast to LONG fit, even for an infinite value.
    double v = std::isnan(wanted) ? 1 : std::trunc(wanted + 0.5);
    if (source > 0) v = std::min(v, static_cast<double>(source));
    v = std::clamp(v, 1.0, static_cast<double>(INT32_MAX));
    return static_cast<LONG>(v);
}

// The insertion point is the upper left corner, y points up and the angle is in radians. At (10,
// 10) with w 4, h 2, scale 2 and angle 0, the lower left is (10, 6) and the upper right (18, 10).
ImageFrame ComputeImageFrame(Point2 ins, double w, double h, double scale, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    auto turn = [&](double dx, double dy) { return Point2{ins.x + dx * c - dy * s, ins.y + dx * s + dy * c}; };
    ImageFrame f;
    f.upperLeft = ins;
    f.lowerLeft = turn(0, -scale * h);
    f.upperRight = turn(scale * w, 0);
    return f;
}

double ScaleFromPoint(Point2 ins, Point2 second, double width) {
    // Written as a negation so that a NaN width is caught too. The resulting 0 fails
    // IsPlaceableSize.
    if (!(width > 0)) return 0;
    return std::hypot(second.x - ins.x, second.y - ins.y) / width;
}

double AngleDegreesTo(Point2 ins, Point2 p) {
    double a = std::atan2(p.y - ins.y, p.x - ins.x);
    // atan2 gives negative angles below the horizontal; a full turn is added, so straight down is
    // 270 and not -90.
    if (a < 0) a += 2 * std::numbers::pi;
    return a * 180 / std::numbers::pi;
}

bool IsPlaceableSize(double v) { return std::isfinite(v) && v > 0; }

Placement LargestPlacement(const std::vector<ImageFrame>& frames) {
    Placement out;
    for (const ImageFrame& f : frames) {
        const double w = std::hypot(f.upperRight.x - f.upperLeft.x, f.upperRight.y - f.upperLeft.y);
        const double h = std::hypot(f.upperLeft.x - f.lowerLeft.x, f.upperLeft.y - f.lowerLeft.y);
        // Lengths are measured along the frame's edges, so rotation does not matter. A zero or NaN
        // length fails the comparison, and found stays false if no edge has a usable length.
        if (w - out.width > 1e-12) out.width = w, out.found = true;
        if (h - out.height > 1e-12) out.height = h, out.found = true;
    }
    return out;
}

// --- the insert command's saved state ---------------------------------------------------
namespace {
void Put(std::vector<std::uint8_t>& b, const void* v, std::size_t n) {
    // The platforms this builds on are little-endian, as the stream format is.
    const auto* p = static_cast<const std::uint8_t*>(v);
    b.insert(b.end(), p, p + n);
}
// Reads one value and moves p past it. memcpy is used because p need not be aligned for T. Nothing
// is checked here, so the caller must have verified the size.
template <class T>
T Get(const std::uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}
}  // namespace

// Writes four integers, four doubles and two integers one by one, 56 bytes in all, so no struct
// padding gets into the stream.
std::vector<std::uint8_t> EncodeInsertState(const InsertState& s) {
    std::vector<std::uint8_t> b;
    for (std::int32_t v : {s.resample, s.pointOnScreen, s.scaleOnScreen, s.angleOnScreen}) Put(b, &v, 4);
    for (double v : {s.x, s.y, s.scale, s.angle}) Put(b, &v, 8);
    for (std::int32_t v : {s.preview, s.newCopy}) Put(b, &v, 4);
    return b;
}

bool DecodeInsertState(const std::uint8_t* bytes, std::size_t size, InsertState* out) {
    // The exact size is required before the first Get, which would otherwise read past the end.
    if (!bytes || size != kInsertStateBytes) return false;
    const std::uint8_t* p = bytes;
    InsertState s;
    s.resample = Get<std::int32_t>(p);
    s.pointOnScreen = Get<std::int32_t>(p);
    s.scaleOnScreen = Get<std::int32_t>(p);
    s.angleOnScreen = Get<std::int32_t>(p);
    s.x = Get<double>(p);
    s.y = Get<double>(p);
    s.scale = Get<double>(p);
    s.angle = Get<double>(p);
    s.preview = Get<std::int32_t>(p);
    s.newCopy = Get<std::int32_t>(p);
    // Flags must be exactly 0 or 1. As s is a local copy, a refused stream leaves *out untouched.
    for (std::int32_t v : {s.resample, s.pointOnScreen, s.scaleOnScreen, s.angleOnScreen, s.preview, s.newCopy})
        if (v != 0 && v != 1) return false;
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.angle) || !IsPlaceableSize(s.scale)) return false;
    *out = s;
    return true;
}

// --- free memory ----------------------------------------------------------------------
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) {
    std::size_t at = 0;
    while (at < meminfo.size()) {
        std::size_t end = meminfo.find('\n', at);
        std::string_view line = meminfo.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Advanced before the line is examined, so the continue below moves on to the next line; a
        // last line without a newline ends the loop.
        at = end == std::string_view::npos ? meminfo.size() : end + 1;
        constexpr std::string_view key = "MemAvailable:";
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::uint64_t kb = 0;
        std::size_t digits = 0;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
            if (kb > (UINT64_MAX >> 10) / 10) return std::nullopt;
            kb = kb * 10 + static_cast<std::uint64_t>(line[i] - '0');
        }
        // Once the key is found its line decides: a missing number or another unit gives no value,
        // and later lines are not tried.
        if (digits == 0) return std::nullopt;
        while (i < line.size() && line[i] == ' ') ++i;
        if (line.substr(i, 2) != "kB") return std::nullopt;
        // The kernel's kB is 1024 bytes, so 16 kB gives 16384.
        return kb << 10;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> AvailableMemoryBytes() {
    std::ifstream f("/proc/meminfo");
    // An unreadable file gives no value rather than 0, which IsLowOnMemory would count as low.
    if (!f) return std::nullopt;
    std::ostringstream text;
    text << f.rdbuf();
    return ParseMemAvailable(text.str());
}

bool IsLowOnMemory(std::uint64_t availableBytes) {
    // The limit is 100 MiB: 64 MiB leaves 36 and is low, while exactly 100 MiB leaves 0 and is
    // not.
    return 100.0 - static_cast<double>(availableBytes) / 1048576.0 > 1e-12;
}

}  // namespace qn::images
