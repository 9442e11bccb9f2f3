// Raster images on libvips: header, decode, resample and encode (see qn/os/image.h).
#include "qn/os/image.h"

#include <fcntl.h>
#include <unistd.h>

#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "image_formats.h"

namespace qn::os {

using detail::BmpImage;
using detail::ByteSource;
using detail::FileSource;
using detail::HeaderFacts;
using detail::MemorySource;
using vips::VImage;

namespace {

// Turns image files or memory into packed pixel rasters, and rasters back into image files. A
// decode sniffs the format, reads the header, settles the output size, brings the pixels to 8-bit
// sRGB, resamples, reorders the bands and copies the result out. libvips images are lazy, so most
// of that only describes work that runs when WriteRaster or a save call asks for bytes; errors in
// the pixel data can surface that late, and memory lent to libvips must live until then. Encoding
// goes the other way and replaces the target through a temporary file.
std::mutex g_limitsMutex;
// Copied out and replaced as a whole under g_limitsMutex, so a running decode keeps the limits it
// started with.
ImageDecodeLimits g_limits;

void DropVipsLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Starts libvips once: only the loaders called by name below run (the others are blocked),
// results are not cached (a rewritten file is read anew), warnings are not printed (a
// failure reaches the caller as a message).
ImageResult StartVips() {
    // The outcome of the first start is kept for the life of the process: a failure is not
    // retried, and later callers get the same message. After call_once the string is only read, so
    // it needs no lock.
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        if (vips_init("qnos") != 0) {
            failure = vips_error_buffer();
            vips_error_clear();
            return;
        }
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          DropVipsLog, nullptr);
    });
    if (!failure.empty()) return {ImageError::ReadFailed, "the image library cannot start: " + failure};
    return {};
}

// Makes a libvips error text fit on one line: trailing newlines and blanks go, and inner newlines
// become semicolons, so "a\nb\n" turns into "a;b".
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (auto& c : s)
        if (c == '\n') c = ';';
    return s;
}

// A libvips failure while reading: truncation where its text says so, else damage.
ImageResult FromVipsRead(const std::string& subject, const vips::VError& e) {
    std::string what = Trim(e.what());
    // The match runs on a lower-case copy, so "Premature end" is found while the message keeps its
    // own spelling.
    std::string lower = what;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool truncated = lower.find("truncat") != std::string::npos || lower.find("premature") != std::string::npos ||
                     lower.find("end of") != std::string::npos || lower.find("not enough data") != std::string::npos;
    if (truncated) return {ImageError::Truncated, subject + "the file is truncated (" + what + ")"};
    return {ImageError::Damaged, subject + "the file is damaged or cannot be read (" + what + ")"};
}

// Puts the file's name or other subject before a failure's message; a success passes through
// unchanged.
ImageResult Prefixed(const std::string& subject, ImageResult r) {
    if (!r.ok()) r.message = subject + r.message;
    return r;
}

// Bits of one sample, not of a whole pixel. The default covers the 32-bit integer and float
// formats, and a complex format counts one of its two parts.
int BitsOf(VipsBandFormat f) {
    switch (f) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR: return 8;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT: return 16;
    case VIPS_FORMAT_DOUBLE:
    case VIPS_FORMAT_DPCOMPLEX: return 64;
    default: return 32;
    }
}

// One opened image: its header, and either libvips' lazy image or the BMP reader's pixels.
struct Opened {
    // Can be filled even when Open fails with TooLarge, so that a caller can still report the
    // dimensions.
    ImageInfo info;
    VImage image;   // valid unless BMP
    BmpImage bmp;   // BMP only
};

