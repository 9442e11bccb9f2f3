// Reading what a paste inserts, on the real clipboard folder and kernel: what a copy of
// this application put there (run through the module's exports), the foreign-CAD form of
// another program, dropped files, damaged storages, and the recursion check against the
// block being edited. What is not a drawing falls to the text paste of the building blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipboard/paste_reader.h"
#include "framework/kernel_objects.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/frame/frame.h"
#include "qn/kernel/walk.h"
#include "qn/os/clipboard.h"
#include "qn/os/dxf.h"
#include "qn/os/globalmem.h"
#include "qn/os/host.h"
#include "qn/os/storage.h"

#include "../framework/module_command_host.h"

// LeakSanitizer looks this hook up by its unmangled name, hence the C linkage. Each line of the
// string is one suppression, matched against the frames of a leak's stack, so allocations that
// fontconfig and cairo keep do not fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

using qn::clip::PasteReader;
using qn::clip::PasteSource;
using qn::clip::PasteState;
using qn::testing::ModuleCommandTest;

ComPtr<IXYZ> Point(double x, double y) {
    ComPtr<IXYZ> p;
    CreateXYZ(&p);
    p->PutXYZ(x, y, 0);
    return p;
}

// A null manager counts as 0. Only objects with the live status are counted, so an object that was
// appended without it does not show up here.
LONG LiveCount(IQnDbObjMgr* m) {
    LONG n = 0;
    if (m) m->GetStatusCount(QNSTATUS_LIVE, &n);
    return n;
}

// The space is reached through the current paper's block definition, which is itself queried as an
// object manager. This works for the document as well as for a pasted drawing.
ComPtr<IQnDbObjMgr> SpaceOf(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> paper;
    db->GetCurPaper(&paper);
    ComPtr<IQnDbBlockDef> block;
    paper->get_SpaceBlock(&block);
    return QueryTo<IQnDbObjMgr>(block.Get());
}

// The new line belongs to no drawing yet; the caller adds it with Put or through a transaction.
ComPtr<IQnDbEntity> Line(double x0, double y0, double x1, double y1) {
    ComPtr<IQnDbEntity> e;
    CreateDbEntity(DbKindLine, nullptr, &e);
    auto l = QueryTo<IQnGeLine>(e.Get());
    l->SetStaPt(Point(x0, y0));
    l->SetEndPt(Point(x1, y1));
    return e;
}

// Appends directly, without a transaction, so the live status has to be set by hand for LiveCount
// to see the object.
void Put(IQnDbObjMgr* into, IUnknown* obj) {
    auto o = QueryTo<IQnDbObject>(obj);
    o->SetStatus(QNSTATUS_LIVE);
    into->AddTail(o, nullptr);
}

