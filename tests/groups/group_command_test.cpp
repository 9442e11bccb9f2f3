// The group commands driven the way the host drives them: created through the module's
// exported class factory, run by the framework's host runner on a kernel document, their
// picks fed to the host's select and pick tools (which find the groups of what is picked
// through the drawing's group manager) and their dialogs answered by the scripted driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../framework/module_command_host.h"
#include "group_model.h"
#include "qn/comtypes.h"
#include "qn/kernel/group.h"
#include "qn/ui/dialog.h"

namespace {

using qn::cmd::Input;
using qn::testing::ModuleCommandTest;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;
using namespace qn::groups;

// Dialog templates and controls.
constexpr UINT kNameDlg = 33452, kNameSelectable = 33453, kNameUnnamed = 33454, kNameEdit = 33455, kDescEdit = 33456;
constexpr UINT kChooseDlg = 33450, kNextGroup = 33451;
constexpr UINT kMgrDlg = 33462, kMgrList = 33463, kMgrName = 33464, kMgrDesc = 33465, kMgrRename = 33466,
               kMgrSetDesc = 33467, kMgrRemove = 33468, kMgrAdd = 33469, kMgrOrder = 33470, kMgrDrop = 33471,
               kMgrToggle = 33472, kMgrFind = 33473, kMgrShowUnnamed = 33474, kMgrCreate = 33475;
constexpr UINT kSortDlg = 33486, kSortStatus = 33490, kSortTo = 33494, kSortNumber = 33496, kSortFrom = 33498,
               kSortSwap = 33500, kSortHighlight = 33501, kSortReverse = 33502, kSortList = 33503, kSortCancel = 33509,
               kSortOk = 33510;
constexpr UINT kStepDlg = 33487, kStepNext = 33489, kStepClose = 33491, kStepText = 33492;
constexpr UINT kFindDlg = 33477, kFindList = 33478;

// These four helpers fill a DialogAction by position: the kind, the control id, a text and a
// number. The slot a kind has no use for stays empty or 0, so the text of SetText goes third and
// the row or check state goes fourth.
DialogAction SetText(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
DialogAction Row(UINT id, int row) { return {DialogAction::ChooseRow, id, {}, row}; }
DialogAction Check(UINT id, int on) { return {DialogAction::Check, id, {}, on}; }
DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }
// A look at the open dialog (a failed expectation is reported by the test itself).
DialogAction Look(std::function<void(qn::ui::Dialog&)> look) {
    DialogAction a{DialogAction::Custom, 0, {}, 0};
    // The callback is captured by value because the action is queued and runs later, long after
    // Look has returned. Its return text is empty whatever the look found, so an expectation that
    // fails inside does not stop the rest of the script.
    a.run = [look](qn::ui::Dialog& d) {
        look(d);
        return std::wstring();
    };
    return a;
}

// The shared ground of the tests: six lines in the current paper's space and the drawing's
// group-selection switch. Tests speak of lines by their index 0 to 5, and MemberLines turns a
// group's members back into those indexes, so expected values can be written as plain number
// lists.
class GroupCommands : public ModuleCommandTest {
protected:
    // The base class must be set up first, as db and tmpl are used right after it. The container
    // must be found before the loop, because AddLine adds into space.
    void SetUp() override {
        ModuleCommandTest::SetUp();
        qn::cmd::ClearStateStreams();   // each test starts from the commands' first run
        ComPtr<IQnDbPaper> paper;
        db->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        space = QueryTo<IQnDbObjMgr>(block.Get());
        ASSERT_TRUE(space);
        for (int i = 0; i < 6; ++i) lines.push_back(AddLine(i));
        ComPtr<IQnCfgColl> configs;
        tmpl->GetConfigurations(&configs);
        // The configurations come as plain IUnknown items, so the switch is found by asking them
        // in turn for IQnCfgGroupSelect. The first one that answers is kept and the rest are
        // passed over.
        for (const ComPtr<IUnknown>& c : qn::Items(configs))
            if (!groupSwitch) groupSwitch = QueryTo<IQnCfgGroupSelect>(c.Get());
        ASSERT_TRUE(groupSwitch);
    }
    // The fixture's own references are dropped before the base class takes its session down, so no
    // line, container or switch is still held by the fixture at that point.
    void TearDown() override {
        groupSwitch.Reset();
        lines.clear();
        space.Reset();
        ModuleCommandTest::TearDown();
    }

