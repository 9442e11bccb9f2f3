// The PDF underlay manager through the module's exports: the list with its statuses, the
// properties and the preview of the selected definition, the context menu's states, the
// open command's desktop call, and the seven actions, each one undo step, on PDF files the
// tests write with cairo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../framework/module_command_host.h"
#include "pdfmanager/pdf_manager_dlg.h"
#include "pdfmanager/pdf_manager_find_dlg.h"
#include "pdfmanager/pdf_manager_rules.h"
#include "qn/comtypes.h"
#include "qn/kernel/pdf.h"
#include "qn/kernel/walk.h"
#include "qn/os/paths.h"
#include "qn/os/shell.h"
#include "qn/testing/pdf_files.h"
#include "qn/ui/proplist.h"

namespace {

namespace fs = std::filesystem;
using qn::pdfmanager::CPDFManagerDlg;
using qn::pdfmanager::CPDFManagerFindDlg;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;
using Dlg = CPDFManagerDlg;

DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }
DialogAction Row(UINT id, int row) { return {DialogAction::ChooseRow, id, {}, row}; }
DialogAction RightClick(int row) { return {DialogAction::RightClick, Dlg::IDC_LIST, {}, row}; }
DialogAction Menu(UINT command) { return {DialogAction::ChooseMenu, 0, {}, static_cast<int>(command)}; }
DialogAction SetText(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
DialogAction Look(std::function<void(qn::ui::Dialog&)> look) {
    DialogAction a;
    a.kind = DialogAction::Custom;
    a.run = [look](qn::ui::Dialog& d) {
        look(d);
        return std::wstring();
    };
    return a;
}
// The context menu's command on a row: right-click, then choose.
std::vector<DialogAction> OnRow(int row, UINT command, std::vector<DialogAction> after = {Press(IDOK)}) {
    std::vector<DialogAction> a{RightClick(row), Menu(command)};
    a.insert(a.end(), after.begin(), after.end());
    return a;
}

qn::ui::ListViewControl* ListOf(qn::ui::Dialog& d) { return d.ListView(Dlg::IDC_LIST); }
qn::ui::PropertyListControl* PropsOf(qn::ui::Dialog& d) { return d.Item<qn::ui::PropertyListControl>(Dlg::IDC_PROPLIST); }
std::wstring Prop(qn::ui::Dialog& d, int i) {
    auto* p = PropsOf(d) ? PropsOf(d)->GetProperty(i) : nullptr;
    return p ? p->GetValue() : L"<none>";
}
COLORREF PreviewAt(qn::ui::Dialog& d, LONG x, LONG y) {
    auto* pic = d.Picture(Dlg::IDC_PREVIEW);
    auto img = pic ? QueryTo<IQnGiImage>(static_cast<IUnknown*>(pic->bitmap)) : nullptr;
    COLORREF c = 0xFFFFFFFF;
    if (img) img->GetPixel(x, y, &c);
    return c;
}
std::wstring AppString(UINT id) {
    qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
    return qn::ui::LoadResString(id);
}

class PdfManager : public qn::testing::ModuleCommandTest {
protected:
    void SetUp() override {
        ModuleCommandTest::SetUp();
        db->GetPdfDefMgr(&pdfs);
        ASSERT_TRUE(pdfs);
        ComPtr<IQnDbPaper> paper;
        db->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        space = QueryTo<IQnDbObjMgr>(block.Get());
        ASSERT_TRUE(space);
        dir = fs::absolute(fs::path(::testing::TempDir()) / "pdf_manager" /
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        dir = fs::canonical(dir);   // the open command hands on canonical paths
        previousOpener = qn::os::SetDesktopOpener([this](const std::string& p) {
            opened.push_back(p);
            return S_OK;
        });
    }
    void TearDown() override {
        qn::os::SetDesktopOpener(std::move(previousOpener));
        space.Reset();
        pdfs.Reset();
        ModuleCommandTest::TearDown();
    }

    // A PDF of `pages` pages (A4 portrait), the first red, the others blue.
    std::wstring WritePdf(const std::string& name, int pages) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::vector<qn::testing::CairoPage> list;
        for (int i = 0; i < pages; ++i)
            list.push_back({595, 842, i == 0 ? &Fill<1, 0, 0> : &Fill<0, 0, 1>});
        qn::testing::WriteCairoPdf(p, list);
        return qn::FromUtf8(p.string());
    }
    template <int R, int G, int B>
    static void Fill(cairo_t* cr, double, double) {
        cairo_set_source_rgb(cr, R, G, B);
        cairo_paint(cr);
    }
    std::wstring PathIn(const std::string& name) const { return qn::FromUtf8((dir / name).string()); }

    void AddDirect(IQnDbObjMgr* container, IQnDbObject* obj) {
        auto op = Make<IQnDbOptAdd>(DbKindOptAdd);
        ASSERT_TRUE(op);
        op->SetContainer(container);
        op->SetObject(obj);
        op->put_DataBase(db);
        ASSERT_EQ(op->Do(), S_OK);
    }
    ComPtr<IQnDbPdfDef> AddDefinition(const std::wstring& path, int page = 1, bool loaded = true) {
        auto d = Make<IQnDbPdfDef>(DbKindPdfDefinition);
        EXPECT_TRUE(d);
        if (!d) return d;
        d->put_Path(qn::Bstr(path).Get());
        d->put_PageText(qn::Bstr(std::to_wstring(page)).Get());
        d->put_LoadedFlag(loaded ? VARIANT_TRUE : VARIANT_FALSE);
        AddDirect(pdfs, QueryTo<IQnDbObject>(d.Get()));
        d->OpenFile();
        return d;
    }
    ComPtr<IQnDbPdfRef> Place(IQnDbPdfDef* d, double x = 0, double y = 0) {
        auto r = Make<IQnDbPdfRef>(DbKindPdfReference);
        EXPECT_TRUE(r);
        if (!r) return r;
        r->SetDefinition(d);
        r->SetInsertionPoint(Point(x, y));
        r->SetScale(25.4, 25.4, 25.4);
        AddDirect(space, QueryTo<IQnDbObject>(r.Get()));
        r->Update();
        return r;
    }
    // The drawing saved into the test's folder (a file for relative paths).
    void SaveDrawing(const std::string& name = "dwg/drawing.nqf") {
        fs::create_directories((dir / name).parent_path());
        ASSERT_EQ(doc->SaveAs(qn::Bstr(PathIn(name)).Get()), S_OK);
    }
    HRESULT RunManager() { return RunCommand(L"QN_DFT_PDFManager", CLSID_QnPDFManager); }
    // The manager's dialog with its actions, then the answers to what the actions ask.
    void Manage(std::vector<DialogAction> actions, std::vector<ScriptedAnswer> answers = {}) {
        ui->Push(ScriptedAnswer::DialogRun(Dlg::IDD, std::move(actions)));
        for (auto& a : answers) ui->Push(std::move(a));
        ASSERT_EQ(RunManager(), S_OK);
        EXPECT_FALSE(host->Running());
    }
    bool Undo() {
        ComPtr<IQnOperationStack> s;
        session->GetOperationStack(&s);
        return s && s->Undo() == S_OK;
    }

    static std::wstring PathOf(IQnDbPdfDef* d) {
        qn::Bstr p;
        d->get_Path(p.Out());
        return p.Str();
    }
    static bool LoadedOf(IQnDbPdfDef* d) {
        VARIANT_BOOL on = VARIANT_FALSE;
        d->get_LoadedFlag(&on);
        return on == VARIANT_TRUE;
    }
    static bool IsLive(IUnknown* o) {
        VARIANT_BOOL live = VARIANT_FALSE;
        QueryTo<IQnDbObject>(o)->JudgeStatus(QNSTATUS_LIVE, &live);
        return live == VARIANT_TRUE;
    }

    ComPtr<IQnDbObjMgr> pdfs, space;
    fs::path dir;
    std::vector<std::string> opened;
    qn::os::DesktopOpener previousOpener;
};

// No definitions: three columns, an empty list and the seven property names with empty
// values under a hidden header; OK ends the command with nothing recorded.
TEST_F(PdfManager, AnEmptyDrawingShowsTheNamesOnly) {
    Manage({Look([](qn::ui::Dialog& d) {
                auto* list = ListOf(d);
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(list->GetItemCount(), 0);
                ASSERT_EQ(list->GetColumnCount(), 3);
                EXPECT_EQ(list->GetColumn(0).title, AppString(32217));
                EXPECT_EQ(list->GetColumn(1).title, AppString(6687));
                EXPECT_EQ(list->GetColumn(2).title, AppString(32218));
                auto* props = PropsOf(d);
                ASSERT_NE(props, nullptr);
                EXPECT_FALSE(props->IsHeaderCtrl());
                EXPECT_TRUE(props->IsMarkModifiedProperties());
                ASSERT_EQ(props->GetPropertyCount(), 7);
                const UINT names[] = {6683, 6687, 33240, 6698, 6699, 6700, 6684};
                for (int i = 0; i < 7; ++i) {
                    EXPECT_EQ(props->GetProperty(i)->GetName(), AppString(names[i])) << i;
                    EXPECT_EQ(props->GetProperty(i)->GetValue(), L"") << i;
                    EXPECT_FALSE(props->GetProperty(i)->IsAllowEdit()) << i;
                }
            }),
            Press(IDOK)});
    EXPECT_EQ(UndoSteps(), 0);
}

// The status of each row (loaded, unloaded, not referenced, file not found, in that
// precedence), the properties and preview of a chosen row; a row whose file is missing
// leaves both as they were.
TEST_F(PdfManager, RowsShowStatusPropertiesAndPreview) {
    SaveDrawing();
    const std::wstring a = WritePdf("dwg/sub/a.pdf", 2);
    auto loaded = AddDefinition(a);
    Place(loaded);
    auto unloaded = AddDefinition(WritePdf("b.pdf", 1), 1, false);
    Place(unloaded);
    auto unplaced = AddDefinition(L"sub/a.pdf", 2);   // relative to the drawing
    auto missing = AddDefinition(PathIn("gone.pdf"));
    Place(missing);
    auto beyond = AddDefinition(a, 5);
    Place(beyond);
    Manage({Look([&](qn::ui::Dialog& d) {
                auto* list = ListOf(d);
                ASSERT_EQ(list->GetItemCount(), 5);
                const UINT statuses[] = {6692, 6693, 6694, 6695, 6692};
                for (int r = 0; r < 5; ++r) EXPECT_EQ(list->GetItemText(r, 1), AppString(statuses[r])) << r;
                EXPECT_EQ(list->GetItemText(0, 0), L"a.pdf");
                EXPECT_EQ(list->GetItemText(0, 2), a);
                EXPECT_EQ(list->GetItemText(2, 0), L"a.pdf");
                EXPECT_EQ(list->GetItemText(2, 2), L"sub/a.pdf");
            }),
            Row(Dlg::IDC_LIST, 2),
            Look([&](qn::ui::Dialog& d) {
                EXPECT_EQ(Prop(d, 0), L"a.pdf");
                EXPECT_EQ(Prop(d, 1), AppString(6692));
                EXPECT_EQ(Prop(d, 2), L"2");
                EXPECT_NE(Prop(d, 3), L"");
                EXPECT_EQ(Prop(d, 4), qn::pdfmanager::SizeText(fs::file_size(qn::os::NativePath(a))));
                EXPECT_EQ(Prop(d, 5), L"sub/a.pdf");
                EXPECT_EQ(Prop(d, 6), a);
                // Page 2 is blue, stretched over the whole preview.
                EXPECT_EQ(PreviewAt(d, 120, 90), QnRGB(0, 0, 255));
                EXPECT_EQ(PreviewAt(d, 2, 2), QnRGB(0, 0, 255));
            }),
            Row(Dlg::IDC_LIST, 3),   // the file is missing: nothing changes
            Look([&](qn::ui::Dialog& d) {
                EXPECT_EQ(Prop(d, 5), L"sub/a.pdf");
                EXPECT_EQ(PreviewAt(d, 120, 90), QnRGB(0, 0, 255));
            }),
            Row(Dlg::IDC_LIST, 1),
            Look([&](qn::ui::Dialog& d) {
                EXPECT_EQ(Prop(d, 1), AppString(6693));
                EXPECT_EQ(PreviewAt(d, 120, 90), QnRGB(255, 0, 0));
            }),
            Row(Dlg::IDC_LIST, 4),   // a page the document lacks: white
            Look([&](qn::ui::Dialog& d) { EXPECT_EQ(PreviewAt(d, 120, 90), QnRGB(255, 255, 255)); }),
            Row(Dlg::IDC_LIST, -1),  // no row: the button face
            Look([&](qn::ui::Dialog& d) { EXPECT_EQ(PreviewAt(d, 120, 90), CPDFManagerDlg::kButtonFace); }),
            Press(IDCANCEL)});
    EXPECT_EQ(UndoSteps(), 0);
}

// The menu offers make-absolute for a relative path and make-relative for a rooted one,
// and open only for an existing ".pdf" file; open hands the desktop the canonical path of
// the row that was right-clicked, not of the selected one.
TEST_F(PdfManager, MenuStatesAndOpen) {
    SaveDrawing();
    const std::wstring a = WritePdf("dwg/a.pdf", 1);
    fs::create_symlink(qn::os::NativePath(a), dir / "dwg" / "link.pdf");
    AddDefinition(L"./link.pdf");
    AddDefinition(PathIn("gone.pdf"));
    Manage({Row(Dlg::IDC_LIST, 1), RightClick(0), Menu(Dlg::ID_OPEN), Press(IDOK)});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], qn::os::NativePath(a));
    // Grayed entries cannot be chosen: the script's choice is refused.
    ui->Push(ScriptedAnswer::DialogRun(Dlg::IDD, {RightClick(0), Menu(Dlg::ID_MAKE_RELATIVE), Press(IDOK)}));
    ASSERT_EQ(RunManager(), S_OK);
    ASSERT_EQ(ui->Errors().size(), 1u);
    EXPECT_NE(ui->Errors()[0].what.find(L"not an enabled entry"), std::wstring::npos);
    ui->ClearErrors();
    ui->Push(ScriptedAnswer::DialogRun(Dlg::IDD, {RightClick(1), Menu(Dlg::ID_OPEN), Press(IDOK)}));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_EQ(ui->Errors().size(), 1u);
    ui->ClearErrors();
    ui->Push(ScriptedAnswer::DialogRun(Dlg::IDD, {RightClick(1), Menu(Dlg::ID_MAKE_ABSOLUTE), Press(IDOK)}));
    ASSERT_EQ(RunManager(), S_OK);
    EXPECT_EQ(ui->Errors().size(), 1u);
    ui->ClearErrors();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(UndoSteps(), 0);
}

