// The manager of coordinate systems and the icon settings, with their dialogs answered
// by the scripted UI driver (and, for what a script cannot say, steps of the test's own
// on the open dialog).
#include "ucs_fixture.h"

#include "qn/kernel/gi.h"

namespace {

using namespace ucs_test;

class UcsManager : public UcsCommandTest {
protected:
    void SetUp() override {
        UcsCommandTest::SetUp();
        a = AddUcs(L"A", 1, 0, 0);
        b = AddUcs(L"B", 2, 0, 0);
        c = AddUcs(L"C", 3, 0, 0);
        MakeCurrent(b);
    }
    void TearDown() override {
        a.Reset();
        b.Reset();
        c.Reset();
        UcsCommandTest::TearDown();
    }
    // Runs the manager with the steps given, then OK or Cancel; `then` answers what the
    // steps bring up (in the order they ask).
    void Manage(std::vector<DialogAction> steps, bool ok = true, std::vector<ScriptedAnswer> then = {}) {
        steps.push_back(Press(ok ? IDOK : IDCANCEL));
        ui->Push(ScriptedAnswer::DialogRun(kMngDlg, std::move(steps)));
        for (auto& a : then) ui->Push(std::move(a));
        RunToEnd(CLSID_QnUCSManage);
    }
    // Reads the dialog while it is open.
    static DialogAction Read(std::vector<std::wstring>* rows, std::wstring* current = nullptr) {
        return Do([rows, current](qn::ui::Dialog& d) {
            rows->clear();
            auto* list = d.ListView(kMngList);
            for (int i = 0; i < list->GetItemCount(); ++i) rows->push_back(list->GetItemText(i, 0));
            if (current) *current = d.GetDlgItemText(kMngCurrent);
        });
    }
    static DialogAction SelectRows(std::vector<int> rows) {
        return Do([rows](qn::ui::Dialog& d) {
            auto* list = d.ListView(kMngList);
            list->SetItemState(-1, 0, LVIS_SELECTED);
            for (int r : rows) list->SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
            if (!rows.empty()) list->SetSelectionMark(rows.front());
        });
    }
    static DialogAction EditLabel(int row, std::wstring text) {
        return {DialogAction::EditLabel, kMngList, std::move(text), row};
    }
    ComPtr<ICoord> a, b, c;
};

// The list: the world system first, then every live system; the current one selected and
// named above the list (a name with "*" shown after it).
TEST_F(UcsManager, TheListShowsTheWorldSystemAndEveryLiveSystemWithTheCurrentOneSelected) {
    auto starred = AddUcs(L"*W1", 4, 0, 0);
    auto dead = AddUcs(L"Dead", 5, 0, 0);
    QueryTo<IQnDbObject>(dead.Get())->ClearStatus(QNSTATUS_LIVE);
    MakeCurrent(starred);
    std::vector<std::wstring> rows;
    std::wstring current;
    int selected = -2;
    Manage({Read(&rows, &current), Do([&](qn::ui::Dialog& d) { selected = d.ListView(kMngList)->GetNextSelected(-1); })});
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"World", L"A", L"B", L"C", L"*W1"}));
    EXPECT_EQ(current, L"W1");
    EXPECT_EQ(selected, 4) << "the row of the current one, found by its whole name";
}

