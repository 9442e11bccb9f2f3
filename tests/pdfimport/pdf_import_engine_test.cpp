// The import engine on PDFs that cairo writes: what each kind of page content becomes,
// where it lies (millimetres from the page's lower left corner), the switches, a turned
// page, and files that are no PDF.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "framework/kernel_objects.h"
#include "pdf_fixtures.h"
#include "pdfimport/pdf_import_engine.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/gi.h"
#include "qn/kernel/image.h"
#include "qn/kernel/support.h"
#include "qn/os/pdf.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/walk.h"

// Known leaks of the libraries, not of the import: fontconfig's caches (cairo's text).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace qn::pdfimport {
namespace {

using qn::testing::kMmPerPt;

// The outcome of one conversion. r holds the engine's seven collections in the order in which
// Convert fetches them: 0 entities, 1 fills, 2 image definitions, 3 curves, 4 arcs, 5 text styles,
// 6 layers. The tests address them by these numbers, so a new order in Convert has to be carried
// through the tests.
struct Results {
    LONG ready = 0;
    LONG rotation = 0;
    float width = 0, height = 0;
    ComPtr<IQnDbObjColl> r[7];
    // Gives -1 when the engine handed out no collection, so an expected count of 0 also proves
    // that an empty collection is there.
    LONG Count(int i) const {
        LONG n = -1;
        if (r[i]) r[i]->GetCount(&n);
        return n;
    }
};

// The switches of one run. Dash merging is off by default, so a dashed line stays a row of
// separate curves. Colour 0 keeps the colours of the page, 1 turns the output black.
struct Options {
    bool vectors = true, arcs = true, fills = true, text = true, images = true, dashes = false;
    LONG colour = 0;
};

// Gives a test a fresh draft database and runs the engine through Convert. Vertices and Colour
// read single results back through their interfaces; an object without the interface yields an
// empty list or -99, so the test's comparison fails and no null pointer is used.
class PdfEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateDbDraft(&db), S_OK);
        db->Init();
        // The draft gets the path of a drawing that is not written to disk here. The picture's PNG
        // is expected beside it.
        db->put_FilePath(qn::Bstr((std::filesystem::current_path() / "drawing.qnd").wstring()).Get());
    }
    void TearDown() override {
        // The draft is released first, so that it does not outlive the singletons reset on the
        // next line.
        db.Reset();
        qn::kernel::ResetServer();   // the process's singletons (the password manager) go too
    }

    // Runs a new engine for each call, so no switch carries over from one table row to the next.
    // The page is counted from 0. If the engine can't be created, the result has ready 0 and its
    // counts are -1, which differs from a file that does not convert: there the collections exist
    // and are empty.
    Results Convert(const std::string& file, LONG page = 0, Options o = {}) {
        Results out;
        ComPtr<IUnknown> unk;
        EXPECT_EQ(CreatePdfImportEngine(CLSID_QnPdfImportEngine, &unk), S_OK);
        auto e = QueryTo<IQnPdfImportEngine>(unk.Get());
        if (!e) return out;
        // VARIANT_TRUE is -1, while a C++ true converts to 1, so the flags are mapped and not
        // passed as they are.
        auto vb = [](bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; };
        e->put_FilePath(qn::Bstr(qn::FromUtf8(file)).Get());
        e->put_TargetDatabase(db);
        e->put_ModeSwitch(-1);
        e->put_Page(page);
        e->put_Vectors(vb(o.vectors));
        e->put_ArcFitting(vb(o.arcs));
        e->put_Fills(vb(o.fills));
        e->put_Text(vb(o.text));
        e->put_Images(vb(o.images));
        e->put_MergeDashes(vb(o.dashes));
        e->put_ColourMode(o.colour);
        // S_OK is expected even for a file that is no PDF; whether anything was converted shows in
        // ready alone.
        EXPECT_EQ(e->Convert(&out.ready), S_OK);
        e->get_PageRotation(&out.rotation);
        e->get_PageWidth(&out.width);
        e->get_PageHeight(&out.height);
        e->get_Entities(&out.r[0]);
        e->get_Fills(&out.r[1]);
        e->get_ImageDefinitions(&out.r[2]);
        e->get_Curves(&out.r[3]);
        e->get_Arcs(&out.r[4]);
        e->get_TextStyles(&out.r[5]);
        e->get_Layers(&out.r[6]);
        return out;
    }

    // Drops z and returns x and y in drawing units. An object that is no point curve gives an
    // empty list, so callers assert the size before they index.
    static std::vector<std::array<double, 2>> Vertices(IQnDbObject* o) {
        std::vector<std::array<double, 2>> v;
        auto c = QueryTo<IQnPointCurve>(o);
        LONG n = 0;
        if (c) c->get_VertexCount(&n);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXYZ> p;
            c->GetVertex(i, &p);
            double x = 0, y = 0, z = 0;
            p->GetXYZ(&x, &y, &z);
            v.push_back({x, y});
        }
        return v;
    }
    // Starts from -99, which is none of the colours the tests expect, so an object without
    // attribute data can't pass as black (0).
    static LONG Colour(IQnDbObject* o) {
        auto e = QueryTo<IQnDbEntity>(o);
        ComPtr<IQnAttribData> a;
        LONG rgb = -99;
        if (e && SUCCEEDED(e->GetAttData(&a)) && a) a->get_RGBColor(&rgb);
        return rgb;
    }

    ComPtr<IQnDbDraft> db;
};

