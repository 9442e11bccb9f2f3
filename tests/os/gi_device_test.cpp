// The cairo graphics device: camera, transforms, pens, drawing, text and output files.
#include "qn/kernel/gi.h"
#include "qn/os/window.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

// Known leaks of the libraries, not of the device: fontconfig's caches, and the snapshot
// of a recording surface that cairo 1.16's SVG surface keeps when one is painted into it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr COLORREF kWhite = QnRGB(255, 255, 255);

bool Dark(COLORREF c) { return QnGetR(c) < 160 && QnGetG(c) < 160 && QnGetB(c) < 160; }

class GiDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_ = qn::gi::LiveObjectCount();
        dir_ = fs::path(::testing::TempDir()) / "gi" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(qn::gi::CreateImageDevice(200, 100, &dev_), S_OK);
    }
    void TearDown() override {
        dev_.Reset();
        EXPECT_EQ(qn::gi::LiveObjectCount(), live_) << "devices or images leaked";
    }

    COLORREF Pixel(LONG x, LONG y, IQnGiDevice* d = nullptr) {
        ComPtr<IQnGiImage> img;
        EXPECT_EQ((d ? d : dev_.Get())->MakeBitmap2(0, 0, &img), S_OK);
        COLORREF c = 0xFFFFFFFF;
        EXPECT_EQ(img->GetPixel(x, y, &c), S_OK);
        return c;
    }

    // Dark pixels inside [x0, x1) x [y0, y1) of the current drawing.
    int CountDark(LONG x0, LONG y0, LONG x1, LONG y1) {
        ComPtr<IQnGiImage> img;
        EXPECT_EQ(dev_->MakeBitmap2(0, 0, &img), S_OK);
        int n = 0;
        for (LONG y = y0; y < y1; ++y)
            for (LONG x = x0; x < x1; ++x) {
                COLORREF c;
                if (img->GetPixel(x, y, &c) == S_OK && Dark(c)) ++n;
            }
        return n;
    }

    LONG live_ = 0;
    fs::path dir_;
    ComPtr<IQnGiDevice> dev_;
};

TEST_F(GiDeviceTest, PngHasTheSizeAndALineWhereItWasDrawn) {
    // Default camera: one world unit per pixel, Y up from the bottom edge.
    ASSERT_EQ(dev_->DrawLine(20, 50.5, 180, 50.5), S_OK);  // width 0: one pixel, not nothing
    const fs::path png = dir_ / "line.png";
    ASSERT_EQ(dev_->SaveToFile(png.wstring().c_str(), QNGI_FORMAT_PNG), S_OK);
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 200);
    EXPECT_EQ(cairo_image_surface_get_height(s), 100);
    cairo_surface_destroy(s);

    EXPECT_TRUE(Dark(Pixel(100, 49)));  // device row 100 - 50.5 = 49.5
    EXPECT_TRUE(Dark(Pixel(25, 49)));
    EXPECT_EQ(Pixel(100, 20), kWhite);
    EXPECT_EQ(Pixel(10, 49), kWhite);   // beyond the line's ends
    EXPECT_EQ(Pixel(190, 49), kWhite);
    EXPECT_EQ(CountDark(0, 0, 200, 45) + CountDark(0, 54, 200, 100), 0);

    // A world width scales with the camera; SVG and PDF need a vector device.
    ASSERT_EQ(dev_->SetPenWidth(10), S_OK);
    ASSERT_EQ(dev_->DrawLine(20, 20, 180, 20), S_OK);
    EXPECT_TRUE(Dark(Pixel(100, 76)));
    EXPECT_TRUE(Dark(Pixel(100, 84)));
    EXPECT_EQ(dev_->SaveToFile((dir_ / "x.svg").wstring().c_str(), QNGI_FORMAT_SVG), E_NOTIMPL);
}