    // Creates a database object of the given kind and asks it for Itf. The kind and the interface
    // have to match, and neither the creation nor the query is checked here, so a mismatch shows
    // up at the caller.
    template <class Itf>
    ComPtr<Itf> Make(LONG kind) {
        auto cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IUnknown> u;
        cfl->CreateDbObject(kind, nullptr, &u);
        return QueryTo<Itf>(u.Get());
    }
    // Adds at once, outside the undo stack (the drawing the session starts from).
    void AddDirect(IQnDbObjMgr* container, IQnDbObject* obj) {
        // The add operation is run by calling Do() on it directly, which is why groups and lines
        // set up this way do not count in UndoSteps(). An ASSERT in this helper leaves the helper
        // but not the test that called it.
        auto op = Make<IQnDbOptAdd>(DbKindOptAdd);
        op->SetContainer(container);
        op->SetObject(obj);
        op->put_DataBase(db);
        ASSERT_EQ(op->Do(), S_OK);
    }
    ComPtr<IQnDbObject> AddLine(int i) {
        auto e = Make<IQnPolyline>(DbKindPolyline);
        ComPtr<IUnknown> u;
        auto cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        for (double x : {10.0 * i, 10.0 * i + 5}) {
            ComPtr<IUnknown> pu;
            cfl->CreateSupportObject(SupportKindPoint, nullptr, &pu);
            auto p = QueryTo<IXYZ>(pu.Get());
            p->PutXYZ(x, 0, 0);
            e->AddVertex(p, 0);
        }
        auto o = QueryTo<IQnDbObject>(e.Get());
        AddDirect(space, o);
        return o;
    }
    // Puts a group into the drawing without running a command, so the name rules are not applied:
    // the name is stored as given, and tests can set up two groups of one name or a name such as
    // "*A1".
    ComPtr<IQnDbGroup> AddGroup(const std::wstring& name, const std::vector<int>& members, bool selectable = true,
                                bool unnamed = false) {
        auto g = NewGroup();
        // The order of the two flags changes here: the parameters come as selectable, unnamed,
        // while GroupProps takes the name, the description, unnamed and then selectable.
        WriteGroupProps(g, {name, L"", unnamed, selectable});
        auto coll = NewObjectCollection();
        for (int i : members) coll->AddTail(lines[static_cast<std::size_t>(i)], nullptr);
        g->put_Members(coll);
        AddDirect(GroupManager(db), QueryTo<IQnDbObject>(g.Get()));
        return g;
    }
    // The members of a group as line numbers (-1: another object).
    std::vector<int> MemberLines(IQnDbGroup* g) {
        std::vector<int> out;
        ComPtr<IQnDbObjColl> members = MembersOf(g);
        for (const ComPtr<IQnDbObject>& m : qn::Items(members)) {
            int found = -1;
            // A member is recognised by comparing interface pointers, so a group holding lines[1]
            // and lines[3] gives {1, 3}. The result keeps the group's member order, which the edit
            // and order tests depend on.
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i].Get() == m.Get()) found = static_cast<int>(i);
            out.push_back(found);
        }
        return out;
    }
    std::vector<std::wstring> Names() { return CollectGroupNames(db); }
    // Compares the stored name exactly, so callers must ask for the upper-case form, such as DOOR.
    // With several groups of one name the first is returned, and with none a null pointer.
    ComPtr<IQnDbGroup> GroupNamed(const std::wstring& name) {
        for (const auto& g : AllGroups(db))
            if (GroupName(g) == name) return g;
        return nullptr;
    }
    std::vector<ComPtr<IQnDbObject>> Pick(const std::vector<int>& which) {
        std::vector<ComPtr<IQnDbObject>> objs;
        for (int i : which) objs.push_back(lines[static_cast<std::size_t>(i)]);
        return objs;
    }
    void Select(const std::vector<int>& which) { Feed(Input::Objects(Pick(which))); }
    // Hands one input to the running command and prints the host's error text if it is refused.
    // Dialogs that the input leads to open during this call, so their answers must be queued
    // beforehand.
    void Feed(const Input& in) {
        std::wstring error;
        ASSERT_EQ(host->Feed(in, &error), S_OK) << qn::ToUtf8(error);
    }
    bool SwitchOn() {
        // Starting from VARIANT_FALSE makes a value that could not be read count as off.
        VARIANT_BOOL v = VARIANT_FALSE;
        groupSwitch->get_Value(&v);
        return v != VARIANT_FALSE;
    }
    // Answers are queued in the order in which the windows open, one entry for one opening. A
    // dialog that comes back after a pick needs a new entry, and message boxes raised from inside
    // a dialog are queued after that dialog.
    void Dialog(UINT id, std::vector<DialogAction> actions) { ui->Push(ScriptedAnswer::DialogRun(id, std::move(actions))); }
    void Box(int answer, UINT id) { ui->Push(ScriptedAnswer::Box(answer, id)); }

    // The Run helpers return once the command waits for input or has ended, so S_OK does not mean
    // that it is finished. Tests look at host->Running() to tell the two apart.
    HRESULT RunGen() { return RunCommand(L"QN_group", CLSID_QnGroupGen); }
    HRESULT RunEdit() { return RunCommand(L"QN_groupedit", CLSID_QnGroupEdit); }
    HRESULT RunDelete() { return RunCommand(L"QN_groupdelete", CLSID_QnGroupDelete); }
    HRESULT RunMgr() { return RunCommand(L"QN_groupmanager", CLSID_QnGroupMgr); }

    ComPtr<IQnDbObjMgr> space;
    std::vector<ComPtr<IQnDbObject>> lines;
    ComPtr<IQnCfgGroupSelect> groupSwitch;
};

