// Raster image files: each format decoded, stored resolutions (known and unknown),
// layouts and resampling, damaged and truncated files, decode limits, and output.
//
// Fixtures are made here: BMP and TIFF byte by byte, GIF and JPEG variants with libvips
// directly (an encoder independent of the one under test), PNG by the code under test with
// its chunks edited.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qn/os/image.h"

using namespace qn::os;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Creates the folder on each call, which does nothing if it exists, so tests can run alone or in
// any order.
std::string TmpPath(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "image_test";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Truncates first, so a shorter fixture written over a longer one of the same name keeps none of
// the old tail.
void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Both writers emit the low byte first, as BMP and little-endian TIFF require, whatever the byte
// order of the host: Put16 of 0x1234 gives 34 12.
void Put16(Bytes& b, unsigned v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// The colour of test pixel (x, y): distinct, reproducible.
struct Rgba {
    std::uint8_t r, g, b, a;
};
// Within a 5 × 4 image the channels stay between 5 and 200. Larger coordinates wrap modulo 256 in
// the casts: at (7, 2) blue is 200 - 210 - 40 = -50, stored as 206. Fixtures and expectations both
// call this function, so wrapped values still agree.
Rgba Colour(int x, int y) {
    return {static_cast<std::uint8_t>(40 * x + 10), static_cast<std::uint8_t>(60 * y + 5),
            static_cast<std::uint8_t>(200 - 30 * x - 20 * y), 255};
}
// Alpha falls by 25 per column and does not depend on the row: column 0 is opaque, column 4 has
// 155, column 8 has 55.
std::uint8_t Alpha(int x) { return static_cast<std::uint8_t>(255 - 25 * x); }
// The few colours of a palette image: index (x + y) % 4.
const Rgba kPalette[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {250, 250, 250, 255}};

// Rows are tightly packed from the top, with bytes in the order B, G, R, A. Without alpha the
// fourth byte is 255.
RasterImage PatternRaster(int w, int h, bool alpha) {
    RasterImage r;
    r.width = w, r.height = h, r.layout = PixelLayout::Bgra8, r.stride = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba c = Colour(x, y);
            r.pixels.insert(r.pixels.end(), {c.b, c.g, c.r, static_cast<std::uint8_t>(alpha ? Alpha(x) : 255)});
        }
    return r;
}

// BMP file: 24-bit rows, or 8-bit palette (optionally RLE8), or 32-bit with bit fields and
// alpha (a V5 header). ppm 0 stores no resolution.
enum class BmpKind { Rgb24, Pal8, Rle8, Fields32, Core24 };
// The pixel bytes are built before the headers because the headers store sizes and offsets derived
// from them. With packed set, the 14-byte file header is left out and the result starts at the
// info header.
Bytes MakeBmp(BmpKind kind, int w, int h, std::int32_t ppm, bool packed = false) {
    Bytes info;
    int bpp = kind == BmpKind::Pal8 || kind == BmpKind::Rle8 ? 8 : kind == BmpKind::Fields32 ? 32 : 24;
    Bytes pixels;
    // BMP rows are padded to a multiple of four bytes. Five 24-bit pixels are 120 bits: (120 + 31)
    // / 32 = 4 words, so 16 bytes for 15 bytes of colour.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    if (kind == BmpKind::Rle8) {
        // A positive height in the header means the bottom row comes first, hence the descending
        // loop here and in the uncompressed branch.
        for (int row = h - 1; row >= 0; --row) {
            // Each pixel is written as its own run of length 1 followed by its palette index. The
            // pair 0, 0 ends a row and 0, 1 ends the bitmap.
            for (int x = 0; x < w; ++x) pixels.insert(pixels.end(), {1, static_cast<std::uint8_t>((x + row) % 4)});
            pixels.insert(pixels.end(), {0, 0});
        }
        pixels.insert(pixels.end(), {0, 1});
    } else {
        for (int row = h - 1; row >= 0; --row) {
            Bytes line;
            for (int x = 0; x < w; ++x) {
                Rgba c = Colour(x, row);
                if (bpp == 8) line.push_back(static_cast<std::uint8_t>((x + row) % 4));
                else if (bpp == 24) line.insert(line.end(), {c.b, c.g, c.r});
                else line.insert(line.end(), {c.b, c.g, c.r, Alpha(x)});
            }
            line.resize(stride, 0);
            pixels.insert(pixels.end(), line.begin(), line.end());
        }
    }
    if (kind == BmpKind::Core24) {
        // The 12-byte core header has 16-bit width and height and no fields for compression or
        // resolution, so ppm has no effect for this kind.
        Put32(info, 12), Put16(info, w), Put16(info, h), Put16(info, 1), Put16(info, 24);
    } else {
        bool v5 = kind == BmpKind::Fields32;
        Put32(info, v5 ? 124 : 40);
        Put32(info, w), Put32(info, h), Put16(info, 1), Put16(info, bpp);
        // The compression field must match how the pixels were written above: 1 for RLE8, 3 for
        // bit fields, 0 for plain rows.
        Put32(info, kind == BmpKind::Rle8 ? 1 : v5 ? 3 : 0);
        Put32(info, static_cast<std::uint32_t>(pixels.size()));
        Put32(info, ppm), Put32(info, ppm);
        // Four colours in use means the reader must expect a 16-byte palette after the header, not
        // the 256 entries that 0 would imply at 8 bits.
        Put32(info, bpp == 8 ? 4 : 0), Put32(info, 0);
        if (v5) {
            // Masks for red, green, blue and alpha. As little-endian words they select bytes 2, 1,
            // 0 and 3, matching the B, G, R, A order of the rows. The rest of the 124-byte header
            // is filled with zeros.
            Put32(info, 0x00FF0000), Put32(info, 0x0000FF00), Put32(info, 0x000000FF), Put32(info, 0xFF000000);
            info.resize(124, 0);
        }
        if (bpp == 8)
            for (const Rgba& c : kPalette) info.insert(info.end(), {c.b, c.g, c.r, 0});
    }
    Bytes out;
    if (!packed) {
        out = {'B', 'M'};
        Put32(out, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
        Put32(out, 0);
        // Offset of the pixels from the start of the file. The palette is already part of info, so
        // an 8-bit file has 14 + 40 + 16 = 70 and a 24-bit one 54.
        Put32(out, static_cast<std::uint32_t>(14 + info.size()));
    }
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Uncompressed RGB TIFF (little-endian), with resolution tags when unit is 2 (inch) or 3 (cm).
Bytes MakeTiff(int w, int h, int unit, std::uint32_t resNum, std::uint32_t resDen) {
    Bytes px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba c = Colour(x, y);
            px.insert(px.end(), {c.r, c.g, c.b});
        }
    // One 12-byte directory entry. Type 3 is a 16-bit value, 4 a 32-bit value and 5 a rational,
    // whose value field holds an offset to the number.
    struct Tag {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    // Entries must stay in ascending tag order, as TIFF requires. The 0 for tag 273, the offset of
    // the pixel strip, is replaced in the writing loop once the layout is known.
    std::vector<Tag> tags = {{256, 4, 1, std::uint32_t(w)}, {257, 4, 1, std::uint32_t(h)}, {258, 3, 1, 8},
                             {259, 3, 1, 1},   {262, 3, 1, 2}, {273, 4, 1, 0},   {277, 3, 1, 3},
                             {278, 4, 1, std::uint32_t(h)},   {279, 4, 1, std::uint32_t(px.size())}};
    bool res = unit == 2 || unit == 3;
    // These tags are greater than 279, so appending them keeps the order. The zeros become the
    // offset of the rational.
    if (res) tags.insert(tags.end(), {{282, 5, 1, 0}, {283, 5, 1, 0}, {296, 3, 1, std::uint32_t(unit)}});
    // The file is laid out as 8 header bytes, the directory, one rational and the pixels. The
    // directory is a 2-byte count, 12 bytes per entry and a 4-byte link. With nine entries it
    // takes 114 bytes, so the rational is at 122 and the pixels at 130.
    const std::uint32_t ifd = 8, ifdSize = 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
    const std::uint32_t rational = ifd + ifdSize, data = rational + 8;
    Bytes b = {'I', 'I', 42, 0};
    Put32(b, ifd);
    Put16(b, static_cast<unsigned>(tags.size()));
    for (Tag t : tags) {
        if (t.tag == 273) t.value = data;
        // Horizontal and vertical resolution point at the same rational, so they are equal in
        // these files.
        if (t.tag == 282 || t.tag == 283) t.value = rational;
        Put16(b, t.tag), Put16(b, t.type), Put32(b, t.count);
        // A 16-bit value sits in the first two bytes of the four-byte field, and the other two are
        // padding.
        if (t.type == 3) Put16(b, t.value), Put16(b, 0);
        else Put32(b, t.value);
    }
    // A zero link says that no further directory follows.
    Put32(b, 0);
    // Written even when no tag refers to it, because the pixel offset computed above counts these
    // eight bytes.
    Put32(b, resNum), Put32(b, resDen);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

// libvips' own encoders, for fixtures that do not come from the code under test.
Bytes VipsSave(const RasterImage& bgra, const char* suffix, bool strip, double dpi = 0) {
    // The function-local static runs VIPS_INIT once, on the first fixture that needs it.
    static bool started = (VIPS_INIT("image_test"), true);
    (void)started;
    // Reorders B, G, R, A to R, G, B, A. The loop walks the bytes straight through, so the raster
    // must have no row padding.
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < bgra.pixels.size(); i += 4)
        rgba.insert(rgba.end(), {bgra.pixels[i + 2], bgra.pixels[i + 1], bgra.pixels[i], bgra.pixels[i + 3]});
    // The image refers to this memory instead of copying it, and libvips evaluates lazily, so rgba
    // has to live until the buffer has been written.
    vips::VImage im = vips::VImage::new_from_memory(rgba.data(), rgba.size(), bgra.width, bgra.height, 4, VIPS_FORMAT_UCHAR);
    im = im.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // libvips counts in pixels per millimetre, so 254 dpi becomes 10.
    if (dpi > 0) im = im.copy(vips::VImage::option()->set("xres", dpi / 25.4)->set("yres", dpi / 25.4));
    // JPEG has no alpha channel, so it is removed before saving.
    if (std::strcmp(suffix, ".jpg") == 0) im = im.flatten();
    void* buf = nullptr;
    std::size_t n = 0;
    im.write_to_buffer(suffix, &buf, &n, vips::VImage::option()->set("strip", strip));
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + n);
    // libvips hands the buffer over to the caller. It comes from GLib's allocator and must be
    // released with g_free, after the copy into out.
    g_free(buf);
    return out;
}

// PNG stores chunk lengths with the high byte first: 00 00 00 0D is 13.
std::uint32_t Be32(const std::uint8_t* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// A PNG with one chunk type removed, or with pHYs replaced by (x, y, unit).
Bytes EditPng(const Bytes& png, const char* drop, const std::uint8_t* phys = nullptr) {
    // The first eight bytes are the PNG signature, which belongs to no chunk.
    Bytes out(png.begin(), png.begin() + 8);
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so even an empty one
    // takes 12 bytes. The input must be a well-formed PNG, since the stored length is used as it
    // stands.
    for (std::size_t off = 8; off + 12 <= png.size();) {
        std::uint32_t len = Be32(&png[off]);
        std::string type(reinterpret_cast<const char*>(&png[off + 4]), 4);
        std::size_t end = off + 12 + len;
        if (type == "pHYs" && phys) {
            // The old length and type are kept, which works because the new data has the same nine
            // bytes: x and y of four bytes each, then the unit.
            out.insert(out.end(), png.begin() + off, png.begin() + off + 8);
            out.insert(out.end(), phys, phys + 9);
            out.insert(out.end(), {0, 0, 0, 0});  // the CRC is not checked for pHYs by the reader
        } else if (type != drop) {
            out.insert(out.end(), png.begin() + off, png.begin() + end);
        }
        off = end;
    }
    return out;
}

// A failure to encode is recorded without stopping the test, so the caller may go on with whatever
// bytes came back. Without res the request carries no resolution.
Bytes Encode(const RasterImage& r, ImageFormat f, std::optional<ImageResolution> res = {}) {
    EncodeRequest rq;
    rq.format = f;
    rq.resolution = res;
    Bytes b;
    ImageResult e = EncodeImage(r, rq, &b);
    EXPECT_TRUE(e.ok()) << e.message;
    return b;
}

// A JPEG without metadata, with a JFIF segment of the given units and density put in.
Bytes JpegWithJfif(int units, int density) {
    Bytes j = VipsSave(PatternRaster(16, 16, false), ".jpg", true);
    // The length of 16 counts itself but not the two marker bytes. The density follows the units
    // byte twice, for x and y, high byte first; the last two zeros declare an empty thumbnail.
    Bytes app0 = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, static_cast<std::uint8_t>(units),
                  static_cast<std::uint8_t>(density >> 8), static_cast<std::uint8_t>(density & 0xFF),
                  static_cast<std::uint8_t>(density >> 8), static_cast<std::uint8_t>(density & 0xFF), 0, 0};
    // The segment goes straight after the two-byte start marker, where JFIF requires it.
    j.insert(j.begin() + 2, app0.begin(), app0.end());
    return j;
}

// Goes by the raster's own stride, so padded rows work too. Rgb8 is reported as opaque;
// premultiplied colours are returned as stored, not divided by alpha.
Rgba PixelAt(const RasterImage& r, int x, int y) {
    const std::uint8_t* p = r.pixels.data() + r.stride * y + static_cast<std::size_t>(x) * BytesPerPixel(r.layout);
    if (r.layout == PixelLayout::Rgb8) return {p[0], p[1], p[2], 255};
    return {p[2], p[1], p[0], p[3]};
}

}  // namespace