TEST_F(PdfEngineTest, ALineLandsInMillimetresFromTheLowerLeftCorner) {
    // Cairo counts y downwards from the top: y 90 on a page 100 points high is 10 points above the
    // lower edge, about 3.53 mm, and that is what both coordinates of the first vertex must be.
    ASSERT_TRUE(qn::testing::WritePdf("line.pdf", 200, 100, {[](cairo_t* cr) { qn::testing::Line(cr, 10, 90, 110, 90); }}));
    Results r = Convert("line.pdf");
    ASSERT_EQ(r.ready, 1);
    EXPECT_EQ(r.rotation, 0);
    // The sizes are floats. Near 70.56 mm neighbouring floats lie about 7.6e-6 apart, so the 1e-6
    // used for the double coordinates below would be too fine here.
    EXPECT_NEAR(r.width, 200 * kMmPerPt, 1e-3);
    EXPECT_NEAR(r.height, 100 * kMmPerPt, 1e-3);
    ASSERT_EQ(r.Count(3), 1);
    ComPtr<IQnDbObject> curve;
    r.r[3]->GetHead(&curve);
    const auto v = Vertices(curve);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0][0], 10 * kMmPerPt, 1e-6);
    EXPECT_NEAR(v[0][1], 10 * kMmPerPt, 1e-6);
    EXPECT_NEAR(v[1][0], 110 * kMmPerPt, 1e-6);
    EXPECT_EQ(Colour(curve), 0);
    // A plain line leaves the other six collections empty but present, the layers included.
    for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(r.Count(i), 0) << "result " << i + 1;
}

