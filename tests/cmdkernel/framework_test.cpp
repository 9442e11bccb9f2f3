// A test command on CQnCmdImplStd driven through the host's command loop: services,
// options, messages, envelopes, transactions, state streams and the end of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "qn/cmdkernel/comimpl.h"
#include "qn/cmdkernel/host.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/testing/host_logs.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

using namespace qn::cmd;

// gtest defines its HRESULT checks only on Windows.
#define ASSERT_HRESULT_SUCCEEDED(e) ASSERT_TRUE(SUCCEEDED(e))
#define EXPECT_HRESULT_SUCCEEDED(e) EXPECT_TRUE(SUCCEEDED(e))

namespace {

constexpr CLSID kTestClsid = qn::guid("{3D04F119-81CB-4B8E-B5A4-5BF65338F155}");
constexpr CLSID kChildClsid = qn::guid("{21EC29FA-9D29-4ACC-8FFF-27660680B621}");
constexpr CLSID kQuickClsid = qn::guid("{9B1D0C52-4E0F-4C39-A3F4-0B5E2C7A61D8}");

// What the test command saw; shared so it outlives the command object.
struct Trace {
    std::vector<DWORD> states;            // message state of every OnExecute call
    std::vector<LONG> serviceStates;      // execute state of the service when it ended
    int terminates = 0, initializes = 0;
    bool postedWaited = false;            // a posted message was still queued inside OnExecute
    std::vector<BYTE> loaded;             // what OnLoadState read
    double px = 0, py = 0;
    bool contextAfterEnd = false;         // document and context still there right after EndCommand
};

// Modes (wParam of the init parameters).
enum Mode : WPARAM {
    PointThenLine = 0,
    EndAtOnce = 1,
    Messages = 2,
    ChildService = 3,
    Picks = 4,
    ChildThenPoint = 5,   // a child command as a service, then a point service
    QuickChild = 6,       // a child that ends at once, then a point service
};

class CTestCmd : public qn::ComObjectRoot, public CQnCmdImplStd, public IQnCommand, public IQnTarget {
public:
    QN_BEGIN_INTERFACE_MAP(CTestCmd)
        QN_INTERFACE_ENTRY(IQnCommand)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCommand)
    QN_END_INTERFACE_MAP()
    QN_CMD_FORWARD_COMMAND(CQnCmdImplStd)

    explicit CTestCmd(Trace* t, int forced = -1) : trace(t), forcedMode(forced) {
        qn::ui::ScopedResourceModule guard(QnGetResHandleW(L"AppResources.dll"));
        SetCurrentResourceHandle(qn::ui::GetAtlResourceInstance());
    }

