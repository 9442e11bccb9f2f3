// The image manager: its grid of definitions, the embed and relative checks with their
// refusals, detaching definitions no placed image uses, and the one undo step of the
// changes after OK.
#include "image_fixture.h"

namespace {

using namespace image_tests;

class ImageManage : public ImageCommandTest {
protected:
    static qn::ui::GridControl* GridOf(qn::ui::Dialog& d) { return d.Item<qn::ui::GridControl>(kGrid); }
    static bool Checked(qn::ui::Dialog& d, int row, int col) {
        auto* cell = dynamic_cast<qn::ui::GridCellCheck*>(GridOf(d)->GetCell(row, col));
        return cell && cell->GetCheck();
    }
    ComPtr<IQnOperationStack> Stack() {
        ComPtr<IQnOperationStack> s;
        session->GetOperationStack(&s);
        return s;
    }
};

// Without definitions only the header shows; OK records nothing.
TEST_F(ImageManage, AnEmptyDrawingShowsTheHeaderOnly) {
    ui->Push(ScriptedAnswer::DialogRun(kManagerDlg, {Look([](qn::ui::Dialog& d) {
                                                         auto* g = GridOf(d);
                                                         ASSERT_NE(g, nullptr);
                                                         EXPECT_EQ(g->GetRowCount(), 1);
                                                         EXPECT_EQ(g->GetColumnCount(), 5);
                                                         EXPECT_EQ(g->GetFixedRowCount(), 1);
                                                         EXPECT_EQ(g->GetItemText(0, 0), AppString(5926));
                                                         EXPECT_EQ(g->GetItemText(0, 4), AppString(6684));
                                                     }),
                                                     Press(IDOK)}));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UndoSteps(), 0);
}

