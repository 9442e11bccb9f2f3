// Resource modules, the string table, message boxes, choosers, menus and the checks
// that the UI service makes on every call.
#include <gtest/gtest.h>

#include "qn/ui/dialog.h"
#include "qn/ui/resources.h"
#include "qn/testing/host_logs.h"
#include "qn/ui/service.h"

using namespace qn::ui;

namespace {

// Checks the UI calls from end to end: a test queues scripted answers, makes calls such as
// MessageBoxById or ChooseFile, then reads back the return value, the service's log, its violation
// count and the script's errors. The service is one shared object, so it is reset before and after
// each test. Most tests hold a ScopedResourceModule for the calls they expect to succeed, because
// the dialog calls fail when the app's resource module is not current.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override { Service::Get().Reset(); }
    void TearDown() override {
        // Handlers set by the tests are lambdas that capture locals by reference. Those locals are
        // gone once the test body returns, so the handler is dropped before anything else is done
        // to the service.
        Service::Get().SetViolationHandler(nullptr);
        Service::Get().Reset();
    }
};

TEST_F(UiTest, ResourceLibraryIsFoundByNameAndHoldsTheStrings) {
    HMODULE app = QnGetResHandleW(L"AppResources.dll");
    ASSERT_NE(app, nullptr);
    // The lookup ignores case, and on the next line a directory in front of the file name, so all
    // three spellings must yield the same handle.
    EXPECT_EQ(QnGetResHandleW(L"appresources.DLL"), app);
    EXPECT_EQ(QnGetResHandleW(L"/opt/qarn/bin/AppResources.dll"), app);
    EXPECT_EQ(QnGetResHandleW(L"NoSuch.dll"), nullptr);
    EXPECT_EQ(QnGetResHandleW(nullptr), nullptr);

    for (UINT id : {433u, 600u, 666u, 5879u, 5886u, 5892u, 5893u, 5894u, 7442u, 33191u, 33150u, 33060u, 33082u})
        EXPECT_TRUE(FindResString(app, id).has_value()) << id;
    // The file-dialog filter is a list of description/pattern pairs.
    auto filter = ParseFilter(*FindResString(app, 5892));
    // An ASSERT, not an EXPECT, because filter[0] below must not be read from an empty list.
    ASSERT_GE(filter.size(), 1u);
    EXPECT_EQ(filter[0].second, L"*.uic");

    // Windows-style loads: truncation with terminator, missing ids, the read-only form.
    wchar_t buf[6];
    std::wstring full = *FindResString(app, 600);
    // The size counts the terminator, so a buffer of 6 receives 5 characters plus the zero, and
    // the return value is 5, the characters copied.
    EXPECT_EQ(LoadStringW(app, 600, buf, 6), 5);
    EXPECT_EQ(std::wstring(buf), full.substr(0, 5));
    // A missing id returns 0 and also empties the buffer, which still held five characters from
    // the load above.
    EXPECT_EQ(LoadStringW(app, 1, buf, 6), 0);
    EXPECT_EQ(buf[0], L'\0');
    const wchar_t* ro = nullptr;
    // A size of 0 selects the read-only form: the buffer argument is then the address of a
    // pointer, which is set to the stored string, and the full length is returned. Building a
    // wstring from that pointer needs the stored string to be zero-terminated, which real Windows
    // string resources do not promise.
    EXPECT_EQ(LoadStringW(app, 600, reinterpret_cast<wchar_t*>(&ro), 0), static_cast<int>(full.size()));
    EXPECT_EQ(std::wstring(ro), full);
    EXPECT_EQ(LoadStringW(nullptr, 600, buf, 6), 0);
}

TEST_F(UiTest, GuardsRestoreTheSlotsInReverseOrder) {
    // Both slots are read before any guard exists, so the end of the test can prove that the outer
    // guard put back exactly these values.
    HMODULE host = AfxGetResourceHandle();
    HMODULE hostAtl = GetAtlResourceInstance();
    HMODULE other = RegisterResourceModule(L"Other.dll");
    {
        ScopedResourceModule a(AppResourcesHandle());
        EXPECT_TRUE(AppResourcesCurrent());
        {
            ScopedResourceModule b(other);
            EXPECT_EQ(AfxGetResourceHandle(), other);
            EXPECT_EQ(GetAtlResourceInstance(), other);
            EXPECT_FALSE(AppResourcesCurrent());
        }
        // Leaving the inner block must bring back what the outer guard had set, not the host's
        // module.
        EXPECT_TRUE(AppResourcesCurrent());
    }
    EXPECT_EQ(AfxGetResourceHandle(), host);
    EXPECT_EQ(GetAtlResourceInstance(), hostAtl);
    // The exchange returns the previous handle, so this pair of calls checks the swap in both
    // directions and leaves the slot as it was.
    EXPECT_EQ(ExchangeAtlResourceInstance(other), hostAtl);
    EXPECT_EQ(ExchangeAtlResourceInstance(hostAtl), other);
}

