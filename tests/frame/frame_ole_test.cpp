// The class library's OLE services of the host: a document's client items, items made
// from files, the verb server that opens an object's file only with the user's consent
// through the desktop opener, and the Insert Object, Convert, Links and Object Properties
// dialogs driven as a user drives them.
#include "qn/frame/ole.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/os/image.h"
#include "qn/os/shell.h"
#include "qn/registry.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace fs = std::filesystem;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;

namespace {

// No test registers this class, so opening an object of it has to be refused.
constexpr CLSID kUnknownClass = qn::guid("{1E0D7C55-0A8B-4F3A-8F61-2C9B7E4D3A10}");

// Gives an empty vector for a file that cannot be opened, so comparisons with it fail rather than
// crash.
std::vector<std::uint8_t> FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets up a server, a document, a main frame that has not opened the document yet, and a folder of
// sample files. Dialogs and message boxes are answered from a script, and the desktop opener is
// replaced by one that notes the path, so no program starts during a test.
class FrameOleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Window messages are kept outside the fixture, so those left by an earlier test are
        // dropped first.
        qn::os::ClearWindowMessages();
        ASSERT_EQ(qn::kernel::GetServer(&server), S_OK);
        ASSERT_EQ(server->CreateDocument(nullptr, &doc), S_OK);
        main = std::make_unique<CQnMainFrame>();
        // From here on, answers must be pushed before the call that shows a dialog or asks a
        // question, because that call does not return until it is answered.
        ui = qn::ui::Service::Get().UseScript();
        // Made absolute because link paths are later compared with these paths as text.
        files = fs::absolute("ole-files");
        fs::create_directories(files);
        // A 40 x 20 picture stored at 96 dots an inch, a text and a file of no known type.
        qn::os::RasterImage img;
        // The stride is the row length in bytes: 40 pixels of 4 bytes make 160.
        img.width = 40, img.height = 20, img.layout = qn::os::PixelLayout::Bgra8, img.stride = 160;
        // 40 x 20 gives 800 pixels, each opaque red in blue, green, red, alpha order.
        for (int i = 0; i < 800; ++i) img.pixels.insert(img.pixels.end(), {0, 0, 255, 255});
        ASSERT_TRUE(qn::os::EncodeImageFile(img, {}, (files / "pic.png").string()).ok());
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before a test reads it.
        std::ofstream(files / "notes.txt") << "some notes";
        std::ofstream(files / "data.bin") << "\x01\x02\x03";
        // The lambda holds this, so TearDown must put the old opener back before the fixture is
        // gone.
        oldOpener = qn::os::SetDesktopOpener([this](const std::string& p) {
            opened.push_back(p);
            return S_OK;
        });
    }
    // The order matters. The script is checked before its service is reset, and the frame goes
    // before the document and server it works with. The server is reset once the fixture's own
    // references are dropped.
    void TearDown() override {
        qn::os::SetDesktopOpener(std::move(oldOpener));
        EXPECT_TRUE(ui->Errors().empty()) << "script errors: " << ui->Errors().size();
        // An answer left over means that an expected question was never asked.
        EXPECT_EQ(ui->Pending(), 0u);
        ui.reset();
        qn::ui::Service::Get().Reset();
        // The Insert Object test registers classes here, and they would turn up in the lists of
        // later tests.
        qn::Registry::ClassesRoot().Clear();
        main.reset();
        doc = nullptr;
        server = nullptr;
        qn::kernel::ResetServer();
        qn::os::ClearWindowMessages();
    }
    ComPtr<IQnDbDraft> Draft() {
        ComPtr<IQnDataBase> db;
        doc->GetDataBase(&db);
        return QueryTo<IQnDbDraft>(db.Get());
    }
    static ComPtr<IQnDbOleEntity> NewEntity() {
        ComPtr<IQnClassFactoryList> f = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        f->CreateDbObject(DbKindOleEntity, nullptr, &u);
        return QueryTo<IQnDbOleEntity>(u.Get());
    }
    // The entity owns the link to its client item; most tests work on the item and need the entity
    // just to get one.
    static ComPtr<IQnOleClientItem> ItemOf(IQnDbOleEntity* e) {
        ComPtr<IQnOleClientItem> item;
        e->GetClientItem(&item);
        return item;
    }
    // An OLE entity, live, in a container of the drawing.
    static ComPtr<IQnDbOleEntity> AddTo(IQnDbObjMgr* container) {
        auto e = NewEntity();
        auto obj = QueryTo<IQnDbObject>(e.Get());
        obj->SetStatus(QNSTATUS_LIVE);
        container->AddTail(obj, nullptr);
        return e;
    }
    ComPtr<IQnDbObjMgr> ModelSpace() {
        ComPtr<IQnDbPaper> paper;
        Draft()->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> space;
        paper->get_SpaceBlock(&space);
        return QueryTo<IQnDbObjMgr>(space.Get());
    }
    // Null when no document is open or it is of another class, so tests assert the result before
    // using it.
    COleDocument* Document() { return dynamic_cast<COleDocument*>(main->GetActiveDocument()); }
    std::wstring Path(const char* name) const { return qn::FromUtf8((files / name).string()); }
    // The message boxes shown so far, their texts.
    static std::vector<std::wstring> Boxes() {
        std::vector<std::wstring> out;
        // The log holds other kinds of calls as well and grows through the whole test. A test that
        // counts boxes step by step has to clear it in between.
        for (auto& e : qn::ui::Service::Get().Log())
            if (e.kind == qn::ui::CallKind::MessageBox) out.push_back(e.text);
        return out;
    }
    // What value means depends on the kind: a row index for ChooseRow, 1 or 0 for Check. SetText
    // uses the text instead.
    static DialogAction Act(DialogAction::Kind kind, UINT control, int value = 0, std::wstring text = {}) {
        return DialogAction{kind, control, std::move(text), value, nullptr};
    }
    // Runs the test's own code while the dialog is open, which is the time to read its lists and
    // controls. The returned text is empty when there is nothing to complain about.
    static DialogAction Step(std::function<std::wstring(qn::ui::Dialog&)> run) {
        DialogAction a;
        a.kind = DialogAction::Custom;
        a.run = std::move(run);
        return a;
    }
    // The dialog templates come from the application's resources, so that module has to be current
    // for as long as DoModal runs.
    static INT_PTR Show(qn::ui::Dialog& d) {
        qn::ui::ScopedResourceModule res(qn::ui::AppResourcesHandle());
        return d.DoModal();
    }

    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    std::unique_ptr<CQnMainFrame> main;
    std::shared_ptr<qn::ui::ScriptedDriver> ui;
    fs::path files;
    std::vector<std::string> opened;
    qn::os::DesktopOpener oldOpener;
};