    Qarn::ERR OnInitialize() override {
        ++trace->initializes;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnTerminate() override {
        ++trace->terminates;
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnLoadState(IStream* s) override {
        BYTE buf[16];
        ULONG n = 0;
        s->Read(buf, sizeof buf, &n);
        trace->loaded.assign(buf, buf + n);
        if (n >= 4) std::memcpy(&runs, buf, 4);
        return Qarn::ERR_OK;
    }
    Qarn::ERR OnSaveState(IStream* s) override {
        ++runs;
        s->Write(&runs, 4, nullptr);  // little-endian on this platform
        double v = scale;
        s->Write(&v, 8, nullptr);
        return Qarn::ERR_OK;
    }

    Qarn::ERR OnExecute() override {
        DWORD st = GetMsgState();
        trace->states.push_back(st);
        WPARAM mode = forcedMode >= 0 ? static_cast<WPARAM>(forcedMode) : GetInitWParam();
        if (step == 0) {
            if (mode == EndAtOnce) return EndCommand();
            if (mode == QuickChild) {
                RegService(L"QN_TEST_QUICK");
                LONG s = 0;
                GetCurrentService()->GetExecuteState(&s);
                if (s == QNEXESTATE_RUNNING) return EndCommand();
                // The child is over already: wait for a point instead.
                RegService(L"QN_DFT_PointTool");
                step = 2;
                return Qarn::ERR_OK;
            }
            if (mode == Messages) return SendAndPost();
            ModInit();
            ModChoice(6024, &asBlock);
            ModChoiceCondition(6025, &explode, &asBlock);
            ModDoubleCondition(6026, &scale, 0.001, 10000.0);
            const wchar_t* key = mode == ChildService || mode == ChildThenPoint ? L"QN_TEST_CHILD"
                                 : mode == Picks      ? L"QN_DFT_PickTool"
                                                      : L"QN_DFT_PointTool";
            if (!RegService(key)) return EndCommand();
            if (mode == Picks) {
                auto pick = QueryTo<IQnPickTool>(GetCurrentService());
                ComPtr<IQnIIDFilter> f;
                pick->GetFilter(QNPICKFILTER_ACCEPT, &f);
                f->Add(qn::Bstr(L"{6F4EFBE7-910E-4290-B67D-112D2CA62101}").Get());  // IXYZ
            }
            PromptComment(5885, 1, 1);
            step = 1;
            return Qarn::ERR_OK;
        }
        if (st != QNMSGSTATE_SERVICE_END) return Qarn::ERR_OK;  // options: stay in step 1
        LONG s = 0;
        GetCurrentService()->GetExecuteState(&s);
        trace->serviceStates.push_back(s);
        if (s == QNEXESTATE_END_ESC || s == QNEXESTATE_END_INTERRUPT) return EndCommand();
        if (mode == ChildThenPoint && step == 1) {
            RegService(L"QN_DFT_PointTool");   // lets go of the child
            step = 2;
            return Qarn::ERR_OK;
        }
        if (auto pt = QueryTo<IQnPointTool>(GetCurrentService())) {
            ComPtr<IXYZ> p;
            pt->GetPoint(&p);
            double z = 0;
            if (p) p->GetXYZ(&trace->px, &trace->py, &z);
            if (mode == PointThenLine) AddLineStep();
        }
        Qarn::ERR e = EndCommand();
        trace->contextAfterEnd = GetQnDocument() != nullptr && GetCmdContext() != nullptr;
        return e;
    }

    void AddLineStep() {
        ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        if (!list || FAILED(list->CreateDbObject(DbKindLine, nullptr, &u))) return;
        auto obj = QueryTo<IQnDbObject>(u.Get());
        if (TransactionBegin(0) != Qarn::ERR_OK) return;
        TransactionAddDbObject(obj, 0, -1);
        TransactionCommit(0);
    }

    Qarn::ERR SendAndPost() {
        ComPtr<IQnMessage> sent = GenMessage(5001);
        ComPtr<IQnMessage> posted = GenMessage(5002);
        SendMessageOut(sent);
        PostMessageOut(posted);
        trace->postedWaited = PostedCount() == 1;
        // A run-command request inside a posted envelope, a message inside a sent one.
        const qn::Bstr key(L"QN_TEST_CMD");
        ComPtr<IQnMessage> run = GenMessage(MSG_RUN_COMMAND, 0, 0, key.Get());
        const qn::Variant v = qn::Variant::FromUnknown(run.Get());
        ComPtr<IQnMessage> postEnv = GenMessage(MSG_POST_ENVELOPE, 0, 0, nullptr, v.Get());
        PostMessageOut(postEnv);
        ComPtr<IQnMessage> inner = GenMessage(5003);
        VARIANT d;
        VariantInit(&d);
        d.vt = VT_DISPATCH;
        d.pdispVal = inner.Get();
        ComPtr<IQnMessage> sendEnv = GenMessage(MSG_SEND_ENVELOPE, 0, 0, nullptr, &d);
        SendMessageOut(sendEnv);
        return EndCommand();
    }

    Trace* trace;
    int forcedMode;
    int step = 0;
    LONG asBlock = 0, explode = 0;
    double scale = 1.0;
    int32_t runs = 0;
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        qn::ui::Service::Get().Reset();
        ClearMessageLog();
        ClearStateStreams();
        ASSERT_HRESULT_SUCCEEDED(qn::kernel::GetServer(&server_));
        ASSERT_HRESULT_SUCCEEDED(server_->CreateDocument(nullptr, &doc_));
        host_ = std::make_unique<Host>(doc_);
        auto make = [this](IQnCommand** out) {
            return qn::CreateComInstance<CTestCmd>(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out), &trace_);
        };
        host_->RegisterCommand(L"QN_TEST_CMD", kTestClsid, L"Test.Cmd", L"test", make);
        host_->RegisterCommand(L"QN_TEST_CHILD", kChildClsid, L"Test.Child", L"child", [this](IQnCommand** out) {
            return qn::CreateComInstance<CTestCmd>(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out),
                                                   &childTrace_);
        });
        host_->RegisterCommand(L"QN_TEST_QUICK", kQuickClsid, L"Test.Quick", L"quick", [this](IQnCommand** out) {
            return qn::CreateComInstance<CTestCmd>(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out),
                                                   &childTrace_, static_cast<int>(EndAtOnce));
        });
    }
    void TearDown() override {
        host_.reset();
        doc_ = nullptr;
        server_ = nullptr;
        qn::kernel::ResetServer();
        ClearMessageLog();
        ClearStateStreams();
    }
    HRESULT RunMode(WPARAM mode) {
        InitParams p;
        p.w = mode;
        return host_->Run(L"QN_TEST_CMD", p);
    }
    LONG UndoCount() {
        ComPtr<IQnSession> s;
        doc_->GetSession(&s);
        ComPtr<IQnOperationStack> st;
        s->GetOperationStack(&st);
        LONG n = -1;
        st->GetOperationCount(QNOPTTYPE_UNDO, &n);
        return n;
    }

    ComPtr<IQnServer> server_;
    ComPtr<IQnDocument> doc_;
    std::unique_ptr<Host> host_;
    Trace trace_, childTrace_;
};

