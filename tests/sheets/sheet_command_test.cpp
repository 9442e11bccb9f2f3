// The layout-sheet commands and their undo-operation objects through the module's
// exports, on a kernel document shown in a frame with layout tabs: the operations' state
// machine, add, switch, rename and delete with undo and redo, the tab move, the default
// viewport, the sheet chooser and sheets inserted from a native file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../framework/module_command_host.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "qn/kernel/walk.h"
#include "qn/os/window.h"
#include "qn/ui/dialog.h"
#include "sheets/sheet_objects.h"
#include "sheets/sheet_operations.h"

namespace {

using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;
using qn::sheets::IQnDftOperationImpl;

// Both codes have the top bit set, so FAILED() is true for them: a repeated Do or Undo comes back
// as an error, not as a mild success like S_FALSE. The cast is there because the unsigned literals
// lie above the range of a signed HRESULT.
constexpr HRESULT kAlreadyDone = static_cast<HRESULT>(0x84000203u);
constexpr HRESULT kAlreadyUndone = static_cast<HRESULT>(0x84000204u);

// The braces fill DialogAction by position: kind, control id, text, row. A step that has no text
// or row passes {} or 0 in that place, so a new field in the middle of the struct would shift
// these helpers.
inline DialogAction SetText(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
inline DialogAction Choose(UINT id, int row) { return {DialogAction::ChooseRow, id, {}, row}; }
inline DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }
inline DialogAction DoubleClick(UINT id, int row) { return {DialogAction::DoubleClick, id, {}, row}; }
// Wraps a free step that runs while the dialog is open. The steps below return an empty string
// when all is well and a text only to say what went wrong.
inline DialogAction Do(std::function<std::wstring(qn::ui::Dialog&)> step) {
    DialogAction a;
    a.kind = DialogAction::Custom;
    a.run = std::move(step);
    return a;
}

// Builds an operation node through the module's own class factory, the way a COM client would,
// without the command that normally makes it. A missing export or an unknown class gives null. The
// result of CreateInstance is not looked at, so a failure there shows up as a null pointer too,
// and callers test the pointer.
template <class Itf>
ComPtr<Itf> MakeNode(REFCLSID clsid) {
    const qn::testing::ModuleExports& m = qn::testing::OrvandelModule();
    ComPtr<IClassFactory> factory;
    if (!m.DllGetClassObject || FAILED(m.DllGetClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoid())))
        return nullptr;
    ComPtr<Itf> node;
    factory->CreateInstance(nullptr, QN_IID(Itf), node.ReleaseAndGetVoid());
    return node;
}

// Shows the kernel document in a main frame with layout tabs, so a test can compare the sheets in
// the database with the tabs on show. The helpers turn both into one string, such as
// "model|Layout1" for the sheets and "[model]|Layout1" for the tabs, which makes a wrong order,
// name or active tab visible in one comparison.
class SheetCommandTest : public qn::testing::ModuleCommandTest {
protected:
    // The base class goes first because OpenFrame needs the document it sets up.
    void SetUp() override {
        ModuleCommandTest::SetUp();
        main = std::make_unique<CQnMainFrame>();
        frame = main->OpenFrame(doc);
        ASSERT_TRUE(frame);
        tabs = frame->GetTabView();
        // The lookup takes no argument, so it has to find the view of the frame just opened;
        // otherwise the checks on tabs would look at another view than the one found that way.
        ASSERT_EQ(qn::frame::FindDraftTabView(), tabs);
    }
    // Takes things down in the reverse order of their use: the host first, then window messages
    // still waiting, then the frame with its tabs, and the document last. The host can still be
    // null when the set-up stopped early.
    void TearDown() override {
        if (host) host->Finish();
        host.reset();
        qn::os::ClearWindowMessages();
        main.reset();
        ModuleCommandTest::TearDown();
    }