TEST_F(FrameOleTest, ADocumentHoldsTheItemsOfItsAttachedEntities) {
    // Entities there when the frame opens are attached: on a sheet and in a block.
    auto onSheet = AddTo(ModelSpace());
    ComPtr<IQnDbObjMgr> blocks;
    Draft()->GetBlockDefMgr(&blocks);
    ComPtr<IQnClassFactoryList> f = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    f->CreateDbObject(DbKindBlockDef, nullptr, &u);
    auto block = QueryTo<IQnDbObject>(u.Get());
    block->SetStatus(QNSTATUS_LIVE);
    blocks->AddTail(block, nullptr);
    auto inBlock = AddTo(QueryTo<IQnDbObjMgr>(block.Get()));
    main->OpenFrame(doc);
    COleDocument* d = Document();
    // The lines below use d, so the test must stop here when there is no document.
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->GetItemCount(), 2);
    EXPECT_TRUE(d->HasItem(ItemOf(onSheet)));
    EXPECT_TRUE(d->HasItem(ItemOf(inBlock)));
    // One attached later joins the list; detached, it leaves it; ended, too.
    auto later = NewEntity();
    // This entity was never added to the drawing. Attaching it is enough to put its item on the
    // document's list.
    later->AttachDocument(d->GetOleContainer());
    EXPECT_EQ(d->GetClientItems().back().Get(), ItemOf(later).Get());
    later->AttachDocument(nullptr);
    EXPECT_EQ(d->GetItemCount(), 2);
    // This item already joined when the frame opened, so a second attach must not list it twice.
    inBlock->AttachDocument(d->GetOleContainer());
    EXPECT_EQ(d->GetItemCount(), 2) << "an item is there once";
    // The document ends before the entity: the entity's later attach goes nowhere.
    main->CloseFrame(doc);
    // The frame and its document are closed by now. The entity must cope with that and still
    // report success.
    EXPECT_EQ(onSheet->AttachDocument(nullptr), S_OK);
}