// ---- create -------------------------------------------------------------------------------
TEST_F(GroupCommands, CreateWithoutTheDialogMakesAnUnnamedSelectableGroupInOneUndoStep) {
    // The switch starts off so that finding it on during the pick shows that the command turned it
    // on, and finding it off afterwards shows that the old value came back.
    groupSwitch->put_Value(VARIANT_FALSE);
    ASSERT_EQ(RunGen(), S_OK);
    EXPECT_TRUE(SwitchOn()) << "the switch is on while the user picks";
    EXPECT_EQ(host->CurrentPrompt(), AppString(kStrCreatePrompt));
    Select({0, 2});
    EXPECT_FALSE(host->Running());
    host->Finish();   // the host terminates the command that ended
    EXPECT_FALSE(SwitchOn()) << "the switch is put back";
    // This has to be an ASSERT, because the next line takes element 0.
    ASSERT_EQ(AllGroups(db).size(), 1u);
    auto g = AllGroups(db)[0];
    const GroupProps p = ReadGroupProps(g);
    EXPECT_TRUE(p.unnamed);
    EXPECT_TRUE(p.selectable);
    EXPECT_EQ(p.description, L"");
    EXPECT_FALSE(p.name.empty()) << "the group manager names it";
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 2}));
    EXPECT_EQ(UndoSteps(), 1);

    // A second group from other objects leaves the first as it was (each has its own members).
    ASSERT_EQ(RunGen(), S_OK);
    Select({1});
    ASSERT_EQ(AllGroups(db).size(), 2u);
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 2}));
    EXPECT_NE(GroupName(AllGroups(db)[1]), p.name);

    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    // Two runs made two groups, so two undos are needed to empty the drawing again, one step for
    // each run.
    ASSERT_EQ(stack->Undo(), S_OK);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_TRUE(AllGroups(db).empty());
}

TEST_F(GroupCommands, EscOrAnEmptyPickMakesNothing) {
    ASSERT_EQ(RunGen(), S_OK);
    Feed(Input::Escape());
    EXPECT_FALSE(host->Running());
    ASSERT_EQ(RunGen(), S_OK);
    // A finished pick with no objects ends the command just as Esc does. The check of UndoSteps()
    // below makes sure that neither way leaves an empty step on the stack.
    Feed(Input::Objects({}));
    EXPECT_FALSE(host->Running());
    EXPECT_TRUE(AllGroups(db).empty());
    EXPECT_EQ(UndoSteps(), 0);
}

TEST_F(GroupCommands, TheNameDialogChecksTheNameAndRemembersItsChoicesAcrossRuns) {
    AddGroup(L"AB", {5});
    ASSERT_EQ(RunGen(), S_OK);
    // The option is chosen while the command waits for its pick, but the name dialog itself opens
    // after the objects are selected.
    Feed(Input::Choose(kOptDialog, 1));
    // "a b" is refused, "ab" is taken, " door " passes as DOOR; the selectable box goes off.
    Dialog(kNameDlg, {SetText(kNameEdit, L"a b"), Press(IDOK), SetText(kNameEdit, L"ab"), Press(IDOK),
                      SetText(kNameEdit, L" door "), SetText(kDescEdit, L"  front door "), Check(kNameSelectable, 0),
                      Press(IDOK)});
    // Both boxes open while the name dialog is still running, so they follow it in the queue: the
    // first answers "a b", the second "ab", which matches AB once it is in upper case. The dialog
    // stays open after each refusal.
    Box(IDOK, kStrInvalidName);
    Box(IDOK, kStrDuplicateName);
    // This pick sets off the whole script above, the dialog together with its two boxes.
    Select({0, 1});
    EXPECT_FALSE(host->Running());
    auto door = GroupNamed(L"DOOR");
    ASSERT_TRUE(door);
    const GroupProps p = ReadGroupProps(door);
    EXPECT_EQ(p.description, L"front door");
    EXPECT_FALSE(p.selectable);
    EXPECT_FALSE(p.unnamed);
    EXPECT_EQ(MemberLines(door), (std::vector<int>{0, 1}));

    // The next run shows the dialog again (the option is remembered), with the box as left;
    // choosing unnamed disables the name edit and names the group "*A1".
    ASSERT_EQ(RunGen(), S_OK);
    Dialog(kNameDlg, {Look([](qn::ui::Dialog& d) {
                          EXPECT_EQ(d.IsDlgButtonChecked(kNameSelectable), 0);
                          EXPECT_TRUE(d.Edit(kNameEdit)->IsEnabled());
                      }),
                      Check(kNameUnnamed, 1), Look([](qn::ui::Dialog& d) { EXPECT_FALSE(d.Edit(kNameEdit)->IsEnabled()); }),
                      Press(IDOK)});
    Select({2});
    // The drawing holds AB and DOOR, and neither begins with "*A", so the numbering starts at 1.
    auto unnamed = GroupNamed(L"*A1");
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(ReadGroupProps(unnamed).unnamed);

    // And the run after opens with the unnamed box ticked; Cancel makes nothing.
    ASSERT_EQ(RunGen(), S_OK);
    Dialog(kNameDlg, {Look([](qn::ui::Dialog& d) {
                          EXPECT_EQ(d.IsDlgButtonChecked(kNameUnnamed), 1);
                          EXPECT_FALSE(d.Edit(kNameEdit)->IsEnabled());
                          // With the name edit disabled, the focus has to start on the description
                          // instead.
                          EXPECT_EQ(d.GetFocusId(), kDescEdit);
                      }),
                      Press(IDCANCEL)});
    Select({3});
    // The three groups are AB, DOOR and *A1. AB was added outside the undo stack, so there are two
    // steps, and the cancelled run adds neither a group nor a step.
    EXPECT_EQ(AllGroups(db).size(), 3u);
    EXPECT_EQ(UndoSteps(), 2);
}