// One clipboard change of the given formats (a storage, bytes or a file list).
struct ClipWriter {
    // The formats gather here and reach the clipboard together in Set, so a reader sees them side
    // by side as one copy.
    COleDataSource source;
    void Storage(const wchar_t* name, IStorage* stg) {
        STGMEDIUM m;
        m.tymed = TYMED_ISTORAGE;
        m.pstg = stg;
        // The medium takes a reference of its own, which passes to the data source with CacheData.
        // The caller's pointer, often a temporary, can then go without ending the storage.
        stg->AddRef();
        FORMATETC f;
        f.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name));
        f.tymed = TYMED_ISTORAGE;
        source.CacheData(f.cfFormat, &m, &f);
    }
    void Bytes(UINT format, const std::vector<std::uint8_t>& bytes) {
        // Clipboard memory has to be movable, so the handle must be locked to get an address. The
        // inner scope ends that lock before the handle is given to the data source.
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        {
            qn::os::GlobalLockGuard<std::uint8_t> lock(g);
            // An empty vector may return a null pointer, which memcpy must not be given even for
            // zero bytes.
            if (!bytes.empty()) std::memcpy(lock.Get(), bytes.data(), bytes.size());
        }
        source.CacheGlobalData(static_cast<CLIPFORMAT>(format), g);
    }
    // The single byte is filler: what counts for the tests is that the format name is present.
    void Named(const wchar_t* name) { Bytes(RegisterClipboardFormatW(name), {1}); }
    void Text(const std::wstring& t) {
        // CF_UNICODETEXT holds two-byte units, low byte first, while wchar_t may be wider, so each
        // character is split by hand. The extra unit stays zero as terminator: "beside" gives 14
        // bytes. Characters above 0xFFFF would lose their upper bits.
        std::vector<std::uint8_t> b((t.size() + 1) * 2, 0);
        for (std::size_t i = 0; i < t.size(); ++i) {
            b[2 * i] = static_cast<std::uint8_t>(t[i] & 0xFF);
            b[2 * i + 1] = static_cast<std::uint8_t>(t[i] >> 8);
        }
        Bytes(CF_UNICODETEXT, b);
    }
    void Files(const std::vector<std::wstring>& paths) {
        std::vector<std::uint8_t> block;
        // A failed ASSERT returns from this helper only; the calling test runs on, though it is
        // marked as failed.
        ASSERT_EQ(qn::os::EncodeDropFiles(paths, &block), S_OK);
        Bytes(CF_HDROP, block);
    }
    void Set() { ASSERT_EQ(source.SetClipboard(), S_OK); }
};

// Builds the 40-byte record: process id at 0, database id at 4, zeros from 8 to 15, then three
// doubles from 16 to 39 for the base point, z being 0.
std::vector<std::uint8_t> Parameters(LONG pid, LONG dbid, double x, double y) {
    std::vector<std::uint8_t> r(40, 0);
    std::memcpy(r.data(), &pid, 4);
    std::memcpy(r.data() + 4, &dbid, 4);
    const double b[3] = {x, y, 0};
    std::memcpy(r.data() + 16, b, 24);
    return r;
}

void WriteStream(IStorage* stg, const wchar_t* name, const std::string& bytes) {
    ASSERT_EQ(qn::os::WriteStreamBytes(stg, name, std::vector<std::uint8_t>(bytes.begin(), bytes.end())), S_OK);
}

// The foreign-CAD form another program puts under "Embed Source".
ComPtr<IStorage> ForeignForm(int lines, bool withParameters, bool withInsbase) {
    qn::os::drawing::Drawing d;
    // Line i runs from (0, i) to (5, i), so the number of lines read back tells whether the whole
    // drawing arrived.
    for (int i = 0; i < lines; ++i) d.entities.push_back({{}, qn::os::drawing::Line{{0, double(i), 0}, {5, double(i), 0}}});
    // Differs on purpose from the base (1, 2) in the parameters below, so a test can tell which of
    // the two was used.
    if (withInsbase) d.insertionBase = qn::os::drawing::Point{7, 8, 0};
    std::string dxf;
    // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(qn::os::dxf::Write(d, &dxf));
    ComPtr<IStorage> stg;
    qn::os::CreateMemoryStorage(&stg);
    WriteClassStg(stg, qn::guid("{0D7A3E10-5B2C-4A1F-9E3D-6C8B7A5F4E21}"));
    WriteStream(stg, QN_STREAM_CONTENTS, dxf);
    if (withParameters) {
        auto p = Parameters(4242, 17, 1, 2);
        WriteStream(stg, QN_STREAM_OLECOPY_PARAMETERS, std::string(p.begin(), p.end()));
    }
    return stg;
}