TEST_F(UiTest, ScriptedAnswersMeetTheirBoxesAndAreLogged) {
    struct Case {
        UINT type;
        int answer;
    } cases[] = {{MB_OK, IDOK}, {MB_YESNO, IDYES}, {MB_YESNO | MB_ICONQUESTION, IDNO}, {MB_OKCANCEL, IDCANCEL},
                 {MB_OKCANCEL | MB_ICONERROR, IDOK}, {MB_YESNOCANCEL, IDCANCEL}};
    ScopedResourceModule guard(AppResourcesHandle());
    auto script = Service::Get().UseScript();
    // All answers are queued before the first box opens and are taken in order. The 433 ties each
    // one to the string id of the box it is meant for.
    for (auto& c : cases) script->Push(ScriptedAnswer::Box(c.answer, 433));
    for (auto& c : cases) EXPECT_EQ(MessageBoxById(433, c.type), c.answer);
    EXPECT_TRUE(script->Errors().empty());
    const auto& log = Service::Get().Log();
    // The loop below indexes cases by the log's size, so a longer log would read past the array.
    ASSERT_EQ(log.size(), std::size(cases));
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(log[i].kind, CallKind::MessageBox);
        EXPECT_EQ(log[i].stringId, 433u);
        // The whole type is logged, icon bits included: MB_YESNO | MB_ICONQUESTION is 0x4 | 0x20,
        // so 0x24 is expected and not just the button part.
        EXPECT_EQ(log[i].boxType, cases[i].type);
        EXPECT_EQ(log[i].result, cases[i].answer);
        EXPECT_TRUE(log[i].scripted);
        EXPECT_FALSE(log[i].violation);
        EXPECT_EQ(log[i].text, *FindResString(AppResourcesHandle(), 433));
    }
}

TEST_F(UiTest, UnscriptedCallsDecline) {
    ScopedResourceModule guard(AppResourcesHandle());
    struct Case {
        UINT type;
        int answer;
    } cases[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO}, {MB_YESNOCANCEL, IDCANCEL},
                 {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(MessageBoxById(600, cases[i].type), cases[i].answer);
    }
    // A scripted driver with an empty queue answers the same way.
    Service::Get().UseScript();
    EXPECT_EQ(MessageBoxById(33191, MB_YESNO), IDNO);
    FileRequest open;
    FileResult chosen;
    EXPECT_FALSE(ChooseFile(open, &chosen));
    std::wstring folder;
    EXPECT_FALSE(ChooseFolder({}, &folder));
    Menu m;
    // The entry is enabled, so the 0 returned below comes from the lack of an answer and not from
    // the state of the menu.
    m.Append(10, L"a");
    EXPECT_EQ(TrackPopupMenu(m), 0u);
    EXPECT_EQ(Service::Get().Log().back().answer, L"none");
}

TEST_F(UiTest, CallsWithAnotherModuleCurrentFailVisibly) {
    std::vector<LogEntry> seen;
    Service::Get().SetViolationHandler([&](const LogEntry& e) { seen.push_back(e); });
    auto script = Service::Get().UseScript();
    script->Push(ScriptedAnswer::Box(IDYES));

    // No guard at all: the host's own module is current.
    EXPECT_EQ(MessageBoxById(33191, MB_YESNO), 0);
    {
        ScopedResourceModule other(RegisterResourceModule(L"Other.dll"));
        EXPECT_EQ(MessageBoxText(L"hello", L"", MB_OK), 0);
        FileRequest r;
        EXPECT_FALSE(ChooseFile(r, nullptr));
        EXPECT_FALSE(PromptById(5605));
    }
    {
        // Only one of the two slots switched is not enough.
        HMODULE old = ExchangeAtlResourceInstance(AppResourcesHandle());
        EXPECT_EQ(MessageBoxById(33191, MB_YESNO), 0);
        ExchangeAtlResourceInstance(old);
    }
    // One call without a guard, three under the other module and one with a single slot switched
    // make 5. The handler saw them in that order, so seen[2] is the ChooseFile call.
    EXPECT_EQ(Service::Get().ViolationCount(), 5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].stringId, 33191u);
    EXPECT_TRUE(seen[0].violation);
    EXPECT_EQ(seen[2].kind, CallKind::FileOpen);
    // The scripted answer was not used up by the failed calls.
    EXPECT_EQ(script->Pending(), 1u);
    ScopedResourceModule app(AppResourcesHandle());
    // The same call now succeeds with the answer queued at the start, and the violation count
    // stays at 5.
    EXPECT_EQ(MessageBoxById(33191, MB_YESNO), IDYES);
    EXPECT_EQ(Service::Get().ViolationCount(), 5);
}