    // Runs a command under a key made from its class id, so two commands never share a key. The
    // text of a GUID is 38 characters plus the terminator, which fits the 40. These commands ask
    // for no further input, so the host must be idle again on return.
    HRESULT Run(REFCLSID clsid, const qn::cmd::InitParams& params = {}) {
        OLECHAR key[40] = {};
        StringFromGUID2(clsid, key, 40);
        HRESULT hr = RunCommand(std::wstring(L"QN_DFT_sheet_") + key, clsid, params);
        EXPECT_FALSE(host->Running());
        return hr;
    }
    // A safe array of the sheets (by name; "" for none) as the init VARIANT.
    qn::cmd::InitParams Sheets(std::initializer_list<const wchar_t*> names, LONG lbound = 0, LPARAM l = 0) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, lbound, static_cast<ULONG>(names.size()));
        LONG i = lbound;
        for (const wchar_t* n : names) {
            // An empty or unknown name finds no sheet and puts a null element into the array,
            // which keeps the later elements at their index.
            ComPtr<IUnknown> u = QueryTo<IUnknown>(Sheet(n).Get());
            IUnknown* raw = u.Get();
            // For VT_UNKNOWN the call takes the interface pointer itself, not its address, and the
            // array adds its own reference. The index starts at the lower bound: with lbound 1 two
            // names land at 1 and 2, and there is no element 0.
            SafeArrayPutElement(sa, &i, raw);
            ++i;
        }
        return Array(sa, l);
    }
    // Used for a rename: element 0 is the present name and element 1 the new one.
    qn::cmd::InitParams Names(std::initializer_list<const wchar_t*> names) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
        LONG i = 0;
        for (const wchar_t* n : names) {
            qn::Bstr b(n);
            // For VT_BSTR the string pointer itself is passed and the array stores its own copy,
            // so b may go at the end of the pass.
            SafeArrayPutElement(sa, &i, b.Get());
            ++i;
        }
        return Array(sa, 0);
    }
    // Puts the array into a Variant kept in held_, so that it outlives this call and is still
    // there when the command reads its parameters.
    qn::cmd::InitParams Array(SAFEARRAY* sa, LPARAM l) {
        held_.emplace_back();
        VARIANT& v = *held_.back().Out();
        // The element type is read from the array, so Names gives VT_ARRAY | VT_BSTR and Sheets
        // gives VT_ARRAY | VT_UNKNOWN. A null array is labelled as one of VT_UNKNOWN.
        v.vt = static_cast<VARTYPE>(VT_ARRAY | (sa ? [&] {
            VARTYPE t = VT_EMPTY;
            SafeArrayGetVartype(sa, &t);
            return t;
        }() : VT_UNKNOWN));
        v.parray = sa;
        qn::cmd::InitParams p;
        p.v = *held_.back().Get();
        p.l = l;
        return p;
    }

    // Finds the first sheet with exactly this name, letter case included, and gives null when
    // there is none. The walk has no status filter, unlike the one in LiveSheets.
    ComPtr<IQnDbPaper> Sheet(const std::wstring& name) {
        if (name.empty()) return nullptr;
        ComPtr<IQnDbObjMgr> sheets;
        db->GetPaperMgr(&sheets);
        for (const ComPtr<IQnDbObject>& o : qn::Items(sheets))
            if (auto s = QueryTo<IQnDbPaper>(o.Get()); s && qn::sheets::SheetNameOf(s) == name) return s;
        return nullptr;
    }
    // The live sheets' names, in order.
    std::wstring LiveSheets() {
        std::wstring out;
        ComPtr<IQnDbObjMgr> sheets;
        db->GetPaperMgr(&sheets);
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE))
            out += (out.empty() ? L"" : L"|") + qn::sheets::SheetNameOf(QueryTo<IQnDbPaper>(o.Get()));
        return out;
    }
    // The labels of the tabs on show, the active one in brackets.
    std::wstring Tabs() {
        std::wstring out;
        for (int i = 0; i < tabs->GetTabNums(); ++i) {
            // Hidden tabs are left out of the text but still count in i, so the active tab is
            // compared by its true index. With tabs 0 and 1 hidden and tab 2 active the result is
            // "[Layout2]".
            if (!tabs->IsTabShown(i)) continue;
            std::wstring l = tabs->GetTabLabel(i);
            if (i == tabs->GetActTab()) l = L"[" + l + L"]";
            out += (out.empty() ? L"" : L"|") + l;
        }
        return out;
    }
    std::wstring Current() {
        ComPtr<IQnDbPaper> cur;
        db->GetCurPaper(&cur);
        return qn::sheets::SheetNameOf(cur);
    }
    // The session's stack is driven directly by the tests: Undo() takes the last step back and
    // Do() carries it out again, so Do() here means redo.
    ComPtr<IQnOperationStack> Stack() {
        ComPtr<IQnOperationStack> s;
        session->GetOperationStack(&s);
        return s;
    }

    // Owns the frame window; frame and tabs below are plain pointers got from it and must not be
    // used once it is reset.
    std::unique_ptr<CQnMainFrame> main;
    CQnChildFrame* frame = nullptr;
    CQnDraftTabView* tabs = nullptr;
    // Holds the arrays behind the init parameters until the fixture goes. Nothing is removed
    // during a test, since a command may have been given any of them.
    std::vector<qn::Variant> held_;
};