TEST_F(FrameworkTest, ServiceEndsNormallyWithEscOrInterrupt) {
    struct Case {
        Input input;
        LONG serviceState;
        LONG undoSteps;
    } cases[] = {{Input::At(3, 4), QNEXESTATE_END_NORMAL, 1},
                 {Input::Escape(), QNEXESTATE_END_ESC, 0},
                 {Input::Interruption(), QNEXESTATE_END_INTERRUPT, 0}};
    LONG undo = UndoCount();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("row " + std::to_string(i));
        trace_ = Trace{};
        ASSERT_HRESULT_SUCCEEDED(RunMode(PointThenLine));
        ASSERT_TRUE(host_->Running());
        EXPECT_EQ(host_->CurrentPrompt(), *qn::ui::FindResString(qn::ui::AppResourcesHandle(), 5885));
        std::wstring err;
        ASSERT_HRESULT_SUCCEEDED(host_->Feed(c.input, &err)) << err;
        EXPECT_FALSE(host_->Running());
        ASSERT_EQ(trace_.states.size(), 2u);
        EXPECT_EQ(trace_.states[0], QNMSGSTATE_START);
        EXPECT_EQ(trace_.states[1], QNMSGSTATE_SERVICE_END);
        ASSERT_EQ(trace_.serviceStates.size(), 1u);
        EXPECT_EQ(trace_.serviceStates[0], c.serviceState);
        EXPECT_EQ(UndoCount(), undo + c.undoSteps);  // one transaction, one undo step
        undo = UndoCount();
        EXPECT_EQ(trace_.terminates, 0);
        host_->Finish();
        EXPECT_EQ(trace_.terminates, 1);
    }
    EXPECT_DOUBLE_EQ(trace_.px, 0.0);  // the last case was interrupted: no point read
}

TEST_F(FrameworkTest, InputTheServiceCannotTakeIsReported) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(PointThenLine));
    std::wstring err;
    EXPECT_EQ(host_->Feed(Input::AngleValue(1.0), &err), E_INVALIDARG);
    EXPECT_NE(err.find(L"point"), std::wstring::npos) << err;
    EXPECT_EQ(host_->Feed(Input::Objects({}), &err), E_INVALIDARG);
    EXPECT_TRUE(host_->Running());
    EXPECT_EQ(trace_.states.size(), 1u);  // nothing reached the command
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::At(1, 2), &err));
    EXPECT_DOUBLE_EQ(trace_.px, 1.0);
    EXPECT_DOUBLE_EQ(trace_.py, 2.0);
    EXPECT_EQ(host_->Feed(Input::At(1, 2), &err), E_UNEXPECTED);  // ended: harmless
}

TEST_F(FrameworkTest, OptionChangesCallOnExecute) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(PointThenLine));
    auto* cmd = static_cast<CTestCmd*>(static_cast<IQnCommand*>(host_->Command()));
    std::wstring err;
    // 6025 applies only while 6024 is on.
    EXPECT_EQ(host_->Feed(Input::Choose(6025, 1), &err), E_INVALIDARG);
    EXPECT_NE(err.find(L"not available"), std::wstring::npos);
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::Choose(6024, 1), &err)) << err;
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::Choose(6025, 1), &err)) << err;
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::Choose(6026, 2.5), &err)) << err;
    EXPECT_EQ(host_->Feed(Input::Choose(6026, 0.0), &err), E_INVALIDARG);   // below the minimum
    EXPECT_EQ(host_->Feed(Input::Choose(6024, 0.5), &err), E_INVALIDARG);   // not a choice
    EXPECT_EQ(host_->Feed(Input::Choose(9999, 1), &err), E_INVALIDARG);
    EXPECT_EQ(cmd->asBlock, 1);
    EXPECT_EQ(cmd->explode, 1);
    EXPECT_DOUBLE_EQ(cmd->scale, 2.5);
    EXPECT_EQ(std::count(trace_.states.begin(), trace_.states.end(), QNMSGSTATE_OPTION), 3);
    EXPECT_TRUE(host_->Running());  // the point service still waits
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::At(0, 0), &err));
    EXPECT_FALSE(host_->Running());
}

