// The OLE object commands and the OLE edit object, created through the module's exported
// class factory and driven the way the host drives them: a document in a frame of the
// main window (whose OLE document holds the client items), the dialogs answered by the
// scripted UI driver, the desktop opener replaced by one that writes down what it was
// asked to open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../framework/module_command_host.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "qn/frame/ole.h"
#include "qn/kernel/ole.h"
#include "qn/kernel/walk.h"
#include "qn/os/image.h"
#include "qn/os/shell.h"

namespace fs = std::filesystem;

namespace {

using qn::testing::ModuleCommandTest;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;

// Names the message box shown when an insertion is refused. The refusal test counts boxes with
// this id, so the cancelled row can prove that no such box appeared.
constexpr UINT kIdsInsertFailed = 6082;
// No test registers this class. The open test also spells it out as text in the message it
// expects, so the two must be changed together.
constexpr CLSID kUnknownClass = qn::guid("{1E0D7C55-0A8B-4F3A-8F61-2C9B7E4D3A10}");
// The application's own three document-server classes.
constexpr CLSID kOwnClasses[] = {qn::guid("{6A3E2B71-0C94-4F5E-9D2A-5B8C1E7F4A10}"),
                                 qn::guid("{9E4B27D0-5C13-4A8E-B6F2-31D07A9C58E4}"),
                                 qn::guid("{C3F81A6E-0B27-4D95-8E4C-7A2D59B1F036}")};

// The value comes before the text here, but after it in the DialogAction that is built. Most steps
// need at most one of the two, so a call can leave the rest at their defaults.
DialogAction Act(DialogAction::Kind kind, UINT control, int value = 0, std::wstring text = {}) {
    return DialogAction{kind, control, std::move(text), value, nullptr};
}
// Makes a step that runs code while the dialog is on screen, the only time its lists can be read.
// The callers capture locals by reference, so those locals must live until RunCommand has
// returned.
DialogAction Step(std::function<std::wstring(qn::ui::Dialog&)> run) {
    DialogAction a;
    a.kind = DialogAction::Custom;
    a.run = std::move(run);
    return a;
}

// Reads in binary so that picture bytes arrive unchanged. A file that cannot be opened gives an
// empty vector, not an error.
std::vector<std::uint8_t> FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds a main frame with an open document, a folder of sample files and a host that knows the
// open command and the edit object. A test adds entities with AddOle, selects them, queues the
// dialog answers and only then runs the command. It ends with checks on the drawing, the undo
// count, the box log and the opened paths.
class OleCommands : public ModuleCommandTest {
protected:
    void SetUp() override {
        ModuleCommandTest::SetUp();
        main = std::make_unique<CQnMainFrame>();
        // The frame must open the document before it can be asked for its active one. The pointer
        // kept from it is borrowed, and TearDown clears it before the frame goes.
        main->OpenFrame(doc);
        document = dynamic_cast<COleDocument*>(main->GetActiveDocument());
        ASSERT_NE(document, nullptr);
        files = fs::absolute("ole-files");
        // The folder may remain from an earlier test. Both sample files are written afresh each
        // time, so a test that renames or adds files does not disturb the next.
        fs::create_directories(files);
        qn::os::RasterImage img;
        // A row is 40 pixels of 4 bytes, hence the stride of 160, and the loop below appends 40 x
        // 20 = 800 pixels. In blue, green, red, alpha order each one is opaque blue.
        img.width = 40, img.height = 20, img.layout = qn::os::PixelLayout::Bgra8, img.stride = 160;
        for (int i = 0; i < 800; ++i) img.pixels.insert(img.pixels.end(), {255, 0, 0, 255});
        ASSERT_TRUE(qn::os::EncodeImageFile(img, {}, (files / "pic.png").string()).ok());
        std::ofstream(files / "notes.txt") << "some notes";
        // The replacement captures this fixture, so it must be taken out again before the fixture
        // dies. The opener it displaces is kept for that.
        oldOpener = qn::os::SetDesktopOpener([this](const std::string& p) {
            opened.push_back(p);
            return S_OK;
        });
        // These two registrations let a double-click travel the whole way: the host makes the edit
        // object for an OLE entity, and the command that this object asks for is found under this
        // name.
        host->RegisterCommand(L"QN_DFT_OpenOLEObj", CLSID_QnOleOpen, {}, {},
                              [](IQnCommand** out) { return qn::testing::CreateModuleCommand(CLSID_QnOleOpen, out); });
        host->RegisterEditObject(DbKindOleEntity, CLSID_QnOleEditObject,
                                 [](IQnEditObject** out) { return NewEditObject(out); });
    }
    // Order matters here. The opener goes back first because it points into the fixture, the
    // running command is finished while the frame still exists, and the base class is torn down
    // last. The template list belongs to the application object, so one test's entries would
    // otherwise show up in the next.
    void TearDown() override {
        qn::os::SetDesktopOpener(std::move(oldOpener));
        AfxGetApp()->docTemplates.clear();
        document = nullptr;
        if (host) host->Finish();
        main.reset();
        ModuleCommandTest::TearDown();
    }
    // Goes through the module's exported entry point, as COM would, so the class must be known to
    // the factory as well as work. If the factory cannot be had, the error is returned and the out
    // pointer is not written.
    static HRESULT NewEditObject(IQnEditObject** out) {
        const auto& m = qn::testing::OrvandelModule();
        ComPtr<IClassFactory> f;
        HRESULT hr = m.DllGetClassObject(CLSID_QnOleEditObject, IID_IClassFactory, f.ReleaseAndGetVoid());
        if (FAILED(hr)) return hr;
        return f->CreateInstance(nullptr, QN_IID(IQnEditObject), reinterpret_cast<void**>(out));
    }