// ---- the operations' state machine ----------------------------------------------------------
TEST_F(SheetCommandTest, OperationNodesKeepTheirStateMachine) {
    // The rename flag picks the interface the node is created with, because the rename node is
    // asked for its own interface and the other three for IQnDbOptPaper. All four are then tested
    // through IQnDbOperation.
    struct Row {
        const char* name;
        CLSID clsid;
        bool rename;
    };
    const Row rows[] = {{"add", CLSID_QnDftOptAddPaper, false},
                        {"change", CLSID_QnDftOptChangePaper, false},
                        {"rename", CLSID_QnDftOptChangePaperName, true},
                        {"delete", CLSID_QnDftOptDeletePaper, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ComPtr<IQnDbOperation> node = r.rename ? ComPtr<IQnDbOperation>(QueryTo<IQnDbOperation>(MakeNode<IQnDftOptChangePaperName>(r.clsid).Get()))
                                               : ComPtr<IQnDbOperation>(QueryTo<IQnDbOperation>(MakeNode<IQnDbOptPaper>(r.clsid).Get()));
        ASSERT_TRUE(node);
        // Starts from a value that is not expected, so UNKNOWN can only have been written by the
        // getter. The flag and update checks below start from wrong values for the same reason.
        QNOPTTYPE type = QNOPTTYPE_REDO;
        EXPECT_EQ(node->get_OperationType(&type), S_OK);
        EXPECT_EQ(type, QNOPTTYPE_UNKNOWN);
        EXPECT_EQ(node->get_OperationType(nullptr), E_INVALIDARG);
        VARIANT_BOOL update = VARIANT_FALSE;
        node->get_UpdateFlag(&update);
        EXPECT_EQ(update, VARIANT_TRUE);
        node->put_UpdateFlag(1);   // neither VARIANT_TRUE nor VARIANT_FALSE: ignored
        node->get_UpdateFlag(&update);
        EXPECT_EQ(update, VARIANT_TRUE);
        node->put_UpdateFlag(VARIANT_FALSE);
        node->get_UpdateFlag(&update);
        EXPECT_EQ(update, VARIANT_FALSE);

        LONG flag = -1;
        EXPECT_EQ(node->SetOperationFlag(QNOPTFLAG_REVERSE_BEGIN), S_OK);
        EXPECT_EQ(node->SetOperationFlag(QNOPTFLAG_REVERSE_END), S_OK);
        EXPECT_EQ(node->SetOperationFlag(QNOPTFLAG_NONE), S_OK);
        // The argument is not treated as a mask: asking for 2 gives 2, yet asking for 3 gives 0,
        // where a mask of 1 and 2 together would have given 2 as well.
        node->GetOperationFlag(3, &flag);
        EXPECT_EQ(flag, 0);
        node->GetOperationFlag(2, &flag);
        EXPECT_EQ(flag, 2);
        node->GetOperationFlag(1, &flag);
        EXPECT_EQ(flag, 0);
        // A number outside the known flags is refused, and so is a null place for the answer.
        EXPECT_EQ(node->SetOperationFlag(5), E_INVALIDARG);
        EXPECT_EQ(node->GetOperationFlag(1, nullptr), E_INVALIDARG);

        qn::Bstr text;
        node->put_Description(qn::Bstr(L"step").Get());
        node->get_Description(text.Out());
        EXPECT_EQ(text.Str(), L"step");
        node->put_CombineType(qn::Bstr(L"kind").Get());
        node->get_CombineType(text.Out());
        EXPECT_EQ(text.Str(), L"kind");
    }

    // Do, Do; Undo, Undo on a rename (its hooks change a name only).
    auto rename = MakeNode<IQnDftOptChangePaperName>(CLSID_QnDftOptChangePaperName);
    ASSERT_TRUE(rename);
    // The node is used on its own, without a command or the session's stack, so the database and
    // both names have to be set by hand before Do.
    rename->put_DataBase(db);
    rename->SetOldPaperName(qn::Bstr(L"Layout1").Get());
    rename->SetNewPaperName(qn::Bstr(L"Plan").Get());
    EXPECT_EQ(rename->Do(), S_OK);
    // The refused second call must not touch the name; the list after it shows that the rename
    // took place once.
    EXPECT_EQ(rename->Do(), kAlreadyDone);
    EXPECT_EQ(LiveSheets(), L"model|Plan");
    EXPECT_EQ(rename->Undo(), S_OK);
    EXPECT_EQ(rename->Undo(), kAlreadyUndone);
    EXPECT_EQ(LiveSheets(), L"model|Layout1");
    // After an Undo the node can be done again, so it moves between done and undone any number of
    // times and does not end after one round.
    EXPECT_EQ(rename->Do(), S_OK);
    EXPECT_EQ(LiveSheets(), L"model|Plan");

    // A hook that fails is reported, and the node stays new.
    auto broken = MakeNode<IQnDftOptChangePaperName>(CLSID_QnDftOptChangePaperName);
    broken->put_DataBase(db);
    // A null new name is what makes the hook fail, and Do hands back that error instead of marking
    // the node as done.
    broken->SetNewPaperName(nullptr);
    EXPECT_EQ(broken->Do(), E_INVALIDARG);
    // After a successful Do the type would be QNOPTTYPE_UNDO, as the test with the last tab shows.
    // UNKNOWN therefore proves that the failed node was not moved on.
    QNOPTTYPE type = QNOPTTYPE_REDO;
    broken->get_OperationType(&type);
    EXPECT_EQ(type, QNOPTTYPE_UNKNOWN);
}

// ---- add, switch, rename and delete, each undone and redone --------------------------------
TEST_F(SheetCommandTest, AddSwitchRenameDeleteWithUndoAndRedo) {
    // The document begins with the model sheet current and one layout; the steps below build on
    // this state and on each other, so their order matters.
    ASSERT_EQ(Tabs(), L"[model]|Layout1");
    ASSERT_EQ(Run(CLSID_QnAddPaper), S_OK);
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Layout2");
    EXPECT_EQ(Tabs(), L"model|Layout1|[Layout2]");
    EXPECT_EQ(Current(), L"Layout2");
    // The new sheet, its tab and the switch to it count as one step, which is why a single Undo
    // takes back all three.
    EXPECT_EQ(UndoSteps(), 1);
    Stack()->Undo();
    EXPECT_EQ(LiveSheets(), L"model|Layout1");
    EXPECT_EQ(Tabs(), L"[model]|Layout1");
    // Undo returns to the sheet that was current before the add, here the model, and not to the
    // neighbouring tab Layout1.
    EXPECT_EQ(Current(), L"model");
    Stack()->Do();
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Layout2");
    EXPECT_EQ(Tabs(), L"model|Layout1|[Layout2]");
    EXPECT_EQ(Current(), L"Layout2");

    // Switch to Layout1.
    ASSERT_EQ(Run(CLSID_QnChangePaper, Sheets({L"Layout1", L"Layout2"}, 0, -1)), S_OK);
    // Element 0 names the sheet to show and element 1 the one that Undo goes back to. The -1
    // stands where the tab move test passes the tab's old place, as no tab was moved here.
    EXPECT_EQ(Current(), L"Layout1");
    EXPECT_EQ(Tabs(), L"model|[Layout1]|Layout2");
    bool asked = false;
    for (const auto& m : qn::cmd::MessageLog())
        if (m.number == MSG_SEND_ENVELOPE && m.inner == MSG_RUN_COMMAND) asked = true;
    EXPECT_TRUE(asked) << "the 3-D elements' update is asked for";
    Stack()->Undo();
    EXPECT_EQ(Current(), L"Layout2");
    EXPECT_EQ(Tabs(), L"model|Layout1|[Layout2]");
    Stack()->Do();
    EXPECT_EQ(Current(), L"Layout1");
    EXPECT_EQ(Tabs(), L"model|[Layout1]|Layout2");

    // Rename Layout2 (not the current sheet) and its tab.
    ASSERT_EQ(Run(CLSID_QnChangePaperName, Names({L"Layout2", L"Plan"})), S_OK);
    // The name changes in place: Plan stands where Layout2 stood, and Layout1 remains current
    // because the renamed sheet was not the one on show.
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Plan");
    EXPECT_EQ(Tabs(), L"model|[Layout1]|Plan");
    Stack()->Undo();
    EXPECT_EQ(Tabs(), L"model|[Layout1]|Layout2");
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Layout2");
    Stack()->Do();
    EXPECT_EQ(Tabs(), L"model|[Layout1]|Plan");

    // Delete Plan: its tab goes; undo brings both back and shows it.
    ASSERT_EQ(Run(CLSID_QnDeletePaper, Sheets({L"Plan", L"Plan"})), S_OK);
    EXPECT_EQ(LiveSheets(), L"model|Layout1");
    EXPECT_EQ(Tabs(), L"model|[Layout1]");
    Stack()->Undo();
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Plan");
    EXPECT_EQ(Tabs(), L"model|Layout1|[Plan]");
    // Layout1 was current before the delete, yet the Undo leaves Plan current, since a sheet that
    // is brought back is also shown. The redo below then has to leave Plan again and ends on
    // Layout1.
    EXPECT_EQ(Current(), L"Plan");
    Stack()->Do();
    EXPECT_EQ(LiveSheets(), L"model|Layout1");
    EXPECT_EQ(Tabs(), L"model|[Layout1]");
    EXPECT_EQ(Current(), L"Layout1");
    // The current sheet deleted: the nearest tab's sheet becomes current.
    ASSERT_EQ(Run(CLSID_QnDeletePaper, Sheets({L"Layout1", L"Layout1"})), S_OK);
    EXPECT_EQ(Tabs(), L"[model]");
    EXPECT_EQ(Current(), L"model");
    // Five commands ran: add, switch, rename and two deletes. The Undo and Do pairs in between end
    // where they began and add no steps.
    EXPECT_EQ(UndoSteps(), 5);
}

// A refused command still returns S_OK, so the refusal has to be read from the message box, the
// unchanged sheets and the empty undo stack.
TEST_F(SheetCommandTest, RefusedNamesAndTheModelSheetChangeNothing) {
    struct Row {
        const wchar_t* name;
        UINT message;
    };
    // Each of these marker texts stands in the place of the new name and brings up its own message
    // instead of becoming a sheet's name.
    for (const Row& r : {Row{L"**samename**", 5811}, Row{L"**INVALIDENAME**", 6125}}) {
        SCOPED_TRACE(qn::ToUtf8(r.name));
        // The answer is queued before the run, because the box opens while the command is still
        // inside Run.
        ui->Push(ScriptedAnswer::Box(IDOK, r.message));
        ASSERT_EQ(Run(CLSID_QnChangePaperName, Names({L"Layout1", r.name})), S_OK);
        EXPECT_EQ(UiCalls(qn::ui::CallKind::MessageBox, r.message), 1);
    }
    // The model sheet is the one removed: refused, whichever element names it.
    ui->Push(ScriptedAnswer::Box(IDOK, 6231));
    ASSERT_EQ(Run(CLSID_QnDeletePaper, Sheets({L"Layout1", L"model"})), S_OK);
    ui->Push(ScriptedAnswer::Box(IDOK, 6231));
    ASSERT_EQ(Run(CLSID_QnDeletePaper, Sheets({L"model", L"model"})), S_OK);
    // One box for each of the two deletes: the model as element 1 only, then as both elements.
    EXPECT_EQ(UiCalls(qn::ui::CallKind::MessageBox, 6231), 2);
    EXPECT_EQ(LiveSheets(), L"model|Layout1");
    EXPECT_EQ(UndoSteps(), 0);
    // No answer may be left over; a leftover would mean that an expected box never opened.
    EXPECT_EQ(ui->Pending(), 0u);
}

// The commands read elements 0 and 1 by index and return S_OK even when they cannot. Only the step
// count and the current sheet tell a refused array from an accepted one.
TEST_F(SheetCommandTest, SafeArraysNeedElementsZeroAndOne) {
    // A lower bound of 1, or one element: refused, nothing recorded, no transaction left.
    ASSERT_EQ(Run(CLSID_QnChangePaper, Sheets({L"model", L"Layout1"}, 1)), S_OK);
    ASSERT_EQ(Run(CLSID_QnChangePaper, Sheets({L"model"})), S_OK);
    // The array has two elements at the right places, but they are VT_UNKNOWN while the rename
    // wants strings.
    ASSERT_EQ(Run(CLSID_QnChangePaperName, Sheets({L"model", L"Layout1"})), S_OK);   // not BSTR
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_EQ(Current(), L"model");
    // Three elements: the third is not read.
    ASSERT_EQ(Run(CLSID_QnChangePaper, Sheets({L"Layout1", L"model", L""}, 0, -1)), S_OK);
    EXPECT_EQ(Current(), L"Layout1");
    // The one step comes from the last run, so the three refused ones before it left nothing on
    // the stack.
    EXPECT_EQ(UndoSteps(), 1);
}

// Undoing an add removes the sheet's tab, which is refused when no other tab would be left on
// show. The failure must leave the sheet, the tab and the node's state as they were.
TEST_F(SheetCommandTest, UndoingTheAddOfTheOnlyTabOnShowFails) {
    auto node = MakeNode<IQnDbOptPaper>(CLSID_QnDftOptAddPaper);
    node->put_DataBase(db);
    ASSERT_EQ(node->Do(), S_OK);
    ASSERT_EQ(Tabs(), L"model|Layout1|[Layout2]");
    // Hides model and Layout1, so that the new sheet's tab is the only one still on show.
    tabs->ShowTab(0, 0);
    tabs->ShowTab(1, 0);
    EXPECT_EQ(node->Undo(), qn::sheets::QN_E_SHEET_LAST_TAB);
    // The sheet is still live after the refusal, so the operation did not stop halfway with a tab
    // that has no sheet.
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Layout2");
    EXPECT_EQ(Tabs(), L"[Layout2]");
    QNOPTTYPE type = QNOPTTYPE_UNKNOWN;
    node->get_OperationType(&type);
    EXPECT_EQ(type, QNOPTTYPE_UNDO);   // still done
}

// Covers a switch that also carries a move of the tab, so that Undo has to put the tab back in its
// old place as well as choose the sheet.
TEST_F(SheetCommandTest, ATabMoveIsUndoneAndRedone) {
    ASSERT_EQ(Run(CLSID_QnAddPaper), S_OK);
    ASSERT_EQ(Tabs(), L"model|Layout1|[Layout2]");
    // The user dragged Layout1 from place 1 to place 2; the tab order remembers place 2.
    ASSERT_TRUE(tabs->GetTabControl()->MoveTab(1, 2));
    // The last argument of the command below is the old place 1, while the new place 2 is held by
    // the tab control. Both have to be set before the run for the step to know where the tab came
    // from and where it went.
    tabs->GetTabControl()->SetTabOrderPosition(2);
    ASSERT_EQ(Run(CLSID_QnChangePaper, Sheets({L"Layout1", L"Layout1"}, 0, 1)), S_OK);
    // Layout1 is active here although Layout2 was before: the command shows the moved sheet as
    // well.
    EXPECT_EQ(Tabs(), L"model|Layout2|[Layout1]");
    Stack()->Undo();
    EXPECT_EQ(Tabs(), L"model|[Layout1]|Layout2") << "back at place 1";
    Stack()->Do();
    EXPECT_EQ(Tabs(), L"model|Layout2|[Layout1]");
    Stack()->Undo();
    // The second Undo follows a redo, so this shows that the old place is still known after a full
    // round.
    EXPECT_EQ(tabs->GetTabLabel(1), L"Layout1");
}

// With CreateViewport on, a new sheet is given one viewport, whose centre and size are worked out
// from the model sheet's view window.
TEST_F(SheetCommandTest, ANewSheetGetsASquareViewportOfModelSpace) {
    ComPtr<IQnCfgFileAttribute> attrs;
    ComPtr<IQnCfgColl> configs;
    tmpl->GetConfigurations(&configs);
    POSITION pos = nullptr;
    if (configs) configs->GetHeadPosition(&pos);
    // Stops at the first configuration that has the attribute interface. With no configurations
    // pos stays null, the loop is skipped and the check below ends the test.
    while (pos && !attrs) {
        ComPtr<IUnknown> item;
        configs->GetNext(&pos, &item);
        attrs = QueryTo<IQnCfgFileAttribute>(item.Get());
    }
    ASSERT_TRUE(attrs);
    // Has to be set before the add. In the copy tests, which leave it alone, a new sheet starts
    // with no objects at all.
    attrs->PutValue(qn::Bstr(L"CreateViewport").Get(), *qn::Variant::FromBool(true).Get());
    ComPtr<IQnDbPaper> model;
    db->GetModelPaper(&model);
    double x = 0, y = 0, w = 0, h = 0;
    // The window is read before the add, while the model is still the current sheet.
    model->GetViewWindow(&x, &y, &w, &h);
    ASSERT_EQ(Run(CLSID_QnAddPaper), S_OK);
    auto sheet = Sheet(L"Layout2");
    ComPtr<IQnDbBlockDef> space;
    sheet->get_SpaceBlock(&space);
    std::vector<ComPtr<IQnDbViewport>> vps;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(QueryTo<IQnDbObjMgr>(space.Get()), QNSTATUS_LIVE))
        if (auto vp = QueryTo<IQnDbViewport>(o.Get())) vps.push_back(vp);
    ASSERT_EQ(vps.size(), 1u);
    double cx = 0, cy = 0, vw = 0, vh = 0;
    vps[0]->GetCenterSize(&cx, &cy, &vw, &vh);
    // x and y are the window's corner, so half the width and height lead to its centre. The side
    // is the larger of the two: a 400 x 300 window at 0,0 gives the centre 200,150 and a viewport
    // of 400 x 400.
    EXPECT_DOUBLE_EQ(cx, x + w / 2);
    EXPECT_DOUBLE_EQ(cy, y + h / 2);
    EXPECT_DOUBLE_EQ(vw, std::max(w, h));
    EXPECT_DOUBLE_EQ(vh, vw);
    ComPtr<IQnDbBlockDef> shown, modelSpace;
    vps[0]->get_ShownBlock(&shown);
    model->get_SpaceBlock(&modelSpace);
    // The viewport must show the model's own block, not an equal copy, so the objects themselves
    // are compared.
    EXPECT_TRUE(qn::sheets::SameObject(shown, modelSpace));
}