// Make current, by the button and by a double-click: each its own undo step, recorded at
// once; OK and Cancel alike leave the device showing the current system.
TEST_F(UcsManager, MakingCurrentIsOneUndoStepEachAndTheDisplayFollowsOnCancelToo) {
    ComPtr<IQnGiDevice> device;
    ASSERT_EQ(qn::gi::CreateImageDevice(100, 100, &device), S_OK);
    QueryTo<IQnDftSession>(session.Get())->SetGiDevice(device);
    const LONG undo = UndoSteps();
    std::vector<std::wstring> rows;
    std::wstring shown;
    Manage({Choose(kMngList, 3), Press(kMngSetCurrent), Read(&rows, &shown)});
    EXPECT_EQ(Current().Get(), c.Get());
    EXPECT_EQ(shown, L"C");
    EXPECT_EQ(UndoSteps(), undo + 1);
    Manage({{DialogAction::DoubleClick, kMngList, {}, 1}}, false);
    EXPECT_EQ(Current().Get(), a.Get());
    EXPECT_EQ(UndoSteps(), undo + 2);
    double ox = 0, oy = 0, ax = 0, ay = 0;
    QueryTo<IQnGiUcsIcon>(device.Get())->GetIconCoord(&ox, &oy, &ax, &ay);
    EXPECT_EQ(std::vector<double>({ox, oy}), std::vector<double>({1, 0})) << "Cancel keeps the display in step";
    // The world row makes the world system current.
    Manage({Choose(kMngList, 0), Press(kMngSetCurrent)});
    EXPECT_FALSE(Current());
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(Current().Get(), a.Get());
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(Current().Get(), c.Get());
    QueryTo<IQnDftSession>(session.Get())->SetGiDevice(nullptr);
}

// Rename through the dialog: one undo step, the system keeps its identity, the current
// name follows. The rename dialog refuses an empty or taken name and stays open; the
// world system cannot be renamed (its name compared without regard to case).
TEST_F(UcsManager, RenamingThroughTheDialogIsOneUndoStepAndRefusesWhatCannotBe) {
    const LONG undo = UndoSteps();
    ui->Push(ScriptedAnswer::DialogRun(kMngDlg, {Choose(kMngList, 2), Press(kMngRename), Press(IDOK)}));
    ui->Push(ScriptedAnswer::DialogRun(kRenameDlg, {SetText(kRenameName, L""), Press(IDOK), SetText(kRenameName, L"a"),
                                                    Press(IDOK), SetText(kRenameName, L"Back"), Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK, 64));
    ui->Push(ScriptedAnswer::Box(IDOK, 62));
    RunToEnd(CLSID_QnUCSManage);
    EXPECT_EQ(Name(b), L"Back");
    EXPECT_EQ(Current().Get(), b.Get());
    EXPECT_EQ(UndoSteps(), undo + 1);
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(Name(b), L"B");

    qn::ui::Service::Get().ClearLog();
    std::vector<std::wstring> rows;
    Manage({Choose(kMngList, 0), Press(kMngRename), Read(&rows)}, true, {ScriptedAnswer::Box(IDOK)});
    int renameDialogs = 0;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::Dialog && e.templateId == kRenameDlg) ++renameDialogs;
    EXPECT_EQ(renameDialogs, 0);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), L"World");
    bool reservedShown = false;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::MessageBox && e.text.find(L"\"World\"") != std::wstring::npos) reservedShown = true;
    EXPECT_TRUE(reservedShown) << "message 65 with the name";
    EXPECT_EQ(UndoSteps(), undo);
}