TEST_F(GiDeviceTest, CameraFitsTheWorldRectangleUniformly) {
    ASSERT_EQ(dev_->SetOrtho2D(0, 10, 0, 10), S_OK);  // square world on a 2:1 viewport
    double l, r, b, t;
    ASSERT_EQ(dev_->GetOrtho2D(&l, &r, &b, &t), S_OK);
    EXPECT_EQ(std::make_tuple(l, r, b, t), std::make_tuple(0.0, 10.0, 0.0, 10.0));
    double ux, uy, wx, wy, w;
    ASSERT_EQ(dev_->WPToUP(5, 5, &ux, &uy), S_OK);  // centre to centre
    EXPECT_DOUBLE_EQ(ux, 100);
    EXPECT_DOUBLE_EQ(uy, 50);
    ASSERT_EQ(dev_->WPToUP(0, 0, &ux, &uy), S_OK);  // 10 pixels a unit, widened in X
    EXPECT_DOUBLE_EQ(ux, 50);
    EXPECT_DOUBLE_EQ(uy, 100);
    ASSERT_EQ(dev_->UPToWP(0, 0, &wx, &wy), S_OK);
    EXPECT_DOUBLE_EQ(wx, -5);
    EXPECT_DOUBLE_EQ(wy, 10);
    ASSERT_EQ(dev_->DPToWPX(20, &w), S_OK);
    EXPECT_DOUBLE_EQ(w, 2);

    // A viewport in the right half: the same world lands there.
    ASSERT_EQ(dev_->SetViewport(100, 0, 100, 100), S_OK);
    ASSERT_EQ(dev_->WPToUP(0, 10, &ux, &uy), S_OK);
    EXPECT_DOUBLE_EQ(ux, 100);
    EXPECT_DOUBLE_EQ(uy, 0);
    ASSERT_EQ(dev_->SetBackgroundColor(QnRGB(0, 0, 255)), S_OK);
    ASSERT_EQ(dev_->Clear(), S_OK);  // only the viewport
    EXPECT_EQ(Pixel(150, 50), QnRGB(0, 0, 255));
    EXPECT_EQ(Pixel(50, 50), kWhite);
    ASSERT_EQ(dev_->SetDefaultPen(), S_OK);  // on a dark background the default pen is light
    COLORREF pen;
    ASSERT_EQ(dev_->GetPenColor(&pen), S_OK);
    EXPECT_EQ(pen, kWhite);

    EXPECT_EQ(dev_->SetOrtho2D(1, 0, 0, 1), E_INVALIDARG);
    EXPECT_EQ(dev_->SetOrtho2D(0, NAN, 0, 1), E_INVALIDARG);
    EXPECT_EQ(dev_->SetViewport(0, 0, 0, 10), E_INVALIDARG);
}

TEST_F(GiDeviceTest, TransformsComposeInTheOrderAdded) {
    auto apply = [&](double x, double y) {
        double m[16];
        EXPECT_EQ(dev_->GetTransMatrix(m), S_OK);
        return std::make_pair(m[0] * x + m[1] * y + m[3], m[4] * x + m[5] * y + m[7]);
    };
    auto near = [](std::pair<double, double> a, double x, double y) {
        return std::fabs(a.first - x) < 1e-9 && std::fabs(a.second - y) < 1e-9;
    };
    ASSERT_EQ(dev_->PushTransMatrix(), S_OK);
    ASSERT_EQ(dev_->AddTranslate(10, 0, 0), S_OK);
    ASSERT_EQ(dev_->AddRotate(kPi / 2), S_OK);
    ASSERT_EQ(dev_->AddScale(2, 3, 1), S_OK);
    EXPECT_TRUE(near(apply(1, 0), 10, 2));   // scaled, then turned, then moved
    EXPECT_TRUE(near(apply(0, 1), 7, 0));
    ASSERT_EQ(dev_->PushTransMatrix(), S_OK);
    ASSERT_EQ(dev_->AddRotateAt(kPi, 1, 1), S_OK);  // (1,0) -> (1,2) before the outer part
    EXPECT_TRUE(near(apply(1, 0), 4, 2));
    ASSERT_EQ(dev_->PopTransMatrix(), S_OK);
    ASSERT_EQ(dev_->AddScaleAt(2, 2, 1, 1), S_OK);  // (2,1) -> (3,1)
    EXPECT_TRUE(near(apply(2, 1), 7, 6));
    double m3[9];
    ASSERT_EQ(dev_->GetTransMatrix3(m3), S_OK);
    EXPECT_NEAR(m3[0] * 2 + m3[1] * 1 + m3[2], 7, 1e-9);
    EXPECT_NEAR(m3[3] * 2 + m3[4] * 1 + m3[5], 6, 1e-9);
    ASSERT_EQ(dev_->PopTransMatrix(), S_OK);
    EXPECT_TRUE(near(apply(3, 4), 3, 4));
    EXPECT_EQ(dev_->PopTransMatrix(), E_UNEXPECTED);

    // Drawing goes through the transform: a unit line placed by the model matrix.
    const double m[9] = {0, -20, 150, 20, 0, 30, 0, 0, 1};  // turn a quarter, scale 20, move
    ASSERT_EQ(dev_->SetTransMatrix3(m), S_OK);
    ASSERT_EQ(dev_->DrawLine(0, 0, 1, 0), S_OK);  // world (150,30)-(150,50): device x 150, rows 50..70
    EXPECT_GT(CountDark(149, 52, 151, 68), 10);
    EXPECT_EQ(CountDark(0, 0, 200, 100) - CountDark(148, 49, 152, 71), 0);

    // A degenerate transform draws nothing and leaves the device working.
    ASSERT_EQ(dev_->AddScale(0, 0, 1), S_OK);
    ASSERT_EQ(dev_->DrawCircle(0, 0, 1), S_OK);
    ASSERT_EQ(dev_->DrawText(L"x", 0, 0, 1, 0, nullptr, 0), S_OK);
    const double id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(dev_->SetTransMatrix(id), S_OK);
    ASSERT_EQ(dev_->DrawLine(10, 90.5, 40, 90.5), S_OK);
    EXPECT_TRUE(Dark(Pixel(20, 9)));
    EXPECT_EQ(dev_->DrawLine(0, NAN, 1, 1), E_INVALIDARG);
    EXPECT_EQ(dev_->AddTranslate(INFINITY, 0, 0), E_INVALIDARG);
}