// Adds a main frame, opened on the base fixture's document, to the command tests. The tests fill
// the clipboard, hand a PasteState to a reader and check what it left there.
class PasteReading : public ModuleCommandTest {
protected:
    void SetUp() override {
        ModuleCommandTest::SetUp();
        main = std::make_unique<CQnMainFrame>();
        main->OpenFrame(doc);
    }
    void TearDown() override {
        // A command still held by the host is finished first, while the frame and the document
        // exist; the frame then goes before the base fixture takes down the rest.
        if (host) host->Finish();
        main.reset();
        ModuleCommandTest::TearDown();
    }
    // Puts n lines into the document, selects them and runs the real copy command, so the
    // clipboard holds what the application itself writes. Line i runs from (0, i) to (10, i).
    void CopyLines(int n) {
        auto space = SpaceOf(db);
        std::vector<ComPtr<IQnDbEntity>> lines;
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        for (int i = 0; i < n; ++i) {
            // The pointers are kept past the commit because the same objects are selected below.
            lines.push_back(Line(0, i, 10, i));
            t->AddDbObject(QueryTo<IQnDbObject>(lines.back().Get()), 0, -1);
        }
        t->Commit(0);
        ComPtr<IQnSelectionSet> set;
        QueryTo<IQnDftSession>(session.Get())->GetSelectionSet(&set);
        ComPtr<IQnDbObjColl> pre;
        set->GetObjColl(&pre);
        for (auto& l : lines) {
            auto o = QueryTo<IQnDbObject>(l.Get());
            // A selected object is both in the selection set's collection and marked with the
            // selected status; the two are set together here.
            pre->AddTail(o, nullptr);
            o->SetStatus(QNSTATUS_SELECTED);
        }
        ASSERT_EQ(RunCommand(L"QN_DFT_copy", CLSID_QnEditCopy), S_OK);
    }
    PasteSource Source() {
        PasteSource src;
        src.document = doc;
        src.db = db;
        return src;
    }
    std::unique_ptr<CQnMainFrame> main;
};

TEST_F(PasteReading, ACopyOfThisApplicationReadsBackAsItsNativeDrawing) {
    CopyLines(3);
    PasteState st;
    qn::clip::PasteReader reader(st, Source());
    // CanPaste does the reading as well as the answering: the drawing, its source and its size are
    // in st afterwards.
    ASSERT_TRUE(reader.CanPaste());
    ASSERT_TRUE(st.temporary);
    EXPECT_EQ(LiveCount(SpaceOf(st.temporary)), 3);
    // The copy ran in this very process, so its parameters must carry this process id.
    EXPECT_EQ(st.sourceProcess, static_cast<LONG>(GetCurrentProcessId()));
    EXPECT_FALSE(st.pending) << "a drawing is pasted, not the copy's text or bitmap";
    // Three lines of length 10 at y = 0, 1 and 2 give an extent of 10 by 2.
    EXPECT_NEAR(st.contentWidth, 10, 1e-9);
    EXPECT_NEAR(st.contentHeight, 2, 1e-9);
    EXPECT_EQ(LiveCount(SpaceOf(db)), 3) << "reading leaves the document alone";
}