    // Gives the container that holds a sheet's entities: the current sheet without a name,
    // otherwise the sheet whose name matches exactly. The search runs through all sheets, so with
    // equal names the last would win.
    ComPtr<IQnDbObjMgr> Space(const wchar_t* sheetName = nullptr) {
        ComPtr<IQnDbPaper> paper;
        if (!sheetName) {
            db->GetCurPaper(&paper);
        } else {
            ComPtr<IQnDbObjMgr> sheets;
            db->GetPaperMgr(&sheets);
            for (const ComPtr<IQnDbObject>& o : qn::Items(sheets)) {
                auto p = QueryTo<IQnDbPaper>(o.Get());
                qn::Bstr n;
                if (p) p->get_Name(n.Out());
                if (n.Str() == sheetName) paper = p;
            }
        }
        ComPtr<IQnDbBlockDef> space;
        if (paper) paper->get_SpaceBlock(&space);
        return QueryTo<IQnDbObjMgr>(space.Get());
    }
    // An OLE entity of the drawing's set-up (outside the undo stack), attached to the
    // document as the host attaches what it adds.
    ComPtr<IQnDbOleEntity> AddOle(std::function<void(IQnOleClientItem*)> make, double l = 0, double t = 20,
                                  double r = 40, double b = 0, IQnDbObjMgr* space = nullptr) {
        ComPtr<IQnClassFactoryList> f = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        f->CreateDbObject(DbKindOleEntity, nullptr, &u);
        auto e = QueryTo<IQnDbOleEntity>(u.Get());
        // The item's class and document are set before the callback fills the item. The rectangle
        // follows, so the one given here stands whatever the filling did. Its order is left, top,
        // right, bottom with y pointing up: the defaults 0, 20, 40, 0 are 40 wide and 20 high.
        e->SetClientItemClass(qn::Bstr(L"CQnDftOleClientItem").Get());
        e->AttachDocument(document->GetOleContainer());
        make(ItemOf(e));
        e->SetItemRect(l, t, r, b);
        auto obj = QueryTo<IQnDbObject>(e.Get());
        // No transaction runs here, so the status is set by hand. LiveOle looks only at live
        // objects and would otherwise pass over the entity.
        obj->SetStatus(QNSTATUS_LIVE);
        (space ? ComPtr<IQnDbObjMgr>(space) : Space())->AddTail(obj, nullptr);
        return e;
    }
    std::function<void(IQnOleClientItem*)> FromFile(const char* name, bool link) {
        // An ASSERT leaves only the function it stands in. If the file cannot be loaded, the test
        // is marked as failed but AddOle still goes on to place the entity.
        return [this, name, link](IQnOleClientItem* i) {
            ASSERT_EQ(qn::frame::CreateOleItemFromFile(i, Path(name), link), S_OK);
        };
    }
    static ComPtr<IQnOleClientItem> ItemOf(IQnDbOleEntity* e) {
        ComPtr<IQnOleClientItem> item;
        e->GetClientItem(&item);
        return item;
    }
    static CLSID ClassOf(IQnDbOleEntity* e) {
        CLSID c{};
        e->GetItemClassID(&c);
        return c;
    }
    static std::array<double, 4> Rect(IQnDbOleEntity* e) {
        std::array<double, 4> r{};
        e->GetItemRect(&r[0], &r[1], &r[2], &r[3]);
        return r;
    }
    // Replaces the current selection instead of adding to it, by editing the session's own
    // collection. An empty list therefore deselects everything.
    void Select(std::vector<IQnDbOleEntity*> entities) {
        ComPtr<IQnSelectionSet> set(GetDocumentPreselection());
        ComPtr<IQnDbObjColl> coll;
        set->GetObjColl(&coll);
        coll->RemoveAll();
        for (auto* e : entities) coll->AddTail(QueryTo<IQnDbObject>(e).Get(), nullptr);
    }
    IQnSelectionSet* GetDocumentPreselection() {
        auto s = QueryTo<IQnDftSession>(session.Get());
        ComPtr<IQnSelectionSet> set;
        s->GetSelectionSet(&set);
        return set.Get();  // the session holds it
    }
    LONG Selected() {
        ComPtr<IQnDbObjColl> coll;
        GetDocumentPreselection()->GetObjColl(&coll);
        // Starts at -1 so that a count that was never written cannot pass for an empty selection,
        // which the tests expect as 0.
        LONG n = -1;
        coll->GetCount(&n);
        return n;
    }
    // Erased entities are left out by the status filter and other kinds of object by the query.
    // The container's order is kept, and the insert test relies on that when it takes the last
    // entry as the newest.
    std::vector<ComPtr<IQnDbOleEntity>> LiveOle(IQnDbObjMgr* space = nullptr) {
        std::vector<ComPtr<IQnDbOleEntity>> out;
        for (const ComPtr<IQnDbObject>& o :
             qn::StatusItems(space ? ComPtr<IQnDbObjMgr>(space) : Space(), QNSTATUS_LIVE))
            if (auto e = QueryTo<IQnDbOleEntity>(o.Get())) out.push_back(e);
        return out;
    }
    // Returns the texts of all message boxes logged since the log was last cleared. A test that
    // runs several commands must clear it before each, or it will count earlier boxes again.
    static std::vector<std::wstring> Boxes() {
        std::vector<std::wstring> out;
        for (auto& e : qn::ui::Service::Get().Log())
            if (e.kind == CallKind::MessageBox) out.push_back(e.text);
        return out;
    }
    std::wstring Path(const char* name) const { return qn::FromUtf8((files / name).string()); }
    ComPtr<IQnOperationStack> Stack() {
        ComPtr<IQnOperationStack> s;
        session->GetOperationStack(&s);
        return s;
    }
    // The insert dialog run from a file: link or embed.
    void AnswerInsertFromFile(const std::wstring& path, bool link) {
        // The steps are played in this order: choose the file mode, name the file, tick the link
        // box if wanted, then confirm. They are only queued here, so this has to be called before
        // RunCommand.
        std::vector<DialogAction> acts = {Act(DialogAction::Check, COleInsertDialog::IDC_CREATE_FROM_FILE, 1),
                                          Act(DialogAction::SetText, COleInsertDialog::IDC_FILE, 0, path)};
        if (link) acts.push_back(Act(DialogAction::Check, COleInsertDialog::IDC_LINK, 1));
        acts.push_back(Act(DialogAction::Press, IDOK));
        ui->Push(ScriptedAnswer::DialogRun(COleInsertDialog::IDD, std::move(acts)));
    }

