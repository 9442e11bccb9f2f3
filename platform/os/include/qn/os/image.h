// Raster image files: what a file holds (size, bands, resolution), its pixels decoded to
// 8-bit RGB or BGRA at full size or resampled to a given size, and PNG, JPEG and TIFF
// output. The image definitions of the drawing and the virtual printers stand on this.
//
// What this implementation does:
//   - Reads BMP and DIB (a reader of its own, bounded; a packed DIB, the clipboard's bitmap
//     form without a file header, too), PNG, JPEG, GIF and TIFF (libvips).
//     The format is told by the file's content, never by its name; any other content is
//     ImageError::NotAnImage. Only these four libvips loaders ever run (libvips' loaders
//     for other formats are blocked in this process), and the libvips operation cache is
//     off, so a file rewritten on disk is read anew.
//   - Resolution is the one the file stores: PNG pHYs in metres, JPEG JFIF density in
//     inches or centimetres or EXIF resolution, TIFF resolution tags, BMP pixels per
//     metre. A file that stores none (PNG without pHYs, JFIF with aspect units only, GIF,
//     TIFF without a unit, BMP with 0) has no resolution: ImageInfo::resolution is empty,
//     never a made-up 72 dpi. Values stored per metre or centimetre are rounded to 0.01 dpi
//     (a PNG written at 300 dpi stores 11811 per metre and reads back as 300).
//   - Decoding is bounded by ImageDecodeLimits (pixels of the stored raster, bytes of the
//     pixels handed back and of what the BMP reader holds), checked from the header before
//     any pixel is decoded. A damaged or truncated file fails with a message; nothing is
//     handed back half decoded. Multi-page TIFF and animated GIF give their first page.
//   - Stored orientation (EXIF) is not applied: rows come as stored.
//   - Paths are UTF-8.
//
// Every call is safe to make from any thread; libvips is started on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::os {

enum class ImageFormat { Unknown, Bmp, Png, Jpeg, Gif, Tiff };

// "BMP", "PNG", "JPEG", "GIF", "TIFF", "unknown".
const char* ImageFormatName(ImageFormat format);

// The extensions the image commands accept, with their dot, compared without regard to
// case: ".bmp", ".dib", ".jpg", ".jpeg", ".gif", ".png", ".tiff", ".tif".
bool IsImageFileExtension(std::wstring_view extension);
bool IsImageFileExtension(std::string_view extension);

// Why a call failed.
enum class ImageError {
    None,
    NotFound,         // no such file, or it cannot be opened
    ReadFailed,       // an I/O error while reading
    NotAnImage,       // content of no format read here
    Unsupported,      // a format read here, in a variant that is not (BMP with JPEG data ...)
    Damaged,          // structure that cannot be read, data that does not decode
    Truncated,        // the file ends before its data does
    TooLarge,         // over the decode limits
    InvalidArgument,  // a request that makes no sense (negative size, empty raster ...)
    WriteFailed,      // encoding or writing the output failed
};

struct ImageResult {
    ImageError error = ImageError::None;
    std::string message;  // for the user: what failed and why; empty on success
    bool ok() const { return error == ImageError::None; }
};

// Bounds of one decode. The defaults fit a large scan (a 10000 × 10000 raster) and refuse
// what only a broken or hostile file declares.
struct ImageDecodeLimits {
    std::uint64_t maxPixels = 100'000'000;       // width × height of the stored raster
    std::uint64_t maxBytes = std::uint64_t{1} << 30;  // pixels handed back, and held while reading BMP
};

// The process-wide limits, used when a request names none. Thread-safe.
ImageDecodeLimits DefaultImageDecodeLimits();
void SetDefaultImageDecodeLimits(const ImageDecodeLimits& limits);

struct ImageResolution {
    double xDpi = 0;
    double yDpi = 0;
};

// What a file holds, read from its header.
struct ImageInfo {
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;           // pixels
    int height = 0;
    int bands = 0;           // samples per pixel as stored, alpha included (1 grey, 3 RGB, 4 CMYK or RGBA ...)
    int bitsPerSample = 0;   // 8 for 8-bit samples and for palette images
    bool hasAlpha = false;
    std::optional<ImageResolution> resolution;  // empty: the file stores none
};

enum class PixelLayout {
    Rgb8,                // 3 bytes R, G, B; alpha is composed over white
    Bgra8,               // 4 bytes B, G, R, A, straight alpha (opaque images get A = 255)
    Bgra8Premultiplied,  // the same with colour multiplied by alpha (cairo's ARGB32 on little-endian)
};

int BytesPerPixel(PixelLayout layout);

// Decoded pixels, top row first, rows of `stride` bytes (no padding: width × bytes per pixel).
struct RasterImage {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::Bgra8;
    std::size_t stride = 0;
    std::vector<std::uint8_t> pixels;
};

struct DecodeRequest {
    PixelLayout layout = PixelLayout::Bgra8;
    // 0 and 0: the stored size. Otherwise the raster is resampled to exactly this size;
    // one of them 0 is derived from the other keeping the aspect ratio.
    int width = 0;
    int height = 0;
    std::optional<ImageDecodeLimits> limits;  // empty: DefaultImageDecodeLimits()
};

// The header of a file or of bytes in memory (an embedded image). Checks the limits'
// pixel count too, so that an image that cannot be decoded is known as early as this.
ImageResult ReadImageInfo(const std::string& path, ImageInfo* info);
ImageResult ReadImageInfo(const void* data, std::size_t size, ImageInfo* info);

// Decodes (and resamples) the image; info, when given, receives the header as above.
// On failure *out is left empty.
ImageResult DecodeImage(const std::string& path, const DecodeRequest& request, RasterImage* out,
                        ImageInfo* info = nullptr);
ImageResult DecodeImage(const void* data, std::size_t size, const DecodeRequest& request, RasterImage* out,
                        ImageInfo* info = nullptr);

// Resamples decoded pixels to exactly width × height (same layout); the resampling of
// DecodeImage, for pixels already in memory.
ImageResult ResampleRaster(const RasterImage& in, int width, int height, RasterImage* out);

enum class TiffCompression { None, Deflate, Lzw };

struct EncodeRequest {
    ImageFormat format = ImageFormat::Png;  // Png, Jpeg or Tiff
    // Stored in the file; empty writes 96 dpi (the output formats always store one).
    std::optional<ImageResolution> resolution;
    int jpegQuality = 90;  // 1 to 100
    TiffCompression tiffCompression = TiffCompression::Deflate;
};

// Encodes the pixels (any layout; JPEG composes alpha over white).
ImageResult EncodeImage(const RasterImage& image, const EncodeRequest& request, std::vector<std::uint8_t>* bytes);
// The same written to path: through a temporary file beside it, renamed over path only when
// the whole file was written.
ImageResult EncodeImageFile(const RasterImage& image, const EncodeRequest& request, const std::string& path);

}  // namespace qn::os
