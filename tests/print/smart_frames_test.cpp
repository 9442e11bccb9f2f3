// Smart plot's frames on the real kernel: detection over lines, polylines, point curves,
// frame objects and block references (turned and scaled, nested); the candidate filter;
// the frames array in the print manager; the order against the current sheet; the
// frame-number markers; the output names.
#include "print/smart_plot_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "framework/kernel_objects.h"
#include "print_host_fixture.h"
#include "qn/cmdkernel/interfaces.h"
#include "qn/kernel/frame.h"
#include "qn/kernel/walk.h"

using namespace qn::print;

namespace {

// The builders return finished kernel objects without adding them to the objects collection; only
// Rect and Add do that. This lets a test put a box inside a block without the box also lying in
// the drawing by itself. Detect then searches whatever the collection holds.
class SmartFramesTest : public qn::testing::PrintHostTest {
public:
    void SetUp() override {
        PrintHostTest::SetUp();
        ASSERT_EQ(CreateDbObjColl(&objects), S_OK);
    }
    void TearDown() override {
        // The collection is released before the base class tears down. Left to the fixture's
        // destructor, it would outlive that teardown, because the destructor runs after TearDown.
        objects.Reset();
        PrintHostTest::TearDown();
    }

    static ComPtr<IXYZ> Pt(double x, double y) {
        ComPtr<IXYZ> p;
        CreateXYZ(&p);
        p->PutXYZ(x, y, 0);
        return p;
    }
    // Each builder calls this last, once the geometry is set and generated. It takes IUnknown so
    // that every kind of object can be passed.
    static void Live(IUnknown* o) { QueryTo<IQnDbObject>(o)->SetStatus(QNSTATUS_LIVE); }