TEST_F(FrameworkTest, SentAtOncePostedAfterTheCallEnvelopesUnwrapped) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(Messages));
    EXPECT_TRUE(trace_.postedWaited);
    EXPECT_EQ(PostedCount(), 0u);
    std::vector<LONG> got;
    for (auto& r : host_->HostMessages()) got.push_back(r.number);
    // 5001 and the send envelope arrive during the call, its inner 5003 at once; the
    // posted 5002 and the posted envelope afterwards, its inner 2049 after that.
    EXPECT_EQ(got, (std::vector<LONG>{5001, MSG_SEND_ENVELOPE, 5003, 5002, MSG_POST_ENVELOPE, MSG_RUN_COMMAND}));
    ASSERT_EQ(host_->PendingRuns().size(), 1u);
    EXPECT_EQ(host_->PendingRuns()[0], L"QN_TEST_CMD");

    auto find = [](LONG n, Travel how) {
        for (auto& r : MessageLog())
            if (r.number == n && r.how == how) return &r;
        return static_cast<const MessageRecord*>(nullptr);
    };
    ASSERT_NE(find(5001, Travel::Sent), nullptr);
    EXPECT_EQ(find(5001, Travel::Sent)->to, L"frame");
    EXPECT_EQ(find(5001, Travel::Sent)->from, L"QN_TEST_CMD");
    EXPECT_NE(find(5002, Travel::Posted), nullptr);
    EXPECT_NE(find(5002, Travel::Delivered), nullptr);
    EXPECT_EQ(find(5002, Travel::Sent), nullptr);
    ASSERT_NE(find(MSG_POST_ENVELOPE, Travel::Posted), nullptr);
    EXPECT_EQ(find(MSG_POST_ENVELOPE, Travel::Posted)->inner, MSG_RUN_COMMAND);
    EXPECT_NE(find(MSG_RUN_COMMAND, Travel::Posted), nullptr);
    EXPECT_EQ(find(MSG_SEND_ENVELOPE, Travel::Sent)->inner, 5003);

    // The requested command runs once the first has gone.
    host_->Finish();
    trace_ = Trace{};
    ASSERT_HRESULT_SUCCEEDED(host_->RunPending());
    EXPECT_TRUE(host_->Running());
}

// The message log is for tests and qnhost: off, it keeps nothing and the messages travel
// as they do with it on; on, it keeps the newest records only, each with its answer.
TEST_F(FrameworkTest, MessageLogKeepsTheNewestRecordsAndNothingWhileOff) {
    const std::vector<LONG> arrived = {5001, MSG_SEND_ENVELOPE, 5003, 5002, MSG_POST_ENVELOPE, MSG_RUN_COMMAND};
    auto numbers = [this] {
        std::vector<LONG> got;
        for (auto& r : host_->HostMessages()) got.push_back(r.number);
        return got;
    };
    {
        qn::testing::ScopedHostLogs logs(false);
        ASSERT_HRESULT_SUCCEEDED(RunMode(Messages));
        EXPECT_EQ(numbers(), arrived);
        EXPECT_TRUE(MessageLog().empty());
        EXPECT_EQ(MessageLog().Recorded(), 0u);
        host_->Finish();
    }
    TearDown();
    SetUp();
    qn::testing::ScopedHostLogs logs(true, 3);
    ASSERT_HRESULT_SUCCEEDED(RunMode(Messages));
    EXPECT_EQ(numbers(), arrived);
    ASSERT_EQ(MessageLog().size(), 3u);
    EXPECT_GT(MessageLog().Recorded(), 6u);
    EXPECT_EQ(MessageLog().First(), MessageLog().Recorded() - 3);
    const MessageRecord& last = MessageLog().back();
    EXPECT_EQ(last.number, MSG_RUN_COMMAND);
    EXPECT_EQ(last.how, Travel::Delivered);
}

TEST_F(FrameworkTest, StateStreamIsKeptBetweenRuns) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(PointThenLine));
    EXPECT_TRUE(trace_.loaded.empty());  // nothing stored before the first run
    host_->Feed(Input::Choose(6026, 4.0));
    host_->Feed(Input::Escape());
    host_->Finish();
    auto bytes = GetStateStream(L"QN_TEST_CMD");
    ASSERT_TRUE(bytes);
    double four = 4.0;
    std::vector<BYTE> expect = {1, 0, 0, 0};
    expect.insert(expect.end(), reinterpret_cast<BYTE*>(&four), reinterpret_cast<BYTE*>(&four) + 8);
    EXPECT_EQ(*bytes, expect);

    trace_ = Trace{};
    ASSERT_HRESULT_SUCCEEDED(RunMode(PointThenLine));
    EXPECT_EQ(trace_.loaded, expect);
    host_->Feed(Input::Escape());
    host_->Finish();
    EXPECT_EQ(GetStateStream(L"QN_TEST_CMD")->at(0), 2);
}

