// PDF documents: opening (passwords, damaged and missing files), page sizes in points
// with the page's own turn, page images drawn over the caller's pixels (stretched,
// turned, clipped), bitmaps and handle rules. The PDFs are written here: by cairo's PDF
// surface, by a small writer of our own where a page needs what cairo cannot write (a
// turned page, a crop box, a page count), and protected by qpdf.
#include "qn/os/pdf.h"
#include "qn/os/pdf_poppler.h"

#include <PDFDoc.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qn/testing/live_counters.h"
#include "qn/testing/pdf_files.h"

namespace fs = std::filesystem;

namespace {

struct Counters {
    Counters() { qn::testing::RegisterLiveCounter("PDF handles", [] { return qn::os::LivePdfObjects(); }); }
} const g_counters;

fs::path TempDir(const std::string& name) {
    fs::path dir = fs::path(::testing::TempDir()) / "pdf_test" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

using qn::testing::CairoPage;
using qn::testing::RawPage;
using qn::testing::RawPdf;
using qn::testing::RedLeftHalf;
using qn::testing::RedLeftHalfContent;
using qn::testing::WriteCairoPdf;
using qn::testing::HaveTool;

// Red at half opacity over the right half.
void HalfRedRightHalf(cairo_t* cr, double w, double h) {
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_rectangle(cr, w / 2, 0, w / 2, h);
    cairo_fill(cr);
}

std::string RunOutput(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

struct DocCloser {
    void operator()(QnPdfDocument* d) const { FPDF_CloseDocument(d); }
};
struct PageCloser {
    void operator()(QnPdfPage* p) const { FPDF_ClosePage(p); }
};
struct BitmapCloser {
    void operator()(QnPdfBitmap* b) const { FPDFBitmap_Destroy(b); }
};
using Doc = std::unique_ptr<QnPdfDocument, DocCloser>;
using PageH = std::unique_ptr<QnPdfPage, PageCloser>;
using Bitmap = std::unique_ptr<QnPdfBitmap, BitmapCloser>;

Doc Open(const fs::path& p, const char* password = nullptr) { return Doc(FPDF_LoadDocument(p.c_str(), password)); }

// A 24-bit top-down image the way the thumbnail code makes one: rows padded to four
// bytes, filled with a colour, then the page rendered over the whole box.
struct Image {
    int w, h, stride;
    std::vector<unsigned char> px;
    Image(int w_, int h_) : w(w_), h(h_), stride((w_ * 24 + 31) / 32 * 4), px(static_cast<std::size_t>(stride) * h_) {}
    std::array<int, 3> Rgb(int x, int y) const {
        const unsigned char* p = &px[static_cast<std::size_t>(y) * stride + x * 3];
        return {p[2], p[1], p[0]};
    }
};

void RenderOver(Image& img, FPDF_PAGE page, FPDF_DWORD fill, int x, int y, int sx, int sy, int rotate) {
    Bitmap bmp(FPDFBitmap_CreateEx(img.w, img.h, FPDFBitmap_BGR, img.px.data(), img.stride));
    ASSERT_TRUE(bmp);
    ASSERT_TRUE(FPDFBitmap_FillRect(bmp.get(), 0, 0, img.w, img.h, fill));
    FPDF_RenderPageBitmap(bmp.get(), page, x, y, sx, sy, rotate, FPDF_ANNOT);
}

void ExpectColour(const Image& img, int x, int y, std::array<int, 3> want, int tolerance = 3) {
    auto got = img.Rgb(x, y);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "pixel (" << x << ", " << y << ") channel " << c;
}

constexpr std::array<int, 3> kRed{255, 0, 0};
constexpr std::array<int, 3> kWhite{255, 255, 255};
constexpr std::array<int, 3> kBlue{0, 0, 255};
constexpr std::array<int, 3> kGreen{0, 255, 0};

TEST(PdfDocument, PageSizesInPointsMatchTheFileAndPdfinfo) {
    fs::path dir = TempDir("sizes");
    fs::path file = dir / "sizes.pdf";
    WriteCairoPdf(file, {{595, 842, RedLeftHalf}, {792, 612, nullptr}, {100, 300, RedLeftHalf}});
    Doc doc = Open(file);
    ASSERT_TRUE(doc) << FPDF_GetLastError();
    EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_SUCCESS);
    ASSERT_EQ(FPDF_GetPageCount(doc.get()), 3);
    const double want[3][2] = {{595, 842}, {792, 612}, {100, 300}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        PageH page(FPDF_LoadPage(doc.get(), i));
        ASSERT_TRUE(page);
        EXPECT_DOUBLE_EQ(FPDF_GetPageWidth(page.get()), want[i][0]);
        EXPECT_DOUBLE_EQ(FPDF_GetPageHeight(page.get()), want[i][1]);
        EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(page.get()), static_cast<float>(want[i][0]));
        EXPECT_FLOAT_EQ(FPDF_GetPageHeightF(page.get()), static_cast<float>(want[i][1]));
        EXPECT_EQ(FPDFPage_GetRotation(page.get()), 0);
    }
    // A page beyond the last does not load; closing a null page is harmless.
    EXPECT_EQ(FPDF_LoadPage(doc.get(), 3), nullptr);
    EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_PAGE);
    EXPECT_EQ(FPDF_LoadPage(doc.get(), -1), nullptr);
    FPDF_ClosePage(nullptr);

