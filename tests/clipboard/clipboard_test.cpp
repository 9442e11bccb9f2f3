// Undo, redo and clear all, created through the module's exports (and by ProgID) and
// run by the framework's host runner on a kernel document.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qn/comobj.h"
#include "qn/comtypes.h"

#include "../framework/module_command_host.h"

namespace {

using qn::testing::ModuleCommandTest;
using qn::ui::ScriptedAnswer;

// Builds small drawings on the kernel document and reads back what the commands leave: the step
// counts of the operation stack, the live objects of the current space and the end detail of the
// last command.
class Clipboard : public ModuleCommandTest {
protected:
    ComPtr<IQnOperationStack> Stack() {
        ComPtr<IQnOperationStack> s;
        session->GetOperationStack(&s);
        return s;
    }
    // The count starts at -1, so a failed call cannot be mistaken for an empty stack.
    LONG Count(LONG type) {
        LONG n = -1;
        Stack()->GetOperationCount(type, &n);
        return n;
    }
    // Looks the paper up on every call, so the result follows db->SetCurPaper. Add and Dump
    // therefore work on whichever sheet is current at that moment.
    ComPtr<IQnDbObjMgr> Space() {
        ComPtr<IQnDbPaper> paper;
        db->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        return QueryTo<IQnDbObjMgr>(block.Get());
    }
    // Makes an entity of a kind, optionally on a layer, without adding it.
    ComPtr<IQnDbEntity> Make(LONG kind, IQnLayer* layer = nullptr) {
        ComPtr<IUnknown> made;
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        EXPECT_EQ(list->CreateDbObject(kind, nullptr, &made), S_OK);
        auto e = QueryTo<IQnDbEntity>(made.Get());
        if (e && layer) {
            // The layer is part of the attribute data: the data is fetched, given the layer and
            // set on the entity again.
            ComPtr<IQnAttribData> att;
            e->GetAttData(&att);
            att->put_Layer(layer);
            e->SetAttData(att);
        }
        return e;
    }
    // Adds objects to the current space as one undo step.
    void Add(const std::vector<ComPtr<IQnDbEntity>>& objs) {
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        // One transaction spans all the objects, so two calls of Add give two undo steps, however
        // many objects each of them holds.
        t->Begin(0);
        for (auto& o : objs) t->AddDbObject(o, 0, -1);
        // ASSERT leaves only this helper, so after a failed commit the calling test still goes on,
        // with the failure recorded.
        ASSERT_EQ(t->Commit(0), S_OK);
    }
    ComPtr<IQnLayer> Layer(const wchar_t* name, bool on, bool locked) {
        ComPtr<IUnknown> made;
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        list->CreateDbObject(DbKindLayer, nullptr, &made);
        auto layer = QueryTo<IQnLayer>(made.Get());
        layer->put_Name(qn::Bstr(name).Get());
        layer->put_LayerOn(on ? VARIANT_TRUE : VARIANT_FALSE);
        layer->put_Lock(locked ? VARIANT_TRUE : VARIANT_FALSE);
        // The layer goes in with a transaction of its own. A test that compares undo counts should
        // therefore create its layers before it reads the first count.
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        t->AddDbObject(layer, 0, -1);
        t->Commit(0);
        return layer;
    }
    // The drawing as text: every live object of the current space with its kind and
    // identifier, in space order.
    std::vector<std::pair<LONG, LONG>> Dump() {
        // Identifiers are compared along with kinds, so an undo that brought back an equal object
        // under a new identifier, or in another place, would show as a difference.
        std::vector<std::pair<LONG, LONG>> out;
        auto space = Space();
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(space, QNSTATUS_LIVE)) {
            LONG kind = 0, pid = 0;
            o->GetKind(&kind);
            o->GetPID(&pid);
            out.emplace_back(kind, pid);
        }
        return out;
    }
    void ThreeSteps() {
        // Three separate calls, so the stack gets three steps and not one step with three lines.
        // The session messages are cleared afterwards, which leaves only those of the command
        // under test.
        for (int i = 0; i < 3; ++i) Add({Make(DbKindLine)});
        qn::kernel::ClearSessionMessages(session);
    }
    // The end detail of the command that ran last (before Finish).
    LONG EndDetail() {
        LONG detail = -1;
        if (host->Command()) host->Command()->GetCmdEndDetail(&detail);
        return detail;
    }
    // Undone and cleared objects can still be held by a pointer, so the tests ask for the live
    // status and not whether the object exists.
    static bool Live(IQnDbObject* o) {
        VARIANT_BOOL v = VARIANT_FALSE;
        o->JudgeStatus(QNSTATUS_LIVE, &v);
        return v != VARIANT_FALSE;
    }
};