TEST(ImageDecode, EachFormatGivesItsSizeAndPixels) {
    // A width of 5 is chosen so that BMP rows need padding: 15 bytes of colour in 16, or 5 indices
    // in 8. A decoder that ignored the padding would shift each following row.
    RasterImage opaque = PatternRaster(5, 4, false), alpha = PatternRaster(5, 4, true);
    RasterImage pal = opaque;  // the palette pattern as a raster, for GIF
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const Rgba& c = kPalette[(x + y) % 4];
            std::uint8_t* p = pal.pixels.data() + pal.stride * y + x * 4;
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    enum Expect { kPattern, kPatternAlpha, kPal };
    struct Row {
        const char* name;
        Bytes bytes;
        ImageFormat format;
        Expect expect;
        int bands;
    } rows[] = {
        {"bmp 24-bit", MakeBmp(BmpKind::Rgb24, 5, 4, 0), ImageFormat::Bmp, kPattern, 3},
        {"bmp core header", MakeBmp(BmpKind::Core24, 5, 4, 0), ImageFormat::Bmp, kPattern, 3},
        {"bmp 8-bit palette", MakeBmp(BmpKind::Pal8, 5, 4, 0), ImageFormat::Bmp, kPal, 3},
        {"bmp RLE8", MakeBmp(BmpKind::Rle8, 5, 4, 0), ImageFormat::Bmp, kPal, 3},
        {"bmp 32-bit fields with alpha", MakeBmp(BmpKind::Fields32, 5, 4, 0), ImageFormat::Bmp, kPatternAlpha, 4},
        {"packed dib", MakeBmp(BmpKind::Rgb24, 5, 4, 0, true), ImageFormat::Bmp, kPattern, 3},
        {"png", Encode(alpha, ImageFormat::Png), ImageFormat::Png, kPatternAlpha, 4},
        {"tiff", MakeTiff(5, 4, 0, 0, 0), ImageFormat::Tiff, kPattern, 3},
        {"gif", VipsSave(pal, ".gif", true), ImageFormat::Gif, kPal, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImageInfo info;
        ImageResult r = ReadImageInfo(row.bytes.data(), row.bytes.size(), &info);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(info.format, row.format);
        EXPECT_EQ(info.width, 5);
        EXPECT_EQ(info.height, 4);
        // The band count describes the file, while the decoded raster below has four bytes per
        // pixel for each row of the table.
        EXPECT_EQ(info.bands, row.bands);
        RasterImage out;
        r = DecodeImage(row.bytes.data(), row.bytes.size(), DecodeRequest{}, &out);
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(out.width, 5);
        ASSERT_EQ(out.height, 4);
        // Five pixels of four bytes without padding make 20 bytes per row, and four rows make 80.
        ASSERT_EQ(out.stride, 20u);
        ASSERT_EQ(out.pixels.size(), 80u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // The palette and opaque patterns expect alpha 255; only the alpha fixtures take
                // it from the column.
                Rgba want = row.expect == kPal ? kPalette[(x + y) % 4] : Colour(x, y);
                if (row.expect == kPatternAlpha) want.a = Alpha(x);
                Rgba got = PixelAt(out, x, y);
                ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
                    << "pixel " << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b) << " "
                    << int(got.a);
            }
    }
}