    if (!HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
    std::string info = RunOutput("pdfinfo -f 1 -l 3 '" + file.string() + "'");
    std::regex re(R"(Page\s+(\d+) size:\s+([0-9.]+) x ([0-9.]+) pts)");
    int seen = 0;
    for (std::sregex_iterator it(info.begin(), info.end(), re), end; it != end; ++it, ++seen) {
        int i = std::stoi((*it)[1]) - 1;
        ASSERT_GE(i, 0);
        ASSERT_LT(i, 3);
        EXPECT_NEAR(std::stod((*it)[2]), want[i][0], 0.01);
        EXPECT_NEAR(std::stod((*it)[3]), want[i][1], 0.01);
    }
    EXPECT_EQ(seen, 3) << info;
}

TEST(PdfDocument, TurnedPageAndCropBox) {
    fs::path dir = TempDir("turned");
    fs::path file = dir / "turned.pdf";
    WriteBytes(file, RawPdf({{200, 100, 90, RedLeftHalfContent(200, 100)},
                             {200, 100, -90, RedLeftHalfContent(200, 100)},
                             {200, 100, 180, "", "/CropBox [10 20 110 70]"},
                             {300, 300, 0, "", "/CropBox [-50 -50 400 100]"}}));
    Doc doc = Open(file);
    ASSERT_TRUE(doc) << FPDF_GetLastError();
    struct Row {
        int index;
        double w, h;
        int rotation;
    };
    const Row rows[] = {
        {0, 100, 200, 1},  // turned a quarter: width and height exchange
        {1, 100, 200, 3},  // -90 is three quarters
        {2, 100, 50, 2},   // the crop box counts, not the media box
        {3, 300, 100, 0},  // a crop box reaching outside is clipped to the media box
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("page " + std::to_string(r.index));
        PageH page(FPDF_LoadPage(doc.get(), r.index));
        ASSERT_TRUE(page);
        EXPECT_DOUBLE_EQ(FPDF_GetPageWidth(page.get()), r.w);
        EXPECT_DOUBLE_EQ(FPDF_GetPageHeight(page.get()), r.h);
        EXPECT_EQ(FPDFPage_GetRotation(page.get()), r.rotation);
    }
    if (HaveTool("pdfinfo")) {
        std::string info = RunOutput("pdfinfo -f 1 -l 1 '" + file.string() + "'");
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page\s+1 rot:\s+90)"))) << info;
    }
}