    std::unique_ptr<CQnMainFrame> main;
    COleDocument* document = nullptr;
    fs::path files;
    std::vector<std::string> opened;
    qn::os::DesktopOpener oldOpener;
};

// --- insert ------------------------------------------------------------------------------
TEST_F(OleCommands, InsertEmbedsOrLinksAFileAsOneUndoStep) {
    struct Row {
        const char* file;
        bool link;
        LONG type;
        CLSID clsid;
        double width, height;  // the rectangle: the item's extent in millimetres
    };
    // The picture's size follows from its pixels at 96 to the inch: 40 / 96 x 25.4 = 10.58 and 20
    // / 96 x 25.4 = 5.29. The text document is expected to be one inch square.
    const Row rows[] = {
        {"pic.png", false, QNOLEITEM_EMBEDDED, qn::frame::CLSID_QnOlePicture, 10.58, 5.29},
        {"pic.png", true, QNOLEITEM_LINKED, qn::frame::CLSID_QnOlePicture, 10.58, 5.29},
        {"notes.txt", false, QNOLEITEM_EMBEDDED, qn::frame::CLSID_QnOleTextDocument, 25.4, 25.4},
    };
    LONG steps = UndoSteps();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + (r.link ? " linked" : " embedded"));
        AnswerInsertFromFile(Path(r.file), r.link);
        ASSERT_EQ(RunCommand(L"QN_OleInsert", CLSID_QnOleInsert), S_OK);
        EXPECT_FALSE(host->Running());
        // Counting up by exactly one in each round catches both an insertion that records nothing
        // and one that is split into several steps.
        EXPECT_EQ(UndoSteps(), ++steps);
        auto live = LiveOle();
        ASSERT_FALSE(live.empty());
        auto e = live.back();
        LONG type = 0;
        ItemOf(e)->GetItemType(&type);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(ClassOf(e), r.clsid);
        EXPECT_TRUE(document->HasItem(ItemOf(e))) << "the item lives in the frame's document";
        auto rc = Rect(e);
        EXPECT_NEAR(rc[2] - rc[0], r.width, 0.01);
        // Top minus bottom, because y points up. The other way round the height would come out
        // negative.
        EXPECT_NEAR(rc[1] - rc[3], r.height, 0.01);
        host->Finish();
    }
    // Undo takes the last one out of the drawing; redo brings it back.
    ASSERT_EQ(Stack()->Undo(), S_OK);
    // Three rows were inserted, so undoing the text document leaves the two pictures.
    EXPECT_EQ(LiveOle().size(), 2u);
    ASSERT_EQ(Stack()->Do(), S_OK);
    EXPECT_EQ(LiveOle().size(), 3u);
}

