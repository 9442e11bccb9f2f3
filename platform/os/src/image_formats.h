// The parts of image reading that need no libvips: telling the format from the content,
// the resolution a file stores, the structure checks libvips does not make (a PNG that
// ends before IEND), and the BMP/DIB reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qn/os/image.h"

namespace qn::os::detail {

// Random access to the bytes of a file or of a buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads up to n bytes at offset; the count read (short only at the end or on an error).
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const = 0;
    // True after a read failed for another reason than the end of the data.
    virtual bool Failed() const { return false; }
    // Reads exactly n bytes; false when they are not all there.
    bool ReadExact(std::uint64_t offset, void* buffer, std::size_t n) const {
        return ReadAt(offset, buffer, n) == n;
    }
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override;
    const std::uint8_t* data() const { return data_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class FileSource final : public ByteSource {
public:
    ~FileSource() override;
    // ImageError::NotFound (with errno's text) when the file cannot be opened.
    ImageResult Open(const std::string& path);
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override;
    bool Failed() const override { return failed_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    mutable bool failed_ = false;
};

// The format of the content (signature bytes); a packed DIB is Bmp.
ImageFormat SniffFormat(const ByteSource& src);

// What the format-specific header readers find beyond libvips' header.
struct HeaderFacts {
    std::optional<ImageResolution> resolution;
};

// PNG: walks the chunks to IEND (Truncated when the data ends first, Damaged for a chunk
// structure that cannot be read) and reads pHYs.
ImageResult ReadPngFacts(const ByteSource& src, HeaderFacts* facts);
// JPEG: the segments up to the start of scan; JFIF density and EXIF resolution. checkEnd:
// the image data must reach an end-of-image marker (Truncated otherwise); it reads the
// whole file, so only a decode asks for it.
ImageResult ReadJpegFacts(const ByteSource& src, bool checkEnd, HeaderFacts* facts);
// TIFF (classic and BigTIFF): the resolution tags of the first directory.
ImageResult ReadTiffFacts(const ByteSource& src, HeaderFacts* facts);

// dpi from a value per metre / per centimetre, rounded to 0.01.
double DpiFromPerMetre(double perMetre);

// BMP and packed DIB.
struct BmpImage {
    ImageInfo info;
    int channels = 0;                 // 3 (RGB) or 4 (RGBA) in pixels
    std::vector<std::uint8_t> pixels;  // top row first, width × channels per row
};
// Header only (headerOnly) or the whole raster, within limits.
ImageResult ReadBmp(const ByteSource& src, const ImageDecodeLimits& limits, bool headerOnly, BmpImage* out);

// "name: " prefix for messages: the file name of path, or "image data" for a buffer.
std::string MessageSubject(const std::string* path);

}  // namespace qn::os::detail