// ---- the sheet chooser ---------------------------------------------------------------------
TEST_F(SheetCommandTest, ChooserProposesFindsAndPostsTheChoice) {
    ASSERT_EQ(Run(CLSID_QnAddPaper), S_OK);
    // The chooser lists the model sheet under this resource text and not under its name in the
    // database.
    const std::wstring model = AppString(666);
    std::vector<std::wstring> rows;
    std::wstring balloon;
    ui->Push(ScriptedAnswer::DialogRun(
        33397, {Do([&](qn::ui::Dialog& d) {
                    auto* list = d.ListView(33399);
                    // If the list is missing the loop ends at once and rows stays empty, so the
                    // comparison below fails instead of the test crashing.
                    for (int i = 0; list && i < list->GetItemCount(); ++i) rows.push_back(list->GetItemText(i, 0));
                    return std::wstring();
                }),
                SetText(33398, L"layout1"),   // another letter case: no such sheet
                Press(IDOK),
                Do([&](qn::ui::Dialog& d) {
                    // The tip has to be read while the dialog is open. A wrong name must keep it
                    // open, and the step reports an error if it has closed.
                    balloon = d.Edit(33398)->BalloonTip();
                    return d.IsOpen() ? std::wstring() : std::wstring(L"the dialog closed");
                }),
                SetText(33398, L"Layout1"),
                Press(IDOK)}));
    ASSERT_EQ(Run(CLSID_QnChangeTab), S_OK);
    EXPECT_EQ(rows, (std::vector<std::wstring>{model, L"Layout1", L"Layout2"}));
    EXPECT_EQ(balloon, AppString(33401) + L": " + AppString(33402));
    // The dialog only posts its choice, so the current sheet is checked after the host has
    // finished and not straight after Run.
    host->Finish();
    EXPECT_EQ(Current(), L"Layout1") << "the tab view took the posted choice";
    EXPECT_EQ(Tabs(), L"model|[Layout1]|Layout2");
    EXPECT_EQ(UndoSteps(), 1);   // the chooser records nothing

    // Typing proposes; Down and Enter take a proposal; "MODEL" is the model sheet.
    std::vector<std::wstring> proposals;
    // Both "Layout1" and "Layout2" contain "ay". The first Down goes to Layout1, the second to
    // Layout2, and Enter puts that name into the edit field without closing the dialog.
    ui->Push(ScriptedAnswer::DialogRun(33397, {SetText(33398, L"ay"), Do([&](qn::ui::Dialog& d) {
                                                  d.KeyDown(0x28);   // Down: the first proposal
                                                  d.KeyDown(0x28);
                                                  d.KeyDown(0x0D);   // Enter takes it
                                                  proposals.push_back(d.Edit(33398)->GetWindowText());
                                                  return std::wstring();
                                              }),
                                               SetText(33398, L"MODEL"), Press(IDOK)}));
    ASSERT_EQ(Run(CLSID_QnChangeTab), S_OK);
    EXPECT_EQ(proposals, (std::vector<std::wstring>{L"Layout2"}));
    host->Finish();
    // The model is found in another letter case, although "layout1" was refused above: only the
    // model's name is matched loosely.
    EXPECT_EQ(Current(), L"model");

    // The current sheet chosen: nothing is posted.
    ui->Push(ScriptedAnswer::DialogRun(33397, {DoubleClick(33399, 0)}));
    ASSERT_EQ(Run(CLSID_QnChangeTab), S_OK);
    // Row 0 is the model, which is already current from the step before, so there is nothing to
    // post.
    EXPECT_EQ(qn::os::PendingWindowMessages(), 0u);
    // A tab being dragged: no dialog.
    tabs->GetTabControl()->m_nState = 1;
    ASSERT_EQ(Run(CLSID_QnChangeTab), S_OK);
    // No answer was queued for this run, because the command must return before it opens the
    // chooser.
    EXPECT_EQ(ui->Pending(), 0u);
    tabs->GetTabControl()->m_nState = 0;
}