// The UI log is for tests and qnhost: off, calls are answered and violations counted and
// reported as ever, but nothing is kept; on, only the newest calls are kept.
TEST_F(UiTest, UiLogKeepsTheNewestCallsAndNothingWhileOff) {
    int reported = 0;
    Service::Get().SetViolationHandler([&](const LogEntry&) { ++reported; });
    {
        qn::testing::ScopedHostLogs logs(false);
        // Nothing is logged here, yet this call must still raise the count and reach the handler.
        // It comes before the guard on purpose.
        EXPECT_EQ(MessageBoxById(33191, MB_YESNO), 0) << "no resource module guard: a violation";
        ScopedResourceModule guard(AppResourcesHandle());
        Service::Get().UseScript()->Push(ScriptedAnswer::Box(IDYES));
        EXPECT_EQ(MessageBoxById(33191, MB_YESNO), IDYES);
        EXPECT_TRUE(Service::Get().Log().empty());
        EXPECT_EQ(Service::Get().ViolationCount(), 1);
        EXPECT_EQ(reported, 1);
    }
    // Three boxes meet a log that keeps two: the MB_OK entry is dropped and index 0 becomes the
    // MB_OKCANCEL one. Recorded() still says 3, counting the dropped entry but not the two calls
    // made while logging was off.
    qn::testing::ScopedHostLogs logs(true, 2);
    ScopedResourceModule guard(AppResourcesHandle());
    for (UINT type : {MB_OK, MB_OKCANCEL, MB_YESNO}) MessageBoxById(433, type);
    const auto& log = Service::Get().Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.Recorded(), 3u);
    EXPECT_EQ(log[0].boxType, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(log[1].boxType, static_cast<UINT>(MB_YESNO));
}

