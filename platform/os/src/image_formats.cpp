// Format sniffing, stored resolutions, PNG structure and the BMP/DIB reader.
#include "image_formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace qn::os::detail {

namespace {

// Recognises an image by its leading bytes, collects the resolution stored in PNG, JPEG and TIFF
// headers, and decodes BMP and DIB rasters to RGB or RGBA. The readers fetch bytes through
// ByteSource at absolute offsets, so a file, a buffer and the EXIF block inside a JPEG go through
// the same code. Numbers are assembled byte by byte, which makes the result independent of the
// host's byte order and alignment. Where a short read is an error, Short asks the source whether
// I/O or an early end caused it. ReadBmp validates the header and applies the limits before it
// allocates the pixel buffer.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened before its shift: a top byte of 0x80 or more shifted by 24 as a signed
    // int would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

ImageResult Fail(ImageError e, std::string message) { return {e, std::move(message)}; }

// Whether an end-of-image marker follows offset. Compressed data holds 0xFF only before 0x00
// (stuffing) or a restart or scan marker, so the first FF D9 is the end; libjpeg itself takes
// a file cut short for one with gray rows at the bottom, and only warns.
bool HasEndMarker(const ByteSource& src, std::uint64_t offset) {
    std::vector<std::uint8_t> buf(std::size_t{1} << 16);
    // Kept across blocks, so a marker whose FF is the last byte of one read and whose D9 is the
    // first of the next is still found.
    bool ff = false;
    for (;;) {
        std::size_t n = src.ReadAt(offset, buf.data(), buf.size());
        // Zero means the end of the data or a failed read; the caller passes both to Short, which
        // tells them apart.
        if (n == 0) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (ff && buf[i] == 0xD9) return true;
            ff = buf[i] == 0xFF;
        }
        offset += n;
    }
}

// End of data inside a structure: truncated, or an I/O error.
ImageResult Short(const ByteSource& src, const char* what) {
    // Failed is asked first, because a read error and the end of the data both show up as a short
    // count.
    if (src.Failed()) return Fail(ImageError::ReadFailed, std::string("the file could not be read (") + what + ")");
    return Fail(ImageError::Truncated, std::string("the file is truncated (") + what + ")");
}