TEST_F(GiDeviceTest, ArcsFillsClipsAndPens) {
    ASSERT_EQ(dev_->DrawArc(100, 50, 40, 0, kPi / 2), S_OK);  // counter-clockwise, Y up
    EXPECT_GT(CountDark(138, 45, 142, 50), 0);  // at angle 0: (140, 50)
    EXPECT_GT(CountDark(98, 8, 103, 12), 0);   // at pi/2: world (100, 90), device row 10
    EXPECT_EQ(CountDark(95, 85, 105, 95), 0);  // 3pi/2 is not on the arc
    EXPECT_EQ(CountDark(55, 45, 65, 55), 0);   // nor pi

    ASSERT_EQ(dev_->SetBackgroundColor(kWhite), S_OK);
    ASSERT_EQ(dev_->Clear(), S_OK);
    // A square with a square hole, even-odd.
    const LONG counts[2] = {4, 4};
    const double rings[16] = {10, 10, 90, 10, 90, 90, 10, 90, 30, 30, 70, 30, 70, 70, 30, 70};
    ASSERT_EQ(dev_->PushPen(), S_OK);
    ASSERT_EQ(dev_->SetPenColor(QnRGB(255, 0, 0)), S_OK);
    ASSERT_EQ(dev_->FillPolygon(2, counts, rings), S_OK);
    ASSERT_EQ(dev_->PopPen(), S_OK);
    EXPECT_EQ(Pixel(20, 50), QnRGB(255, 0, 0));
    EXPECT_EQ(Pixel(50, 50), kWhite);  // the hole
    EXPECT_EQ(Pixel(95, 50), kWhite);
    COLORREF c;
    ASSERT_EQ(dev_->GetPenColor(&c), S_OK);
    EXPECT_EQ(c, QnRGB(0, 0, 0));
    EXPECT_EQ(dev_->PopPen(), E_UNEXPECTED);

    // A disabled pen draws nothing.
    ASSERT_EQ(dev_->EnablePen(FALSE), S_OK);
    ASSERT_EQ(dev_->DrawLine(100, 5.5, 190, 5.5), S_OK);
    EXPECT_EQ(CountDark(100, 90, 200, 100), 0);
    ASSERT_EQ(dev_->EnablePen(TRUE), S_OK);

    // Clipped to the left half of the right area.
    const LONG one = 4;
    const double clip[8] = {100, 0, 150, 0, 150, 100, 100, 100};
    ASSERT_EQ(dev_->PushClip(1, &one, clip), S_OK);
    ASSERT_EQ(dev_->DrawLine(100, 5.5, 200, 5.5), S_OK);
    ASSERT_EQ(dev_->PopClip(), S_OK);
    EXPECT_GT(CountDark(100, 90, 150, 100), 40);
    EXPECT_EQ(CountDark(151, 90, 200, 100), 0);
    EXPECT_EQ(dev_->PopClip(), E_UNEXPECTED);
}