TEST_F(PdfEngineTest, EachKindOfContentGoesToItsResult) {
    ASSERT_TRUE(qn::testing::WritePdf("mixed.pdf", 300, 200, {[](cairo_t* cr) {
        // The line is 14 points long with 2 on and 1 off, so dashes start at x 10, 13, 16, 19 and
        // 22, and the last one ends exactly at 24.
        qn::testing::Dashed(cr, 10, 20, 24, 20, 2, 1);   // five dashes of 2 points
        qn::testing::Circle(cr, 100, 100, 30);
        qn::testing::Box(cr, 150, 20, 40, 30);
        qn::testing::Text(cr, 20, 180, "Hello World");
        qn::testing::Picture(cr, 200, 100, 80, 40);
    }}));
    Results r = Convert("mixed.pdf");
    ASSERT_EQ(r.ready, 1);
    EXPECT_EQ(r.Count(3), 5) << "one curve per dash";
    // A lower bound, because the number of arcs fitted to one Bézier is left open; the loop below
    // checks that whatever arcs come out lie on the circle.
    EXPECT_GE(r.Count(4), 4) << "the circle's Bézier quarters as arcs";
    EXPECT_EQ(r.Count(1), 1) << "the filled box";
    EXPECT_EQ(r.Count(2), 1) << "the picture's definition";
    EXPECT_EQ(r.Count(0), 2) << "the text and the placed picture";
    EXPECT_EQ(r.Count(5), 1) << "the text's font as a new text style";

    // The arcs lie on the circle: centre (100, 100) points from the top, radius 30.
    for (const ComPtr<IQnDbObject>& o : qn::Items(r.r[4])) {
        auto arc = QueryTo<IQnGeArc>(o.Get());
        ASSERT_TRUE(arc);
        ComPtr<IXYZ> c;
        arc->GetCenter(&c);
        double x = 0, y = 0, z = 0, radius = 0;
        c->GetXYZ(&x, &y, &z);
        arc->get_Radius(&radius);
        // A cubic Bézier quarter only approximates a circle, by up to about 0.03 percent of the
        // radius. For 30 points (10.58 mm) that is about 0.003 mm, which fits within the tolerance
        // of 0.01.
        EXPECT_NEAR(x, 100 * kMmPerPt, 1e-2);
        EXPECT_NEAR(y, 100 * kMmPerPt, 1e-2);
        EXPECT_NEAR(radius, 30 * kMmPerPt, 1e-2);
        EXPECT_EQ(Colour(o), 0xFF0000) << "blue as 0x00BBGGRR";
    }
    // The text reads as it was written, on its baseline.
    bool text = false, picture = false;
    // Result 0 mixes texts and placed pictures, so each object is asked for both interfaces. The
    // two flags are tested after the loop, since without them the loop would also pass if neither
    // kind turned up.
    for (const ComPtr<IQnDbObject>& o : qn::Items(r.r[0])) {
        if (auto t = QueryTo<IQnDbText>(o.Get())) {
            qn::Bstr s;
            t->GetString(1, s.Out());
            EXPECT_EQ(s.Str(), L"Hello World");
            ComPtr<IXYZ> p;
            t->get_Position(&p);
            double x = 0, y = 0, z = 0;
            p->GetXYZ(&x, &y, &z);
            EXPECT_NEAR(x, 20 * kMmPerPt, 0.5);
            EXPECT_NEAR(y, 20 * kMmPerPt, 0.5);
            text = true;
        }
        if (auto ref = QueryTo<IQnDbImageRef>(o.Get())) {
            double x0, y0, x1, y1, x2, y2;
            // The picture starts 100 points below the top and is 40 high, so on the page of 200
            // points it spans y 60 to 100. The checks fix the corner order: the first is the lower
            // left (200, 60), the second lies on the upper edge, the third on the right edge at x
            // 280.
            ref->GetFrameCorners(&x0, &y0, &x1, &y1, &x2, &y2);
            EXPECT_NEAR(x0, 200 * kMmPerPt, 1e-3);
            EXPECT_NEAR(y0, 60 * kMmPerPt, 1e-3);
            EXPECT_NEAR(y1, 100 * kMmPerPt, 1e-3);
            EXPECT_NEAR(x2, 280 * kMmPerPt, 1e-3);
            picture = true;
        }
    }
    EXPECT_TRUE(text);
    EXPECT_TRUE(picture);
    // The picture's file exists beside the drawing and holds the 4 x 2 pixels.
    ComPtr<IQnDbObject> head;
    r.r[2]->GetHead(&head);
    auto def = QueryTo<IQnDbImage>(head.Get());
    ASSERT_TRUE(def);
    qn::Bstr path;
    def->get_Path(path.Out());
    EXPECT_TRUE(std::filesystem::exists(qn::ToUtf8(path.Str())));
    // The name begins with the stem of the PDF, and the page asked for as index 0 appears as p1.
    EXPECT_EQ(std::filesystem::path(qn::ToUtf8(path.Str())).filename(), "mixed_p1_1.png");
    LONG w = 0, h = 0;
    // The source size is in pixels and does not depend on the 80 by 40 points at which the picture
    // is placed.
    def->GetSrcSize(&w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
}

TEST_F(PdfEngineTest, SwitchesLeaveOutWhatTheyTurnOff) {
    ASSERT_TRUE(qn::testing::WritePdf("switches.pdf", 300, 200, {[](cairo_t* cr) {
        qn::testing::Line(cr, 10, 10, 50, 10);
        qn::testing::Circle(cr, 100, 100, 30);
        qn::testing::Box(cr, 150, 20, 40, 30);
        qn::testing::Text(cr, 20, 180, "Hi");
        qn::testing::Picture(cr, 200, 100, 80, 40);
    }}));
    // The expected counts per switch. Entities are the text plus the placed picture, so turning
    // images off lowers both entities (2 to 1) and definitions (1 to 0). Without vectors the line
    // and the circle go, but the filled box stays. With arc fitting off the circle becomes a
    // second curve.
    struct Row {
        const char* name;
        Options o;
        LONG entities, fills, defs, curves, arcs;
    };
    Options noVectors;
    noVectors.vectors = false;
    Options noArcs;
    noArcs.arcs = false;
    Options noFills;
    noFills.fills = false;
    Options noText;
    noText.text = false;
    Options noImages;
    noImages.images = false;
    const Row rows[] = {
        {"all", {}, 2, 1, 1, 1, 4},
        {"no vectors", noVectors, 2, 1, 1, 0, 0},
        {"Béziers flattened", noArcs, 2, 1, 1, 2, 0},
        {"no fills", noFills, 2, 0, 1, 1, 4},
        {"no text", noText, 1, 1, 1, 1, 4},
        {"no images", noImages, 1, 1, 0, 1, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Results r = Convert("switches.pdf", 0, row.o);
        ASSERT_EQ(r.ready, 1);
        EXPECT_EQ(r.Count(0), row.entities);
        EXPECT_EQ(r.Count(1), row.fills);
        EXPECT_EQ(r.Count(2), row.defs);
        EXPECT_EQ(r.Count(3), row.curves);
        EXPECT_GE(r.Count(4), row.arcs);
        // The comparison above is a lower bound, and a bound of 0 would accept any number of arcs,
        // so these rows need an exact check.
        if (row.arcs == 0) {
            EXPECT_EQ(r.Count(4), 0);
        }
    }
    // Black output: the red box and the blue circle are black.
    Options black;
    // Without arc fitting the circle arrives among the curves, so the loop over fills and curves
    // covers it too.
    black.colour = 1;
    black.arcs = false;
    Results r = Convert("switches.pdf", 0, black);
    for (int i : {1, 3})
        for (const ComPtr<IQnDbObject>& o : qn::Items(r.r[i])) EXPECT_EQ(Colour(o), 0);
}

TEST_F(PdfEngineTest, ATurnedPageReportsItsTurnAndItsShownSize) {
    ASSERT_TRUE(qn::testing::WritePdf("upright.pdf", 200, 100, {[](cairo_t* cr) { qn::testing::Line(cr, 10, 90, 110, 90); }}));
    ASSERT_TRUE(qn::testing::TurnPages("upright.pdf", "turned.pdf"));
    Results r = Convert("turned.pdf");
    ASSERT_EQ(r.ready, 1);
    // The rotation counts quarter turns, and width and height are those of the page as shown: 200
    // by 100 points become 100 by 200.
    EXPECT_EQ(r.rotation, 1);
    EXPECT_NEAR(r.width, 100 * kMmPerPt, 1e-3);
    EXPECT_NEAR(r.height, 200 * kMmPerPt, 1e-3);
    // The entities are those of the unturned page: the command turns them.
    ComPtr<IQnDbObject> curve;
    r.r[3]->GetHead(&curve);
    const auto v = Vertices(curve);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0][0], 10 * kMmPerPt, 1e-6);
    EXPECT_NEAR(v[0][1], 10 * kMmPerPt, 1e-6);
}

