/*
 * Computes the answers the PDF commands and the insert dialog share, from arguments alone except
 * for the file tests, which ask the file system. Paths are resolved against the drawing's folder
 * before they are opened or compared. Typed and measured numbers are screened for values that are
 * not finite, and the insert state is packed into fixed byte offsets that its encoder and decoder
 * must agree on.
 */
#include "pdf/pdf_rules.h"

#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <system_error>
#include <numbers>

#include "qn/os/paths.h"

namespace qn::pdf {

bool HasPdfExtension(const std::wstring& path) {
    // Keeps the subtraction below from wrapping round on a short path.
    if (path.size() < 4) return false;
    std::wstring ext = path.substr(path.size() - 4);
    for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    return ext == L".pdf";
}

bool IsExistingPdfFile(const std::wstring& path) {
    if (path.empty() || !HasPdfExtension(path) || !qn::os::PathFileExists(path)) return false;
    std::error_code ec;
    // The error_code overload does not throw on a failed query; it returns false, so the path then
    // counts as a file.
    return !std::filesystem::is_directory(qn::os::NativePath(path), ec);
}

bool IsRefusedPdfSize(std::int64_t bytes) { return bytes < 0 || bytes >= kMaxPdfBytes; }

std::wstring ResolvePdfPath(const std::wstring& drawingFile, const std::wstring& stored) {
    if (stored.empty() || !qn::os::PathIsRelative(stored) || drawingFile.empty()) return stored;
    std::wstring dir = drawingFile;
    // When no folder can be split off the drawing's path, the stored path is returned as it is.
    if (!qn::os::PathRemoveFileSpec(&dir)) return stored;
    return qn::os::PathCanonicalize(qn::os::PathCombine(dir, stored));
}

std::wstring PdfFileName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"/\\");
    // A path that ends in a separator gives an empty name, which FillCombo skips.
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool SamePdfPage(const std::wstring& drawingFile, const std::wstring& pathA, const std::wstring& pageA,
                 const std::wstring& pathB, const std::wstring& pageB) {
    // Resolving both sides first lets a relative and an absolute spelling of one file match.
    return pageA == pageB && ResolvePdfPath(drawingFile, pathA) == ResolvePdfPath(drawingFile, pathB);
}

// Widened before the addition, so the largest int does not overflow.
std::wstring PageText(int index) { return std::to_wstring(static_cast<long long>(index) + 1); }

double TypedScale(double value, double tolerance) {
    const double s = std::fabs(value);
    return std::isfinite(s) && s >= tolerance ? s : kTrueScale;
}

std::optional<double> ScaleFromDistance(double distance, double width) {
    if (!std::isfinite(distance) || !std::isfinite(width) || width == 0) return std::nullopt;
    // The sign is dropped: -17 over a width of 8.5 gives 2. The quotient is tested again because
    // it can overflow or vanish even with finite operands.
    const double s = std::fabs(distance / width);
    if (!std::isfinite(s) || s == 0) return std::nullopt;
    return s;
}

double AngleDegreesTo(double x0, double y0, double x1, double y1) {
    double a = std::atan2(y1 - y0, x1 - x0);
    // atan2 gives -pi to pi; negative angles are moved up a full turn. From (0, 0) to (0, -1) it
    // is -90 degrees, returned as 270.
    if (a < 0) a += 2 * std::numbers::pi;
    return a * 180 / std::numbers::pi;
}

std::vector<PageItem> PagesFromSelection(const std::vector<int>& selected) {
    std::vector<PageItem> pages;
    for (int i : selected) pages.push_back(PageItem{i});
    if (pages.empty()) pages.push_back(PageItem{0});
    return pages;
}

namespace {
void Put32(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    // Low byte first whatever the machine's byte order: 1 is stored as 1, 0, 0, 0. The unsigned
    // copy keeps the shifts well defined for negative values.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
std::int32_t Get32(const std::uint8_t* p) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= std::uint32_t(p[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}
void PutD(std::uint8_t* p, double v) {
    std::uint64_t u = 0;
    // Copies the bit pattern, which a pointer cast could not do without breaking the aliasing
    // rules.
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
double GetD(const std::uint8_t* p) {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= std::uint64_t(p[i]) << (8 * i);
    double v = 0;
    std::memcpy(&v, &u, 8);
    return v;
}
}  // namespace

std::array<std::uint8_t, kInsertStateBytes> EncodeInsertState(const InsertState& s) {
    std::array<std::uint8_t, kInsertStateBytes> b{};
    // The offsets are the stored format and must match DecodeInsertState: switches at 0, 4 and 8,
    // doubles from 12 on, the last ending at byte 44.
    Put32(&b[0], s.pointOnScreen);
    Put32(&b[4], s.scaleOnScreen);
    Put32(&b[8], s.angleOnScreen);
    PutD(&b[12], s.x);
    PutD(&b[20], s.y);
    PutD(&b[28], s.scale);
    PutD(&b[36], s.angle);
    return b;
}

std::optional<InsertState> DecodeInsertState(const std::uint8_t* bytes, std::size_t count) {
    // A longer buffer is accepted and its extra bytes are ignored.
    if (!bytes || count < kInsertStateBytes) return std::nullopt;
    InsertState s;
    s.pointOnScreen = Get32(&bytes[0]);
    s.scaleOnScreen = Get32(&bytes[4]);
    s.angleOnScreen = Get32(&bytes[8]);
    s.x = GetD(&bytes[12]);
    s.y = GetD(&bytes[20]);
    s.scale = GetD(&bytes[28]);
    s.angle = GetD(&bytes[36]);
    for (int v : {s.pointOnScreen, s.scaleOnScreen, s.angleOnScreen})
        if (v != 0 && v != 1) return std::nullopt;
    for (double v : {s.x, s.y, s.scale, s.angle})
        if (!std::isfinite(v)) return std::nullopt;
    if (!(s.scale > 0)) return std::nullopt;
    return s;
}

ThumbnailLayout LayoutThumbnails(int clientWidth, int clientHeight, int pageCount, int spacing, int scrollBarWidth) {
    ThumbnailLayout l;
    int usable = clientWidth;
    // With 12 pages, width 372, height 336, spacing 4 and a bar of 17, 355 is usable: the side is
    // (355 - 16) / 3 = 113 and the icon spacing 117 by 112. With 9 pages the side is 118.
    if (pageCount > 9) usable -= scrollBarWidth;
    const int w = (usable - 4 * spacing) / 3;
    const int h = (clientHeight - 3 * spacing) / 3;
    l.imageSide = w < 1 ? 1 : w;
    l.spacingX = l.imageSide + spacing;
    l.spacingY = (h < 1 ? 1 : h) + spacing;
    return l;
}

// Rounds the row up to whole 4-byte units: width 113 needs 339 bytes and gets 2743 / 32 = 85
// units, or 340 bytes.
int Dib24Stride(int width) { return (width * 24 + 31) / 32 * 4; }

VARIANT_BOOL FlipPdfSnap(VARIANT_BOOL value) { return value == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE; }

HRESULT PdfEditModeResult(LONG mode) { return mode == 0 || mode == 1 ? S_OK : E_FAIL; }

}  // namespace qn::pdf
