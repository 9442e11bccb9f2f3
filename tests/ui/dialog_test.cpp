// The dialog base, its control models and DoModal through the headless and the
// scripted drivers.
#include <gtest/gtest.h>

#include "qn/ui/dialog.h"
#include "qn/ui/grid.h"
#include "qn/ui/proplist.h"

#include <vector>

using namespace qn::ui;

namespace {

// The ids are shared by the constructor, the data exchange and the scripts, and need to be unique
// only within one dialog. ManagerDlg uses two of them again for other controls.
constexpr UINT kEditScale = 1001, kCombo = 1002, kList = 1003, kCheck = 1004, kRadioA = 1005, kRadioB = 1006,
               kRadioC = 1007, kSlider = 1008, kSpin = 1009, kSpinEdit = 1010, kApply = 1011, kLocked = 1012;

// A dialog the way the commands write them: members, data exchange, handlers.
class SettingsDlg : public Dialog {
public:
    // The controls are added in code and the handlers capture this, so they may run only while the
    // dialog object lives. The handlers record what they saw in members, which the tests read
    // after DoModal has returned.
    SettingsDlg() : Dialog(4066) {
        AddEdit(kEditScale);
        AddCombo(kCombo);
        AddListView(kList);
        AddCheck(kCheck);
        // The flag true opens a radio group and the following buttons with false join it. Data
        // exchange names the group by its first button and uses the position within it, so kRadioC
        // is 2.
        AddRadio(kRadioA, true);
        AddRadio(kRadioB, false);
        AddRadio(kRadioC, false);
        AddSlider(kSlider).SetRange(0, 100);
        AddEdit(kSpinEdit);
        // The spin is bound to the edit before it. Only the edit takes part in the data exchange,
        // so a spin change reaches copies through the edit's text.
        AddSpin(kSpin, kSpinEdit).SetRange(1, 256);
        AddButton(kApply);
        // Disabled on purpose: a script that tries to type here must get a fault.
        AddEdit(kLocked).EnableWindow(false);
        On(kEditScale, EN_KILLFOCUS, [this] { ++scaleChecks; });
        On(kCombo, CBN_SELCHANGE, [this] { comboSeen = Combo(kCombo)->GetWindowText(); });
        // Searching from -1 starts at the top, so this yields the first selected row, or -1 when
        // none is selected.
        On(kList, LVN_ITEMCHANGED, [this] { listRow = ListView(kList)->GetNextSelected(-1); });
        On(kApply, BN_CLICKED, [this] { ++applied; });
    }
    // The lists are filled ahead of the base call, so their rows already exist when it runs. A
    // combo index such as paper can only be selected once the combo holds that row.
    BOOL OnInitDialog() override {
        ++inits;
        auto* c = Combo(kCombo);
        c->AddString(L"A4");
        c->AddString(L"A3");
        c->AddString(L"Letter");
        auto* lv = ListView(kList);
        lv->InsertColumn(0, L"Name");
        lv->InsertColumn(1, L"Path");
        for (int i = 0; i < 3; ++i) {
            lv->InsertItem(i, L"row" + std::to_wstring(i));
            lv->SetItemText(i, 1, L"/p" + std::to_wstring(i));
            // The data is offset by 100 so that a test can tell it from the row number: row 1
            // carries 101.
            lv->SetItemData(i, static_cast<UINT_PTR>(100 + i));
        }
        return Dialog::OnInitDialog();
    }
    // One function serves both directions, from members to controls and back. Text must come
    // before MinMax for the same control, because the range test looks at the member that Text has
    // just filled. A failed step keeps the dialog open on OK.
    void DoDataExchange(DataExchange& dx) override {
        dx.Text(kEditScale, scale);
        dx.MinMax(kEditScale, scale, 0.001, 10000.0);
        dx.CBIndex(kCombo, paper);
        dx.Check(kCheck, keep);
        dx.Radio(kRadioA, mode);
        dx.Slider(kSlider, quality);
        dx.Text(kSpinEdit, copies);
    }
    // Counts first and then lets the base class end the dialog; without the base call, cancelling
    // would not close it.
    void OnCancel() override {
        ++cancels;
        Dialog::OnCancel();
    }