TEST_F(FrameOleTest, ItemsMadeFromFilesKeepNameBytesPictureAndExtent) {
    // Extents are in hundredths of a millimetre. The picture is 40 pixels wide at 96 dots an inch,
    // so 40 x 2540 / 96 = 1058. Files without a picture get 2540, one inch.
    struct Row {
        const char* file;
        bool link;
        CLSID clsid;
        LONG pictureWidth;  // 0: none
        LONG cx;
    };
    const Row rows[] = {
        {"pic.png", false, qn::frame::CLSID_QnOlePicture, 40, 1058},
        {"pic.png", true, qn::frame::CLSID_QnOlePicture, 40, 1058},
        {"notes.txt", false, qn::frame::CLSID_QnOleTextDocument, 0, 2540},
        {"data.bin", false, qn::frame::CLSID_QnOlePackage, 0, 2540},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + (r.link ? " linked" : " embedded"));
        auto item = ItemOf(NewEntity());
        ASSERT_EQ(qn::frame::CreateOleItemFromFile(item, Path(r.file), r.link), S_OK);
        CLSID c{};
        item->GetClassID(&c);
        EXPECT_EQ(c, r.clsid);
        LONG cx = 0, cy = 0;
        EXPECT_EQ(qn::frame::OleItemType(item), r.link ? QNOLEITEM_LINKED : QNOLEITEM_EMBEDDED);
        EXPECT_EQ(qn::frame::OleItemPictureOf(item).width, r.pictureWidth);
        item->GetCachedExtent(&cx, &cy);
        EXPECT_EQ(cx, r.cx);
        // A link needs the full path to find its file again, while an embedded copy keeps the bare
        // file name.
        EXPECT_EQ(qn::frame::OleItemFileName(item), r.link ? Path(r.file) : qn::FromUtf8(r.file));
        if (!r.link) {
            qn::frame::PackedOleFile packed;
            // An embedded item's native data is the packed form, holding both name and bytes, so
            // it must unpack to exactly what is on disk.
            ASSERT_TRUE(qn::frame::UnpackOleFile(qn::frame::OleItemNativeData(item), &packed));
            EXPECT_EQ(packed.name, qn::FromUtf8(r.file));
            EXPECT_EQ(packed.bytes, FileBytes(files / r.file));
        }
    }
    // A file that is not there makes nothing.
    auto item = ItemOf(NewEntity());
    std::wstring why;
    EXPECT_EQ(qn::frame::CreateOleItemFromFile(item, Path("gone.png"), false, &why), STG_E_FILENOTFOUND);
    EXPECT_NE(why.find(L"does not exist"), std::wstring::npos);
    // Starts with a value that is no item type, so the check below shows that the call wrote one
    // and that the failed creation left the item empty.
    LONG type = -1;
    item->GetItemType(&type);
    EXPECT_EQ(type, QNOLEITEM_NONE);
}