TEST_F(GroupCommands, PickingOnlyGroupedObjectsAsksFirst) {
    AddGroup(L"G", {0, 1});
    AddGroup(L"OFF", {2}, false);
    struct Row {
        const char* what;
        std::vector<int> pick;
        bool asks;
        int answer;
        bool made;
    } rows[] = {
        {"all in a selectable group, Cancel", {0, 1}, true, IDCANCEL, false},
        {"all in a selectable group, OK", {0}, true, IDOK, true},
        {"a group that is not selectable counts as none", {2}, false, 0, true},
        {"one free object among grouped ones", {1, 3}, false, 0, true},
    };
    // A running total: it starts at 2 for G and OFF, stays there for the cancelled row and goes up
    // by one for each of the other three, ending at 5.
    std::size_t groups = AllGroups(db).size();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The log is cleared for each row so that the count of message boxes below belongs to that
        // row alone.
        qn::ui::Service::Get().ClearLog();
        if (r.asks) Box(r.answer, kStrAllGrouped);
        ASSERT_EQ(RunGen(), S_OK);
        Select(r.pick);
        EXPECT_FALSE(host->Running());
        EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrAllGrouped), r.asks ? 1 : 0);
        if (r.made) ++groups;
        EXPECT_EQ(AllGroups(db).size(), groups);
    }
    // The new group holds all it was made of; the objects stay in their earlier groups.
    auto last = AllGroups(db).back();
    EXPECT_EQ(MemberLines(last), (std::vector<int>{1, 3}));
    EXPECT_EQ(MemberLines(GroupNamed(L"G")), (std::vector<int>{0, 1}));
}

// ---- edit ---------------------------------------------------------------------------------
TEST_F(GroupCommands, EditAddsMembersAsOneStepThatUndoes) {
    auto g = AddGroup(L"G", {0, 1});
    ASSERT_EQ(RunEdit(), S_OK);
    EXPECT_EQ(host->CurrentPrompt(), AppString(kStrPickGroupPrompt));
    Select({1});
    EXPECT_EQ(host->CurrentPrompt(), AppString(kStrAddPrompt));
    EXPECT_TRUE(SwitchOn());
    Select({1, 3, 2});
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(UndoSteps(), 1);
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 1}));
    // On the operation stack, Do() repeats the step that was just undone.
    ASSERT_EQ(stack->Do(), S_OK);
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 1, 3, 2}));
}

TEST_F(GroupCommands, EditRemovesTheMembersGatheredOverSeveralPicks) {
    auto g = AddGroup(L"G", {0, 1, 2, 3});
    ASSERT_EQ(RunEdit(), S_OK);
    // Mode 1 removes members. It is chosen before the group is picked, because the prompt that
    // follows the group pick already depends on it.
    Feed(Input::Choose(kOptEditMode, 1));
    Select({0});
    EXPECT_EQ(host->CurrentPrompt(), AppString(kStrRemovePrompt));
    EXPECT_FALSE(SwitchOn()) << "members are picked one by one";
    Select({1});
    Select({3, 4});
    EXPECT_TRUE(host->Running());
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 1, 2, 3})) << "nothing is removed while picking goes on";
    // An interruption ends the gathering and carries out the removal as one undo step, whereas
    // Esc, further down, ends the command without changing anything.
    Feed(Input::Interruption());
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 2}));
    EXPECT_EQ(UndoSteps(), 1);

    // Esc drops what was gathered; the mode is remembered.
    ASSERT_EQ(RunEdit(), S_OK);
    Select({0});
    Select({0});
    Feed(Input::Escape());
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 2}));
    EXPECT_EQ(UndoSteps(), 1);
}