// Where the page lands: stretched over the box, turned, clipped to the bitmap. Pages:
// 0 red left half, upright; 1 the same turned a quarter by its /Rotate; 2 red left half
// and green right half, upright. All 200 × 100 points.
TEST(PdfRender, PageIsPlacedStretchedTurnedAndClipped) {
    fs::path dir = TempDir("place");
    fs::path file = dir / "place.pdf";
    WriteBytes(file, RawPdf({{200, 100, 0, RedLeftHalfContent(200, 100)},
                             {200, 100, 90, RedLeftHalfContent(200, 100)},
                             {200, 100, 0, RedLeftHalfContent(200, 100) + " 0 1 0 rg 100 0 100 100 re f"}}));
    Doc doc = Open(file);
    ASSERT_TRUE(doc);
    struct Probe {
        int x, y;
        std::array<int, 3> rgb;
    };
    struct Row {
        const char* name;
        int page, w, h;
        FPDF_DWORD fill;
        int x, y, sx, sy, rotate;
        std::vector<Probe> probes;
    };
    const Row rows[] = {
        {"same aspect", 0, 100, 50, 0xFFFFFF, 0, 0, 100, 50, 0, {{10, 25, kRed}, {45, 5, kRed}, {55, 45, kWhite}, {90, 25, kWhite}}},
        {"stretched to a square (red is 30 wide)", 0, 61, 61, 0xFFFFFF, 0, 0, 61, 61, 0,
         {{2, 2, kRed}, {28, 58, kRed}, {33, 2, kWhite}, {58, 58, kWhite}}},
        {"no paper: the fill stays where nothing is drawn", 0, 100, 50, 0x0000FF, 0, 0, 100, 50, 0, {{25, 25, kRed}, {75, 25, kBlue}}},
        {"/Rotate 90 turns clockwise: the left half on top", 1, 50, 100, 0xFFFFFF, 0, 0, 50, 100, 0, {{25, 10, kRed}, {25, 90, kWhite}}},
        {"three more quarters bring it upright", 1, 100, 50, 0xFFFFFF, 0, 0, 100, 50, 3, {{10, 25, kRed}, {90, 25, kWhite}}},
        {"a caller's half turn exchanges the halves", 2, 100, 50, 0xFFFFFF, 0, 0, 100, 50, 2, {{10, 25, kGreen}, {90, 25, kRed}}},
        {"box off the left edge", 2, 100, 50, 0x0000FF, -25, 0, 100, 50, 0, {{10, 25, kRed}, {40, 25, kGreen}, {90, 25, kBlue}}},
        {"box off the lower right", 2, 100, 50, 0x0000FF, 10, 30, 100, 50, 0,
         {{5, 40, kBlue}, {20, 20, kBlue}, {20, 40, kRed}, {80, 45, kGreen}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PageH page(FPDF_LoadPage(doc.get(), r.page));
        ASSERT_TRUE(page);
        Image img(r.w, r.h);
        RenderOver(img, page.get(), r.fill, r.x, r.y, r.sx, r.sy, r.rotate);
        for (const Probe& p : r.probes) ExpectColour(img, p.x, p.y, p.rgb);
    }
}

TEST(PdfRender, PageIsLaidOverTheBitmapWithItsTransparency) {
    fs::path dir = TempDir("over");
    fs::path file = dir / "over.pdf";
    WriteCairoPdf(file, {{200, 100, [](cairo_t* cr, double w, double h) {
                              RedLeftHalf(cr, w, h);
                              HalfRedRightHalf(cr, w, h);
                          }}});
    Doc doc = Open(file);
    ASSERT_TRUE(doc);
    PageH half(FPDF_LoadPage(doc.get(), 0));
    ASSERT_TRUE(half);

    // Half-transparent red over white is pink; over blue it is purple.
    Image onWhite(100, 50);
    RenderOver(onWhite, half.get(), 0xFFFFFF, 0, 0, 100, 50, 0);
    ExpectColour(onWhite, 25, 25, kRed);
    ExpectColour(onWhite, 75, 25, {255, 128, 128}, 4);
    Image onBlue(100, 50);
    RenderOver(onBlue, half.get(), 0xFF0000FF, 0, 0, 100, 50, 0);
    ExpectColour(onBlue, 75, 25, {128, 0, 128}, 4);
}

TEST(PdfRender, RenderingIsBoundedAndSafeOnBadArguments) {
    fs::path dir = TempDir("bounds");
    fs::path file = dir / "b.pdf";
    WriteCairoPdf(file, {{200, 100, RedLeftHalf}});
    Doc doc = Open(file);
    ASSERT_TRUE(doc);
    PageH page(FPDF_LoadPage(doc.get(), 0));
    ASSERT_TRUE(page);

    Bitmap own(FPDFBitmap_CreateEx(40, 20, FPDFBitmap_BGRA, nullptr, 0));
    ASSERT_TRUE(own);
    EXPECT_GE(FPDFBitmap_GetStride(own.get()), 160);
    EXPECT_EQ(FPDFBitmap_GetWidth(own.get()), 40);
    EXPECT_EQ(FPDFBitmap_GetHeight(own.get()), 20);
    EXPECT_EQ(FPDFBitmap_GetFormat(own.get()), FPDFBitmap_BGRA);
    auto* px = static_cast<unsigned char*>(FPDFBitmap_GetBuffer(own.get()));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[3], 0);  // zeroed: fully transparent
    // A transparent bitmap takes the page's coverage as its alpha.
    FPDF_RenderPageBitmap(own.get(), page.get(), 0, 0, 40, 20, 0, 0);
    const int stride = FPDFBitmap_GetStride(own.get());
    EXPECT_EQ(px[10 * stride + 5 * 4 + 2], 255);  // red
    EXPECT_EQ(px[10 * stride + 5 * 4 + 3], 255);  // opaque
    EXPECT_EQ(px[10 * stride + 35 * 4 + 3], 0);   // nothing drawn on the right

    // Fill rectangles are clipped; with an alpha channel the value is stored as given.
    EXPECT_TRUE(FPDFBitmap_FillRect(own.get(), -10, -10, 15, 15, 0x80102030));
    EXPECT_EQ(px[0], 0x30);
    EXPECT_EQ(px[3], 0x80);
    EXPECT_EQ(px[4 * stride + 4 * 4 + 3], 0x80);
    EXPECT_NE(px[5 * stride + 5 * 4 + 3], 0x80);
    EXPECT_FALSE(FPDFBitmap_FillRect(own.get(), 0, 0, 0, 5, 0));

    // Boxes of no size, of absurd size or with a dead page draw nothing and do not crash.
    std::vector<unsigned char> before(px, px + stride * 20);
    FPDF_RenderPageBitmap(own.get(), page.get(), 0, 0, 0, 20, 0, 0);
    FPDF_RenderPageBitmap(own.get(), page.get(), 0, 0, 40, -5, 0, 0);
    FPDF_RenderPageBitmap(own.get(), page.get(), 0, 0, QN_PDF_MAX_RENDER_SIDE + 1, 20, 0, 0);
    FPDF_RenderPageBitmap(own.get(), page.get(), 1000, 1000, 40, 20, 0, 0);
    FPDF_RenderPageBitmap(own.get(), nullptr, 0, 0, 40, 20, 0, 0);
    FPDF_RenderPageBitmap(nullptr, page.get(), 0, 0, 40, 20, 0, 0);
    EXPECT_EQ(std::vector<unsigned char>(px, px + stride * 20), before);

    // A page enlarged far beyond the bitmap renders only the visible slice.
    FPDF_RenderPageBitmap(own.get(), page.get(), -200000, -100000, 400000, 200000, 0, 0);

    // A bitmap larger than one band is rendered in bands that join without a seam: red
    // over the page's upper half, green over its lower half.
    WriteBytes(dir / "halves.pdf", RawPdf({{200, 100, 0, "1 0 0 rg 0 50 200 50 re f 0 1 0 rg 0 0 200 50 re f"}}));
    Doc halves = Open(dir / "halves.pdf");
    ASSERT_TRUE(halves);
    PageH hp(FPDF_LoadPage(halves.get(), 0));
    ASSERT_TRUE(hp);
    Image tall(1000, 9000);  // bands of 8388 rows
    RenderOver(tall, hp.get(), 0xFFFFFF, 0, 0, 1000, 9000, 0);
    for (int y : {10, 4490, 4510, 8380, 8387, 8388, 8395, 8999}) ExpectColour(tall, 500, y, y < 4500 ? kRed : kGreen);

    // Bitmaps: sizes, formats and strides are checked.
    std::vector<unsigned char> mem(300);
    EXPECT_EQ(FPDFBitmap_CreateEx(0, 10, FPDFBitmap_BGR, nullptr, 0), nullptr);
    EXPECT_EQ(FPDFBitmap_CreateEx(10, -1, FPDFBitmap_BGR, nullptr, 0), nullptr);
    EXPECT_EQ(FPDFBitmap_CreateEx(QN_PDF_MAX_BITMAP_SIDE + 1, 1, FPDFBitmap_BGR, nullptr, 0), nullptr);
    EXPECT_EQ(FPDFBitmap_CreateEx(40000, 40000, FPDFBitmap_BGRA, nullptr, 0), nullptr);  // over the byte limit
    EXPECT_EQ(FPDFBitmap_CreateEx(10, 10, 7, nullptr, 0), nullptr);
    EXPECT_EQ(FPDFBitmap_CreateEx(10, 10, FPDFBitmap_BGR, mem.data(), 29), nullptr);  // a row needs 30
    Bitmap gray(FPDFBitmap_CreateEx(10, 10, FPDFBitmap_Gray, mem.data(), 10));
    ASSERT_TRUE(gray);
    EXPECT_TRUE(FPDFBitmap_FillRect(gray.get(), 0, 0, 10, 10, 0xFFFFFFFF));
    FPDF_RenderPageBitmap(gray.get(), page.get(), 0, 0, 10, 10, 0, 0);
    EXPECT_LT(mem[5 * 10 + 2], 120);  // red is dark in grey
    EXPECT_EQ(mem[5 * 10 + 8], 255);
}

TEST(PdfDocument, ProtectedFileNeedsItsPassword) {
    if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    fs::path dir = TempDir("password");
    fs::path plain = dir / "plain.pdf";
    fs::path locked = dir / "locked.pdf";
    WriteCairoPdf(plain, {{200, 100, RedLeftHalf}, {300, 300, nullptr}});
    std::string cmd = "qpdf --encrypt user-secret owner-secret 256 -- '" + plain.string() + "' '" + locked.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    struct Row {
        const char* password;
        bool opens;
    };
    const Row rows[] = {{nullptr, false}, {"", false}, {"wrong", false}, {"user-secret", true}, {"owner-secret", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.password ? r.password : "(null)");
        Doc doc = Open(locked, r.password);
        if (!r.opens) {
            EXPECT_FALSE(doc);
            EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_PASSWORD);
            continue;
        }
        ASSERT_TRUE(doc);
        EXPECT_EQ(FPDF_GetPageCount(doc.get()), 2);
        PageH page(FPDF_LoadPage(doc.get(), 0));
        ASSERT_TRUE(page);
        EXPECT_DOUBLE_EQ(FPDF_GetPageWidth(page.get()), 200);
        Image img(100, 50);
        RenderOver(img, page.get(), 0xFFFFFF, 0, 0, 100, 50, 0);
        ExpectColour(img, 10, 25, kRed);
    }
    // The same from memory.
    std::string bytes = ReadBytes(locked);
    EXPECT_EQ(FPDF_LoadMemDocument(bytes.data(), static_cast<int>(bytes.size()), nullptr), nullptr);
    EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_PASSWORD);
    Doc mem(FPDF_LoadMemDocument(bytes.data(), static_cast<int>(bytes.size()), "user-secret"));
    EXPECT_TRUE(mem);
}