TEST_F(OleCommands, InsertRefusesTheApplicationsOwnFilesByNameOrContentAndLeavesNoItem) {
    // A native drawing under another name, and a file of an own extension in capitals.
    ComPtr<IQnDocument> other;
    ASSERT_EQ(server->CreateDocument(nullptr, &other), S_OK);
    ASSERT_EQ(other->SaveAs(qn::Bstr(Path("plan.dat")).Get()), S_OK);
    // The drawing is closed before the insertion is tried, so only the saved file remains for the
    // dialog to name.
    server->CloseDocument(other);
    other = nullptr;
    std::ofstream(files / "PART.JVK") << "not even a drawing";
    struct Row {
        const char* name;
        std::wstring path;
        bool refused;  // box 6082; otherwise the dialog was cancelled
    };
    const Row rows[] = {{"native content", Path("plan.dat"), true},
                        {"own extension in capitals", Path("PART.JVK"), true},
                        {"cancelled", L"", false}};
    // Gives each row something to select and a known baseline: one live entity before the command
    // and still one after it.
    auto selected = AddOle(FromFile("notes.txt", false));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Selected again for every row, since the command empties the selection even when it
        // inserts nothing.
        Select({selected});
        qn::ui::Service::Get().ClearLog();
        const int itemsBefore = document->GetItemCount();
        const LONG steps = UndoSteps();
        if (r.refused)
            AnswerInsertFromFile(r.path, false);
        else
            ui->Push(ScriptedAnswer::Cancel(CallKind::Dialog));
        ASSERT_EQ(RunCommand(L"QN_OleInsert", CLSID_QnOleInsert), S_OK);
        EXPECT_EQ(UiCalls(CallKind::MessageBox, kIdsInsertFailed), r.refused ? 1 : 0);
        EXPECT_EQ(UndoSteps(), steps) << "nothing recorded";
        EXPECT_EQ(LiveOle().size(), 1u);
        EXPECT_EQ(document->GetItemCount(), itemsBefore) << "no client item left behind";
        EXPECT_EQ(Selected(), 0) << "the selection is cleared first";
        host->Finish();
    }
}