// Unload and load: each one undo step; unloading an unloaded definition or loading a
// loaded one records nothing; a definition whose file is missing does not load.
TEST_F(PdfManager, UnloadAndLoadAreUndoSteps) {
    auto d = AddDefinition(WritePdf("a.pdf", 1));
    Place(d);
    auto gone = AddDefinition(PathIn("gone.pdf"), 1, false);
    Manage(OnRow(0, Dlg::ID_UNLOAD, {Look([](qn::ui::Dialog& dlg) {
                                          EXPECT_EQ(ListOf(dlg)->GetItemText(0, 1), AppString(6693));
                                          EXPECT_EQ(Prop(dlg, 0), L"");   // the list shows no definition after it
                                      }),
                                      RightClick(0), Menu(Dlg::ID_UNLOAD), Press(IDOK)}));
    EXPECT_FALSE(LoadedOf(d));
    EXPECT_EQ(UndoSteps(), 1);
    ASSERT_TRUE(Undo());
    EXPECT_TRUE(LoadedOf(d));
    Manage(OnRow(0, Dlg::ID_LOAD, {RightClick(0), Menu(Dlg::ID_UNLOAD), RightClick(0), Menu(Dlg::ID_LOAD),
                                   RightClick(1), Menu(Dlg::ID_LOAD), Press(IDOK)}));
    EXPECT_TRUE(LoadedOf(d));
    EXPECT_FALSE(LoadedOf(gone));
    EXPECT_EQ(UndoSteps(), 2);   // the unload and the load
    ASSERT_TRUE(Undo());
    EXPECT_FALSE(LoadedOf(d));
    ASSERT_TRUE(Undo());
    EXPECT_TRUE(LoadedOf(d));
}