// Whatever the size of its numbers, a call costs what it shows: shapes far larger than
// the device, far off it or under huge transforms draw the part the device shows, or
// nothing, and come back at once (before, a circle of radius 1e80 never came back).
TEST_F(GiDeviceTest, HugeAndFarShapesDrawOnlyWhatTheDeviceShows) {
    constexpr double kR = 1e9;  // beyond what cairo takes whole
    const double far = 2 * kPi * 1000;  // a thousand turns
    struct Case {
        const char* what;
        std::function<void(IQnGiDevice*)> draw;
        std::vector<std::pair<LONG, LONG>> dark, light;  // device pixels
        int maxDark;  // dark pixels in all at most
    };
    const std::vector<std::pair<LONG, LONG>> column = {{100, 50}, {100, 10}, {100, 90}};
    const Case cases[] = {
        {"circle of radius 1e80 around the device", [](auto* d) { d->DrawCircle(100, 50, 1e80); }, {}, {}, 0},
        {"circle of radius 1e80 far away", [](auto* d) { d->DrawCircle(1e81, 0, 1e80); }, {}, {}, 0},
        {"circle of radius 1e9 passing x = 100", [&](auto* d) { d->DrawCircle(100 - kR, 50, kR); }, column,
         {{90, 50}, {110, 50}}, 400},
        {"its arc on the far side", [&](auto* d) { d->DrawArc(100 - kR, 50, kR, kPi / 2, 3 * kPi / 2); }, {}, {}, 0},
        {"its arc near angle 0, a thousand turns on", [&](auto* d) { d->DrawArc(100 - kR, 50, kR, far - 1e-3, far + 1e-3); },
         column, {{90, 50}}, 400},
        {"an ellipse of major axis 1e9", [&](auto* d) { d->DrawEllipseArc(100 - kR, 50, kR, 0, 0.5, 0, 2 * kPi); }, column,
         {{110, 50}}, 400},
        {"a unit circle scaled by 1e80",
         [](auto* d) {
             d->AddScale(1e80, 1e80, 1);
             d->DrawCircle(0, 0, 1);
         },
         {}, {}, 0},
        {"a line from -1e300 to 1e300", [](auto* d) { d->DrawLine(-1e300, 50.5, 1e300, 50.5); },
         {{1, 49}, {100, 49}, {198, 49}}, {{100, 40}}, 600},
        {"a square of side 2e12 with the device inside",
         [](auto* d) {
             const LONG four = 4;
             const double sq[8] = {-1e12, -1e12, 1e12, -1e12, 1e12, 1e12, -1e12, 1e12};
             d->FillPolygon(1, &four, sq);
         },
         {{0, 0}, {100, 50}, {199, 99}}, {}, 200 * 100},
        {"a clip of side 2e12 keeps what it holds",
         [](auto* d) {
             const LONG four = 4;
             const double sq[8] = {-1e12, -1e12, 1e12, -1e12, 1e12, 1e12, -1e12, 1e12};
             d->PushClip(1, &four, sq);
             d->DrawLine(0, 50.5, 200, 50.5);
             d->PopClip();
         },
         {{100, 49}}, {}, 600},
        {"a text far off the device", [](auto* d) { d->DrawText(L"far away", 1e12, 1e12, 10, 0, nullptr, 0); }, {}, {}, 0},
        {"a dash a billionth of a pixel long is drawn solid",
         [](auto* d) {
             const double dash[2] = {1e-9, 1e-9};
             d->SetPenDash(2, dash);
             d->DrawLine(0, 50.5, 200, 50.5);
         },
         {{1, 49}, {50, 49}, {51, 49}, {198, 49}}, {}, 600},
        {"a pen 1e80 wide is as wide as the device at most",
         [](auto* d) {
             d->SetPenWidth(1e80);
             d->DrawLine(100, -1e6, 100, 1e6);
         },
         {{0, 50}, {199, 50}}, {}, 200 * 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double unit[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        ASSERT_EQ(dev_->SetTransMatrix(unit), S_OK);
        ASSERT_EQ(dev_->SetDefaultPen(), S_OK);
        ASSERT_EQ(dev_->Clear(), S_OK);
        c.draw(dev_);
        for (auto [x, y] : c.dark) EXPECT_TRUE(Dark(Pixel(x, y))) << x << "," << y;
        for (auto [x, y] : c.light) EXPECT_EQ(Pixel(x, y), kWhite) << x << "," << y;
        EXPECT_LE(CountDark(0, 0, 200, 100), c.maxDark);
    }
}

TEST_F(GiDeviceTest, TextRendersInsideItsBox) {
    double w = 0, a = 0, d = 0;
    ASSERT_EQ(dev_->GetTextExtent(L"Hello", 30, nullptr, &w, &a, &d), S_OK);
    EXPECT_GT(w, 40);
    EXPECT_LT(w, 120);
    EXPECT_GT(a, 15);
    EXPECT_GT(d, 0);
    double w2 = 0;
    ASSERT_EQ(dev_->GetTextExtent(L"Hello", 60, L"DejaVu Sans", &w2, nullptr, nullptr), S_OK);
    EXPECT_NEAR(w2, 2 * w, 0.05 * w);  // metrics scale with the height

    ASSERT_EQ(dev_->DrawText(L"Hello", 20, 40, 30, 0, nullptr, QNGI_TEXT_LEFT | QNGI_TEXT_BASELINE), S_OK);
    // Box in device pixels: x 20..20+w, rows (100-40)-a .. (100-40)+d, a pixel of margin.
    const LONG x0 = 19, x1 = static_cast<LONG>(20 + w + 2), y0 = static_cast<LONG>(60 - a - 1),
               y1 = static_cast<LONG>(60 + d + 2);
    const int inside = CountDark(x0, y0, x1, y1);
    EXPECT_GT(inside, 50);
    EXPECT_EQ(CountDark(0, 0, 200, 100), inside);

    // Centred and turned a quarter: the ink is now a tall strip about x = 150.
    ASSERT_EQ(dev_->Clear(), S_OK);
    ASSERT_EQ(dev_->DrawText(L"Hello", 150, 50, 20, kPi / 2, nullptr, QNGI_TEXT_CENTER | QNGI_TEXT_MIDDLE), S_OK);
    EXPECT_GT(CountDark(138, 15, 162, 85), 30);
    EXPECT_EQ(CountDark(0, 0, 135, 100) + CountDark(165, 0, 200, 100), 0);

    // Below the minimum height only the box outline is drawn.
    ASSERT_EQ(dev_->Clear(), S_OK);
    ASSERT_EQ(dev_->SetMinTextHeight(40), S_OK);
    ASSERT_EQ(dev_->DrawText(L"Hello", 20, 40, 30, 0, nullptr, 0), S_OK);
    EXPECT_TRUE(Dark(Pixel(static_cast<LONG>(20 + w / 2), static_cast<LONG>(60 - a))));  // top edge
    EXPECT_EQ(CountDark(25, static_cast<LONG>(60 - a + 3), static_cast<LONG>(20 + w - 3), 57), 0);  // hollow
    EXPECT_EQ(dev_->DrawText(nullptr, 0, 0, 1, 0, nullptr, 0), E_POINTER);
}

// Text in drawing units far from the device's: a huge text seen from far away and a tiny
// one seen up close draw their glyphs; one far taller than the device draws its box.
TEST_F(GiDeviceTest, TextOfAnySizeDrawsAtItsScale) {
    double w = 0, a = 0, d = 0;
    ASSERT_EQ(dev_->GetTextExtent(L"Hello", 30, nullptr, &w, &a, &d), S_OK);
    struct Case {
        double scale;  // drawing units per device pixel
    };
    for (Case c : {Case{1e6}, Case{1e-6}}) {
        SCOPED_TRACE(c.scale);
        ASSERT_EQ(dev_->Clear(), S_OK);
        ASSERT_EQ(dev_->SetOrtho2D(0, 200 * c.scale, 0, 100 * c.scale), S_OK);
        ASSERT_EQ(dev_->DrawText(L"Hello", 20 * c.scale, 40 * c.scale, 30 * c.scale, 0, nullptr, 0), S_OK);
        const LONG x1 = static_cast<LONG>(20 + w + 2), y0 = static_cast<LONG>(60 - a - 1);
        EXPECT_GT(CountDark(19, y0, x1, static_cast<LONG>(60 + d + 2)), 50);
    }
    ASSERT_EQ(dev_->Clear(), S_OK);
    ASSERT_EQ(dev_->SetOrtho2D(0, 200, 0, 100), S_OK);
    ASSERT_EQ(dev_->DrawText(L"Hello", 20, 40, 1e300, 1e300, nullptr, 0), S_OK);
    EXPECT_EQ(dev_->DrawText(L"Hello", 20, 40, 1e300, std::numeric_limits<double>::infinity(), nullptr, 0),
              E_INVALIDARG);
}

TEST_F(GiDeviceTest, VectorDeviceWritesSvgPdfAndPng) {
    ComPtr<IQnGiDevice> v;
    ASSERT_EQ(qn::gi::CreateVectorDevice(300, 200, &v), S_OK);
    ASSERT_EQ(v->SetOrtho2D(0, 30, 0, 20), S_OK);
    ASSERT_EQ(v->SetPenColor(QnRGB(0, 128, 0)), S_OK);
    ASSERT_EQ(v->DrawLine(1, 1, 29, 19), S_OK);
    ASSERT_EQ(v->DrawText(L"Qn", 2, 15, 3, 0, nullptr, 0), S_OK);
    const fs::path svg = dir_ / "out.svg", pdf = dir_ / "out.pdf", png = dir_ / "out.png";
    ASSERT_EQ(v->SaveToFile(svg.wstring().c_str(), QNGI_FORMAT_SVG), S_OK);
    ASSERT_EQ(v->SaveToFile(pdf.wstring().c_str(), QNGI_FORMAT_PDF), S_OK);
    ASSERT_EQ(v->SaveToFile(png.wstring().c_str(), QNGI_FORMAT_PNG), S_OK);
    std::stringstream text;
    text << std::ifstream(svg).rdbuf();
    EXPECT_NE(text.str().find("<svg"), std::string::npos);
    EXPECT_NE(text.str().find("<path"), std::string::npos);
    EXPECT_NE(text.str().find("width=\"300"), std::string::npos);
    std::ifstream p(pdf, std::ios::binary);
    std::string head(5, '\0');
    p.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 300);
    EXPECT_EQ(cairo_image_surface_get_height(s), 200);
    cairo_surface_destroy(s);
    // The diagonal passes the centre.
    COLORREF c = Pixel(150, 100, v);
    EXPECT_LT(QnGetR(c), 200);
    EXPECT_GT(QnGetG(c), QnGetR(c));
    EXPECT_EQ(v->SaveToFile((dir_ / "no/such/dir.svg").wstring().c_str(), QNGI_FORMAT_SVG), STG_E_WRITEFAULT);
}

// The SVG stream, read back by librsvg, shows what the image device draws: strokes,
// dashes, arcs, fills with holes, clips and text, pixel for pixel but for the edges.
TEST_F(GiDeviceTest, SvgStreamShowsWhatTheImageDeviceDraws) {
    constexpr LONG kW = 300, kH = 150;
    auto scene = [](IQnGiDevice* d) {
        d->SetOrtho2D(0, 200, 0, 100);
        d->Clear();
        d->SetPenColor(QnRGB(200, 0, 0));
        d->SetPenWidth(3);
        d->DrawLine(10, 10, 190, 90);
        const double dash[2] = {6, 4};
        d->SetPenDash(2, dash);
        d->DrawLine(10, 90, 190, 10);
        d->SetPenDash(0, nullptr);
        d->SetPenColor(QnRGB(0, 0, 200));
        d->SetPenPixelWidth(2);
        d->DrawCircle(60, 50, 30);
        d->DrawEllipseArc(140, 50, 35, 10, 0.4, 0, 2 * kPi);
        d->DrawArc(100, 50, 45, 0.2, 2.5);
        const LONG counts[2] = {4, 4};
        const double rings[16] = {80, 20, 120, 20, 120, 80, 80, 80, 90, 30, 110, 30, 110, 70, 90, 70};
        d->SetPenColor(QnRGB(0, 160, 0));
        d->FillPolygon(2, counts, rings);
        const LONG four = 4;
        const double clip[8] = {150, 0, 200, 0, 200, 100, 150, 100};
        d->PushClip(1, &four, clip);
        d->SetPenWidth(8);
        d->SetPenColor(QnRGB(0, 0, 0));
        d->DrawLine(100, 95, 200, 95);
        d->PopClip();
        d->DrawText(L"Qn", 15, 55, 20, 0, nullptr, 0);
        d->DrawPoint(5, 5);
    };
    ComPtr<IQnGiDevice> image, stream;
    ASSERT_EQ(qn::gi::CreateImageDevice(kW, kH, &image), S_OK);
    const fs::path svg = dir_ / "stream.svg";
    ASSERT_EQ(qn::gi::CreateSvgStreamDevice(svg.wstring().c_str(), kW, kH, &stream), S_OK);
    scene(image);
    scene(stream);
    // A stream keeps nothing to read back and has no other format or size.
    ComPtr<IQnGiImage> none;
    EXPECT_EQ(stream->MakeBitmap2(0, 0, &none), E_NOTIMPL);
    EXPECT_EQ(stream->GetFrontImage(&none), E_UNEXPECTED);
    EXPECT_EQ(stream->SetSize(10, 10), E_NOTIMPL);
    EXPECT_EQ(stream->SaveToFile((dir_ / "x.png").wstring().c_str(), QNGI_FORMAT_PNG), E_NOTIMPL);
    EXPECT_EQ(stream->SaveToFile((dir_ / "other.svg").wstring().c_str(), QNGI_FORMAT_SVG), E_INVALIDARG);
    ASSERT_EQ(stream->SaveToFile(svg.wstring().c_str(), QNGI_FORMAT_SVG), S_OK);
    EXPECT_EQ(stream->DrawLine(0, 0, 200, 100), S_OK);  // after the end: not written
    stream.Reset();
    std::stringstream text;
    text << std::ifstream(svg).rdbuf();
    const std::string body = text.str();
    EXPECT_EQ(body.rfind("</svg>\n"), body.size() - 7);
    EXPECT_EQ(body.find("<image"), std::string::npos);

    GError* err = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file(svg.c_str(), &err);
    ASSERT_NE(handle, nullptr) << (err ? err->message : "");
    cairo_surface_t* read = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(read);
    const RsvgRectangle viewport{0, 0, double(kW), double(kH)};
    EXPECT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, &err)) << (err ? err->message : "");
    cairo_destroy(cr);
    g_object_unref(handle);
    cairo_surface_flush(read);
    ComPtr<IQnGiImage> drawn;
    ASSERT_EQ(image->MakeBitmap2(0, 0, &drawn), S_OK);
    // The read image's colour at a pixel (transparent is the white background).
    const unsigned char* bits = cairo_image_surface_get_data(read);
    const int stride = cairo_image_surface_get_stride(read);
    auto readAt = [&](LONG x, LONG y) {
        std::uint32_t px;
        std::memcpy(&px, bits + y * stride + 4 * x, 4);
        const int alpha = px >> 24;
        auto channel = [&](int shift) { return BYTE(int((px >> shift) & 0xFF) * 255 / alpha); };
        return alpha ? QnRGB(channel(16), channel(8), channel(0)) : kWhite;
    };
    auto distance = [](COLORREF a, COLORREF b) {
        return std::abs(QnGetR(a) - QnGetR(b)) + std::abs(QnGetG(a) - QnGetG(b)) + std::abs(QnGetB(a) - QnGetB(b));
    };
    auto drawnAt = [&](LONG x, LONG y) {
        COLORREF c = 0;
        drawn->GetPixel(x, y, &c);
        return c;
    };
    // Whether the colour at (x, y) of one image is found within a pixel of it in the
    // other (edges are smoothed a little apart).
    auto near = [&](auto& at, COLORREF c, LONG x, LONG y) {
        for (LONG ny = std::max(0L, long(y) - 1); ny <= std::min(long(kH) - 1, long(y) + 1); ++ny)
            for (LONG nx = std::max(0L, long(x) - 1); nx <= std::min(long(kW) - 1, long(x) + 1); ++nx)
                if (distance(c, at(nx, ny)) <= 96) return true;
        return false;
    };
    // Pixels with ink in either image, and those of them not found in the other. The
    // text is glyph outlines in the file and hinted glyphs in the image: its edges are
    // shaded apart, so it is compared by how much of it is dark.
    const LONG tx0 = 20, ty0 = 40, tx1 = 66, ty1 = 70;  // the text "Qn" on the device
    int ink = 0, differ = 0, textDrawn = 0, textRead = 0;
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x) {
            const COLORREF a = drawnAt(x, y), b = readAt(x, y);
            if (x >= tx0 && x < tx1 && y >= ty0 && y < ty1) {
                textDrawn += Dark(a);
                textRead += Dark(b);
                continue;
            }
            if (a == kWhite && b == kWhite) continue;
            ++ink;
            if (!near(readAt, a, x, y) || !near(drawnAt, b, x, y)) ++differ;
        }
    cairo_surface_destroy(read);
    EXPECT_GT(ink, 2000);
    EXPECT_LT(differ, ink / 200) << differ << " of " << ink << " pixels differ";
    EXPECT_GT(textDrawn, 150);
    EXPECT_NEAR(textRead, textDrawn, textDrawn / 8);

    // A folder that does not exist: no device.
    ComPtr<IQnGiDevice> bad;
    EXPECT_EQ(qn::gi::CreateSvgStreamDevice((dir_ / "no/such/x.svg").wstring().c_str(), 10, 10, &bad),
              STG_E_WRITEFAULT);
    EXPECT_FALSE(bad);
}