TEST_F(FrameOleTest, PackedFilesUnpackOnlyWhenTheirLengthsHold) {
    const std::vector<std::uint8_t> bytes = {7, 8, 9};
    // The name includes a character beyond the 16-bit range, which takes two units in a 16-bit
    // encoding.
    auto packed = qn::frame::PackOleFile(L"a\U0001F600.txt", bytes);
    qn::frame::PackedOleFile out;
    ASSERT_TRUE(qn::frame::UnpackOleFile(packed, &out));
    EXPECT_EQ(out.name, L"a\U0001F600.txt");
    EXPECT_EQ(out.bytes, bytes);
    struct Row {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    // Writes n over the name length, which lies at bytes 8 to 11, lowest byte first. For example
    // 4000, or 0x0FA0, is stored as A0 0F 00 00.
    auto withLength = [&](std::uint32_t n) {
        auto d = packed;
        for (int i = 0; i < 4; ++i) d[8 + i] = static_cast<std::uint8_t>(n >> (8 * i));
        return d;
    };
    // The length counts bytes of two-byte units, so 3 cannot be right, and 2 * max + 2 is one unit
    // over the bound. Dropping the first byte shifts the magic out of place.
    const Row rows[] = {
        {"too short", {'Q', 'N', 'O', 'L', 'E'}},
        {"another magic", std::vector<std::uint8_t>(packed.begin() + 1, packed.end())},
        {"odd name length", withLength(3)},
        {"name past the end", withLength(4000)},
        {"name over the bound", withLength(2 * qn::frame::kOlePackedNameMax + 2)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(qn::frame::UnpackOleFile(r.data, &out));
    }
}

// The verb server the main window installs: a file opens only when it exists, the
// object's class is known and the user agrees; every refusal says so.
TEST_F(FrameOleTest, VerbsOpenOnlyExistingFilesTheUserAgreesTo) {
    const auto pkg = [](const wchar_t* name, std::vector<std::uint8_t> b) { return qn::frame::PackOleFile(name, b); };
    // Every row ends with exactly one message box, either a question or a notice. An answer of 0
    // marks a notice, for which nothing is pushed.
    struct Row {
        const char* name;
        std::function<void(IQnOleClientItem*)> make;
        int answer;  // the box's answer (0: no question is asked)
        HRESULT result;
        const wchar_t* said;     // part of the last box's text
        std::string openedName;  // the opened file's name ("" nothing opened)
    };
    const std::wstring notes = Path("notes.txt");
    const Row rows[] = {
        {"linked, agreed",
         [&](IQnOleClientItem* i) { i->CreateLinked(qn::frame::CLSID_QnOleTextDocument, qn::Bstr(notes).Get(), 0, 0); },
         IDYES, S_OK, L"Open the linked file", "notes.txt"},
        {"linked, declined",
         [&](IQnOleClientItem* i) { i->CreateLinked(qn::frame::CLSID_QnOleTextDocument, qn::Bstr(notes).Get(), 0, 0); },
         IDNO, S_FALSE, L"Open the linked file", ""},
        {"linked file missing",
         [&](IQnOleClientItem* i) {
             // The path is stored without a look at the disk, so a link to a missing file can be
             // made here. The verb is what finds out.
             i->CreateLinked(qn::frame::CLSID_QnOleTextDocument, qn::Bstr(Path("gone.txt")).Get(), 0, 0);
         },
         0, qn::frame::OLE_E_CANT_BINDTOSOURCE, L"cannot be found", ""},
        {"embedded file, agreed",
         [&](IQnOleClientItem* i) {
             auto d = pkg(L"report.txt", {'h', 'i'});
             i->CreateEmbedded(qn::frame::CLSID_QnOlePackage, d.data(), static_cast<ULONG>(d.size()), 0, 0);
         },
         IDYES, S_OK, L"copy of the embedded file \"report.txt\"", "report.txt"},
        {"embedded name with folders",
         [&](IQnOleClientItem* i) {
             // The stored name tries to climb out of its folder. The folders are dropped, and the
             // .profile that remains gets a stem in front, giving object.profile.
             auto d = pkg(L"../../.profile", {'x'});
             i->CreateEmbedded(qn::frame::CLSID_QnOlePackage, d.data(), static_cast<ULONG>(d.size()), 0, 0);
         },
         IDYES, S_OK, L"\"object.profile\"", "object.profile"},
        {"embedded of an unknown class",
         [&](IQnOleClientItem* i) {
             // The refusal rests on the class, not on the file name, and comes without asking the
             // user.
             auto d = pkg(L"run.exe", {'M', 'Z'});
             i->CreateEmbedded(kUnknownClass, d.data(), static_cast<ULONG>(d.size()), 0, 0);
         },
         0, REGDB_E_CLASSNOTREG, L"{1E0D7C55-0A8B-4F3A-8F61-2C9B7E4D3A10}. Nothing was run.", ""},
        {"new object, no file",
         [&](IQnOleClientItem* i) { i->CreateEmbedded(qn::frame::CLSID_QnOleTextDocument, nullptr, 0, 0, 0); }, 0,
         S_FALSE, L"holds no file", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one fixture, so paths and boxes from the row before must go first.
        opened.clear();
        qn::ui::Service::Get().ClearLog();
        auto e = NewEntity();
        auto item = ItemOf(e);
        r.make(item);
        // Pushed just for rows that ask. An answer nobody takes would stay pending and fail the
        // test in TearDown.
        if (r.answer) ui->Push(ScriptedAnswer::Box(r.answer));
        // S_FALSE covers both a declined question and an object without a file: nothing was
        // opened, yet neither counts as an error.
        EXPECT_EQ(e->Activate(OLEIVERB_PRIMARY, nullptr), r.result);
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes.back().find(r.said), std::wstring::npos) << qn::ToUtf8(boxes.back());
        if (r.openedName.empty()) {
            EXPECT_TRUE(opened.empty());
            continue;
        }
        ASSERT_EQ(opened.size(), 1u);
        const fs::path p(opened[0]);
        EXPECT_EQ(p.filename().string(), r.openedName);
        // A linked file is opened where it lies, so the checks on a private copy below do not
        // apply to it.
        if (r.openedName == "notes.txt") {
            EXPECT_EQ(p, files / "notes.txt");
            continue;
        }
        // A copy in a private folder of its own, readable by the user only.
        struct stat st {
        }, dst{};
        // The copy must still exist after Activate returns, because the program that opens it
        // reads it later.
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        ASSERT_EQ(::stat(p.parent_path().c_str(), &dst), 0);
        // 0600 lets the owner read and write the file, and 0700 lets the owner alone enter the
        // folder.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(dst.st_mode & 0777, 0700u);
        EXPECT_EQ(p.parent_path().parent_path(), fs::temp_directory_path());
        // The packed contents were "hi", two bytes, and "x", one byte.
        EXPECT_EQ(FileBytes(p).size(), r.openedName == "report.txt" ? 2u : 1u);
    }
    // A picture has no verbs: nothing is asked.
    auto e = NewEntity();
    // Four bytes are one pixel, the whole of a 1 x 1 picture.
    std::vector<BYTE> px = {1, 2, 3, 255};
    ItemOf(e)->CreateStatic(1, 1, px.data());
    qn::ui::Service::Get().ClearLog();
    EXPECT_EQ(e->Activate(OLEIVERB_PRIMARY, nullptr), OLEOBJ_E_NOVERBS);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FrameOleTest, InsertObjectOffersTheClassesNotExcludedAndMakesWhatWasChosen) {
    // A class the registry marks insertable is offered; an excluded one is not.
    qn::Registry::ClassesRoot().SetValue(L"CLSID\\{2F1A3B4C-5D6E-4F70-8192-A3B4C5D6E7F8}", L"", L"Chart");
    // The Insertable subkey is the mark that gets a class offered; the key's default value is the
    // name shown in the list.
    qn::Registry::ClassesRoot().CreateKey(L"CLSID\\{2F1A3B4C-5D6E-4F70-8192-A3B4C5D6E7F8}\\Insertable");
    qn::Registry::ClassesRoot().SetValue(L"CLSID\\{3A2B1C0D-9E8F-4A7B-B6C5-D4E3F2A1B0C9}", L"", L"Excluded");
    qn::Registry::ClassesRoot().CreateKey(L"CLSID\\{3A2B1C0D-9E8F-4A7B-B6C5-D4E3F2A1B0C9}\\Insertable");
    // One registered class and one built-in class, to show that the exclusion works for both. The
    // dialog is handed a pointer to this array, so it must stay alive while the dialog runs.
    const CLSID exclude[] = {qn::guid("{3A2B1C0D-9E8F-4A7B-B6C5-D4E3F2A1B0C9}"), qn::frame::CLSID_QnOleTextDocument};
    std::vector<std::wstring> rows;
    {
        COleInsertDialog dlg(IOF_SELECTCREATENEW);
        dlg.m_io.lpClsidExclude = exclude;
        dlg.m_io.cClsidExclude = 2;
        // The script first copies the rows of the list, then picks row 2, which is Chart, and
        // presses OK.
        ui->Push(ScriptedAnswer::DialogRun(
            COleInsertDialog::IDD,
            {Step([&](qn::ui::Dialog& d) {
                 auto* list = d.List(COleInsertDialog::IDC_OBJECT_TYPES);
                 for (int i = 0; i < list->GetCount(); ++i) rows.push_back(list->GetText(i));
                 return std::wstring();
             }),
             Act(DialogAction::ChooseRow, COleInsertDialog::IDC_OBJECT_TYPES, 2), Act(DialogAction::Press, IDOK)}));
        ASSERT_EQ(Show(dlg), IDOK);
        // The built-in classes come first and the registered one after them. The text document is
        // missing because it was excluded.
        EXPECT_EQ(rows, (std::vector<std::wstring>{L"Package", L"Picture", L"Chart"}));
        EXPECT_EQ(dlg.GetSelectionType(), static_cast<UINT>(COleInsertDialog::createNewItem));
        EXPECT_EQ(dlg.GetClassID(), qn::guid("{2F1A3B4C-5D6E-4F70-8192-A3B4C5D6E7F8}"));
        auto item = ItemOf(NewEntity());
        // Chart has no server behind it, yet the item can be created, as an embedded object.
        ASSERT_TRUE(dlg.CreateItem(item));
        LONG type = 0;
        item->GetItemType(&type);
        EXPECT_EQ(type, QNOLEITEM_EMBEDDED);
    }
    // From a file: a missing one is refused and the dialog stays; a link to one that is there.
    COleInsertDialog dlg(IOF_SELECTCREATENEW);
    // The first OK meets a missing file and leaves the dialog open, so the same script goes on
    // with a good path, ticks the link box and presses OK again.
    ui->Push(ScriptedAnswer::DialogRun(
        COleInsertDialog::IDD,
        {Act(DialogAction::Check, COleInsertDialog::IDC_CREATE_FROM_FILE, 1),
         Act(DialogAction::SetText, COleInsertDialog::IDC_FILE, 0, Path("gone.png")), Act(DialogAction::Press, IDOK),
         Act(DialogAction::SetText, COleInsertDialog::IDC_FILE, 0, Path("pic.png")),
         Act(DialogAction::Check, COleInsertDialog::IDC_LINK, 1), Act(DialogAction::Press, IDOK)}));
    ASSERT_EQ(Show(dlg), IDOK);
    auto boxes = Boxes();
    // The log was not cleared in between, so a single box also shows that the first dialog ran
    // without a message.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(L"gone.png\" does not exist"), std::wstring::npos);
    EXPECT_EQ(dlg.GetSelectionType(), static_cast<UINT>(COleInsertDialog::linkToFile));
    // The class was not chosen by the user; it follows from the picture file.
    EXPECT_EQ(dlg.GetClassID(), qn::frame::CLSID_QnOlePicture);
    EXPECT_EQ(dlg.GetPathName(), Path("pic.png"));
    auto item = ItemOf(NewEntity());
    ASSERT_TRUE(dlg.CreateItem(item));
    qn::Bstr link;
    item->get_LinkPath(link.Out());
    EXPECT_EQ(link.Str(), Path("pic.png"));
}

TEST_F(FrameOleTest, ConvertOffersTheClassesThatTakeTheObjectsFile) {
    // Starts as a plain package that happens to hold a picture file, with an extent that differs
    // from the picture's own.
    auto item = ItemOf(NewEntity());
    auto data = qn::frame::PackOleFile(L"pic.png", FileBytes(files / "pic.png"));
    item->CreateEmbedded(qn::frame::CLSID_QnOlePackage, data.data(), static_cast<ULONG>(data.size()), 3000, 1500);
    std::vector<std::wstring> offered;
    COleConvertDialog dlg(item, CF_SELECTCONVERTTO);
    ui->Push(ScriptedAnswer::DialogRun(COleConvertDialog::IDD,
                                       {Step([&](qn::ui::Dialog& d) {
                                            auto* list = d.List(COleConvertDialog::IDC_TYPES);
                                            for (int i = 0; i < list->GetCount(); ++i)
                                                offered.push_back(list->GetText(i));
                                            // Activate As must be disabled for this object. If it
                                            // is not, the returned text reports it as a script
                                            // error, which TearDown checks.
                                            return d.GetDlgItem(COleConvertDialog::IDC_ACTIVATE_AS)->IsEnabled()
                                                       ? std::wstring(L"activate-as offered")
                                                       : std::wstring();
                                        }),
                                        Act(DialogAction::Press, IDOK)}));
    ASSERT_EQ(Show(dlg), IDOK);
    // The file is a picture, so Text Document is not offered, and neither is the Package class the
    // object already has.
    EXPECT_EQ(offered, std::vector<std::wstring>{L"Picture"});
    EXPECT_EQ(dlg.GetSelectionType(), static_cast<UINT>(COleConvertDialog::convertItem));
    ASSERT_TRUE(dlg.DoConvert(item));
    CLSID c{};
    item->GetClassID(&c);
    EXPECT_EQ(c, qn::frame::CLSID_QnOlePicture);
    // Conversion changes the class alone; the packed name and bytes stay the same.
    EXPECT_EQ(qn::frame::OleItemNativeData(item), data) << "the data stay as they were";
    LONG cx = 0, cy = 0;
    item->GetCachedExtent(&cx, &cy);
    // The extent given at creation is kept. Working it out again from the picture would give 1058.
    EXPECT_EQ(cx, 3000);
    EXPECT_FALSE(dlg.DoConvert(item)) << "already of that class";
}

TEST_F(FrameOleTest, LinksListTheLinkedItemsAndUpdateBreakAndChangeThem) {
    main->OpenFrame(doc);
    COleDocument* d = Document();
    ASSERT_NE(d, nullptr);
    auto picLink = NewEntity(), goneLink = NewEntity(), embedded = NewEntity();
    // The dialog gets its links from the document, so the entities have to be attached for their
    // items to be found.
    for (auto* e : {picLink.Get(), goneLink.Get(), embedded.Get()}) e->AttachDocument(d->GetOleContainer());
    ASSERT_EQ(qn::frame::CreateOleItemFromFile(ItemOf(picLink), Path("pic.png"), true), S_OK);
    ASSERT_EQ(qn::frame::CreateOleItemFromFile(ItemOf(goneLink), Path("notes.txt"), true), S_OK);
    ASSERT_EQ(qn::frame::CreateOleItemFromFile(ItemOf(embedded), Path("data.bin"), false), S_OK);
    // Removed only after the link was made, because creating a link to a missing file fails.
    fs::remove(files / "notes.txt");
    // The picture's file changes: Update Now shows the new one.
    qn::os::RasterImage img;
    img.width = 8, img.height = 8, img.layout = qn::os::PixelLayout::Bgra8, img.stride = 32;
    // 8 x 8 pixels of 4 bytes make 256 bytes. The new width of 8 tells this picture from the first
    // one, which is 40 wide.
    img.pixels.assign(256, 200);
    ASSERT_TRUE(qn::os::EncodeImageFile(img, {}, (files / "pic.png").string()).ok());
    std::vector<std::wstring> sources;
    COleLinksDialog dlg(d, main->GetActiveView(), 0);
    ui->Push(ScriptedAnswer::DialogRun(
        COleLinksDialog::IDD,
        {Step([&](qn::ui::Dialog& dd) {
             auto* list = dd.ListView(COleLinksDialog::IDC_LINKS);
             // Column 0 holds the path of the link's source.
             for (int i = 0; i < list->GetItemCount(); ++i) sources.push_back(list->GetItemText(i, 0));
             return std::wstring();
         }),
         Act(DialogAction::ChooseRow, COleLinksDialog::IDC_LINKS, 0),
         Act(DialogAction::Press, COleLinksDialog::IDC_UPDATE_NOW),
         Act(DialogAction::ChooseRow, COleLinksDialog::IDC_LINKS, 1),
         Act(DialogAction::Press, COleLinksDialog::IDC_UPDATE_NOW),
         Act(DialogAction::Press, COleLinksDialog::IDC_BREAK_LINK), Act(DialogAction::Press, IDCANCEL)}));
    // Answers are taken in the order they were pushed. The failed update speaks first, and the
    // question about breaking the link follows.
    ui->Push(ScriptedAnswer::Box(IDOK));   // the missing file, said
    ui->Push(ScriptedAnswer::Box(IDYES));  // break the link?
    Show(dlg);
    // The embedded item is attached as well but has no source file, so it is not listed.
    EXPECT_EQ(sources, (std::vector<std::wstring>{Path("pic.png"), Path("notes.txt")}));
    EXPECT_EQ(qn::frame::OleItemPictureOf(ItemOf(picLink)).width, 8) << "updated from its file";
    // A broken link turns into a static item, which no longer depends on a file.
    EXPECT_EQ(qn::frame::OleItemType(ItemOf(goneLink)), QNOLEITEM_STATIC) << "its link broken";
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find(L"notes.txt\" cannot be found"), std::wstring::npos);
    EXPECT_EQ(dlg.Links().size(), 1u) << "a broken link leaves the list";

    // Change Source: the link follows another file, of the class that file becomes.
    COleLinksDialog again(d, main->GetActiveView(), 0);
    // With the other link broken, row 0 is the picture's link, the one still left.
    ui->Push(ScriptedAnswer::DialogRun(
        COleLinksDialog::IDD,
        {Act(DialogAction::ChooseRow, COleLinksDialog::IDC_LINKS, 0),
         Act(DialogAction::Press, COleLinksDialog::IDC_CHANGE_SOURCE), Act(DialogAction::Press, IDCANCEL)}));
    // Answers the file chooser that Change Source opens while the links dialog is still running.
    ui->Push(ScriptedAnswer::File(Path("data.bin")));
    Show(again);
    qn::Bstr link;
    ItemOf(picLink)->get_LinkPath(link.Out());
    EXPECT_EQ(link.Str(), Path("data.bin"));
    CLSID c{};
    ItemOf(picLink)->GetClassID(&c);
    // The new source is neither a picture nor a text, so the item's class changes along with its
    // path.
    EXPECT_EQ(c, qn::frame::CLSID_QnOlePackage);
}

TEST_F(FrameOleTest, PropertiesApplyOnlyScalesInRange) {
    // Stands in for an application's dialog by overriding the scale hook. It notes each call and
    // reports success, so the test sees exactly which scales got through.
    struct Recording : COlePropertiesDialog {
        using COlePropertiesDialog::COlePropertiesDialog;
        std::vector<std::pair<int, BOOL>> applied;
        BOOL OnApplyScale(IQnOleClientItem*, int scale, BOOL relative) override {
            applied.emplace_back(scale, relative);
            return TRUE;
        }
    };
    auto item = ItemOf(NewEntity());
    // No file data is needed, since the dialog works from the extent: 5000 x 2500 hundredths of a
    // millimetre is shown as 50.0 x 25.0 mm.
    item->CreateEmbedded(qn::frame::CLSID_QnOlePackage, nullptr, 0, 5000, 2500);
    // Scales from 10 to 500 percent are accepted, both ends included, as the 10 applied below
    // shows.
    Recording dlg(item, 10, 500);
    std::wstring size;
    // 501 is over the range and 9x is no number, so each brings a box and the dialog stays open,
    // even after OK. Apply then passes on 200 with the relative box still ticked, and the last OK
    // passes on 10 with it cleared.
    ui->Push(ScriptedAnswer::DialogRun(
        COlePropertiesDialog::IDD,
        {Step([&](qn::ui::Dialog& d) {
             size = d.GetDlgItemText(COlePropertiesDialog::IDC_SIZE);
             return std::wstring();
         }),
         Act(DialogAction::SetText, COlePropertiesDialog::IDC_SCALE, 0, L"501"),
         Act(DialogAction::Press, COlePropertiesDialog::IDC_APPLY),
         Act(DialogAction::SetText, COlePropertiesDialog::IDC_SCALE, 0, L"9x"), Act(DialogAction::Press, IDOK),
         Act(DialogAction::SetText, COlePropertiesDialog::IDC_SCALE, 0, L"200"),
         Act(DialogAction::Press, COlePropertiesDialog::IDC_APPLY),
         Act(DialogAction::Check, COlePropertiesDialog::IDC_RELATIVE, 0),
         Act(DialogAction::SetText, COlePropertiesDialog::IDC_SCALE, 0, L"10"), Act(DialogAction::Press, IDOK)}));
    ASSERT_EQ(Show(dlg), IDOK);
    EXPECT_EQ(size, L"50.0 x 25.0 mm");
    // The refused entries must not reach the hook, so two calls remain, in the order they were
    // made.
    EXPECT_EQ(dlg.applied, (std::vector<std::pair<int, BOOL>>{{200, TRUE}, {10, FALSE}}));
    EXPECT_EQ(Boxes().size(), 2u) << "501 and 9x are refused, with the range";
    // OK without a change applies nothing; the class library's own does not scale.
    Recording unchanged(item);
    ui->Push(ScriptedAnswer::DialogRun(COlePropertiesDialog::IDD, {Act(DialogAction::Press, IDOK)}));
    Show(unchanged);
    EXPECT_TRUE(unchanged.applied.empty());
    // The base class answers FALSE, so a program that wants scaling has to override this method.
    EXPECT_EQ(COlePropertiesDialog(item).OnApplyScale(item, 50, TRUE), FALSE);
}

}  // namespace