    double scale = 1.0;
    int paper = 0, keep = 0, mode = 0, quality = 50, copies = 1;
    // listRow starts at -2 because -1 is a genuine answer, "nothing selected". A value of -2 after
    // a run means that the handler never ran.
    int inits = 0, cancels = 0, applied = 0, scaleChecks = 0, listRow = -2;
    std::wstring comboSeen;
};

// Service is a singleton that keeps its log, driver and violation count between tests, so it is
// reset on both sides of each one. The guard makes the application's resource module current,
// which DoModal requires. As a member it is in place before SetUp and outlives TearDown.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { Service::Get().Reset(); }
    void TearDown() override { Service::Get().Reset(); }
    ScopedResourceModule guard_{AppResourcesHandle()};
};

// With no script in use, the headless driver initialises the dialog and then cancels it. The
// controls can still be read after DoModal returns.
TEST_F(DialogTest, HeadlessDoModalCancelsAfterInit) {
    SettingsDlg d;
    d.scale = 2.5;
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(d.inits, 1);
    EXPECT_EQ(d.cancels, 1);
    EXPECT_EQ(d.GetDlgItemText(kEditScale), L"2.5");  // members went to the controls
    // Cancelling does not read the controls back into the members.
    EXPECT_EQ(d.scale, 2.5);
    ASSERT_EQ(Service::Get().Log().size(), 1u);
    EXPECT_EQ(Service::Get().Log()[0].kind, CallKind::Dialog);
    EXPECT_EQ(Service::Get().Log()[0].templateId, 4066u);
    EXPECT_EQ(Service::Get().Log()[0].result, IDCANCEL);
}

// Runs one script through the different kinds of control. The driver performs the actions in
// order, and they raise the same notifications a user would cause, so the handlers' records can be
// checked next to the exchanged members.
TEST_F(DialogTest, ScriptSetsControlsAndPressesOk) {
    auto script = Service::Get().UseScript();
    script->Push(ScriptedAnswer::DialogRun(4066, {
        {DialogAction::SetText, kEditScale, L"12.5", 0},
        {DialogAction::ChooseRow, kCombo, {}, 2},
        {DialogAction::ChooseRow, kList, {}, 1},
        {DialogAction::Check, kCheck, {}, 1},
        {DialogAction::Check, kRadioC, {}, 1},
        {DialogAction::SetPos, kSlider, {}, 80},
        {DialogAction::SetPos, kSpin, {}, 3},
        {DialogAction::Press, kApply, {}, 0},
        {DialogAction::Press, IDOK, {}, 0},
    }));
    SettingsDlg d;
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_TRUE(script->Errors().empty());
    EXPECT_DOUBLE_EQ(d.scale, 12.5);
    EXPECT_EQ(d.paper, 2);
    EXPECT_EQ(d.comboSeen, L"Letter");
    EXPECT_EQ(d.listRow, 1);
    // Choosing a row also moves the selection mark. Row 1 leads to the data 100 + 1.
    EXPECT_EQ(d.ListView(kList)->GetItemData(d.ListView(kList)->GetSelectionMark()), 101u);
    EXPECT_EQ(d.keep, 1);
    // kRadioC is the third button of its group, hence index 2.
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(d.quality, 80);
    EXPECT_EQ(d.copies, 3);  // the spin wrote its buddy edit
    EXPECT_EQ(d.applied, 1);
    EXPECT_EQ(d.scaleChecks, 1);  // leaving the edit sent its kill-focus notification once
    EXPECT_EQ(d.cancels, 0);
    EXPECT_TRUE(Service::Get().Log().back().scripted);
}

