// Copy, copy with base point and cut, created through the module's exports and run by the
// framework's host runner on a kernel document shown in the host's main window; what they
// put on the clipboard is read back as paste reads it (the native storage and its
// identification record, "Embed Source" with its DXF "Contents" and parameters, the
// preview, the texts). The copy rules (clipboard/copy_set.h) are compiled in and checked
// with case tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clipboard/copy_set.h"
#include "framework/kernel_objects.h"
#include "qn/cmdkernel/cfidinfo.h"
#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/frame/frame.h"
#include "qn/kernel/frame.h"
#include "qn/kernel/walk.h"
#include "qn/kernel/ole.h"
#include "qn/memstream.h"
#include "qn/os/clipboard.h"
#include "qn/os/dxf.h"
#include "qn/os/host.h"
#include "qn/os/storage.h"

#include "../framework/module_command_host.h"

// Fontconfig keeps its caches for the process (text is rendered in the previews).
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer takes one "leak:" pattern from each line and drops a reported leak when a
    // frame of its stack matches the module or function named. The entries must stay narrow, since
    // a broader pattern would also hide leaks of the clipboard code tested here.
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

namespace fs = std::filesystem;
using qn::cmd::Input;
using qn::testing::ModuleCommandTest;
using qn::ui::ScriptedAnswer;

const std::wstring kCopy = L"QN_DFT_copy", kCopyBase = L"QN_DFT_copybase", kCut = L"QN_DFT_cut";

ComPtr<IQnClassFactoryList> Factories() { return ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL()); }

ComPtr<IXYZ> Point(double x, double y, double z = 0) {
    ComPtr<IUnknown> u;
    Factories()->CreateSupportObject(SupportKindPoint, nullptr, &u);
    auto p = QueryTo<IXYZ>(u.Get());
    p->PutXYZ(x, y, z);
    return p;
}

// Creates a database object of the given kind and hands it back as the interface asked for. The
// object belongs to no drawing until Add or a container takes it. A failed creation is recorded
// with the kind, but the test runs on, because EXPECT does not stop it.
template <class Itf>
ComPtr<Itf> Make(LONG kind) {
    ComPtr<IUnknown> u;
    EXPECT_EQ(Factories()->CreateDbObject(kind, nullptr, &u), S_OK) << kind;
    return QueryTo<Itf>(u.Get());
}

// What one clipboard generation holds, read as paste reads it.
struct Clip {
    qn::os::ClipboardContent content;
    std::uint64_t generation = 0;
    // Takes the whole clipboard content at one moment, so later checks on the same Clip do not
    // depend on what is written afterwards. A failed read is recorded and the Clip is still
    // returned.
    static Clip Read() {
        Clip c;
        EXPECT_EQ(qn::os::ReadClipboard(&c.content), S_OK);
        c.generation = c.content.Generation();
        return c;
    }
    // Has and Storage both turn a name into a format number here, so a format found by one is the
    // format opened by the other.
    static UINT Format(const wchar_t* name) { return qn::os::RegisterClipboardFormat(name); }
    bool Has(const wchar_t* name) const { return content.Has(Format(name)); }
    ComPtr<IStorage> Storage(const wchar_t* name) const {
        ComPtr<IStorage> s;
        EXPECT_EQ(content.GetStorage(Format(name), &s), S_OK) << qn::ToUtf8(name);
        return s;
    }
};

// Reads a stream of the storage to its end. A stream that cannot be opened gives an empty vector,
// the same as a stream without bytes, so callers check the size before they look at offsets.
std::vector<std::uint8_t> StreamBytes(IStorage* stg, const wchar_t* name) {
    ComPtr<IStream> s;
    std::vector<std::uint8_t> out;
    // Structured storage demands exclusive sharing when a stream is opened, even for reading.
    if (FAILED(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s)) || !s) return out;
    std::uint8_t buf[65536];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) out.insert(out.end(), buf, buf + got);
    return out;
}