TEST_F(GroupCommands, EditPropertiesRecordsAChangeOnlyWhenSomethingChanged) {
    auto g = AddGroup(L"G", {0});
    auto off = AddGroup(L"OFF", {1}, false);
    // Unchanged: no step.
    ASSERT_EQ(RunEdit(), S_OK);
    // Mode 2 edits the properties. The name dialog then opens as soon as the group is picked,
    // which is why its script is queued before the Select.
    Feed(Input::Choose(kOptEditMode, 2));
    Dialog(kNameDlg, {Look([](qn::ui::Dialog& d) {
                          EXPECT_FALSE(d.Button(kNameUnnamed)->IsEnabled());
                          EXPECT_EQ(d.GetDlgItemText(kNameEdit), L"G");
                      }),
                      Press(IDOK)});
    Select({0});
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UndoSteps(), 0);
    // A group whose own flag is off shows it off, keeps it off after the run, and takes a new name.
    ASSERT_EQ(RunEdit(), S_OK);
    EXPECT_TRUE(IsSelectable(off)) << "every group is selectable while the command runs";
    // The dialog has to show the group's own flag, which is off, and not the one that is on for
    // the length of the command. "g" is refused because it becomes G, the name of the other group,
    // and "hall" is then stored as HALL.
    Dialog(kNameDlg, {Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.IsDlgButtonChecked(kNameSelectable), 0); }),
                      SetText(kNameEdit, L"g"), Press(IDOK), SetText(kNameEdit, L"hall"),
                      SetText(kDescEdit, L"the hall"), Press(IDOK)});
    Box(IDOK, kStrDuplicateName);
    Select({1});
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UndoSteps(), 1);
    const GroupProps p = ReadGroupProps(off);
    EXPECT_EQ(p.name, L"HALL");
    EXPECT_EQ(p.description, L"the hall");
    // The flag is off again after the run although the command had turned it on, so saving the new
    // name and description did not store the temporary value.
    EXPECT_FALSE(p.selectable);
    EXPECT_TRUE(IsSelectable(g));
}

TEST_F(GroupCommands, EditingAnUnnamedGroupsPropertiesNamesIt) {
    auto g = AddGroup(L"*A1", {0}, true, true);
    ASSERT_EQ(RunEdit(), S_OK);
    Feed(Input::Choose(kOptEditMode, 2));
    // The first OK sends back the generated name unchanged. It is checked like a typed name and
    // refused, so the properties of an unnamed group cannot be confirmed until it gets a proper
    // name, which also clears its unnamed flag.
    Dialog(kNameDlg, {Press(IDOK), SetText(kNameEdit, L"named"), Press(IDOK)});
    Box(IDOK, kStrInvalidName);   // "*A1" begins with "*"
    Select({0});
    const GroupProps p = ReadGroupProps(g);
    EXPECT_EQ(p.name, L"NAMED");
    EXPECT_FALSE(p.unnamed);
}

TEST_F(GroupCommands, AMemberOfTwoGroupsOpensTheChooser) {
    auto first = AddGroup(L"FIRST", {0, 1});
    auto second = AddGroup(L"SECOND", {1, 2});
    // OK without stepping edits the last group of the collection.
    Dialog(kChooseDlg, {Press(IDOK)});
    ASSERT_EQ(RunEdit(), S_OK);
    Select({1});
    Select({4});
    EXPECT_EQ(MemberLines(second), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(MemberLines(first), (std::vector<int>{0, 1}));
    // Stepping twice goes from the last group to the one before it; Cancel ends the command.
    Dialog(kChooseDlg, {Press(kNextGroup), Press(kNextGroup), Press(IDOK)});
    ASSERT_EQ(RunEdit(), S_OK);
    Select({1});
    Select({5});
    EXPECT_EQ(MemberLines(first), (std::vector<int>{0, 1, 5}));
    Dialog(kChooseDlg, {Press(IDCANCEL)});
    ASSERT_EQ(RunEdit(), S_OK);
    Select({1});
    EXPECT_FALSE(host->Running());
    // The two runs that added a line count one step each, and the run cancelled in the chooser
    // leaves none.
    EXPECT_EQ(UndoSteps(), 2);
}

// ---- delete -------------------------------------------------------------------------------
TEST_F(GroupCommands, DeleteRemovesOneGroupAndKeepsItsMembers) {
    auto g = AddGroup(L"G", {0, 1});
    auto off = AddGroup(L"OFF", {2}, false);
    ASSERT_EQ(RunDelete(), S_OK);
    EXPECT_EQ(host->CurrentPrompt(), AppString(kStrDeletePrompt));
    EXPECT_TRUE(IsSelectable(off));
    Select({2});
    EXPECT_FALSE(host->Running());
    host->Finish();
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"G"}));
    // The pointer kept in the test still reaches the deleted group. Its flag matters because an
    // undo brings back this same object, which should then be as it was before the command.
    EXPECT_FALSE(IsSelectable(off)) << "the deleted group's flag is put back too";
    for (int i : {0, 1, 2}) {
        VARIANT_BOOL live = VARIANT_FALSE;
        lines[static_cast<std::size_t>(i)]->JudgeStatus(QNSTATUS_LIVE, &live);
        EXPECT_NE(live, VARIANT_FALSE) << "line " << i;
    }
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    // The undone group returns to its old place after G, and not merely to the drawing.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"G", L"OFF"}));
    (void)g;
}