TEST_F(OleCommands, InsertNewLeavesOutTheFactoriesAndOwnClassesAndOpensTheNewObject) {
    // Templates with and without an object factory; the own classes, registered as
    // insertable, are left out too.
    const CLSID factory = qn::guid("{4B3C2D1E-0F9A-4B8C-9D7E-6F5A4B3C2D1E}");
    AfxGetApp()->docTemplates = {{L"Sheet set", GUID_NULL}, {L"Drawing", factory}};
    // All four classes are marked insertable, so each would qualify for the list by its
    // registration. If one is absent from it, the exclusion has worked.
    auto& reg = qn::Registry::ClassesRoot();
    for (CLSID c : {factory, kOwnClasses[0], kOwnClasses[1], kOwnClasses[2]}) {
        const std::wstring key = L"CLSID\\" + qn::GuidToString(c);
        reg.SetValue(key, L"", L"Own " + qn::GuidToString(c).substr(1, 4));
        reg.CreateKey(key + L"\\Insertable");
    }
    UINT excludedCount = 0;
    std::vector<std::wstring> offered;
    // The first step looks at the open dialog before anything is chosen. Rows count from zero, so
    // row 2 of Package, Picture, Text Document is the text document that the class check below
    // expects.
    ui->Push(ScriptedAnswer::DialogRun(
        COleInsertDialog::IDD,
        {Step([&](qn::ui::Dialog& d) {
             auto& dlg = dynamic_cast<COleInsertDialog&>(d);
             excludedCount = dlg.m_io.cClsidExclude;
             for (auto& c : dlg.OfferedClasses()) offered.push_back(c.name);
             return std::wstring();
         }),
         Act(DialogAction::ChooseRow, COleInsertDialog::IDC_OBJECT_TYPES, 2), Act(DialogAction::Press, IDOK)}));
    ASSERT_EQ(RunCommand(L"QN_OleInsert", CLSID_QnOleInsert), S_OK);
    // The template with a null factory must not take up a slot: 1 factory + 3 own classes = 4, not
    // 5.
    EXPECT_EQ(excludedCount, 4u) << "one factory and the three own classes: only filled slots";
    EXPECT_EQ(offered, (std::vector<std::wstring>{L"Package", L"Picture", L"Text Document"}));
    auto live = LiveOle();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(ClassOf(live[0]), qn::frame::CLSID_QnOleTextDocument);
    // The new object was opened for editing: its verb recorded, and the host said there is
    // no file to open; nothing was started.
    LONG count = 0, last = 0;
    ItemOf(live[0])->GetVerbLog(&count, &last);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(last, OLEIVERB_OPEN);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(L"holds no file"), std::wstring::npos);
    EXPECT_TRUE(opened.empty());
    // Every wait cursor that was put up must have been taken down again, also on the way that ends
    // in a message box.
    EXPECT_EQ(AfxGetApp()->WaitCursorCount(), 0);
}

// --- convert -------------------------------------------------------------------------------
TEST_F(OleCommands, ConvertRecordsTheNewClassAsOneModifyThatUndoes) {
    // Wraps the picture file in a package, so that there is a class to convert from and a picture
    // inside to convert to.
    auto e = AddOle([this](IQnOleClientItem* i) {
        auto data = qn::frame::PackOleFile(L"pic.png", FileBytes(files / "pic.png"));
        i->CreateEmbedded(qn::frame::CLSID_QnOlePackage, data.data(), static_cast<ULONG>(data.size()), 0, 0);
    });
    // Cancelled: nothing recorded.
    Select({e});
    ui->Push(ScriptedAnswer::Cancel(CallKind::Dialog));
    ASSERT_EQ(RunCommand(L"QN_OleConvert", CLSID_QnOleConvert), S_OK);
    EXPECT_EQ(UndoSteps(), 0);
    host->Finish();
    // The selection is made anew because it cannot be counted on to survive the cancelled run.
    Select({e});
    ui->Push(ScriptedAnswer::DialogRun(
        COleConvertDialog::IDD,
        {Act(DialogAction::ChooseRow, COleConvertDialog::IDC_TYPES, 0), Act(DialogAction::Press, IDOK)}));
    ASSERT_EQ(RunCommand(L"QN_OleConvert", CLSID_QnOleConvert), S_OK);
    EXPECT_EQ(UndoSteps(), 1);
    EXPECT_EQ(ClassOf(e), qn::frame::CLSID_QnOlePicture);
    EXPECT_EQ(Selected(), 0);
    EXPECT_TRUE(document->HasItem(ItemOf(e))) << "the entity keeps its item";
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(ClassOf(e), qn::frame::CLSID_QnOlePackage);
    ASSERT_EQ(Stack()->Do(), S_OK);
    EXPECT_EQ(ClassOf(e), qn::frame::CLSID_QnOlePicture);
    host->Finish();
    // Two objects selected, or a picture with no object behind it: no dialog at all.
    auto pic = AddOle([](IQnOleClientItem* i) {
        // A single pixel is enough: a static picture has no class that could be converted.
        std::vector<BYTE> px = {0, 0, 0, 255};
        i->CreateStatic(1, 1, px.data());
    });
    for (auto sel : {std::vector<IQnDbOleEntity*>{e, pic}, std::vector<IQnDbOleEntity*>{pic}}) {
        Select(sel);
        // With the log emptied first, a size of 0 proves that neither a dialog nor a message box
        // came up.
        qn::ui::Service::Get().ClearLog();
        ASSERT_EQ(RunCommand(L"QN_OleConvert", CLSID_QnOleConvert), S_OK);
        EXPECT_EQ(qn::ui::Service::Get().Log().size(), 0u);
        host->Finish();
    }
    EXPECT_EQ(UndoSteps(), 1);
}