// ---- sheets from a native file -------------------------------------------------------------
class SheetInsertTest : public SheetCommandTest {
protected:
    // A drawing with the layout "Plan": a line and a reference of block "Outer", which
    // holds a reference of block "Inner".
    std::wstring WriteSource() {
        ComPtr<IQnDbDraft> other;
        // EXPECT is used because ASSERT cannot be placed in a function that returns a value.
        EXPECT_EQ(CreateKernel(other), S_OK);
        other->Init();
        ComPtr<IQnDbObjMgr> sheets, blocks;
        other->GetPaperMgr(&sheets);
        other->GetBlockDefMgr(&blocks);
        // Inner has to exist before Outer, since Outer's content gets a reference to its
        // definition.
        auto inner = Block(blocks, L"Inner", nullptr);
        auto outer = Block(blocks, L"Outer", inner);
        auto plan = Make<IQnDbPaper>(DbKindPaper);
        plan->Init();
        plan->put_Name(qn::Bstr(L"Plan").Get());
        auto planObj = QueryTo<IQnDbObject>(plan.Get());
        // The status is set by hand on each object made here. Walks and counts that ask for
        // QNSTATUS_LIVE would otherwise pass it over.
        planObj->SetStatus(QNSTATUS_LIVE);
        sheets->AddTail(planObj, nullptr);
        ComPtr<IQnDbBlockDef> space;
        plan->get_SpaceBlock(&space);
        auto content = QueryTo<IQnDbObjMgr>(space.Get());
        AddLine(content, 0, 0, 100, 50);
        content->AddTail(Reference(outer).Get(), nullptr);
        const std::wstring path = (std::filesystem::current_path() / "source.nqf").wstring();
        EXPECT_EQ(other->Save(qn::Bstr(path).Get()), S_OK);
        return path;
    }
    static HRESULT CreateKernel(ComPtr<IQnDbDraft>& out) {
        out = Make<IQnDbDraft>(DbKindDraftDatabase);
        return out ? S_OK : E_FAIL;
    }
    // One object is used through two interfaces: the line interface takes the end points, the
    // object interface takes the status and goes into the list.
    static void AddLine(IQnDbObjMgr* into, double x1, double y1, double x2, double y2) {
        auto line = Make<IQnDbObject>(DbKindLine);
        auto curve = QueryTo<IQnGeLine>(line.Get());
        curve->SetStaPt(Point(x1, y1));
        curve->SetEndPt(Point(x2, y2));
        line->SetStatus(QNSTATUS_LIVE);
        into->AddTail(line, nullptr);
    }
    static ComPtr<IQnDbObject> Reference(IQnDbBlockDef* def) {
        auto ref = Make<IQnDbBlockRef>(DbKindBlockRef);
        ref->put_BlockDef(def);
        ref->put_InsertPoint(Point(10, 10));
        auto obj = QueryTo<IQnDbObject>(ref.Get());
        obj->SetStatus(QNSTATUS_LIVE);
        return obj;
    }
    // Adds a block definition that holds one line and, when nested is given, a reference to that
    // block. The definition is also the manager of its own content, so the same object is queried
    // for both roles.
    static ComPtr<IQnDbBlockDef> Block(IQnDbObjMgr* blocks, const wchar_t* name, IQnDbBlockDef* nested) {
        auto def = Make<IQnDbBlockDef>(DbKindBlockDef);
        def->put_Name(qn::Bstr(name).Get());
        auto obj = QueryTo<IQnDbObject>(def.Get());
        obj->SetStatus(QNSTATUS_LIVE);
        blocks->AddTail(obj, nullptr);
        auto content = QueryTo<IQnDbObjMgr>(def.Get());
        AddLine(content, 0, 0, 5, 5);
        if (nested) content->AddTail(Reference(nested).Get(), nullptr);
        return def;
    }
    std::vector<std::wstring> BlockNames() {
        std::vector<std::wstring> out;
        ComPtr<IQnDbObjMgr> blocks;
        db->GetBlockDefMgr(&blocks);
        for (const ComPtr<IQnDbObject>& o : qn::StatusItems(blocks, QNSTATUS_LIVE)) {
            qn::Bstr n;
            QueryTo<IQnDbBlockDef>(o.Get())->get_Name(n.Out());
            out.push_back(n.Str());
        }
        return out;
    }
    // Counts the live objects directly in the sheet's space; what lies inside a referenced block
    // is not counted. The sheet must exist, as the pointer is used without a check.
    long long Entities(const wchar_t* sheet) {
        ComPtr<IQnDbBlockDef> space;
        Sheet(sheet)->get_SpaceBlock(&space);
        LONG n = 0;
        QueryTo<IQnDbObjMgr>(space.Get())->GetStatusCount(QNSTATUS_LIVE, &n);
        return n;
    }
};