TEST_F(GroupCommands, DeleteOneOfSeveralGroupsThroughTheChooser) {
    AddGroup(L"FIRST", {0, 1});
    AddGroup(L"SECOND", {1});
    AddGroup(L"THIRD", {1, 2});
    // The chooser steps backwards from the end: the first press shows THIRD, the second SECOND,
    // and OK deletes the group shown.
    Dialog(kChooseDlg, {Press(kNextGroup), Press(kNextGroup), Press(IDOK)});
    ASSERT_EQ(RunDelete(), S_OK);
    Select({1});
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"FIRST", L"THIRD"}));
    EXPECT_EQ(UndoSteps(), 1);
    // Without stepping: the last group.
    Dialog(kChooseDlg, {Press(IDOK)});
    ASSERT_EQ(RunDelete(), S_OK);
    Select({1, 2});
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"FIRST"}));
    Dialog(kChooseDlg, {Press(IDCANCEL)});
    AddGroup(L"FOURTH", {0});
    ASSERT_EQ(RunDelete(), S_OK);
    Select({0});
    EXPECT_EQ(Names().size(), 2u);
    EXPECT_EQ(UndoSteps(), 2);
}

// ---- manager ------------------------------------------------------------------------------
TEST_F(GroupCommands, TheManagerAppliesEveryChangeInOneStepAndCancelDropsThem) {
    auto g = AddGroup(L"G", {0});
    auto h = AddGroup(L"H", {1});
    auto k = AddGroup(L"K", {2});
    // The same script is run twice, ended by Cancel and then by OK, so the two results differ by
    // the last press alone. It renames, describes and toggles G in row 0 and drops H in row 1. The
    // list shows two rows at once, although the drawing is not changed until OK.
    const std::vector<DialogAction> edits = {
        Row(kMgrList, 0), SetText(kMgrName, L"lobby"), Press(kMgrRename), SetText(kMgrDesc, L" desc "),
        Press(kMgrSetDesc), Press(kMgrToggle),
        Row(kMgrList, 1), Press(kMgrDrop),
        Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.ListView(kMgrList)->GetItemCount(), 2); }),
    };
    std::vector<DialogAction> cancel = edits;
    cancel.push_back(Press(IDCANCEL));
    Dialog(kMgrDlg, cancel);
    ASSERT_EQ(RunMgr(), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UndoSteps(), 0);
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"G", L"H", L"K"}));

    std::vector<DialogAction> ok = edits;
    ok.push_back(Press(IDOK));
    Dialog(kMgrDlg, ok);
    ASSERT_EQ(RunMgr(), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UndoSteps(), 1);
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"LOBBY", L"K"}));
    const GroupProps p = ReadGroupProps(g);
    EXPECT_EQ(p.description, L" desc ") << "the description is taken as typed";
    EXPECT_FALSE(p.selectable);

    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    // A single undo takes back the new name, the description, the flag and the dropped group
    // together, and H returns between G and K.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"G", L"H", L"K"}));
    EXPECT_TRUE(IsSelectable(g));
    (void)h;
    (void)k;
}

TEST_F(GroupCommands, TheManagersRenameAndRowsWithTheSameName) {
    // Two groups of one name (the host may hold them): each row stands for its own group.
    auto a = AddGroup(L"X", {0});
    auto b = AddGroup(L"X", {1});
    // Row 1 tries "x", which is its own name X, then " y" with its leading blank, and then becomes
    // SECOND. Row 0 is refused "second" although the drawing does not hold that name yet, so the
    // check must use the names as edited in the dialog.
    Dialog(kMgrDlg, {Row(kMgrList, 1), SetText(kMgrName, L"x"), Press(kMgrRename), SetText(kMgrName, L" y"),
                     Press(kMgrRename), SetText(kMgrName, L"second"), Press(kMgrRename), Row(kMgrList, 0),
                     SetText(kMgrName, L"second"), Press(kMgrRename), Press(IDOK)});
    Box(IDOK, kStrDuplicateName);   // its own name again
    Box(IDOK, kStrInvalidName);     // not trimmed
    Box(IDOK, kStrDuplicateName);   // the other row's new name
    ASSERT_EQ(RunMgr(), S_OK);
    EXPECT_EQ(GroupName(a), L"X");
    EXPECT_EQ(GroupName(b), L"SECOND");
    EXPECT_EQ(UndoSteps(), 1);
}