// decoding: a decode follows (the BMP reader reads the pixels, a JPEG must reach its end).
ImageResult Open(const ByteSource& src, const std::string* path, const ImageDecodeLimits& limits, bool decoding,
                 Opened* o) {
    const std::string subject = detail::MessageSubject(path);
    if (src.Size() == 0) return {ImageError::NotAnImage, subject + "the file is empty"};
    ImageFormat format = detail::SniffFormat(src);
    if (format == ImageFormat::Unknown) {
        // A source that cannot be read also sniffs as Unknown, so the read failure is asked for
        // first; otherwise it would be reported as a wrong format.
        if (src.Failed()) return {ImageError::ReadFailed, subject + "the file could not be read"};
        return {ImageError::NotAnImage, subject + "the file is not an image of a format that can be read (BMP, PNG, JPEG, GIF, TIFF)"};
    }
    if (format == ImageFormat::Bmp) {
        ImageResult r = detail::ReadBmp(src, limits, !decoding, &o->bmp);
        // Copied before the result is looked at, because Decode and Header pass the info on when
        // the error is TooLarge.
        o->info = o->bmp.info;
        return Prefixed(subject, r);
    }
    // These facts come from the project's own header readers, which run before libvips sees the
    // data and can refuse the file. GIF has no such step, so its facts keep their defaults.
    HeaderFacts facts;
    ImageResult r;
    if (format == ImageFormat::Png) r = detail::ReadPngFacts(src, &facts);
    else if (format == ImageFormat::Jpeg) r = detail::ReadJpegFacts(src, decoding, &facts);
    else if (format == ImageFormat::Tiff) r = detail::ReadTiffFacts(src, &facts);
    if (!r.ok()) return Prefixed(subject, r);
    // A start failure concerns the library and not the image, so it goes back without the subject.
    if (r = StartVips(); !r.ok()) return r;
    try {
        // A null path means that src is a MemorySource, and the cast below relies on it. libvips
        // borrows that memory, so the caller's buffer must outlive the image.
        vips::VSource source = path ? vips::VSource::new_from_file(path->c_str())
                                    : vips::VSource::new_from_memory(static_cast<const MemorySource&>(src).data(),
                                                                     static_cast<std::size_t>(src.Size()));
        // Each load call takes over its option object and frees it, so a new one is built per
        // call. Sequential access streams the rows from top to bottom, and fail_on makes damage an
        // error instead of a partly filled picture.
        auto opts = [] {
            return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
        };
        switch (format) {
        case ImageFormat::Png: o->image = VImage::pngload_source(source, opts()); break;
        case ImageFormat::Jpeg: o->image = VImage::jpegload_source(source, opts()); break;
        case ImageFormat::Gif: o->image = VImage::gifload_source(source, opts()); break;
        // Only TIFF is left here, since Unknown and BMP have returned above.
        default: o->image = VImage::tiffload_source(source, opts()); break;
        }
    } catch (const vips::VError& e) {
        return FromVipsRead(subject, e);
    }
    // These values describe the image as loaded, before any conversion: a 16-bit grey PNG reports
    // one band of 16 bits although its decoded raster holds 8-bit colour.
    o->info = {};
    o->info.format = format;
    o->info.width = o->image.width();
    o->info.height = o->image.height();
    o->info.bands = o->image.bands();
    o->info.bitsPerSample = BitsOf(o->image.format());
    o->info.hasAlpha = o->image.has_alpha();
    o->info.resolution = facts.resolution;
    // The product is taken in 64 bits, as 70000 x 70000 is 4,900,000,000 and does not fit in 32.
    // The check comes after the header but before the pixels are asked for, so an oversized image
    // costs no full decode.
    std::uint64_t pixels = static_cast<std::uint64_t>(o->info.width) * static_cast<std::uint64_t>(o->info.height);
    if (pixels > limits.maxPixels)
        return {ImageError::TooLarge, subject + "the image has more pixels (" + std::to_string(o->info.width) + " x " +
                                          std::to_string(o->info.height) + ") than the limit of " +
                                          std::to_string(limits.maxPixels)};
    return {};
}