// Rename in place: an empty name is refused with message 64 and the row keeps its text;
// the world system keeps its name; a taken name is refused; a free one is one undo step.
TEST_F(UcsManager, RenamingInPlaceRefusesEmptyReservedAndTakenNames) {
    const LONG undo = UndoSteps();
    struct Case {
        const char* what;
        int row;
        std::wstring text;
        UINT box;   // the message shown (0: none)
        const wchar_t* rowAfter;
    };
    const Case cases[] = {
        {"empty", 1, L"", 64, L"A"},
        {"the world system", 0, L"Earth", 0, L"World"},
        {"to the reserved name", 1, L"World", 0, L"A"},
        {"taken", 1, L"c", 62, L"A"},
        {"free", 1, L"Front", 0, L"Front"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        qn::ui::Service::Get().ClearLog();
        std::vector<std::wstring> rows;
        std::vector<ScriptedAnswer> then;
        if (k.box) then.push_back(ScriptedAnswer::Box(IDOK, k.box));
        Manage({EditLabel(k.row, k.text), Read(&rows)}, true, std::move(then));
        EXPECT_EQ(rows.at(static_cast<std::size_t>(k.row)), k.rowAfter);
        if (k.box) {
            EXPECT_EQ(UiCalls(CallKind::MessageBox, k.box), 1);
        }
    }
    EXPECT_EQ(Name(a), L"Front");
    EXPECT_EQ(UndoSteps(), undo + 1) << "only the free name is recorded";
}

// Delete: every press one undo step. The current one, after OK, gives its place to the
// first row (the world system) in the same step; Cancel stops at it, keeping the rows
// removed before; the world system stops the deletion with message 66.
TEST_F(UcsManager, DeletingIsOneUndoStepAndStopsAtTheWorldSystemOrACancelledCurrentOne) {
    const LONG undo = UndoSteps();
    Manage({SelectRows({1}), Press(kMngDelete)});
    EXPECT_EQ(LiveNames(), (std::vector<std::wstring>{L"B", L"C"}));
    EXPECT_EQ(UndoSteps(), undo + 1);

    // B, then C (current): Cancel at C keeps B removed.
    MakeCurrent(c);
    std::vector<std::wstring> rows;
    Manage({SelectRows({1, 2}), Press(kMngDelete), Read(&rows)}, true, {ScriptedAnswer::Box(IDCANCEL, 694)});
    EXPECT_EQ(LiveNames(), (std::vector<std::wstring>{L"C"}));
    EXPECT_EQ(Current().Get(), c.Get());
    EXPECT_EQ(UndoSteps(), undo + 2);
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"World", L"C"})) << "B's row went, the list is not refilled";

    // C (current) with OK: the first row, the world system, becomes current in the same step.
    std::wstring current;
    Manage({SelectRows({1}), Press(kMngDelete), Read(&rows, &current)}, true, {ScriptedAnswer::Box(IDOK, 694)});
    EXPECT_TRUE(LiveNames().empty());
    EXPECT_FALSE(Current());
    EXPECT_EQ(current, L"World");
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"World"}));
    EXPECT_EQ(UndoSteps(), undo + 3);
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(Current().Get(), c.Get()) << "one undo brings C back, current";
    ASSERT_EQ(Stack()->Undo(), S_OK);
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(LiveNames(), (std::vector<std::wstring>{L"A", L"B", L"C"}));

    // A member named as the world system stands for it: selected after A, it stops the
    // deletion with message 66; A, before it, is removed.
    AddUcs(L"World", 0, 0, 0);
    qn::ui::Service::Get().ClearLog();
    Manage({Read(&rows), SelectRows({0, 3}), Press(kMngDelete)}, true, {ScriptedAnswer::Box(IDOK)});
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"A", L"B", L"C", L"World"}));
    EXPECT_EQ(LiveNames(), (std::vector<std::wstring>{L"B", L"C", L"World"}));
    bool cannot = false;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::MessageBox && e.text.find(L"\"World\"") != std::wstring::npos) cannot = true;
    EXPECT_TRUE(cannot) << "message 66 with the name";
    EXPECT_EQ(UndoSteps(), undo + 1);
}

// Enter in the rename dialog's edit box moves the focus to OK; a second Enter confirms.
TEST_F(UcsManager, EnterInTheRenameEditMovesToOkAndASecondEnterConfirms) {
    ui->Push(ScriptedAnswer::DialogRun(kMngDlg, {Choose(kMngList, 3), Press(kMngRename), Press(IDOK)}));
    UINT focusAfterFirst = 0;
    bool openAfterFirst = false;
    ui->Push(ScriptedAnswer::DialogRun(kRenameDlg, {SetText(kRenameName, L"Third"), Do([&](qn::ui::Dialog& d) {
                                                        d.KeyDown(0x0D);
                                                        focusAfterFirst = d.GetFocusId();
                                                        openAfterFirst = d.IsOpen();
                                                        d.KeyDown(0x0D);
                                                    })}));
    RunToEnd(CLSID_QnUCSManage);
    EXPECT_EQ(focusAfterFirst, static_cast<UINT>(IDOK));
    EXPECT_TRUE(openAfterFirst);
    EXPECT_EQ(Name(c), L"Third");
}