// A sheet from another drawing comes in with the blocks it needs, and all of it is one step for
// Undo and Do.
TEST_F(SheetInsertTest, TheChosenSheetComesInWithItsBlocksAndTab) {
    const std::wstring path = WriteSource();
    std::vector<std::wstring> rows;
    // The dialog's script is queued before the file's answer because the dialog opens first;
    // pressing 2466 inside it then asks for the file.
    ui->Push(ScriptedAnswer::DialogRun(563, {Press(2466), Do([&](qn::ui::Dialog& d) {
                                                 auto* list = d.List(2470);
                                                 for (int i = 0; list && i < list->GetCount(); ++i) rows.push_back(list->GetText(i));
                                                 return std::wstring();
                                             }),
                                             Choose(2470, 2), Press(IDOK)}));
    ui->Push(ScriptedAnswer::File(path));
    ASSERT_EQ(Run(CLSID_QnInsPaperFromFile, LParam(2)), S_OK);
    // The list shows the source drawing's sheets with Plan at row 2, the row chosen in the script.
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"model", L"Layout1", L"Plan"}));
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Plan");
    // The line and the reference of Outer make two. Inner's reference lies inside Outer and is not
    // counted.
    EXPECT_EQ(Entities(L"Plan"), 2);
    EXPECT_EQ(Entities(L"Layout1"), 0) << "nothing came into the current sheet";
    EXPECT_EQ(BlockNames(), (std::vector<std::wstring>{L"Inner", L"Outer"}));
    // The tab gets the label Paper2 while the sheet keeps its name Plan, so labels and names
    // cannot be used for each other here.
    EXPECT_EQ(Tabs(), L"model|Layout1|[Paper2]");
    EXPECT_EQ(Current(), L"Plan");
    EXPECT_EQ(UndoSteps(), 1);
    Stack()->Undo();
    EXPECT_EQ(LiveSheets(), L"model|Layout1");
    // The blocks came in with the sheet, so Undo has to take them out too.
    EXPECT_TRUE(BlockNames().empty());
    EXPECT_EQ(Tabs(), L"[model]|Layout1");
    Stack()->Do();
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Plan");
    EXPECT_EQ(Tabs(), L"model|Layout1|[Paper2]");
    EXPECT_EQ(Current(), L"Plan");
}