// Puts four bytes together lowest first, whatever the byte order of the machine: 92 10 00 00 in
// hexadecimal gives 0x1092, which is 4242. The top byte is widened to unsigned before its shift,
// since 0x80 or more moved up 24 places does not fit an int. The caller must have four bytes
// there.
std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
// Collects eight bytes lowest first into an integer and copies the bits into a double. Six zero
// bytes followed by 14 40 in hexadecimal give 0x4014000000000000, which is 5.0. Copying with
// memcpy needs no alignment of p, which a cast of the pointer would.
double F64(const std::uint8_t* p) {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= std::uint64_t{p[i]} << (8 * i);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Fixture for the command tests. A test usually builds objects with Line, Text or BlockRef, makes
// them live with Add, marks them with Preselect, runs a command and feeds its prompts through the
// host, then reads the result with Clip::Read, LoadNative and IdInfo. Building an object does not
// add it, so leaving out Add leaves it outside the drawing.
class CopyCommands : public ModuleCommandTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the main window is opened on the document that it
        // provides.
        ModuleCommandTest::SetUp();
        main = std::make_unique<CQnMainFrame>();
        main->OpenFrame(doc);
    }
    void TearDown() override {
        // Takes things down in the reverse order: a command still waiting for input is finished
        // while its window exists, then the window goes, then the base's document. A test that has
        // already reset main is fine, as resetting an empty pointer does nothing.
        if (host) host->Finish();
        main.reset();
        ModuleCommandTest::TearDown();
    }
    ComPtr<IQnDbObjMgr> Space() {
        ComPtr<IQnDbPaper> paper;
        db->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        return QueryTo<IQnDbObjMgr>(block.Get());
    }
    // Adds objects to the drawing as one undo step.
    void Add(const std::vector<ComPtr<IQnDbObject>>& objs, IQnDbObjMgr* into = nullptr) {
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        for (auto& o : objs) {
            // With a container given, the objects go straight to its tail and not through
            // AddDbObject, so their live status is set by hand. Otherwise SpaceCount and other
            // counts of live objects would pass over them.
            if (into) {
                into->AddTail(o, nullptr);
                o->SetStatus(QNSTATUS_LIVE);
            } else {
                t->AddDbObject(o, 0, -1);
            }
        }
        // A failing ASSERT leaves this helper only; the calling test goes on with its next line.
        ASSERT_EQ(t->Commit(0), S_OK);
    }
    // Builds a line that is not yet part of the drawing. The attribute data is fetched, changed
    // and set again; without a layer the one already in the data stays, while the colour is
    // written in both cases.
    ComPtr<IQnDbObject> Line(double x0, double y0, double x1, double y1, IQnLayer* layer = nullptr, LONG rgb = -2) {
        auto line = Make<IQnGeLine>(DbKindLine);
        line->SetStaPt(Point(x0, y0));
        line->SetEndPt(Point(x1, y1));
        auto e = QueryTo<IQnDbEntity>(line.Get());
        ComPtr<IQnAttribData> att;
        e->GetAttData(&att);
        if (layer) att->put_Layer(layer);
        att->put_RGBColor(rgb);
        e->SetAttData(att);
        return QueryTo<IQnDbObject>(e.Get());
    }
    ComPtr<IQnDbObject> Text(const wchar_t* s, double x, double y) {
        auto t = Make<IQnDbText>(DbKindText);
        t->SetString(qn::Bstr(s).Get(), 1);
        t->put_Position(Point(x, y));
        t->put_Height(2.5);
        return QueryTo<IQnDbObject>(t.Get());
    }
    // Unlike Line and Text, this adds its object to the drawing at once, so entities made
    // afterwards can refer to a live layer. That is an undo step of its own, so a test must read
    // its undo count after the last Layer call.
    ComPtr<IQnLayer> Layer(const wchar_t* name, bool locked) {
        auto layer = Make<IQnLayer>(DbKindLayer);
        layer->put_Name(qn::Bstr(name).Get());
        layer->put_Lock(locked ? VARIANT_TRUE : VARIANT_FALSE);
        Add({QueryTo<IQnDbObject>(layer.Get())});
        return layer;
    }
    // Makes a block of the given name with one line in it and a reference to that block. The
    // definition is added to the drawing first and the line is then put inside it; the reference
    // is returned without being added. Tests count on the single line: CountObjectsDeep gives 1
    // for such a reference.
    ComPtr<IQnDbBlockRef> BlockRef(const wchar_t* blockName, double x, double y) {
        auto def = Make<IQnDbBlockDef>(DbKindBlockDef);
        def->put_Name(qn::Bstr(blockName).Get());
        Add({QueryTo<IQnDbObject>(def.Get())});
        Add({Line(0, 0, 1, 1)}, QueryTo<IQnDbObjMgr>(def.Get()));
        auto ref = Make<IQnDbBlockRef>(DbKindBlockRef);
        ref->put_BlockDef(def);
        ref->put_InsertPoint(Point(x, y));
        return ref;
    }
    // Makes the objects the session's preselection.
    void Preselect(const std::vector<ComPtr<IQnDbObject>>& objs) {
        // Each object gets both marks of a selection, membership in the collection and the
        // selected status. The collection is not cleared first, so a second call in one test adds
        // to what is still selected.
        ComPtr<IQnDbObjColl> sel;
        GetPreselection()->GetObjColl(&sel);
        for (auto& o : objs) {
            sel->AddTail(o, nullptr);
            o->SetStatus(QNSTATUS_SELECTED);
        }
    }
    IQnSelectionSet* GetPreselection() {
        ComPtr<IQnSelectionSet> set;
        QueryTo<IQnDftSession>(session.Get())->GetSelectionSet(&set);
        return set.Get();
    }
    LONG SelectedCount() {
        ComPtr<IQnDbObjColl> sel;
        GetPreselection()->GetObjColl(&sel);
        // The count starts at -1 so that a count that was never delivered cannot pass for an empty
        // selection, which several tests expect as 0.
        LONG n = -1;
        sel->GetCount(&n);
        return n;
    }
    // A deleted object stays reachable through the test's own pointer, so deletion shows in its
    // status and not in the pointer. After an undo the same object answers true again.
    bool Live(IQnDbObject* o) {
        VARIANT_BOOL v = VARIANT_FALSE;
        o->JudgeStatus(QNSTATUS_LIVE, &v);
        return v != VARIANT_FALSE;
    }
    // Puts a marker on the clipboard so that a write that did not happen shows.
    void MarkClipboard() {
        qn::os::Clipboard cb;
        ASSERT_EQ(cb.Open(), S_OK);
        // Emptying first leaves the marker as the one format present, which ClipboardIsMarker
        // relies on.
        cb.Empty();
        cb.SetUnicodeText(CF_UNICODETEXT, L"marker");
        ASSERT_EQ(cb.Close(), S_OK);
    }
    // Compares the number of formats as well as the text. A command that emptied the clipboard,
    // replaced the text or added a single format next to the marker makes this false.
    bool ClipboardIsMarker() {
        auto c = Clip::Read();
        std::wstring t;
        return c.content.Formats().size() == 1 && c.content.GetUnicodeText(CF_UNICODETEXT, &t) == S_OK && t == L"marker";
    }
    // The copy's database, as paste loads the native storage.
    ComPtr<IQnDbDraft> LoadNative(IStorage* stg) {
        // The storage is loaded into a fresh database apart from db, so what is counted in it can
        // only come from the clipboard.
        ComPtr<IQnDbDraft> loaded = Make<IQnDbDraft>(DbKindDraftDatabase);
        EXPECT_EQ(loaded->LoadFromStorage(stg), S_OK);
        return loaded;
    }
    // Counts the live objects directly in the space of the current sheet. What lies inside a block
    // is not counted, so a block reference with one line in its block adds 1, not 2.
    static LONG SpaceCount(IQnDbDraft* d) {
        ComPtr<IQnDbPaper> p;
        d->GetCurPaper(&p);
        ComPtr<IQnDbBlockDef> b;
        p->get_SpaceBlock(&b);
        LONG n = 0;
        QueryTo<IQnDbObjMgr>(b.Get())->GetStatusCount(QNSTATUS_LIVE, &n);
        return n;
    }
    // Opens the identification stream inside the native storage and lets the record class read it.
    // It has to be called before a test destroys that stream, as the copy test does later on.
    ComPtr<IQnCFIDInfo> IdInfo(IStorage* stg) {
        ComPtr<IStream> s;
        EXPECT_EQ(stg->OpenStream(QN_STREAM_IDINFO, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s), S_OK);
        ComPtr<IUnknown> u;
        Factories()->CreateCmdObject(CmdKindClipboardIDInfo, nullptr, &u);
        auto info = QueryTo<IQnCFIDInfo>(u.Get());
        EXPECT_TRUE(info && s);
        if (info && s) EXPECT_EQ(info->Load(s), S_OK);
        return info;
    }
    // Returns nothing because ASSERT can only be used in a void function. If the point cannot be
    // had, the outputs keep the caller's starting values, so callers start from numbers that
    // differ from those they expect.
    static void BaseOf(IQnCFIDInfo* info, double* x, double* y, double* z) {
        ComPtr<IXYZ> p;
        ASSERT_EQ(info->get_BasePoint(&p), S_OK);
        p->GetXYZ(x, y, z);
    }
    // Asks the database for its identifier as an object; the copy's parameters stream carries the
    // same number from byte 4.
    LONG DbPid() {
        LONG pid = 0;
        QueryTo<IQnDbObject>(db.Get())->GetPID(&pid);
        return pid;
    }

    // The window that shows doc. The commands need it to write the clipboard:
    // CutWithoutAHostWindowDeletesNothing resets it to make that write fail.
    std::unique_ptr<CQnMainFrame> main;
};

// ---- the rules ---------------------------------------------------------------------------

