// The PDF manager's rules (pdfmanager/pdf_manager_rules.h) as case tables: the status of a
// row, the property texts, where stored paths point, what each action changes, the
// relocate folders and the file the open command may hand on; then the folder dialog on
// the scripted UI driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "pdfmanager/pdf_manager_find_dlg.h"
#include "pdfmanager/pdf_manager_rules.h"
#include "qn/comapi.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace {

using namespace qn::pdfmanager;
namespace fs = std::filesystem;

// A file of `bytes` bytes in the test's own folder; its absolute path.
std::wstring WriteFile(const std::string& name, std::size_t bytes) {
    // The path is made absolute because StatFile refuses a path that is not rooted.
    const fs::path p = fs::absolute(name);
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test looks at its size.
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return qn::FromUtf8(p.string());
}

TEST(PdfManagerRules, StatusTakesTheLastRuleThatHolds) {
    // The rules in rising order: loaded or unloaded, then not referenced, then file not found. A
    // later one wins, so a loaded definition with no references and no file reads as not found. A
    // reference count of -1 is treated like 0.
    struct Row {
        bool loaded;
        long references;
        bool exists;
        UINT status;
    };
    const Row rows[] = {
        {true, 1, true, kStrLoaded},           {false, 3, true, kStrUnloaded},
        {true, 0, true, kStrNotReferenced},    {false, 0, true, kStrNotReferenced},
        {true, 0, false, kStrFileNotFound},    {false, 2, false, kStrFileNotFound},
        {true, 1, false, kStrFileNotFound},    {true, -1, true, kStrNotReferenced},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(DefinitionStatus(rows[i].loaded, rows[i].references, rows[i].exists), rows[i].status);
    }
    // Looks at the loaded flag alone, unlike the status above, which also weighs references and
    // the file.
    EXPECT_EQ(LoadedText(true), kStrLoaded);
    EXPECT_EQ(LoadedText(false), kStrUnloaded);
}