TEST_F(UiTest, AnAnswerThatDoesNotFitIsAScriptError) {
    ScopedResourceModule guard(AppResourcesHandle());
    auto script = Service::Get().UseScript();
    // Kind mismatch: a file answer meets a message box. The box declines; the answer stays.
    script->Push(ScriptedAnswer::File(L"/tmp/a.uic", 7));
    EXPECT_EQ(MessageBoxById(33191, MB_YESNO), IDNO);
    ASSERT_EQ(script->Errors().size(), 1u);
    EXPECT_EQ(script->Errors()[0].line, 7);
    EXPECT_EQ(script->Pending(), 1u);
    // The mismatched answer is still at the front of the queue and would meet the next box, so it
    // is removed before the next case.
    script->ClearPending();
    // An answer for another string id.
    script->Push(ScriptedAnswer::Box(IDOK, 600, 8));
    EXPECT_EQ(MessageBoxById(7442, MB_OK), IDOK);
    EXPECT_EQ(script->Errors().back().line, 8);
    script->ClearPending();
    // A button the box does not have.
    script->Push(ScriptedAnswer::Box(IDYES, 0, 9));
    EXPECT_EQ(MessageBoxById(433, MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(script->Errors().back().line, 9);
    // ClearPending empties the queue but keeps the errors, so the three cases add up to 3.
    EXPECT_EQ(script->Errors().size(), 3u);
    // An unknown string id fails without consulting the driver.
    script->Push(ScriptedAnswer::Box(IDOK));
    EXPECT_EQ(MessageBoxById(1, MB_OK), 0);
    // The queue was not cleared after the wrong button, so a count of 1 also shows that this
    // earlier answer was used up, unlike the one of the wrong kind.
    EXPECT_EQ(script->Pending(), 1u);
}

TEST_F(UiTest, FileAndFolderChoosers) {
    ScopedResourceModule guard(AppResourcesHandle());
    auto script = Service::Get().UseScript();
    script->Push(ScriptedAnswer::File(L"/tmp/layout"));
    script->Push(ScriptedAnswer::File(L"/tmp/dir.v2/keys.uik"));
    script->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    ScriptedAnswer two = ScriptedAnswer::File(L"/tmp/a.png");
    two.paths.push_back(L"/tmp/b.png");
    script->Push(two);
    script->Push(ScriptedAnswer::Folder(L"/tmp/out"));

    FileRequest save;
    save.open = false;
    // The default extension is added only to a name without one: /tmp/layout becomes
    // /tmp/layout.uic, while keys.uik is left alone.
    save.defaultExt = L"uic";
    save.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    save.title = LoadResString(5894);
    save.filter = LoadResString(5892);
    FileResult r;
    ASSERT_TRUE(ChooseFile(save, &r));
    EXPECT_EQ(r.paths.at(0), L"/tmp/layout.uic");
    ASSERT_TRUE(ChooseFile(save, &r));
    EXPECT_EQ(r.paths.at(0), L"/tmp/dir.v2/keys.uik");
    FileRequest open;
    EXPECT_FALSE(ChooseFile(open, &r));
    // Two files for a chooser that takes one.
    EXPECT_FALSE(ChooseFile(open, &r));
    // Only the two-file answer counts as an error; a scripted cancel is a normal outcome. The
    // folder call below gets its own answer, so the refused one has left the queue.
    EXPECT_EQ(script->Errors().size(), 1u);
    std::wstring folder;
    ASSERT_TRUE(ChooseFolder({L"Output", L""}, &folder));
    EXPECT_EQ(folder, L"/tmp/out");

    const auto& log = Service::Get().Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].kind, CallKind::FileSave);
    EXPECT_EQ(log[0].text, LoadResString(5894));
    EXPECT_EQ(log[0].boxType, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    // The log holds the final path, after the extension was added, not the path as scripted.
    EXPECT_EQ(log[0].answer, L"/tmp/layout.uic");
    EXPECT_EQ(log[2].answer, L"cancel");
    EXPECT_EQ(log[4].kind, CallKind::Folder);
}

TEST_F(UiTest, MenusAnswerEnabledEntriesOnly) {
    HMODULE app = AppResourcesHandle();
    auto popup = std::make_shared<Menu>();
    popup->Append(21, L"inner");
    auto res = std::make_shared<Menu>(900);
    res->Append(11, L"one").Append(12, L"two", MF_GRAYED).AppendSeparator().AppendPopup(L"more", popup);
    ModuleFromHandle(app)->AddMenu(900, res);

    ScopedResourceModule guard(app);
    auto m = Menu::Load(900);
    ASSERT_TRUE(m);
    // The copy is deep: editing it leaves the resource as it was.
    m->Check(21, true);
    EXPECT_EQ(res->Find(21)->flags & MF_CHECKED, 0u);

    auto script = Service::Get().UseScript();
    script->Push(ScriptedAnswer::MenuChoice(21, 900, 1));
    // Entry 12 exists but is greyed, and 99 on the next line is not in the menu. Both give 0 and
    // an error, and each is used up, so the script moves on.
    script->Push(ScriptedAnswer::MenuChoice(12, 0, 2));
    script->Push(ScriptedAnswer::MenuChoice(99, 0, 3));
    EXPECT_EQ(TrackPopupMenu(*m), 21u);
    EXPECT_EQ(TrackPopupMenu(*m), 0u);
    EXPECT_EQ(TrackPopupMenu(*m), 0u);
    ASSERT_EQ(script->Errors().size(), 2u);
    EXPECT_EQ(script->Errors()[0].line, 2);
    EXPECT_EQ(script->Errors()[1].line, 3);
    EXPECT_EQ(Service::Get().Log()[0].templateId, 900u);
    EXPECT_EQ(Menu::Load(901), nullptr);
}

// Host menus by name: no resource module need be current, the answer may name the menu,
// and the chosen entry carries the command it runs.
TEST_F(UiTest, HostMenusByName) {
    auto menu = std::make_shared<Menu>(0);
    menu->AppendCommand(10, L"Adjust", L"QN_DFT_ImageAdjust").AppendCommand(11, L"Clip", L"QN_DFT_ImageClip", L"opt");
    RegisterNamedMenu(L"CMENU_DEFAULT_IMAGEREF", menu);
    auto script = Service::Get().UseScript();
    script->Push(ScriptedAnswer::NamedMenuChoice(11, L"CMENU_DEFAULT_IMAGEREF", 4));
    script->Push(ScriptedAnswer::NamedMenuChoice(10, L"CMENU_DEFAULT_PDFREF", 5));
    auto chosen = TrackNamedMenu(L"CMENU_DEFAULT_IMAGEREF");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->key, L"QN_DFT_ImageClip");
    EXPECT_EQ(chosen->param, L"opt");
    EXPECT_EQ(Service::Get().Log().back().text, L"CMENU_DEFAULT_IMAGEREF");
    // An answer for another menu is a fault of its line and is not used.
    EXPECT_FALSE(TrackNamedMenu(L"CMENU_DEFAULT_IMAGEREF"));
    ASSERT_EQ(script->Errors().size(), 1u);
    EXPECT_EQ(script->Errors()[0].line, 5);
    EXPECT_FALSE(TrackNamedMenu(L"CMENU_NONE"));
    EXPECT_EQ(Service::Get().Log().back().answer, L"failed: no host menu CMENU_NONE");
    // Registering null under a name removes that menu, so a later lookup finds nothing.
    RegisterNamedMenu(L"CMENU_DEFAULT_IMAGEREF", nullptr);
    EXPECT_FALSE(FindNamedMenu(L"CMENU_DEFAULT_IMAGEREF"));
}