// --- links -------------------------------------------------------------------------------
TEST_F(OleCommands, LinksShowTheLiveLinksOfEverySheetAndPutErasedItemsBack) {
    // Three links, each for its own case: one on the current sheet, one on another sheet, and one
    // that is erased next. Only the first two may be listed.
    auto here = AddOle(FromFile("pic.png", true));
    auto otherSheet = AddOle(FromFile("notes.txt", true), 0, 20, 40, 0, Space(L"Layout1"));
    auto erased = AddOle(FromFile("pic.png", true));
    // The third is erased by an undoable step: its item stays in the document.
    ComPtr<IQnTransaction> t;
    session->CreateTransaction(&t);
    t->Begin(0);
    t->RemoveDbObject(QueryTo<IQnDbObject>(erased.Get()), 0);
    ASSERT_EQ(t->Commit(0), S_OK);
    // Keeps the items themselves and their order, so that the check after the command can compare
    // them one by one. Equal counts alone would not reveal a swapped or recreated item.
    const auto itemsBefore = document->GetClientItems();
    ASSERT_EQ(itemsBefore.size(), 3u);
    std::vector<std::wstring> listed;
    // The list is read before the link is broken, so it still shows both. Row 1 is then notes.txt,
    // the link on the other sheet.
    ui->Push(ScriptedAnswer::DialogRun(
        COleLinksDialog::IDD,
        {Step([&](qn::ui::Dialog& d) {
             auto* list = d.ListView(COleLinksDialog::IDC_LINKS);
             for (int i = 0; i < list->GetItemCount(); ++i) listed.push_back(list->GetItemText(i, 0));
             return std::wstring();
         }),
         Act(DialogAction::ChooseRow, COleLinksDialog::IDC_LINKS, 1),
         Act(DialogAction::Press, COleLinksDialog::IDC_BREAK_LINK), Act(DialogAction::Press, IDCANCEL)}));
    // Answers the question raised by breaking the link. It is queued behind the dialog run because
    // it is asked while that dialog is open.
    ui->Push(ScriptedAnswer::Box(IDYES));
    ASSERT_EQ(RunCommand(L"QN_OleLinks", CLSID_QnOleLinks), S_OK);
    EXPECT_EQ(listed, (std::vector<std::wstring>{Path("pic.png"), Path("notes.txt")}));
    LONG type = 0;
    ItemOf(otherSheet)->GetItemType(&type);
    EXPECT_EQ(type, QNOLEITEM_STATIC) << "the link on the other sheet was broken";
    // Every item is back, in its order.
    auto after = document->GetClientItems();
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i].Get(), itemsBefore[i].Get());
    // The single step is the erasing transaction above. Breaking a link adds none, so the undo
    // further down reaches the erase directly.
    EXPECT_EQ(UndoSteps(), 1) << "the links record nothing";
    host->Finish();
    // Undoing the erase shows the third link again.
    ASSERT_EQ(Stack()->Undo(), S_OK);
    listed.clear();
    ui->Push(ScriptedAnswer::DialogRun(COleLinksDialog::IDD,
                                       {Step([&](qn::ui::Dialog& d) {
                                            listed.resize(d.ListView(COleLinksDialog::IDC_LINKS)->GetItemCount());
                                            return std::wstring();
                                        }),
                                        Act(DialogAction::Press, IDCANCEL)}));
    ASSERT_EQ(RunCommand(L"QN_OleLinks", CLSID_QnOleLinks), S_OK);
    // The broken link is static by now and no longer counts. The link on the current sheet and the
    // restored one make 2.
    EXPECT_EQ(listed.size(), 2u) << "the picture link and the one brought back";
}