// Any decoded image as 8-bit sRGB, 3 bands or 4 with alpha last.
VImage ToSrgb8(VImage x) {
    // Later steps take a fourth band as alpha and expect 8-bit samples, so each path must end in
    // that form. When the conversion throws, 16-bit samples are divided by 257, which maps 65535
    // to 255 and 32896 to 128.
    try {
        if (x.interpretation() != VIPS_INTERPRETATION_sRGB || x.format() != VIPS_FORMAT_UCHAR)
            x = x.colourspace(VIPS_INTERPRETATION_sRGB);
    } catch (const vips::VError&) {
        // A band layout libvips cannot convert: its first bands, grey replicated.
        if (x.format() == VIPS_FORMAT_USHORT) x = (x / 257.0);
        if (x.bands() < 3) x = VImage::bandjoin({x[0], x[0], x[0]});
        else x = x.extract_band(0, VImage::option()->set("n", 3));
    }
    // Bands past the fourth are dropped. Two bands are read as grey and alpha, and one as grey,
    // with the grey repeated for red, green and blue.
    if (x.bands() > 4) x = x.extract_band(0, VImage::option()->set("n", 4));
    if (x.bands() == 2) x = VImage::bandjoin({x[0], x[0], x[0], x[1]});
    if (x.bands() == 1) x = VImage::bandjoin({x[0], x[0], x[0]});
    if (x.format() != VIPS_FORMAT_UCHAR) x = x.cast(VIPS_FORMAT_UCHAR);
    return x;
}

// Samples that are already 8-bit pass through untouched, so repeated calls add no rounding.
// Otherwise 127.6 becomes 128.1 and is cut to 128, and the cast clips values outside 0 to 255.
VImage ToUchar(const VImage& x) {
    if (x.format() == VIPS_FORMAT_UCHAR) return x;
    return x.linear(1.0, 0.5).cast(VIPS_FORMAT_UCHAR);  // round, not truncate
}

// Resamples to exactly w × h; an image with alpha (last band) is resampled premultiplied.
// premultipliedIn/out: whether the colour bands are (and should come out) premultiplied.
VImage ResizeTo(VImage x, int w, int h, bool alpha, bool premultipliedIn, bool premultipliedOut) {
    // Follows the state of the colour bands through the steps below, so that alpha is multiplied
    // in or divided out at most once each.
    bool pre = premultipliedIn;
    // An image already of the right size skips the resampling and the premultiplying it would
    // need, and so keeps its exact samples.
    if (x.width() != w || x.height() != h) {
        // Straight colours would let invisible pixels bleed in. Averaging opaque red with fully
        // transparent green gives a muddy half red, half green; premultiplied, the green counts as
        // zero, and dividing by the averaged alpha gives back pure red.
        if (alpha && !pre) {
            x = x.premultiply();
            pre = true;
        }
        // The two axes scale separately, so the aspect ratio may change: 800 x 600 to 200 x 300
        // uses 0.25 across and 0.5 down.
        x = x.resize(static_cast<double>(w) / x.width(),
                     VImage::option()->set("vscale", static_cast<double>(h) / x.height()));
        // Rounding inside the resize can miss the size asked for by a pixel. Extra columns or rows
        // are cut off here, and missing ones are filled below by repeating the edge, so callers
        // can count on exactly w and h.
        if (x.width() > w || x.height() > h) x = x.crop(0, 0, std::min(w, x.width()), std::min(h, x.height()));
        if (x.width() < w || x.height() < h)
            x = x.embed(0, 0, w, h, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    // At most one of these two lines acts: the first undoes premultiplied colours that are not
    // wanted, the second makes them when no resampling did so.
    if (alpha && pre && !premultipliedOut) x = x.unpremultiply();
    if (alpha && !pre && premultipliedOut) x = x.premultiply();
    return ToUchar(x);
}

// Straight RGB(A) 8-bit (or premultiplied when `pre`) into the requested layout.
VImage ToLayout(VImage x, PixelLayout layout, bool pre) {
    // Four bands mean alpha here, which holds because ToSrgb8 leaves three or four.
    bool alpha = x.bands() == 4;
    if (layout == PixelLayout::Rgb8) {
        if (alpha) {
            // flatten expects straight colours and multiplies by alpha itself, so premultiplied
            // input would be darkened twice.
            if (pre) x = ToUchar(x.unpremultiply());
            // Transparency is laid over white, as the layout has no place for it: black at alpha
            // 51 is one fifth opaque and comes out as 204.
            x = ToUchar(x.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255})));
        }
        return x;
    }
    // An opaque alpha fills the fourth byte, then red and blue change places: (10, 20, 30) is
    // stored as 30, 20, 10, 255.
    if (!alpha) x = x.bandjoin_const({255});
    return VImage::bandjoin({x[2], x[1], x[0], x[3]});
}