// Starts on C, then checks B and then A, so mode goes from 2 through 1 to 0 and each step has to
// clear the button before it.
TEST_F(DialogTest, RadioGroupsStayExclusive) {
    auto script = Service::Get().UseScript();
    // A run with template id 0 is accepted by this dialog, whose template is 4066, so the id acts
    // as a wildcard.
    script->Push(ScriptedAnswer::DialogRun(0, {{DialogAction::Check, kRadioB, {}, 1},
                                               {DialogAction::Check, kRadioA, {}, 1},
                                               {DialogAction::Press, IDOK, {}, 0}}));
    SettingsDlg d;
    d.mode = 2;
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.mode, 0);
    EXPECT_EQ(d.IsDlgButtonChecked(kRadioB), 0);
    EXPECT_EQ(d.IsDlgButtonChecked(kRadioC), 0);
}

TEST_F(DialogTest, ScriptFaultsAreReportedWithTheirLine) {
    // Each case holds one faulty action and a fragment of the message it must produce. The combo
    // has rows 0 to 2, so row 3 is the first that does not exist, and 300 lies above the spin's
    // upper bound of 256.
    struct Case {
        DialogAction action;
        const wchar_t* what;
    } cases[] = {
        {{DialogAction::SetText, 4242, L"x", 0}, L"no control 4242"},
        {{DialogAction::SetText, kLocked, L"x", 0}, L"disabled"},
        {{DialogAction::ChooseRow, kCombo, {}, 3}, L"no row 3"},
        {{DialogAction::SetPos, kSpin, {}, 300}, L"outside the range"},
        {{DialogAction::Check, kEditScale, {}, 1}, L"not a check box"},
        {{DialogAction::SetText, kCombo, L"B5", 0}, L"no row \"B5\""},
    };
    // Passed as the script line of each run and raised by one per case, so the reported line
    // proves that it came from that very run.
    int line = 10;
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << line - 10 << ": " << c.what);
        // Discards the script and the log of the case before, so the count of errors starts from
        // zero.
        Service::Get().Reset();
        auto script = Service::Get().UseScript();
        script->Push(ScriptedAnswer::DialogRun(4066, {c.action, {DialogAction::Press, IDOK, {}, 0}}, line));
        SettingsDlg d;
        // The OK after the faulty action does not take effect: the run stops at the fault and the
        // dialog ends as cancelled.
        EXPECT_EQ(d.DoModal(), IDCANCEL);
        ASSERT_EQ(script->Errors().size(), 2u);  // the fault, then "left open"
        EXPECT_EQ(script->Errors()[0].line, line);
        EXPECT_NE(script->Errors()[0].what.find(c.what), std::wstring::npos);
        ++line;
    }
}

TEST_F(DialogTest, FailedExchangeKeepsTheDialogOpen) {
    auto script = Service::Get().UseScript();
    // Out of range, then not a number, then a good value: only the last OK closes it.
    script->Push(ScriptedAnswer::DialogRun(4066, {
        {DialogAction::SetText, kEditScale, L"0", 0},
        {DialogAction::Press, IDOK, {}, 0},
        {DialogAction::SetText, kEditScale, L"1,5", 0},
        {DialogAction::Press, IDOK, {}, 0},
        {DialogAction::SetText, kEditScale, L" 7 ", 0},
        {DialogAction::Press, IDOK, {}, 0},
    }));
    SettingsDlg d;
    EXPECT_EQ(d.DoModal(), IDOK);
    // A refused OK is ordinary dialog behaviour and not a script fault, so the script goes on with
    // its next action.
    EXPECT_TRUE(script->Errors().empty());
    // Blanks around the number are accepted. "1,5" is refused as a whole and not read as 1.
    EXPECT_DOUBLE_EQ(d.scale, 7.0);
    // Each refusal showed a message box (declined: the queue had no answer for it).
    int boxes = 0;
    // The comparison counts as 1 or 0, so the sum is the number of message boxes in the log.
    for (auto& e : Service::Get().Log()) boxes += e.kind == CallKind::MessageBox;
    EXPECT_EQ(boxes, 2);
}