TEST_F(SheetInsertTest, NothingReadOrCancelledRecordsNothing) {
    // No file chosen: OK only closes the dialog.
    ui->Push(ScriptedAnswer::DialogRun(563, {Press(IDOK)}));
    ASSERT_EQ(Run(CLSID_QnInsPaperFromFile), S_OK);
    // A file that is no drawing: an empty list.
    const auto junk = std::filesystem::current_path() / "junk.nqf";
    { std::FILE* f = std::fopen(junk.string().c_str(), "wb"); std::fputs("not a drawing", f); std::fclose(f); }
    // Starts at -1, so the 0 expected below can only come from a list that was really read.
    int count = -1;
    ui->Push(ScriptedAnswer::DialogRun(563, {Press(2466), Do([&](qn::ui::Dialog& d) {
                                                 count = d.List(2470)->GetCount();
                                                 return std::wstring();
                                             }),
                                             Press(IDOK)}));
    ui->Push(ScriptedAnswer::File(junk.wstring()));
    ASSERT_EQ(Run(CLSID_QnInsPaperFromFile), S_OK);
    EXPECT_EQ(count, 0);
    // Cancelled after choosing.
    const std::wstring path = WriteSource();
    ui->Push(ScriptedAnswer::DialogRun(563, {Press(2466), Press(IDCANCEL)}));
    ui->Push(ScriptedAnswer::File(path));
    ASSERT_EQ(Run(CLSID_QnInsPaperFromFile), S_OK);
    // Covers all three runs above: no file, an unreadable file and a cancelled choice.
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_EQ(LiveSheets(), L"model|Layout1");
    EXPECT_EQ(Tabs(), L"[model]|Layout1");
}