ImageResult WriteRaster(const std::string& subject, VImage x, PixelLayout layout, RasterImage* out) {
    std::size_t n = 0;
    void* p = nullptr;
    try {
        // The lazy pipeline runs here, so a truncated or damaged body that passed the header
        // checks is reported from this call. The buffer returned belongs to this function until
        // g_free.
        p = x.write_to_memory(&n);
    } catch (const vips::VError& e) {
        return FromVipsRead(subject, e);
    }
    const std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(layout));
    // Guards the stride worked out below: a band count or sample size that does not match the
    // layout would make readers of the raster step wrongly.
    if (n != static_cast<std::size_t>(x.width()) * x.height() * bpp) {
        g_free(p);
        return {ImageError::Damaged, subject + "the decoded pixels do not have the expected size"};
    }
    // Caught here and not left to Decode, because the libvips buffer must be freed first.
    try {
        out->pixels.assign(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + n);
    } catch (const std::bad_alloc&) {
        g_free(p);
        return {ImageError::TooLarge, subject + "there is not enough memory for the decoded pixels"};
    }
    g_free(p);
    out->width = x.width();
    out->height = x.height();
    out->layout = layout;
    out->stride = static_cast<std::size_t>(out->width) * bpp;
    return {};
}

// The output size of a request; an error for sizes that make no sense or break the limits.
ImageResult TargetSize(const std::string& subject, const ImageInfo& info, const DecodeRequest& rq,
                       const ImageDecodeLimits& limits, int* w, int* h) {
    if (rq.width < 0 || rq.height < 0) return {ImageError::InvalidArgument, subject + "a negative size was asked for"};
    *w = rq.width, *h = rq.height;
    // Zero for both sides keeps the image's own size, and zero for one side derives it from the
    // other: a 4000 x 3000 image with height 600 gets width 800. The result is at least 1, since a
    // 1000 x 1 image at width 100 would otherwise round to height 0.
    if (*w == 0 && *h == 0) {
        *w = info.width, *h = info.height;
    } else if (*w == 0) {
        *w = std::max(1, static_cast<int>(std::lround(static_cast<double>(info.width) * *h / info.height)));
    } else if (*h == 0) {
        *h = std::max(1, static_cast<int>(std::lround(static_cast<double>(info.height) * *w / info.width)));
    }
    // The source has passed its own pixel limit in Open; this checks the output, which a small
    // image can exceed by being enlarged. At four bytes per pixel, 10000 x 10000 needs 400,000,000
    // bytes.
    std::uint64_t bytes = static_cast<std::uint64_t>(*w) * static_cast<std::uint64_t>(*h) *
                          static_cast<std::uint64_t>(BytesPerPixel(rq.layout));
    if (static_cast<std::uint64_t>(*w) * static_cast<std::uint64_t>(*h) > limits.maxPixels || bytes > limits.maxBytes)
        return {ImageError::TooLarge, subject + "the pixels asked for (" + std::to_string(*w) + " x " + std::to_string(*h) +
                                          ") are over the decode limits"};
    return {};
}