TEST_F(Clipboard, UndoCountTable) {
    // One row for each count text: how many of the three steps are undone, and whether the text is
    // refused with a prompt.
    struct Case {
        const wchar_t* count;
        LONG undone;
        bool refused;
    };
    // An empty text means one step, "0" means none, and a number above the stack depth undoes what
    // is there. Only plain digits count as a number: a sign, a leading space or a trailing letter
    // refuses the whole text, so "3a" does not undo three.
    for (Case c : {Case{L"", 1, false}, Case{L"5", 3, false}, Case{L"0", 0, false}, Case{L"2", 2, false},
                   Case{L"99999999999999", 3, false}, Case{L"4294967298", 3, false},   // saturates, does not wrap to 2
                   Case{L"3a", 0, true}, Case{L"-1", 0, true},
                   Case{L" 3", 0, true}, Case{L"+1", 0, true}}) {
        SCOPED_TRACE(qn::ToUtf8(c.count));
        // Steps left on either side by the previous row would spoil the counts, so each row starts
        // from an empty stack with exactly three new steps.
        Stack()->Clear();
        ThreeSteps();
        // The prompt list grows over the rows. The size taken here proves that a refusal added a
        // prompt of its own and did not just find an older one.
        std::size_t prompts = host->Prompts().size();
        ASSERT_EQ(RunCommand(L"QN_DFT_Undo", CLSID_QnEditUndo, Text(c.count)), S_OK);
        EXPECT_FALSE(host->Running());
        // Every undone step moves to the redo side, so the two counts add up to 3: for "2" they
        // are 1 and 2, for "5" they are 0 and 3.
        EXPECT_EQ(Count(QNOPTTYPE_UNDO), 3 - c.undone);
        EXPECT_EQ(Count(QNOPTTYPE_REDO), c.undone);
        auto states = SessionStateMessages();
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].lParam, -1);
        if (c.refused) {
            ASSERT_GT(host->Prompts().size(), prompts);
            EXPECT_EQ(host->Prompts().back(), AppString(5879));
        }
        host->Finish();
    }
}

TEST_F(Clipboard, RedoAfterUndoAndTheDrawingComesBackTheSame) {
    ThreeSteps();
    auto before = Dump();
    ASSERT_EQ(before.size(), 3u);
    // Asking for five steps with three on the stack empties the drawing. The redo of two and then
    // the redo without a count bring back all three.
    ASSERT_EQ(RunByProgID(L"Orvandel.QnEditUndo", Text(L"5")), S_OK);
    host->Finish();
    EXPECT_TRUE(Dump().empty());
    ASSERT_EQ(RunByProgID(L"Orvandel.QnEditRedo", Text(L"2")), S_OK);
    host->Finish();
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), 2);
    EXPECT_EQ(Count(QNOPTTYPE_REDO), 1);
    ASSERT_EQ(RunCommand(L"QN_DFT_Redo", CLSID_QnEditRedo), S_OK);
    host->Finish();
    EXPECT_EQ(Dump(), before);
    // A refused redo count: prompt 5886, nothing stepped.
    ASSERT_EQ(RunCommand(L"QN_DFT_Undo", CLSID_QnEditUndo), S_OK);
    host->Finish();
    ASSERT_EQ(RunCommand(L"QN_DFT_Redo", CLSID_QnEditRedo, Text(L"1x")), S_OK);
    host->Finish();
    EXPECT_EQ(host->Prompts().back(), AppString(5886));
    EXPECT_EQ(Count(QNOPTTYPE_REDO), 1);
}