TEST(PdfDocument, MissingJunkAndDamagedFilesAreRefusedWithoutCrashing) {
    fs::path dir = TempDir("damaged");
    EXPECT_FALSE(Open(dir / "missing.pdf"));
    EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_FILE);
    EXPECT_EQ(FPDF_LoadDocument(nullptr, nullptr), nullptr);
    EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_FILE);
    EXPECT_FALSE(Open(dir));  // a folder
    EXPECT_NE(FPDF_GetLastError(), FPDF_ERR_SUCCESS);

    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row junk[] = {
        {"empty", ""},
        {"text", "this is not a PDF at all\n"},
        {"header only", "%PDF-1.7\n"},
        {"header and junk", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 99 0 R >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF"},
    };
    for (const Row& r : junk) {
        SCOPED_TRACE(r.name);
        WriteBytes(dir / "junk.pdf", r.bytes);
        Doc doc = Open(dir / "junk.pdf");
        if (doc) {
            // Poppler may repair what it can; whatever opens must be usable.
            EXPECT_EQ(FPDF_GetPageCount(doc.get()), 0);
        } else {
            EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_FORMAT);
        }
        Doc mem(FPDF_LoadMemDocument(r.bytes.data(), static_cast<int>(r.bytes.size()), nullptr));
        if (mem) {
            EXPECT_EQ(FPDF_GetPageCount(mem.get()), 0);
        }
    }

    // Cuts and byte damage of a real file: refused as damaged, or opened (Poppler repairs
    // cross-reference damage) with pages that measure and render without fault.
    fs::path good = dir / "good.pdf";
    WriteCairoPdf(good, {{200, 100, RedLeftHalf}, {100, 300, HalfRedRightHalf}});
    const std::string bytes = ReadBytes(good);
    std::mt19937 rng(7);
    std::vector<std::string> variants;
    for (std::size_t cut = 1; cut < bytes.size(); cut += bytes.size() / 23 + 1) variants.push_back(bytes.substr(0, cut));
    for (int i = 0; i < 20; ++i) {
        std::string v = bytes;
        for (int k = 0; k < 8; ++k) v[rng() % v.size()] = static_cast<char>(rng());
        variants.push_back(v);
    }
    int refused = 0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE("variant " + std::to_string(i));
        Doc doc(FPDF_LoadMemDocument(variants[i].data(), static_cast<int>(variants[i].size()), nullptr));
        if (!doc) {
            ++refused;
            EXPECT_NE(FPDF_GetLastError(), FPDF_ERR_SUCCESS);
            continue;
        }
        for (int p = 0; p < FPDF_GetPageCount(doc.get()); ++p) {
            PageH page(FPDF_LoadPage(doc.get(), p));
            if (!page) continue;
            EXPECT_GT(FPDF_GetPageWidth(page.get()), 0);
            Image img(30, 30);
            RenderOver(img, page.get(), 0xFFFFFF, 0, 0, 30, 30, p);
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(PdfDocument, PageCountsAndPageSizesAreBounded) {
    fs::path dir = TempDir("bounded");
    // One page too many.
    {
        std::vector<RawPage> pages(QN_PDF_MAX_PAGES + 1, RawPage{10, 10, 0, "", ""});
        WriteBytes(dir / "many.pdf", RawPdf(pages));
        EXPECT_FALSE(Open(dir / "many.pdf"));
        EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_FORMAT);
    }
    // Pages with unusable boxes do not load; the good one does.
    WriteBytes(dir / "boxes.pdf", RawPdf({{1e9, 10, 0, "", ""}, {0, 10, 0, "", ""}, {10, 10, 0, "", ""}}));
    Doc doc = Open(dir / "boxes.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(FPDF_GetPageCount(doc.get()), 3);
    EXPECT_EQ(FPDF_LoadPage(doc.get(), 0), nullptr);
    EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_PAGE);
    EXPECT_EQ(FPDF_LoadPage(doc.get(), 1), nullptr);
    PageH ok(FPDF_LoadPage(doc.get(), 2));
    EXPECT_TRUE(ok);
}