TEST_F(FrameworkTest, TerminateAfterAnEarlyEndAndCallsAfterTheEnd) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(EndAtOnce));
    EXPECT_FALSE(host_->Running());
    EXPECT_EQ(host_->LastExecuteState(), QNEXESTATE_END_NORMAL);
    ComPtr<IQnCommand> cmd = host_->Command();
    EXPECT_EQ(cmd->Start(), E_UNEXPECTED);  // no second start
    auto t = QueryTo<IQnTarget>(cmd.Get());
    ComPtr<IQnMessage> m;
    ASSERT_HRESULT_SUCCEEDED(CreateMessageObject(&m));
    m->put_Message(QNMSG_IMENU);
    LONG r = QNMSGRET_Ignore;
    EXPECT_EQ(t->RespondMessage(m, nullptr, &r), S_OK);
    EXPECT_EQ(r, QNMSGRET_Ignore);
    EXPECT_EQ(trace_.states.size(), 1u);
    ASSERT_HRESULT_SUCCEEDED(host_->Finish());
    EXPECT_EQ(trace_.initializes, 1);
    EXPECT_EQ(trace_.terminates, 1);
    EXPECT_HRESULT_SUCCEEDED(cmd->Terminate());  // a second Terminate does nothing
    EXPECT_EQ(trace_.terminates, 1);
    EXPECT_EQ(cmd->End(), S_OK);
}

TEST_F(FrameworkTest, TerminateWhileRunningEndsTheServiceToo) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(PointThenLine));
    ComPtr<IQnCommand> svc = host_->Innermost();
    ASSERT_TRUE(svc);
    ASSERT_HRESULT_SUCCEEDED(host_->Finish());
    LONG s = 0;
    svc->GetExecuteState(&s);
    EXPECT_EQ(s, QNEXESTATE_END_INTERRUPT);
    EXPECT_EQ(trace_.terminates, 1);
    EXPECT_EQ(trace_.states.size(), 1u);  // the ended command was not called again
}

TEST_F(FrameworkTest, CommandStartedAsServiceByKeyEndsItsParentsWait) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(ChildService));
    auto chain = host_->Chain();
    ASSERT_EQ(chain.size(), 3u);  // parent, child command, the child's point service
    std::wstring err;
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::At(7, 8), &err)) << err;
    EXPECT_DOUBLE_EQ(childTrace_.px, 7.0);
    ASSERT_EQ(trace_.serviceStates.size(), 1u);
    EXPECT_EQ(trace_.serviceStates[0], QNEXESTATE_END_NORMAL);
    EXPECT_EQ(trace_.states.back(), QNMSGSTATE_SERVICE_END);
    EXPECT_FALSE(host_->Running());
}

// A service that ended while the command was still in OnExecute, replaced there by a
// new one, must not report the new one as ended.
TEST_F(FrameworkTest, ServiceEndedAndReplacedInOneCallIsNotReportedLater) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(QuickChild));
    EXPECT_EQ(childTrace_.states.size(), 1u);  // the child ran and ended
    EXPECT_TRUE(host_->Running());
    EXPECT_EQ(trace_.states, (std::vector<DWORD>{QNMSGSTATE_START}));
    EXPECT_TRUE(trace_.serviceStates.empty());
    std::wstring err;
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::At(5, 6), &err)) << err;
    EXPECT_EQ(trace_.states, (std::vector<DWORD>{QNMSGSTATE_START, QNMSGSTATE_SERVICE_END}));
    EXPECT_DOUBLE_EQ(trace_.px, 5.0);
    EXPECT_FALSE(host_->Running());
}

// The parent learns that its child command ended only once the child's OnExecute has
// returned: a parent that moves on to another service then cannot pull the child's
// document and context away while the child is still running its last step.
TEST_F(FrameworkTest, ChildKeepsItsContextUntilItsLastStepReturns) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(ChildThenPoint));
    std::wstring err;
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::At(1, 1), &err)) << err;   // the child's point
    EXPECT_TRUE(childTrace_.contextAfterEnd);
    EXPECT_EQ(childTrace_.terminates, 1);   // the parent's next service let it go
    ASSERT_TRUE(host_->Running());
    ASSERT_EQ(host_->Chain().size(), 2u);   // parent and its point service
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::At(2, 3), &err)) << err;
    EXPECT_DOUBLE_EQ(trace_.px, 2.0);
    EXPECT_FALSE(host_->Running());
    EXPECT_EQ(UndoCount(), 1);   // the child's line; the parent's second step adds none
}