// An undo step whose replay fails (and counts its calls).
class CFailingStep : public qn::ComObjectRoot, public IQnOperationNode {
public:
    QN_BEGIN_INTERFACE_MAP(CFailingStep)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Description(BSTR* text) override { return qn::Bstr::CopyOut(L"failing", text); }
    HRESULT put_Description(BSTR) override { return S_OK; }
    // The comma operator counts the call and then returns the failure. Do and Undo share the
    // counter, so it gives the number of replays in either direction.
    HRESULT Do() override { return ++calls, E_FAIL; }
    HRESULT Undo() override { return ++calls, E_FAIL; }
    HRESULT get_OperationType(QNOPTTYPE* type) override { return *type = QNOPTTYPE_UNDO, S_OK; }
    HRESULT put_OperationType(QNOPTTYPE) override { return S_OK; }
    HRESULT GetOperationFlag(LONG, LONG* flag) override { return *flag = 0, S_OK; }
    HRESULT SetOperationFlag(LONG) override { return S_OK; }
    // A null BSTR is the usual COM form of an empty string.
    HRESULT get_CombineType(BSTR* type) override { return *type = nullptr, S_OK; }
    HRESULT put_CombineType(BSTR) override { return S_OK; }
    int calls = 0;
};

TEST_F(Clipboard, AStepThatFailsStopsTheStepping) {
    auto first = Make(DbKindLine), last = Make(DbKindLine);
    Add({first});
    ComPtr<IQnOperationNode> failing;
    ASSERT_EQ(qn::CreateComInstance<CFailingStep>(nullptr, QN_IID(IQnOperationNode), failing.ReleaseAndGetVoid()), S_OK);
    // The plain pointer is there to read the counter. It adds no reference and stays valid because
    // failing holds the object to the end of the test.
    auto* step = static_cast<CFailingStep*>(failing.Get());
    ASSERT_EQ(Stack()->Push(failing), S_OK);
    Add({last});
    // From the bottom up the stack now holds the line first, the failing step and the line last,
    // so an undo reaches the failing step second.
    ASSERT_EQ(Count(QNOPTTYPE_UNDO), 3);

    // Three steps are asked for: the first undoes the line last, the second fails, and the third
    // must not be tried.
    ASSERT_EQ(RunCommand(L"QN_DFT_Undo", CLSID_QnEditUndo, Text(L"3")), S_OK);
    EXPECT_FALSE(host->Running());
    host->Finish();
    EXPECT_FALSE(Live(QueryTo<IQnDbObject>(last.Get())));
    EXPECT_EQ(step->calls, 1);
    EXPECT_TRUE(Live(QueryTo<IQnDbObject>(first.Get()))) << "nothing before the failed step is undone";
    EXPECT_EQ(SessionStateMessages().size(), 1u) << "the command still ends telling the session";

    // Redo the same way: the redo of the failed step stops before the last one.
    ASSERT_EQ(RunByProgID(L"Orvandel.QnEditRedo", Text(L"5")), S_OK);
    host->Finish();
    // The second call shows that the failing step was waiting on the redo side, although its undo
    // had failed. It lies above the step of the line last, so the redo meets it first.
    EXPECT_EQ(step->calls, 2);
    EXPECT_FALSE(Live(QueryTo<IQnDbObject>(last.Get()))) << "nothing after the failed step is redone";
}