// ---- the icon settings -------------------------------------------------------------------
class UcsIcon : public UcsCommandTest {
protected:
    void Flags(LONG show, LONG atOrigin) {
        sheet->put_ShowIconFlag(show);
        sheet->put_IconAtOriginFlag(atOrigin);
    }
    std::pair<LONG, LONG> Flags() {
        LONG show = 7, atOrigin = 7;
        sheet->get_ShowIconFlag(&show);
        sheet->get_IconAtOriginFlag(&atOrigin);
        return {show, atOrigin};
    }
};

// The dialog reads both flags by the rule it writes them by (on: not 0), writes -1 and 0
// in one undo step; with show cleared the at-origin box is disabled and its value kept.
TEST_F(UcsIcon, TheFlagsAreReadAndWrittenByOneRuleInOneUndoStep) {
    struct Case {
        LONG show, atOrigin;
        bool shownShow, shownAtOrigin;
    };
    for (Case k : {Case{1, 1, true, true}, Case{-1, 0, true, false}, Case{0, -1, false, true}}) {
        SCOPED_TRACE(k.show * 10 + k.atOrigin);
        Flags(k.show, k.atOrigin);
        int show = -1, atOrigin = -1;
        bool enabled = false;
        ui->Push(ScriptedAnswer::DialogRun(kIconSetDlg, {Do([&](qn::ui::Dialog& d) {
                                                             show = d.IsDlgButtonChecked(kIconShow);
                                                             atOrigin = d.IsDlgButtonChecked(kIconAtOrigin);
                                                             enabled = d.GetDlgItem(kIconAtOrigin)->IsEnabled();
                                                         }),
                                                         Press(IDCANCEL)}));
        const LONG undo = UndoSteps();
        RunToEnd(CLSID_QnUCSIconSet);
        EXPECT_EQ(show, k.shownShow ? 1 : 0);
        EXPECT_EQ(atOrigin, k.shownAtOrigin ? 1 : 0);
        EXPECT_EQ(enabled, k.shownShow);
        EXPECT_EQ(UndoSteps(), undo) << "Cancel records nothing";
        EXPECT_EQ(Flags(), std::make_pair(k.show, k.atOrigin));
    }

    // Show cleared: the at-origin box goes disabled; what it holds is still stored. The
    // sheet's coordinate systems and its current one stay as they are.
    Flags(1, 1);
    auto kept = AddUcs(L"Kept", 5, 5, 1.0);
    MakeCurrent(kept);
    bool disabled = false;
    ui->Push(ScriptedAnswer::DialogRun(kIconSetDlg, {Check(kIconShow, 0), Do([&](qn::ui::Dialog& d) {
                                                         disabled = !d.GetDlgItem(kIconAtOrigin)->IsEnabled();
                                                     }),
                                                     Press(IDOK)}));
    const LONG undo = UndoSteps();
    RunToEnd(CLSID_QnUCSIconSet);
    EXPECT_TRUE(disabled);
    EXPECT_EQ(Flags(), (std::pair<LONG, LONG>(0, -1)));
    EXPECT_EQ(UndoSteps(), undo + 1);
    EXPECT_EQ(Current().Get(), kept.Get());
    EXPECT_EQ(LiveNames(), (std::vector<std::wstring>{L"Kept"}));
    ASSERT_EQ(Stack()->Undo(), S_OK);
    EXPECT_EQ(Flags(), (std::pair<LONG, LONG>(1, 1)));
    EXPECT_EQ(Current().Get(), kept.Get());
    ExpectSystem(kept, 5, 5, 1.0);
}