TEST(CopyRules, PartBlockNamesAndTheLimits) {
    // A part block name needs both a star and the letters PARTBLK in either case. Other text may
    // stand before, between and after them, as in x*yPARTBLKz, but an underscore inside the
    // letters breaks the match, and so does a missing star.
    const struct {
        const wchar_t* name;
        bool part;
    } rows[] = {
        {L"*PARTBLK1", true}, {L"*PartBlk", true}, {L"x*yPARTBLKz", true}, {L"PARTBLK1", false},
        {L"*PART_BLK", false}, {L"*Other", false},  {L"", false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(qn::clip::IsPartBlockName(rows[i].name), rows[i].part);
    }
    // Both limits are exclusive: exactly 300000 objects raise no question and exactly 20000 show
    // no meter, while one more does.
    EXPECT_FALSE(qn::clip::AsksLargeCopyQuestion(300000));
    EXPECT_TRUE(qn::clip::AsksLargeCopyQuestion(300001));
    EXPECT_FALSE(qn::clip::ShowsProgressMeter(20000));
    EXPECT_TRUE(qn::clip::ShowsProgressMeter(20001));
}

TEST_F(CopyCommands, BuildCopySetFollowsTheEditingMode) {
    // Modes 0 and 2 leave out entities on locked layers and keep part blocks. Mode 4 does the
    // reverse: it keeps the locked line and leaves out references to blocks with a part name.
    auto locked = Layer(L"Locked", true);
    auto open = Layer(L"Open", false);
    auto onLocked = Line(0, 0, 1, 0, locked), onOpen = Line(0, 1, 1, 1, open);
    auto part = QueryTo<IQnDbObject>(BlockRef(L"*PARTBLK1", 0, 0).Get());
    auto partNoStar = QueryTo<IQnDbObject>(BlockRef(L"PartBlk2", 0, 0).Get());
    // This reference falls out in all three modes, by its locked layer in 0 and 2 and by its name
    // in 4. The small letters show that case does not matter for a real block either.
    auto lockedPart = QueryTo<IQnDbObject>(BlockRef(L"*partblk3", 0, 0).Get());
    {
        auto e = QueryTo<IQnDbEntity>(lockedPart.Get());
        ComPtr<IQnAttribData> att;
        e->GetAttData(&att);
        att->put_Layer(locked);
        e->SetAttData(att);
    }
    auto layerObj = QueryTo<IQnDbObject>(locked.Get());   // not an entity
    ComPtr<IQnDbObjColl> source;
    ASSERT_EQ(CreateDbObjColl(&source), S_OK);
    // One source serves every row, so BuildCopySet must return a new collection and leave this one
    // whole. The order of adding counts too, since the rows compare complete lists and not sets.
    for (auto& o : {onLocked, onOpen, part, partNoStar, lockedPart, layerObj}) source->AddTail(o, nullptr);
    const struct {
        LONG mode;
        std::vector<IQnDbObject*> kept;
    } rows[] = {
        {0, {onOpen, part, partNoStar, layerObj}},
        {2, {onOpen, part, partNoStar, layerObj}},
        {4, {onLocked, onOpen, partNoStar, layerObj}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        // The mode is a property of the database and BuildCopySet reads it from there, which is
        // why it is set before each call and put back to 0 after the loop.
        db->put_EditMode(row.mode);
        ComPtr<IQnDbObjColl> set;
        ASSERT_EQ(qn::clip::BuildCopySet(db, source, &set), S_OK);
        std::vector<IQnDbObject*> got;
        for (const ComPtr<IQnDbObject>& o : qn::Items(set)) got.push_back(o.Get());
        EXPECT_EQ(got, row.kept);
    }
    db->put_EditMode(0);
}

TEST_F(CopyCommands, RelatedFrameObjectsComeOnceAtTheTail) {
    ComPtr<IQnDbPaper> sheet;
    db->GetCurPaper(&sheet);
    ComPtr<IUnknown> h;
    // The sheet's frame holder is a drawing frame itself, with numbered parts and a mechanical
    // frame, and it also owns a list of further frames. Both places have to be searched for the
    // frame of a given part.
    sheet->GetFrameHolder(&h);
    auto holder = QueryTo<IQnDrawingFrame>(h.Get());
    ASSERT_TRUE(holder);
    auto partA = BlockRef(L"FrameA", 0, 0), partB = BlockRef(L"FrameB", 5, 5), entryPart = BlockRef(L"FrameC", 9, 9);
    ComPtr<IUnknown> mechUnk;
    Factories()->CreateModuleObject(qn::Bstr(QN_MECHANICAL_FACTORY).Get(), MechKindFrameObject, nullptr, &mechUnk);
    auto mech = QueryTo<IQnMechFrame>(mechUnk.Get());
    ASSERT_TRUE(mech);
    Add({QueryTo<IQnDbObject>(partA.Get()), QueryTo<IQnDbObject>(partB.Get()), QueryTo<IQnDbObject>(entryPart.Get()),
         QueryTo<IQnDbObject>(mech.Get())});
    holder->SetFramePart(0, partA);
    holder->SetFramePart(1, partB);
    holder->SetMechFrame(mech);
    // A second frame: an entry of the holder's frame list.
    ComPtr<IQnFrameList> list;
    holder->GetFrameList(&list);
    ComPtr<IQnDbObject> entryObj;
    QueryTo<IQnDbObject>(holder.Get())->Clone(&entryObj);
    auto entry = QueryTo<IQnDrawingFrame>(entryObj.Get());
    // The entry was cloned from the holder, which already had parts set. Emptying all four slots
    // and the mechanical frame leaves entryPart as the entry's one link, so that partA, partB and
    // mech lead to the holder alone.
    for (LONG i = 0; i < 4; ++i) entry->SetFramePart(i, nullptr);
    entry->SetMechFrame(nullptr);
    entry->SetFramePart(2, entryPart);
    list->AddTail(entryObj, nullptr);
    entryObj->SetStatus(QNSTATUS_LIVE);
    auto holderObj = QueryTo<IQnDbObject>(holder.Get());
    auto plain = Line(0, 0, 3, 3);
    Add({plain});

    // Each row gives a set and the frames expected behind it. Three parts of the same frame bring
    // that frame once, a frame already in the set is not added again, and parts of two different
    // frames bring both, here the list entry before the holder.
    const struct {
        std::vector<ComPtr<IQnDbObject>> given;
        std::vector<IQnDbObject*> appended;
    } rows[] = {
        {{plain}, {}},
        {{QueryTo<IQnDbObject>(partA.Get())}, {holderObj}},
        {{QueryTo<IQnDbObject>(partA.Get()), QueryTo<IQnDbObject>(partB.Get()), QueryTo<IQnDbObject>(mech.Get())},
         {holderObj}},
        {{holderObj, QueryTo<IQnDbObject>(partB.Get())}, {}},
        {{QueryTo<IQnDbObject>(entryPart.Get()), QueryTo<IQnDbObject>(mech.Get())}, {entryObj, holderObj}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        ComPtr<IQnDbObjColl> set;
        ASSERT_EQ(CreateDbObjColl(&set), S_OK);
        for (auto& o : rows[i].given) set->AddTail(o, nullptr);
        EXPECT_EQ(qn::clip::AddRelatedObjects(db, set), static_cast<LONG>(rows[i].appended.size()));
        std::vector<IQnDbObject*> tail;
        for (const ComPtr<IQnDbObject>& o : qn::Items(set)) tail.push_back(o.Get());
        // The given objects are cut off the front, so what remains is what was appended. This also
        // checks that the given objects were neither removed nor moved behind the frames: with two
        // given and four in the set, the last two are compared.
        tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(rows[i].given.size()));
        EXPECT_EQ(tail, rows[i].appended);
    }

    // A copy of a frame part carries its frame on the copy's sheet.
    Preselect({QueryTo<IQnDbObject>(partA.Get())});
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    auto copy = LoadNative(Clip::Read().Storage(QN_CLIPFORMAT_NATIVE));
    ComPtr<IQnDbPaper> copySheet;
    copy->GetCurPaper(&copySheet);
    ComPtr<IUnknown> ch;
    copySheet->GetFrameHolder(&ch);
    ComPtr<IQnFrameList> copyList;
    QueryTo<IQnDrawingFrame>(ch.Get())->GetFrameList(&copyList);
    LONG frames = 0;
    // Frames are counted in the frame list and not in the space. The two counts together show that
    // the frame came along without turning into an ordinary entity of the drawing.
    copyList->GetStatusCount(QNSTATUS_LIVE, &frames);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(SpaceCount(copy), 1) << "only the part itself is an entity of the copy";
}

TEST_F(CopyCommands, TheFrameSheetIsTheModelSheetInsideAViewport) {
    ComPtr<IQnDbPaper> model, layout;
    db->GetModelPaper(&model);
    ComPtr<IQnDbObjMgr> sheets;
    db->GetPaperMgr(&sheets);
    // Picks a sheet other than the model sheet, the last one if there are several. Items that are
    // not sheets give a null pointer and are passed over.
    for (const ComPtr<IQnDbObject>& o : qn::Items(sheets))
        if (auto p = QueryTo<IQnDbPaper>(o.Get()); p && p.Get() != model.Get()) layout = p;
    ASSERT_TRUE(model);
    ASSERT_TRUE(layout) << "a new drawing has a layout sheet";
    auto viewport = Make<IQnDbViewport>(DbKindViewport);
    auto line = Line(0, 0, 1, 1);
    ComPtr<IQnOptPath> path;
    db->GetOptPath(&path);
    // The last space pushed decides. A sheet on top is the answer itself, a viewport on top leads
    // to the model sheet although a layout lies below it, and an empty path or a top of another
    // kind gives null.
    const struct {
        std::vector<IQnDbObject*> spaces;   // the operation path, outermost first
        IQnDbPaper* sheet;
    } rows[] = {
        {{}, nullptr},
        {{QueryTo<IQnDbObject>(model.Get())}, model},
        {{QueryTo<IQnDbObject>(layout.Get())}, layout},
        {{QueryTo<IQnDbObject>(layout.Get()), QueryTo<IQnDbObject>(viewport.Get())}, model},
        {{QueryTo<IQnDbObject>(layout.Get()), line}, nullptr},   // a top that is no sheet
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // The path belongs to the database and keeps what an earlier row pushed, so it is cleared
        // before each row.
        path->RemoveAll();
        for (IQnDbObject* space : rows[i].spaces) path->Push(space);
        EXPECT_EQ(qn::clip::GetFrameSheet(db), rows[i].sheet);
    }
    EXPECT_EQ(qn::clip::GetFrameSheet(nullptr), nullptr);
    db->SetCurPaper(model);   // the operation path [model] again
}

TEST_F(CopyCommands, DeepCountsAndTheBasePoint) {
    auto inner = BlockRef(L"Inner", 0, 0);   // its block: one line
    auto outerDef = Make<IQnDbBlockDef>(DbKindBlockDef);
    outerDef->put_Name(qn::Bstr(L"Outer").Get());
    Add({QueryTo<IQnDbObject>(outerDef.Get())});
    // The inner reference and a line become the content of Outer. Counting Outer gives 1 for the
    // inner reference, 1 for the line in its block and 1 for the line beside it, 3 in all; the
    // outer reference itself is not counted.
    Add({QueryTo<IQnDbObject>(inner.Get()), Line(0, 0, 2, 2)}, QueryTo<IQnDbObjMgr>(outerDef.Get()));
    auto outer = Make<IQnDbBlockRef>(DbKindBlockRef);
    outer->put_BlockDef(outerDef);
    EXPECT_EQ(qn::clip::CountObjectsDeep(nullptr), 0);
    EXPECT_EQ(qn::clip::CountObjectsDeep(inner), 1);
    EXPECT_EQ(qn::clip::CountObjectsDeep(outer), 3);   // the inner reference, its line, the line
    // A block that holds a reference to itself counts that reference once.
    auto self = Make<IQnDbBlockRef>(DbKindBlockRef);
    self->put_BlockDef(outerDef);
    // Now Outer contains a reference to itself. Following that reference again would never end, so
    // it adds 1 for itself and its block is not entered a second time: 3 + 1 = 4.
    Add({QueryTo<IQnDbObject>(self.Get())}, QueryTo<IQnDbObjMgr>(outerDef.Get()));
    EXPECT_EQ(qn::clip::CountObjectsDeep(outer), 4);

    ComPtr<IBox> box;
    ASSERT_EQ(CreateBox(&box), S_OK);
    // The base point is the pick less the minimum corner of the objects' box: (15, 25) less (10,
    // 20) is (5, 5). An empty box has no corner to measure from, so the pick is used as it is.
    const qn::clip::Point3 picked{15, 25, 0};
    auto same = [](qn::clip::Point3 a, qn::clip::Point3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    EXPECT_TRUE(same(qn::clip::CopyBasePoint(picked, box), picked)) << "an empty box";
    box->AddPoint(10, 20, 0);
    box->AddPoint(30, 40, 0);
    EXPECT_TRUE(same(qn::clip::CopyBasePoint(picked, box), {5, 5, 0}));
    // A minimum at 1e20 in either direction is treated like an empty box. Subtracting it would
    // give a base point so far away that the pick is lost in rounding.
    box->SetMinPosCoord(1e20, 0, 0);
    EXPECT_TRUE(same(qn::clip::CopyBasePoint(picked, box), picked)) << "a minimum at 1e20";
    box->SetMinPosCoord(-1e20, 0, 0);
    EXPECT_TRUE(same(qn::clip::CopyBasePoint(picked, box), picked));

    ComPtr<IBox> extents;
    ASSERT_EQ(CreateBox(&extents), S_OK);
    const qn::clip::PlaneRect view{1, 2, 3, 4};
    auto plane = qn::clip::PreviewPlane(1, extents, view);
    EXPECT_EQ(plane.x, 1) << "empty extents show the view";
    extents->AddPoint(0, 0, 0);
    extents->AddPoint(100, 50, 0);
    plane = qn::clip::PreviewPlane(1, extents, view);
    // The extents of 100 by 50 get the same margin of 10 on every side: the corner moves to (-10,
    // -10), the width becomes 100 + 20 and the height 50 + 20. A margin taken from each side's own
    // length would not give these numbers.
    EXPECT_EQ(std::vector<double>({plane.x, plane.y, plane.width, plane.height}), std::vector<double>({-10, -10, 120, 70}));
    // With framing 0 the view's rectangle is returned even though the extents are no longer empty.
    plane = qn::clip::PreviewPlane(0, extents, view);
    EXPECT_EQ(plane.width, 3);
}

// ---- copy ------------------------------------------------------------------------------

TEST_F(CopyCommands, CopyWritesEveryFormatAndItReadsBack) {
    // The \P in the text is a paragraph break. It is expected as a carriage return and line feed
    // in both clipboard texts and as a plain line feed in the DXF text read back.
    auto a = Line(0, 0, 10, 0), b = Line(0, 0, 0, 10), t = Text(L"Hello\\PWorld", 2, 2);
    Add({a, b, t});
    Preselect({a, b, t});
    // Read after Add, so that the difference later on is the command's doing alone.
    const LONG undo = UndoSteps();
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UndoSteps(), undo) << "a copy changes nothing";
    EXPECT_EQ(SelectedCount(), 3) << "the preselection stays";

    auto clip = Clip::Read();
    EXPECT_TRUE(clip.Has(QN_CLIPFORMAT_NATIVE));
    EXPECT_TRUE(clip.Has(QN_CLIPFORMAT_EMBED_SOURCE));
    EXPECT_TRUE(clip.content.Has(CF_BITMAP));
    std::wstring text;
    EXPECT_EQ(clip.content.GetUnicodeText(CF_UNICODETEXT, &text), S_OK);
    EXPECT_EQ(text, L"Hello\r\nWorld");
    std::string plain;
    EXPECT_EQ(clip.content.GetText(CF_TEXT, &plain), S_OK);
    EXPECT_EQ(plain, "Hello\r\nWorld");

    // The native storage: the objects, and who placed them.
    auto native = clip.Storage(QN_CLIPFORMAT_NATIVE);
    EXPECT_EQ(SpaceCount(LoadNative(native)), 3);
    auto info = IdInfo(native);
    ULONG pid = 0;
    info->get_ProcessID(&pid);
    // A copy names the running process, while a cut stores 0 here; the cut test checks that side.
    EXPECT_EQ(pid, GetCurrentProcessId());
    qn::Bstr ip, product;
    info->get_IPAddress(ip.Out());
    info->get_ProductName(product.Out());
    EXPECT_EQ(ip.Str(), L"127.0.0.1");
    EXPECT_FALSE(product.Str().empty());
    // These start at 1 because the expected base point of a plain copy is the origin; zeros left
    // untouched would look like a correct answer.
    double x = 1, y = 1, z = 1;
    BaseOf(info, &x, &y, &z);
    EXPECT_EQ(std::vector<double>({x, y, z}), std::vector<double>({0, 0, 0}));
    LONG l = 0, tp = 0, r = 0, bt = 0;
    info->GetWndRect(&l, &tp, &r, &bt);
    EXPECT_GT(r - l, 0);
    EXPECT_GT(bt - tp, 0);
    // Without the record the drawing still reads.
    ASSERT_EQ(native->DestroyElement(QN_STREAM_IDINFO), S_OK);
    EXPECT_EQ(SpaceCount(LoadNative(native)), 3);

    // "Embed Source": DXF and the copy's parameters.
    auto embed = clip.Storage(QN_CLIPFORMAT_EMBED_SOURCE);
    CLSID cls{};
    ReadClassStg(embed, &cls);
    EXPECT_TRUE(IsEqualGUID(cls, CLSID_QnForeignDrawing));
    auto dxfBytes = StreamBytes(embed, QN_STREAM_CONTENTS);
    qn::os::drawing::Drawing back;
    ASSERT_TRUE(qn::os::dxf::Read(std::string(dxfBytes.begin(), dxfBytes.end()), &back));
    // The entities come in the order of selection, two lines and then the text, and the checks by
    // index below depend on it.
    ASSERT_EQ(back.entities.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<qn::os::drawing::Line>(back.entities[0].geometry));
    EXPECT_EQ(std::get<qn::os::drawing::Text>(back.entities[2].geometry).text, "Hello\nWorld");
    auto params = StreamBytes(embed, QN_STREAM_OLECOPY_PARAMETERS);
    // The size is checked before any offset is read. As read by these tests, the process
    // identifier is at byte 0, the database identifier at 4, and the base point's x and y are
    // doubles at 16 and 24.
    ASSERT_EQ(params.size(), 40u);
    EXPECT_EQ(U32(params.data()), GetCurrentProcessId());
    EXPECT_EQ(static_cast<LONG>(U32(params.data() + 4)), DbPid()) << "the database's own identifier";
    EXPECT_EQ(F64(params.data() + 16), 0);
}

TEST_F(CopyCommands, CopyOfLockedOrNothingAsksForObjects) {
    auto locked = Layer(L"Locked", true);
    auto a = Line(0, 0, 1, 1, locked), b = Line(2, 2, 3, 3);
    Add({a, b});
    Preselect({a});
    // The marker goes on before the command runs, so that it survives only if nothing at all is
    // written.
    MarkClipboard();
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    ASSERT_TRUE(host->Running()) << "everything preselected is on a locked layer: the select service asks";
    EXPECT_EQ(host->CurrentPrompt(), AppString(5605));
    ASSERT_EQ(host->Feed(Input::Escape()), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_TRUE(ClipboardIsMarker());
    // Escape at the prompt also drops the preselection, so the next run starts with nothing
    // selected and asks again.
    EXPECT_EQ(SelectedCount(), 0);

    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    // Both lines are offered this time. The locked one is filtered out after the pick, and one
    // usable object is enough for the command to finish without another question.
    ASSERT_EQ(host->Feed(Input::Objects({a, b})), S_OK);
    EXPECT_FALSE(host->Running());
    auto copy = LoadNative(Clip::Read().Storage(QN_CLIPFORMAT_NATIVE));
    EXPECT_EQ(SpaceCount(copy), 1) << "the locked line is left out";
}

TEST_F(CopyCommands, OneOleObjectCopiesItsOwnItem) {
    auto ole = Make<IQnDbOleEntity>(DbKindOleEntity);
    ComPtr<IQnOleClientItem> item;
    ole->GetClientItem(&item);
    const CLSID cls = qn::guid("{2F9C2598-9578-483B-8A71-05F94A6F9BA8}");
    const BYTE data[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(item->CreateEmbedded(cls, data, sizeof data, 2540, 1270), S_OK);
    ole->SetItemRect(0, 10, 10, 0);
    auto obj = QueryTo<IQnDbObject>(ole.Get());
    Add({obj});
    Preselect({obj});
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    auto clip = Clip::Read();
    // A single OLE object takes another route than drawing entities: no native storage is written,
    // the storage carries the item's own class, and its "Contents" holds the item's bytes where
    // other copies have DXF.
    EXPECT_FALSE(clip.Has(QN_CLIPFORMAT_NATIVE));
    auto embed = clip.Storage(QN_CLIPFORMAT_EMBED_SOURCE);
    CLSID got{};
    ReadClassStg(embed, &got);
    EXPECT_TRUE(IsEqualGUID(got, cls));
    EXPECT_EQ(StreamBytes(embed, QN_STREAM_CONTENTS), std::vector<std::uint8_t>(data, data + sizeof data));
    auto desc = StreamBytes(embed, QN_STREAM_OLE_ITEM);
    // The item description starts with the kind of item, followed at byte 4 by the width given to
    // CreateEmbedded. The size check comes first because a missing stream would give an empty
    // vector.
    ASSERT_GE(desc.size(), 16u);
    EXPECT_EQ(U32(desc.data()), static_cast<std::uint32_t>(QNOLEITEM_EMBEDDED));
    EXPECT_EQ(U32(desc.data() + 4), 2540u);
    EXPECT_EQ(SelectedCount(), 1) << "the preselection is left as it is";
}

TEST_F(CopyCommands, AboveTheLimitYesWritesNothing) {
    // The question comes before anything is drawn or written: plain lines do.
    std::vector<ComPtr<IQnDbObject>> lines;
    lines.reserve(300001);
    // One object above the limit of 300000. The lines get no points or attributes, which keeps
    // building so many of them short.
    for (int i = 0; i < 300001; ++i) lines.push_back(Make<IQnDbObject>(DbKindLine));
    Add(lines);
    Preselect(lines);
    MarkClipboard();
    // The answer is queued before the command starts, because the box opens and is answered while
    // RunCommand is still running. Yes here means that the copy is given up.
    ui->Push(ScriptedAnswer::Box(IDYES, 6882));
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UiCalls(qn::ui::CallKind::MessageBox, 6882), 1);
    EXPECT_TRUE(ClipboardIsMarker());
}

// A meter that records what it was told.
class RecordingMeter : public qn::ComObjectRoot, public IQnProgressMeter {
public:
    QN_BEGIN_INTERFACE_MAP(RecordingMeter)
        QN_INTERFACE_ENTRY(IQnProgressMeter)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetRange(LONG, LONG high) override { return ++ranges, this->high = high, S_OK; }
    // Only SetPos moves the recorded position; StepIt leaves it alone. The test's comparison with
    // the upper end therefore holds for code that sets positions, not for code that steps.
    HRESULT SetPos(LONG p) override { return pos = p, S_OK; }
    HRESULT StepIt() override { return S_OK; }
    HRESULT SetText(BSTR) override { return S_OK; }
    // Counts the SetRange calls, so a value above 0 proves that the meter was used at all.
    int ranges = 0;
    // The position starts at -1 and the upper end at 0, so a meter that was never touched does not
    // look full.
    LONG high = 0, pos = -1;
};

TEST_F(CopyCommands, LargeCopiesShowTheirProgressAndGiveTheMeterBack) {
    std::vector<ComPtr<IQnDbObject>> lines;
    for (int i = 0; i < qn::clip::kProgressMeterFrom; ++i) lines.push_back(Line(i, 0, i, 1));
    Add(lines);
    qn::ComObject<RecordingMeter>* meter = nullptr;
    ASSERT_EQ(qn::CreateComObject(&meter), S_OK);
    // The held pointer keeps the meter alive to the end of the test, while the plain pointer is
    // there to read what was recorded after the command has finished.
    auto held = ComPtr<IQnProgressMeter>::Adopt(meter);
    host->SetProgressMeter(held);
    Preselect(lines);
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    EXPECT_GT(meter->ranges, 0);
    EXPECT_EQ(meter->pos, meter->high) << "the meter ends full";
    // No meter was set on the database itself, only on the host. Null is therefore the state
    // before the copy, and it has to be the state after it.
    ComPtr<IQnProgressMeter> left;
    db->GetProgressMeter(&left);
    EXPECT_FALSE(left) << "the database is given its meter back";
    host->SetProgressMeter(nullptr);
}

TEST_F(CopyCommands, TheWriteLeavesTheDrawingAndTheHostDocumentAsTheyWere) {
    auto a = Line(0, 0, 1, 1);
    Add({a});
    // The path and the flag are set after Add, so the changes made by setting up cannot disturb
    // them. Writing a database to a storage could easily alter either one, and a copy must not
    // make the drawing look saved elsewhere or changed.
    db->put_FilePath(qn::Bstr(L"/drawings/part.nqf").Get());
    db->put_ModifyFlag(VARIANT_FALSE);
    Preselect({a});
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    qn::Bstr path;
    db->get_FilePath(path.Out());
    EXPECT_EQ(path.Str(), L"/drawings/part.nqf");
    VARIANT_BOOL modified = VARIANT_TRUE;
    db->get_ModifyFlag(&modified);
    EXPECT_EQ(modified, VARIANT_FALSE);
    // The host document holds selection, database and source only while a copy is being prepared.
    // Anything still held afterwards would keep drawing objects alive beyond the command.
    CQnDocument* hostDoc = main->FindFrame(doc)->GetQnDocument();
    EXPECT_FALSE(hostDoc->m_selectionDb);
    EXPECT_FALSE(hostDoc->m_selectionColl);
    EXPECT_FALSE(hostDoc->m_documentDb);
    EXPECT_FALSE(hostDoc->m_clipboardSource);
    EXPECT_EQ(hostDoc->GetPreparedCopy(), nullptr);
    EXPECT_EQ(qn::os::LiveClipboardHandles(), 0) << "no bitmap or block is left behind";
}

// ---- the preview -------------------------------------------------------------------------

TEST_F(CopyCommands, ThePreviewFramesTheExtentsAndDrawsInOneColourOnWhite) {
    // Yellow is neither white nor a grey, so a pixel that kept the entity's colour is told apart
    // by its channels alone.
    auto yellow = Line(0, 0, 100, 50, nullptr, QnRGB(255, 255, 0));
    Add({yellow});
    ComPtr<IQnCfgDraft> draft;
    ComPtr<IQnCfgColl> cfgs;
    tmpl->GetConfigurations(&cfgs);
    // Takes the first configuration that offers the draft interface; the others give null and the
    // search goes on.
    for (const ComPtr<IUnknown>& c : qn::Items(cfgs))
        if (!draft) draft = QueryTo<IQnCfgDraft>(c.Get());
    ASSERT_TRUE(draft);
    // Framing 1 shows the extents with their margin, the case the rules test checks as
    // PreviewPlane with mode 1. The settings are written before the copy, which reads them when it
    // draws.
    draft->PutValue(qn::Bstr(L"ClipboardPreviewFraming").Get(), *qn::Variant::FromLong(1).Get());
    draft->PutValue(qn::Bstr(L"ClipboardPreviewWhite").Get(), *qn::Variant::FromBool(true).Get());
    Preselect({yellow});
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    qn::os::ClipBitmap bmp;
    ASSERT_EQ(Clip::Read().content.GetBitmap(CF_BITMAP, &bmp), S_OK);
    ASSERT_EQ(bmp.width, 800u);
    ASSERT_EQ(bmp.height, 600u);
    int black = 0, other = 0;
    for (std::size_t i = 0; i < bmp.bgra.size(); i += 4) {
        const int b = bmp.bgra[i], g = bmp.bgra[i + 1], r = bmp.bgra[i + 2];
        if (r == 255 && g == 255 && b == 255) continue;
        if (r == g && g == b) ++black;   // black or its anti-aliased greys
        else ++other;
    }
    EXPECT_GT(black, 0);
    EXPECT_EQ(other, 0) << "no pixel keeps the line's yellow";
    // The plane (-10, -10, 120, 70) widened to the view's aspect about its centre: the
    // line's ends lie 10 units in from the plane's left edge and on its horizontal middle.
    const double scale = std::min(800.0 / 120, 600.0 / 70);
    // The darkest red value around a point of the plane.
    auto px = [&](double wx, double wy) {
        const double cx = 50, cy = 25;
        // The plane's centre falls on pixel (400, 300), and y is subtracted because bitmap rows
        // run downwards. The point (50, 45) lies 20 units above the centre, about 133 pixels, and
        // lands on row 167.
        const long x = std::lround(400 + (wx - cx) * scale), y = std::lround(300 - (wy - cy) * scale);
        int darkest = 255;
        // Looking at the nine pixels around the point allows for a line that rounding or smoothing
        // has moved by one pixel. The point must lie at least one pixel inside the bitmap.
        for (long dy = -1; dy <= 1; ++dy)
            for (long dx = -1; dx <= 1; ++dx) {
                // Four bytes for each pixel and 800 pixels in a row, in the order blue, green,
                // red, alpha; the red value is therefore at offset 2.
                const std::size_t at = (static_cast<std::size_t>(y + dy) * 800 + static_cast<std::size_t>(x + dx)) * 4;
                darkest = std::min<int>(darkest, bmp.bgra[at + 2]);
            }
        return darkest;
    };
    EXPECT_LT(px(50, 25), 100) << "the line's middle is drawn";
    EXPECT_EQ(px(50, 45), 255) << "away from the line the preview is white";

    // The lines are still preselected from the first copy, so the second run needs no input and
    // differs only in this setting.
    draft->PutValue(qn::Bstr(L"ClipboardPreview").Get(), *qn::Variant::FromLong(0).Get());
    ASSERT_EQ(RunCommand(kCopy, CLSID_QnEditCopy), S_OK);
    auto clip = Clip::Read();
    EXPECT_FALSE(clip.content.Has(CF_BITMAP)) << "the preview switched off";
    EXPECT_TRUE(clip.Has(QN_CLIPFORMAT_NATIVE));
}

// ---- copy with base point ------------------------------------------------------------------

TEST_F(CopyCommands, CopyWithBasePointTakesThePickRelativeToTheBox) {
    // Both lines start at (10, 20), which is the minimum corner of their common box. The pick at
    // (15, 25) therefore has to arrive as (5, 5).
    auto a = Line(10, 20, 30, 20), b = Line(10, 20, 10, 40);
    Add({a, b});
    Preselect({a, b});
    ASSERT_EQ(RunCommand(kCopyBase, CLSID_QnEditCopyBase), S_OK);
    ASSERT_TRUE(host->Running());
    EXPECT_EQ(host->CurrentPrompt(), AppString(6030));
    ASSERT_EQ(host->Feed(Input::At(15, 25)), S_OK);
    EXPECT_FALSE(host->Running());
    auto clip = Clip::Read();
    double x = 0, y = 0, z = 0;
    BaseOf(IdInfo(clip.Storage(QN_CLIPFORMAT_NATIVE)), &x, &y, &z);
    EXPECT_EQ(std::vector<double>({x, y, z}), std::vector<double>({5, 5, 0}));
    auto params = StreamBytes(clip.Storage(QN_CLIPFORMAT_EMBED_SOURCE), QN_STREAM_OLECOPY_PARAMETERS);
    ASSERT_EQ(params.size(), 40u);
    // The same base point is written three times, in the identification record, in the parameters
    // and as the insertion base of the DXF. A reader may use any one of them, so they have to
    // agree.
    EXPECT_EQ(F64(params.data() + 16), 5);
    EXPECT_EQ(F64(params.data() + 24), 5);
    auto dxfBytes = StreamBytes(clip.Storage(QN_CLIPFORMAT_EMBED_SOURCE), QN_STREAM_CONTENTS);
    qn::os::drawing::Drawing back;
    ASSERT_TRUE(qn::os::dxf::Read(std::string(dxfBytes.begin(), dxfBytes.end()), &back));
    ASSERT_TRUE(back.insertionBase);
    EXPECT_EQ(back.insertionBase->x, 5);
    EXPECT_EQ(SelectedCount(), 2) << "a preselection stays selected";
}

TEST_F(CopyCommands, CopyWithBasePointOfAnEmptyBoxUsesThePick) {
    auto empty = Make<IQnPolyline>(DbKindPolyline);   // no vertices: an empty box
    auto obj = QueryTo<IQnDbObject>(empty.Get());
    Add({obj});
    // Nothing is preselected, so the command asks for objects first and for the point second; the
    // two inputs below must come in that order.
    ASSERT_EQ(RunCommand(kCopyBase, CLSID_QnEditCopyBase), S_OK);
    ASSERT_EQ(host->Feed(Input::Objects({obj})), S_OK);
    ASSERT_EQ(host->Feed(Input::At(7, 8)), S_OK);
    EXPECT_FALSE(host->Running());
    double x = 0, y = 0, z = 0;
    BaseOf(IdInfo(Clip::Read().Storage(QN_CLIPFORMAT_NATIVE)), &x, &y, &z);
    EXPECT_EQ(std::vector<double>({x, y, z}), std::vector<double>({7, 8, 0}));
}

TEST_F(CopyCommands, CopyWithBasePointOfLockedObjectsAsksThePointAndCopiesNothing) {
    auto locked = Layer(L"Locked", true);
    auto a = Line(0, 0, 1, 1, locked);
    Add({a});
    Preselect({a});
    MarkClipboard();
    // Plain copy asks for objects again when everything preselected is locked. Copy with base
    // point goes on to the point prompt instead and ends without writing once the point is given.
    ASSERT_EQ(RunCommand(kCopyBase, CLSID_QnEditCopyBase), S_OK);
    ASSERT_TRUE(host->Running());
    EXPECT_EQ(SelectedCount(), 0) << "the locked entity leaves the preselection";
    ASSERT_EQ(host->Feed(Input::At(1, 1)), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_TRUE(ClipboardIsMarker());
}

TEST_F(CopyCommands, EscAtTheBasePointClearsTheHighlights) {
    auto a = Line(0, 0, 1, 1);
    Add({a});
    Preselect({a});
    ComPtr<IQnDbObjColl> highlights;
    QueryTo<IQnDftSession>(session.Get())->GetHighlightColl(&highlights);
    // The object is put among the highlights by hand, so that there is something for Escape to
    // clear whether or not the command highlights anything itself.
    highlights->AddTail(a, nullptr);
    MarkClipboard();
    ASSERT_EQ(RunCommand(kCopyBase, CLSID_QnEditCopyBase), S_OK);
    ASSERT_EQ(host->Feed(Input::Escape()), S_OK);
    EXPECT_FALSE(host->Running());
    LONG n = -1;
    highlights->GetCount(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(SelectedCount(), 0);
    EXPECT_TRUE(ClipboardIsMarker());
}

// ---- cut ---------------------------------------------------------------------------------

TEST_F(CopyCommands, CutIsOneUndoableStepAndLeavesLockedObjects) {
    auto locked = Layer(L"Locked", true);
    auto a = Line(0, 0, 1, 1), b = Line(1, 1, 2, 2), c = Line(3, 3, 4, 4, locked);
    Add({a, b, c});
    // Only a is preselected, yet the command still asks. The objects fed to the prompt decide what
    // is cut, and b goes too.
    Preselect({a});   // cut does not read the preselection
    const LONG undo = UndoSteps();
    ASSERT_EQ(RunCommand(kCut, CLSID_QnEditCut), S_OK);
    ASSERT_TRUE(host->Running());
    ASSERT_EQ(host->Feed(Input::Objects({a, b, c})), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_FALSE(Live(a));
    EXPECT_FALSE(Live(b));
    EXPECT_TRUE(Live(c)) << "an entity on a locked layer is neither cut nor deleted";
    // Both deletions belong to one transaction, so a single undo brings a and b back together, as
    // the end of the test shows.
    EXPECT_EQ(UndoSteps(), undo + 1);
    auto clip = Clip::Read();
    auto native = clip.Storage(QN_CLIPFORMAT_NATIVE);
    EXPECT_EQ(SpaceCount(LoadNative(native)), 2);
    ULONG pid = 1;
    IdInfo(native)->get_ProcessID(&pid);
    // The variable starts at 1, so the 0 must have come from the record.
    EXPECT_EQ(pid, 0u) << "a cut names no process";
    EXPECT_FALSE(clip.content.Has(CF_BITMAP)) << "a cut has no preview";
    CQnDocument* hostDoc = main->FindFrame(doc)->GetQnDocument();
    EXPECT_FALSE(hostDoc->m_selectionColl) << "the cut objects are not held on";

    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_TRUE(Live(a));
    EXPECT_TRUE(Live(b));
}

TEST_F(CopyCommands, CutOfAFramePartDeletesOnlyThePart) {
    ComPtr<IQnDbPaper> sheet;
    db->GetCurPaper(&sheet);
    ComPtr<IUnknown> h;
    sheet->GetFrameHolder(&h);
    auto holder = QueryTo<IQnDrawingFrame>(h.Get());
    auto part = BlockRef(L"Border", 0, 0);
    auto partObj = QueryTo<IQnDbObject>(part.Get());
    Add({partObj});
    // The part is tied to the frame after it is in the drawing. The cut then has two sets to tell
    // apart: the objects to copy, which include the frame, and the objects to delete, which do
    // not.
    holder->SetFramePart(0, part);
    ASSERT_EQ(RunCommand(kCut, CLSID_QnEditCut), S_OK);
    ASSERT_EQ(host->Feed(Input::Objects({partObj})), S_OK);
    EXPECT_FALSE(Live(partObj));
    EXPECT_TRUE(Live(QueryTo<IQnDbObject>(holder.Get()))) << "the related frame is copied, not deleted";
    auto copy = LoadNative(Clip::Read().Storage(QN_CLIPFORMAT_NATIVE));
    EXPECT_EQ(SpaceCount(copy), 1);
}

TEST_F(CopyCommands, CutOfOneOleObjectPutsItsItemOnTheClipboard) {
    auto ole = Make<IQnDbOleEntity>(DbKindOleEntity);
    ComPtr<IQnOleClientItem> item;
    ole->GetClientItem(&item);
    // Four opaque red pixels, each stored as blue, green, red, alpha, for a picture of 2 by 2.
    const BYTE bgra[4 * 4] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    ASSERT_EQ(item->CreateStatic(2, 2, bgra), S_OK);
    ole->SetItemRect(0, 10, 10, 0);
    auto obj = QueryTo<IQnDbObject>(ole.Get());
    Add({obj});
    const LONG undo = UndoSteps();
    ASSERT_EQ(RunCommand(kCut, CLSID_QnEditCut), S_OK);
    ASSERT_EQ(host->Feed(Input::Objects({obj})), S_OK);
    EXPECT_FALSE(Live(obj));
    EXPECT_EQ(UndoSteps(), undo + 1);
    auto clip = Clip::Read();
    EXPECT_TRUE(clip.Has(QN_CLIPFORMAT_EMBED_SOURCE));
    qn::os::ClipBitmap pic;
    // Other cuts leave no bitmap, but a static item is a picture itself and its own pixels are
    // what goes on the clipboard. The width of 2 shows that it is the item's picture and not a
    // preview of 800 by 600.
    ASSERT_EQ(clip.content.GetBitmap(CF_BITMAP, &pic), S_OK);
    EXPECT_EQ(pic.width, 2u);
}

TEST_F(CopyCommands, CutWithoutAHostWindowDeletesNothing) {
    auto a = Line(0, 0, 1, 1);
    Add({a});
    main.reset();   // no main window: the clipboard cannot be written
    ASSERT_EQ(RunCommand(kCut, CLSID_QnEditCut), S_OK);
    ASSERT_EQ(host->Feed(Input::Objects({a})), S_OK);
    EXPECT_FALSE(host->Running());
    // The objects are deleted only after the clipboard has been written. If the order were turned
    // round, a failed write would lose them with no copy left anywhere.
    EXPECT_TRUE(Live(a));
}

// ---- what other readers see ------------------------------------------------------------

TEST(CopyIdentification, TheRecordRoundTripsAndDamageIsRefused) {
    ComPtr<IUnknown> u;
    ASSERT_EQ(qn::cmd::CreateCFIDInfo(nullptr, &u), S_OK);
    auto info = QueryTo<IQnCFIDInfo>(u.Get());
    // The values are chosen to show a mix-up: the numbers of each rectangle differ from one
    // another, the name has a letter outside ASCII, and 7.5 and 8.25 are exact in binary, so they
    // can be compared for equality.
    info->put_ProcessID(4242);
    info->put_ProductName(qn::Bstr(L"Product \u00e9").Get());
    info->SetWndRect(1, 2, 3, 4);
    info->SetViewPlaneRect(-5, -6, 7.5, 8.25);
    ComPtr<IStream> s;
    ASSERT_EQ(qn::CreateMemoryStream(&s), S_OK);
    ASSERT_EQ(info->Save(s), S_OK);
    std::vector<BYTE> bytes;
    ASSERT_EQ(qn::GetMemoryStreamBytes(s, &bytes), S_OK);

    // Reads the bytes into a newly made record each time, so that values from an earlier load
    // cannot hide a failure.
    auto load = [](const std::vector<BYTE>& b, ComPtr<IQnCFIDInfo>& out) {
        ComPtr<IUnknown> made;
        qn::cmd::CreateCFIDInfo(nullptr, &made);
        out = QueryTo<IQnCFIDInfo>(made.Get());
        ComPtr<IStream> in;
        qn::CreateMemoryStreamOn(b.data(), b.size(), &in);
        return out->Load(in);
    };
    ComPtr<IQnCFIDInfo> back;
    ASSERT_EQ(load(bytes, back), S_OK);
    ULONG pid = 0;
    back->get_ProcessID(&pid);
    EXPECT_EQ(pid, 4242u);
    qn::Bstr name, ip;
    back->get_ProductName(name.Out());
    back->get_IPAddress(ip.Out());
    EXPECT_EQ(name.Str(), L"Product \u00e9");
    // No line of this test sets the address; the record has it without being told.
    EXPECT_EQ(ip.Str(), L"127.0.0.1");
    double x = 0, y = 0, w = 0, h = 0;
    back->GetViewPlaneRect(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<double>({x, y, w, h}), std::vector<double>({-5, -6, 7.5, 8.25}));

    // Works on a copy of the good bytes and changes one thing in it, so that each row fails for a
    // single reason.
    auto damaged = [&](auto change) {
        auto b = bytes;
        change(b);
        return b;
    };
    // The third row sets the count to 0x7FFFFFFF, lowest byte first, which must be refused before
    // any memory is taken for it. In the fifth, eight bytes of 0xFF make a double with a full
    // exponent and a non-zero fraction, which is a NaN. The last row is an empty stream.
    const std::vector<std::vector<BYTE>> rows = {
        damaged([](auto& b) { b[0] = 'X'; }),                       // another magic
        damaged([](auto& b) { b.resize(b.size() - 1); }),           // cut short
        damaged([](auto& b) { b[8] = 0xFF, b[9] = 0xFF, b[10] = 0xFF, b[11] = 0x7F; }),   // a huge count
        damaged([](auto& b) { b[12] = 0xFF, b[13] = 0xFF; }),       // a text beyond the record
        damaged([&](auto& b) { std::fill(b.end() - 8, b.end(), 0xFF); }),   // a NaN
        {},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        ComPtr<IQnCFIDInfo> other;
        EXPECT_EQ(load(rows[i], other), E_FAIL);
        // The saved process identifier was 4242. A load that stored fields as it went and failed
        // later would leave that number here, so 0 shows that nothing is taken over before the
        // whole record has been accepted.
        ULONG left = 1;
        other->get_ProcessID(&left);
        EXPECT_EQ(left, 0u) << "a refused record changes nothing";
    }
}

TEST_F(CopyCommands, TheDxfContentsOpensInAnIndependentReader) {
    // The output is thrown away and only the exit status counts, so a missing interpreter skips
    // the test in the same way as a missing module.
    if (std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-ezdxf is not installed";
    auto red = Layer(L"Red", false);
    // The line has both a named layer and a colour of its own, so the reader can check that the
    // true colour is written with the entity and not left to the layer.
    auto line = Line(0, 0, 50, 0, red, QnRGB(200, 0, 0));
    auto text = Text(L"Caf\u00e9 note", 5, 5);
    auto ref = BlockRef(L"Bolt", 20, 10);
    auto circle = Make<IQnGeCircle>(DbKindCircle);
    circle->SetCenter(Point(30, 30));
    circle->put_Radius(4);
    auto c = QueryTo<IQnDbObject>(circle.Get());
    auto r = QueryTo<IQnDbObject>(ref.Get());
    Add({line, text, r, c});
    Preselect({line, text, r, c});
    ASSERT_EQ(RunCommand(kCopyBase, CLSID_QnEditCopyBase), S_OK);
    ASSERT_EQ(host->Feed(Input::At(10, 10)), S_OK);
    auto bytes = StreamBytes(Clip::Read().Storage(QN_CLIPFORMAT_EMBED_SOURCE), QN_STREAM_CONTENTS);
    ASSERT_FALSE(bytes.empty());
    const fs::path dir = fs::path(::testing::TempDir()) / "copy_dxf";
    fs::create_directories(dir);
    const fs::path file = dir / "contents.dxf", script = dir / "check.py";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the reader starts. Binary mode keeps the line ends exactly as they were on the
    // clipboard.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    // The script prints one line for each fact instead of judging it, so the comparison stays in
    // this test and a mismatch shows the reader's whole output.
    std::ofstream(script) << R"(import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
msp = doc.modelspace()
print("kinds", sorted(e.dxftype() for e in msp))
print("errors", len(auditor.errors))
l = msp.query("LINE")[0]
print("line", l.dxf.layer, tuple(l.dxf.start), tuple(l.dxf.end), l.rgb)
print("text", msp.query("TEXT")[0].plain_text())
i = msp.query("INSERT")[0]
print("insert", i.dxf.name, tuple(i.dxf.insert), len(doc.blocks.get("Bolt")))
print("insbase", tuple(doc.header["$INSBASE"]))
)";
    // Error output is joined to the normal output, so a Python traceback appears in the failure
    // message. The quotes keep paths with spaces together.
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>&1";
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[1024];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    // The exit status is 0 only if the script ran to its end; a file that cannot be read, or a
    // missing entity, raises an exception and shows up here first.
    EXPECT_EQ(pclose(pipe), 0) << out;
    auto has = [&](const std::string& s) { return out.find(s) != std::string::npos; };
    // The kinds are sorted by the script, so this check does not depend on the order in which the
    // entities were written.
    EXPECT_TRUE(has("kinds ['CIRCLE', 'INSERT', 'LINE', 'TEXT']")) << out;
    EXPECT_TRUE(has("errors 0")) << out;
    EXPECT_TRUE(has("line Red (0.0, 0.0, 0.0) (50.0, 0.0, 0.0) (200, 0, 0)")) << out;
    EXPECT_TRUE(has("text Caf\u00e9 note")) << out;
    // The 1 at the end is the number of entities in the block Bolt, the single line that BlockRef
    // puts there.
    EXPECT_TRUE(has("insert Bolt (20.0, 10.0, 0.0) 1")) << out;
    // The base point: the pick (10, 10) less the objects' box minimum (0, 0).
    EXPECT_TRUE(has("insbase (10.0, 10.0, 0.0)")) << out;
}

}  // namespace
