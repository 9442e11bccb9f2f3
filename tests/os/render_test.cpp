// Rendering a sheet of a drawing built in the kernel to PNG and SVG.
#include "qn/kernel/render.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qn/kernel/kernel.h"

namespace fs = std::filesystem;

// Builds a small drawing through the kernel's factories, renders its model sheet with RenderSheet
// and judges the files written: the PNG by sampling pixels through cairo, the SVG by searching its
// text. The fixture gives a test an emptied folder and a new database, and AddPolyline appends to
// the block of the sheet that is then rendered. TearDown lets go of the fixture's references
// before it expects a live object count of zero. The LeakSanitizer hook below mutes leaks whose
// stacks match its two patterns, so they do not fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / "render" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        cfl_ = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ASSERT_TRUE(cfl_);
        ComPtr<IUnknown> unk;
        ASSERT_EQ(cfl_->CreateDbObject(DbKindDraftDatabase, nullptr, &unk), S_OK);
        db_ = QueryTo<IQnDbDraft>(unk.Get());
        ASSERT_TRUE(db_);
        ASSERT_EQ(db_->Init(), S_OK);
        ASSERT_EQ(db_->GetModelPaper(&model_), S_OK);
        ComPtr<IQnDbBlockDef> block;
        ASSERT_EQ(model_->get_SpaceBlock(&block), S_OK);
        space_ = QueryTo<IQnDbObjMgr>(block.Get());
        ASSERT_TRUE(space_);
    }
    void TearDown() override {
        // The fixture's members would otherwise be released only after TearDown has returned, too
        // late for the count below.
        space_.Reset();
        model_.Reset();
        db_.Reset();
        cfl_.Reset();
        EXPECT_EQ(qn::kernel::LiveObjectCount(), 0);
    }

    // Uses EXPECT because ASSERT needs a function returning void. An entity that is not live is
    // still appended to the block, so a test can show that rendering skips it.
    ComPtr<IQnDbObject> AddPolyline(double x0, double y0, double x1, double y1, bool live = true) {
        ComPtr<IUnknown> unk, p0, p1;
        EXPECT_EQ(cfl_->CreateDbObject(DbKindPolyline, nullptr, &unk), S_OK);
        EXPECT_EQ(cfl_->CreateSupportObject(SupportKindPoint, nullptr, &p0), S_OK);
        EXPECT_EQ(cfl_->CreateSupportObject(SupportKindPoint, nullptr, &p1), S_OK);
        auto a = QueryTo<IXYZ>(p0.Get()), b = QueryTo<IXYZ>(p1.Get());
        a->PutXYZ(x0, y0, 0);
        b->PutXYZ(x1, y1, 0);
        auto pl = QueryTo<IQnPolyline>(unk.Get());
        EXPECT_TRUE(pl);
        pl->AddVertex(a, 0);
        pl->AddVertex(b, 0);
        auto obj = QueryTo<IQnDbObject>(unk.Get());
        EXPECT_EQ(space_->AddTail(obj, nullptr), S_OK);
        if (live)
            obj->SetStatus(QNSTATUS_LIVE);
        else
            obj->ClearStatus(QNSTATUS_LIVE);
        // Runs once the entity is in the block and its status is set.
        if (auto e = QueryTo<IQnDbEntity>(obj.Get())) e->Generate();
        return obj;
    }

    fs::path dir_;
    ComPtr<IQnClassFactoryList> cfl_;
    ComPtr<IQnDbDraft> db_;
    ComPtr<IQnDbPaper> model_;
    ComPtr<IQnDbObjMgr> space_;
};

// Reads a 32-bit pixel in native byte order; x and y must lie inside the image, as nothing checks
// them. With a stride of 880, pixel (110, 60) starts at byte 60 * 880 + 4 * 110 = 53240.
COLORREF PngPixel(cairo_surface_t* s, int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    std::uint32_t px;
    std::memcpy(&px, row + 4 * x, 4);
    return QnRGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
}

bool Dark(COLORREF c) { return QnGetR(c) < 160 && QnGetG(c) < 160 && QnGetB(c) < 160; }

TEST_F(RenderTest, SheetRendersFittedToItsExtents) {
    AddPolyline(0, 0, 100, 0);
    AddPolyline(0, 0, 0, 50);
    // Lies within the box of the other two, so only a pixel on it can show that it was drawn: its
    // middle (75, 37.5) lands at (160, 35).
    AddPolyline(50, 25, 100, 50, /*live=*/false);  // not part of the drawing: not drawn
    // Extents 100 x 50, 5 % margin (5 units) around: 110 x 60 units on 220 x 120 pixels.
    const fs::path png = dir_ / "model.png";
    ASSERT_EQ(qn::gi::RenderSheet(db_, nullptr, png.wstring().c_str(), QNGI_FORMAT_PNG, 220, 120), S_OK);
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 220);
    EXPECT_EQ(cairo_image_surface_get_height(s), 120);
    // World (x, y) lands at device (10 + 2x, 110 - 2y).
    auto darkNear = [&](int x, int y) {
        // Looks at a 3 x 3 block, which tolerates rounding and antialiasing; the centre must be at
        // least one pixel from the border.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (Dark(PngPixel(s, x + dx, y + dy))) return true;
        return false;
    };
    EXPECT_TRUE(darkNear(110, 110));  // on the horizontal line
    // World (95, 0), since 10 + 2 * 95 = 200.
    EXPECT_TRUE(darkNear(200, 110));
    EXPECT_TRUE(darkNear(10, 60));    // on the vertical line
    EXPECT_EQ(PngPixel(s, 110, 60), QnRGB(255, 255, 255));
    EXPECT_FALSE(darkNear(160, 35));  // the entity that is not live
    // The line ends at device x = 210, and the block probed here starts at 215.
    EXPECT_FALSE(darkNear(216, 110));  // beyond the end, in the margin
    cairo_surface_destroy(s);

    const fs::path svg = dir_ / "model.svg";
    // Names the sheet explicitly, where the PNG call passed null.
    ASSERT_EQ(qn::gi::RenderSheet(db_, model_, svg.wstring().c_str(), QNGI_FORMAT_SVG, 220, 120), S_OK);
    std::stringstream text;
    text << std::ifstream(svg).rdbuf();
    EXPECT_NE(text.str().find("<path"), std::string::npos);
}

TEST_F(RenderTest, EmptySheetsAndBadArguments) {
    const fs::path png = dir_ / "empty.png";
    // Nothing on the sheet: its view window is shown, all background.
    ASSERT_EQ(qn::gi::RenderSheet(db_, nullptr, png.wstring().c_str(), QNGI_FORMAT_PNG, 40, 30), S_OK);
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(PngPixel(s, 20, 15), QnRGB(255, 255, 255));
    cairo_surface_destroy(s);
    EXPECT_EQ(qn::gi::RenderSheet(nullptr, nullptr, png.wstring().c_str(), QNGI_FORMAT_PNG, 40, 30), E_POINTER);
    EXPECT_EQ(qn::gi::RenderSheet(db_, nullptr, png.wstring().c_str(), static_cast<QNGI_FORMAT>(9), 40, 30),
              E_INVALIDARG);
    EXPECT_EQ(qn::gi::RenderSheet(db_, nullptr, png.wstring().c_str(), QNGI_FORMAT_PNG, 0, 30), E_INVALIDARG);
}

}  // namespace