ImageResult Decode(const ByteSource& src, const std::string* path, const DecodeRequest& rq, RasterImage* out,
                   ImageInfo* info) {
    *out = RasterImage{};
    const ImageDecodeLimits limits = rq.limits ? *rq.limits : DefaultImageDecodeLimits();
    const std::string subject = detail::MessageSubject(path);
    Opened o;
    ImageResult r = Open(src, path, limits, true, &o);
    // With TooLarge the dimensions are known and are handed over too; other failures leave the
    // caller's info alone.
    if (info && (r.ok() || r.error == ImageError::TooLarge)) *info = o.info;
    if (!r.ok()) return r;
    int w = 0, h = 0;
    if (r = TargetSize(subject, o.info, rq, limits, &w, &h); !r.ok()) return r;
    // Open returns early for BMP without starting libvips, yet the steps below need it for that
    // format as well. For the others this is a cheap second call.
    if (r = StartVips(); !r.ok()) return r;
    try {
        // The BMP pixels are borrowed, not copied, so o is declared outside the try block and
        // outlives x. They carry no colour space of their own and are tagged as sRGB for the steps
        // that follow.
        VImage x = o.info.format == ImageFormat::Bmp
                       ? VImage::new_from_memory(o.bmp.pixels.data(), o.bmp.pixels.size(), o.info.width, o.info.height,
                                                 o.bmp.channels, VIPS_FORMAT_UCHAR)
                             .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                       : ToSrgb8(o.image);
        bool alpha = x.bands() == 4;
        // Premultiplied output matters only when there is alpha to multiply by; an image without
        // it gets 255 later, where both forms are the same.
        bool pre = rq.layout == PixelLayout::Bgra8Premultiplied && alpha;
        x = ResizeTo(x, w, h, alpha, false, pre);
        x = ToLayout(x, rq.layout, pre);
        r = WriteRaster(subject, x, rq.layout, out);
    } catch (const vips::VError& e) {
        r = FromVipsRead(subject, e);
    } catch (const std::bad_alloc&) {
        r = {ImageError::TooLarge, subject + "there is not enough memory to decode the image"};
    }
    // A failed decode leaves an empty raster, not one partly filled.
    if (!r.ok()) *out = RasterImage{};
    return r;
}

// Reads no pixels on purpose, but still applies the default limits; the info is delivered with
// TooLarge as well as with success.
ImageResult Header(const ByteSource& src, const std::string* path, ImageInfo* info) {
    Opened o;
    ImageResult r = Open(src, path, DefaultImageDecodeLimits(), false, &o);
    if (r.ok() || r.error == ImageError::TooLarge) *info = o.info;
    return r;
}

bool RasterIsValid(const RasterImage& im) {
    if (im.width <= 0 || im.height <= 0) return false;
    std::size_t row = static_cast<std::size_t>(im.width) * BytesPerPixel(im.layout);
    // The last row needs no padding: 10 pixels of Rgb8 at stride 32 and height 4 need 32 * 3 + 30
    // = 126 bytes, not 128.
    return im.stride >= row && im.pixels.size() >= im.stride * (static_cast<std::size_t>(im.height) - 1) + row;
}

// The raster as a libvips image over its own packed copy (rows without padding).
VImage RasterToVips(const RasterImage& im, std::vector<std::uint8_t>* packed) {
    const std::size_t row = static_cast<std::size_t>(im.width) * BytesPerPixel(im.layout);
    // The returned image reads from this vector, so the caller must keep it alive and unchanged
    // until the pixels have been written out. The raster must have passed RasterIsValid, or the
    // row copies could run past its end.
    packed->resize(row * im.height);
    for (int y = 0; y < im.height; ++y)
        std::memcpy(packed->data() + row * y, im.pixels.data() + im.stride * y, row);
    // The bands stay in the raster's memory order, so for a BGRA layout band 0 is blue until the
    // caller swaps it.
    return VImage::new_from_memory(packed->data(), packed->size(), im.width, im.height, BytesPerPixel(im.layout),
                                   VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

bool WriteReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
    // A fresh name beside the target (the same file system, so that the rename is atomic),
    // made with the usual permissions.
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = path + ".qnimg" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; other errors, such as a missing
        // directory, would come back each time.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take only part of the data: of 100 bytes it may accept 60, and the next pass
    // offers the other 40.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Kept now, because close and unlink may overwrite errno before the message is made.
    int e = errno;
    bool ok = done == bytes.size();
    // close stands on the left so that it runs even after a failed write. Its own failure also
    // stops the rename, since delayed write errors can show up there.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    *error = std::strerror(ok ? errno : e);
    ::unlink(tmp.c_str());
    return false;
}

}  // namespace

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::Tiff: return "TIFF";
    default: return "unknown";
    }
}