// One rule for what is relative: not rooted. A relative path is taken against the drawing's
// folder and canonicalised; rooted paths (a separator first, a drive letter) stand as they
// are; a drawing without a file leaves a relative path as it is.
TEST(PdfManagerRules, StoredPathsResolveAgainstTheDrawingsFolder) {
    // A path that is resolved comes out with forward slashes, even when drawing and stored path
    // use backslashes: sub\a.pdf beside D:\dwg\x.nqf gives D:/dwg/sub/a.pdf. Rooted paths keep
    // their backslashes, since they are returned untouched. A drawing in the root folder must not
    // lead to a double separator.
    struct Row {
        const wchar_t* stored;
        const wchar_t* drawing;
        bool relative;
        const wchar_t* resolved;
    };
    const Row rows[] = {
        {L"sub\\a.pdf", L"/d/dwg/x.nqf", true, L"/d/dwg/sub/a.pdf"},
        {L"./a.pdf", L"/d/dwg/x.nqf", true, L"/d/dwg/a.pdf"},
        {L"../b/./a.pdf", L"/d/dwg/x.nqf", true, L"/d/b/a.pdf"},
        {L"a.pdf", L"/x.nqf", true, L"/a.pdf"},
        {L"/abs/a.pdf", L"/d/dwg/x.nqf", false, L"/abs/a.pdf"},
        {L"C:\\pdf\\a.pdf", L"/d/dwg/x.nqf", false, L"C:\\pdf\\a.pdf"},
        {L"\\\\server\\share\\a.pdf", L"/d/dwg/x.nqf", false, L"\\\\server\\share\\a.pdf"},
        {L"\\top\\a.pdf", L"/d/dwg/x.nqf", false, L"\\top\\a.pdf"},
        {L"sub/a.pdf", L"", true, L"sub/a.pdf"},
        {L"sub\\a.pdf", L"D:\\dwg\\x.nqf", true, L"D:/dwg/sub/a.pdf"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(IsRelativeStoredPath(rows[i].stored), rows[i].relative);
        EXPECT_EQ(ResolveDefinitionPath(rows[i].stored, rows[i].drawing), rows[i].resolved);
    }
    // Both kinds of separator end the folder part, whatever the platform, because stored paths may
    // come in either form.
    EXPECT_EQ(FileNamePart(L"C:\\pdf\\plan.pdf"), L"plan.pdf");
    EXPECT_EQ(FileNamePart(L"/p/sub/plan.pdf"), L"plan.pdf");
    EXPECT_EQ(FileNamePart(L"plan.pdf"), L"plan.pdf");
}

TEST(PdfManagerRules, ExistingPdfFilesAreTakenAsTheyStand) {
    const std::wstring pdf = WriteFile("files/a.pdf", 10);
    const std::wstring upper = WriteFile("files/B.PDF", 10);
    const std::wstring text = WriteFile("files/c.txt", 10);
    // A folder whose name ends in .pdf, to show that the extension alone is not enough.
    fs::create_directories("files/folder.pdf");
    // The extension is compared without regard to case, so B.PDF passes. The relative path
    // files/a.pdf is accepted here, taken against the working folder, while StatFile refuses such
    // a path.
    struct Row {
        std::wstring path;
        bool ok;
    };
    const Row rows[] = {{pdf, true},   {upper, true},    {text, false}, {qn::FromUtf8(fs::absolute("files/folder.pdf").string()), false},
                        {L"", false},  {L"files/a.pdf", true},  {qn::FromUtf8(fs::absolute("files/gone.pdf").string()), false}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(IsExistingPdfFile(rows[i].path), rows[i].ok);
    }
}

// The seven properties in order; size in whole KB rounded down; time and size empty for a
// missing file; no definition: the names with empty values.
TEST(PdfManagerRules, PropertyTexts) {
    struct Row {
        std::size_t bytes;
        const wchar_t* size;
    };
    // Whole KB by integer division: 1023 bytes are 0KB, 1536 are 1KB, and one byte over 5 MB is
    // still 5120KB.
    for (const Row& r : {Row{1023, L"0KB"}, Row{1536, L"1KB"}, Row{0, L"0KB"}, Row{1024 * 1024 * 5 + 1, L"5120KB"}}) {
        SCOPED_TRACE(r.bytes);
        const std::wstring path = WriteFile("props/p" + std::to_string(r.bytes) + ".pdf", r.bytes);
        auto file = StatFile(path);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->size, r.bytes);
        EXPECT_EQ(SizeText(file->size), r.size);
    }
    // 5 << 40 bytes are 5 << 30 KB, or 5368709120. Even the quotient is above the 32-bit limit of
    // 4294967296, so both the size and the result need 64 bits.
    EXPECT_EQ(SizeText(std::uint64_t{5} << 40), L"5368709120KB");   // no 32-bit overflow
    EXPECT_FALSE(StatFile(qn::FromUtf8(fs::absolute("props/missing.pdf").string())).has_value());
    EXPECT_FALSE(StatFile(L"props/p1023.pdf").has_value());   // not rooted: no file of a drawing

    DefinitionFacts facts;
    facts.storedPath = L"sub\\plan.pdf";
    facts.resolvedPath = L"/d/dwg/sub/plan.pdf";
    facts.pageText = L"3";
    facts.loaded = false;
    // 1536 bytes, last changed at time 0, the start of 1970.
    facts.file = FileFacts{1536, 0};
    auto rows = DefinitionProperties(&facts);
    ASSERT_EQ(rows.size(), 7u);
    // The dialog's order of rows. Names are compared by string id, and the status value is an id
    // too, while the other values are plain text.
    const UINT names[] = {kStrPropFileName, kStrPropStatus,     kStrPropPage,        kStrPropModified,
                          kStrPropSize,     kStrPropStoredPath, kStrPropResolvedPath};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(rows[i].nameId, names[i]) << i;
    EXPECT_EQ(rows[0].value, L"plan.pdf");
    EXPECT_EQ(rows[1].valueId, kStrUnloaded);   // by the loaded flag alone
    EXPECT_EQ(rows[2].value, L"3");
    // Compared with the function's own output and not with a fixed text, because the wording
    // depends on the time zone of the machine.
    EXPECT_EQ(rows[3].value, ModifiedText(0));
    EXPECT_EQ(rows[4].value, L"1KB");
    EXPECT_EQ(rows[5].value, L"sub\\plan.pdf");
    EXPECT_EQ(rows[6].value, L"/d/dwg/sub/plan.pdf");
    facts.loaded = true;
    // Without file facts the time and size go empty, but the status still reads loaded: it does
    // not turn into file not found as DefinitionStatus would have it.
    facts.file.reset();
    rows = DefinitionProperties(&facts);
    EXPECT_EQ(rows[1].valueId, kStrLoaded);
    EXPECT_EQ(rows[3].value, L"");
    EXPECT_EQ(rows[4].value, L"");
    // With no definition, both the text and the string id of a value are empty; an id of 0 stands
    // for no string.
    for (const PropertyRow& r : DefinitionProperties(nullptr)) {
        EXPECT_EQ(r.value, L"");
        EXPECT_EQ(r.valueId, 0u);
    }
}

