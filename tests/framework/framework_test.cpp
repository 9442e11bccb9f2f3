// The command templates and shared helpers, on a test command built from the templates
// and driven by the framework's host runner on a kernel document.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "framework/command_impl.h"
#include "module_command_host.h"

namespace {

using qn::testing::ModuleCommandTest;

// A drafting command whose OnExecute runs the test's body once.
class CTestCommand : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CTestCommand, IQnDragObj)
    std::function<void(CTestCommand&)> body;
    bool finishAfter = true;
    Qarn::ERR OnExecute() override {
        if (body) body(*this);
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
        EXPECT_EQ(qn::CreateComInstance<CTestCommand>(nullptr, QN_IID(IQnCommand), cmd.ReleaseAndGetVoid()), S_OK);
        auto* impl = static_cast<CTestCommand*>(cmd.Get());
        impl->body = std::move(body);
        impl->finishAfter = finishAfter;
        qn::cmd::SetTargetName(QueryTo<IQnTarget>(cmd.Get()), L"test-command");
        EXPECT_EQ(host->RunObject(cmd, nullptr), S_OK);
        return cmd;
    }
    // Adds a line entity to the current space in one transaction.
    ComPtr<IQnDbObject> AddLine() {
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
        ResourceSwitchGuard null(nullptr);   // stored like any other handle
        EXPECT_EQ(AfxGetResourceHandle(), nullptr);
    }
    EXPECT_EQ(AfxGetResourceHandle(), before);
}

TEST_F(Framework, CreatorsWithoutFactoryListAnswerUnexpectedAndLeaveTheOutPointerNull) {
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
    EXPECT_EQ(CreateXYZ(SupportKindBox, nullptr, &wrong), E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);
    EXPECT_EQ(CreateBox(static_cast<IBox**>(nullptr)), E_POINTER);
}

TEST_F(Framework, FinishCommandNotifiesTheSessionOnlyWhenAsked) {
    struct Case {
        LONG notify, lParam;
        std::size_t messages;
    };
    for (Case c : {Case{0, -1, 0}, Case{1, -1, 1}, Case{1, 0x4000, 1}}) {
        SCOPED_TRACE(c.notify);
        qn::kernel::ClearSessionMessages(session);
        qn::cmd::ClearMessageLog();
        ComPtr<IQnCommand> cmd = Run([&](CTestCommand& t) { t.FinishCommand(c.notify, c.lParam); }, false);
        EXPECT_FALSE(host->Running());
        auto got = SessionStateMessages();
        ASSERT_EQ(got.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(got[0].lParam, c.lParam);
            int fromCommand = 0;
            for (auto& r : qn::cmd::MessageLog())
                if (r.number == MSG_COMMAND_STATE && r.from == L"test-command") ++fromCommand;
            EXPECT_EQ(fromCommand, 1) << "the command is the source";
        }
        host->Finish();
    }
}

TEST_F(Framework, CommandCursorKindsAndConfigurations) {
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
            bool dbHasOwn = bool(QueryTo<IQnConfiguration>(c.GetDataBase()));
            EXPECT_EQ(count, LONG(templateConfigs.size()) + (dbHasOwn ? 1 : 0));
            POSITION pos = nullptr;
            configs->GetHeadPosition(&pos);
            for (auto& want : templateConfigs) {
                ComPtr<IUnknown> item;
                ASSERT_TRUE(pos);
                configs->GetNext(&pos, &item);
                EXPECT_EQ(QueryTo<IUnknown>(item.Get()).Get(), QueryTo<IUnknown>(want.Get()).Get());
            }
        }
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
    visuals->AddVisualObj(2, marker);
    LONG changesBefore = 0, changesAfter = 0;
    set->GetChangeCount(&changesBefore);
    LONG redraws = 0;
    Run([&](CTestCommand& c) {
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

TEST_F(Framework, CurrentUcsAngleIsTheWorldXAxisMeasuredInTheCurrentSystem) {
    double world = -1;
    Run([&](CTestCommand& c) { world = c.GetCurrentUcsAngle(); });
    EXPECT_NEAR(world, 0.0, 1e-12);
    host->Finish();

    ComPtr<ICoord> rotated;
    ASSERT_EQ(CreateCoord(&rotated), S_OK);
    const double theta = std::numbers::pi / 6;
    rotated->Rotate(theta);
    ComPtr<IQnCurCoord> current;
    db->GetCurCoord(&current);
    ASSERT_EQ(current->SetCoord(rotated), S_OK);
    double angle = -1;
    Run([&](CTestCommand& c) { angle = c.GetCurrentUcsAngle(); });
    EXPECT_NEAR(angle, 2 * std::numbers::pi - theta, 1e-9);
    current->SetCoord(nullptr);
}

TEST_F(Framework, TemplateConfigurationsAndDragObject) {
    ComPtr<IQnCfgSwitch> sw = FindTemplateConfiguration<IQnCfgSwitch>(tmpl.Get());
    EXPECT_TRUE(sw);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(FindTemplateConfiguration(tmpl, QN_IID(IQnDbObjColl), &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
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
    EXPECT_EQ(static_cast<void*>(disp.Get()), static_cast<void*>(cmd.Get()));
}

}  // namespace