double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// Reads the resolution tags of a TIFF structure (a TIFF file, or the EXIF block of a JPEG).
// strict: a directory that cannot be read is an error; otherwise it is no resolution.
ImageResult ReadTiffStructure(const ByteSource& src, bool strict, HeaderFacts* facts) {
    // The first 8 bytes serve both TIFF kinds; the second 8 are filled only for BigTIFF, whose
    // directory offset lies there.
    std::uint8_t h[16];
    if (!src.ReadExact(0, h, 8)) return strict ? Short(src, "TIFF header") : ImageResult{};
    bool le;
    if (h[0] == 'I' && h[1] == 'I') le = true;
    else if (h[0] == 'M' && h[1] == 'M') le = false;
    else return strict ? Fail(ImageError::Damaged, "the TIFF header is damaged") : ImageResult{};
    // The byte order is fixed once here, and every later field goes through these lambdas.
    auto u16 = [le](const std::uint8_t* p) { return le ? Le16(p) : Be16(p); };
    auto u32 = [le](const std::uint8_t* p) { return le ? Le32(p) : Be32(p); };
    auto u64 = [&](const std::uint8_t* p) {
        std::uint64_t a = u32(p), b = u32(p + 4);
        // Both halves are already in host order, but their places differ: the first word is the
        // low half in little-endian data and the high half in big-endian data.
        return le ? (a | (b << 32)) : ((a << 32) | b);
    };
    std::uint16_t magic = u16(h + 2);
    // 42 is classic TIFF with 32-bit offsets, 43 is BigTIFF with 64-bit ones; the directory layout
    // below depends on it.
    bool big = magic == 43;
    if (magic != 42 && !big) return strict ? Fail(ImageError::Damaged, "the TIFF header is damaged") : ImageResult{};
    std::uint64_t ifd;
    if (big) {
        if (!src.ReadExact(8, h + 8, 8)) return strict ? Short(src, "TIFF header") : ImageResult{};
        ifd = u64(h + 8);
    } else {
        ifd = u32(h + 4);
    }
    const std::size_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
    std::uint8_t cb[8];
    // An offset under 8 would point into the header itself.
    if (ifd < 8 || !src.ReadExact(ifd, cb, countSize)) return strict ? Short(src, "TIFF directory") : ImageResult{};
    std::uint64_t count = big ? u64(cb) : u16(cb);
    // The cap bounds the allocation below: at most 4096 entries of 20 bytes, 81920 bytes, whatever
    // a damaged count says.
    if (count == 0 || count > 4096) return strict ? Fail(ImageError::Damaged, "the TIFF directory is damaged") : ImageResult{};
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(count) * entrySize);
    if (!src.ReadExact(ifd + countSize, entries.data(), entries.size()))
        return strict ? Short(src, "TIFF directory") : ImageResult{};

    std::optional<double> xr, yr;
    int unit = 2;  // the TIFF default: inches
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* e = entries.data() + i * entrySize;
        std::uint16_t tag = u16(e), type = u16(e + 2);
        // The value follows the tag (2 bytes), the type (2) and the count, which takes 4 bytes in
        // classic TIFF and 8 in BigTIFF.
        const std::uint8_t* value = e + (big ? 12 : 8);
        // A 16-bit value sits at the start of the value field in either byte order, so u16 reads
        // it without an adjustment.
        if (tag == 296 && type == 3) {
            unit = u16(value);
        } else if ((tag == 282 || tag == 283) && (type == 5 || type == 10)) {
            std::uint8_t r[8];
            if (big) {
                std::memcpy(r, value, 8);  // eight bytes fit in the entry
            } else if (!src.ReadExact(u32(value), r, 8)) {
                continue;
            }
            std::uint32_t num = u32(r), den = u32(r + 4);
            if (den == 0) continue;
            // Type 10 is a signed fraction, so both parts are reinterpreted as signed before the
            // division. A negative result is dropped by the check after the loop.
            double v = type == 10 ? static_cast<double>(static_cast<std::int32_t>(num)) / static_cast<std::int32_t>(den)
                                  : static_cast<double>(num) / den;
            (tag == 282 ? xr : yr) = v;
        }
    }
    // A lone X value is taken for both axes; a lone Y value counts as no resolution.
    if (xr && !yr) yr = xr;
    if (!xr || *xr <= 0 || *yr <= 0 || !std::isfinite(*xr) || !std::isfinite(*yr)) return {};
    // Unit 3 is the centimetre: 118.11 per centimetre gives 299.9994 and is stored as 300. With
    // another unit, such as 1 for no absolute unit, facts stays as it was.
    if (unit == 2) facts->resolution = ImageResolution{*xr, *yr};
    else if (unit == 3) facts->resolution = ImageResolution{Round2(*xr * 2.54), Round2(*yr * 2.54)};
    return {};
}

}  // namespace

std::size_t MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
    // This must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= size_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    std::memcpy(buffer, data_ + offset, n);
    return n;
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

ImageResult FileSource::Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Fail(ImageError::NotFound, std::string("the file cannot be opened (") + std::strerror(errno) + ")");
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the very file that will be read. It
    // is needed because a directory can also be opened read-only. On failure the destructor closes
    // the descriptor.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(ImageError::NotFound, "the path does not name a file");
    size_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