// The rows: name, embed and relative checks, path, relative path; the selected row's
// preview. Embedding a definition is one undo step; unchecking and rechecking records
// nothing; embedding a missing file is refused.
TEST_F(ImageManage, EmbedChecks) {
    auto a = AddDefinition(File("a.png"), L"Alpha");
    auto missing = AddDefinition(PathIn("gone.png"), L"Gone");
    Place(a, 0, 0, 20, 10);
    ui->Push(ScriptedAnswer::DialogRun(
        kManagerDlg, {Look([&](qn::ui::Dialog& d) {
                          auto* g = GridOf(d);
                          ASSERT_EQ(g->GetRowCount(), 3);
                          EXPECT_EQ(g->GetItemText(1, 0), L"Alpha");
                          EXPECT_EQ(g->GetItemText(1, 3), qn::images::DefinitionPath(a));
                          EXPECT_EQ(g->GetItemText(2, 0), L"Gone");
                          EXPECT_FALSE(Checked(d, 1, 1));
                          // The first row is selected and previewed: the quadrants.
                          EXPECT_EQ(PictureAt(d, kManagerPreview, 60, 55), QnRGB(255, 0, 0));
                          EXPECT_EQ(PictureAt(d, kManagerPreview, 140, 95), QnRGB(255, 255, 255));
                      }),
                      ClickCell(kGrid, 1, 1), ClickCell(kGrid, 1, 1),
                      Look([](qn::ui::Dialog& d) { EXPECT_FALSE(Checked(d, 1, 1)); }),
                      ClickCell(kGrid, 2, 1),   // the file is missing: refused
                      Look([](qn::ui::Dialog& d) { EXPECT_FALSE(Checked(d, 2, 1)); }), Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK, 7690));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_EQ(UndoSteps(), 0);

    ui->Push(ScriptedAnswer::DialogRun(kManagerDlg, {ClickCell(kGrid, 1, 1), Press(IDOK)}));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_EQ(UndoSteps(), 1);
    EXPECT_TRUE(qn::images::EmbedFlag(a));
    EXPECT_GT(EmbeddedBytes(a), 0u);
    EXPECT_FALSE(qn::images::EmbedFlag(missing));
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_FALSE(qn::images::EmbedFlag(a));
    EXPECT_EQ(EmbeddedBytes(a), 0u);

    // Cancel changes nothing.
    ui->Push(ScriptedAnswer::DialogRun(kManagerDlg, {ClickCell(kGrid, 1, 1), Press(IDCANCEL)}));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_FALSE(qn::images::EmbedFlag(a));
}

// Leaving the embedded state for a definition whose file is gone asks first: No keeps it
// embedded; Yes goes on, and undo gives the bytes back.
TEST_F(ImageManage, UnembeddingAnImageWhoseFileIsGoneAsks) {
    const std::wstring path = File("only.png");
    auto d = AddDefinition(path, L"Only", true);
    ASSERT_GT(EmbeddedBytes(d), 0u);
    std::filesystem::remove(qn::os::NativePath(path));
    ui->Push(ScriptedAnswer::DialogRun(kManagerDlg, {Look([](qn::ui::Dialog& dlg) { EXPECT_TRUE(Checked(dlg, 1, 1)); }),
                                                     ClickCell(kGrid, 1, 1),
                                                     Look([](qn::ui::Dialog& dlg) { EXPECT_TRUE(Checked(dlg, 1, 1)); }),
                                                     Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDNO, qn::images::kStrUnembedLosesImage));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_TRUE(qn::images::EmbedFlag(d));

    ui->Push(ScriptedAnswer::DialogRun(kManagerDlg, {ClickCell(kGrid, 1, 1), Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDYES, qn::images::kStrUnembedLosesImage));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_FALSE(qn::images::EmbedFlag(d));
    EXPECT_EQ(EmbeddedBytes(d), 0u);
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_TRUE(qn::images::EmbedFlag(d));
    EXPECT_GT(EmbeddedBytes(d), 0u);
    EXPECT_EQ(d->LoadImage(), S_OK);
}

// The relative check: refused for a drawing never saved and for another drive; in the
// drawing's folder the relative path is the file's own; off, the absolute path.
TEST_F(ImageManage, RelativeChecks) {
    auto near = AddDefinition(File("b/near.png"), L"Near");
    auto far = AddDefinition(L"C:\\pictures\\far.png", L"Far");
    ui->Push(ScriptedAnswer::DialogRun(kManagerDlg, {ClickCell(kGrid, 1, 2),
                                                     Look([](qn::ui::Dialog& d) { EXPECT_FALSE(Checked(d, 1, 2)); }),
                                                     Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK, 7691));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_EQ(UndoSteps(), 0);

    ASSERT_EQ(doc->SaveAs(qn::Bstr(PathIn("b/drawing.nqf")).Get()), S_OK);
    const std::wstring nearPath = qn::images::DefinitionPath(near);
    ui->Push(ScriptedAnswer::DialogRun(kManagerDlg,
                                       {ClickCell(kGrid, 2, 2), Look([](qn::ui::Dialog& d) { EXPECT_FALSE(Checked(d, 2, 2)); }),
                                        ClickCell(kGrid, 1, 2),
                                        Look([](qn::ui::Dialog& d) { EXPECT_EQ(GridOf(d)->GetItemText(1, 4), L"./near.png"); }),
                                        ClickCell(kGrid, 1, 2),
                                        Look([&](qn::ui::Dialog& d) { EXPECT_EQ(GridOf(d)->GetItemText(1, 4), nearPath); }),
                                        ClickCell(kGrid, 1, 2), Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK, 7698));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_EQ(UndoSteps(), 1);
    EXPECT_TRUE(qn::images::RelativeFlag(near));
    EXPECT_EQ(qn::images::DefinitionRelativePath(near), L"./near.png");
    EXPECT_FALSE(qn::images::RelativeFlag(far));
    // The image is found through its relative path.
    EXPECT_EQ(near->LoadImage(), S_OK);
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_FALSE(qn::images::RelativeFlag(near));
}

// A definition a placed image uses (on any sheet) cannot be detached; an unused one can,
// after the question, and is removed in one undo step.
TEST_F(ImageManage, DetachingUnusedDefinitions) {
    auto used = AddDefinition(File("used.png"), L"Used");
    auto onLayout = AddDefinition(File("layout.png"), L"OnLayout");
    auto unused = AddDefinition(File("unused.png"), L"Unused");
    Place(used, 0, 0, 10, 10);
    Place(onLayout, 0, 0, 10, 10, LayoutSpace());
    const std::wstring unusedPath = qn::images::DefinitionPath(unused);
    ui->Push(ScriptedAnswer::DialogRun(kManagerDlg,
                                       {RightClickCell(kGrid, 1, 0), Menu(kDetach), RightClickCell(kGrid, 2, 0), Menu(kDetach),
                                        RightClickCell(kGrid, 3, 0), Menu(kDetach),   // cancelled
                                        Look([](qn::ui::Dialog& d) { EXPECT_EQ(GridOf(d)->GetRowCount(), 4); }),
                                        RightClickCell(kGrid, 3, 3), Menu(kDetach),
                                        Look([](qn::ui::Dialog& d) {
                                            EXPECT_EQ(GridOf(d)->GetRowCount(), 3);
                                            EXPECT_EQ(GridOf(d)->GetFocusCell().first, 2);
                                        }),
                                        Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrDetachInUse));
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrDetachInUse));
    ui->Push(ScriptedAnswer::Box(IDCANCEL, qn::images::kStrDetachQuestion));
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrDetachQuestion));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_TRUE(IsLive(used));
    EXPECT_TRUE(IsLive(onLayout));
    EXPECT_FALSE(IsLive(unused));
    EXPECT_EQ(UndoSteps(), 1);
    bool asked = false;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.stringId == qn::images::kStrDetachQuestion)
            asked = e.text == qn::images::FormatMessageText(AppString(7695), {unusedPath});
    EXPECT_TRUE(asked);
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_TRUE(IsLive(unused));
    EXPECT_EQ(Definitions().size(), 3u);
}

}  // namespace