// The extension must include its dot. Case does not matter because each character is lowered
// before the comparison: ".JPG" matches and "jpg" does not.
bool IsImageFileExtension(std::string_view ext) {
    static const char* const known[] = {".dib", ".bmp", ".jpg", ".jpeg", ".gif", ".png", ".tiff", ".tif"};
    for (const char* k : known) {
        std::size_t n = std::strlen(k);
        if (ext.size() != n) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = std::tolower(static_cast<unsigned char>(ext[i])) == k[i];
        if (same) return true;
    }
    return false;
}

bool IsImageFileExtension(std::wstring_view ext) {
    std::string narrow;
    for (wchar_t c : ext) {
        // Refused before narrowing, which would keep only the low byte: the character 0x16A would
        // turn into 0x6A, the letter j, and match by accident.
        if (c > 0x7F) return false;
        narrow.push_back(static_cast<char>(c));
    }
    return IsImageFileExtension(std::string_view(narrow));
}

// Returns a copy made under the lock, so the caller never sees limits half replaced by
// SetDefaultImageDecodeLimits.
ImageDecodeLimits DefaultImageDecodeLimits() {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void SetDefaultImageDecodeLimits(const ImageDecodeLimits& limits) {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

int BytesPerPixel(PixelLayout layout) { return layout == PixelLayout::Rgb8 ? 3 : 4; }

ImageResult ReadImageInfo(const std::string& path, ImageInfo* info) {
    *info = {};
    FileSource src;
    // Failures to open the file have no subject yet, so it is added here; Header adds it to its
    // own messages.
    if (ImageResult r = src.Open(path); !r.ok()) return Prefixed(detail::MessageSubject(&path), r);
    return Header(src, &path, info);
}

ImageResult ReadImageInfo(const void* data, std::size_t size, ImageInfo* info) {
    *info = {};
    // Null data counts as size 0 whatever size says, and Open then answers that the file is empty.
    MemorySource src(data, data ? size : 0);
    return Header(src, nullptr, info);
}

ImageResult DecodeImage(const std::string& path, const DecodeRequest& request, RasterImage* out, ImageInfo* info) {
    *out = {};
    if (info) *info = {};
    FileSource src;
    if (ImageResult r = src.Open(path); !r.ok()) return Prefixed(detail::MessageSubject(&path), r);
    return Decode(src, &path, request, out, info);
}

ImageResult DecodeImage(const void* data, std::size_t size, const DecodeRequest& request, RasterImage* out,
                        ImageInfo* info) {
    if (info) *info = {};
    // The raster is not cleared here because Decode does that first.
    MemorySource src(data, data ? size : 0);
    return Decode(src, nullptr, request, out, info);
}

ImageResult ResampleRaster(const RasterImage& in, int width, int height, RasterImage* out) {
    *out = {};
    // Unlike a DecodeRequest, a width or height of 0 is refused here and not derived from the
    // other side.
    if (!RasterIsValid(in) || width <= 0 || height <= 0)
        return {ImageError::InvalidArgument, "the raster or the size asked for is not valid"};
    if (ImageResult r = StartVips(); !r.ok()) return r;
    try {
        // Declared before x and alive until WriteRaster has returned, as the resampling reads from
        // it only then.
        std::vector<std::uint8_t> packed;
        VImage x = RasterToVips(in, &packed);
        bool alpha = in.layout != PixelLayout::Rgb8;
        bool pre = in.layout == PixelLayout::Bgra8Premultiplied;
        // The layout stays as it was, so alpha goes out in the form it came in. Blue and red need
        // no swap either, since resampling treats the colour bands alike.
        return WriteRaster("", ResizeTo(x, width, height, alpha, pre, pre), in.layout, out);
    } catch (const vips::VError& e) {
        return {ImageError::InvalidArgument, "the raster cannot be resampled (" + Trim(e.what()) + ")"};
    } catch (const std::bad_alloc&) {
        return {ImageError::TooLarge, "there is not enough memory to resample the raster"};
    }
}

ImageResult EncodeImage(const RasterImage& image, const EncodeRequest& rq, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    if (!RasterIsValid(image)) return {ImageError::InvalidArgument, "the raster to write is not valid"};
    if (rq.format != ImageFormat::Png && rq.format != ImageFormat::Jpeg && rq.format != ImageFormat::Tiff)
        return {ImageError::InvalidArgument, std::string("images are not written as ") + ImageFormatName(rq.format)};
    // Without a resolution in the request, 96 dots per inch are written.
    ImageResolution res = rq.resolution.value_or(ImageResolution{96, 96});
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // values; infinity passes that test and is caught by isfinite.
    if (!(res.xDpi > 0) || !(res.yDpi > 0) || !std::isfinite(res.xDpi) || !std::isfinite(res.yDpi))
        return {ImageError::InvalidArgument, "the resolution to write is not valid"};
    if (ImageResult r = StartVips(); !r.ok()) return r;
    try {
        std::vector<std::uint8_t> packed;
        VImage x = RasterToVips(image, &packed);
        if (image.layout != PixelLayout::Rgb8) {
            // The encoders expect red first and straight alpha, so the raster's blue-first order
            // is turned round and premultiplied colours are divided by alpha.
            x = VImage::bandjoin({x[2], x[1], x[0], x[3]});
            if (image.layout == PixelLayout::Bgra8Premultiplied) x = ToUchar(x.unpremultiply());
        }
        // JPEG has no alpha, so transparent parts are laid over white, as in a decode to Rgb8.
        if (rq.format == ImageFormat::Jpeg && x.bands() == 4)
            x = ToUchar(x.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255})));
        // libvips counts pixels per millimetre, and an inch has 25.4 of them: 96 dots per inch
        // become about 3.78.
        x = x.copy(VImage::option()
                       ->set("interpretation", VIPS_INTERPRETATION_sRGB)
                       ->set("xres", res.xDpi / 25.4)
                       ->set("yres", res.yDpi / 25.4));
        VipsBlob* blob = nullptr;
        // The save call pulls the pixels through the steps above, so their failures arrive here as
        // VError too.
        if (rq.format == ImageFormat::Png) {
            blob = x.pngsave_buffer();
        } else if (rq.format == ImageFormat::Jpeg) {
            // Quality is forced into range, not refused: 0 becomes 1 and 150 becomes 100.
            blob = x.jpegsave_buffer(VImage::option()->set("Q", std::clamp(rq.jpegQuality, 1, 100)));
        } else {
            // A compression other than None or Lzw is written as Deflate.
            VipsForeignTiffCompression c = rq.tiffCompression == TiffCompression::None   ? VIPS_FOREIGN_TIFF_COMPRESSION_NONE
                                           : rq.tiffCompression == TiffCompression::Lzw ? VIPS_FOREIGN_TIFF_COMPRESSION_LZW
                                                                                        : VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE;
            blob = x.tiffsave_buffer(
                VImage::option()->set("compression", c)->set("resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH));
        }
        std::size_t n = 0;
        // The blob owns this memory, so the bytes are copied out before the unref releases it.
        const void* p = vips_area_get_data(reinterpret_cast<VipsArea*>(blob), &n, nullptr, nullptr, nullptr);
        bytes->assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
        vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    } catch (const vips::VError& e) {
        // Callers find an empty vector after a failure, not part of an image.
        bytes->clear();
        return {ImageError::WriteFailed, std::string("the image cannot be written as ") + ImageFormatName(rq.format) + " (" +
                                             Trim(e.what()) + ")"};
    } catch (const std::bad_alloc&) {
        bytes->clear();
        return {ImageError::WriteFailed, "there is not enough memory to write the image"};
    }
    return {};
}

ImageResult EncodeImageFile(const RasterImage& image, const EncodeRequest& request, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    // The whole file is encoded in memory before the disk is touched, so an image that cannot be
    // encoded leaves the existing target as it was.
    ImageResult r = EncodeImage(image, request, &bytes);
    if (!r.ok()) return Prefixed(detail::MessageSubject(&path), r);
    std::string error;
    if (!WriteReplacing(path, bytes, &error))
        return {ImageError::WriteFailed, detail::MessageSubject(&path) + "the file cannot be written (" + error + ")"};
    return {};
}

}  // namespace qn::os