std::size_t FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const {
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // pread may deliver less than was asked without being at the end, so the loop goes on until n
    // bytes, the end or an error.
    while (done < n) {
        ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Set once and not reset, so Failed still reports the error after later reads have
            // succeeded.
            failed_ = true;
            break;
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

ImageFormat SniffFormat(const ByteSource& src) {
    std::uint8_t h[16] = {};
    // A source shorter than 16 bytes is normal here, so each test below first checks that n covers
    // the bytes it looks at.
    std::size_t n = src.ReadAt(0, h, sizeof h);
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(h, png, 8) == 0) return ImageFormat::Png;
    // The third byte is the FF that opens the next marker, which makes the test stricter than the
    // two-byte start marker alone.
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return ImageFormat::Jpeg;
    if (n >= 6 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) return ImageFormat::Gif;
    if (n >= 4 && ((h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                   (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43))))
        return ImageFormat::Tiff;
    if (n >= 2 && h[0] == 'B' && h[1] == 'M') return ImageFormat::Bmp;
    // A packed DIB: a header size the reader knows, one plane, a bit count it reads.
    if (n >= 16) {
        std::uint32_t hs = Le32(h);
        // The 12-byte header stores width and height in 16 bits each, so planes and bit count lie
        // at 8 and 10; in the longer headers they lie at 12 and 14.
        if (hs == 12) {
            std::uint16_t bpp = Le16(h + 10);
            if (Le16(h + 8) == 1 && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24)) return ImageFormat::Bmp;
        } else if (hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 || hs == 124) {
            std::uint16_t bpp = Le16(h + 14);
            if (Le16(h + 12) == 1 && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32))
                return ImageFormat::Bmp;
        }
    }
    return ImageFormat::Unknown;
}

// For example, 2835 per metre gives 72.009, which is stored as 72.01.
double DpiFromPerMetre(double perMetre) { return Round2(perMetre * 0.0254); }

ImageResult ReadPngFacts(const ByteSource& src, HeaderFacts* facts) {
    const std::uint64_t size = src.Size();
    // The walk starts behind the 8-byte signature, which is not compared again here.
    std::uint64_t off = 8;
    for (std::uint64_t chunk = 0;; ++chunk) {
        // Bounds the walk over data made of very many tiny chunks; an empty chunk takes only 12
        // bytes.
        if (chunk > (std::uint64_t{1} << 22)) return Fail(ImageError::Damaged, "the PNG holds too many chunks");
        std::uint8_t h[8];
        if (!src.ReadExact(off, h, 8)) return Short(src, "PNG chunk");
        std::uint32_t len = Be32(h);
        // PNG limits a chunk length to 31 bits.
        if (len > 0x7FFFFFFFu) return Fail(ImageError::Damaged, "a PNG chunk is damaged");
        for (int i = 4; i < 8; ++i)
            if (!std::isalpha(h[i])) return Fail(ImageError::Damaged, "a PNG chunk is damaged");
        if (chunk == 0 && (std::memcmp(h + 4, "IHDR", 4) != 0 || len != 13))
            return Fail(ImageError::Damaged, "the PNG header is damaged");
        // The 12 covers length, type and checksum; the checksum is stepped over, not verified. A
        // header chunk at 8 with 13 bytes of data ends at 33. The sum is in 64 bits, so a large
        // length cannot wrap it.
        std::uint64_t end = off + 12 + len;
        if (end > size) return Short(src, "PNG chunk");
        if (std::memcmp(h + 4, "pHYs", 4) == 0 && len == 9) {
            std::uint8_t p[9];
            if (!src.ReadExact(off + 8, p, 9)) return Short(src, "PNG chunk");
            std::uint32_t x = Be32(p), y = Be32(p + 4);
            // Unit 1 means per metre. Unit 0 gives only the pixel shape, so it sets no resolution.
            if (p[8] == 1 && x > 0 && y > 0) facts->resolution = ImageResolution{DpiFromPerMetre(x), DpiFromPerMetre(y)};
        }
        // Reached only when the whole chunk, checksum included, lies within the data. Bytes after
        // it are ignored.
        if (std::memcmp(h + 4, "IEND", 4) == 0) return {};
        off = end;
    }
}