TEST_F(FrameworkTest, PickFilterAppliesQueryInterface) {
    ASSERT_HRESULT_SUCCEEDED(RunMode(Picks));
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> line;
    ASSERT_HRESULT_SUCCEEDED(list->CreateDbObject(DbKindLine, nullptr, &line));
    std::wstring err;
    // The filter accepts only objects answering IXYZ: a line is refused, never guessed.
    EXPECT_EQ(host_->Feed(Input::Pick(QueryTo<IQnDbObject>(line.Get())), &err), E_INVALIDARG);
    EXPECT_NE(err.find(L"accepts"), std::wstring::npos) << err;
    EXPECT_TRUE(host_->Running());
    ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::Escape(), &err));
    EXPECT_EQ(trace_.serviceStates.at(0), QNEXESTATE_END_ESC);
}

// The host unwraps envelopes that reach its own targets, the document's session and the
// command context included, and serves the run requests they carry.
TEST_F(FrameworkTest, EnvelopesToTheSessionAndTheContextAreServed) {
    ComPtr<IQnSession> session;
    doc_->GetSession(&session);
    ComPtr<IQnTarget> st;
    session->GetTarget(&st);
    ASSERT_TRUE(st);
    auto ctxTarget = QueryTo<IQnTarget>(host_->Context());
    ASSERT_TRUE(ctxTarget);   // commands query the context for IQnTarget
    auto envelope = [](LONG number, const wchar_t* key) {
        ComPtr<IQnMessage> run, env;
        CreateMessageObject(&run);
        run->put_Message(MSG_RUN_COMMAND);
        run->put_sParam(qn::Bstr(key).Get());
        CreateMessageObject(&env);
        env->put_Message(number);
        env->put_varParam(*qn::Variant::FromUnknown(run.Get()));
        return env;
    };
    LONG r = QNMSGRET_Ignore;
    ASSERT_HRESULT_SUCCEEDED(SendMessageTo(st, envelope(MSG_SEND_ENVELOPE, L"QN_TEST_CMD"), st, &r));
    ASSERT_EQ(host_->PendingRuns().size(), 1u);   // served at once
    ASSERT_HRESULT_SUCCEEDED(PostMessageTo(st, envelope(MSG_POST_ENVELOPE, L"QN_TEST_CHILD"), st));
    EXPECT_EQ(host_->PendingRuns().size(), 1u);   // not before the posted envelope is delivered
    host_->Pump();
    ASSERT_EQ(host_->PendingRuns().size(), 2u);
    EXPECT_EQ(host_->PendingRuns()[1], L"QN_TEST_CHILD");
    ASSERT_HRESULT_SUCCEEDED(SendMessageTo(ctxTarget, envelope(MSG_SEND_ENVELOPE, L"QN_TEST_QUICK"), nullptr, &r));
    ASSERT_EQ(host_->PendingRuns().size(), 3u);
    EXPECT_EQ(host_->PendingRuns()[2], L"QN_TEST_QUICK");
    int inner = 0;
    for (auto& m : MessageLog()) inner += m.number == MSG_RUN_COMMAND && m.to == L"session";
    EXPECT_EQ(inner, 3);   // sent, posted, delivered: the log shows the inner messages too
    EXPECT_EQ(SendMessageTo(st, envelope(MSG_SEND_ENVELOPE, L"QN_NO_SUCH_KEY"), st, &r), E_INVALIDARG);
    EXPECT_EQ(host_->PendingRuns().size(), 3u);
}

// An envelope that carries itself is refused instead of being unwrapped for ever.
TEST_F(FrameworkTest, EnvelopeInsideItselfIsRefused) {
    ComPtr<IQnMessage> env;
    ASSERT_HRESULT_SUCCEEDED(CreateMessageObject(&env));
    env->put_Message(MSG_SEND_ENVELOPE);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = env.Get();
    env->put_varParam(v);
    LONG r = QNMSGRET_Ignore;
    EXPECT_EQ(SendMessageTo(host_->Target(), env, nullptr, &r), E_INVALIDARG);
    VARIANT empty;
    VariantInit(&empty);
    env->put_varParam(empty);   // let the message go
}

// The hooks a command may throw from.
enum class Throws { Nothing, Initialize, LoadState, Start, Execute, LaterExecute, End, SaveState, Terminate };

