// The command templates and shared helpers, on a test command built from the templates
// and driven by the framework's host runner on a kernel document.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

#include "framework/command_impl.h"
#include "framework/edit_object.h"
#include "module_command_host.h"

namespace {

using qn::testing::ModuleCommandTest;

// A drafting command whose OnExecute runs the test's body once.
class CTestCommand : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CTestCommand, IQnDragObj)
    std::function<void(CTestCommand&)> body;
    // Left true, the command ends itself after the body. Tests that call FinishCommand in the
    // body, or study how a command ends, pass false so that no second call blurs the result.
    bool finishAfter = true;
    Qarn::ERR OnExecute() override {
        if (body) body(*this);
        // The IsRunning check keeps a body that has already finished the command from finishing it
        // twice. The first argument 0 means that the session gets no state message from this
        // default ending.
        if (finishAfter && IsRunning()) FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }
    HRESULT Draw(IQnGiDevice*) override { return S_OK; }
    HRESULT Erase(IQnGiDevice*) override { return S_OK; }
};

class Framework : public ModuleCommandTest {
protected:
    // Makes a test command, runs the body inside its OnExecute, returns the command.
    ComPtr<IQnCommand> Run(std::function<void(CTestCommand&)> body, bool finishAfter = true) {
        ComPtr<IQnCommand> cmd;
        // EXPECT is used here and below because the ASSERT macros return without a value and so
        // compile only in functions returning void. The same holds for the other helpers that
        // return a pointer.
        EXPECT_EQ(qn::CreateComInstance<CTestCommand>(nullptr, QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
        // The downcast is valid because the object was created as a CTestCommand just above. It is
        // needed to reach the body and the flag, which no interface offers.
        auto* impl = static_cast<CTestCommand*>(cmd.Get());
        impl->body = std::move(body);
        impl->finishAfter = finishAfter;
        // The name appears as the sender in the message log, where the notification test picks out
        // this command's own messages by it.
        qn::cmd::SetTargetName(QueryTo<IQnTarget>(cmd.Get()), L"test-command");
        // The body runs before RunObject returns. That is why tests can capture locals by
        // reference and read them on the next line after Run.
        EXPECT_EQ(host->RunObject(cmd, nullptr), S_OK);
        return cmd;
    }
    void ThreeLines() {
        for (int i = 0; i < 3; ++i) AddLine();
    }
    // Adds a line entity to the current space in one transaction.
    ComPtr<IQnDbObject> AddLine() {
        // Each call makes a transaction of its own, so each line is a separate undo step.
        // ThreeLines therefore leaves three steps to undo.
        ComPtr<IQnDbEntity> line;
        EXPECT_EQ(CreateDbEntity(DbKindLine, nullptr, &line), S_OK);
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        t->AddDbObject(line, 0, -1);
        t->Commit(0);
        return QueryTo<IQnDbObject>(line.Get());
    }
};

TEST(ResourceSwitchGuard, NestedGuardsRestoreInReverseOrder) {
    HMODULE before = qn::ui::RegisterResourceModule(L"BeforeGuards.dll");
    HMODULE inner = qn::ui::RegisterResourceModule(L"InnerGuard.dll");
    // Sets the known starting module for both handles, the one read through AfxGetResourceHandle
    // and the ATL one, and puts the earlier module back when the test ends. Each guard below must
    // move the two together.
    qn::ui::ScopedResourceModule start(before);
    {
        AppResourcesGuard outer;
        EXPECT_TRUE(qn::ui::AppResourcesCurrent());
        {
            ResourceSwitchGuard nested(inner);
            EXPECT_EQ(AfxGetResourceHandle(), inner);
            EXPECT_EQ(qn::ui::GetAtlResourceInstance(), inner);
        }
        EXPECT_TRUE(qn::ui::AppResourcesCurrent()) << "the inner guard gives back the outer one's module";
    }
    EXPECT_EQ(AfxGetResourceHandle(), before);
    EXPECT_EQ(qn::ui::GetAtlResourceInstance(), before);
    {
        // Null must not be taken for "no change": the guard makes it current and later restores
        // the module that was there before.
        ResourceSwitchGuard null(nullptr);   // stored like any other handle
        EXPECT_EQ(AfxGetResourceHandle(), nullptr);
    }
    EXPECT_EQ(AfxGetResourceHandle(), before);
}

TEST_F(Framework, CreatorsWithoutFactoryListAnswerUnexpectedAndLeaveTheOutPointerNull) {
    // The switch acts on the whole kernel, so it is turned back on before the results of the
    // undo-option calls are checked, and later tests find the list available again.
    qn::kernel::SetFactoryListAvailable(false);
    IQnDbObjColl* coll = nullptr;
    IBox* box = nullptr;
    IMatrix* matrix = nullptr;
    IQnMessage* message = nullptr;
    IXYZArray* points = nullptr;
    IQnDbPointCurve* curve = nullptr;
    EXPECT_EQ(CreateDbObjColl(&coll), E_UNEXPECTED);
    EXPECT_EQ(CreateBox(&box), E_UNEXPECTED);
    EXPECT_EQ(CreateMatrix(SupportKindMatrix, nullptr, &matrix), E_UNEXPECTED);
    EXPECT_EQ(CreateMessage(&message), E_UNEXPECTED);
    EXPECT_EQ(CreateXYZArray(&points), E_UNEXPECTED);
    EXPECT_EQ(CreateDbPointCurve(&curve), E_UNEXPECTED);
    EXPECT_EQ(coll, nullptr);
    EXPECT_EQ(box, nullptr);
    EXPECT_EQ(matrix, nullptr);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(curve, nullptr);
    // The undo-option generators report the missing list by their result.
    BOOL add = TRUE, remove = TRUE;
    IQnDbOptAdd* addOp = nullptr;
    IQnDbOptRemove* removeOp = nullptr;
    // The test command itself is made directly by CreateComInstance, not through the factory list,
    // so it can still be created and run while the list is missing.
    Run([&](CTestCommand& c) {
        add = c.GenerateAddOption(&addOp);
        remove = c.GenerateRemoveOption(&removeOp);
    });
    qn::kernel::SetFactoryListAvailable(true);
    EXPECT_FALSE(add);
    EXPECT_FALSE(remove);
    EXPECT_EQ(addOp, nullptr);
    EXPECT_EQ(removeOp, nullptr);
}

TEST_F(Framework, CreatorsHandOutTheAskedInterfaceWithOneReference) {
    ComPtr<IBox> box;
    ASSERT_EQ(CreateBox(&box), S_OK);
    // The flag starts at the opposite of the expected value, so the check also proves that the
    // call wrote its answer. The unit flag of the matrix below works the same way.
    VARIANT_BOOL empty = VARIANT_FALSE;
    box->IsEmpty(&empty);
    EXPECT_TRUE(empty);
    ComPtr<IMatrix> matrix;
    ASSERT_EQ(CreateMatrix(&matrix), S_OK);
    VARIANT_BOOL unit = VARIANT_FALSE;
    matrix->IsUnit(&unit);
    EXPECT_TRUE(unit);
    // A kind the list does not know is the creation's failure, passed through.
    IXYZ* none = nullptr;
    {
        HRESULT hr = CreateXYZ(9999, nullptr, &none);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(none, nullptr);
    }
    // A kind of another interface: the query's failure.
    IXYZ* wrong = nullptr;
    // Here the creation works, since the box kind is known, but the new object has no IXYZ to hand
    // out. The caller sees the query's error and a null pointer, so a wrong kind cannot yield a
    // pointer of the wrong type.
    EXPECT_EQ(CreateXYZ(SupportKindBox, nullptr, &wrong), E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);
    // A bare nullptr would not tell the compiler which pointer type is meant, so the cast names
    // it.
    EXPECT_EQ(CreateBox(static_cast<IBox**>(nullptr)), E_POINTER);
}

TEST_F(Framework, FinishCommandNotifiesTheSessionOnlyWhenAsked) {
    struct Case {
        LONG notify, lParam;
        std::size_t messages;
    };
    // The first field decides whether a message goes out, the second is the value it must carry,
    // the third the expected count. With notify 0 nothing reaches the session. With notify 1 there
    // is one message, whose lParam is passed through unchanged, here -1 or 0x4000.
    for (Case c : {Case{0, -1, 0}, Case{1, -1, 1}, Case{1, 0x4000, 1}}) {
        SCOPED_TRACE(c.notify);
        // Both logs are emptied in each pass, because the counts below are absolute. A message
        // left from the previous case would make one look like two.
        qn::kernel::ClearSessionMessages(session);
        qn::cmd::ClearMessageLog();
        ComPtr<IQnCommand> cmd = Run([&](CTestCommand& t) { t.FinishCommand(c.notify, c.lParam); }, false);
        EXPECT_FALSE(host->Running());
        auto got = SessionStateMessages();
        ASSERT_EQ(got.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(got[0].lParam, c.lParam);
            int fromCommand = 0;
            // The log may hold messages of other senders and numbers, so only state messages from
            // the named command are counted. Sent, not posted, means that the session has them
            // before FinishCommand returns.
            for (auto& r : qn::cmd::MessageLog())
                if (r.number == MSG_COMMAND_STATE && r.from == L"test-command") {
                    ++fromCommand;
                    EXPECT_EQ(r.how, qn::cmd::Travel::Sent) << "delivered at once";
                }
            EXPECT_EQ(fromCommand, 1) << "the command is the source";
        }
        host->Finish();
    }
}

TEST_F(Framework, CommandCursorKindsAndConfigurations) {
    // The index is the kind a command asks for and the value is the kind the cursor must report: 0
    // gives 12, 1 gives 11 and 7 gives 33. The values follow no formula, so the mapping has to
    // stay a table.
    const LONG expected[8] = {12, 11, 10, 14, 13, 31, 30, 33};
    std::vector<ComPtr<IUnknown>> templateConfigs;
    ForEachTemplateConfiguration(tmpl, [&](IUnknown* u) {
        templateConfigs.emplace_back(u);
        return true;
    });
    ASSERT_FALSE(templateConfigs.empty());
    Run([&](CTestCommand& c) {
        for (LONG kind = 0; kind < 8; ++kind) {
            SCOPED_TRACE(kind);
            ComPtr<IQnCursor> cursor;
            ASSERT_EQ(c.CreateCommandCursor(kind, &cursor), S_OK);
            LONG got = -1;
            cursor->GetKind(&got);
            EXPECT_EQ(got, expected[kind]);
            ComPtr<IQnCfgColl> configs;
            cursor->GetConfigurations(&configs);
            ASSERT_TRUE(configs);
            LONG count = 0;
            configs->GetCount(&count);
            // A database that is itself a configuration is added to the cursor's list, which then
            // has one item more than the template. With three template items the count is 4 if the
            // database has that interface and 3 if it has not.
            bool dbHasOwn = bool(QueryTo<IQnConfiguration>(c.GetDataBase()));
            EXPECT_EQ(count, LONG(templateConfigs.size()) + (dbHasOwn ? 1 : 0));
            POSITION pos = nullptr;
            configs->GetHeadPosition(&pos);
            // The template's items must come first and in the template's order. Only that leading
            // part is compared, so an item for the database can follow it.
            for (auto& want : templateConfigs) {
                ComPtr<IUnknown> item;
                ASSERT_TRUE(pos);
                configs->GetNext(&pos, &item);
                // COM promises one fixed address per object only for IUnknown. Both sides are
                // therefore asked for it before they are compared, since two other interface
                // pointers to one object may differ.
                EXPECT_EQ(QueryTo<IUnknown>(item.Get()).Get(), QueryTo<IUnknown>(want.Get()).Get());
            }
        }
        // Kind 1: a cursor of command-framework kind 11 holding a configuration
        // collection of framework kind 11, a list of its own.
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        LONG callsBefore = 0, callsAfter = 0;
        // The factory list logs its calls, and the log is not cleared here. The entries from
        // callsBefore up to, but not including, callsAfter are exactly those made by the one
        // CreateCommandCursor call between the two readings.
        list->GetCallCount(&callsBefore);
        ComPtr<IQnCursor> cursor;
        ASSERT_EQ(c.CreateCommandCursor(1, &cursor), S_OK);
        list->GetCallCount(&callsAfter);
        std::vector<std::pair<LONG, LONG>> calls;
        for (LONG i = callsBefore; i < callsAfter; ++i) {
            LONG l = -1, k = -1;
            list->GetCall(i, &l, &k);
            calls.emplace_back(l, k);
        }
        // The comparison fixes the order and the number of calls: first the cursor, then its
        // collection, and nothing else. Both use the number 11, and only the list identifier in
        // front tells the two kinds apart.
        EXPECT_EQ(calls, (std::vector<std::pair<LONG, LONG>>{{QNKINDLIST_CMD, 11}, {QNKINDLIST_FRAMEWORK, 11}}));
        ComPtr<IQnCfgColl> configs;
        cursor->GetConfigurations(&configs);
        ASSERT_TRUE(configs);
        EXPECT_FALSE(QueryTo<IQnCfgColl>(cursor.Get())) << "the cursor is no configuration list";
        EXPECT_FALSE(QueryTo<IQnCursor>(configs.Get()));

        // The valid kinds are 0 to 7, so -1 and 8 test the values just outside both ends and 100
        // one far away. A refused kind must leave the out-pointer null.
        for (LONG bad : {-1L, 8L, 100L}) {
            IQnCursor* cursor = nullptr;
            EXPECT_EQ(c.CreateCommandCursor(bad, &cursor), E_INVALIDARG);
            EXPECT_EQ(cursor, nullptr);
        }
    });
}

TEST_F(Framework, ClearSelectionAndHighlights) {
    auto dft = QueryTo<IQnDftSession>(session.Get());
    ASSERT_TRUE(dft);
    ComPtr<IQnSelectionSet> set;
    dft->GetSelectionSet(&set);
    ComPtr<IQnVisualManager> visuals;
    dft->GetVisualManager(&visuals);
    ComPtr<IQnDbObjColl> selected, highlights;
    set->GetObjColl(&selected);
    dft->GetHighlightColl(&highlights);

    // Empty selection: no notification, the layers are still cleared and redrawn.
    ComPtr<IQnDbObject> marker = AddLine();
    // Layer 2 gets an object although nothing is selected. This separates the two duties: the
    // layer must be emptied while the selection set reports no change.
    visuals->AddVisualObj(2, marker);
    LONG changesBefore = 0, changesAfter = 0;
    set->GetChangeCount(&changesBefore);
    LONG redraws = 0;
    Run([&](CTestCommand& c) {
        // The counter belongs to the command, and the difference is taken around the single call
        // so that redraws from starting the command do not count.
        LONG before = c.RedrawCount();
        EXPECT_EQ(c.ClearSelectionAndHighlights(), S_OK);
        redraws = c.RedrawCount() - before;
    });
    set->GetChangeCount(&changesAfter);
    EXPECT_EQ(changesAfter, changesBefore);
    LONG left = -1;
    visuals->GetVisualObjCount(2, &left);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(redraws, 1);
    host->Finish();

    // Two selected objects and a highlight.
    ComPtr<IQnDbObject> a = AddLine(), b = AddLine();
    for (auto* o : {a.Get(), b.Get()}) {
        // Selection is kept in two places, a status bit on the object and membership in the set's
        // collection. The test fills both by hand, and clearing must undo both, or an object would
        // still look selected after it left the set.
        o->SetStatus(QNSTATUS_SELECTED);
        selected->AddTail(o, nullptr);
    }
    highlights->AddTail(a, nullptr);
    set->GetChangeCount(&changesBefore);
    Run([&](CTestCommand& c) {
        EXPECT_EQ(c.GetPreselection(), set.Get());
        c.ClearSelectionAndHighlights();
    });
    set->GetChangeCount(&changesAfter);
    // Two objects were removed but the count rises by one: listeners hear of the whole clearing
    // once, not once per object.
    EXPECT_EQ(changesAfter, changesBefore + 1);
    for (auto* o : {a.Get(), b.Get()}) {
        VARIANT_BOOL still = VARIANT_TRUE;
        o->JudgeStatus(QNSTATUS_SELECTED, &still);
        EXPECT_FALSE(still);
    }
    LONG count = -1;
    selected->GetCount(&count);
    EXPECT_EQ(count, 0);
    highlights->GetCount(&count);
    EXPECT_EQ(count, 0);
}

// The angle of the current system's X axis: +theta for a system turned by +theta.
TEST_F(Framework, CurrentUcsAngleIsTheCurrentSystemsXAxisInTheWorld) {
    double world = -1;
    Run([&](CTestCommand& c) { world = c.GetCurrentUcsAngle(); });
    EXPECT_NEAR(world, 0.0, 1e-12);
    host->Finish();

    ComPtr<IQnCurCoord> current;
    db->GetCurCoord(&current);
    // The last angle is larger than pi on purpose. A plain atan2 result would come out as 4.0 - 2
    // pi, about -2.283, so passing shows that the angle is given in the range from 0 up to a full
    // turn.
    for (double theta : {std::numbers::pi / 6, std::numbers::pi / 2, 4.0}) {
        SCOPED_TRACE(theta);
        ComPtr<ICoord> rotated;
        ASSERT_EQ(CreateCoord(&rotated), S_OK);
        rotated->Rotate(theta);
        ASSERT_EQ(current->SetCoord(rotated), S_OK);
        double angle = -1;
        Run([&](CTestCommand& c) { angle = c.GetCurrentUcsAngle(); });
        EXPECT_NEAR(angle, theta, 1e-9);
        host->Finish();
    }
    // Drops the last turned system, so the drawing is not left with an X axis at 4.0 radians.
    current->SetCoord(nullptr);
}

TEST_F(Framework, TemplateConfigurationsAndDragObject) {
    ComPtr<IQnCfgSwitch> sw = FindTemplateConfiguration<IQnCfgSwitch>(tmpl.Get());
    EXPECT_TRUE(sw);
    // Starts as a non-null junk value, so the null check proves that the search overwrote it. Not
    // finding a configuration is S_FALSE, which SUCCEEDED accepts, so callers must test the
    // pointer or compare the result with S_OK.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(FindTemplateConfiguration(tmpl, QN_IID(IQnDbObjColl), &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
    // A missing template is a wrong argument and gives an error, unlike a search that merely finds
    // nothing.
    EXPECT_EQ(FindTemplateConfiguration(nullptr, QN_IID(IQnCfgSwitch), &none), E_INVALIDARG);

    ComPtr<IQnCommand> cmd = Run([](CTestCommand&) {});
    auto drag = QueryTo<IQnDragObj>(cmd.Get());
    ASSERT_TRUE(drag);
    VARIANT_BOOL rapid = VARIANT_TRUE;
    EXPECT_EQ(drag->IsAddAsRapid(&rapid), S_OK);
    EXPECT_EQ(rapid, VARIANT_FALSE);
    EXPECT_EQ(drag->IsAddAsRapid(nullptr), E_POINTER);
    // The command's IDispatch is its IQnCommand.
    ComPtr<IDispatch> disp;
    cmd->QueryInterface(IID_IDispatch, disp.ReleaseAndGetVoid());
    // Both pointers are compared as plain addresses, so the compiler cannot convert one interface
    // to the other first and hide a difference.
    EXPECT_EQ(static_cast<void*>(disp.Get()), static_cast<void*>(cmd.Get()));
}

}  // namespace

namespace {

TEST_F(Framework, TemplateConfigurationsWalkWithoutNullItems) {
    // The default template's list, walked from the head: every item is an object, and the
    // walk ends with a null position exactly after the count.
    ComPtr<IQnCfgColl> configs;
    ASSERT_EQ(tmpl->GetConfigurations(&configs), S_OK);
    LONG count = 0;
    configs->GetCount(&count);
    ASSERT_GT(count, 0);
    POSITION pos = nullptr;
    configs->GetHeadPosition(&pos);
    LONG walked = 0;
    while (pos) {
        ComPtr<IUnknown> item;
        ASSERT_EQ(configs->GetNext(&pos, &item), S_OK);
        EXPECT_TRUE(item) << "item " << walked;
        ++walked;
        // Stops the loop if the list never returns a null position. One step too many already
        // fails here, so a broken walk cannot hang the test.
        ASSERT_LE(walked, count);
    }
    EXPECT_EQ(walked, count);
    // A position that is not one of the list's.
    POSITION stale = reinterpret_cast<POSITION>(std::uintptr_t{0x10});
    IUnknown* none = nullptr;
    EXPECT_EQ(configs->GetNext(&stale, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    // Refusing null on entry is what lets the walk above expect an object at every position.
    EXPECT_EQ(configs->AddTail(nullptr, nullptr), E_POINTER);
}

TEST_F(Framework, FrameworkKindsConfigurationAndMenuCollections) {
    ComPtr<IQnCfgColl> configs;
    ASSERT_EQ(CreateCfgCollection(&configs), S_OK);
    ComPtr<IQnMenu> menus;
    ASSERT_EQ(CreateMenuCollection(&menus), S_OK);
    EXPECT_FALSE(QueryTo<IQnMenu>(configs.Get())) << "kind 11 is no menu collection";
    // The menu collection keeps its items in order.
    ComPtr<IQnCfgColl> a, b;
    // Two configuration collections serve as the items, since the menu collection accepts an
    // IUnknown and the test needs only two objects it can tell apart.
    CreateCfgCollection(&a);
    CreateCfgCollection(&b);
    ASSERT_EQ(menus->AddTail(a.Get(), nullptr), S_OK);
    ASSERT_EQ(menus->AddTail(b.Get(), nullptr), S_OK);
    LONG count = 0;
    menus->GetCount(&count);
    EXPECT_EQ(count, 2);
    POSITION pos = nullptr;
    menus->GetHeadPosition(&pos);
    ComPtr<IUnknown> first;
    menus->GetNext(&pos, &first);
    EXPECT_EQ(QueryTo<IUnknown>(first.Get()).Get(), QueryTo<IUnknown>(a.Get()).Get());
    // Neither list aggregates.
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    IUnknown* made = nullptr;
    // The list is passed as the outer object simply because it is an IUnknown at hand. A non-null
    // outer must be refused with the standard COM error and leave no object behind.
    EXPECT_EQ(list->CreateFrameworkObject(FrameworkKindMenuColl, list.Get(), &made), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(made, nullptr);
}

// An outer object that aggregates a module command and hands out its IQnCommand only
// while it chooses to.
class COuter : public IUnknown {
public:
    // The counter is only watched by the test and never deletes anything. It starts at 1 for the
    // test's own hold, so it must read 1 again once all pointers obtained through this object are
    // gone.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }   // lives on the test's stack
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // The request goes to the inner object's own IUnknown, which looks in the command's
        // interface map. Asking through one of the command's other interfaces would come straight
        // back here and recurse.
        if (exposeCommand && riid == QN_IID(IQnCommand) && inner) return inner->QueryInterface(riid, ppv);
        return E_NOINTERFACE;
    }
    ULONG refs = 1;
    bool exposeCommand = true;
    // A raw pointer, because the reference it holds must be released by hand after the command's
    // interfaces. Those pass their AddRef and Release to the outer object and so do not keep the
    // inner one alive.
    IUnknown* inner = nullptr;
};

TEST_F(Framework, AnAggregatedCommandAnswersOnlyThroughTheOuterObject) {
    const auto& m = qn::testing::OrvandelModule();
    ASSERT_TRUE(m.DllGetClassObject);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(m.DllGetClassObject(CLSID_QnEditUndo, IID_IClassFactory, factory.ReleaseAndGetVoid()), S_OK);
    COuter outer;
    // Aggregated, only IUnknown may be asked for.
    IQnCommand* direct = nullptr;
    // COM demands IUnknown here because the creator needs the inner object's own, non-delegating
    // one. With the IQnCommand interface alone the outer object would have no way to query or
    // release what it aggregates.
    EXPECT_EQ(factory->CreateInstance(&outer, QN_IID(IQnCommand), reinterpret_cast<void**>(&direct)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(direct, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    ASSERT_TRUE(outer.inner);
    {
        // The inner scope makes all the smart pointers release before the two final checks. A
        // pointer still alive there would leave the outer count above 1, and would dangle once the
        // inner object is released.
        ComPtr<IQnCommand> cmd;
        ASSERT_EQ(outer.QueryInterface(QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
        // The command's interfaces hand IUnknown, references and queries to the outer.
        ComPtr<IUnknown> identity;
        cmd->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoid());
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
        ULONG before = outer.refs;
        cmd->AddRef();
        // The reference taken on the command shows up in the outer counter, which is how the
        // delegation is observed. The Release that follows takes it back.
        EXPECT_EQ(outer.refs, before + 1);
        cmd->Release();
        ComPtr<IQnTarget> target;
        EXPECT_EQ(cmd->QueryInterface(QN_IID(IQnTarget), target.ReleaseAndGetVoid()), E_NOINTERFACE)
            << "the outer object does not hand out IQnTarget";
        outer.exposeCommand = false;
        ComPtr<IQnCommand> again;
        // The same query that worked above now fails because the outer object changed its mind.
        // The command's interfaces must ask it every time and not answer from their own map.
        EXPECT_EQ(cmd->QueryInterface(QN_IID(IQnCommand), again.ReleaseAndGetVoid()), E_NOINTERFACE);
        outer.exposeCommand = true;
        // The inner object's own IUnknown answers the command's interfaces.
        ComPtr<IQnTarget> own;
        EXPECT_EQ(outer.inner->QueryInterface(QN_IID(IQnTarget), own.ReleaseAndGetVoid()), S_OK);
        // And the aggregated command runs like any other.
        ThreeLines();
        EXPECT_EQ(host->RunObject(cmd, nullptr), S_OK);
        EXPECT_FALSE(host->Running());
        host->Finish();
        ComPtr<IQnOperationStack> stack;
        session->GetOperationStack(&stack);
        LONG redo = 0;
        stack->GetOperationCount(QNOPTTYPE_REDO, &redo);
        EXPECT_EQ(redo, 1);
    }
    EXPECT_EQ(outer.refs, 1u) << "every reference through the command went back to the outer";
    // The creation's reference is the last one on the inner object, so a result of 0 means that it
    // is gone. An inner object that had counted the command's references itself would return more.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

}  // namespace

namespace {

// A command on the tool base, as the print-preview tool command is built.
class CToolCommand : public IQnCommandImpl<CQnCmdImplTool> {
public:
    Qarn::ERR OnExecute() override {
        SetToolBarID(4242);
        // The first argument 1 asks for the session's notification, and the test expects exactly
        // one state message from it.
        return FinishCommand(1, -1);
    }
};

TEST_F(Framework, ACommandOnTheToolBaseRunsAndEnds) {
    ComPtr<IQnCommand> cmd;
    ASSERT_EQ(qn::CreateComInstance<CToolCommand>(nullptr, QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
    ASSERT_EQ(host->RunObject(cmd, nullptr), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(host->LastExecuteState(), QNEXESTATE_END_NORMAL);
    EXPECT_EQ(static_cast<CToolCommand*>(cmd.Get())->ToolBarID(), 4242u);
    EXPECT_EQ(SessionStateMessages().size(), 1u);
    EXPECT_TRUE(QueryTo<IQnTarget>(cmd.Get()));
}

}  // namespace

namespace {

// A list whose steps fail from a given element on, leaving the position where it was (a
// hand-written walk that ignores the failure never ends on it).
class CFailingList : public IQnCfgColl {
public:
    // The counts are constants because the list lives on the stack and must not be deleted by a
    // smart pointer that lets go of it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }   // lives on the test's stack
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    QN_IDISPATCH_NOTIMPL
    HRESULT GetCount(LONG* n) override { return *n = static_cast<LONG>(items.size()), S_OK; }
    // A position is the element's index plus one, cast to a pointer: element 0 is position 1. The
    // shift is needed because null already means the end of the list. The optional head failure
    // leaves the caller's position as it was.
    HRESULT GetHeadPosition(POSITION* pos) override {
        if (headFails) return E_FAIL;
        *pos = items.empty() ? nullptr : reinterpret_cast<POSITION>(std::uintptr_t{1});
        return S_OK;
    }
    HRESULT GetNext(POSITION* pos, IUnknown** item) override {
        auto at = reinterpret_cast<std::uintptr_t>(*pos);
        // Positions up to failFrom work and later ones fail. With three items and failFrom 2, the
        // steps at 1 and 2 succeed and the one at 3 returns the error without touching the
        // position.
        if (at > failFrom) return E_UNEXPECTED;
        items[at - 1].CopyTo(item);
        *pos = at < items.size() ? reinterpret_cast<POSITION>(at + 1) : nullptr;
        return S_OK;
    }
    HRESULT AddTail(IUnknown*, POSITION*) override { return E_NOTIMPL; }
    HRESULT RemoveAt(POSITION) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }

    std::vector<ComPtr<IUnknown>> items;
    // By default no position is greater than this limit, so no step fails.
    std::size_t failFrom = SIZE_MAX;
    bool headFails = false;
};

// The range walks every element once from the head, the status walk only the objects
// with the bits, and a failed step ends the walk (reported when asked) instead of being
// tried again.
TEST_F(Framework, PositionRangesWalkFromTheHeadAndStopAtAFailedStep) {
    ComPtr<IQnDbObjColl> coll;
    ASSERT_EQ(CreateDbObjColl(&coll), S_OK);
    std::vector<ComPtr<IQnDbObject>> made;
    for (int i = 0; i < 4; ++i) {
        ComPtr<IQnDbEntity> line;
        ASSERT_EQ(CreateDbEntity(DbKindLine, nullptr, &line), S_OK);
        made.push_back(QueryTo<IQnDbObject>(line.Get()));
        coll->AddTail(made.back(), nullptr);
    }
    // The marked elements are the second and the last, so the status walk has to skip one at the
    // start, skip one between two hits, and still reach the tail.
    made[1]->SetStatus(QNSTATUS_SELECTED);
    made[3]->SetStatus(QNSTATUS_SELECTED);

    std::vector<IQnDbObject*> all, selected;
    for (const ComPtr<IQnDbObject>& o : qn::Items(coll)) all.push_back(o.Get());
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(coll, QNSTATUS_SELECTED)) selected.push_back(o.Get());
    EXPECT_EQ(all, (std::vector<IQnDbObject*>{made[0], made[1], made[2], made[3]}));
    EXPECT_EQ(selected, (std::vector<IQnDbObject*>{made[1], made[3]}));

    // Positions are where each element was read; removing the current one is safe.
    auto range = qn::Items(coll);
    for (auto it = range.begin(); it != range.end(); ++it) {
        ComPtr<IQnDbObject> at;
        coll->GetAt(it.Position(), &at);
        EXPECT_EQ(at.Get(), it->Get());
        // Removing the element under the iterator must not spoil the increment that follows. Four
        // elements were added and one goes, so three are left.
        if (it->Get() == made[1].Get()) coll->RemoveAt(it.Position());
    }
    LONG count = 0;
    coll->GetCount(&count);
    EXPECT_EQ(count, 3);

    // The cast tells the template which collection type is meant. The body must not run, so
    // reaching it is itself the failure.
    for (const ComPtr<IQnDbObject>& o : qn::Items(static_cast<IQnDbObjColl*>(nullptr)))
        ADD_FAILURE() << "a null collection is empty: " << o.Get();

    CFailingList failing;
    failing.items = {made[0], made[2], made[3]};
    failing.failFrom = 2;
    HRESULT failure = S_OK;
    std::vector<IUnknown*> got;
    for (const ComPtr<IUnknown>& u : qn::Items(static_cast<IQnCfgColl*>(&failing), &failure)) {
        got.push_back(u.Get());
        // The list offers two good elements, so a fifth can appear only if the walk loops on the
        // position that does not move. The bound turns that endless loop into a test failure.
        ASSERT_LT(got.size(), 5u) << "the failed step is tried again";
    }
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(failure, E_UNEXPECTED);
    failing.failFrom = SIZE_MAX;
    for (const ComPtr<IUnknown>& u : qn::Items(static_cast<IQnCfgColl*>(&failing), &failure)) EXPECT_TRUE(u);
    // The variable still held E_UNEXPECTED from the walk before. A complete walk has to write S_OK
    // itself, so callers may reuse one variable for several ranges.
    EXPECT_EQ(failure, S_OK);
    failing.headFails = true;
    // When even the head cannot be read, the body never runs. Without the result such a walk would
    // look the same as one over an empty list.
    for (const ComPtr<IUnknown>& u : qn::Items(static_cast<IQnCfgColl*>(&failing), &failure)) ADD_FAILURE() << u.Get();
    EXPECT_EQ(failure, E_FAIL);
}

}  // namespace

namespace {

class Transactions : public Framework {
protected:
    // Unlike AddLine, this only creates the object and puts it in no transaction. It is not live
    // until a step adds it, which is what Live is used to observe.
    ComPtr<IQnDbObject> NewLine() {
        ComPtr<IQnDbEntity> line;
        EXPECT_EQ(CreateDbEntity(DbKindLine, nullptr, &line), S_OK);
        return QueryTo<IQnDbObject>(line.Get());
    }
    static bool Live(IQnDbObject* o) {
        VARIANT_BOOL on = VARIANT_FALSE;
        o->JudgeStatus(QNSTATUS_LIVE, &on);
        return on != VARIANT_FALSE;
    }
};

// Committed, the step is one undo step; closed, it takes no more calls.
TEST_F(Transactions, ACommittedStepIsOneUndoStep) {
    ComPtr<IQnDbObject> a = NewLine(), b = NewLine(), late = NewLine();
    const LONG before = UndoSteps();
    Run([&](CTestCommand& c) {
        ScopedTransaction step(c);
        ASSERT_TRUE(step.Begun());
        EXPECT_EQ(step.AddDbObject(a), Qarn::ERR_OK);
        EXPECT_EQ(step.AddDbObject(b), Qarn::ERR_OK);
        EXPECT_EQ(step.Commit(), Qarn::ERR_OK);
        EXPECT_FALSE(step.Open());
        EXPECT_FALSE(c.InTransaction());
        // A closed step refuses further work instead of quietly opening a new one. The late line
        // therefore stays outside the drawing, and the second Commit adds no undo step.
        EXPECT_EQ(step.AddDbObject(late), Qarn::ERR_NOTREADY);
        EXPECT_EQ(step.Commit(), Qarn::ERR_NOTREADY);
    });
    // Two objects were added, but the count rises by one, because the undo unit is the step and
    // not the single addition.
    EXPECT_EQ(UndoSteps(), before + 1);
    EXPECT_TRUE(Live(a) && Live(b));
    EXPECT_FALSE(Live(late));
}

// Every way out of the scope before Commit undoes what the step recorded: a plain early
// return, a call that failed, an exception.
TEST_F(Transactions, LeavingTheScopeUncommittedAbortsTheStep) {
    enum class Way { Return, FailedCall, Exception };
    for (Way way : {Way::Return, Way::FailedCall, Way::Exception}) {
        SCOPED_TRACE(static_cast<int>(way));
        ComPtr<IQnDbObject> a = NewLine();
        const LONG before = UndoSteps();
        // Both start at the values that would fail the checks, so they pass only if the code after
        // the scope really ran.
        bool openAfter = true, nextBegins = false;
        Run([&](CTestCommand& c) {
            try {
                // The step lives inside the try block, so stack unwinding destroys it before the
                // handler is entered. By the time openAfter is read, the abort is already done.
                ScopedTransaction step(c);
                ASSERT_TRUE(step.Begun());
                ASSERT_EQ(step.AddDbObject(a), Qarn::ERR_OK);
                EXPECT_TRUE(Live(a)) << "added at once, in the open step";
                // This return leaves the whole body, not just the try block, so the lines that
                // read the state afterwards are skipped. The failed call does not close the step
                // by itself; the destructor does.
                if (way == Way::FailedCall && step.AddDbObject(nullptr) != Qarn::ERR_OK) return;
                if (way == Way::Exception) throw std::runtime_error("stop");
            } catch (const std::runtime_error&) {
            }
            openAfter = c.InTransaction();
            // This second step is never committed either, so it aborts when the body ends. That is
            // why the undo count must still equal the value taken before the run.
            ScopedTransaction next(c);
            nextBegins = next.Begun();
        });
        EXPECT_FALSE(Live(a));
        EXPECT_EQ(UndoSteps(), before);
        if (way != Way::FailedCall) {   // the failed call's run ends in the scope
            EXPECT_FALSE(openAfter);
            EXPECT_TRUE(nextBegins) << "the aborted step leaves room for the next";
        }
        host->Finish();
    }
}

// One step at a time: a step begun inside an open one does not begin, and going out of
// scope it leaves the open one alone; both additions end up in the outer step.
TEST_F(Transactions, AStepInsideAnOpenStepDoesNotBegin) {
    ComPtr<IQnDbObject> a = NewLine(), b = NewLine();
    const LONG before = UndoSteps();
    Run([&](CTestCommand& c) {
        ScopedTransaction outer(c);
        ASSERT_TRUE(outer.Begun());
        EXPECT_EQ(outer.AddDbObject(a), Qarn::ERR_OK);
        {
            ScopedTransaction inner(c);
            EXPECT_FALSE(inner.Begun());
            // The refusal to begin is ERR_FAIL, while calls on a step that never began give
            // ERR_NOTREADY. A caller can thus tell the cause from its consequence.
            EXPECT_EQ(inner.BeginResult(), Qarn::ERR_FAIL);
            EXPECT_EQ(inner.AddDbObject(b), Qarn::ERR_NOTREADY);
        }
        // Read after the inner object's destructor. Had it aborted whatever transaction the
        // command has open, this would be false and the outer step would lose line a.
        EXPECT_TRUE(c.InTransaction());
        EXPECT_EQ(outer.AddDbObject(b), Qarn::ERR_OK);
        EXPECT_EQ(outer.Commit(), Qarn::ERR_OK);
    });
    EXPECT_EQ(UndoSteps(), before + 1);
    EXPECT_TRUE(Live(a) && Live(b));
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    // One undo takes back both lines, which proves that they share a step. The count of steps
    // alone could not show which lines the step holds.
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_FALSE(Live(a) || Live(b));
}

}  // namespace

namespace {

// A command built from the templates names the resource library as its resource module in
// its constructor (so that its prompts by id come from there), whatever module is current
// when it is made, and leaves the current one as it found it.
TEST_F(Framework, ACommandsConstructorNamesTheResourceLibrary) {
    HMODULE other = qn::ui::RegisterResourceModule(L"OtherStrings.dll");
    ASSERT_NE(other, qn::ui::AppResourcesHandle());
    // A module other than the resource library is current during both creations. If the library
    // were current already, a constructor that merely kept the current module would pass too.
    qn::ui::ScopedResourceModule current(other);
    for (bool drafting : {true, false}) {
        SCOPED_TRACE(drafting ? "drafting template" : "plain template");
        ComPtr<IQnCommand> cmd;
        HMODULE named = nullptr;
        if (drafting) {
            ASSERT_EQ(qn::CreateComInstance<CTestCommand>(nullptr, QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
            // The command's own handle must name the library while, after the constructor, both
            // global handles still show the other module. Only the command object remembers the
            // library.
            named = static_cast<CTestCommand*>(cmd.Get())->GetCurrentResourceHandle();
        } else {
            ASSERT_EQ(qn::CreateComInstance<CToolCommand>(nullptr, QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
            named = static_cast<CToolCommand*>(cmd.Get())->GetCurrentResourceHandle();
        }
        EXPECT_EQ(named, qn::ui::AppResourcesHandle());
        EXPECT_EQ(AfxGetResourceHandle(), other);
        EXPECT_EQ(qn::ui::GetAtlResourceInstance(), other);
    }
}

// An add-objects operation that records what it is given.
class CRecordingAdd : public qn::ComObjectRoot, public IQnDbOptAdd {
public:
    // The record is kept outside the operation, because the operation may be destroyed as soon as
    // the command body lets go of it. The owner of the record must outlive every operation that
    // was given its address.
    struct Seen {
        std::vector<LONG> values;
        std::vector<std::pair<GUID, std::wstring>> entries;
    };
    QN_BEGIN_INTERFACE_MAP(CRecordingAdd)
        QN_INTERFACE_ENTRY(IQnDbOptAdd)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptAdd)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    explicit CRecordingAdd(Seen* seen) : seen_(seen) {}
    // The comma operator stores the value first and then yields S_OK, so recording and answering
    // fit in one return statement. AddCfgEntry does the same, and copies the name because the BSTR
    // belongs to the caller.
    HRESULT SetCfgValue(LONG value) override { return seen_->values.push_back(value), S_OK; }
    HRESULT AddCfgEntry(REFGUID id, BSTR name) override { return seen_->entries.emplace_back(id, qn::ToWString(name)), S_OK; }
    HRESULT SetContainer(IQnDbObjMgr*) override { return S_OK; }
    HRESULT SetObject(IQnDbObject*) override { return S_OK; }
    HRESULT SetObjColl(IQnDbObjColl*) override { return S_OK; }
    HRESULT put_DataBase(IQnDataBase*) override { return S_OK; }
    HRESULT get_UpdateFlag(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_UpdateFlag(VARIANT_BOOL) override { return S_OK; }
    HRESULT SetGiDevice(IQnGiDevice*) override { return S_OK; }
    HRESULT GetProgressMeter(IQnProgressMeter**) override { return E_NOTIMPL; }
    HRESULT SetProgressMeter(IQnProgressMeter*) override { return S_OK; }
    HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Description(BSTR) override { return S_OK; }
    HRESULT Do() override { return S_OK; }
    HRESULT Undo() override { return S_OK; }
    HRESULT get_OperationType(QNOPTTYPE*) override { return E_NOTIMPL; }
    HRESULT put_OperationType(QNOPTTYPE) override { return S_OK; }
    HRESULT GetOperationFlag(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT SetOperationFlag(LONG) override { return S_OK; }
    HRESULT get_CombineType(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_CombineType(BSTR) override { return S_OK; }

private:
    Seen* seen_;
};

// GenerateAddOption hands out the host's add-objects operation with the drafting
// configuration's setting value and every one of its (GUID, name) entries, in order.
TEST_F(Framework, GenerateAddOptionCopiesTheDraftingConfiguration) {
    auto draft = FindTemplateConfiguration<IQnCfgDraft>(tmpl.Get());
    ASSERT_TRUE(draft);
    const GUID first = qn::guid("{0D3C6B7E-5A1F-4C2B-9E8D-7F6A5B4C3D2E}");
    const GUID second = qn::guid("{9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D}");
    draft->put_SettingValue(0x5A5A);
    draft->AddEntry(first, qn::Bstr(L"first").Get());
    draft->AddEntry(second, qn::Bstr(L"second").Get());
    std::vector<std::pair<GUID, std::wstring>> want;
    LONG count = 0;
    // The expected list is read back from the configuration instead of being written out, as the
    // configuration may hold entries besides the two added here. Hence at least two are required,
    // not exactly two.
    draft->GetEntryCount(&count);
    for (LONG i = 0; i < count; ++i) {
        GUID id{};
        qn::Bstr name;
        ASSERT_EQ(draft->GetEntry(i, &id, name.Out()), S_OK);
        want.emplace_back(id, name.Str());
    }
    ASSERT_GE(want.size(), 2u);

    CRecordingAdd::Seen seen;
    // From here on the factory list makes the recording operation for this kind, so
    // GenerateAddOption runs unchanged and fills the recorder. The lambda refers to the local
    // record, so it has to be unregistered before that record goes out of scope.
    qn::kernel::RegisterKindCreator(QNKINDLIST_DRAFT, DbKindOptAdd, [&](IUnknown* outer, IUnknown** out) {
        return qn::CreateComInstance<CRecordingAdd>(outer, IID_IUnknown, reinterpret_cast<void**>(out), &seen);
    });
    BOOL made = FALSE;
    Run([&](CTestCommand& c) {
        ComPtr<IQnDbOptAdd> op;
        made = c.GenerateAddOption(&op);
        EXPECT_TRUE(op);
    });
    qn::kernel::UnregisterKindCreator(QNKINDLIST_DRAFT, DbKindOptAdd);
    EXPECT_TRUE(made);
    // A whole vector is compared, so the value must arrive exactly once. The entries are compared
    // the same way, which also fixes their order.
    EXPECT_EQ(seen.values, std::vector<LONG>{0x5A5A});
    EXPECT_EQ(seen.entries, want);
}

// Clearing the selection marks the graphics device dirty exactly when one of the visual
// layers 1 to 3 held something; it clears those layers (and only those) and redraws once.
TEST_F(Framework, ClearingTheSelectionMarksTheDeviceDirtyWhenALayerHeldSomething) {
    auto dft = QueryTo<IQnDftSession>(session.Get());
    ComPtr<IQnVisualManager> visuals;
    dft->GetVisualManager(&visuals);
    ASSERT_TRUE(visuals);
    ComPtr<IQnGiDevice> device;
    ASSERT_EQ(qn::gi::CreateImageDevice(16, 16, &device), S_OK);
    ComPtr<IQnDbObject> marker = AddLine();
    struct Row {
        LONG layer;   // 0: nothing shown
        bool dirty;
    };
    // The rows cover no layer at all, both ends of the range 1 to 3, and layer 4 just beyond it.
    // Only the two inside the range may mark the device.
    for (Row row : {Row{0, false}, Row{1, true}, Row{3, true}, Row{4, false}}) {
        SCOPED_TRACE(row.layer);
        // The device is shared by all rows, so the mark is taken off first. Otherwise the dirty
        // row for layer 3 would make the row for layer 4 look dirty too.
        device->MakeDirty(FALSE);
        if (row.layer) visuals->AddVisualObj(row.layer, marker);
        int redraws = 0;
        EXPECT_EQ(ClearDocumentSelectionAndHighlights(doc, visuals, device, [&] { ++redraws; }), S_OK);
        BOOL dirty = TRUE;
        device->IsDirty(&dirty);
        EXPECT_EQ(dirty != FALSE, row.dirty);
        EXPECT_EQ(redraws, 1);
        LONG left = -1;
        if (row.layer) visuals->GetVisualObjCount(row.layer, &left);
        // Layer 4 keeps its one object, layers 1 and 3 end with none, and in the row without a
        // layer the count is never asked for, so -1 stays.
        EXPECT_EQ(left, row.layer == 4 ? 1 : (row.layer ? 0 : -1));
        // The tested function leaves layer 4 alone, so the test empties it by hand and the marker
        // is not left shown.
        visuals->ClearVisualObj(4);
    }
}

// An edit object over the template: only its own context menu item is its own here.
class CTestEditObject : public qn::ComObjectRoot, public IQnEditObjectImpl<IQnEditObject> {
public:
    QN_BEGIN_INTERFACE_MAP(CTestEditObject)
        QN_INTERFACE_ENTRY(IQnEditObject)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    ComPtr<IUnknown> item;
    HRESULT GetContexualMenu(IUnknown** out) override {
        // Failing without an item is what the template's GetContexualMenus builds on: it then
        // answers S_FALSE and makes no menu. With an item it wraps that one item in a menu
        // collection.
        if (!item) return E_FAIL;
        return item.CopyTo(out);
    }
    HRESULT SetChoiceMenuID(BSTR) override { return S_OK; }
    HRESULT SetCmdContext(IQnCmdContext*) override { return S_OK; }
    HRESULT SetEditMode(LONG) override { return S_OK; }
    HRESULT EditObject() override { return S_OK; }
    HRESULT GetRKeyEditMenu(BSTR* name) override { return qn::Bstr::CopyOut(L"CMENU_TEST", name); }
    HRESULT GetGripFloatMenu(IQnGrip*, BSTR*) override { return S_FALSE; }
};

ComPtr<IXYZ> MakePoint(double x, double y) {
    ComPtr<IXYZ> p;
    EXPECT_EQ(CreateXYZ(&p), S_OK);
    p->PutXYZ(x, y, 0);
    return p;
}

TEST_F(Framework, EditObjectTemplateDefaults) {
    ComPtr<qn::ComObject<CTestEditObject>> eo(new qn::ComObject<CTestEditObject>());
    IQnEditObject* e = eo.Get();
    // Grip base: nothing without a grip or an out-pointer, else stretch and the grip's place.
    auto line = AddLine();
    // The end is put at (4, 2) so that the grip taken below has a known place, different from the
    // origin.
    QueryTo<IQnGeLine>(line.Get())->SetEndPt(MakePoint(4, 2));
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> made;
    ASSERT_EQ(list->CreateDbObject(DbKindGripColl, nullptr, &made), S_OK);
    auto grips = QueryTo<IQnGripColl>(made.Get());
    ASSERT_EQ(QueryTo<IQnDbEntity>(line.Get())->GetGrips(nullptr, grips), S_OK);
    ComPtr<IQnGrip> grip;
    ASSERT_EQ(grips->GetAt(1, &grip), S_OK);   // the line's end
    LONG modes = 0;
    ComPtr<IXYZ> base;
    // A missing grip or out-pointer is no error here: the call succeeds and leaves the modes at 0.
    // Callers must look at the modes, not only at the result, to know whether there is a base.
    EXPECT_EQ(e->GetGripEditBaseInfo(nullptr, &modes, &base), S_OK);
    EXPECT_EQ(modes, 0);
    EXPECT_EQ(e->GetGripEditBaseInfo(grip, &modes, nullptr), S_OK);
    EXPECT_EQ(modes, 0);
    ASSERT_EQ(e->GetGripEditBaseInfo(grip, &modes, &base), S_OK);
    EXPECT_EQ(modes, 32);
    double x, y, z;
    base->GetXYZ(&x, &y, &z);
    // The base point is the grip's own position, here the line's end at (4, 2).
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(4.0, 2.0));
    EXPECT_EQ(e->GetGripEditTrackingInfo(grip, base, nullptr), E_NOTIMPL);
    // The edit position: kept as a copy and handed out as one.
    ComPtr<IXYZ> out;
    EXPECT_EQ(e->GetEditPosition(&out), E_FAIL);
    EXPECT_EQ(e->SetEditPosition(nullptr), E_FAIL);
    ASSERT_EQ(e->SetEditPosition(MakePoint(7, 8)), S_OK);
    ASSERT_EQ(e->GetEditPosition(&out), S_OK);
    // Overwrites the point that was handed out. The next read must still give (7, 8), which shows
    // that the caller received a copy and cannot move the stored position through it.
    out->PutXYZ(0, 0, 0);
    ComPtr<IXYZ> again;
    ASSERT_EQ(e->GetEditPosition(&again), S_OK);
    again->GetXYZ(&x, &y, &z);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(7.0, 8.0));
    // Context menus: none without an item, else a menu holding it.
    ComPtr<IQnMenu> menus;
    EXPECT_EQ(e->GetContexualMenus(&menus), S_FALSE);
    EXPECT_FALSE(menus);
    ComPtr<IQnDbObjColl> anItem;
    ASSERT_EQ(CreateDbObjColl(&anItem), S_OK);
    // An empty object collection stands in as the menu item, because the template only passes the
    // item on as an IUnknown.
    eo->item = static_cast<IUnknown*>(anItem.Get());
    ASSERT_EQ(e->GetContexualMenus(&menus), S_OK);
    LONG n = 0;
    menus->GetCount(&n);
    EXPECT_EQ(n, 1);
    LONG action = -1;
    // The null out-pointer is refused before anything is written. With a valid one, the template's
    // default action replaces the -1.
    EXPECT_EQ(e->GetDblClickAction(nullptr), E_INVALIDARG);
    ASSERT_EQ(e->GetDblClickAction(&action), S_OK);
    EXPECT_EQ(action, QNDBLCLICKACTION_USER);
}

}  // namespace
