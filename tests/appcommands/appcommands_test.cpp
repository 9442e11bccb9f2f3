// The application-level commands, created through the module's exports (and by ProgID
// through the registry) and run by the framework's host runner.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "../framework/module_command_host.h"
#include "qn/cmdkernel/comimpl.h"
#include "qn/comtypes.h"

namespace {

using qn::testing::ModuleCommandTest;
using qn::ui::CallKind;
using qn::ui::ScriptedAnswer;

// Gives the tests the interaction-style configuration, the UI manager, one probe value per UI part
// and temporary file paths. The host, session, template and scripted dialogs come from the module
// fixture underneath.
class AppCommands : public ModuleCommandTest {
protected:
    // Stops at the first configuration of the template that answers the interface. The result is
    // null when none does, so a caller has to test it before use.
    ComPtr<IQnCfgInteractStyle> InteractStyle() {
        ComPtr<IQnCfgInteractStyle> found;
        ComPtr<IQnCfgColl> configs;
        tmpl->GetConfigurations(&configs);
        for (const ComPtr<IUnknown>& item : qn::Items(configs))
            if ((found = QueryTo<IQnCfgInteractStyle>(item.Get()))) break;
        return found;
    }
    ComPtr<IQnUIManager> Ui() {
        ComPtr<IQnUIManager> m;
        server->GetUIManager(&m);
        return m;
    }
    // Returns a path only; the file itself is not created. The process id in the folder name keeps
    // test processes that run at the same time apart.
    std::wstring Temp(const std::string& name) {
        auto dir = std::filesystem::temp_directory_path() / ("qn_appcommands_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        dirs_.push_back(dir);
        return qn::FromUtf8((dir / name).string());
    }
    void TearDown() override {
        // Temp records its folder on every call, so the same path can come up several times here.
        // remove_all on a folder that is already gone removes nothing and reports no error.
        for (auto& d : dirs_) std::filesystem::remove_all(d);
        ModuleCommandTest::TearDown();
    }
    // Reads the value stored for one UI part under the fixed key "probe", the same key SetState
    // writes. Comparing the parts afterwards shows which of them a save, load or restore has
    // touched.
    std::wstring StateOf(LONG part) {
        qn::Bstr v;
        Ui()->GetStateValue(part, qn::Bstr(L"probe").Get(), v.Out());
        return v.Str();
    }
    void SetState(LONG part, const wchar_t* value) {
        Ui()->SetStateValue(part, qn::Bstr(L"probe").Get(), qn::Bstr(value).Get());
    }
    std::vector<std::filesystem::path> dirs_;
};

// How a message number travelled, as the message log recorded it: sent (delivered at
// once), or posted and then delivered.
std::set<qn::cmd::Travel> Travels(LONG number) {
    // A set drops repeats, so this tells how a number travelled but not how often. The tests take
    // the number of messages from HostMessages instead.
    std::set<qn::cmd::Travel> how;
    for (auto& r : qn::cmd::MessageLog())
        if (r.number == number) how.insert(r.how);
    return how;
}
const std::set<qn::cmd::Travel> kSent = {qn::cmd::Travel::Sent};
// A posted message leaves two records, one when queued and one when delivered. A message still
// waiting in the queue would give Posted alone and fail the comparison.
const std::set<qn::cmd::Travel> kPosted = {qn::cmd::Travel::Posted, qn::cmd::Travel::Delivered};

TEST_F(AppCommands, StyleCommandsSendTheirMessageAndNotifyTheSession) {
    struct Case {
        const wchar_t* key;
        CLSID clsid;
        LONG number;
    };
    // Each style command has a message number of its own, so a command that sent the number of
    // another one would fail the count below.
    for (Case c : {Case{L"QN_ChangeUiStyle", CLSID_QnChangeUiStyle, 2272},
                   Case{L"QN_ChangeUiStyleClassic", CLSID_QnChangeUiStyleClassic, 2281},
                   Case{L"QN_ChangeUiStyleFluent", CLSID_QnChangeUiStyleFluent, 2282}}) {
        SCOPED_TRACE(qn::ToUtf8(c.key));
        qn::kernel::ClearSessionMessages(session);
        // Travels reads the whole log, so records of an earlier case must go first. HostMessages
        // is not emptied by this, which is why its size is taken before the run and compared as a
        // difference.
        qn::cmd::ClearMessageLog();
        std::size_t before = HostMessages(c.number).size();
        ASSERT_EQ(RunCommand(c.key, c.clsid), S_OK);
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(HostMessages(c.number).size(), before + 1);
        EXPECT_EQ(Travels(c.number), kSent);
        auto states = SessionStateMessages();
        // The assertion stops the test here when the list is empty, which keeps the access to
        // states[0] on the next line within bounds.
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].lParam, -1);
        host->Finish();
    }
}