// A command that throws from one hook: std::bad_alloc or a runtime error. It waits for a
// point in its first step and ends when the point comes.
class CThrowingCmd : public qn::ComObjectRoot, public CQnCmdImplStd, public IQnCommand, public IQnTarget {
public:
    QN_BEGIN_INTERFACE_MAP(CThrowingCmd)
        QN_INTERFACE_ENTRY(IQnCommand)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCommand)
    QN_END_INTERFACE_MAP()
    QN_CMD_FORWARD_COMMAND(CQnCmdImplStd)

    struct Seen {
        std::vector<std::string> hooks;
    };
    CThrowingCmd(Seen* seen, Throws where, bool badAlloc) : seen_(seen), where_(where), badAlloc_(badAlloc) {}

    Qarn::ERR OnInitialize() override { return Hook("initialize", Throws::Initialize); }
    Qarn::ERR OnLoadState(IStream*) override { return Hook("load", Throws::LoadState); }
    Qarn::ERR OnStart() override { return Hook("start", Throws::Start); }
    Qarn::ERR OnEnd() override { return Hook("end", Throws::End); }
    Qarn::ERR OnSaveState(IStream* s) override {
        BYTE b = 9;
        s->Write(&b, 1, nullptr);   // written before the throw: must not be kept
        return Hook("save", Throws::SaveState);
    }
    Qarn::ERR OnTerminate() override { return Hook("terminate", Throws::Terminate); }
    Qarn::ERR OnExecute() override {
        if (step_++ == 0) {
            Hook("execute", Throws::Execute);
            RegService(L"QN_DFT_PointTool");
            return Qarn::ERR_OK;
        }
        Hook("execute again", Throws::LaterExecute);
        return EndCommand();
    }

private:
    Qarn::ERR Hook(const char* name, Throws here) {
        seen_->hooks.push_back(name);
        if (where_ != here) return Qarn::ERR_OK;
        if (badAlloc_) throw std::bad_alloc();
        throw std::runtime_error(name);
    }
    Seen* seen_;
    Throws where_;
    bool badAlloc_;
    int step_ = 0;
};

// No exception thrown by a hook leaves the framework: a hook that throws while the command
// runs ends it as interrupted (E_OUTOFMEMORY or E_FAIL as its end detail) and calls no
// further hook of the run; one thrown while it ends or is terminated leaves the end as it
// was, and a state that was not written whole is not kept. The command is let go of
// either way (the test listener checks that nothing is left alive).
TEST_F(FrameworkTest, AThrowingHookEndsTheCommandCleanly) {
    struct Case {
        Throws where;
        bool badAlloc;
        LONG state;      // the execute state the run ends with
        LONG detail;
        std::vector<std::string> hooks;   // every hook called, Finish included
        BYTE stored;     // the state stream's byte afterwards
    };
    const std::vector<std::string> whole = {"initialize", "load", "start", "execute", "execute again",
                                            "end", "save", "terminate"};
    const Case cases[] = {
        {Throws::Nothing, false, QNEXESTATE_END_NORMAL, 0, whole, 9},
        {Throws::Initialize, true, QNEXESTATE_END_INTERRUPT, E_OUTOFMEMORY,
         {"initialize", "end", "save", "terminate"}, 9},
        {Throws::LoadState, false, QNEXESTATE_END_INTERRUPT, E_FAIL, {"initialize", "load", "end", "save", "terminate"}, 9},
        {Throws::Start, false, QNEXESTATE_END_INTERRUPT, E_FAIL,
         {"initialize", "load", "start", "end", "save", "terminate"}, 9},
        {Throws::Execute, true, QNEXESTATE_END_INTERRUPT, E_OUTOFMEMORY,
         {"initialize", "load", "start", "execute", "end", "save", "terminate"}, 9},
        {Throws::LaterExecute, false, QNEXESTATE_END_INTERRUPT, E_FAIL, whole, 9},
        {Throws::End, false, QNEXESTATE_END_NORMAL, 0, whole, 9},
        {Throws::SaveState, true, QNEXESTATE_END_NORMAL, 0, whole, 1},
        {Throws::Terminate, false, QNEXESTATE_END_NORMAL, 0, whole, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.where));
        CThrowingCmd::Seen seen;
        host_->RegisterCommand(L"QN_TEST_THROW", kQuickClsid, {}, {}, [&](IQnCommand** out) {
            return qn::CreateComInstance<CThrowingCmd>(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out),
                                                       &seen, c.where, c.badAlloc);
        });
        SetStateStream(L"QN_TEST_THROW", {1});
        ASSERT_HRESULT_SUCCEEDED(host_->Run(L"QN_TEST_THROW"));
        if (host_->Running()) {
            std::wstring err;
            ASSERT_HRESULT_SUCCEEDED(host_->Feed(Input::At(1, 1), &err)) << qn::ToUtf8(err);
        }
        EXPECT_FALSE(host_->Running());
        EXPECT_EQ(host_->LastExecuteState(), c.state);
        LONG detail = -1;
        host_->Command()->GetCmdEndDetail(&detail);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(host_->Finish(), S_OK);
        EXPECT_EQ(seen.hooks, c.hooks);
        ASSERT_TRUE(GetStateStream(L"QN_TEST_THROW"));
        EXPECT_EQ(*GetStateStream(L"QN_TEST_THROW"), std::vector<BYTE>{c.stored});
    }
}