// --- properties ----------------------------------------------------------------------------
TEST_F(OleCommands, PropertiesScaleTheRectangleReadAtTheStartAndTheChangeUndoes) {
    auto e = AddOle(FromFile("notes.txt", false), 0, 20, 40, 0);
    Select({e});
    // Applies 200 and then confirms with 50. The start is 40 x 20 about (20, 10), so half of it is
    // 20 x 10, that is 10, 15, 30, 5. Had the scales been multiplied, the rectangle would be back
    // at 0, 20, 40, 0.
    ui->Push(ScriptedAnswer::DialogRun(
        COlePropertiesDialog::IDD,
        {Act(DialogAction::SetText, COlePropertiesDialog::IDC_SCALE, 0, L"200"),
         Act(DialogAction::Press, COlePropertiesDialog::IDC_APPLY),
         Act(DialogAction::SetText, COlePropertiesDialog::IDC_SCALE, 0, L"50"), Act(DialogAction::Press, IDOK)}));
    ASSERT_EQ(RunCommand(L"QN_OleProperties", CLSID_QnOleProperties), S_OK);
    // Half the size it had when the dialog opened, about its centre: not 200 % of 50 %.
    EXPECT_EQ(Rect(e), (std::array<double, 4>{10, 15, 30, 5}));
    // Apply and OK both changed the rectangle, yet they share one step, so a single undo returns
    // to the size from before the dialog.
    EXPECT_EQ(UndoSteps(), 1);
    EXPECT_EQ(Selected(), 0);
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(Rect(e), (std::array<double, 4>{0, 20, 40, 0}));
    ASSERT_EQ(Stack()->Do(), S_OK);
    EXPECT_EQ(Rect(e), (std::array<double, 4>{10, 15, 30, 5}));
    host->Finish();
    // Applying 100 leaves it as it was: nothing to record.
    Select({e});
    ui->Push(ScriptedAnswer::DialogRun(
        COlePropertiesDialog::IDD,
        {Act(DialogAction::SetText, COlePropertiesDialog::IDC_SCALE, 0, L"100"),
         Act(DialogAction::Press, COlePropertiesDialog::IDC_APPLY), Act(DialogAction::Press, IDOK)}));
    ASSERT_EQ(RunCommand(L"QN_OleProperties", CLSID_QnOleProperties), S_OK);
    // Still the one step from the first run, which the redo had put back in place.
    EXPECT_EQ(UndoSteps(), 1);
}

// --- open --------------------------------------------------------------------------------
TEST_F(OleCommands, OpenRunsNothingAStoredItemNamesAndSaysWhy) {
    auto missing = AddOle(FromFile("notes.txt", true));
    auto unknown = AddOle([](IQnOleClientItem* i) {
        auto d = qn::frame::PackOleFile(L"setup.exe", {'M', 'Z'});
        i->CreateEmbedded(kUnknownClass, d.data(), static_cast<ULONG>(d.size()), 0, 0);
    });
    auto there = AddOle(FromFile("pic.png", true));
    // The link to notes.txt had to be made while the file was there. Moving the file afterwards is
    // what turns it into a missing target.
    fs::rename(files / "notes.txt", files / "moved.txt");
    struct Row {
        const char* name;
        IQnDbOleEntity* entity;
        int answer;  // 0: no question
        const wchar_t* said;
        bool opens;
    };
    const Row rows[] = {
        {"linked file missing", missing, 0, L"cannot be found", false},
        {"unknown class", unknown, 0, L"{1E0D7C55-0A8B-4F3A-8F61-2C9B7E4D3A10}. Nothing was run.", false},
        {"linked, declined", there, IDNO, L"Open the linked file", false},
        {"linked, agreed", there, IDYES, L"Open the linked file", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        opened.clear();
        qn::ui::Service::Get().ClearLog();
        Select({r.entity});
        // An answer is queued only where a question is expected. A leftover one would be taken by
        // the next row's box.
        if (r.answer) ui->Push(ScriptedAnswer::Box(r.answer));
        ASSERT_EQ(RunCommand(L"QN_OleOpen", CLSID_QnOleOpen), S_OK);
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(r.said), std::wstring::npos) << qn::ToUtf8(boxes[0]);
        EXPECT_EQ(opened,
                  r.opens ? std::vector<std::string>{(files / "pic.png").string()} : std::vector<std::string>{});
        EXPECT_EQ(Selected(), 0);
        host->Finish();
    }
    // Not exactly one OLE object: nothing happens.
    Select({missing, there});
    qn::ui::Service::Get().ClearLog();
    ASSERT_EQ(RunCommand(L"QN_OleOpen", CLSID_QnOleOpen), S_OK);
    EXPECT_TRUE(Boxes().empty());
    // Both objects stay selected. The selection is cleared only when the command has exactly one
    // object to work on.
    EXPECT_EQ(Selected(), 2);
}