// Make absolute and make relative in a saved drawing, each one undo step; the refusals:
// a drawing never saved (7691), a path on another root (33379).
TEST_F(PdfManager, AbsoluteAndRelativePaths) {
    const std::wstring a = WritePdf("dwg/sub/a.pdf", 1);
    auto d = AddDefinition(a);
    auto far = AddDefinition(L"C:\\pdf\\far.pdf");
    Manage(OnRow(0, Dlg::ID_MAKE_RELATIVE), {ScriptedAnswer::Box(IDOK, 7691)});
    EXPECT_EQ(PathOf(d), a);
    EXPECT_EQ(UndoSteps(), 0);

    SaveDrawing();
    Manage(OnRow(0, Dlg::ID_MAKE_RELATIVE, {Look([](qn::ui::Dialog& dlg) {
                                                 EXPECT_EQ(ListOf(dlg)->GetItemText(0, 2), L"./sub/a.pdf");
                                             }),
                                             RightClick(1), Menu(Dlg::ID_MAKE_RELATIVE), Press(IDOK)}),
           {ScriptedAnswer::Box(IDOK, 33379)});
    EXPECT_EQ(PathOf(d), L"./sub/a.pdf");
    EXPECT_EQ(PathOf(far), L"C:\\pdf\\far.pdf");
    EXPECT_EQ(UndoSteps(), 1);
    Manage(OnRow(0, Dlg::ID_MAKE_ABSOLUTE));
    EXPECT_EQ(PathOf(d), a);
    EXPECT_EQ(UndoSteps(), 2);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(PathOf(d), L"./sub/a.pdf");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(PathOf(d), a);
}