TEST_F(Clipboard, UndoClearsTheSelectionBeforeAndAfterAndRefreshes) {
    ThreeSteps();
    auto dft = QueryTo<IQnDftSession>(session.Get());
    ComPtr<IQnSelectionSet> set;
    dft->GetSelectionSet(&set);
    ComPtr<IQnDbObjColl> selected;
    set->GetObjColl(&selected);
    auto dump = Dump();
    ComPtr<IQnDbObject> first;
    Space()->GetHead(&first);
    // The object is marked as selected and also put into the selection collection, so the state
    // matches that of a real selection.
    first->SetStatus(QNSTATUS_SELECTED);
    selected->AddTail(first, nullptr);
    LONG before = 0, after = 0;
    set->GetChangeCount(&before);
    ASSERT_EQ(RunCommand(L"QN_DFT_Undo", CLSID_QnEditUndo), S_OK);
    set->GetChangeCount(&after);
    // One notification from clearing the selection, one from the refresh.
    EXPECT_EQ(after, before + 2);
    LONG count = -1;
    selected->GetCount(&count);
    EXPECT_EQ(count, 0);
    ComPtr<IQnSessionFlag> flag;
    dft->GetSessionFlag(&flag);
    // Starts as true, so that a getter which does nothing cannot make the check below pass.
    VARIANT_BOOL f = VARIANT_TRUE;
    flag->get_Flag(&f);
    EXPECT_EQ(f, VARIANT_FALSE) << "the refresh flag is set back";
}

TEST_F(Clipboard, ClearAllWithTheDefaultListsClearsTheEntitiesOfTheCurrentSpace) {
    // The layer is switched off but not locked, so the off state alone has to keep the line on it.
    auto off = Layer(L"off", false, false);
    auto a = Make(DbKindLine), b = Make(DbKindCircle), kept = Make(DbKindLine, off);
    Add({a, b, kept});
    auto before = Dump();
    ui->Push(ScriptedAnswer::Box(IDOK, 433));
    ASSERT_EQ(RunByProgID(L"Orvandel.QnClearAll"), S_OK);
    EXPECT_FALSE(host->Running());
    host->Finish();
    EXPECT_FALSE(Live(QueryTo<IQnDbObject>(a.Get())));
    EXPECT_FALSE(Live(QueryTo<IQnDbObject>(b.Get())));
    EXPECT_TRUE(Live(QueryTo<IQnDbObject>(kept.Get()))) << "its layer is off";
    ASSERT_EQ(Dump().size(), 1u);
    // The module's undo brings them back in one step.
    ASSERT_EQ(RunCommand(L"QN_DFT_Undo", CLSID_QnEditUndo), S_OK);
    host->Finish();
    EXPECT_EQ(Dump(), before);
}

// Puts known lists into the switch configuration, so that these tests do not depend on its default
// content. List A names the interfaces to clear, B those to exclude and C the block type numbers.
class ClearAll : public Clipboard {
protected:
    void SetUp() override {
        Clipboard::SetUp();
        ComPtr<IQnCfgColl> configs;
        tmpl->GetConfigurations(&configs);
        for (const ComPtr<IUnknown>& item : qn::Items(configs))
            if ((sw = QueryTo<IQnCfgSwitch>(item.Get()))) break;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use sw
        // without checking it again.
        ASSERT_TRUE(sw);
        // List B holds one text that is no identifier on purpose. Clearing still has to work with
        // it, which the first test of this fixture shows.
        SetLists({L"{A92842C6-F59A-4A3A-98D2-65DE5718FBB0}"},   // IQnDbEntity
                 {L"{d8be8241-2d5f-4523-9382-3215e3db2a5e}", L"not an id"}, {7});
    }
    static SAFEARRAY* Texts(const std::vector<std::wstring>& texts) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
        for (LONG i = 0; i < LONG(texts.size()); ++i) {
            // SafeArrayPutElement copies a string into the array, so the temporary Bstr may free
            // its own right after the call. The finished array belongs to the caller.
            SafeArrayPutElement(a, &i, qn::Bstr(texts[i]).Get());
        }
        return a;
    }
    static SAFEARRAY* Numbers(const std::vector<LONG>& numbers) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(numbers.size()));
        for (LONG i = 0; i < LONG(numbers.size()); ++i) {
            LONG v = numbers[i];
            // For a number the function takes the address of the value, hence the local v.
            SafeArrayPutElement(a, &i, &v);
        }
        return a;
    }
    void SetLists(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b, const std::vector<LONG>& c) {
        SAFEARRAY* sa = Texts(a);
        SAFEARRAY* sb = Texts(b);
        SAFEARRAY* sc = Numbers(c);
        sw->SetClearIIDs(sa);
        sw->SetExcludeIIDs(sb);
        sw->SetBlockTypes(sc);
        // The arrays stay owned by this function and are destroyed once the setters have returned.
        SafeArrayDestroy(sa);
        SafeArrayDestroy(sb);
        SafeArrayDestroy(sc);
    }
    // A block reference carrying "TypeID" named data.
    ComPtr<IQnDbEntity> TypedRef(LONG type) {
        ComPtr<IQnDbEntity> ref = Make(DbKindBlockRef);
        ComPtr<IUnknown> made;
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        list->CreateDbObject(DbKindNamedData, nullptr, &made);
        auto value = QueryTo<IQnNamedValue>(made.Get());
        value->put_Owner(qn::Bstr(CQnGlobalData::GetWtAppID()).Get());
        value->put_Name(qn::Bstr(L"TypeID").Get());
        // The type number travels as the kind of the named value, and this is the number that list
        // C is compared with.
        value->put_Kind(type);
        ref->AddExtDataObj(QueryTo<IQnDbObject>(made.Get()));
        return ref;
    }
    ComPtr<IQnCfgSwitch> sw;
};