TEST(PdfDocument, HandlesOutliveMisuse) {
    fs::path dir = TempDir("handles");
    fs::path file = dir / "h.pdf";
    WriteCairoPdf(file, {{200, 100, RedLeftHalf}});
    FPDF_DOCUMENT doc = FPDF_LoadDocument(file.c_str(), nullptr);
    ASSERT_NE(doc, nullptr);
    FPDF_PAGE page = FPDF_LoadPage(doc, 0);
    ASSERT_NE(page, nullptr);
    FPDF_CloseDocument(doc);
    FPDF_CloseDocument(doc);  // twice: nothing happens
    EXPECT_EQ(FPDF_GetPageCount(doc), 0);
    EXPECT_EQ(FPDF_LoadPage(doc, 0), nullptr);
    // The open page still measures and renders.
    EXPECT_DOUBLE_EQ(FPDF_GetPageWidth(page), 200);
    Image img(100, 50);
    RenderOver(img, page, 0xFFFFFF, 0, 0, 100, 50, 0);
    ExpectColour(img, 10, 25, kRed);
    FPDF_ClosePage(page);
    FPDF_ClosePage(page);
    EXPECT_EQ(FPDF_GetPageWidth(page), 0);
    EXPECT_EQ(FPDFPage_GetRotation(page), -1);
    EXPECT_EQ(qn::os::LivePdfObjects(), 0);
}

TEST(PdfDocument, PopplerDocumentBehindAHandle) {
    fs::path dir = TempDir("poppler");
    fs::path file = dir / "p.pdf";
    WriteCairoPdf(file, {{200, 100, RedLeftHalf}, {300, 300, nullptr}});
    FPDF_DOCUMENT doc = FPDF_LoadDocument(file.c_str(), nullptr);
    ASSERT_NE(doc, nullptr);
    {
        qn::os::PopplerDocument poppler(doc);
        ASSERT_TRUE(poppler);
        EXPECT_EQ(poppler.get()->getNumPages(), 2);
        // The shim's own calls may be made while the document is held.
        PageH page(FPDF_LoadPage(doc, 1));
        EXPECT_TRUE(page);
    }
    FPDF_CloseDocument(doc);
    EXPECT_FALSE(qn::os::PopplerDocument(doc));
    EXPECT_FALSE(qn::os::PopplerDocument(nullptr));
}

}  // namespace