// --- the edit object -----------------------------------------------------------------------
TEST_F(OleCommands, TheEditObjectNamesItsMenuAndLeavesWhatIsNotItsOwn) {
    ComPtr<IQnEditObject> eo;
    ASSERT_EQ(NewEditObject(&eo), S_OK);
    EXPECT_EQ(eo->SetCmdContext(nullptr), E_INVALIDARG);
    for (LONG mode : {QNEDITMODE_POPMENU, QNEDITMODE_DCLICK}) {
        eo->SetEditMode(mode);
        qn::Bstr name;
        ASSERT_EQ(eo->GetRKeyEditMenu(name.Out()), S_OK);
        EXPECT_EQ(name.Str(), L"CMENU_DEFAULT_OLEOBJ");
    }
    // A marker that is neither null nor a real string and is never read through. Finding it
    // unchanged proves that the call did not write to its out parameter.
    BSTR untouched = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(eo->GetGripFloatMenu(nullptr, &untouched), S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
    ComPtr<IQnMenu> menus;
    EXPECT_EQ(eo->GetContexualMenus(&menus), S_FALSE);
    EXPECT_EQ(eo->SetChoiceMenuID(qn::Bstr(L"1").Get()), E_NOTIMPL);
    LONG action = 0;
    EXPECT_EQ(eo->GetDblClickAction(&action), S_OK);
    EXPECT_EQ(action, QNDBLCLICKACTION_USER);
    // Without a context a double-click does nothing, harmlessly.
    EXPECT_EQ(eo->EditObject(), S_FALSE);
    // With the host's context: nothing to do in the menu mode, and a double-click on what
    // is not exactly one OLE object, or on one of the application's own drawings, sends
    // nothing.
    ASSERT_EQ(eo->SetCmdContext(host->Context()), S_OK);
    // Two entities, so that one selection can hold a single object for the menu mode and another
    // can hold two for the double-click.
    auto a = AddOle(FromFile("pic.png", true));
    auto b = AddOle(FromFile("pic.png", true));
    eo->SetEditMode(QNEDITMODE_POPMENU);
    Select({a});
    EXPECT_EQ(eo->EditObject(), S_OK);
    eo->SetEditMode(QNEDITMODE_DCLICK);
    Select({a, b});
    EXPECT_EQ(eo->EditObject(), S_FALSE);
    for (CLSID own : kOwnClasses) {
        SCOPED_TRACE(qn::ToUtf8(qn::GuidToString(own)));
        // The class alone decides here, so the item is embedded without any data.
        auto mine = AddOle([own](IQnOleClientItem* i) { i->CreateEmbedded(own, nullptr, 0, 0, 0); });
        Select({mine});
        EXPECT_EQ(eo->EditObject(), S_FALSE);
    }
    // Checked once after all the cases: none of them may have sent a message or left a command
    // waiting in the host.
    EXPECT_TRUE(HostMessages(MSG_SEND_ENVELOPE).empty());
    EXPECT_TRUE(host->PendingRuns().empty());
}

TEST_F(OleCommands, ADoubleClickOnAnOleObjectRunsTheOpenCommandThroughTheHost) {
    auto e = AddOle(FromFile("pic.png", true), 0, 20, 40, 0);
    // Queued before the double-click, because opening a linked file asks for consent first.
    ui->Push(ScriptedAnswer::Box(IDYES));
    std::wstring why;
    // The point (0, 10) lies on the middle of the left edge of the rectangle 0, 20, 40, 0, so the
    // click hits the entity.
    ASSERT_EQ(host->DoubleClick(0, 10, &why), S_OK) << qn::ToUtf8(why);
    // The requested command is carried out here, so the message and opener checks have to come
    // after this call.
    host->RunPending();
    auto envelopes = HostMessages(MSG_SEND_ENVELOPE);
    ASSERT_EQ(envelopes.size(), 1u);
    auto runs = HostMessages(MSG_RUN_COMMAND);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].sParam, L"QN_DFT_OpenOLEObj");
    EXPECT_EQ(opened, std::vector<std::string>{(files / "pic.png").string()});
    // Starts at -9 because the primary verb is 0. A variable starting at 0 would pass the check
    // even if no verb had been written to it.
    LONG count = 0, last = -9;
    ItemOf(e)->GetVerbLog(&count, &last);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(last, OLEIVERB_PRIMARY);
}

}  // namespace