// Detach takes the definition and both placed references in one undo step, without a
// question; undo brings all three back.
TEST_F(PdfManager, DetachRemovesTheDefinitionAndItsReferences) {
    auto d = AddDefinition(WritePdf("a.pdf", 1));
    auto r1 = Place(d, 0, 0);
    auto r2 = Place(d, 500, 0);
    auto other = AddDefinition(WritePdf("b.pdf", 1));
    Manage(OnRow(0, Dlg::ID_DETACH, {Look([](qn::ui::Dialog& dlg) { EXPECT_EQ(ListOf(dlg)->GetItemCount(), 1); }),
                                     Press(IDOK)}));
    EXPECT_FALSE(IsLive(d.Get()));
    EXPECT_FALSE(IsLive(r1.Get()));
    EXPECT_FALSE(IsLive(r2.Get()));
    EXPECT_TRUE(IsLive(other.Get()));
    EXPECT_EQ(UndoSteps(), 1);
    EXPECT_EQ(UiCalls(CallKind::MessageBox, 0), 0);
    ASSERT_TRUE(Undo());
    EXPECT_TRUE(IsLive(d.Get()));
    EXPECT_TRUE(IsLive(r1.Get()));
    EXPECT_TRUE(IsLive(r2.Get()));
}

// Replace: a file of three pages cannot take a definition of page 4 (33256); page 3 can;
// a file that is not a PDF is refused (33246); a cancelled chooser changes nothing.
TEST_F(PdfManager, ReplaceChecksThePageCount) {
    auto d4 = AddDefinition(WritePdf("four.pdf", 4), 4);
    auto d3 = AddDefinition(WritePdf("three.pdf", 3), 3);
    Place(d3);
    const std::wstring other = WritePdf("other.pdf", 3);
    const std::wstring text = PathIn("notes.pdf");
    std::ofstream(qn::os::NativePath(text)) << "not a pdf";
    const std::wstring four = PathOf(d4), three = PathOf(d3);
    Manage(OnRow(0, Dlg::ID_REPLACE, {RightClick(1), Menu(Dlg::ID_REPLACE), RightClick(1), Menu(Dlg::ID_REPLACE),
                                      Press(IDOK)}),
           {ScriptedAnswer::File(other), ScriptedAnswer::Box(IDOK, 33256), ScriptedAnswer::File(text),
            ScriptedAnswer::Box(IDOK, 33246), ScriptedAnswer::Cancel(CallKind::FileOpen)});
    EXPECT_EQ(PathOf(d4), four);
    EXPECT_EQ(PathOf(d3), three);
    EXPECT_EQ(UndoSteps(), 0);
    Manage(OnRow(1, Dlg::ID_REPLACE), {ScriptedAnswer::File(other)});
    EXPECT_EQ(PathOf(d3), other);
    EXPECT_EQ(UndoSteps(), 1);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(PathOf(d3), three);
}