// ---- move or copy a sheet ------------------------------------------------------------------
class SheetMoveCopyTest : public SheetInsertTest {
protected:
    // Layout1 holds a line and two references of "Outer" (which holds one of "Inner"), on
    // a 297 x 210 paper at plot scale 2, sheet scale 3; Layout2 is current and empty.
    void SetUpSource() {
        ComPtr<IQnDbObjMgr> blocks;
        db->GetBlockDefMgr(&blocks);
        auto inner = Block(blocks, L"Inner", nullptr);
        auto outer = Block(blocks, L"Outer", inner);
        auto source = Sheet(L"Layout1");
        ComPtr<IQnDbBlockDef> space;
        source->get_SpaceBlock(&space);
        auto content = QueryTo<IQnDbObjMgr>(space.Get());
        // One line and two references make the three entities that the copy tests expect.
        AddLine(content, 0, 0, 100, 50);
        content->AddTail(Reference(outer).Get(), nullptr);
        content->AddTail(Reference(outer).Get(), nullptr);
        source->put_Scale(3);
        ComPtr<IQnPlotRecord> plot;
        source->GetPlotRecord(&plot);
        plot->put_Width(297);
        plot->put_Height(210);
        plot->put_Scale(2);
        // The add comes last because it makes Layout2 current, and the copy command writes into
        // the current sheet.
        ASSERT_EQ(Run(CLSID_QnAddPaper), S_OK);
        ASSERT_EQ(Current(), L"Layout2");
    }
    // The order is sheet scale, paper width, paper height, plot scale, so the source set up above
    // reads as {3, 297, 210, 2}.
    std::vector<double> Values(const wchar_t* name) {
        auto sheet = Sheet(name);
        double scale = 0, w = 0, h = 0, s = 0;
        sheet->get_Scale(&scale);
        ComPtr<IQnPlotRecord> plot;
        sheet->GetPlotRecord(&plot);
        plot->get_Width(&w), plot->get_Height(&h), plot->get_Scale(&s);
        return {scale, w, h, s};
    }
};

TEST_F(SheetMoveCopyTest, TheCurrentSheetGetsACopyOfTheSource) {
    SetUpSource();
    const auto before = Values(L"Layout2");
    const LONG steps = UndoSteps();
    // The text has three parts split by colons: the name of the source sheet, Y to copy, and a
    // last part.
    ASSERT_EQ(Run(CLSID_QnMoveOrCopyPaper, Text(L"Layout1:Y:x")), S_OK);
    EXPECT_EQ(Entities(L"Layout2"), 3);
    EXPECT_EQ(Entities(L"Layout1"), 3) << "the source keeps its content";
    EXPECT_EQ(BlockNames(), (std::vector<std::wstring>{L"Inner", L"Outer"})) << "the drawing's blocks are used";
    EXPECT_EQ(Values(L"Layout2"), (std::vector<double>{3, 297, 210, 2}));
    EXPECT_EQ(LiveSheets(), L"model|Layout1|Layout2");
    // The view shows the copied paper.
    ComPtr<IQnGiCamera> camera;
    tabs->GetView(tabs->GetActTab())->GetGiDevice()->GetActiveCamera(&camera);
    double x = 0, y = 0, w = 0, h = 0;
    camera->GetOrtho2D(&x, &y, &w, &h);
    // The view is twice the paper in both directions, 2 * 297 = 594 and 2 * 210 = 420. Starting at
    // -297,-210 it is centred on 0,0, since -297 + 594 / 2 = 0.
    EXPECT_DOUBLE_EQ(x, -297);
    EXPECT_DOUBLE_EQ(y, -210);
    EXPECT_DOUBLE_EQ(w, 594);
    EXPECT_DOUBLE_EQ(h, 420);
    // One undo step takes the content and the values back.
    EXPECT_EQ(UndoSteps(), steps + 1);
    Stack()->Undo();
    EXPECT_EQ(Entities(L"Layout2"), 0);
    // Compared with the values read before the copy, so Undo must restore the scale and paper as
    // well as remove the objects.
    EXPECT_EQ(Values(L"Layout2"), before);
    Stack()->Do();
    EXPECT_EQ(Entities(L"Layout2"), 3);
    EXPECT_EQ(Values(L"Layout2"), (std::vector<double>{3, 297, 210, 2}));
}

TEST_F(SheetMoveCopyTest, NoCopyUnknownSourcesAndTheSheetItselfChangeNothing) {
    SetUpSource();
    const auto before = Values(L"Layout2");
    const LONG steps = UndoSteps();
    // In turn: the copy is declined, the letter case is wrong, no such sheet exists, the other
    // parts are missing, and the source is the current sheet itself.
    for (const wchar_t* init : {L"Layout1:N:0", L"layout1:Y:0", L"Nothing:Y:0", L"Layout1", L"Layout2:Y:0"}) {
        SCOPED_TRACE(qn::ToUtf8(init));
        ASSERT_EQ(Run(CLSID_QnMoveOrCopyPaper, Text(init)), S_OK);
        EXPECT_EQ(Entities(L"Layout2"), 0);
        EXPECT_EQ(Values(L"Layout2"), before);
        EXPECT_EQ(UndoSteps(), steps);
    }
    // "n" is not "N": it copies.
    ASSERT_EQ(Run(CLSID_QnMoveOrCopyPaper, Text(L"Layout1:n:0")), S_OK);
    EXPECT_EQ(Entities(L"Layout2"), 3);
}

// Without objects to copy the command still takes over the source's values, and still records a
// step that can be undone.
TEST_F(SheetMoveCopyTest, AnEmptySourceGivesItsValuesOnly) {
    ASSERT_EQ(Run(CLSID_QnAddPaper), S_OK);   // Layout2, current
    auto source = Sheet(L"Layout1");
    source->put_Scale(4);
    ASSERT_EQ(Run(CLSID_QnMoveOrCopyPaper, Text(L"Layout1:Y:0")), S_OK);
    EXPECT_EQ(Values(L"Layout2")[0], 4);
    Stack()->Undo();
    // 1 is the scale that a newly added sheet has, so the 4 taken from the source is gone again.
    EXPECT_EQ(Values(L"Layout2")[0], 1);
}

}  // namespace