TEST_F(ClearAll, RemovesExactlyTheCandidatesAndOneUndoRestoresThem) {
    auto off = Layer(L"off", false, false);
    auto locked = Layer(L"locked", true, true);
    auto a = Make(DbKindLine), b = Make(DbKindCircle), onOff = Make(DbKindLine, off),
         onLocked = Make(DbKindLine, locked), typed7 = TypedRef(7), typed8 = TypedRef(8);
    // The six objects go in together. The two typed references differ only in their number, so the
    // fate of typed8 depends on list C alone.
    Add({a, b, onOff, onLocked, typed7, typed8});
    // An entity on another sheet stays.
    ComPtr<IQnDbPaper> model, layout;
    db->GetCurPaper(&model);
    ComPtr<IQnDbObjMgr> papers;
    db->GetPaperMgr(&papers);
    for (const ComPtr<IQnDbObject>& p : qn::Items(papers)) {
        // Both sides are brought to the same interface before the pointers are compared, as one
        // object can have different addresses for different interfaces. The loop does not stop at
        // a match, so the last paper other than the current one is kept.
        if (p.Get() != QueryTo<IQnDbObject>(model.Get()).Get()) layout = QueryTo<IQnDbPaper>(p.Get());
    }
    ASSERT_TRUE(layout);
    // Add writes to the current space, so the other sheet is made current for one line and the
    // first one is set back before anything is dumped or cleared.
    db->SetCurPaper(layout);
    auto elsewhere = Make(DbKindLine);
    Add({elsewhere});
    db->SetCurPaper(model);

    auto before = Dump();
    LONG undoBefore = Count(QNOPTTYPE_UNDO);
    ui->Push(ScriptedAnswer::Box(IDOK, 433));
    ASSERT_EQ(RunByProgID(L"Orvandel.QnClearAll"), S_OK);
    EXPECT_FALSE(host->Running());
    host->Finish();
    EXPECT_FALSE(Live(a));
    EXPECT_FALSE(Live(b));
    EXPECT_FALSE(Live(typed7));
    EXPECT_TRUE(Live(typed8)) << "its type number is not listed";
    EXPECT_TRUE(Live(onOff));
    EXPECT_TRUE(Live(onLocked));
    EXPECT_TRUE(Live(elsewhere));
    // Three objects are cleared but the stack grows by one, so they all went in a single
    // transaction.
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), undoBefore + 1);
    EXPECT_TRUE(SessionStateMessages().empty());

    // Undoes through the stack itself, so the result does not depend on the undo command working.
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(Dump(), before);
}

