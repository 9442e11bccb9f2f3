// PDF underlays: definitions measured through the password manager (page sizes with the
// page's own turn, missing, junk and protected files, a page that does not exist),
// references drawing the page on their frame (turned, clipped), the native file, the
// definition-change operation undone and redone, and a merge that finds the drawing's
// own definition of the same file and page.
#include "kernel_fixture.h"

#include "qn/comapi.h"
#include "qn/kernel/pdf.h"
#include "qn/kernel/render.h"
#include "qn/kernel/support.h"
#include "qn/testing/pdf_files.h"

#include <filesystem>

using namespace kt;
namespace fs = std::filesystem;
using qn::testing::RawPdf;
using qn::testing::RedLeftHalf;
using qn::testing::RedLeftHalfContent;

namespace {

fs::path Dir() {
    auto d = fs::path(::testing::TempDir()) / "kernel_pdfs";
    fs::create_directories(d);
    return d;
}
std::wstring W(const fs::path& p) { return qn::FromUtf8(p.string()); }

// Three pages: A4 portrait, US letter landscape, and a 200 × 100 page turned by a quarter
// (shown 100 wide and 200 high); red over the left half of each, as drawn.
fs::path Fixture() {
    static const fs::path file = [] {
        fs::path f = Dir() / "three.pdf";
        qn::testing::WritePdfBytes(f, RawPdf({{595, 842, 0, RedLeftHalfContent(595, 842)},
                                             {792, 612, 0, RedLeftHalfContent(792, 612)},
                                             {200, 100, 90, RedLeftHalfContent(200, 100)}}));
        return f;
    }();
    return file;
}

bool Red(COLORREF c) { return QnGetR(c) > 200 && QnGetG(c) < 60 && QnGetB(c) < 60; }
bool White(COLORREF c) { return QnGetR(c) > 200 && QnGetG(c) > 200 && QnGetB(c) > 200; }

class KernelPdfs : public KernelTest {
protected:
    void TearDown() override {
        qn::kernel::SetPdfPasswordPrompt(nullptr);
        qn::kernel::ForgetPdfPasswords();
        KernelTest::TearDown();
    }
    ComPtr<IQnDbPdfDef> Definition(const fs::path& file, int page, bool loaded = true) {
        auto d = Db<IQnDbPdfDef>(DbKindPdfDefinition);
        d->put_Path(qn::Bstr(W(file)).Get());
        d->put_PageText(qn::Bstr(std::to_wstring(page)).Get());
        d->put_LoadedFlag(loaded ? VARIANT_TRUE : VARIANT_FALSE);
        return d;
    }
    ComPtr<IQnDbObjMgr> Pdfs() {
        ComPtr<IQnDbObjMgr> m;
        db->GetPdfDefMgr(&m);
        return m;
    }
    ComPtr<IQnDbObjMgr> Space() {
        ComPtr<IQnDbPaper> p;
        db->GetCurPaper(&p);
        return SheetSpace(p);
    }
    // A reference at (x, y) with scale s, its definition in the table, both live.
    ComPtr<IQnDbPdfRef> Place(IQnDbPdfDef* def, double x, double y, double s, double rotation = 0) {
        Put(Pdfs().Get(), ComPtr<IQnDbPdfDef>(def));
        auto ref = Db<IQnDbPdfRef>(DbKindPdfReference);
        ref->SetDefinition(def);
        ref->SetInsertionPoint(Pt(x, y));
        ref->SetRotation(rotation);
        ref->SetScale(s, s, s);
        return Put(Space().Get(), ref);
    }
    // The reference drawn on a 100 × 100 device showing (0, 0)-(100, 100).
    static ComPtr<IQnGiImage> Draw(IQnDbPdfRef* ref) {
        ComPtr<IQnGiDevice> d;
        EXPECT_EQ(qn::gi::CreateImageDevice(100, 100, &d), S_OK);
        d->Clear();
        EXPECT_EQ(QueryTo<IQnDisplay>(ref)->Draw(d), S_OK);
        ComPtr<IQnGiImage> img;
        d->MakeBitmap2(0, 0, &img);
        return img;
    }
    // The colour at a world point of that device (y runs up).
    static COLORREF PixelAt(IQnGiImage* img, int x, int y) {
        COLORREF c = 0;
        EXPECT_EQ(img->GetPixel(x, 99 - y, &c), S_OK);
        return c;
    }
};

TEST_F(KernelPdfs, DefinitionsMeasureTheirPageOrSayWhyTheyCannot) {
    const fs::path junk = Dir() / "junk.pdf";
    qn::testing::WritePdfBytes(junk, "%PDF-1.4 this is no PDF at all");
    struct Row {
        const char* name;
        fs::path file;
        int page;
        bool loaded;
        HRESULT hr;
        double w, h;   // points
    } rows[] = {
        {"portrait", Fixture(), 1, true, S_OK, 595, 842},
        {"landscape", Fixture(), 2, true, S_OK, 792, 612},
        {"turned a quarter", Fixture(), 3, true, S_OK, 100, 200},
        {"beyond the last page", Fixture(), 4, true, E_INVALIDARG, 0, 0},
        {"missing file", Dir() / "none.pdf", 1, true, STG_E_FILENOTFOUND, 0, 0},
        {"junk", junk, 1, true, E_FAIL, 0, 0},
        {"not loaded", Fixture(), 1, false, S_FALSE, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto def = Definition(r.file, r.page, r.loaded);
        EXPECT_EQ(def->OpenFile(), r.hr);
        double w = -1, h = -1;
        def->GetPageSize(&w, &h);
        EXPECT_NEAR(w, r.w, 0.01);
        EXPECT_NEAR(h, r.h, 0.01);
        VARIANT_BOOL open = VARIANT_FALSE;
        def->IsFileOpen(&open);
        EXPECT_EQ(open != VARIANT_FALSE, r.hr == S_OK);
        qn::Bstr why;
        def->GetLoadMessage(why.Out());
        EXPECT_EQ(why.View().empty(), SUCCEEDED(r.hr));
        LONG pages = -1;
        def->GetPageCount(&pages);
        EXPECT_EQ(pages, r.hr == S_OK ? 3 : 0);
    }
}

TEST_F(KernelPdfs, AReferenceDrawsThePageOnItsFrameTurnedAndClipped) {
    // Page 1 is 595 × 842 points; scale 9.6 shows it 79.33 × 112.27 units: from (10, 0)
    // the device's 100 units show its lower part, red on the left half (up to x 49.67).
    auto def = Definition(Fixture(), 1);
    auto ref = Place(def, 10, 0, 9.6);
    double c[6] = {};
    ref->GetFrameCorners(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    EXPECT_NEAR(c[0], 10, 1e-9);
    EXPECT_NEAR(c[2], 10 + 595 / 72.0 * 9.6, 1e-9);
    EXPECT_NEAR(c[5], 842 / 72.0 * 9.6, 1e-9);
    auto img = Draw(ref);
    EXPECT_TRUE(Red(PixelAt(img, 25, 50)));
    EXPECT_TRUE(White(PixelAt(img, 70, 50)));

    // A clip boundary round the right half: the red half is not drawn; switching the
    // clipping off shows it again.
    auto curve = Db<IQnPointCurve>(DbKindPointCurve);
    curve->put_VertexCount(4);
    const double ring[4][2] = {{55, 0}, {90, 0}, {90, 90}, {55, 90}};
    for (LONG i = 0; i < 4; ++i) curve->SetVertex(i, Pt(ring[i][0], ring[i][1]));
    auto coll = Support<IQnGeCurveColl>(SupportKindCurveColl);
    coll->AddCurve(QueryTo<IGeCurve>(curve.Get()));
    ASSERT_EQ(ref->SetClipBoundary(coll, 1), S_OK);
    VARIANT_BOOL on = VARIANT_FALSE;
    ref->GetClipEnabled(&on);
    EXPECT_NE(on, VARIANT_FALSE);
    img = Draw(ref);
    EXPECT_FALSE(Red(PixelAt(img, 25, 50)));
    EXPECT_TRUE(White(PixelAt(img, 70, 50)));
    ref->SetClipEnabled(VARIANT_FALSE);
    EXPECT_TRUE(Red(PixelAt(Draw(ref), 25, 50)));

    // Fewer than three vertices is no boundary; null removes it.
    auto two = Db<IQnPointCurve>(DbKindPointCurve);
    two->put_VertexCount(2);
    auto twoColl = Support<IQnGeCurveColl>(SupportKindCurveColl);
    twoColl->AddCurve(QueryTo<IGeCurve>(two.Get()));
    EXPECT_EQ(ref->SetClipBoundary(twoColl, 1), E_INVALIDARG);
    EXPECT_EQ(ref->SetClipBoundary(nullptr, 0), S_OK);
    ComPtr<IQnGeCurveColl> none;
    LONG held = -1;
    ref->GetClipBoundary(&none, &held);
    EXPECT_FALSE(none);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(ref->SetScale(0, 1, 1), E_INVALIDARG);
}

TEST_F(KernelPdfs, APickHitsTheOutlineOrTheInsideAndMeasuresToTheOutline) {
    // Page 2 (792 × 612 points) at scale 7.2: 79.2 × 61.2 from (10, 10).
    auto ref = Place(Definition(Fixture(), 2), 10, 10, 7.2);
    struct Row {
        double x, y;
        bool hit;
        double dist;
    } rows[] = {{10.2, 30, true, 0.2}, {40, 40, true, 30}, {9.6, 30, true, 0.4}, {8, 30, false, 0}, {95, 95, false, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
        auto box = Support<IBox>(SupportKindBox);
        box->SetMinPosCoord(r.x - 0.5, r.y - 0.5, -1);
        box->SetMaxPosCoord(r.x + 0.5, r.y + 0.5, 1);
        VARIANT_BOOL hit = VARIANT_FALSE;
        double d = -1;
        ASSERT_EQ(QueryTo<IQnDbObject>(ref.Get())->IsIntWithBox(nullptr, box, &hit, &d), S_OK);
        EXPECT_EQ(hit != VARIANT_FALSE, r.hit);
        if (r.hit) EXPECT_NEAR(d, r.dist, 1e-9);
    }
}

TEST_F(KernelPdfs, APageTurnedByAQuarterShowsTurned) {
    // Page 3: 200 × 100 drawn with its left half red, turned clockwise: 100 wide, 200
    // high, red on its upper half. Scale 36 shows it 50 × 100 from (20, 0).
    auto ref = Place(Definition(Fixture(), 3), 20, 0, 36);
    auto img = Draw(ref);
    EXPECT_TRUE(Red(PixelAt(img, 45, 75)));
    EXPECT_TRUE(White(PixelAt(img, 45, 25)));
    // The reference itself turned by a quarter: the page lies to the left of (70, 20).
    auto turned = Place(Definition(Fixture(), 1), 70, 20, 4, std::acos(-1.0) / 2);
    double c[6] = {};
    turned->GetFrameCorners(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    EXPECT_NEAR(c[2], 70, 1e-9);   // lower right corner straight above the insertion point
    EXPECT_NEAR(c[3], 20 + 595 / 72.0 * 4, 1e-9);
}

TEST_F(KernelPdfs, AProtectedFileAsksForItsPasswordAndRemembersItInMemory) {
    const fs::path plain = Dir() / "plain.pdf", locked = Dir() / "locked.pdf";
    qn::testing::WriteCairoPdf(plain, {{200, 100, RedLeftHalf}});
    if (!qn::testing::ProtectPdf(plain, locked, "s3cret")) GTEST_SKIP() << "qpdf is not installed";
    std::vector<int> attempts;
    std::vector<std::wstring> answers;
    qn::kernel::SetPdfPasswordPrompt([&](const std::wstring& path, int attempt, std::wstring* pw) {
        EXPECT_EQ(path, W(locked));
        attempts.push_back(attempt);
        if (answers.empty()) return false;
        *pw = answers.front();
        answers.erase(answers.begin());
        return true;
    });
    // Cancelled: no document.
    EXPECT_EQ(Definition(locked, 1)->OpenFile(), E_FAIL);
    EXPECT_EQ(attempts, (std::vector<int>{1}));
    // A wrong password, then the right one.
    attempts.clear();
    answers = {L"wrong", L"s3cret"};
    EXPECT_EQ(Definition(locked, 1)->OpenFile(), S_OK);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
    // Opened again without asking; forgotten, it asks again.
    attempts.clear();
    EXPECT_EQ(Definition(locked, 1)->OpenFile(), S_OK);
    EXPECT_TRUE(attempts.empty());
    qn::kernel::ForgetPdfPasswords();
    EXPECT_EQ(Definition(locked, 1)->OpenFile(), E_FAIL);
    EXPECT_EQ(attempts, (std::vector<int>{1}));
    // Three wrong passwords give up.
    attempts.clear();
    answers = {L"a", L"b", L"c", L"s3cret"};
    EXPECT_EQ(Definition(locked, 1)->OpenFile(), E_FAIL);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
}

TEST_F(KernelPdfs, UnderlaysSaveAndOpenWithTheirFrameAndOpenTheirFileWhenDrawn) {
    auto def = Definition(Fixture(), 2);
    ASSERT_EQ(def->OpenFile(), S_OK);
    auto ref = Place(def, 5, 5, 8);
    auto curve = Db<IQnPointCurve>(DbKindPointCurve);
    curve->put_VertexCount(3);
    for (LONG i = 0; i < 3; ++i) curve->SetVertex(i, Pt(5 + 40 * (i == 1), 5 + 40 * (i == 2)));
    auto coll = Support<IQnGeCurveColl>(SupportKindCurveColl);
    coll->AddCurve(QueryTo<IGeCurve>(curve.Get()));
    ASSERT_EQ(ref->SetClipBoundary(coll, 1), S_OK);

    ComPtr<IStorage> stg;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
    ASSERT_EQ(db->SaveToStorage(stg), S_OK);
    const auto head = StreamBytes(stg, L"QnHeader");
    ASSERT_GE(head.size(), 12u);
    EXPECT_EQ(U32At(&head[8]), 5u);   // the version that holds PDF underlays
    auto loaded = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(loaded->LoadFromStorage(stg), S_OK);
    // Saved again, the loaded drawing holds the same records.
    ComPtr<IStorage> again;
    ASSERT_EQ(qn::os::CreateMemoryStorage(&again), S_OK);
    ASSERT_EQ(loaded->SaveToStorage(again), S_OK);
    EXPECT_EQ(StreamBytes(again, L"QnObjects").size(), StreamBytes(stg, L"QnObjects").size());

    ComPtr<IQnDbObjMgr> pdfs;
    loaded->GetPdfDefMgr(&pdfs);
    auto def2 = QueryTo<IQnDbPdfDef>(At(QueryTo<IQnDbObjColl>(pdfs.Get()).Get(), 0).Get());
    ASSERT_TRUE(def2);
    VARIANT_BOOL open = VARIANT_TRUE;
    def2->IsFileOpen(&open);
    EXPECT_EQ(open, VARIANT_FALSE);
    ComPtr<IQnDbPaper> paper;
    loaded->GetCurPaper(&paper);
    auto ref2 = QueryTo<IQnDbPdfRef>(At(SheetSpace(paper), 0).Get());
    ASSERT_TRUE(ref2);
    // Drawn (inside the triangle, on the page's red left half): the file is opened.
    EXPECT_TRUE(Red(PixelAt(Draw(ref2), 10, 12)));
    def2->IsFileOpen(&open);
    EXPECT_NE(open, VARIANT_FALSE);
    auto deps = Db<IQnDbObjColl>(DbKindObjColl);
    loaded->FillDependents(QueryTo<IQnDbObject>(def2.Get()), QNSTATUS_LIVE, deps);
    EXPECT_EQ(CountAll(deps), 1);
}

TEST_F(KernelPdfs, TheDefinitionChangeSwitchesPathAndLoadedStateAndUndoes) {
    const fs::path other = Dir() / "other.pdf";
    qn::testing::WriteCairoPdf(other, {{300, 300, RedLeftHalf}});
    auto def = Definition(Fixture(), 1);
    ASSERT_EQ(def->OpenFile(), S_OK);
    auto ref = Place(def, 0, 0, 25.4);
    auto size = [&] {
        double w = 0, h = 0;
        ref->GetPageSize(&w, &h);
        return std::pair{w, h};
    };
    auto change = [&](bool path, bool loaded, bool newLoaded) {
        auto op = Db<IQnDbOptPdfDef>(DbKindOptPdfDef);
        op->put_DataBase(db);
        op->SetChangeLoaded(loaded ? VARIANT_TRUE : VARIANT_FALSE);
        op->SetPdfDefinition(def);
        if (path) {
            op->SetNewPath(qn::Bstr(W(other)).Get());
            op->SetOldPath(qn::Bstr(W(Fixture())).Get());
        }
        op->SetChangePath(path ? VARIANT_TRUE : VARIANT_FALSE);
        if (loaded) op->SetNewLoaded(newLoaded ? VARIANT_TRUE : VARIANT_FALSE);
        auto t = Begin();
        EXPECT_EQ(t->AddOperation(op, 0), S_OK);
        EXPECT_EQ(t->Commit(0), S_OK);
    };
    auto isOpen = [&] {
        VARIANT_BOOL v = VARIANT_FALSE;
        def->IsFileOpen(&v);
        return v != VARIANT_FALSE;
    };
    change(true, false, false);   // the other file: its page size reaches the reference
    EXPECT_EQ(size(), (std::pair{300.0, 300.0}));
    EXPECT_TRUE(isOpen());
    change(false, true, false);   // unloaded: the file is let go
    EXPECT_FALSE(isOpen());
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_TRUE(isOpen());
    ASSERT_EQ(stack->Undo(), S_OK);
    qn::Bstr p;
    def->get_Path(p.Out());
    EXPECT_EQ(p.Str(), W(Fixture()));
    EXPECT_EQ(size(), (std::pair{595.0, 842.0}));
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(size(), (std::pair{300.0, 300.0}));
}

TEST_F(KernelPdfs, AMergedDrawingUsesTheDocumentsDefinitionOfTheSameFileAndPage) {
    Place(Definition(Fixture(), 1), 0, 0, 25.4);
    auto src = Db<IQnDbDraft>(DbKindDraftDatabase);
    ASSERT_EQ(src->Init(), S_OK);
    ComPtr<IQnDbObjMgr> srcPdfs;
    src->GetPdfDefMgr(&srcPdfs);
    ComPtr<IQnDbPaper> srcPaper;
    src->GetCurPaper(&srcPaper);
    for (int page : {1, 2}) {
        auto d = Put(srcPdfs.Get(), Definition(Fixture(), page));
        auto r = Db<IQnDbPdfRef>(DbKindPdfReference);
        r->SetDefinition(d);
        Put(SheetSpace(srcPaper).Get(), r);
    }
    auto op = Db<IQnDbOptMerge>(DbKindOptMerge);
    op->put_DataBase(db);
    op->SetSourceDataBase(src);
    op->put_ContentOnly(VARIANT_TRUE);
    auto t = Begin();
    ASSERT_EQ(t->AddOperation(op, 0), S_OK);
    ASSERT_EQ(t->Commit(0), S_OK);
    // Page 1 is the document's definition; page 2 came in.
    LONG live = 0;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(Pdfs().Get(), QNSTATUS_LIVE)) ++live, (void)o;
    EXPECT_EQ(live, 2);
    auto first = QueryTo<IQnDbPdfDef>(At(QueryTo<IQnDbObjColl>(Pdfs().Get()).Get(), 0).Get());
    auto users = Db<IQnDbObjColl>(DbKindObjColl);
    db->FillDependents(QueryTo<IQnDbObject>(first.Get()), QNSTATUS_LIVE, users);
    EXPECT_EQ(CountAll(users), 2);
}

}  // namespace