TEST_F(PasteReading, TheForeignFormIsReadOnlyBesideAForeignFormatName) {
    struct Case {
        const char* name;
        const wchar_t* format;   // null: none
        bool read;
    };
    // Storage and text are the same in every row and only the format name beside them changes, so
    // the name alone decides the result.
    const Case cases[] = {
        {"a foreign format of the six", L"AutoCAD.r16", true},
        {"the same prefix with another release", L"AutoCAD.r20", false},
        {"no foreign format", nullptr, false},
    };
    // (A name of the six in other letter case is the same registered format: format
    // names are compared without regard to case when they are registered.)
    EXPECT_FALSE(qn::clip::IsForeignFormatName(L"autocad.r16"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipWriter w;
        if (c.format) w.Named(c.format);
        w.Storage(QN_CLIPFORMAT_EMBED_SOURCE, ForeignForm(2, true, true));
        w.Text(L"beside");
        w.Set();
        PasteState st;
        qn::clip::PasteReader reader(st, Source());
        // True in every row, since the text can always be pasted; temporary and pending show which
        // way was taken.
        EXPECT_TRUE(reader.CanPaste());
        EXPECT_EQ(static_cast<bool>(st.temporary), c.read);
        EXPECT_EQ(static_cast<bool>(st.pending), !c.read) << "what is not read falls to the bitmap, OLE and text paste";
        if (c.read) {
            EXPECT_EQ(LiveCount(SpaceOf(st.temporary)), 2);
            EXPECT_EQ(st.sourceProcess, 4242);
            EXPECT_EQ(st.sourceDatabase, 17);
            // The form also has an insertion base with x = 7; a result of 1 shows that the
            // parameters override it.
            EXPECT_EQ(st.base.x, 1) << "the copy's parameters come last";
        }
    }
}

TEST_F(PasteReading, TheInsertionBaseIsTheBaseWithoutParametersAndAMissingContentsFallsThrough) {
    {
        ClipWriter w;
        w.Named(L"AutoCAD.r22");
        w.Storage(QN_CLIPFORMAT_EMBED_SOURCE, ForeignForm(1, false, true));
        w.Set();
        PasteState st;
        // A marker set before reading, to show that a form without parameters does not overwrite
        // the field.
        st.sourceProcess = 99;
        qn::clip::PasteReader reader(st, Source());
        ASSERT_TRUE(reader.CanPaste());
        EXPECT_EQ(st.base.x, 7);
        EXPECT_EQ(st.base.y, 8);
        EXPECT_EQ(st.sourceProcess, 99) << "no parameters: the source stays as it was";
    }
    {
        ComPtr<IStorage> empty;
        qn::os::CreateMemoryStorage(&empty);
        // The format name is accepted, but the storage has no contents stream, and no text is
        // offered to fall back on.
        ClipWriter w;
        w.Named(L"AutoCAD.r22");
        w.Storage(QN_CLIPFORMAT_EMBED_SOURCE, empty);
        w.Set();
        PasteState st;
        qn::clip::PasteReader reader(st, Source());
        EXPECT_FALSE(reader.CanPaste()) << "nothing else is there";
        EXPECT_FALSE(st.temporary);
    }
}

TEST_F(PasteReading, DroppedDrawingFilesAreNotPastedOtherFilesFallThrough) {
    // One drawing among the files is enough, wherever it stands in the list and in whatever letter
    // case its extension is. A file merely called "dwg" has no extension and does not count.
    for (const auto& [files, dropped] : std::vector<std::pair<std::vector<std::wstring>, bool>>{
             {{L"/tmp/notes.txt", L"/tmp/PLAN.DWG"}, true},
             {{L"/tmp/a.dxf"}, true},
             {{L"/tmp/readme.txt", L"/tmp/dwg"}, false}}) {
        SCOPED_TRACE(qn::ToUtf8(files.back()));
        ClipWriter w;
        w.Files(files);
        // Offered in every row, so a refusal shows that a dropped drawing also blocks the text
        // paste.
        w.Text(L"a text beside the files");
        w.Set();
        PasteState st;
        qn::clip::PasteReader reader(st, Source());
        EXPECT_EQ(reader.CanPaste(), !dropped);
        EXPECT_EQ(static_cast<bool>(st.pending), !dropped);
    }
}

TEST_F(PasteReading, DamagedStoragesAreNoDrawing) {
    ComPtr<IStorage> junk;
    qn::os::CreateMemoryStorage(&junk);
    // The storage itself is valid and under the native format name; only the bytes in its stream
    // are no drawing.
    WriteStream(junk, L"Contents", std::string(300, '\xAB'));
    ClipWriter w;
    w.Storage(QN_CLIPFORMAT_NATIVE, junk);
    w.Set();
    PasteState st;
    qn::clip::PasteReader reader(st, Source());
    EXPECT_FALSE(reader.CanPaste()) << "a drawing the loader refuses is not pasted as an empty one";
    EXPECT_FALSE(st.temporary);

    // Copy parameters cut short or not finite are not read.
    for (const std::string& bytes : {std::string(39, '\0'), [] {
             auto p = Parameters(1, 2, std::numeric_limits<double>::quiet_NaN(), 0);
             return std::string(p.begin(), p.end());
         }()}) {
        ComPtr<IStorage> stg;
        qn::os::CreateMemoryStorage(&stg);
        WriteStream(stg, QN_STREAM_OLECOPY_PARAMETERS, bytes);
        // Markers that must survive a refusal. The second record has a valid process id of 1
        // before its NaN, so a reader that stored fields before checking them all would be caught
        // here.
        LONG pid = -5, dbid = -5;
        double base[3] = {9, 9, 9};
        EXPECT_FALSE(qn::clip::ReadOleCopyParameters(stg, &pid, &dbid, base));
        EXPECT_EQ(pid, -5);
        EXPECT_EQ(base[0], 9);
    }
}

TEST_F(PasteReading, ADrawingPlacingTheBlockBeingEditedIsRefused) {
    // The target edits block "Door": its path holds a reference to it.
    ComPtr<IQnDbBlockDef> door;
    CreateBlockDef(&door);
    door->put_Name(qn::Bstr(L"Door").Get());
    ComPtr<IQnDbBlockRef> editing;
    CreateBlockRef(&editing);
    editing->put_BlockDef(door);
    ComPtr<IQnOptPath> path;
    ASSERT_EQ(db->GetOptPath(&path), S_OK);
    // The reference on top of the path is what makes "Door" the block being edited.
    ASSERT_EQ(path->Push(QueryTo<IQnDbObject>(editing.Get())), S_OK);

    // The pasted drawing places "DOOR" directly, or inside another block.
    auto pasted = [](bool nested) {
        ComPtr<IQnDbDraft> p;
        CreateDbDraft(&p);
        p->Init();
        ComPtr<IQnDbObjMgr> blocks;
        p->GetBlockDefMgr(&blocks);
        ComPtr<IQnDbBlockDef> def, outer;
        CreateBlockDef(&def);
        // Spelled unlike "Door" in the target, so the check has to compare block names without
        // regard to case.
        def->put_Name(qn::Bstr(L"DOOR").Get());
        Put(blocks, def.Get());
        ComPtr<IQnDbBlockRef> ref;
        CreateBlockRef(&ref);
        ref->put_BlockDef(def);
        if (nested) {
            CreateBlockDef(&outer);
            outer->put_Name(qn::Bstr(L"FRAME").Get());
            Put(blocks, outer.Get());
            // The space then refers to FRAME only, and DOOR is found only by following the
            // definition of FRAME.
            Put(QueryTo<IQnDbObjMgr>(outer.Get()), ref.Get());
            ComPtr<IQnDbBlockRef> top;
            CreateBlockRef(&top);
            top->put_BlockDef(outer);
            Put(SpaceOf(p), top.Get());
        } else {
            Put(SpaceOf(p), ref.Get());
        }
        // An ordinary line beside the reference: the drawing is refused as a whole even though
        // part of it could be pasted.
        Put(SpaceOf(p), Line(0, 0, 1, 1).Get());
        return p;
    };
    PasteState st;
    qn::clip::PasteReader reader(st, Source());
    EXPECT_FALSE(reader.CheckPasteRecursion(pasted(false), db));
    EXPECT_FALSE(reader.CheckPasteRecursion(pasted(true), db)) << "a reference inside a pasted block counts too";
    // Allowed by the drafting configuration.
    ComPtr<IQnCfgColl> configs;
    // Has to follow the refusals above, as the setting stays on for the rest of the test.
    tmpl->GetConfigurations(&configs);
    for (const ComPtr<IUnknown>& c : qn::Items(configs))
        if (auto d = QueryTo<IQnCfgDraft>(c.Get())) d->PutValue(qn::Bstr(qn::clip::kAllowRecursionSetting).Get(), *qn::Variant::FromBool(true));
    // The same direct placement that was refused before, so only the setting can account for the
    // new answer.
    EXPECT_TRUE(reader.CheckPasteRecursion(pasted(false), db));
    // Takes the reference off again, leaving the document's path as it was before the push.
    path->Pop();
}

}  // namespace
