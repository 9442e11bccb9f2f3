// Image files the image tests make themselves: PNG, JPEG, GIF and TIFF written by
// libvips' own encoders (with or without a stored resolution), BMP and DIB by a small
// writer of its own (libvips writes BMP only through ImageMagick, whose operations this
// process blocks). The pixels: four coloured quadrants.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace image_files {

using Bytes = std::vector<std::uint8_t>;

inline void WriteBytes(const std::filesystem::path& p, const Bytes& b) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Red top left, green top right, blue bottom left, white bottom right; RGB.
inline Bytes Quadrants(int w, int h) {
    Bytes rgb;
    rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int q = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
            static const std::uint8_t c[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            rgb.insert(rgb.end(), c[q], c[q] + 3);
        }
    return rgb;
}

// The PNG without its chunks of one type (libvips writes a resolution even when told to
// strip the metadata).
inline Bytes DropPngChunk(const Bytes& png, const char* type) {
    auto be32 = [](const std::uint8_t* p) {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    };
    Bytes out(png.begin(), png.begin() + 8);
    for (std::size_t off = 8; off + 12 <= png.size();) {
        const std::size_t end = off + 12 + be32(&png[off]);
        if (end > png.size()) break;
        if (std::string(reinterpret_cast<const char*>(&png[off + 4]), 4) != type)
            out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(off), png.begin() + static_cast<std::ptrdiff_t>(end));
        off = end;
    }
    return out;
}

// suffix: ".png", ".jpg", ".gif", ".tif"; dpi 0 stores no resolution where the format
// allows (GIF never stores one).
inline Bytes VipsImage(int w, int h, const char* suffix, double dpi) {
    static bool started = (VIPS_INIT("image_tests"), true);
    (void)started;
    Bytes rgb = Quadrants(w, h);
    vips::VImage im = vips::VImage::new_from_memory(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    im = im.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (dpi > 0) im = im.copy(vips::VImage::option()->set("xres", dpi / 25.4)->set("yres", dpi / 25.4));
    void* buf = nullptr;
    std::size_t n = 0;
    // Without a resolution the metadata is stripped (a PNG then has no pHYs).
    im.write_to_buffer(suffix, &buf, &n, vips::VImage::option()->set("strip", dpi <= 0));
    Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + n);
    g_free(buf);
    if (dpi <= 0 && std::string(suffix) == ".png") out = DropPngChunk(out, "pHYs");
    return out;
}

// A 24-bit bottom-up BMP, dpi 0: no resolution stored.
inline Bytes Bmp(int w, int h, double dpi) {
    auto put16 = [](Bytes& b, unsigned v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
    auto put32 = [](Bytes& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
    };
    const Bytes rgb = Quadrants(w, h);
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
    Bytes px;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            px.insert(px.end(), {p[2], p[1], p[0]});
        }
        px.resize(px.size() + stride - static_cast<std::size_t>(w) * 3, 0);
    }
    const auto ppm = static_cast<std::uint32_t>(dpi / 0.0254 + 0.5);
    Bytes b{'B', 'M'};
    put32(b, static_cast<std::uint32_t>(54 + px.size()));
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(w));
    put32(b, static_cast<std::uint32_t>(h));
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);
    put32(b, static_cast<std::uint32_t>(px.size()));
    put32(b, ppm);
    put32(b, ppm);
    put32(b, 0);
    put32(b, 0);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

// Writes an image of the format its extension names (any case).
inline void Write(const std::filesystem::path& p, int w, int h, double dpi) {
    std::string ext = p.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".bmp" || ext == ".dib") return WriteBytes(p, Bmp(w, h, dpi));
    const char* suffix = ext == ".jpg" || ext == ".jpeg" ? ".jpg" : ext == ".tif" || ext == ".tiff" ? ".tif"
                                                                  : ext == ".gif"                  ? ".gif"
                                                                                                   : ".png";
    WriteBytes(p, VipsImage(w, h, suffix, dpi));
}

}  // namespace image_files