// Relocate: the same file name in another folder, checked in both folders and against the
// page count; an empty new folder asks again (33257); a name missing in a folder is
// refused (33234); success says so (33233) and is one undo step.
TEST_F(PdfManager, RelocateFindsTheNameInAnotherFolder) {
    const std::wstring old = WritePdf("old/plan.pdf", 2);
    auto d = AddDefinition(old, 2);
    Place(d);
    const std::wstring moved = WritePdf("new/plan.pdf", 2);
    WritePdf("short/plan.pdf", 1);
    fs::create_directories(dir / "empty");
    using F = CPDFManagerFindDlg;
    auto find = [&](std::wstring folder) {
        return ScriptedAnswer::DialogRun(F::IDD, {Look([&](qn::ui::Dialog& f) {
                                                      EXPECT_EQ(f.GetDlgItemText(F::IDC_CURRENT_FOLDER), PathIn("old"));
                                                  }),
                                                  SetText(F::IDC_NEW_FOLDER, std::move(folder)), Press(F::IDC_FIND)});
    };
    Manage(OnRow(0, Dlg::ID_RELOCATE, {RightClick(0), Menu(Dlg::ID_RELOCATE), RightClick(0), Menu(Dlg::ID_RELOCATE),
                                       Press(IDOK)}),
           {find(L""), ScriptedAnswer::Box(IDOK, 33257), ScriptedAnswer::Cancel(CallKind::Dialog), find(PathIn("empty")),
            ScriptedAnswer::Box(IDOK, 33234), find(PathIn("short")), ScriptedAnswer::Box(IDOK, 33256)});
    EXPECT_EQ(PathOf(d), old);
    EXPECT_EQ(UndoSteps(), 0);

    Manage(OnRow(0, Dlg::ID_RELOCATE), {find(PathIn("new") + L"/"), ScriptedAnswer::Box(IDOK, 33233)});
    EXPECT_EQ(PathOf(d), moved);
    EXPECT_EQ(UndoSteps(), 1);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(PathOf(d), old);
}

// Only command 33259 starts "QN_DFT_PDF_INSERT" (the image manager stands in for it here):
// the manager's dialog closes, the insert runs as the manager's service, and the manager
// ends when it ends. OK and Cancel end the manager without it.
TEST_F(PdfManager, InsertNewRunsTheInsertAsAService) {
    host->RegisterCommand(L"QN_DFT_PDF_INSERT", CLSID_QnImageManage, {}, {},
                          [](IQnCommand** out) { return qn::testing::CreateModuleCommand(CLSID_QnImageManage, out); });
    auto insertShown = [] {
        int n = 0;
        for (auto& e : qn::ui::Service::Get().Log()) n += e.kind == CallKind::Dialog && e.templateId == 323 ? 1 : 0;
        return n;
    };
    auto cancelInsert = ScriptedAnswer::Cancel(CallKind::Dialog);
    cancelInsert.expectId = 323;
    Manage({Press(Dlg::ID_INSERT_NEW)}, {cancelInsert});
    EXPECT_EQ(insertShown(), 1);
    Manage({Press(IDOK)});
    Manage({Press(IDCANCEL)});
    EXPECT_EQ(insertShown(), 1);
    EXPECT_EQ(UndoSteps(), 0);
}

}  // namespace