TEST_F(GiDeviceTest, ScenesBuffersAndBitmaps) {
    BOOL dirty = TRUE;
    ASSERT_EQ(dev_->IsDirty(&dirty), S_OK);
    EXPECT_FALSE(dirty);
    ASSERT_EQ(dev_->BeginScene(), S_OK);
    ASSERT_EQ(dev_->BeginScene(), S_OK);
    ASSERT_EQ(dev_->DrawLine(0, 50.5, 200, 50.5), S_OK);
    ASSERT_EQ(dev_->EndScene(), S_OK);  // inner: nothing presented yet
    ComPtr<IQnGiImage> front;
    ASSERT_EQ(dev_->GetFrontImage(&front), S_OK);
    COLORREF c;
    ASSERT_EQ(front->GetPixel(100, 49, &c), S_OK);
    EXPECT_EQ(c, kWhite);
    ASSERT_EQ(dev_->IsDirty(&dirty), S_OK);
    EXPECT_TRUE(dirty);
    ASSERT_EQ(dev_->EndScene(), S_OK);
    EXPECT_EQ(dev_->EndScene(), E_UNEXPECTED);
    LONG frames = 0;
    ASSERT_EQ(dev_->GetSceneCount(&frames), S_OK);
    EXPECT_EQ(frames, 1);
    ASSERT_EQ(dev_->IsDirty(&dirty), S_OK);
    EXPECT_FALSE(dirty);
    ASSERT_EQ(dev_->GetFrontImage(&front), S_OK);
    ASSERT_EQ(front->GetPixel(100, 49, &c), S_OK);
    EXPECT_TRUE(Dark(c));
    ASSERT_EQ(dev_->Update(), S_OK);  // not dirty: no new frame
    ASSERT_EQ(dev_->GetSceneCount(&frames), S_OK);
    EXPECT_EQ(frames, 1);
    ASSERT_EQ(dev_->MakeDirty(TRUE), S_OK);
    ASSERT_EQ(dev_->Update(), S_OK);
    ASSERT_EQ(dev_->GetSceneCount(&frames), S_OK);
    EXPECT_EQ(frames, 2);

    ComPtr<IQnGiImage> small;
    ASSERT_EQ(dev_->MakeBitmap2(100, 50, &small), S_OK);
    LONG w = 0, h = 0;
    ASSERT_EQ(small->GetSize(&w, &h), S_OK);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(LONG{100}, LONG{50}));
    ASSERT_EQ(small->GetPixel(50, 24, &c), S_OK);
    EXPECT_LT(QnGetR(c), 255);  // the line, thinned but there
    EXPECT_EQ(small->GetPixel(100, 0, &c), E_INVALIDARG);
    const fs::path png = dir_ / "small.png";
    ASSERT_EQ(small->SaveToFile(png.wstring().c_str()), S_OK);
    EXPECT_GT(fs::file_size(png), 50u);

    DWORD state = 0;
    ASSERT_EQ(dev_->SetDeviceState(QNGI_STATE_PRINTPREVIEW), S_OK);
    ASSERT_EQ(dev_->GetDeviceState(&state), S_OK);
    EXPECT_EQ(state, QNGI_STATE_PRINTPREVIEW);
    ASSERT_EQ(dev_->SetSize(64, 32), S_OK);
    ASSERT_EQ(dev_->GetSize(&w, &h), S_OK);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(LONG{64}, LONG{32}));
    EXPECT_EQ(dev_->SetSize(0, 10), E_INVALIDARG);
    EXPECT_EQ(dev_->SetSize(40000, 10), E_INVALIDARG);
    ComPtr<IQnGiDevice> bad;
    EXPECT_EQ(qn::gi::CreateImageDevice(-1, 5, &bad), E_INVALIDARG);
    EXPECT_FALSE(bad);
    ASSERT_EQ(qn::gi::CreateDefaultDevice(&bad), S_OK);
    ASSERT_EQ(bad->GetSize(&w, &h), S_OK);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(LONG{1024}, LONG{768}));
}