TEST_F(AppCommands, StyleCommandsByProgID) {
    struct Case {
        const wchar_t* progid;
        LONG number;
    };
    // One of the identifiers carries the version suffix ".1" and the others have none, so both the
    // versioned and the version-independent form are looked up.
    for (Case c : {Case{L"Orvandel.QnChangeUiStyle", 2272}, Case{L"Orvandel.QnChangeUiStyleClassic.1", 2281},
                   Case{L"Orvandel.QnChangeUiStyleFluent", 2282}}) {
        SCOPED_TRACE(qn::ToUtf8(c.progid));
        qn::kernel::ClearSessionMessages(session);
        std::size_t before = HostMessages(c.number).size();
        ASSERT_EQ(RunByProgID(c.progid), S_OK);
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(HostMessages(c.number).size(), before + 1);
        EXPECT_EQ(SessionStateMessages().size(), 1u);
        host->Finish();
    }
}

TEST_F(AppCommands, CustomUiPostsItsMessageAndEndsQuietly) {
    ASSERT_EQ(RunByProgID(L"Orvandel.QnCustomUI"), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(HostMessages(2289).size(), 1u);
    // Unlike the style commands, this one ends without a state message to the session.
    EXPECT_TRUE(SessionStateMessages().empty());
    host->Finish();
    // Through the class factory the same; the message is posted, so it arrives only
    // after the call that started the command has returned.
    qn::cmd::ClearMessageLog();
    ASSERT_EQ(RunCommand(L"QN_CustomUI", CLSID_QnCustomUI), S_OK);
    // Two, because clearing the message log leaves the host's own list alone: one message from the
    // run by ProgID and one from this run.
    EXPECT_EQ(HostMessages(2289).size(), 2u);
    EXPECT_EQ(Travels(2289), kPosted);
}

TEST_F(AppCommands, InteractStyleByLParam) {
    // 4711 is an arbitrary command id. It has to come back as wParam of the WM_COMMAND, which
    // proves that the command looked the style key up in the UI manager.
    Ui()->RegisterCmdKey(qn::Bstr(L"QN_Style_Office_2013_White").Get(), 4711);
    CQnGlobalData::SetQnFrmAssembly(host->Target());
    auto cfg = InteractStyle();
    ASSERT_TRUE(cfg);
    struct Case {
        // One row for each style number passed as lParam: the message expected, whether a
        // WM_COMMAND goes with it, and the view flag left in the configuration.
        LPARAM style;
        LONG number;
        bool styleCommand;
        LONG viewFlag;   // -1: the configuration is not touched
    };
    // Styles 1 to 3 post a WM_COMMAND as well as their message, and only style 3 sets the view
    // flag to 1. Style 4 asks for another command and leaves the configuration alone. The unlisted
    // numbers 0 and 9 still post 2282 and write flag 0, but post no WM_COMMAND.
    for (Case c : {Case{1, 2282, true, 0}, Case{2, 2281, true, 0}, Case{3, 2282, true, 1},
                   Case{4, MSG_RUN_COMMAND, false, -1}, Case{0, 2282, false, 0}, Case{9, 2282, false, 0}}) {
        SCOPED_TRACE(c.style);
        // No row expects 7 as a written value, so the flag read back later shows whether the
        // command wrote it. For style 4 the 7 must survive.
        cfg->put_ViewFlag(7);
        LONG appliedBefore = 0, appliedAfter = 0;
        cfg->GetApplyCount(&appliedBefore);
        // Several rows share 2282 and the host keeps messages from earlier rows, so counts are
        // compared as differences.
        std::size_t numberBefore = HostMessages(c.number).size();
        std::size_t commandsBefore = HostMessages(0x0111).size();
        qn::kernel::ClearSessionMessages(session);
        qn::cmd::ClearMessageLog();
        ASSERT_EQ(RunCommand(L"QN_ChangeInteractStyle", CLSID_QnChangeInteractStyle, LParam(c.style)), S_OK);
        EXPECT_FALSE(host->Running());
        auto msgs = HostMessages(c.number);
        ASSERT_EQ(msgs.size(), numberBefore + 1);
        EXPECT_EQ(Travels(c.number), kPosted);
        if (c.style == 4) {
            // The message names the command to run in its string parameter.
            EXPECT_EQ(msgs.back().sParam, L"QN_DFT_Option");
        }
        auto commands = HostMessages(0x0111);
        EXPECT_EQ(commands.size(), commandsBefore + (c.styleCommand ? 1 : 0));
        if (c.styleCommand && !commands.empty()) {
            EXPECT_EQ(commands.back().wParam, 4711u);
            EXPECT_EQ(commands.back().lParam, 0);
            EXPECT_EQ(Travels(0x0111), kPosted);
        }
        // Starts at a value that no row expects, so a getter that leaves it alone cannot pass for
        // a right answer.
        LONG flag = -2;
        cfg->get_ViewFlag(&flag);
        cfg->GetApplyCount(&appliedAfter);
        EXPECT_EQ(flag, c.viewFlag < 0 ? 7 : c.viewFlag);
        // The apply count rises by exactly one where the flag is written, so a configuration that
        // was changed but not applied, or applied twice, fails here.
        EXPECT_EQ(appliedAfter, appliedBefore + (c.viewFlag < 0 ? 0 : 1));
        EXPECT_EQ(SessionStateMessages().size(), 1u);
        host->Finish();
    }
}

TEST_F(AppCommands, InteractStyleWithUnknownStyleKeyAndWithoutActiveDocument) {
    CQnGlobalData::SetQnFrmAssembly(host->Target());
    // The UI manager does not know the style key: no WM_COMMAND, the style message still.
    ASSERT_EQ(RunCommand(L"QN_ChangeInteractStyle", CLSID_QnChangeInteractStyle, LParam(1)), S_OK);
    EXPECT_TRUE(HostMessages(0x0111).empty());
    EXPECT_EQ(HostMessages(2282).size(), 1u);
    host->Finish();

    // Without an active document the message is posted and the command does not end.
    server->SetActiveDocument(nullptr);
    // Drops the state message of the first run, so that the emptiness check at the end speaks of
    // the second run alone.
    qn::kernel::ClearSessionMessages(session);
    ASSERT_EQ(RunCommand(L"QN_ChangeInteractStyle", CLSID_QnChangeInteractStyle, LParam(3)), S_OK);
    // One message from the run with a document and one from this run; the missing document does
    // not hold the message back.
    EXPECT_EQ(HostMessages(2282).size(), 2u);
    EXPECT_TRUE(host->Running());
    EXPECT_TRUE(SessionStateMessages().empty());
}

TEST_F(AppCommands, UiSaveAndLoadByExtensionWithTheirMasks) {
    // 0xADD holds part 0x001 and not 0x002; 0x404 holds 0x004 and not 0x001.
    SetState(0x001, L"whole-1");
    SetState(0x002, L"outside");
    SetState(0x004, L"keys-1");
    // The extension picks the mask: ".uic" stands for the whole interface and ".uik" for the
    // keyboard part.
    std::wstring whole = Temp("layout.uic"), keys = Temp("keys.uik");
    // The answer must be queued before the command starts, because the command opens its chooser
    // while RunByProgID is still running.
    ui->Push(ScriptedAnswer::File(whole));
    ASSERT_EQ(RunByProgID(L"Orvandel.QnUiSave"), S_OK);
    host->Finish();
    ui->Push(ScriptedAnswer::File(keys));
    ASSERT_EQ(RunByProgID(L"Orvandel.QnUiSave"), S_OK);
    host->Finish();
    EXPECT_TRUE(std::filesystem::exists(qn::ToUtf8(whole)));
    EXPECT_TRUE(std::filesystem::exists(qn::ToUtf8(keys)));

    // All three parts get a new value after saving, so an old value seen later can only have come
    // from a file.
    SetState(0x001, L"changed");
    SetState(0x002, L"changed");
    SetState(0x004, L"changed");
    ui->Push(ScriptedAnswer::File(keys));
    ASSERT_EQ(RunByProgID(L"Orvandel.QnUiLoad"), S_OK);
    host->Finish();
    EXPECT_EQ(StateOf(0x004), L"keys-1");
    EXPECT_EQ(StateOf(0x001), L"changed") << "the keyboard mask leaves the rest";

    // The extension test ignores case.
    std::filesystem::rename(qn::ToUtf8(whole), qn::ToUtf8(Temp("LAYOUT.UIC")));
    // The capital extension must still select the whole-interface mask, which the return of part
    // 0x001 proves: the keyboard mask would have left it "changed".
    ui->Push(ScriptedAnswer::File(Temp("LAYOUT.UIC")));
    ASSERT_EQ(RunByProgID(L"Orvandel.QnUiLoad"), S_OK);
    EXPECT_FALSE(host->Running());
    host->Finish();
    EXPECT_EQ(StateOf(0x001), L"whole-1");
    EXPECT_EQ(StateOf(0x002), L"changed") << "0xADD does not hold part 0x002";
    EXPECT_TRUE(SessionStateMessages().empty());
}

TEST_F(AppCommands, UiLoadAndSaveEdges) {
    // A missing file: message 600, nothing loaded.
    ui->Push(ScriptedAnswer::File(Temp("missing.uic")));
    // The second queued answer serves the message box that follows the chooser; answers are given
    // in the order the command asks.
    ui->Push(ScriptedAnswer::Box(IDOK, 600));
    ASSERT_EQ(RunCommand(L"QN_UiLoad", CLSID_QnUiLoad), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UiCalls(CallKind::MessageBox, 600), 1);
    host->Finish();

    // Files the UI manager cannot read (not a configuration, a damaged line, a folder):
    // message 600 too, nothing loaded, and no question about the file state.
    SetState(0x001, L"kept");
    struct Unreadable {
        const char* name;
        const char* content;  // null: a folder of that name
    };
    // The rows fail at different depths: no header line at all, a foreign first line, a valid
    // header followed by a bad line, and a path that exists but is no file.
    const Unreadable unreadable[] = {
        {"empty.uic", ""},
        {"other.uic", "not a configuration\n"},
        {"damaged.uic", "QNUISTATE 1\n1\tno value\n"},
        {"badpart.uik", "QNUISTATE 1\n3\tkey\tvalue\n"},
        {"folder.uic", nullptr},
    };
    // State 0 is what brings up message 7442 after a good load, as the end of this test shows.
    // Setting it here makes the count of zero after the loop meaningful: a failed load never gets
    // as far as that question.
    Ui()->PutFileUIState(0);
    for (const auto& u : unreadable) {
        SCOPED_TRACE(u.name);
        const std::wstring path = Temp(u.name);
        if (u.content) {
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the command opens the file. Binary mode keeps the line ends as written.
            std::ofstream(qn::ToUtf8(path), std::ios::binary) << u.content;
        } else {
            std::filesystem::create_directories(qn::ToUtf8(path));
        }
        // The missing file above has already raised message 600 once, so each row checks for one
        // more and not for a fixed total.
        const int before = UiCalls(CallKind::MessageBox, 600);
        ui->Push(ScriptedAnswer::File(path));
        ui->Push(ScriptedAnswer::Box(IDOK, 600));
        ASSERT_EQ(RunCommand(L"QN_UiLoad", CLSID_QnUiLoad), S_OK);
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(UiCalls(CallKind::MessageBox, 600), before + 1);
        host->Finish();
        EXPECT_EQ(StateOf(0x001), L"kept");
    }
    EXPECT_EQ(UiCalls(CallKind::MessageBox, 7442), 0);
    // Back to 1, so that the steps in between do not run with the state that the 7442 check sets
    // up for itself.
    Ui()->PutFileUIState(1);

    // A text-file name: nothing written, normal end.
    std::wstring text = Temp("notes.txt");
    ui->Push(ScriptedAnswer::File(text));
    ASSERT_EQ(RunCommand(L"QN_UiSave", CLSID_QnUiSave), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_FALSE(std::filesystem::exists(qn::ToUtf8(text)));
    host->Finish();

    // Cancel in the chooser: nothing happens, the command ends.
    ui->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    ASSERT_EQ(RunCommand(L"QN_UiLoad", CLSID_QnUiLoad), S_OK);
    EXPECT_FALSE(host->Running());
    host->Finish();

    // The file state reported as 0 after loading a whole-interface file: message 7442
    // once and the state set back to 1.
    std::wstring whole = Temp("state.uic");
    // A file the command itself has saved is needed here, because none of the files written by
    // hand above can be loaded.
    ui->Push(ScriptedAnswer::File(whole));
    ASSERT_EQ(RunCommand(L"QN_UiSave", CLSID_QnUiSave), S_OK);
    host->Finish();
    Ui()->PutFileUIState(0);
    // The chooser comes first and the box for 7442 after the load, so the answers are queued in
    // that order.
    ui->Push(ScriptedAnswer::File(whole));
    ui->Push(ScriptedAnswer::Box(IDOK, 7442));
    ASSERT_EQ(RunCommand(L"QN_UiLoad", CLSID_QnUiLoad), S_OK);
    host->Finish();
    // The count covers the whole test. It was 0 after the unreadable files, so this load alone has
    // raised the message.
    EXPECT_EQ(UiCalls(CallKind::MessageBox, 7442), 1);
    LONG state = -1;
    Ui()->GetFileUIState(&state);
    EXPECT_EQ(state, 1);
    // The choosers got the flags and their titles: 5893 to load, 5894 to save.
    int opened = 0, saved = 0;
    // The service log holds the dialogs of the whole test, so this one loop checks the choosers of
    // every run above, including the cancelled one.
    for (auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::FileOpen || e.kind == CallKind::FileSave) {
            const bool open = e.kind == CallKind::FileOpen;
            // The conditional yields the counter itself and not a copy, so the increment lands in
            // opened or in saved.
            ++(open ? opened : saved);
            EXPECT_EQ(e.boxType, 0x80006u);
            EXPECT_EQ(e.text, AppString(open ? 5893 : 5894));
        }
    // Three loads outside the loop (the missing file, the cancelled chooser, the saved file) and
    // one for each unreadable entry, five in all, make 8.
    EXPECT_EQ(opened, 3 + static_cast<int>(std::size(unreadable)));
    // The saves are notes.txt, which gets a chooser although nothing is written, and state.uic.
    EXPECT_EQ(saved, 2);
    // If both titles were the same text, or both empty, the title check in the loop could not tell
    // a load chooser from a save chooser.
    EXPECT_NE(AppString(5893), AppString(5894));
}

TEST_F(AppCommands, UiRestoreAsksFirst) {
    // 0x61 holds parts 0x001, 0x020 and 0x040, not 0x002.
    SetState(0x020, L"custom");
    SetState(0x002, L"custom");
    // The refusal runs first, while the probe still holds its value; after the confirmed restore
    // there would be nothing left to tell the two answers apart.
    ui->Push(ScriptedAnswer::Box(IDNO, 33191));
    ASSERT_EQ(RunByProgID(L"Orvandel.QnUiRestore"), S_OK);
    host->Finish();
    EXPECT_EQ(StateOf(0x020), L"custom");
    ui->Push(ScriptedAnswer::Box(IDYES, 33191));
    ASSERT_EQ(RunCommand(L"QN_UiRestore", CLSID_QnUiRestore), S_OK);
    EXPECT_FALSE(host->Running());
    host->Finish();
    // Only the loss of the custom value is checked, so the test does not depend on what the
    // restored part contains.
    EXPECT_NE(StateOf(0x020), L"custom");
    EXPECT_EQ(StateOf(0x002), L"custom");
    EXPECT_EQ(UiCalls(CallKind::MessageBox, 33191), 2);
}

// The host's update service: ends with Esc or normally on any other input.
class CUpdateService : public qn::ComObjectRoot, public CQnCmdImplStd, public IQnCommand, public IQnTarget,
                       public IQnToolInput {
public:
    QN_BEGIN_INTERFACE_MAP(CUpdateService)
        QN_INTERFACE_ENTRY(IQnCommand)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCommand)
        QN_INTERFACE_ENTRY(IQnToolInput)
    QN_END_INTERFACE_MAP()
    QN_CMD_FORWARD_COMMAND(CQnCmdImplStd)
    Qarn::ERR OnExecute() override { return Qarn::ERR_OK; }
    // OnExecute returns without finishing, so the service keeps running until the host feeds it an
    // input. Any input ends it, and only the end state depends on the kind.
    HRESULT TakeInput(const qn::cmd::Input* input, BSTR*) override {
        FinishWith(input->kind == qn::cmd::Input::Esc ? QNEXESTATE_END_ESC : QNEXESTATE_END_NORMAL, 0);
        return S_OK;
    }
    HRESULT GetAcceptedInput(BSTR* text) override { return qn::Bstr::CopyOut(L"any", text); }
    // Counts the instances made by the factory in DocActive::SetUp. It is static because the host
    // creates the objects and the tests hold no pointer to them.
    static int made;
};
int CUpdateService::made = 0;

class DocActive : public ModuleCommandTest {
protected:
    // The base set-up has to run first, since the host used below belongs to it. The counter is
    // reset here because a static would carry over from test to test.
    void SetUp() override {
        ModuleCommandTest::SetUp();
        CUpdateService::made = 0;
        host->RegisterCommand(L"QN_DFT_Update3DElement", GUID{}, {}, {}, [](IQnCommand** out) {
            ++CUpdateService::made;
            return qn::CreateComInstance<CUpdateService>(nullptr, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
        });
    }
    // Puts the QN_DFT_ViewUpdate account into the view environment. Without it an activation ends
    // at once and never creates the service, so each test decides for itself whether to call this.
    void AddViewUpdateAccount() {
        ComPtr<IQnEnvironment> env;
        tmpl->AddEnvironment(qn::Bstr(L"ID_DFT_TMPL_VIEW_ENV").Get(), &env);
        ComPtr<IQnCmdAccountColl> accounts;
        env->GetCmdAccounts(&accounts);
        ComPtr<IQnCmdAccount> account;
        qn::kernel::CreateCmdAccount(L"QN_DFT_ViewUpdate", L"View update", GUID{}, L"", &account);
        accounts->AddCmdAccount(account);
    }
};

TEST_F(DocActive, WithoutTheViewUpdateAccountEndsAtOnce) {
    ASSERT_EQ(RunByProgID(L"Orvandel.QnDftDocActive"), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(CUpdateService::made, 0);
    EXPECT_TRUE(SessionStateMessages().empty());
}

TEST_F(DocActive, ActivationStartsTheUpdateServiceAndEndsWithIt) {
    AddViewUpdateAccount();
    // Escape makes the service end with its Esc state and a point makes it end normally, which
    // covers both ways the inner command can finish.
    for (auto input : {qn::cmd::Input::Escape(), qn::cmd::Input::At(0, 0)}) {
        SCOPED_TRACE(qn::cmd::InputKindName(input.kind));
        int madeBefore = CUpdateService::made;
        ASSERT_EQ(RunCommand(L"QN_DFT_DocActive", CLSID_QnDftDocActive, Text(L"deactive")), S_OK);
        EXPECT_TRUE(host->Running()) << "lower-case deactive is an activation";
        EXPECT_EQ(CUpdateService::made, madeBefore + 1);
        std::wstring error;
        ASSERT_EQ(host->Feed(input, &error), S_OK) << qn::ToUtf8(error);
        EXPECT_FALSE(host->Running());
        // Normal in both passes: the Esc state of the service is not handed on as the end state of
        // the activation command.
        EXPECT_EQ(host->LastExecuteState(), QNEXESTATE_END_NORMAL);
        host->Finish();
    }
}

TEST_F(DocActive, DeactivationDoesNothing) {
    // With the account in place, the missing service can only be due to the argument. "Deactive"
    // matches with its capital letter, while the lower-case form in the test above counts as an
    // activation.
    AddViewUpdateAccount();
    ASSERT_EQ(RunCommand(L"QN_DFT_DocActive", CLSID_QnDftDocActive, Text(L"Deactive")), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(CUpdateService::made, 0);
}

}  // namespace