// A chooser with a template and a hook: the hook hears the opening, the template's
// controls, the folder and the file the user went to, the paint and the end.
TEST_F(UiTest, FileChooserHookAndTemplate) {
    DialogTemplate t;
    t.id = 320;
    t.controls = {{ControlKind::Check, 2081, L"Preview", false}, {ControlKind::Picture, 2453, L"", false}};
    ModuleFromHandle(AppResourcesHandle())->AddDialog(t);
    struct Hook : FileChooserHook {
        std::vector<std::wstring> seen;
        void OnInitDialog(Dialog& d) override {
            seen.push_back(L"init");
            // The template's controls must already exist when the hook hears the opening, so a
            // hook may fetch its picture control here.
            EXPECT_NE(d.Picture(2453), nullptr);
        }
        void OnCommand(Dialog& d, UINT id, UINT code) override {
            // The state is read inside the notification, so the expected "check 1" shows that the
            // box is switched before the hook is told.
            if (code == BN_CLICKED) seen.push_back(L"check " + std::to_wstring(d.IsDlgButtonChecked(id)));
        }
        void OnFolderChange(Dialog&, const std::wstring& f) override { seen.push_back(L"folder " + f); }
        void OnSelChange(Dialog&, const std::wstring& p) override { seen.push_back(L"file " + p); }
        void OnPaint(Dialog&) override { seen.push_back(L"paint"); }
        void OnEnd(Dialog&, bool chosen) override { seen.push_back(chosen ? L"ok" : L"cancel"); }
    } hook;
    ScopedResourceModule guard(AppResourcesHandle());
    auto script = Service::Get().UseScript();
    // The listed actions are played before the file is chosen; this one sets check box 2081 to 1.
    script->Push(ScriptedAnswer::FileWith(L"/pics/a.png", {{DialogAction::Check, 2081, {}, 1}}));
    script->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    FileRequest r;
    r.flags = OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_EXPLORER;
    r.templateId = 320;
    r.hook = &hook;
    FileResult out;
    ASSERT_TRUE(ChooseFile(r, &out));
    EXPECT_EQ(out.paths, (std::vector<std::wstring>{L"/pics/a.png"}));
    // One scripted path drives several notifications: /pics/a.png first reports its folder /pics,
    // then the file itself, then a paint, and the end comes last.
    EXPECT_EQ(hook.seen, (std::vector<std::wstring>{L"init", L"check 1", L"folder /pics", L"file /pics/a.png",
                                                   L"paint", L"ok"}));
    hook.seen.clear();
    EXPECT_FALSE(ChooseFile(r, &out));
    // A cancelled chooser visits no folder or file, so the hook hears only the opening and the
    // end.
    EXPECT_EQ(hook.seen, (std::vector<std::wstring>{L"init", L"cancel"}));
    EXPECT_EQ(Service::Get().Log().back().templateId, 320u);
    // The request's chooser pointer is null again once the call returns, so it must not be relied
    // on afterwards.
    EXPECT_EQ(r.chooser, nullptr);
    EXPECT_TRUE(script->Errors().empty());
}

}  // namespace