// The camera speaks (left, bottom, width, height) over the device's own rectangle; a
// device attached to a window takes its size and shows every frame it presents there.
TEST_F(GiDeviceTest, CameraAndWindowSurface) {
    ComPtr<IQnGiCamera> cam;
    ASSERT_EQ(dev_->GetActiveCamera(&cam), S_OK);
    ASSERT_EQ(cam->SetOrtho2D(-10, -5, 40, 20), S_OK);
    double l, r, b, t;
    ASSERT_EQ(dev_->GetOrtho2D(&l, &r, &b, &t), S_OK);
    EXPECT_EQ(std::make_pair(l, r), std::make_pair(-10.0, 30.0));
    EXPECT_EQ(std::make_pair(b, t), std::make_pair(-5.0, 15.0));
    double w, h;
    ASSERT_EQ(cam->GetOrtho2D(&l, &b, &w, &h), S_OK);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(40.0, 20.0));
    EXPECT_EQ(cam->SetOrtho2D(0, 0, -1, 5), E_INVALIDARG);
    ASSERT_EQ(cam->SetViewport(5, 6, 50, 40), S_OK);
    LONG vx, vy, vw, vh;
    ASSERT_EQ(dev_->GetViewport(&vx, &vy, &vw, &vh), S_OK);
    EXPECT_EQ(vw, 50);

    qn::os::Window picture;
    picture.SetClientSize(120, 80);
    ComPtr<IQnGiDevice> d;
    ASSERT_EQ(qn::gi::CreateDefaultDevice(&d), S_OK);
    EXPECT_EQ(d->DefaultInitialize(nullptr, nullptr), E_INVALIDARG);
    ASSERT_EQ(d->DefaultInitialize(GetDC(picture.GetSafeHwnd()), nullptr), S_OK);
    LONG sw = 0, sh = 0;
    ASSERT_EQ(d->GetSize(&sw, &sh), S_OK);
    EXPECT_EQ(std::make_pair(sw, sh), std::make_pair(LONG{120}, LONG{80}));
    d->SetBkColor(QnRGB(0, 0, 255));
    ASSERT_EQ(d->SetBuffer(IBUFFER_BACK), S_OK);
    d->BeginScene();
    d->Clear(IBUFFER_COLOR | IBUFFER_DEPTH);
    EXPECT_EQ(picture.PresentCount(), 0);
    d->EndScene();
    EXPECT_EQ(picture.PresentCount(), 1);
    auto shown = QueryTo<IQnGiImage>(picture.Presented());
    ASSERT_TRUE(shown);
    COLORREF c = 0;
    ASSERT_EQ(shown->GetPixel(60, 40, &c), S_OK);
    EXPECT_EQ(c, QnRGB(0, 0, 255));
    // Selecting the front buffer presents what was drawn since.
    d->SetPenColor(QnRGB(255, 0, 0));
    d->SetOrtho2D(0, 120, 0, 80);
    d->DrawLine(0, 40, 120, 40);
    ASSERT_EQ(d->SetBuffer(IBUFFER_FRONT), S_OK);
    EXPECT_EQ(picture.PresentCount(), 2);
    EXPECT_EQ(d->SetBuffer(7), E_INVALIDARG);
}

// A drag preview draws its lines dashed, so that it stands apart from the drawing.
TEST_F(GiDeviceTest, DragStateDashesLines) {
    dev_->SetOrtho2D(0, 200, 0, 100);
    dev_->SetPenColor(QnRGB(0, 0, 0));
    dev_->DrawLine(0, 75, 200, 75);
    dev_->SetDeviceState(QNGI_STATE_DRAG);
    dev_->DrawLine(0, 25, 200, 25);
    dev_->SetDeviceState(0);
    int solidGaps = 0, dragGaps = 0;
    for (LONG x = 20; x < 180; ++x) {
        solidGaps += Dark(Pixel(x, 25)) ? 0 : 1;
        dragGaps += Dark(Pixel(x, 75)) ? 0 : 1;
    }
    EXPECT_EQ(solidGaps, 0);
    EXPECT_GT(dragGaps, 40);   // 4 pixels of 10 are gaps
    EXPECT_LT(dragGaps, 90);
}

}  // namespace