ImageResult ReadJpegFacts(const ByteSource& src, bool checkEnd, HeaderFacts* facts) {
    // Both candidates are kept until the headers end, because the choice must not depend on the
    // order of the segments.
    std::optional<ImageResolution> jfif, exif;
    std::uint64_t off = 2;
    for (int segment = 0;; ++segment) {
        // Fill bytes count as well, since they also take a turn of the loop.
        if (segment > 100000) return Fail(ImageError::Damaged, "the JPEG holds too many segments");
        std::uint8_t m[2];
        if (!src.ReadExact(off, m, 2)) return Short(src, "JPEG segment");
        if (m[0] != 0xFF) return Fail(ImageError::Damaged, "a JPEG segment is damaged");
        if (m[1] == 0xFF) {  // fill byte
            // Moves on by one byte only: the second FF may itself be the start of the marker.
            ++off;
            continue;
        }
        off += 2;
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) continue;  // markers without a length
        if (m[1] == 0xD9) return Fail(ImageError::Damaged, "the JPEG ends before its image data");
        std::uint8_t l[2];
        if (!src.ReadExact(off, l, 2)) return Short(src, "JPEG segment");
        std::uint16_t len = Be16(l);
        // The length includes its own two bytes, so less than 2 is impossible, and off + len is
        // the start of the next segment.
        if (len < 2) return Fail(ImageError::Damaged, "a JPEG segment is damaged");
        if (off + len > src.Size()) return Short(src, "JPEG segment");
        if (m[1] == 0xDA) {  // start of scan: the headers are done
            // The search starts behind the scan header, where the compressed data begins.
            if (checkEnd && !HasEndMarker(src, off + len)) return Short(src, "JPEG image data");
            break;
        }
        // 16 is the length of a JFIF segment without a thumbnail. After the length field come the
        // name (5 bytes), the version (2), the unit at 7 and the densities at 8 and 10.
        if (m[1] == 0xE0 && len >= 16) {
            std::uint8_t a[14];
            if (src.ReadExact(off + 2, a, 14) && std::memcmp(a, "JFIF\0", 5) == 0) {
                int units = a[7];
                std::uint16_t x = Be16(a + 8), y = Be16(a + 10);
                if (x > 0 && y > 0) {
                    // Unit 1 is per inch and unit 2 per centimetre; unit 0 is only an aspect ratio
                    // and leaves jfif empty.
                    if (units == 1) jfif = ImageResolution{double(x), double(y)};
                    else if (units == 2) jfif = ImageResolution{Round2(x * 2.54), Round2(y * 2.54)};
                }
            }
        } else if (m[1] == 0xE1 && len > 8) {
            // More than 8 leaves at least one byte after the length field and the 6-byte
            // identifier.
            std::vector<std::uint8_t> block(len - 2u);
            if (src.ReadExact(off + 2, block.data(), block.size()) && std::memcmp(block.data(), "Exif\0\0", 6) == 0) {
                // Offsets in the EXIF block count from its TIFF header, so the nested source
                // begins right after the identifier.
                MemorySource tiff(block.data() + 6, block.size() - 6);
                HeaderFacts f;
                // The result is dropped on purpose of the non-strict mode: an unreadable EXIF
                // block means no EXIF resolution, and the JPEG itself is still accepted.
                ReadTiffStructure(tiff, false, &f);
                if (f.resolution) exif = f.resolution;
            }
        }
        off += len;
    }
    // EXIF is written by the later tool in most files, so it wins over JFIF.
    facts->resolution = exif ? exif : jfif;
    return {};
}

ImageResult ReadTiffFacts(const ByteSource& src, HeaderFacts* facts) { return ReadTiffStructure(src, true, facts); }

std::string MessageSubject(const std::string* path) {
    if (!path) return "image data: ";
    auto slash = path->find_last_of('/');
    return (slash == std::string::npos ? *path : path->substr(slash + 1)) + ": ";
}