TEST_F(DialogTest, DialogWithTheWrongModuleCurrentFails) {
    // Makes another module current on top of the fixture's guard for the rest of this test. The
    // template is then looked for in the wrong module.
    ScopedResourceModule other(RegisterResourceModule(L"Other.dll"));
    SettingsDlg d;
    // The failure comes before OnInitDialog, so inits stays 0. It returns -1, which differs from
    // both IDOK and IDCANCEL, and leaves one violation in the log.
    EXPECT_EQ(d.DoModal(), -1);
    EXPECT_EQ(d.inits, 0);
    EXPECT_EQ(Service::Get().ViolationCount(), 1);
    EXPECT_TRUE(Service::Get().Log().back().violation);
}

TEST_F(DialogTest, TemplateControlsAreCreatedFromTheCurrentModule) {
    DialogTemplate t;
    t.id = 7700;
    t.caption = L"Image";
    t.controls = {{ControlKind::Edit, 33009, L"name", false}, {ControlKind::Check, 33010, L"", false}};
    // The template has to be in the module before DoModal, which takes the caption and the
    // controls from it.
    ModuleFromHandle(AppResourcesHandle())->AddDialog(t);
    // This class adds no controls itself, so the exchange with 33009 can work only if DoModal has
    // created the edit from the template.
    class NameDlg : public Dialog {
    public:
        NameDlg() : Dialog(7700) {}
        void DoDataExchange(DataExchange& dx) override { dx.Text(33009, name); }
        std::wstring name;
    } d;
    auto script = Service::Get().UseScript();
    script->Push(ScriptedAnswer::DialogRun(7700, {{DialogAction::SetText, 33009, L"pic1", 0},
                                                  {DialogAction::Press, IDOK, {}, 0}}));
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.name, L"pic1");
    EXPECT_EQ(d.GetWindowText(), L"Image");
    // The check box is reached through Button, and it is still there after the dialog has closed.
    EXPECT_NE(d.Button(33010), nullptr);
}

// The list actions of a manager dialog: double-click a row, right-click it and choose
// from the popup its handler shows, rename a row in place (the handler may refuse).
class ManagerDlg : public Dialog {
public:
    ManagerDlg() : Dialog(7702) {
        AddListView(kList);
        // The list box takes the id kCombo, which does no harm because ids are looked up within
        // one dialog.
        AddListBox(kCombo);
        On(kList, NM_DBLCLK, [this] { opened = ListView(kList)->HitItem(); });
        On(kCombo, LBN_DBLCLK, [this] { boxRow = List(kCombo)->GetCurSel(); });
        // The menu is opened inside the notification. With TPM_RETURNCMD the call returns the
        // chosen command instead of sending it, so the handler can go straight on with the answer;
        // the script gives that answer in its next action.
        On(kList, NM_RCLICK, [this] {
            Menu m(33011);
            m.Append(33013, L"Detach").Append(33014, L"Reload");
            chosen = TrackPopupMenu(m, TPM_RETURNCMD, 33011);
            clickedRow = ListView(kList)->HitItem();
        });
        // The new name counts unless the handler refuses it while it runs. RejectLabelEdit keeps
        // the old text in the row, but EditedText can still be read afterwards, so refused names
        // are recorded too.
        On(kList, LVN_ENDLABELEDIT, [this] {
            auto* lv = ListView(kList);
            if (lv->EditedText().empty()) lv->RejectLabelEdit();
            renamed.push_back(lv->EditedText());
        });
    }
    BOOL OnInitDialog() override {
        auto* lv = ListView(kList);
        lv->InsertColumn(0, L"Name");
        for (int i = 0; i < 3; ++i) lv->InsertItem(i, L"img" + std::to_wstring(i));
        List(kCombo)->AddString(L"a");
        List(kCombo)->AddString(L"b");
        return Dialog::OnInitDialog();
    }
    // The -2 again marks a handler that never ran, since -1 could be a real result.
    int opened = -2, boxRow = -2, clickedRow = -2;
    UINT chosen = 0;
    std::vector<std::wstring> renamed;
};