// "%c" of the C locale, in local time.
TEST(PdfManagerRules, ModifiedTimeInLocalTime) {
    const char* old = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may no longer hold after setenv.
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    // Makes the time functions take up the changed variable; it is called after each change, the
    // last restore included.
    tzset();
    EXPECT_EQ(ModifiedText(0), L"Thu Jan  1 00:00:00 1970");
    // In a POSIX zone the sign is reversed: CET-1 lies one hour ahead of UTC, so time 0 reads
    // 01:00.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(ModifiedText(0), L"Thu Jan  1 01:00:00 1970");
    // A variable that was not set is removed again, since an empty TZ is not the same as none. The
    // checks above are EXPECT and not ASSERT, so a failure still gets here and does not leave the
    // zone changed for later tests.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// An empty result means that there is nothing to do, which is the answer when the definition is
// already in the wanted state. LoadChange also gives nothing when its second argument is false. A
// change sets only the loaded flag and leaves the path alone.
TEST(PdfManagerRules, LoadAndUnloadChangeOnlyWhatDiffers) {
    auto unload = UnloadChange(true);
    ASSERT_TRUE(unload.has_value());
    EXPECT_TRUE(unload->changeLoaded);
    EXPECT_FALSE(unload->newLoaded);
    EXPECT_FALSE(unload->changePath);
    EXPECT_FALSE(UnloadChange(false).has_value());
    auto load = LoadChange(false, true);
    ASSERT_TRUE(load.has_value());
    EXPECT_TRUE(load->changeLoaded);
    EXPECT_TRUE(load->newLoaded);
    EXPECT_FALSE(load->changePath);
    EXPECT_FALSE(LoadChange(true, true).has_value());
    EXPECT_FALSE(LoadChange(false, false).has_value());
}

// Make absolute and make relative, and that the two agree: relative then absolute gives
// the path back.
TEST(PdfManagerRules, AbsoluteAndRelativePaths) {
    // Each action has three outcomes: a change, a message or neither. Neither means that the path
    // already has the wanted form. Making a path relative fails with a message when the drawing is
    // on another drive (E: against D:) or has not been saved; making it absolute fails when the
    // drawing has no path to take it against.
    struct Row {
        const wchar_t* stored;
        const wchar_t* drawing;
        bool saved;
        const wchar_t* absolute;   // null: no change
        UINT absoluteMessage;
        const wchar_t* relative;   // null: no change
        UINT relativeMessage;
    };
    const Row rows[] = {
        {L"sub\\a.pdf", L"D:\\dwg\\x.nqf", true, L"D:/dwg/sub/a.pdf", 0, nullptr, 0},
        {L"D:\\dwg\\sub\\a.pdf", L"D:\\dwg\\x.nqf", true, nullptr, 0, L"./sub/a.pdf", 0},
        {L"E:\\a.pdf", L"D:\\dwg\\x.nqf", true, nullptr, 0, nullptr, kStrNoRelativePath},
        {L"/p/a.pdf", L"/d/dwg/x.nqf", true, nullptr, 0, L"../../p/a.pdf", 0},
        {L"/d/dwg/a.pdf", L"/d/dwg/x.nqf", false, nullptr, 0, nullptr, kStrDrawingNotSaved},
        {L"./a.pdf", L"", false, nullptr, kStrDrawingNotSaved, nullptr, 0},
        {L"../a.pdf", L"/d/dwg/x.nqf", true, L"/d/a.pdf", 0, nullptr, 0},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        const PathAction abs = MakeAbsoluteAction(r.stored, r.drawing);
        EXPECT_EQ(abs.message, r.absoluteMessage);
        ASSERT_EQ(abs.change.has_value(), r.absolute != nullptr);
        if (abs.change) {
            EXPECT_TRUE(abs.change->changePath);
            EXPECT_FALSE(abs.change->changeLoaded);
            EXPECT_EQ(abs.change->newPath, r.absolute);
            // The old path is the stored text as it was, not its canonical form.
            EXPECT_EQ(abs.change->oldPath, r.stored);
        }
        // The saved flag matters to this direction alone: the unsaved drawing in row 4 has a path,
        // and the action is still refused. Going back from the relative path gives forward
        // slashes, so the last check compares it with the canonical form of the stored path.
        const PathAction rel = MakeRelativeAction(r.stored, r.drawing, r.saved);
        EXPECT_EQ(rel.message, r.relativeMessage);
        ASSERT_EQ(rel.change.has_value(), r.relative != nullptr);
        if (rel.change) {
            EXPECT_EQ(rel.change->newPath, r.relative);
            EXPECT_EQ(rel.change->oldPath, r.stored);
            // The relative path resolves back to the path it was made from.
            EXPECT_EQ(ResolveDefinitionPath(rel.change->newPath, r.drawing), qn::os::PathCanonicalize(r.stored));
        }
    }
}

TEST(PdfManagerRules, PageNumbersAgainstPageCounts) {
    // Reads the leading number: blanks before it are skipped, and it ends at the first character
    // that is no digit, so " 2x" is 2. Text without a number gives 0, and a value too large is
    // held at 1000000000 and does not overflow. A page fits when it is not above the count, so 0
    // fits even a document with 0 pages.
    struct Row {
        const wchar_t* text;
        long page;
        int count;
        bool fits;
    };
    const Row rows[] = {{L"3", 3, 3, true},   {L"4", 4, 3, false}, {L"1", 1, 1, true},        {L"", 0, 0, true},
                        {L" 2x", 2, 1, false}, {L"x", 0, 1, true},  {L"99999999999", 1000000000, 5, false}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(PageNumber(rows[i].text), rows[i].page);
        EXPECT_EQ(PageFits(rows[i].text, rows[i].count), rows[i].fits);
    }
}

TEST(PdfManagerRules, RelocateFolders) {
    // The stored path is resolved first and then split into name and folder. The folder comes
    // without a separator at its end, so a relative path needs the drawing to yield /d/dwg/sub.
    auto s = RelocateStartOf(L"/a/b/plan.pdf", L"/d/dwg/x.nqf");
    EXPECT_EQ(s.name, L"plan.pdf");
    EXPECT_EQ(s.currentFolder, L"/a/b");
    s = RelocateStartOf(L"sub\\plan.pdf", L"/d/dwg/x.nqf");
    EXPECT_EQ(s.name, L"plan.pdf");
    EXPECT_EQ(s.currentFolder, L"/d/dwg/sub");
    // newPath is the name in the chosen folder, checkPath the same name in the current one. A
    // separator is put between folder and name only where the folder does not end in one, so /new/
    // and /new give the same path.
    auto t = RelocateTargetsOf(L"/new/", L"/a/b", L"plan.pdf");
    EXPECT_EQ(t.newPath, L"/new/plan.pdf");
    EXPECT_EQ(t.checkPath, L"/a/b/plan.pdf");
    t = RelocateTargetsOf(L"/new", L"/a/b/", L"plan.pdf");
    EXPECT_EQ(t.newPath, L"/new/plan.pdf");
    EXPECT_EQ(t.checkPath, L"/a/b/plan.pdf");
    struct Row {
        const wchar_t* folder;
        const wchar_t* shown;
    };
    for (const Row& r : {Row{L"/d/pdf", L"/d/pdf/"}, Row{L"/", L"/"}, Row{L"D:\\", L"D:\\"}, Row{L"/d/pdf/", L"/d/pdf/"}}) {
        SCOPED_TRACE(qn::ToUtf8(r.folder));
        EXPECT_EQ(FolderEditText(r.folder), r.shown);
    }
}

// The open command hands on only an existing regular file whose canonical path ends in
// ".pdf": the same path that was checked. Links are followed before the name is looked at.
TEST(PdfManagerRules, OpenTargetIsTheCanonicalPdfFile) {
    const std::wstring real = WriteFile("open/real.pdf", 10);
    const std::wstring upper = WriteFile("open/UP.PDF", 10);
    WriteFile("open/notes.txt", 10);
    // This file exists, so the refusal of -dash.pdf in the table comes from its name and not from
    // a failed lookup.
    WriteFile("open/-dash.pdf", 10);
    fs::create_directories("open/dir.pdf");
    std::error_code ec;
    // The link's own name ends in .pdf but leads to a text file, so a check made before following
    // the link would let it through.
    fs::create_symlink(fs::absolute("open/notes.txt"), "open/disguised.pdf", ec);
    ASSERT_FALSE(ec);
    fs::create_symlink(fs::absolute("open/real.pdf"), "open/link.pdf", ec);
    ASSERT_FALSE(ec);
    const std::wstring dir = qn::FromUtf8(fs::absolute("open").string());
    const std::wstring drawing = dir + L"/drawing.nqf";
    // target is the canonical path, so link.pdf yields the path of real.pdf. No folder sub exists
    // here: in ./sub/../real.pdf the dots have to be folded as text before the file is looked up.
    // The empty stored path yields nothing, although the drawing has a folder.
    struct Row {
        std::wstring stored;
        std::wstring drawing;
        std::optional<std::wstring> target;
    };
    const Row rows[] = {
        {real, L"", real},
        {upper, L"", upper},
        {dir + L"/link.pdf", L"", real},
        {dir + L"/disguised.pdf", L"", std::nullopt},
        {dir + L"/notes.txt", L"", std::nullopt},
        {dir + L"/dir.pdf", L"", std::nullopt},
        {dir + L"/gone.pdf", L"", std::nullopt},
        {L"real.pdf", drawing, real},
        {L"./sub/../real.pdf", drawing, real},
        {L"real.pdf", L"", std::nullopt},   // nothing to take it against
        {L"-dash.pdf", drawing, std::nullopt},
        {L"", drawing, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(OpenTargetOf(rows[i].stored, rows[i].drawing), rows[i].target);
    }
}

// The folder dialog: a picked folder goes into the member and, with a separator at its
// end, into the edit; a cancelled pick changes nothing; OK and command 33230 read the edits.
class FindDialog : public ::testing::Test {
protected:
    // The UI service is shared by the whole process. It is reset before and after each test, so
    // that scripted answers left by one test do not reach another.
    void SetUp() override { qn::ui::Service::Get().Reset(); }
    void TearDown() override { qn::ui::Service::Get().Reset(); }
    // A member, so it is set up before SetUp runs and lasts until after TearDown: the
    // application's resources stay in place for as long as a dialog may need them.
    qn::ui::ScopedResourceModule guard_{qn::ui::AppResourcesHandle()};
};

TEST_F(FindDialog, PickedFoldersAndTypedTextAreReadBack) {
    using qn::ui::DialogAction;
    using qn::ui::ScriptedAnswer;
    auto script = qn::ui::Service::Get().UseScript();
    std::wstring currentShown, newShown;
    // The answers are used in the order in which they are pushed. The run of the dialog comes
    // first; while it plays, the press on the new folder's button takes the folder answer and the
    // press on the current folder's button takes the cancel. Swapping either pair would swap the
    // results.
    script->Push(ScriptedAnswer::DialogRun(
        CPDFManagerFindDlg::IDD,
        {{DialogAction::Press, CPDFManagerFindDlg::IDC_BROWSE_NEW, {}, 0},
         {DialogAction::Press, CPDFManagerFindDlg::IDC_BROWSE_CURRENT, {}, 0},
         DialogAction{DialogAction::Custom, 0, {}, 0,
                      [&](qn::ui::Dialog& d) {
                          // Runs while the dialog is still open, before the last press closes it,
                          // so it sees the edits themselves and not the members read back from
                          // them.
                          currentShown = d.GetDlgItemText(CPDFManagerFindDlg::IDC_CURRENT_FOLDER);
                          newShown = d.GetDlgItemText(CPDFManagerFindDlg::IDC_NEW_FOLDER);
                          return std::wstring();
                      }},
         {DialogAction::Press, CPDFManagerFindDlg::IDC_FIND, {}, 0}}));
    script->Push(ScriptedAnswer::Folder(L"/d/pdf"));
    script->Push(ScriptedAnswer::Cancel(qn::ui::CallKind::Folder));
    CPDFManagerFindDlg dlg;
    // Shown in the edit exactly as given: the separator is added to a picked folder, not to a
    // value set beforehand.
    dlg.m_strCurrentFolder = L"/d/old";
    // The last scripted press is the find button, which ends the dialog with the same result as OK
    // and reads the edits into the members.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(script->Errors().empty());
    EXPECT_EQ(newShown, L"/d/pdf/");
    EXPECT_EQ(currentShown, L"/d/old");   // the cancelled pick kept it
    EXPECT_EQ(dlg.m_strNewFolder, L"/d/pdf/");
    EXPECT_EQ(dlg.m_strCurrentFolder, L"/d/old");

    // Typed text, then OK.
    script->Push(ScriptedAnswer::DialogRun(CPDFManagerFindDlg::IDD,
                                           {{DialogAction::SetText, CPDFManagerFindDlg::IDC_NEW_FOLDER, L"/typed", 0},
                                            {DialogAction::Press, IDOK, {}, 0}}));
    CPDFManagerFindDlg typed;
    EXPECT_EQ(typed.DoModal(), IDOK);
    EXPECT_EQ(typed.m_strNewFolder, L"/typed");
    // Reading back an edit that was not touched leaves the empty text it was opened with.
    EXPECT_EQ(typed.m_strCurrentFolder, L"");
    // Cancel: the members stay.
    script->Push(ScriptedAnswer::DialogRun(CPDFManagerFindDlg::IDD,
                                           {{DialogAction::SetText, CPDFManagerFindDlg::IDC_NEW_FOLDER, L"/x", 0},
                                            {DialogAction::Press, IDCANCEL, {}, 0}}));
    CPDFManagerFindDlg cancelled;
    cancelled.m_strNewFolder = L"/kept";
    // Cancel closes the dialog without reading the edits, so the typed /x is lost and the value
    // set before the run remains.
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_EQ(cancelled.m_strNewFolder, L"/kept");
}

}  // namespace