TEST_F(PdfEngineTest, WhatDoesNotConvert) {
    { std::ofstream("notpdf.pdf") << "this is no PDF"; }
    // This file has a single page, index 0, so the row that asks for index 1 is just past the end.
    ASSERT_TRUE(qn::testing::WritePdf("one.pdf", 100, 100, {[](cairo_t* cr) { qn::testing::Line(cr, 1, 1, 9, 9); }}));
    struct Row {
        const char* name;
        std::string file;
        LONG page;
    } rows[] = {{"not a PDF", "notpdf.pdf", 0}, {"missing", "missing.pdf", 0}, {"page past the end", "one.pdf", 1},
                {"negative page", "one.pdf", -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Results r = Convert(row.file, row.page);
        EXPECT_EQ(r.ready, 0);
        // Count gives 0 and not -1: a failed conversion still hands out its seven collections,
        // empty.
        for (int i = 0; i < 7; ++i) EXPECT_EQ(r.Count(i), 0);
    }
    ComPtr<IUnknown> other;
    // An unknown class id is refused with the COM error for an unregistered class, and the out
    // pointer stays null.
    EXPECT_EQ(CreatePdfImportEngine(qn::guid("{00000000-1111-2222-3333-444444444444}"), &other), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(other);
}

// PDFs that no test wrote by hand: the kernel's own PDF render of a drawing and the
// documentation PDFs that Debian's packages install (the first pages of the first few
// found). Every page converts, and what it gives lies on its page.
TEST_F(PdfEngineTest, PdfsThatNoTestWroteConvertPageByPage) {
    std::vector<std::string> files;
    {
        ComPtr<IQnGiDevice> d;
        ASSERT_EQ(qn::gi::CreateVectorDevice(400, 300, &d), S_OK);
        d->DrawLine(0, 0, 100, 50);
        d->DrawCircle(200, 150, 40);
        d->DrawText(L"kernel render", 20, 250, 12, 0, nullptr, 0);
        ASSERT_EQ(d->SaveToFile(L"render.pdf", QNGI_FORMAT_PDF), S_OK);
        files.push_back("render.pdf");
    }
    std::error_code ec;
    // The error_code overloads keep the search from throwing. If the folder does not exist, ec is
    // set, the loop does not run and the rendered file alone is tested. At most three files are
    // added to it.
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && files.size() < 4; it.increment(ec))
        if (it->path().extension() == ".pdf") files.push_back(it->path().string());
    for (const std::string& file : files) {
        void* handle = nullptr;
        auto unk = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPDFPwdManager());
        QueryTo<IQnPdfPwdManager>(unk.Get())->OpenDocument(qn::Bstr(qn::FromUtf8(file)).Get(), 0, &handle);
        if (!handle) continue;   // a protected one
        // The count has to be read while the document is open. The handle is closed before the
        // conversions, which open the file again by its path.
        const int pages = std::min(FPDF_GetPageCount(static_cast<FPDF_DOCUMENT>(handle)), 3);
        FPDF_CloseDocument(static_cast<FPDF_DOCUMENT>(handle));
        for (int page = 0; page < pages; ++page) {
            SCOPED_TRACE(file + " page " + std::to_string(page + 1));
            Results r = Convert(file, page);
            ASSERT_EQ(r.ready, 1);
            // The unturned page: the shown size exchanged for a quarter turn.
            const double w = r.rotation % 2 ? r.height : r.width, h = r.rotation % 2 ? r.width : r.height;
            // Entities, fills, curves and arcs have a place on the page; image definitions, text
            // styles and layers have none, so they are left out. The checks below grant 1 mm of
            // slack on each side.
            for (int i : {0, 1, 3, 4})
                for (const ComPtr<IQnDbObject>& o : qn::Items(r.r[i])) {
                    ComPtr<IBox> box;
                    o->GetBox(&box);
                    double x0, y0, z0, x1, y1, z1;
                    box->GetBoxCoord(&x0, &y0, &z0, &x1, &y1, &z1);
                    if (x0 > x1) continue;   // nothing to show
                    EXPECT_GE(x0, -1.0);
                    EXPECT_GE(y0, -1.0);
                    EXPECT_LE(x1, w + 1.0);
                    EXPECT_LE(y1, h + 1.0);
                }
        }
    }
}

}  // namespace
}  // namespace qn::pdfimport