TEST_F(DialogTest, DoubleClickRightClickMenuAndLabelEdit) {
    auto script = Service::Get().UseScript();
    // ChooseMenu has to follow the right-click directly, because it answers the menu which that
    // click opens. The two label edits cover an accepted name on row 1 and a refused one on row 0.
    script->Push(ScriptedAnswer::DialogRun(7702, {
        {DialogAction::DoubleClick, kList, {}, 2},
        {DialogAction::DoubleClick, kCombo, {}, 1},
        {DialogAction::RightClick, kList, {}, 0},
        {DialogAction::ChooseMenu, 0, {}, 33014},
        {DialogAction::EditLabel, kList, L"photo", 1},
        {DialogAction::EditLabel, kList, L"", 0},
        {DialogAction::Press, IDOK, {}, 0},
    }));
    ManagerDlg d;
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_TRUE(script->Errors().empty());
    EXPECT_EQ(d.opened, 2);
    EXPECT_EQ(d.ListView(kList)->GetNextSelected(-1), 0);   // the right-click selected row 0
    EXPECT_EQ(d.boxRow, 1);
    EXPECT_EQ(d.chosen, 33014u);
    EXPECT_EQ(d.clickedRow, 0);
    // Both edits reached the handler; the row texts below show which of them was kept.
    EXPECT_EQ(d.renamed, (std::vector<std::wstring>{L"photo", L""}));
    EXPECT_EQ(d.ListView(kList)->GetItemText(1, 0), L"photo");
    EXPECT_EQ(d.ListView(kList)->GetItemText(0, 0), L"img0");   // the empty name was refused
    // The menu comes first although the dialog opened earlier, because a dialog is logged when it
    // ends, with its result.
    ASSERT_EQ(Service::Get().Log().size(), 2u);
    EXPECT_EQ(Service::Get().Log()[0].kind, CallKind::Menu);
    EXPECT_EQ(Service::Get().Log()[0].templateId, 33011u);
}

TEST_F(DialogTest, AMenuChoiceNeedsTheMenuItsRightClickOpens) {
    auto script = Service::Get().UseScript();
    // A right-click on the list box shows no menu: the choice after it is a fault.
    script->Push(ScriptedAnswer::DialogRun(7702, {
        {DialogAction::RightClick, kCombo, {}, 0},
        {DialogAction::ChooseMenu, 0, {}, 33013},
    }, 9));
    ManagerDlg d;
    // The script has no closing press, and the fault ends the dialog as cancelled.
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    ASSERT_FALSE(script->Errors().empty());
    EXPECT_EQ(script->Errors()[0].line, 9);
    EXPECT_NE(script->Errors()[0].what.find(L"opened no menu"), std::wstring::npos);
    // A run that fails is still used up, so it cannot be handed to the next dialog.
    EXPECT_EQ(script->Pending(), 0u);
}