    // A line entity (the kernel's straight line).
    ComPtr<IQnDbObject> Line(double x1, double y1, double x2, double y2) {
        ComPtr<IQnDbEntity> e;
        EXPECT_EQ(CreateDbEntity(DbKindLine, nullptr, &e), S_OK);
        auto line = QueryTo<IQnGeLine>(e.Get());
        line->SetStaPt(Pt(x1, y1));
        line->SetEndPt(Pt(x2, y2));
        e->Generate();
        Live(e);
        return QueryTo<IQnDbObject>(e.Get());
    }
    // A closed point curve through the corners given.
    ComPtr<IQnDbObject> Curve(std::vector<std::pair<double, double>> corners, bool closed = true) {
        ComPtr<IQnDbPointCurve> c;
        EXPECT_EQ(CreateDbPointCurve(&c), S_OK);
        // The count comes first because SetVertex writes to a vertex by its index.
        c->put_VertexCount(static_cast<LONG>(corners.size()));
        for (std::size_t i = 0; i < corners.size(); ++i)
            c->SetVertex(static_cast<LONG>(i), Pt(corners[i].first, corners[i].second));
        c->put_Closed(closed ? VARIANT_TRUE : VARIANT_FALSE);
        QueryTo<IQnDbEntity>(c.Get())->Generate();
        Live(c);
        return QueryTo<IQnDbObject>(c.Get());
    }
    ComPtr<IQnDbObject> Box(double x0, double y0, double x1, double y1) {
        return Curve({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    }
    // A polyline entity; a bulge on the segment after vertex `bulgeAt` when given.
    ComPtr<IQnDbObject> Polyline(std::vector<std::pair<double, double>> points, bool closed, int bulgeAt = -1) {
        // The default -1 matches no index, so all segments are straight. The bulge belongs to the
        // segment that starts at the vertex: with bulgeAt 1 and the corners used below, that is
        // the side from (80, 0) to (80, 40).
        ComPtr<IQnDbEntity> e;
        EXPECT_EQ(CreateDbEntity(DbKindPolyline, nullptr, &e), S_OK);
        auto p = QueryTo<IQnPolyline>(e.Get());
        for (std::size_t i = 0; i < points.size(); ++i)
            p->AddVertex(Pt(points[i].first, points[i].second), static_cast<int>(i) == bulgeAt ? 0.4 : 0.0);
        p->put_Closed(closed ? VARIANT_TRUE : VARIANT_FALSE);
        e->Generate();
        Live(e);
        return QueryTo<IQnDbObject>(e.Get());
    }
    // A mechanical frame object of a paper width x height at a base point.
    ComPtr<IQnDbObject> FrameObject(double x, double y, double width, double height) {
        auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        factories->CreateModuleObject(qn::Bstr(QN_MECHANICAL_FACTORY).Get(), MechKindFrameObject, nullptr, &u);
        auto frame = QueryTo<IQnMechFrame>(u.Get());
        EXPECT_TRUE(frame);
        // The base point is the lower left corner: a 420 x 297 frame at (10, 20) is expected to
        // cover 10..430 by 20..317.
        frame->SetBasePoint(Pt(x, y));
        frame->put_PaperWidth(width);
        frame->put_PaperHeight(height);
        QueryTo<IQnDbEntity>(u.Get())->Generate();
        Live(u);
        return QueryTo<IQnDbObject>(u.Get());
    }
    // A block of the given content, placed at (x, y), turned and scaled.
    ComPtr<IQnDbObject> Block(std::vector<ComPtr<IQnDbObject>> content, double x, double y, double angle, double scale) {
        // The definition holds the content in its own coordinates and the reference places it:
        // scaled first, then turned by an angle in radians, then moved. A 100 x 50 box scaled by 2
        // is 200 x 100; turned by 90 degrees it spans -100..0 by 0..200, and moved by 1000 in x it
        // ends at 900..1000 by 0..200.
        ComPtr<IQnDbBlockDef> def;
        EXPECT_EQ(CreateBlockDef(&def), S_OK);
        auto mgr = QueryTo<IQnDbObjMgr>(def.Get());
        for (auto& o : content) mgr->AddTail(o, nullptr);
        ComPtr<IQnDbBlockRef> ref;
        EXPECT_EQ(CreateBlockRef(&ref), S_OK);
        ref->put_BlockDef(def);
        ref->put_InsertPoint(Pt(x, y));
        ref->put_Rotation(angle);
        ref->put_XScale(scale);
        ref->put_YScale(scale);
        ref->put_ZScale(scale);
        ref->Generate();
        Live(ref);
        return QueryTo<IQnDbObject>(ref.Get());
    }
    // Draws four separate lines that merely share end points, so detection has to join them into
    // an outline itself.
    void Rect(double x0, double y0, double x1, double y1) {
        for (auto& l : {Line(x0, y0, x1, y0), Line(x1, y0, x1, y1), Line(x1, y1, x0, y1), Line(x0, y1, x0, y0)})
            objects->AddTail(l, nullptr);
    }
    void Add(const ComPtr<IQnDbObject>& o) { objects->AddTail(o, nullptr); }

    std::vector<FrameRect> Detect() {
        std::vector<FrameRect> frames;
        FindDrawingFrames(objects, frames);
        return frames;
    }

    ComPtr<IQnDbObjColl> objects;
};

// Compares by position, so the order of the frames counts too. The size is asserted first to keep
// the indexing in range; that assert leaves only this helper, not the calling test. The tolerance
// is far below the 0.0005 gaps drawn in one of the cases.
void ExpectFrames(const std::vector<FrameRect>& got, const std::vector<FrameRect>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_NEAR(got[i].minX, want[i].minX, 1e-6);
        EXPECT_NEAR(got[i].minY, want[i].minY, 1e-6);
        EXPECT_NEAR(got[i].maxX, want[i].maxX, 1e-6);
        EXPECT_NEAR(got[i].maxY, want[i].maxY, 1e-6);
    }
}

}  // namespace

TEST_F(SmartFramesTest, FixturesOnKernelObjects) {
    struct Case {
        const char* name;
        std::function<void(SmartFramesTest&)> draw;
        std::vector<FrameRect> frames;
    };
    const double turn = std::numbers::pi / 6;
    const Case cases[] = {
        {"four lines", [](SmartFramesTest& t) { t.Rect(0, 0, 100, 50); }, {{0, 0, 100, 50}}},
        {"closed point curve", [](SmartFramesTest& t) { t.Add(t.Box(0, 0, 100, 50)); }, {{0, 0, 100, 50}}},
        {"point curve drawn twice",
         [](SmartFramesTest& t) {
             t.Add(t.Box(0, 0, 100, 50));
             t.Add(t.Box(0, 0, 100, 50));
         },
         {{0, 0, 100, 50}}},
        {"border and title block",
         [](SmartFramesTest& t) {
             // The title block lies inside the border and touches its lower right corner. Only the
             // outer rectangle is expected back.
             t.Add(t.Box(0, 0, 420, 297));
             t.Add(t.Box(240, 0, 420, 60));
         },
         {{0, 0, 420, 297}}},
        {"two outlines sharing an edge",
         [](SmartFramesTest& t) {
             t.Add(t.Box(0, 0, 100, 50));
             t.Add(t.Box(100, 0, 200, 50));
         },
         {{0, 0, 100, 50}, {100, 0, 200, 50}}},
        {"ends 0.0005 apart close",
         [](SmartFramesTest& t) {
             // The end points miss each other by at most 0.0005 along an axis and still count as
             // joined. The frame spans the outermost coordinates drawn, hence 100.0005 and 50.0005
             // instead of rounded values.
             t.Add(t.Line(0, 0, 100, 0));
             t.Add(t.Line(100.0005, 0.0005, 100, 50));
             t.Add(t.Line(100, 50, 0, 50.0005));
             t.Add(t.Line(0, 50, 0.0004, 0));
         },
         {{0, 0, 100.0005, 50.0005}}},
        {"ends 0.002 apart stay open",
         [](SmartFramesTest& t) {
             // The second line stands 0.002 away from its neighbours at both ends, which is too
             // far to join, so no outline closes.
             t.Add(t.Line(0, 0, 100, 0));
             t.Add(t.Line(100.002, 0, 100.002, 50));
             t.Add(t.Line(100, 50, 0, 50));
             t.Add(t.Line(0, 50, 0, 0));
         },
         {}},
        {"slanted",
         [turn](SmartFramesTest& t) {
             const double c = std::cos(turn), s = std::sin(turn);
             // These are the corners of a true 100 x 50 rectangle turned by 30 degrees. It is
             // closed, but no side is parallel to an axis, so it gives no frame.
             t.Add(t.Curve({{0, 0}, {100 * c, 100 * s}, {100 * c - 50 * s, 100 * s + 50 * c}, {-50 * s, 50 * c}}));
         },
         {}},
        {"open point curve: three sides",
         [](SmartFramesTest& t) { t.Add(t.Curve({{0, 0}, {100, 0}, {100, 50}, {0, 50}}, false)); }, {}},
        {"closed polyline", [](SmartFramesTest& t) { t.Add(t.Polyline({{0, 0}, {80, 0}, {80, 40}, {0, 40}}, true)); },
         {{0, 0, 80, 40}}},
        {"polyline with a rounded corner",
         [](SmartFramesTest& t) { t.Add(t.Polyline({{0, 0}, {80, 0}, {80, 40}, {0, 40}}, true, 1)); }, {}},
        {"block turned by 90 degrees and scaled by 2 at (1000, 0)",
         [](SmartFramesTest& t) { t.Add(t.Block({t.Box(0, 0, 100, 50)}, 1000, 0, std::numbers::pi / 2, 2)); },
         {{900, 0, 1000, 200}}},
        {"nested blocks",
         [](SmartFramesTest& t) {
             // The inner block moves the 10 x 5 rectangle to 100..110 by 0..5. The outer one
             // scales that by 3 to 300..330 by 0..15 and then lifts it by 100, which gives
             // 300..330 by 100..115.
             auto inner = t.Block({t.Line(0, 0, 10, 0), t.Line(10, 0, 10, 5), t.Line(10, 5, 0, 5), t.Line(0, 5, 0, 0)},
                                  100, 0, 0, 1);
             t.Add(t.Block({inner}, 0, 100, 0, 3));
         },
         {{300, 100, 330, 115}}},
        {"frame object by its box", [](SmartFramesTest& t) { t.Add(t.FrameObject(10, 20, 420, 297)); },
         {{10, 20, 430, 317}}},
        {"frame object inside a block kept beside its border",
         [](SmartFramesTest& t) {
             t.Add(t.Block({t.FrameObject(0, 0, 420, 297)}, 500, 0, 0, 1));
             t.Add(t.Box(0, 0, 420, 297));
         },
         {{500, 0, 920, 297}, {0, 0, 420, 297}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture and therefore one collection; without this the objects of
        // earlier cases would be found again.
        objects->RemoveAll();
        c.draw(*this);
        ExpectFrames(Detect(), c.frames);
    }
}

TEST_F(SmartFramesTest, DetectionAppendsAndLeavesTheDrawingAsItWas) {
    auto block = Block({Box(0, 0, 100, 50)}, 0, 0, 0, 1);
    Add(block);
    // This frame is already in the list and must stay in front, which shows that detection
    // appends.
    std::vector<FrameRect> frames{{-5, -5, -1, -1}};
    EXPECT_TRUE(FindDrawingFrames(objects, frames));
    ExpectFrames(frames, {{-5, -5, -1, -1}, {0, 0, 100, 50}});
    // Nothing found: the list stays as it was; an empty list stays empty and reports false.
    objects->RemoveAll();
    // The result tells whether the list holds frames at the end, not whether this call found one:
    // nothing is drawn, yet the two earlier frames make it true.
    EXPECT_TRUE(FindDrawingFrames(objects, frames));
    EXPECT_EQ(frames.size(), 2u);
    std::vector<FrameRect> none;
    EXPECT_FALSE(FindDrawingFrames(objects, none));
    EXPECT_FALSE(FindDrawingFrames(nullptr, none));
    // The block's own content is untouched by the explosion.
    ComPtr<IQnDbBlockDef> def;
    // The definition is counted as a collection. It must still hold the one box put into it,
    // although detection looked through the block.
    QueryTo<IQnDbBlockRef>(block.Get())->get_BlockDef(&def);
    LONG n = 0;
    QueryTo<IQnDbObjColl>(def.Get())->GetCount(&n);
    EXPECT_EQ(n, 1);
}

// The filter judges the kind of object and its layer, not its shape: a single line and an open
// two-point polyline pass. The frame object is refused here even though detection reports such
// objects as frames.
TEST_F(SmartFramesTest, CandidateFilter) {
    auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    factories->CreateDbObject(DbKindLayer, nullptr, &u);
    auto locked = QueryTo<IQnLayer>(u.Get());
    ASSERT_TRUE(locked);
    locked->put_Lock(VARIANT_TRUE);
    auto onLocked = Box(0, 0, 10, 10);
    ComPtr<IQnAttribData> att;
    QueryTo<IQnDbEntity>(onLocked.Get())->GetAttData(&att);
    att->put_Layer(locked);
    QueryTo<IQnDbEntity>(onLocked.Get())->SetAttData(att);

    ComPtr<IQnDbText> text;
    CreateTextEntity(&text);
    struct Case {
        const char* name;
        ComPtr<IQnDbObject> object;
        bool candidate;
    };
    const Case cases[] = {
        {"line", Line(0, 0, 1, 0), true},
        {"point curve", Box(0, 0, 1, 1), true},
        {"polyline", Polyline({{0, 0}, {1, 1}}, false), true},
        {"block reference", Block({Box(0, 0, 1, 1)}, 0, 0, 0, 1), true},
        {"point curve on a locked layer", onLocked, false},
        {"text", QueryTo<IQnDbObject>(text.Get()), false},
        {"frame object alone", FrameObject(0, 0, 420, 297), false},
        {"nothing", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsFrameCandidateObject(c.object), c.candidate);
    }
}

TEST_F(SmartFramesTest, FramesArrayInThePrintManager) {
    const std::vector<FrameRect> frames{{0, 0, 420, 297}, {430, 0, 850, 297}};
    ASSERT_EQ(StoreFramesInPrintManager(pm, frames), S_OK);
    // The frame loaded beforehand must vanish: a successful load replaces the list, whereas
    // FindDrawingFrames adds to it.
    std::vector<FrameRect> loaded{{1, 1, 2, 2}};
    EXPECT_EQ(LoadFramesFromPrintManager(pm, loaded), S_OK);
    EXPECT_EQ(loaded, frames);
    // An empty list clears the array; loading then changes nothing.
    ASSERT_EQ(StoreFramesInPrintManager(pm, {}), S_OK);
    // S_FALSE is a success code, so SUCCEEDED would not tell this case from a real load; callers
    // have to compare with S_OK.
    EXPECT_EQ(LoadFramesFromPrintManager(pm, loaded), S_FALSE);
    EXPECT_EQ(loaded, frames);
    // Six doubles, and an array of another type.
    const auto put = [&](VARTYPE vt, ULONG n) {
        SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, n);
        qn::Variant v = qn::Variant::FromArray(vt, sa);
        return pm->PutFrames(*v);
    };
    // A frame takes four doubles, so six do not make whole frames. The print manager accepts the
    // array all the same, and it is the load that turns it down.
    EXPECT_EQ(put(VT_R8, 6), S_OK);
    EXPECT_EQ(LoadFramesFromPrintManager(pm, loaded), S_FALSE);
    EXPECT_EQ(loaded, frames);
    // The print manager refuses an array of another type, so the VT_R8 check of the load
    // only guards against other print managers.
    EXPECT_TRUE(FAILED(put(VT_I4, 8)));
    EXPECT_EQ(LoadFramesFromPrintManager(pm, loaded), S_FALSE);
}

// Frames are numbered 1 to 3 along the upper row and 4 to 6 along the lower. Order 0 goes row by
// row from the upper left, order 1 column by column from the top; orders 2 and 3 are the exact
// reverses of these two.
TEST_F(SmartFramesTest, OrderOnTheActiveSheetAndMarkers) {
    // The 3 x 2 grid on the drawing's sheet: the sheet's box stretches the rows.
    AddRectangle(0, 0, 3000, 1000);
    const std::vector<FrameRect> named{{0, 300, 420, 597}, {430, 300, 850, 597}, {860, 300, 1280, 597},
                                       {0, 0, 420, 297},   {430, 0, 850, 297},   {860, 0, 1280, 297}};
    ASSERT_TRUE(CurrentSheetBox(db).has_value());
    const std::vector<std::vector<int>> want{{1, 2, 3, 4, 5, 6}, {1, 4, 2, 5, 3, 6}, {6, 5, 4, 3, 2, 1}, {6, 3, 5, 2, 4, 1}};
    for (int order = 0; order < 4; ++order) {
        SCOPED_TRACE(order);
        std::vector<FrameRect> frames{named[5], named[1], named[3], named[0], named[4], named[2]};
        OrderFramesForPlot(frames, order);
        std::vector<int> numbers;
        // Turns each sorted frame back into its number by exact comparison. A frame that matches
        // none would show up as 7.
        for (const FrameRect& f : frames) numbers.push_back(static_cast<int>(std::find(named.begin(), named.end(), f) - named.begin()) + 1);
        EXPECT_EQ(numbers, want[static_cast<std::size_t>(order)]);
    }

    // Markers: six lines and a label per frame, label 0.8 of the smaller side high.
    ComPtr<IUnknown> made;
    auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ASSERT_EQ(factories->CreateCmdObject(CmdKindDisplayColl, nullptr, &made), S_OK);
    auto markers = QueryTo<IQnDisplayColl>(made.Get());
    ComPtr<IQnDbObjColl> shown;
    CreateDbObjColl(&shown);
    // Two frames with seven objects each make 14, and both collections receive all of them.
    ASSERT_EQ(BuildFrameMarkers({{0, 0, 420, 297}, {500, 0, 920, 297}}, db, markers, shown), S_OK);
    LONG n = 0, m = 0;
    markers->GetCount(&n);
    shown->GetCount(&m);
    EXPECT_EQ(n, 14);
    EXPECT_EQ(m, 14);
    ComPtr<IQnDisplay> label;
    // Index 13 is the last object of the second frame, since its label follows its six lines. The
    // label's height is 0.8 * 297 = 237.6 and its position is the frame's centre, (500 + 920) / 2
    // = 710 by 148.5.
    markers->GetAt(13, &label);
    auto text = QueryTo<IQnDbText>(label.Get());
    ASSERT_TRUE(text);
    qn::Bstr s;
    text->GetString(0, s.Out());
    EXPECT_EQ(s.Str(), L"2");
    double h = 0;
    text->get_Height(&h);
    EXPECT_DOUBLE_EQ(h, 237.6);
    ComPtr<IXYZ> at;
    text->get_Position(&at);
    double x = 0, y = 0, z = 0;
    at->GetXYZ(&x, &y, &z);
    EXPECT_DOUBLE_EQ(x, 710);
    EXPECT_DOUBLE_EQ(y, 148.5);
    ComPtr<IQnDisplay> first;
    markers->GetAt(0, &first);
    ComPtr<IQnAttribData> att;
    QueryTo<IQnDbEntity>(first.Get())->GetAttData(&att);
    LONG flag = 0;
    att->get_LineWidthFlag(&flag);
    EXPECT_EQ(flag, 4);
}

TEST(SmartPlotNames, BaseNameExtensionBackupAndOutputFile) {
    // The extension is taken from the end of the driver's file name, in lower case and whatever
    // the case of the name; both kinds of slash may stand in the path.
    EXPECT_EQ(PlotDriverExtension(L"/opt/x/PlotDrivers/DrvNqfToPNG.dll"), L"png");
    EXPECT_EQ(PlotDriverExtension(L"C:\\PlotDrivers\\drvnqftopdf.dll"), L"pdf");
    EXPECT_EQ(PlotDriverExtension(L"/tmp/DrvNqfToXYZW.dll"), std::nullopt);
    EXPECT_EQ(PlotDriverExtension(L""), std::nullopt);

    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        std::optional<std::wstring> file;
    };
    // The result is folder, name, "_3" and extension. A separator is added only where the folder
    // lacks one, and an empty folder gets none, as that would point to the root. Names that hold a
    // separator or are ".." are refused, because they could lead out of the folder.
    const Case cases[] = {
        {L"/out/", L"house", L"/out/house_3.png"},
        {L"/out", L"house", L"/out/house_3.png"},
        {L"D:\\out\\", L"house", L"D:\\out\\house_3.png"},
        {L"", L"house", L"house_3.png"},
        {L"/out/", L"", L"/out/_3.png"},  // a drawing never saved has no base name
        {L"/out/", L"..", std::nullopt},
        {L"/out/", L"../house", std::nullopt},
        {L"/out/", L"a\\b", std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(SmartOutputFileName(cases[i].folder, cases[i].name, 3, L"png"), cases[i].file);
    }

    const auto dir = std::filesystem::current_path() / "backup";
    std::filesystem::create_directories(dir);
    const std::wstring file = qn::FromUtf8((dir / "house_1.pdf").string());
    EXPECT_EQ(MakeBackupFileName(file), file);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next check asks for a free name.
    std::ofstream(dir / "house_1.pdf") << "x";
    EXPECT_EQ(MakeBackupFileName(file), qn::FromUtf8((dir / "house_1_backup.pdf").string()));
    std::ofstream(dir / "house_1_backup.pdf") << "x";
    // The suffix is repeated before the extension until a name is free, so here both existing
    // files have to be passed over.
    EXPECT_EQ(MakeBackupFileName(file), qn::FromUtf8((dir / "house_1_backup_backup.pdf").string()));
}