TEST(ImageDecode, JpegFromFileDecodesCloseToItsColours) {
    // Flat 8 × 8 blocks survive JPEG nearly unchanged.
    RasterImage blocks;
    blocks.width = 16, blocks.height = 16, blocks.stride = 64;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The four blocks are red, green, green and blue: the index is the block column plus
            // the block row.
            const Rgba& c = kPalette[(x / 8 + y / 8) % 4];
            blocks.pixels.insert(blocks.pixels.end(), {c.b, c.g, c.r, 255});
        }
    std::string path = TmpPath("blocks.JPG");
    WriteFile(path, VipsSave(blocks, ".jpg", true));
    RasterImage out;
    ImageInfo info;
    DecodeRequest rq;
    rq.layout = PixelLayout::Rgb8;
    ImageResult r = DecodeImage(path, rq, &out, &info);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(info.format, ImageFormat::Jpeg);
    EXPECT_EQ(info.bands, 3);
    ASSERT_EQ(out.stride, 48u);
    // The sample points lie inside the blocks, away from the borders at 8, where JPEG mixes
    // neighbouring colours.
    for (int y : {2, 12})
        for (int x : {3, 13}) {
            Rgba want = kPalette[(x / 8 + y / 8) % 4], got = PixelAt(out, x, y);
            EXPECT_NEAR(got.r, want.r, 12) << x << "," << y;
            EXPECT_NEAR(got.g, want.g, 12) << x << "," << y;
            EXPECT_NEAR(got.b, want.b, 12) << x << "," << y;
        }
}