// ---------------------------------------------------------------------------------------
// BMP and DIB

namespace {

// One colour channel of a 16-bit or 32-bit pixel: Set derives the position and width from the
// mask, then Get extracts the value and scales it to 8 bits. Set must have accepted the mask
// before Get is used.
struct Mask {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    bool Set(std::uint32_t m) {
        mask = m;
        // A missing channel is valid; Get then returns the caller's substitute.
        if (m == 0) return true;
        shift = std::countr_zero(m);
        // Adding 1 to an unbroken run of ones clears all of them: 31 & 32 is 0, so five bits pass,
        // while binary 101 & 110 leaves 100 and is refused. A full 32-bit mask wraps to 0 and
        // passes.
        std::uint32_t v = m >> shift;
        bits = std::popcount(v);
        return (v & (v + 1)) == 0;  // contiguous bits
    }
    std::uint8_t Get(std::uint32_t px, std::uint8_t none) const {
        if (mask == 0) return none;
        std::uint32_t v = (px & mask) >> shift;
        // Wide channels keep their top 8 bits: 1023 in 10 bits becomes 255.
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        // Narrow channels are scaled with rounding, so that the largest value becomes exactly 255.
        // In 5 bits, 16 gives (4080 + 15) / 31 = 132 and 31 gives 255.
        std::uint32_t max = (1u << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// Runs of an RLE8/RLE4 raster into one palette index per pixel (bottom-up rows).
ImageResult DecodeRle(const std::vector<std::uint8_t>& d, int w, int h, bool rle4, std::vector<std::uint8_t>* idx) {
    // Pixels that the runs skip or never reach keep index 0.
    idx->assign(static_cast<std::size_t>(w) * h, 0);
    std::size_t i = 0;
    std::int64_t x = 0, y = 0;
    // Pixels beyond the right edge are dropped but still advance x; a run does not continue on the
    // next row, which starts only with an end-of-line code.
    auto put = [&](std::uint8_t v) {
        if (x < w && y < h) (*idx)[static_cast<std::size_t>(y) * w + x] = v;
        ++x;
    };
    while (y < h) {
        if (i + 2 > d.size()) {
            // Data that stops on the last row is accepted; stopping on an earlier row is
            // truncation.
            if (y >= h - 1) return {};  // a raster written without its end marker
            return Fail(ImageError::Truncated, "the file is truncated (BMP run data)");
        }
        std::uint8_t n = d[i], v = d[i + 1];
        i += 2;
        if (n > 0) {
            // In RLE4 the two nibbles of v alternate, high one first: n = 3 with v = 0x3A writes
            // 3, 10, 3.
            for (int k = 0; k < n; ++k) put(rle4 ? ((k & 1) ? (v & 15) : (v >> 4)) : v);
        } else if (v == 0) {
            x = 0, ++y;
        } else if (v == 1) {
            // End of the bitmap, allowed at any row.
            return {};
        } else if (v == 2) {
            if (i + 2 > d.size()) return Fail(ImageError::Truncated, "the file is truncated (BMP run data)");
            // A jump right and up without writing. It may leave the raster: put ignores such an x,
            // and the loop ends for such a y.
            x += d[i], y += d[i + 1];
            i += 2;
        } else {
            std::size_t bytes = rle4 ? (v + 1u) / 2 : v;
            // Literal runs are padded to an even length: 5 pixels of RLE4 take 3 bytes and occupy
            // 4.
            std::size_t padded = (bytes + 1) & ~std::size_t{1};
            if (i + bytes > d.size()) return Fail(ImageError::Truncated, "the file is truncated (BMP run data)");
            for (int k = 0; k < v; ++k) put(rle4 ? ((k & 1) ? (d[i + k / 2] & 15) : (d[i + k / 2] >> 4)) : d[i + k]);
            // The check above covers only the pixel bytes, so a missing pad byte at the very end
            // is accepted and i stops at the end of the data.
            i += std::min(padded, d.size() - i);
        }
    }
    return {};
}

}  // namespace

ImageResult ReadBmp(const ByteSource& src, const ImageDecodeLimits& limits, bool headerOnly, BmpImage* out) {
    const std::uint64_t size = src.Size();
    std::uint8_t fh[14];
    std::uint64_t base = 0, pixelOffset = 0;
    // Without the BM signature the data is taken for a packed DIB, whose info header starts at
    // offset 0.
    bool fileHeader = src.ReadExact(0, fh, 2) && fh[0] == 'B' && fh[1] == 'M';
    if (fileHeader) {
        if (!src.ReadExact(0, fh, 14)) return Short(src, "BMP file header");
        base = 14;
        pixelOffset = Le32(fh + 10);
    }
    std::uint8_t hb[124] = {};
    if (!src.ReadExact(base, hb, 4)) return Short(src, "BMP header");
    std::uint32_t hs = Le32(hb);
    bool core = hs == 12;
    // This has to precede the full header read: it keeps hs at no more than 124, the size of hb.
    if (!core && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
        return Fail(ImageError::Unsupported, "the BMP header is of a kind that is not read");
    if (!src.ReadExact(base, hb, hs)) return Short(src, "BMP header");

    std::int64_t w, h;
    int planes, bpp;
    std::uint32_t compression = 0, clrUsed = 0, sizeImage = 0;
    std::int32_t xppm = 0, yppm = 0;
    if (core) {
        w = Le16(hb + 4), h = Le16(hb + 6), planes = Le16(hb + 8), bpp = Le16(hb + 10);
    } else {
        w = static_cast<std::int32_t>(Le32(hb + 4)), h = static_cast<std::int32_t>(Le32(hb + 8));
        planes = Le16(hb + 12), bpp = Le16(hb + 14);
        compression = Le32(hb + 16), sizeImage = Le32(hb + 20);
        xppm = static_cast<std::int32_t>(Le32(hb + 24)), yppm = static_cast<std::int32_t>(Le32(hb + 28));
        clrUsed = Le32(hb + 32);
    }
    // A negative height marks rows stored top first; otherwise the bottom row comes first.
    bool topDown = h < 0;
    h = h < 0 ? -h : h;
    if (w <= 0 || h <= 0 || planes != 1) return Fail(ImageError::Damaged, "the BMP header is damaged");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Fail(ImageError::Damaged, "the BMP header is damaged (bit count)");
    if (compression == 4 || compression == 5) return Fail(ImageError::Unsupported, "BMP files holding JPEG or PNG data are not read");
    bool rle8 = compression == 1, rle4 = compression == 2, fields = compression == 3 || compression == 6;
    if (compression > 3 && compression != 6) return Fail(ImageError::Unsupported, "the BMP compression is not read");
    // Each compression fits only certain bit counts, and run data must be bottom-up, the order
    // DecodeRle's output is flipped from. With the 64-byte header only plain and run-length
    // rasters pass.
    if ((rle8 && bpp != 8) || (rle4 && bpp != 4) || (fields && bpp != 16 && bpp != 32) || ((rle8 || rle4) && topDown) ||
        (hs == 64 && compression != 0 && !rle8 && !rle4))
        return Fail(ImageError::Damaged, "the BMP header is damaged (compression)");
    out->info = {};
    out->info.format = ImageFormat::Bmp;
    out->info.width = static_cast<int>(w);
    out->info.height = static_cast<int>(h);
    out->info.bitsPerSample = 8;
    if (!core && xppm > 0 && yppm > 0) out->info.resolution = ImageResolution{DpiFromPerMetre(xppm), DpiFromPerMetre(yppm)};
    // Comes after the size has been stored in info, so a caller can still see the dimensions of an
    // image refused as too large.
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > limits.maxPixels)
        return Fail(ImageError::TooLarge, "the image has more pixels (" + std::to_string(w) + " x " + std::to_string(h) +
                                              ") than the limit of " + std::to_string(limits.maxPixels));

    // Channel masks: in the header from V2 on, after a 40-byte header with bit fields.
    std::uint64_t tableOffset = base + hs;
    Mask r, g, b, a;
    bool alpha = false;
    if (fields || bpp == 16 || bpp == 32) {
        std::uint32_t m[4] = {0, 0, 0, 0};
        if (fields) {
            // From 52 bytes on the header holds the red, green and blue masks at 40, 44 and 48,
            // and from 56 bytes on the alpha mask at 52.
            if (hs >= 52) {
                for (int i = 0; i < 3; ++i) m[i] = Le32(hb + 40 + 4 * i);
                if (hs >= 56) m[3] = Le32(hb + 52);
            } else {
                std::uint8_t mb[16];
                // Compression 6 puts four masks after a 40-byte header, compression 3 only three.
                // The colour table and pixels move back by as much.
                std::size_t n = compression == 6 ? 16 : 12;
                if (!src.ReadExact(tableOffset, mb, n)) return Short(src, "BMP masks");
                for (std::size_t i = 0; i < n / 4; ++i) m[i] = Le32(mb + 4 * i);
                tableOffset += n;
            }
        } else if (bpp == 16) {
            // Without bit fields, 16-bit pixels are 5-5-5 and 32-bit pixels 8-8-8. The alpha mask
            // stays 0, so the spare bits are not treated as transparency.
            m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x001F;
        } else {
            m[0] = 0x00FF0000, m[1] = 0x0000FF00, m[2] = 0x000000FF;
        }
        // A 16-bit pixel has no upper half, so mask bits there would only distort the channel
        // width.
        if (bpp == 16)
            for (auto& v : m) v &= 0xFFFF;
        if (!r.Set(m[0]) || !g.Set(m[1]) || !b.Set(m[2]) || !a.Set(m[3]) || (m[0] | m[1] | m[2]) == 0)
            return Fail(ImageError::Damaged, "the BMP colour masks are damaged");
        alpha = m[3] != 0;
    }

    std::vector<std::uint8_t> palette;  // R, G, B per entry
    if (bpp <= 8) {
        std::uint32_t entries = 1u << bpp;
        // A count of 0 means the full table.
        if (clrUsed != 0 && clrUsed < entries) entries = clrUsed;
        std::size_t es = core ? 3 : 4;
        std::vector<std::uint8_t> raw(entries * es);
        if (!src.ReadExact(tableOffset, raw.data(), raw.size())) return Short(src, "BMP colour table");
        palette.assign((std::size_t{1} << bpp) * 3, 0);  // indices past the table are black
        for (std::uint32_t i = 0; i < entries; ++i) {
            // The file stores blue, green, red, and a fourth unused byte in all but the 12-byte
            // header; the palette is turned to R, G, B.
            palette[i * 3] = raw[i * es + 2];
            palette[i * 3 + 1] = raw[i * es + 1];
            palette[i * 3 + 2] = raw[i * es];
        }
        tableOffset += raw.size();
        // A table larger than the bit count can address is stepped over to find the pixels: with 8
        // bits and 300 entries, 44 × 4 = 176 more bytes.
        if (clrUsed > entries && !core) tableOffset += (std::uint64_t{clrUsed} - entries) * 4;
    }
    // A packed DIB has no stored pixel offset, so its raster follows the masks and the table
    // directly.
    if (!fileHeader || pixelOffset == 0) pixelOffset = tableOffset;

    out->info.bands = alpha ? 4 : 3;
    out->info.hasAlpha = alpha;
    out->channels = alpha ? 4 : 3;
    // Masks and colour table have been checked by now, so a header-only call also fails on damage
    // there, but not on missing pixels.
    if (headerOnly) return {};

    const std::uint64_t outBytes = static_cast<std::uint64_t>(w) * h * out->channels;
    if (outBytes > limits.maxBytes)
        return Fail(ImageError::TooLarge, "decoding the image needs more memory than the limit of " +
                                              std::to_string(limits.maxBytes) + " bytes");
    // Also keeps the subtraction for the run data below from wrapping.
    if (pixelOffset >= size) return Short(src, "BMP pixels");
    std::vector<std::uint8_t> px(static_cast<std::size_t>(outBytes));
    const int ch = out->channels;
    const std::size_t W = static_cast<std::size_t>(w);

    // Shared by run-length and plain rasters, which differ only in how index finds the palette
    // number of a column. Palette images have no alpha, so three bytes fill the pixel.
    auto paletteRow = [&](std::size_t outRow, auto index) {
        std::uint8_t* o = px.data() + outRow * W * ch;
        for (std::size_t x = 0; x < W; ++x, o += ch) {
            std::size_t k = index(x);
            o[0] = palette[k * 3], o[1] = palette[k * 3 + 1], o[2] = palette[k * 3 + 2];
        }
    };

    if (rle4 || rle8) {
        std::uint64_t avail = size - pixelOffset;
        // The stored size is used only if it is set and fits the data; otherwise everything up to
        // the end is taken.
        std::uint64_t n = sizeImage != 0 && sizeImage <= avail ? sizeImage : avail;
        if (n > limits.maxBytes) return Fail(ImageError::TooLarge, "the BMP run data is larger than the limit");
        std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
        if (!src.ReadExact(pixelOffset, data.data(), data.size())) return Short(src, "BMP pixels");
        std::vector<std::uint8_t> idx;
        ImageResult res = DecodeRle(data, static_cast<int>(w), static_cast<int>(h), rle4, &idx);
        if (!res.ok()) return res;
        for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y) {
            const std::uint8_t* row = idx.data() + y * W;
            // Row 0 of the indices is the bottom row, so with h = 3 it goes to output row 2.
            paletteRow(static_cast<std::size_t>(h) - 1 - y, [&](std::size_t x) { return row[x]; });
        }
    } else {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits need 15 bytes and take (120 + 31) / 32 ×
        // 4 = 16.
        const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bpp + 31) / 32) * 4;
        if (pixelOffset + stride * h > size) return Short(src, "BMP pixels");
        std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
        for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y) {
            if (!src.ReadExact(pixelOffset + stride * y, row.data(), row.size())) return Short(src, "BMP pixels");
            std::size_t outRow = topDown ? y : static_cast<std::size_t>(h) - 1 - y;
            const std::uint8_t* s = row.data();
            if (bpp <= 8) {
                paletteRow(outRow, [&](std::size_t x) -> std::size_t {
                    std::size_t bit = x * bpp;
                    // The leftmost pixel is in the highest bits. With 4 bits, x = 0 shifts by 4
                    // and x = 1 by 0; with 8 bits the shift is 0 and the mask 255.
                    return (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                });
                continue;
            }
            std::uint8_t* o = px.data() + outRow * W * ch;
            for (std::size_t x = 0; x < W; ++x, o += ch) {
                if (bpp == 24) {
                    // 24-bit pixels are stored as blue, green, red and need no masks.
                    o[0] = s[x * 3 + 2], o[1] = s[x * 3 + 1], o[2] = s[x * 3];
                    continue;
                }
                std::uint32_t v = bpp == 16 ? Le16(s + x * 2) : Le32(s + x * 4);
                o[0] = r.Get(v, 0), o[1] = g.Get(v, 0), o[2] = b.Get(v, 0);
                if (alpha) o[3] = a.Get(v, 255);
            }
        }
    }
    // Handed over only here, so a failed decode leaves out->pixels untouched.
    out->pixels = std::move(px);
    return {};
}

}  // namespace qn::os::detail