TEST_F(ClearAll, CancelAndBrokenListsRemoveNothing) {
    auto a = Make(DbKindLine);
    Add({a});
    LONG steps = Count(QNOPTTYPE_UNDO);
    ui->Push(ScriptedAnswer::Box(IDCANCEL, 433));
    ASSERT_EQ(RunCommand(L"QN_DFT_ClearAll", CLSID_QnClearAll), S_OK);
    EXPECT_FALSE(host->Running());
    // Cancelling is no error: the detail is 0, whereas the broken lists below end with
    // E_INVALIDARG.
    EXPECT_EQ(EndDetail(), 0);
    host->Finish();
    EXPECT_TRUE(Live(a));
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), steps);

    // List C of the wrong element type, a list of two dimensions, a missing list A: the
    // command ends with its error, nothing goes.
    struct Broken {
        const char* what;
        std::function<void()> spoil;
    };
    // Each bound is a number of elements and then the lowest index, so this describes a 1 by 1
    // array. It holds a single element, and only the number of dimensions makes it wrong.
    SAFEARRAYBOUND square[2] = {{1, 0}, {1, 0}};
    for (const Broken& b : {Broken{"list C of texts", [&] {
                                       SAFEARRAY* wrong = Texts({L"7"});
                                       sw->SetBlockTypes(wrong);
                                       SafeArrayDestroy(wrong);
                                   }},
                            Broken{"list B of two dimensions", [&] {
                                       SAFEARRAY* two = SafeArrayCreate(VT_BSTR, 2, square);
                                       sw->SetExcludeIIDs(two);
                                       SafeArrayDestroy(two);
                                   }},
                            Broken{"no list A", [&] { sw->SetClearIIDs(nullptr); }}}) {
        SCOPED_TRACE(b.what);
        // Good lists are restored before each row, so the one list that spoil breaks is the only
        // cause of the failure. With them intact the line would be cleared.
        SetLists({L"{A92842C6-F59A-4A3A-98D2-65DE5718FBB0}"}, {}, {});
        b.spoil();
        ui->Push(ScriptedAnswer::Box(IDOK, 433));
        ASSERT_EQ(RunCommand(L"QN_DFT_ClearAll", CLSID_QnClearAll), S_OK);
        EXPECT_FALSE(host->Running());
        // The error appears only in the end detail; starting the command still returned S_OK.
        EXPECT_EQ(EndDetail(), E_INVALIDARG);
        host->Finish();
        EXPECT_TRUE(Live(a));
        EXPECT_EQ(Count(QNOPTTYPE_UNDO), steps);
    }

    // No switch configuration at all.
    ComPtr<IQnCfgColl> configs;
    // Only the collection of the template loses the configuration. The fixture goes on holding the
    // object through sw, so the command must really look it up and fail to find it.
    tmpl->GetConfigurations(&configs);
    auto items = qn::Items(configs);
    for (auto it = items.begin(); it != items.end(); ++it)
        if (QueryTo<IQnCfgSwitch>(it->Get())) configs->RemoveAt(it.Position());
    ui->Push(ScriptedAnswer::Box(IDOK, 433));
    ASSERT_EQ(RunCommand(L"QN_DFT_ClearAll", CLSID_QnClearAll), S_OK);
    EXPECT_FALSE(host->Running());
    // A missing configuration ends the same way as a broken list, with the line and the undo count
    // unchanged.
    EXPECT_EQ(EndDetail(), E_INVALIDARG);
    host->Finish();
    EXPECT_TRUE(Live(a));
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), steps);
}

TEST_F(ClearAll, ListsWithoutTheEntityInterfaceClearNothingButStillRecordAStep) {
    auto a = Make(DbKindLine);
    auto typed = TypedRef(7);
    Add({a, typed});
    // List A gets an identifier that neither object answers, while 7 stays in list C. A listed
    // type number alone is thus shown not to be enough to clear a reference.
    SetLists({L"{00000000-0000-0000-0000-000000000001}"}, {}, {7});
    LONG steps = Count(QNOPTTYPE_UNDO);
    ui->Push(ScriptedAnswer::Box(IDOK, 433));
    ASSERT_EQ(RunCommand(L"QN_DFT_ClearAll", CLSID_QnClearAll), S_OK);
    host->Finish();
    EXPECT_TRUE(Live(a));
    EXPECT_TRUE(Live(typed)) << "a typed reference answering none of list A stays";
    EXPECT_EQ(Count(QNOPTTYPE_UNDO), steps + 1) << "the empty transaction is still committed";
}

}  // namespace