// A grid: a click moves the focus and lets the cell act (a check cell turns) before the
// dialog hears NM_CLICK; a right-click moves the focus and opens the dialog's menu; the
// header takes no clicks; deleting a row moves the focus with the rows below it.
TEST_F(DialogTest, GridCellsTakeClicksBelowTheHeader) {
    class GridDlg : public Dialog {
    public:
        GridDlg() : Dialog(323) {
            auto& g = Add<GridControl>(7702);
            // The handler reads the check cell at the moment of the notification. "1:on" after the
            // first click therefore proves that the cell had turned before the dialog was told.
            // The cast gives null for a cell of another type, which reads as "off".
            On(7702, NM_CLICK, [this] {
                auto* c = dynamic_cast<GridCellCheck*>(Item<GridControl>(7702)->GetCell(1, 1));
                seen.push_back(std::to_wstring(Item<GridControl>(7702)->GetFocusCell().first) + L":" +
                               (c && c->GetCheck() ? L"on" : L"off"));
            });
            On(7702, NM_RCLICK, [this] {
                Menu m(33011);
                m.Append(33013, L"Detach");
                // The right-click has already moved the focus to the row it hit, so the focus row
                // is the one to delete.
                if (TrackPopupMenu(m, TPM_RETURNCMD, 33011) == 33013)
                    Item<GridControl>(7702)->DeleteRow(Item<GridControl>(7702)->GetFocusCell().first);
            });
            g.SetColumnCount(2);
            g.SetRowCount(4);
            // Row 0 becomes the header and counts in the total: four rows mean data in rows 1 to
            // 3.
            g.SetFixedRowCount(1);
            for (int r = 1; r < 4; ++r) g.SetItemText(r, 0, L"row" + std::to_wstring(r));
            // Cell (1, 1) gets its type while empty. Cell (1, 0) gets one after its text and data
            // are set, to show that both survive the change.
            g.SetCellType<GridCellCheck>(1, 1);
            g.SetItemData(1, 0, 42);
            g.SetCellType<GridCellCheck>(1, 0);   // a new type keeps text and data
        }
        std::vector<std::wstring> seen;
    };
    auto script = Service::Get().UseScript();
    DialogAction click{DialogAction::ClickCell, 7702, {}, 1};
    // The column is set separately because the short brace list of an action ends before it.
    click.column = 1;
    DialogAction header{DialogAction::ClickCell, 7702, {}, 0};
    header.column = 0;
    DialogAction rclick{DialogAction::RightClick, 7702, {}, 2};
    rclick.column = 0;
    // Two clicks on the same check cell turn it on and off again. The right-click then goes to row
    // 2, and the menu choice deletes it.
    script->Push(ScriptedAnswer::DialogRun(323, {click, click, rclick, {DialogAction::ChooseMenu, 0, {}, 33013},
                                                 {DialogAction::Press, IDOK, {}, 0}}));
    // Both runs are queued in advance and taken in order, so this one waits for the second dialog.
    script->Push(ScriptedAnswer::DialogRun(323, {header}, 7));
    GridDlg d;
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_TRUE(script->Errors().empty());
    EXPECT_EQ(d.seen, (std::vector<std::wstring>{L"1:on", L"1:off"}));
    auto* g = d.Item<GridControl>(7702);
    // Four rows less the deleted one, header included. The old row 3 has moved up to index 2.
    ASSERT_EQ(g->GetRowCount(), 3);
    EXPECT_EQ(g->GetItemText(2, 0), L"row3");
    // The focus was on the deleted row itself, so there is no focus cell left and both parts are
    // -1.
    EXPECT_EQ(g->GetFocusCell(), (std::pair<int, int>{-1, -1}));
    EXPECT_EQ(g->GetItemText(1, 0), L"row1");
    EXPECT_EQ(g->GetItemData(1, 0), 42u);
    GridDlg second;
    EXPECT_EQ(second.DoModal(), IDCANCEL);
    ASSERT_FALSE(script->Errors().empty());
    EXPECT_EQ(script->Errors()[0].line, 7);
    EXPECT_NE(script->Errors()[0].what.find(L"below its header"), std::wstring::npos);
}