// The appearance dialog: style 0 disables the line width, OK still writes the selected
// row + 1; a size typed outside 5 to 95 is named by the validation message and the
// slider brings it back to the nearer end; OK writes the configuration and tells the
// frame (message 3450, lParam 5); the preview draws the icon in the first colour.
TEST_F(UcsIcon, TheAppearanceDialogWritesTheConfigurationAndTellsTheFrame) {
    auto cfg = IconConfig();
    ASSERT_TRUE(cfg);
    cfg->put_LineWidth(2);
    cfg->put_Style(1);
    CQnGlobalData::SetQnFrmAssembly(host->Target());
    bool widthEnabled = true;
    int sizeAfterTyping = 0, sliderAfterTyping = 0;
    COLORREF previewArm = 0, previewCorner = 1;
    ui->Push(ScriptedAnswer::DialogRun(kIconSetDlg, {Press(kIconAppearance), Press(IDCANCEL)}));
    ui->Push(ScriptedAnswer::DialogRun(
        kIconDlg, {Do([&](qn::ui::Dialog& d) {
                       auto image = QueryTo<IQnGiImage>(static_cast<IUnknown*>(d.Picture(kIconPreview)->bitmap));
                       ASSERT_TRUE(image);
                       LONG w = 0, h = 0;
                       image->GetSize(&w, &h);
                       // The icon's corner stands at the origin of the window (-5, -15)-(40, 35).
                       const double scale = std::min(w / 45.0, h / 50.0);
                       const double cx = w / 2.0 + (0 - 17.5) * scale, cy = h / 2.0 - (0 - 10) * scale;
                       image->GetPixel(static_cast<LONG>(cx + 20), static_cast<LONG>(cy), &previewArm);
                       image->GetPixel(2, 2, &previewCorner);
                   }),
                   Check(kIconStyle0, 1),
                   Do([&](qn::ui::Dialog& d) { widthEnabled = d.GetDlgItem(kIconWidth)->IsEnabled(); }),
                   SetText(kIconSize, L"120"), SetText(kIconFirst, L"Red"),
                   Do([&](qn::ui::Dialog& d) {
                       sizeAfterTyping = std::stoi(d.GetDlgItemText(kIconSize));
                       sliderAfterTyping = d.Range(kIconSlider)->GetPos();
                   }),
                   SetPos(kIconSlider, 40), Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK));   // the validation message
    RunToEnd(CLSID_QnUCSIconSet);
    EXPECT_FALSE(widthEnabled);
    EXPECT_EQ(sizeAfterTyping, 95);
    EXPECT_EQ(sliderAfterTyping, 95);
    EXPECT_EQ(previewArm, QnRGB(0, 0, 160)) << "the configured first colour, on black";
    EXPECT_EQ(previewCorner, QnRGB(0, 0, 0));
    LONG style = -1, size = -1, width = -1;
    COLORREF first = 0;
    cfg->get_Style(&style);
    cfg->get_Size(&size);
    cfg->get_LineWidth(&width);
    cfg->get_FirstColor(&first);
    EXPECT_EQ(style, 0);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(width, 2) << "the selected row + 1, though the combo was disabled";
    EXPECT_EQ(first, QnRGB(255, 0, 0));
    auto told = HostMessages(MSG_COMMAND_STATE);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].lParam, 5);
    EXPECT_EQ(UndoSteps(), 0) << "the configuration is not recorded for undo";

    // A width outside 1 to 3 in the configuration shows as the nearer end and is written back
    // as that, never 0.
    ASSERT_EQ(cfg->PutValue(qn::Bstr(L"LineWidth").Get(), 7), S_OK);
    ui->Push(ScriptedAnswer::DialogRun(kIconSetDlg, {Press(kIconAppearance), Press(IDCANCEL)}));
    ui->Push(ScriptedAnswer::DialogRun(kIconDlg, {Check(kIconStyle1, 1), Press(IDOK)}));
    RunToEnd(CLSID_QnUCSIconSet);
    cfg->get_LineWidth(&width);
    EXPECT_EQ(width, 3);
}

}  // namespace