TEST_F(GroupCommands, AGroupMadeInTheManagerIsAddedOnOkAlsoAfterTheOrderDialog) {
    AddGroup(L"G", {0, 1});
    // Create: a pick and the name dialog, back to the manager; then the order dialog's OK;
    // then the manager's OK.
    Dialog(kMgrDlg, {Press(kMgrCreate)});
    // Pressing Create closes the manager while the command goes on and waits for the members of
    // the new group.
    ASSERT_EQ(RunMgr(), S_OK);
    EXPECT_TRUE(SwitchOn());
    Dialog(kNameDlg, {SetText(kNameEdit, L"new"), Press(IDOK)});
    Dialog(kMgrDlg, {Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.ListView(kMgrList)->GetItemCount(), 2); }),
                     Row(kMgrList, 1), Press(kMgrOrder)});
    Dialog(kSortDlg, {Press(kSortOk)});
    // The manager reuses its pick collection: adding members to G leaves NEW as made.
    Dialog(kMgrDlg, {Row(kMgrList, 0), Press(kMgrAdd)});
    Dialog(kMgrDlg, {Press(IDOK)});
    // This pick runs through the name dialog, the manager, the order dialog and the manager again,
    // where Add is pressed for G. The command therefore still runs and waits for the objects to
    // add.
    Select({3, 4});
    EXPECT_TRUE(host->Running());
    Select({5});
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"G", L"NEW"}));
    EXPECT_EQ(MemberLines(GroupNamed(L"NEW")), (std::vector<int>{3, 4}));
    EXPECT_EQ(MemberLines(GroupNamed(L"G")), (std::vector<int>{0, 1, 5}));
    // The new group and the member added to G were collected over several dialogs and picks, yet
    // they reach the drawing as one step at the manager's OK.
    EXPECT_EQ(UndoSteps(), 1);
}

TEST_F(GroupCommands, TheOrderDialogSwapsAndReversesMembers) {
    auto g = AddGroup(L"G", {0, 1, 2, 3, 4});
    auto one = AddGroup(L"ONE", {5});
    Dialog(kMgrDlg, {Row(kMgrList, 0), Press(kMgrOrder)});
    Dialog(kSortDlg, {Look([](qn::ui::Dialog& d) {
                          EXPECT_TRUE(d.GetDlgItem(kSortSwap)->IsEnabled());
                          // Member numbers start at 0, so the hint for a group of five gives 4 as
                          // the highest.
                          EXPECT_EQ(d.GetDlgItemText(33506), FormatWithNumber(AppString(kStrFromHint), 4));
                      }),
                      SetText(kSortFrom, L"1"), SetText(kSortTo, L"x"), SetText(kSortNumber, L"3"), Press(kSortSwap),
                      Look([](qn::ui::Dialog& d) {
                          // The wrong field is emptied and gets the focus, and nothing is swapped.
                          // From and the number keep their texts, so the script below fills in To
                          // alone.
                          EXPECT_EQ(d.GetDlgItemText(kSortStatus), AppString(kStrBadTo));
                          EXPECT_EQ(d.GetDlgItemText(kSortTo), L"");
                          EXPECT_EQ(d.GetFocusId(), kSortTo);
                      }),
                      SetText(kSortTo, L"2"), Press(kSortSwap),
                      Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.GetDlgItemText(kSortStatus), AppString(kStrSwapped)); }),
                      // A group of one member cannot be reordered.
                      Row(kSortList, 1),
                      Look([](qn::ui::Dialog& d) { EXPECT_FALSE(d.GetDlgItem(kSortSwap)->IsEnabled()); }),
                      Press(kSortOk)});
    Dialog(kMgrDlg, {Press(IDOK)});
    ASSERT_EQ(RunMgr(), S_OK);
    // From 1, to 2, number 3 swaps position 1 with 2, 3 and 4 in turn: 0 2 1 3 4, then 0 3 1 2 4,
    // then 0 4 1 2 3.
    EXPECT_EQ(MemberLines(g), (std::vector<int>{0, 4, 1, 2, 3}));
    EXPECT_EQ(UndoSteps(), 1);

    // Reverse; Cancel of the order dialog drops it; reversing twice restores the order.
    Dialog(kMgrDlg, {Row(kMgrList, 0), Press(kMgrOrder)});
    Dialog(kSortDlg, {Press(kSortReverse), Press(kSortCancel)});
    Dialog(kMgrDlg, {Row(kMgrList, 0), Press(kMgrOrder)});
    Dialog(kSortDlg, {Press(kSortReverse), Press(kSortOk)});
    Dialog(kMgrDlg, {Press(IDOK)});
    ASSERT_EQ(RunMgr(), S_OK);
    // This is 0, 4, 1, 2, 3 reversed once. Had the cancelled reversal been kept, the second one
    // would have restored the old order.
    EXPECT_EQ(MemberLines(g), (std::vector<int>{3, 2, 1, 4, 0}));
    (void)one;
}