// The property list: properties in the order added, a header with its texts, selection by
// the user, in-place edits refused for a read-only property and marked as modified for an
// editable one; RemoveAll takes the selection with it.
TEST_F(DialogTest, PropertyListSelectsAndEditsProperties) {
    class PropDlg : public Dialog {
    public:
        PropDlg() : Dialog(32216) {
            auto& list = Add<PropertyListControl>(2872);
            // The header is switched off but given its texts, which must remain readable while it
            // is hidden.
            list.EnableHeaderCtrl(false, L"Property", L"Value");
            list.MarkModifiedProperties(true, true);
            list.SetLeftColumnWidth(100);
            auto fixed = std::make_unique<Property>(L"File", L"a.pdf");
            // Editing is switched off before the move, because the list takes ownership of the
            // property and the local pointer is empty afterwards.
            fixed->AllowEdit(false);
            list.AddProperty(std::move(fixed));
            list.AddProperty(std::make_unique<Property>(L"Note", L"first"));
            // The current selection is already updated when this notification arrives. The changed
            // notification likewise comes after the new value is stored, so both handlers can ask
            // the list itself.
            On(2872, PropertyListControl::kPropertySelected,
               [this] { seen.push_back(L"sel" + std::to_wstring(Item<PropertyListControl>(2872)->GetCurSel())); });
            On(2872, PropertyListControl::kPropertyChanged, [this] {
                auto* l = Item<PropertyListControl>(2872);
                seen.push_back(L"changed:" + l->GetProperty(l->GetCurSel())->GetValue());
            });
        }
        std::vector<std::wstring> seen;
    };
    auto script = Service::Get().UseScript();
    // SetProperty selects its property before editing it. The script thus gives sel0 for the
    // chosen row, then sel1 and changed:second for the edit.
    script->Push(ScriptedAnswer::DialogRun(32216, {{DialogAction::ChooseRow, 2872, {}, 0},
                                                   {DialogAction::SetProperty, 2872, L"second", 1},
                                                   {DialogAction::Press, IDOK, {}, 0}}));
    script->Push(ScriptedAnswer::DialogRun(32216, {{DialogAction::SetProperty, 2872, L"b.pdf", 0}}, 9));
    script->Push(ScriptedAnswer::DialogRun(32216, {{DialogAction::ChooseRow, 2872, {}, 5}}, 11));
    PropDlg d;
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_TRUE(script->Errors().empty());
    EXPECT_EQ(d.seen, (std::vector<std::wstring>{L"sel0", L"sel1", L"changed:second"}));
    auto* list = d.Item<PropertyListControl>(2872);
    EXPECT_FALSE(list->IsHeaderCtrl());
    EXPECT_EQ(list->HeaderValue(), L"Value");
    EXPECT_EQ(list->FindItemByName(L"Note")->GetValue(), L"second");
    EXPECT_TRUE(list->FindItemByName(L"Note")->IsModified());
    EXPECT_EQ(list->ModifiedCount(), 1);
    EXPECT_EQ(list->FindItemByName(L"Missing"), nullptr);
    // Modified means different from the original value, not touched at some time, so setting
    // "first" again clears the mark.
    list->FindItemByName(L"Note")->SetValue(L"first");   // back to the original: not modified
    EXPECT_EQ(list->ModifiedCount(), 0);

    PropDlg readOnly;
    EXPECT_EQ(readOnly.DoModal(), IDCANCEL);
    // The refused edit must leave the value as it was.
    EXPECT_EQ(readOnly.Item<PropertyListControl>(2872)->GetProperty(0)->GetValue(), L"a.pdf");
    PropDlg noSuch;
    EXPECT_EQ(noSuch.DoModal(), IDCANCEL);
    // Two errors per failed run: entries 0 and 1 belong to the read-only property, 2 and 3 to the
    // missing one.
    ASSERT_EQ(script->Errors().size(), 4u);   // each refusal, then the dialog left open
    EXPECT_EQ(script->Errors()[0].line, 9);
    EXPECT_NE(script->Errors()[0].what.find(L"read-only"), std::wstring::npos);
    EXPECT_EQ(script->Errors()[2].line, 11);
    EXPECT_NE(script->Errors()[2].what.find(L"no property 5"), std::wstring::npos);

    // Something has to be selected first, or the -1 after RemoveAll would prove nothing.
    list->SetCurSel(1);
    list->RemoveAll();
    EXPECT_EQ(list->GetPropertyCount(), 0);
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_FALSE(list->SetCurSel(0));
}