// A command whose first step is the test's body; it ends after it.
class CBodyCmd : public qn::ComObjectRoot, public CQnCmdImplStd, public IQnCommand, public IQnTarget {
public:
    QN_BEGIN_INTERFACE_MAP(CBodyCmd)
        QN_INTERFACE_ENTRY(IQnCommand)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCommand)
    QN_END_INTERFACE_MAP()
    QN_CMD_FORWARD_COMMAND(CQnCmdImplStd)
    explicit CBodyCmd(std::function<void(CBodyCmd&)> body) : body_(std::move(body)) {}
    Qarn::ERR OnExecute() override {
        body_(*this);
        return EndCommand();
    }

private:
    std::function<void(CBodyCmd&)> body_;
};

// One step at a time: a second TransactionBegin while one is open is refused and leaves
// the open one as it is, so that both additions end up in its single undo step.
TEST_F(FrameworkTest, ASecondBeginInsideATransactionIsRefused) {
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IQnDbObject> lines[2];
    for (auto& line : lines) {
        ComPtr<IUnknown> u;
        ASSERT_HRESULT_SUCCEEDED(list->CreateDbObject(DbKindLine, nullptr, &u));
        line = QueryTo<IQnDbObject>(u.Get());
    }
    host_->RegisterCommand(L"QN_TEST_BODY", kQuickClsid, {}, {}, [&](IQnCommand** out) {
        return qn::CreateComInstance<CBodyCmd>(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out),
                                               [&](CBodyCmd& c) {
                                                   EXPECT_EQ(c.TransactionBegin(0), Qarn::ERR_OK);
                                                   EXPECT_EQ(c.TransactionAddDbObject(lines[0]), Qarn::ERR_OK);
                                                   EXPECT_EQ(c.TransactionBegin(0), Qarn::ERR_FAIL);
                                                   EXPECT_TRUE(c.InTransaction());
                                                   EXPECT_EQ(c.TransactionAddDbObject(lines[1]), Qarn::ERR_OK);
                                                   EXPECT_EQ(c.TransactionCommit(0), Qarn::ERR_OK);
                                                   EXPECT_EQ(c.TransactionCommit(0), Qarn::ERR_NOTREADY);
                                               });
    });
    const LONG before = UndoCount();
    ASSERT_HRESULT_SUCCEEDED(host_->Run(L"QN_TEST_BODY"));
    EXPECT_FALSE(host_->Running());
    EXPECT_EQ(UndoCount(), before + 1);
    auto live = [&](IQnDbObject* o) {
        VARIANT_BOOL on = VARIANT_FALSE;
        o->JudgeStatus(QNSTATUS_LIVE, &on);
        return on != VARIANT_FALSE;
    };
    EXPECT_TRUE(live(lines[0]) && live(lines[1]));
    ComPtr<IQnSession> session;
    doc_->GetSession(&session);
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_FALSE(live(lines[0]) || live(lines[1])) << "one undo step takes both";
    host_->Finish();
}

// A state stream is bounded: a write far past its end fails instead of growing the
// memory without limit.
TEST(FrameworkKinds, StateStreamWritesFarPastTheEndFail) {
    ComPtr<IStream> s;
    ASSERT_HRESULT_SUCCEEDED(CreateMemoryStream(nullptr, 0, &s));
    LARGE_INTEGER far{};
    far.QuadPart = 1ll << 40;
    ASSERT_HRESULT_SUCCEEDED(s->Seek(far, STREAM_SEEK_SET, nullptr));
    BYTE b = 7;
    ULONG written = 1;
    EXPECT_EQ(s->Write(&b, 1, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
    ULARGE_INTEGER size{};
    s->GetSize(&size);
    EXPECT_EQ(size.QuadPart, 0u);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_HRESULT_SUCCEEDED(s->Write(&b, 1, &written));
    EXPECT_EQ(StreamBytes(s), std::vector<BYTE>{7});
}

TEST(FrameworkKinds, MessageObjectsCarryTheirFields) {
    ComPtr<IQnMessage> m;
    ASSERT_HRESULT_SUCCEEDED(CreateMessageObject(&m));
    qn::Bstr s;
    ASSERT_HRESULT_SUCCEEDED(m->get_sParam(s.Out()));
    EXPECT_TRUE(s.IsNull());  // null and empty differ
    m->put_sParam(qn::Bstr(L"").Get());
    ASSERT_HRESULT_SUCCEEDED(m->get_sParam(s.Out()));
    ASSERT_FALSE(s.IsNull());
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(EnvelopeInner(m), nullptr);
    m->put_varParam(*qn::Variant::FromLong(5));
    EXPECT_EQ(EnvelopeInner(m), nullptr);  // an envelope without a message inside
}

}  // namespace