TEST_F(GroupCommands, TheStepThroughShowsTheMembersOneAtATime) {
    AddGroup(L"G", {0, 1, 2});
    Dialog(kMgrDlg, {Row(kMgrList, 0), Press(kMgrOrder)});
    // The swap comes before the highlight so that there is a change to lose while the order dialog
    // gives way to the step dialog. It turns 0, 1, 2 into 1, 0, 2.
    Dialog(kSortDlg, {SetText(kSortFrom, L"0"), SetText(kSortTo, L"1"), SetText(kSortNumber, L"1"), Press(kSortSwap),
                      Press(kSortHighlight)});
    Dialog(kStepDlg, {Look([](qn::ui::Dialog& d) {
                          EXPECT_FALSE(d.Button(33488)->IsEnabled());
                          EXPECT_TRUE(d.Button(kStepNext)->IsEnabled());
                      }),
                      Press(kStepNext), Press(kStepNext),
                      Look([](qn::ui::Dialog& d) {
                          // Two steps from the first of three members reach the last one, where
                          // Next must be off and the text carries the number 2.
                          EXPECT_FALSE(d.Button(kStepNext)->IsEnabled());
                          EXPECT_EQ(d.GetDlgItemText(kStepText), FormatWithNumber(AppString(kStrMemberCount), 2));
                      }),
                      Press(kStepClose)});
    // The order dialog comes back with the swap made so far; its OK keeps it.
    Dialog(kSortDlg, {Press(kSortOk)});
    Dialog(kMgrDlg, {Press(IDOK)});
    ASSERT_EQ(RunMgr(), S_OK);
    EXPECT_EQ(MemberLines(GroupNamed(L"G")), (std::vector<int>{1, 0, 2}));
}

TEST_F(GroupCommands, TheManagerFindsTheGroupsOfAPickedObject) {
    AddGroup(L"G", {0, 1});
    AddGroup(L"H", {1});
    Dialog(kMgrDlg, {Press(kMgrFind)});
    ASSERT_EQ(RunMgr(), S_OK);
    // The switch is off for this pick, so that the user gets the single object and not its whole
    // group.
    EXPECT_FALSE(SwitchOn());
    Dialog(kFindDlg, {Look([](qn::ui::Dialog& d) {
                          // This has to be an ASSERT, because the lines below read entries 0 and
                          // 1. It leaves the look alone, and the script goes on.
                          ASSERT_EQ(d.List(kFindList)->GetCount(), 2);
                          EXPECT_EQ(d.List(kFindList)->GetText(0), L"G");
                          EXPECT_EQ(d.List(kFindList)->GetText(1), L"H");
                      }),
                      Press(IDOK)});
    // The manager opens again after the list of found groups is closed. This entry uses that
    // opening to start a second search, which is the one that finds nothing.
    Dialog(kMgrDlg, {Press(kMgrFind)});
    Feed(Input::Pick(lines[1]));
    // An object in no group: the message.
    Box(IDOK, kStrNoGroupFound);
    Dialog(kMgrDlg, {Press(IDCANCEL)});
    Feed(Input::Pick(lines[4]));
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(UiCalls(CallKind::MessageBox, kStrNoGroupFound), 1);
}

TEST_F(GroupCommands, TheManagerRemovesMembersAndHidesUnnamedGroups) {
    auto g = AddGroup(L"G", {0, 1, 2});
    auto u = AddGroup(L"*A1", {3}, true, true);
    // Unnamed groups hidden: G is row 0, and the only row.
    Dialog(kMgrDlg, {Check(kMgrShowUnnamed, 0),
                     Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.ListView(kMgrList)->GetItemCount(), 1); }),
                     Row(kMgrList, 0), Press(kMgrRemove)});
    ASSERT_EQ(RunMgr(), S_OK);
    // These two picks gather members for removal, and the manager stays closed until the
    // interruption. Its next script can therefore be queued after them.
    Select({0});
    Select({2});
    Dialog(kMgrDlg, {Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.IsDlgButtonChecked(kMgrShowUnnamed), 0); }),
                     Press(IDOK)});
    Feed(Input::Interruption());
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(MemberLines(g), (std::vector<int>{1}));
    EXPECT_EQ(MemberLines(u), (std::vector<int>{3}));
    EXPECT_EQ(Names().size(), 2u) << "hidden groups are kept";
    // The next run remembers the box.
    Dialog(kMgrDlg, {Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.IsDlgButtonChecked(kMgrShowUnnamed), 0); }),
                     Press(IDCANCEL)});
    ASSERT_EQ(RunMgr(), S_OK);
}

TEST_F(GroupCommands, TheSwitchIsPutBackHoweverARunEnds) {
    // Both starting values are tried, since putting back a fixed value would pass with one of
    // them. The edit command turns the switch on and the manager's search turns it off, so each
    // value is overwritten by one of the two runs.
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "on before" : "off before");
        groupSwitch->put_Value(before ? VARIANT_TRUE : VARIANT_FALSE);
        ASSERT_EQ(RunEdit(), S_OK);
        EXPECT_TRUE(SwitchOn());
        Feed(Input::Escape());
        host->Finish();
        EXPECT_EQ(SwitchOn(), before);
        Dialog(kMgrDlg, {Press(kMgrFind)});
        ASSERT_EQ(RunMgr(), S_OK);
        EXPECT_FALSE(SwitchOn());
        host->Finish();   // the host ends it while it waits
        EXPECT_EQ(SwitchOn(), before);
    }
}

}  // namespace