// A picture control is a window: a device attached to it shows its frames there, and the
// service keeps what it showed when the dialog closed.
TEST_F(DialogTest, PicturePreviewsAreKeptForTheHost) {
    class PreviewDlg : public Dialog {
    public:
        // The picture gets its size in code, and its id is the key under which the kept preview is
        // found later.
        PreviewDlg() : Dialog(563) { AddPicture(2474).SetSize(64, 48); }
        BOOL OnInitDialog() override {
            auto* pic = Picture(2474);
            // What a device presents; here any COM object stands for the image.
            struct Image : IUnknown {
                // The count starts at 1 for the creator's own reference, following the COM rule.
                LONG refs = 1;
                // The comma expression clears the output pointer and then returns the error code.
                // COM requires a null output when an interface is refused.
                HRESULT QueryInterface(REFIID, void** p) override { return *p = nullptr, E_NOINTERFACE; }
                ULONG AddRef() override { return static_cast<ULONG>(++refs); }
                ULONG Release() override {
                    LONG n = --refs;
                    if (n == 0) delete this;
                    return static_cast<ULONG>(n);
                }
            };
            auto* img = new Image;
            // A device context taken from the picture must lead back to the same window, because a
            // device that draws through it finds its target that way.
            EXPECT_EQ(WindowFromDC(GetDC(pic->GetSafeHwnd())), pic->GetSafeHwnd());
            pic->Present(img);
            // Gives up the creator's reference. From here on the image lives only through the
            // references taken by Present and later by the service.
            img->Release();
            return Dialog::OnInitDialog();
        }
    };
    PreviewDlg d;
    // No script is in use, so the dialog is cancelled straight after its initialisation. The
    // preview is kept all the same.
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    const auto& kept = Service::Get().LastPreviews(563);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].control, 2474u);
    EXPECT_TRUE(kept[0].image);
    // A template that showed nothing gives an empty list, not an error.
    EXPECT_TRUE(Service::Get().LastPreviews(564).empty());
}

TEST(ControlModels, ListsKeepSelectionAndDataInStep) {
    ComboBoxControl c(1);
    c.AddString(L"Alpha");
    c.AddString(L"beta");
    c.AddString(L"Gamma");
    // FindString compares beginnings without regard to case, so "B" finds "beta". A start of -1
    // searches from the top.
    EXPECT_EQ(c.FindString(-1, L"B"), 1);
    // The search begins at row 2, "Gamma", which does not match, and then goes on from row 0.
    EXPECT_EQ(c.FindString(1, L"a"), 0);  // wraps after the start row
    EXPECT_EQ(c.FindStringExact(-1, L"gamma"), 2);
    EXPECT_EQ(c.SetCurSel(5), CB_ERR);
    c.SetCurSel(2);
    // Inserting above the selection moves it from 2 to 3, so it stays on "Gamma". Deleting that
    // row leaves nothing selected.
    c.InsertString(0, L"first");
    EXPECT_EQ(c.GetCurSel(), 3);
    c.DeleteString(3);
    EXPECT_EQ(c.GetCurSel(), -1);
    // Asking for a row that does not exist returns CB_ERR cast to the unsigned data type. Stored
    // data of the same value could not be told apart from it.
    EXPECT_EQ(c.GetItemData(7), static_cast<UINT_PTR>(CB_ERR));

    ListViewControl lv(2);
    for (int i = 0; i < 4; ++i) lv.InsertItem(i, std::to_wstring(i));
    // The second argument gives the new state and the third the mask of bits to change. Selecting
    // row 3 afterwards leaves row 1 selected, since the list allows several.
    lv.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    lv.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(lv.GetSelectedCount(), 2);
    EXPECT_EQ(lv.GetNextSelected(1), 3);
    lv.SetSelectionMark(3);
    // Deleting row 1 shifts the rows below it up, and the mark has to follow its item from 3 to 2.
    lv.DeleteItem(1);
    EXPECT_EQ(lv.GetSelectionMark(), 2);
    EXPECT_EQ(lv.GetItemText(2, 0), L"3");
    EXPECT_FALSE(lv.SetItemText(9, 0, L"x"));
    // A column that was never filled reads as empty text, while writing to a missing row reports
    // false.
    EXPECT_EQ(lv.GetItemText(0, 5), L"");

    EditControl e(3);
    // The limit also cuts text set by code. A Win32 edit control applies its limit only to what
    // the user enters.
    e.SetLimitText(3);
    e.SetWindowText(L"abcdef");
    EXPECT_EQ(e.GetWindowText(), L"abc");

    // The flag true allows several selections, so the second SetSel adds to the first instead of
    // replacing it.
    ListBoxControl lb(4, true);
    lb.AddString(L"x");
    lb.AddString(L"y");
    lb.SetSel(0);
    lb.SetSel(1);
    EXPECT_EQ(lb.GetSelItems(), (std::vector<int>{0, 1}));
}

}  // namespace