TEST(ImageDecode, ResolutionIsWhatTheFileStoresOrUnknown) {
    RasterImage img = PatternRaster(4, 4, false);
    Bytes png300 = Encode(img, ImageFormat::Png, ImageResolution{300, 300});
    // Unit 0 gives only the ratio of x to y, so this must count as unknown and not as 1 dpi.
    const std::uint8_t aspectOnly[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // An inch is 0.0254 m, so 3780 per metre is 96.012 dpi and 7560 is 192.024. The table expects
    // 96.01 and 192.02, rounded to two decimals.
    const std::uint8_t perMetre[9] = {0, 0, 0x0E, 0xC4, 0, 0, 0x1D, 0x88, 1};  // 3780 × 7560 per metre
    struct Row {
        const char* name;
        Bytes bytes;
        std::optional<ImageResolution> want;
    } rows[] = {
        {"png pHYs at 300 dpi", png300, ImageResolution{300, 300}},
        {"png pHYs per metre, x and y apart", EditPng(png300, "", perMetre), ImageResolution{96.01, 192.02}},
        {"png pHYs aspect only", EditPng(png300, "", aspectOnly), std::nullopt},
        {"png without pHYs", EditPng(png300, "pHYs"), std::nullopt},
        {"jpeg with EXIF at 200 dpi", Encode(img, ImageFormat::Jpeg, ImageResolution{200, 200}), ImageResolution{200, 200}},
        {"jpeg without metadata", VipsSave(img, ".jpg", true), std::nullopt},
        {"jpeg JFIF in inches", JpegWithJfif(1, 150), ImageResolution{150, 150}},
        {"jpeg JFIF in centimetres", JpegWithJfif(2, 118), ImageResolution{299.72, 299.72}},
        {"jpeg JFIF aspect only", JpegWithJfif(0, 1), std::nullopt},
        {"tiff in inches", MakeTiff(4, 4, 2, 1440, 10), ImageResolution{144, 144}},
        {"tiff in centimetres", MakeTiff(4, 4, 3, 11811, 100), ImageResolution{300, 300}},
        {"tiff without resolution", MakeTiff(4, 4, 0, 0, 0), std::nullopt},
        {"tiff written at 72 dpi", Encode(img, ImageFormat::Tiff, ImageResolution{72, 72}), ImageResolution{72, 72}},
        {"bmp at 3780 per metre", MakeBmp(BmpKind::Rgb24, 4, 4, 3780), ImageResolution{96.01, 96.01}},
        {"bmp without resolution", MakeBmp(BmpKind::Rgb24, 4, 4, 0), std::nullopt},
        {"gif", VipsSave(img, ".gif", true), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImageInfo info;
        ImageResult r = ReadImageInfo(row.bytes.data(), row.bytes.size(), &info);
        ASSERT_TRUE(r.ok()) << r.message;
        // Stops the row if only one side has a value, which keeps the dereferences below valid.
        ASSERT_EQ(info.resolution.has_value(), row.want.has_value());
        if (row.want) {
            // The tight tolerance makes the rounding part of the contract: 11811 / 100 per
            // centimetre is 299.9994 dpi and has to come back as 300.
            EXPECT_NEAR(info.resolution->xDpi, row.want->xDpi, 1e-9);
            EXPECT_NEAR(info.resolution->yDpi, row.want->yDpi, 1e-9);
        }
    }
}

TEST(ImageDecode, LayoutsAndResampling) {
    RasterImage src = PatternRaster(8, 6, true);
    Bytes png = Encode(src, ImageFormat::Png);
    // Rgb8 composes alpha over white; premultiplied colour is colour × alpha.
    RasterImage rgb, pre;
    DecodeRequest rq;
    rq.layout = PixelLayout::Rgb8;
    ASSERT_TRUE(DecodeImage(png.data(), png.size(), rq, &rgb).ok());
    rq.layout = PixelLayout::Bgra8Premultiplied;
    ASSERT_TRUE(DecodeImage(png.data(), png.size(), rq, &pre).ok());
    // These columns have alpha 255, 180 and 80.
    for (int x : {0, 3, 7}) {
        SCOPED_TRACE(x);
        Rgba c = Colour(x, 2);
        double a = Alpha(x) / 255.0;
        Rgba g = PixelAt(rgb, x, 2), p = PixelAt(pre, x, 2);
        // At column 3 red is 130 and alpha 180 / 255, about 0.706: over white that gives 91.8 + 75
        // = 166.8, premultiplied 91.8. One step of tolerance allows for rounding.
        EXPECT_NEAR(g.r, c.r * a + 255 * (1 - a), 1.0);
        EXPECT_NEAR(g.b, c.b * a + 255 * (1 - a), 1.0);
        EXPECT_NEAR(p.r, c.r * a, 1.0);
        EXPECT_NEAR(p.g, c.g * a, 1.0);
        EXPECT_EQ(p.a, Alpha(x));
    }
    // Resampled to exactly the size asked for, up and down, and with one side derived.
    struct Size {
        // A requested side of 0 is derived from the other in the proportions of the 8 × 6 source:
        // width 4 gives height 3, height 12 gives width 16. With both sides given, the proportions
        // may change, as in 5 × 9.
        int w, h, wantW, wantH;
    } sizes[] = {{16, 12, 16, 12}, {3, 2, 3, 2}, {5, 9, 5, 9}, {4, 0, 4, 3}, {0, 12, 16, 12}, {1, 1, 1, 1}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        RasterImage out;
        DecodeRequest r2;
        r2.width = s.w, r2.height = s.h;
        ImageResult r = DecodeImage(png.data(), png.size(), r2, &out);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(out.width, s.wantW);
        EXPECT_EQ(out.height, s.wantH);
        EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(s.wantW) * s.wantH * 4);
    }
    // A flat image stays flat through resampling (no fringe from the kernel or the edges).
    RasterImage flat;
    flat.width = 10, flat.height = 10, flat.stride = 40, flat.pixels.assign(400, 0);
    for (std::size_t i = 0; i < 400; i += 4) flat.pixels[i] = 30, flat.pixels[i + 1] = 90, flat.pixels[i + 2] = 150, flat.pixels[i + 3] = 255;
    RasterImage big;
    ASSERT_TRUE(ResampleRaster(flat, 37, 23, &big).ok());
    ASSERT_EQ(big.width, 37);
    ASSERT_EQ(big.height, 23);
    for (std::size_t i = 0; i < big.pixels.size(); i += 4)
        ASSERT_TRUE(big.pixels[i] == 30 && big.pixels[i + 1] == 90 && big.pixels[i + 2] == 150 && big.pixels[i + 3] == 255) << i;
    RasterImage bad;
    // Here 0 is refused, unlike in a DecodeRequest, where it means a derived side.
    EXPECT_EQ(ResampleRaster(flat, 0, 5, &bad).error, ImageError::InvalidArgument);
    DecodeRequest neg;
    neg.width = -1;
    EXPECT_EQ(DecodeImage(png.data(), png.size(), neg, &bad).error, ImageError::InvalidArgument);
}

TEST(ImageDecode, DamagedAndTruncatedFilesAreRefusedWithAMessage) {
    RasterImage big = PatternRaster(64, 48, false);
    // Irregular bytes compress badly, so the encoded data is long compared with the headers and a
    // cut at half the size falls in the image data.
    for (std::size_t i = 0; i < big.pixels.size(); ++i) big.pixels[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    Bytes png = Encode(big, ImageFormat::Png), jpg = VipsSave(big, ".jpg", false), tif = Encode(big, ImageFormat::Tiff);
    Bytes gif = VipsSave(big, ".gif", true), bmp = MakeBmp(BmpKind::Rgb24, 64, 48, 0), rle = MakeBmp(BmpKind::Rle8, 64, 48, 0);
    // Takes the bytes by value, so the intact fixture can be used again for other rows.
    auto cut = [](Bytes b, std::size_t keep) {
        b.resize(keep);
        return b;
    };
    auto damage = [](Bytes b, std::size_t at, std::size_t n) {
        // XOR with a nonzero constant changes each byte it touches, whatever was there;
        // overwriting could happen to leave one as it was.
        for (std::size_t i = at; i < at + n && i < b.size(); ++i) b[i] ^= 0x5A;
        return b;
    };
    Bytes badPlanes = bmp;
    // The 14-byte file header plus size, width and height of four bytes each put this field at 26,
    // with the bit count right after it at 28.
    badPlanes[26] = 0;  // biPlanes
    Bytes badBits = bmp;
    badBits[28] = 7;  // biBitCount
    Bytes noise(300);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 31 + 7);
    struct Row {
        const char* name;
        Bytes bytes;
        // More than one error is listed where a decoder may notice the same damage either as
        // missing data or as bad data. The last 12 bytes of a PNG are exactly its empty IEND
        // chunk, and bytes 12 to 15 are the type of its first chunk.
        std::vector<ImageError> allowed;
    } rows[] = {
        {"png cut in its data", cut(png, png.size() / 2), {ImageError::Truncated}},
        {"png without IEND", cut(png, png.size() - 12), {ImageError::Truncated}},
        {"png with damaged data", damage(png, 60, 40), {ImageError::Damaged, ImageError::Truncated}},
        {"png with damaged header", damage(png, 12, 4), {ImageError::Damaged}},
        {"jpeg cut in its data", cut(jpg, jpg.size() / 2), {ImageError::Truncated, ImageError::Damaged}},
        {"jpeg cut in its headers", cut(jpg, 30), {ImageError::Truncated}},
        {"jpeg with a damaged marker", damage(jpg, 3, 1), {ImageError::Damaged}},
        {"tiff cut in its data", cut(tif, tif.size() / 2), {ImageError::Truncated, ImageError::Damaged}},
        {"tiff cut in its header", cut(tif, 6), {ImageError::Truncated}},
        {"gif cut in its data", cut(gif, gif.size() / 2), {ImageError::Truncated, ImageError::Damaged}},
        {"bmp cut in its pixels", cut(bmp, bmp.size() - 100), {ImageError::Truncated}},
        {"bmp cut in its header", cut(bmp, 30), {ImageError::Truncated}},
        {"bmp RLE cut in its runs", cut(rle, rle.size() / 2), {ImageError::Truncated}},
        {"bmp with no planes", badPlanes, {ImageError::Damaged}},
        {"bmp with a bad bit count", badBits, {ImageError::Damaged}},
        {"not an image", noise, {ImageError::NotAnImage}},
        {"empty", Bytes{}, {ImageError::NotAnImage}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows whose name starts with b get .bmp and the others .png, so the JPEG, TIFF and GIF
        // bytes carry an extension that does not match their content.
        std::string path = TmpPath(std::string("damaged.") + (row.name[0] == 'b' ? "bmp" : "png"));
        WriteFile(path, row.bytes);
        RasterImage out;
        ImageResult r = DecodeImage(path, DecodeRequest{}, &out);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(std::find(row.allowed.begin(), row.allowed.end(), r.error), row.allowed.end())
            << "error " << static_cast<int>(r.error) << ": " << r.message;
        // rfind with position 0 matches only at the start, so the message must begin with the file
        // name.
        EXPECT_EQ(r.message.rfind("damaged.", 0), 0u) << r.message;  // names the file
        // A failed decode must not leave a partial raster behind.
        EXPECT_TRUE(out.pixels.empty());
        // The same bytes from memory fail the same way.
        ImageResult m = DecodeImage(row.bytes.data(), row.bytes.size(), DecodeRequest{}, &out);
        EXPECT_EQ(m.error, r.error) << m.message;
    }
    RasterImage out;
    EXPECT_EQ(DecodeImage(TmpPath("no-such-file.png"), DecodeRequest{}, &out).error, ImageError::NotFound);
    EXPECT_EQ(DecodeImage(TmpPath(""), DecodeRequest{}, &out).error, ImageError::NotFound);  // a folder
}

TEST(ImageDecode, LimitsRefuseBeforeDecoding) {
    Bytes png = Encode(PatternRaster(40, 30, false), ImageFormat::Png);
    ImageDecodeLimits small;
    small.maxPixels = 1000;  // 40 × 30 = 1200
    DecodeRequest rq;
    rq.limits = small;
    RasterImage out;
    ImageResult r = DecodeImage(png.data(), png.size(), rq, &out);
    EXPECT_EQ(r.error, ImageError::TooLarge) << r.message;
    // The message has to give the size of the refused image.
    EXPECT_NE(r.message.find("40 x 30"), std::string::npos) << r.message;
    // Memory: 1200 pixels of 4 bytes fit 4800 bytes, not 4799; a smaller size asked for fits.
    ImageDecodeLimits mem;
    mem.maxBytes = 4799;
    rq.limits = mem;
    EXPECT_EQ(DecodeImage(png.data(), png.size(), rq, &out).error, ImageError::TooLarge);
    // The memory limit applies to the raster asked for, not to the source: 20 × 15 × 4 is 1200
    // bytes, within the 4799.
    rq.width = 20;
    EXPECT_TRUE(DecodeImage(png.data(), png.size(), rq, &out).ok());
    EXPECT_EQ(out.height, 15);

    // Headers declaring a huge raster over a few bytes of data: refused from the header.
    Bytes bomb = MakeBmp(BmpKind::Rgb24, 4, 4, 0);
    const std::uint32_t huge = 60000;
    // Width and height follow the 14-byte file header and the 4-byte header size, at 18 and 22.
    // 60000 × 60000 is 3.6 billion pixels, too many for a signed 32-bit product and far above the
    // default limit.
    std::memcpy(&bomb[18], &huge, 4), std::memcpy(&bomb[22], &huge, 4);
    EXPECT_EQ(DecodeImage(bomb.data(), bomb.size(), DecodeRequest{}, &out).error, ImageError::TooLarge);
    ImageInfo info;
    EXPECT_EQ(ReadImageInfo(bomb.data(), bomb.size(), &info).error, ImageError::TooLarge);
    EXPECT_EQ(info.width, 60000);  // the header is still reported
    Bytes tiffBomb = MakeTiff(4, 4, 0, 0, 0);
    // The directory starts at 8 with a 2-byte count, and the value is 8 bytes into each 12-byte
    // entry. Width is the first entry and height the second, so the values are at 18 and 30.
    std::memcpy(&tiffBomb[8 + 2 + 8], &huge, 4), std::memcpy(&tiffBomb[8 + 2 + 12 + 8], &huge, 4);
    EXPECT_EQ(DecodeImage(tiffBomb.data(), tiffBomb.size(), DecodeRequest{}, &out).error, ImageError::TooLarge);

    // The process-wide default applies when a request names none.
    ImageDecodeLimits before = DefaultImageDecodeLimits();
    // The default is shared by the whole process, so it is kept here and put back below; otherwise
    // later decodes would run under the small limit.
    EXPECT_EQ(before.maxPixels, 100'000'000u);
    SetDefaultImageDecodeLimits(small);
    EXPECT_EQ(DecodeImage(png.data(), png.size(), DecodeRequest{}, &out).error, ImageError::TooLarge);
    SetDefaultImageDecodeLimits(before);
    // Shows that the restored default is in force again.
    EXPECT_TRUE(DecodeImage(png.data(), png.size(), DecodeRequest{}, &out).ok());
}

TEST(ImageEncode, WrittenFilesReadBackWithTheirResolution) {
    RasterImage src = PatternRaster(9, 7, true);
    struct Row {
        ImageFormat format;
        const char* file;
        bool lossless;
    } rows[] = {{ImageFormat::Png, "out.png", true}, {ImageFormat::Tiff, "out.tif", true}, {ImageFormat::Jpeg, "out.jpg", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::string path = TmpPath(row.file);
        // An existing file must be replaced as a whole; its old content is not an image.
        WriteFile(path, Bytes{'o', 'l', 'd'});
        EncodeRequest rq;
        rq.format = row.format;
        // Different values for x and y reveal a writer or reader that swaps them or keeps only
        // one.
        rq.resolution = ImageResolution{300, 150};
        ImageResult w = EncodeImageFile(src, rq, path);
        ASSERT_TRUE(w.ok()) << w.message;
        RasterImage back;
        ImageInfo info;
        ImageResult r = DecodeImage(path, DecodeRequest{}, &back, &info);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(info.format, row.format);
        ASSERT_TRUE(info.resolution.has_value());
        // PNG stores whole pixels per metre, and 150 dpi is 5905.5 of them, so an exact match
        // cannot be asked for.
        EXPECT_NEAR(info.resolution->xDpi, 300, 0.01);
        EXPECT_NEAR(info.resolution->yDpi, 150, 0.01);
        ASSERT_EQ(back.width, 9);
        ASSERT_EQ(back.height, 7);
        // Comparing whole buffers also covers alpha and works because both rasters have rows of 36
        // bytes without padding.
        if (row.lossless) EXPECT_EQ(back.pixels, src.pixels);
        else EXPECT_EQ(PixelAt(back, 0, 0).a, 255);  // JPEG: alpha composed away
    }
    // No temporary file is left beside the outputs.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(TmpPath("x")).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".qnimg"), std::string::npos) << e.path();

    // Padded rows and the other layouts encode the same picture.
    RasterImage padded = src;
    // Each row has 36 bytes of pixels and 8 of padding. The encoded files must be identical, so
    // the padding must not reach the encoder.
    padded.stride = 9 * 4 + 8;
    padded.pixels.assign(padded.stride * 7, 0);
    for (int y = 0; y < 7; ++y) std::memcpy(&padded.pixels[padded.stride * y], &src.pixels[src.stride * y], 36);
    EXPECT_EQ(Encode(padded, ImageFormat::Png), Encode(src, ImageFormat::Png));

    RasterImage broken = src;
    // Nine by seven pixels need 252 bytes. The encoder has to compare the buffer with the declared
    // size and refuse before reading past its end.
    broken.pixels.resize(10);
    std::vector<std::uint8_t> bytes;
    EncodeRequest rq;
    EXPECT_EQ(EncodeImage(broken, rq, &bytes).error, ImageError::InvalidArgument);
    // GIF can be decoded but is not accepted as an output format.
    rq.format = ImageFormat::Gif;
    EXPECT_EQ(EncodeImage(src, rq, &bytes).error, ImageError::InvalidArgument);
    rq.format = ImageFormat::Png;
    // A missing target folder is reported as a failed write, not created.
    EXPECT_EQ(EncodeImageFile(src, rq, TmpPath("no-such-dir/out.png")).error, ImageError::WriteFailed);
}

// The extension needs its leading dot and is compared without regard to case. The narrow and wide
// overloads must agree on each row.
TEST(ImageFiles, AcceptedExtensions) {
    struct Row {
        const char* ext;
        bool ok;
    } rows[] = {{".bmp", true}, {".DIB", true}, {".JPG", true}, {".jpeg", true}, {".gif", true}, {".Png", true},
                {".tiff", true}, {".Tif", true}, {".jfif", false}, {".webp", false}, {"png", false}, {"", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ext);
        EXPECT_EQ(IsImageFileExtension(std::string_view(row.ext)), row.ok);
        // Widening character by character is enough because the extensions are plain ASCII.
        std::wstring w(row.ext, row.ext + std::strlen(row.ext));
        EXPECT_EQ(IsImageFileExtension(std::wstring_view(w)), row.ok);
    }
}
