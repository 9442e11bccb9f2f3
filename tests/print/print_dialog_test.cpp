// The print dialogs on the host's print manager, answered by the scripted UI driver: the
// margins, print-style and watermark dialogs as their callers run them, the print-setup
// dialog's settings fill and scale combo, and the user paper file on disk.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "print/print_margin_dlg.h"
#include "print/print_paper_file.h"
#include "print/print_settings_fill.h"
#include "print/print_style_dlg.h"
#include "print/print_watermark_dlg.h"
#include "print_host_fixture.h"
#include "qn/comobj.h"
#include "qn/kernel/fontlib.h"
#include "qn/kernel/frame.h"
#include "qn/os/devmode.h"
#include "qn/os/paths.h"

using qn::testing::PrintHostTest;
using qn::ui::CallKind;
using qn::ui::DialogAction;
using qn::ui::ScriptedAnswer;

// The other print test file defines the same hook, so the two cannot be linked into one test
// program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:cairo_recording_surface_create\n";
}

namespace {

DialogAction Set(UINT id, std::wstring text) { return {DialogAction::SetText, id, std::move(text), 0}; }
DialogAction Check(UINT id, int v = 1) { return {DialogAction::Check, id, {}, v}; }
DialogAction Press(UINT id) { return {DialogAction::Press, id, {}, 0}; }
// A look at the open dialog: the step fails the script with its text when it is not empty.
DialogAction Look(std::function<std::wstring(qn::ui::Dialog&)> look) {
    // The step runs while the dialog is open, inside the call that the test makes, so a look may
    // capture the test's local variables by reference and carry values out through them.
    DialogAction a;
    a.kind = DialogAction::Custom;
    a.run = std::move(look);
    return a;
}

// Counts message boxes by the string they show. The log belongs to the one UI service and goes on
// growing, so a test that wants a count for each case has to clear it before each case.
int Boxes(UINT id) {
    int n = 0;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::MessageBox && e.stringId == id) ++n;
    return n;
}
// Finds the boxes logged with string id 0, which a search by id cannot tell apart by their
// message. The range message of the watermark dialog is one of them.
int BoxesWithoutId() {
    int n = 0;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::MessageBox && e.stringId == 0) ++n;
    return n;
}

// Open and save dialogs are counted together, so one save and one load make two.
int UiFiles() {
    int n = 0;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::FileOpen || e.kind == CallKind::FileSave) ++n;
    return n;
}

// Puts the four values into a vector, in the getter's order, so that one comparison covers them
// all and a failure prints them all.
std::vector<double> Margins(IQnPrintManager* pm) {
    double m[4] = {};
    pm->GetMargins(&m[0], &m[1], &m[2], &m[3]);
    return {m[0], m[1], m[2], m[3]};
}

// A copy of the print manager's watermark settings at one moment. Tests take one during the dialog
// or before it, and compare it with the state after the dialog has closed.
struct Watermark {
    LONG kind = 0, preset = 0, choiceA = 0, choiceB = 0;
    std::wstring text, font, image;
    double height = 0, scale = 0, x = 0, y = 0, angle = 0, transparency = 0;
};
// The settings come from six getters. The strings are copied out of their Bstr holders, which are
// freed on return, so the result stays valid however the print manager changes later.
Watermark ReadWatermark(IQnPrintManager* pm) {
    Watermark w;
    qn::Bstr text, font, image;
    pm->GetWatermarkKind(&w.kind);
    pm->GetWatermarkText(text.Out(), font.Out(), &w.height);
    pm->GetWatermarkImage(image.Out(), &w.scale);
    pm->GetWatermarkPosition(&w.preset, &w.x, &w.y);
    pm->GetWatermarkStyle(&w.choiceB, &w.angle, &w.transparency);
    pm->GetWatermarkChoiceA(&w.choiceA);
    w.text = text.Str();
    w.font = font.Str();
    w.image = image.Str();
    return w;
}

// Gives each dialog test a 100 x 50 drawing. The setup dialog test depends on that size, as its
// fit scale and paper sizes are worked out from it.
class PrintDialogTest : public PrintHostTest {
protected:
    void SetUp() override {
        PrintHostTest::SetUp();
        // These flags belong to the module and not to a test. The setup dialog test switches two
        // of them on, which would otherwise change how a later test's dialog is filled.
        qn::print::ModulePrintFlags() = {};
        AddRectangle(0, 0, 100, 50);
        Bind();
        // The recorded calls start empty after the fixture's own work, so the calls found later
        // were made by the test or by the dialog it ran.
        job->ClearCalls();
    }
};

}  // namespace

// ---- margins -------------------------------------------------------------------------

TEST_F(PrintDialogTest, MarginsFromZeroToHundredAreAcceptedOthersRefused) {
    struct Case {
        const wchar_t* typed;
        double kept;
        int refusals;
    };
    // Both ends of the range are allowed. A refused entry brings box 5483 once and leaves the old
    // first margin: "100.1" is typed, the box appears and 7 stays.
    const Case cases[] = {{L"0", 0, 0}, {L"100", 100, 0}, {L"-0.1", 7, 1}, {L"100.1", 7, 1}, {L"55.5", 55.5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qn::ToUtf8(c.typed));
        pm->PutMarginsOn(1);
        // Four different values, so that a dialog mixing up two sides would be noticed. The second
        // box is then given the 8 it already has, which leaves the first margin as the only one
        // that can change.
        pm->PutMargins(7, 8, 9, 10);
        qn::ui::Service::Get().ClearLog();
        // Typing into the first box and leaving it for the second checks the value.
        ui->Push(ScriptedAnswer::DialogRun(QnPrintMarginDlg::IDD,
                                           {Set(QnPrintMarginDlg::IDC_MARGIN1, c.typed),
                                            Set(QnPrintMarginDlg::IDC_MARGIN2, L"8"), Press(IDOK)}));
        EXPECT_EQ(RunPrintMarginDialog(), S_OK);
        EXPECT_EQ(Margins(pm), (std::vector<double>{c.kept, 8, 9, 10}));
        EXPECT_EQ(Boxes(5483), c.refusals);
    }
}

TEST_F(PrintDialogTest, MarginBoxesFollowTheSwitchAndAreWrittenEvenWhenDisabled) {
    pm->PutMarginsOn(0);
    pm->PutMargins(5, 5, 5, 5);
    auto enabled = [](bool want) {
        // The wanted state is captured by value, because the step runs long after this helper has
        // returned and its parameter is gone.
        return Look([want](qn::ui::Dialog& d) -> std::wstring {
            for (UINT id = QnPrintMarginDlg::IDC_MARGIN1; id <= QnPrintMarginDlg::IDC_MARGIN4; ++id)
                if (d.GetDlgItem(id)->IsEnabled() != want) return L"box " + std::to_wstring(id) + L" has the wrong state";
            return {};
        });
    };
    ui->Push(ScriptedAnswer::DialogRun(
        QnPrintMarginDlg::IDD,
        {enabled(false), Check(QnPrintMarginDlg::IDC_MARGINS_ON, 1), enabled(true),
         Set(QnPrintMarginDlg::IDC_MARGIN3, L"20"), Set(QnPrintMarginDlg::IDC_MARGIN4, L"25"),
         Check(QnPrintMarginDlg::IDC_MARGINS_ON, 0), enabled(false), Press(IDOK)}));
    EXPECT_EQ(RunPrintMarginDialog(), S_OK);
    LONG on = -1;
    pm->GetMarginsOn(&on);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(Margins(pm), (std::vector<double>{5, 5, 20, 25}));

    // Cancel puts nothing.
    job->ClearCalls();
    ui->Push(ScriptedAnswer::DialogRun(QnPrintMarginDlg::IDD, {Check(QnPrintMarginDlg::IDC_MARGINS_ON, 1),
                                                               Set(QnPrintMarginDlg::IDC_MARGIN1, L"1"), Press(IDCANCEL)}));
    // The caller can tell the two ways out by the result: S_OK after OK, S_FALSE after Cancel.
    // Both count as success for SUCCEEDED().
    EXPECT_EQ(RunPrintMarginDialog(), S_FALSE);
    EXPECT_TRUE(CallsStartingWith(L"Put").empty());
    EXPECT_EQ(Margins(pm), (std::vector<double>{5, 5, 20, 25}));
}

// ---- print style ---------------------------------------------------------------------

TEST_F(PrintDialogTest, StyleDialogShowsTheStoredScaleByItsListEntry) {
    struct Case {
        double scale;
        const wchar_t* shown;  // "" for no selection
    };
    // The larger side of the ratio is cut to a whole number and then looked up in the list. 0.01
    // gives 1:100, 2.5 gives 2:1, and 0.4 gives 1 / 0.4 = 2.5 and so 1:2. For 0.004 the text would
    // be 1:250 and for 7 it would be 7:1; neither is in the list, so nothing is selected.
    const Case cases[] = {{0.01, L"1:100"}, {20, L"20:1"}, {2.5, L"2:1"}, {1, L"1:1"},
                          {0.4, L"1:2"},    {0.004, L""},  {7, L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // Mode 2 is the custom scale, the mode in which the stored number counts; 0 is fit and 1
        // is one to one.
        pm->PutScaleMode(2);
        pm->PutCustomScale(c.scale);
        // The question mark is no possible result, so a look that did not run cannot be mistaken
        // for the empty text of "no selection".
        std::wstring shown = L"?";
        ui->Push(ScriptedAnswer::DialogRun(CQnPrintStyleDlg::IDD, {Look([&](qn::ui::Dialog& d) {
                                                                       shown = d.GetDlgItemText(CQnPrintStyleDlg::IDC_SCALE);
                                                                       return std::wstring();
                                                                   }),
                                                                   Press(IDCANCEL)}));
        RunPrintStyleDialog();
        EXPECT_EQ(shown, c.shown);
    }
    EXPECT_EQ(CQnPrintStyleDlg::ScaleLookupText(-1), L"");
    // The whole number stops at the largest 32-bit int instead of overflowing.
    EXPECT_EQ(CQnPrintStyleDlg::ScaleLookupText(1e12), L"2147483647:1");
}

TEST_F(PrintDialogTest, StyleDialogWritesThePrintManagerOnOk) {
    pm->PutScaleMode(2);
    pm->PutCustomScale(2.5);
    pm->PutPageRange(4);
    pm->PutPlacement(1);
    pm->PutOffsetY(8);
    // OK with nothing changed: page range 4 becomes 3, the scale text shown as "2:1" keeps
    // 2.5, the offsets stay as they were.
    ui->Push(ScriptedAnswer::DialogRun(CQnPrintStyleDlg::IDD, {Press(IDOK)}));
    EXPECT_EQ(RunPrintStyleDialog(), IDOK);
    LONG range = 0, placement = -1, mode = -1;
    double scale = 0, oy = 0;
    pm->GetPageRange(&range);
    pm->GetCustomScale(&scale);
    pm->GetOffsetY(&oy);
    EXPECT_EQ(range, 3);
    EXPECT_EQ(scale, 2.5);
    EXPECT_EQ(oy, -8);
    // A typed "a:b" is put; one with a negative side is refused.
    for (auto [typed, want] : {std::pair{L"1:25", 0.04}, std::pair{L"1:-5", 0.04}}) {
        SCOPED_TRACE(qn::ToUtf8(typed));
        ui->Push(ScriptedAnswer::DialogRun(CQnPrintStyleDlg::IDD, {Set(CQnPrintStyleDlg::IDC_SCALE, typed), Press(IDOK)}));
        RunPrintStyleDialog();
        pm->GetCustomScale(&scale);
        EXPECT_EQ(scale, want);
    }
    // Choosing fit disables the placement and resets it to centred.
    ui->Push(ScriptedAnswer::DialogRun(
        CQnPrintStyleDlg::IDD,
        {Check(CQnPrintStyleDlg::IDC_SCALE_FIT), Look([](qn::ui::Dialog& d) -> std::wstring {
             if (d.GetDlgItem(CQnPrintStyleDlg::IDC_OFFSET_X)->IsEnabled()) return L"offset X still enabled";
             if (!d.IsDlgButtonChecked(CQnPrintStyleDlg::IDC_PLACE_CENTRED)) return L"not centred";
             return {};
         }),
         Press(IDOK)}));
    RunPrintStyleDialog();
    pm->GetScaleMode(&mode);
    pm->GetPlacement(&placement);
    // The test began with mode 2 and placement 1, so both zeros were written by this OK.
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(placement, 0);
    // Cancel puts nothing.
    job->ClearCalls();
    ui->Push(ScriptedAnswer::DialogRun(CQnPrintStyleDlg::IDD, {Check(CQnPrintStyleDlg::IDC_BLACK_WHITE), Press(IDCANCEL)}));
    RunPrintStyleDialog();
    EXPECT_TRUE(CallsStartingWith(L"Put").empty());
}

TEST_F(PrintDialogTest, StyleFilesSavedAndLoadedFromTheDialog) {
    const auto file = root / "style.psf";
    const std::wstring path = qn::FromUtf8(file.string());
    // Saving writes the dialog's values into the file; cancelling afterwards leaves the
    // print manager as it was.
    ui->Push(ScriptedAnswer::DialogRun(CQnPrintStyleDlg::IDD, {Check(CQnPrintStyleDlg::IDC_BLACK_WHITE),
                                                               Check(CQnPrintStyleDlg::IDC_SCALE_ONE),
                                                               Press(CQnPrintStyleDlg::IDC_SAVE_STYLE), Press(IDCANCEL)}));
    // The file answer is queued after the dialog's, because answers are used in the order in which
    // windows open: first the style dialog, then the file dialog that its save button brings up.
    ui->Push(ScriptedAnswer::File(path));
    RunPrintStyleDialog();
    LONG bw = -1, mode = -1;
    pm->GetBlackWhite(&bw);
    pm->GetScaleMode(&mode);
    // The file below holds BlackWhite=1 while the print manager still has 0. Saving therefore
    // takes the values from the controls and does not put them into the print manager on the way.
    EXPECT_EQ(bw, 0);
    EXPECT_EQ(mode, 0);
    std::stringstream content;
    // The unnamed stream lives until the end of this statement, which is long enough for its
    // buffer to be read out whole.
    content << std::ifstream(file).rdbuf();
    EXPECT_NE(content.str().find("BlackWhite=1"), std::string::npos) << content.str();
    EXPECT_NE(content.str().find("ScaleMode=1"), std::string::npos) << content.str();
    // Loading reads the file into the print manager and the dialog shows it at once.
    ui->Push(ScriptedAnswer::DialogRun(CQnPrintStyleDlg::IDD,
                                       {Press(CQnPrintStyleDlg::IDC_LOAD_STYLE), Look([](qn::ui::Dialog& d) -> std::wstring {
                                            if (!d.IsDlgButtonChecked(CQnPrintStyleDlg::IDC_BLACK_WHITE)) return L"not black";
                                            if (!d.IsDlgButtonChecked(CQnPrintStyleDlg::IDC_SCALE_ONE)) return L"not 1:1";
                                            return {};
                                        }),
                                        Press(IDCANCEL)}));
    ui->Push(ScriptedAnswer::File(path));
    RunPrintStyleDialog();
    pm->GetBlackWhite(&bw);
    // Loading goes straight into the print manager, and the Cancel that closed the dialog does not
    // take it back.
    EXPECT_EQ(bw, 1);
    EXPECT_EQ(UiFiles(), 2);
}

// ---- watermark -----------------------------------------------------------------------

TEST(WatermarkRules, FieldsAndPresets) {
    struct Field {
        const wchar_t* text;
        const wchar_t* result;
    };
    // A blank is set before the new field when the text ends in ">" and has at least three
    // characters: "AB>" gets one, "A>" and "ab" do not. Two fields in a row are thus kept apart,
    // as in "<Page> <Date>".
    const Field fields[] = {{L"", L"<Date>"},          {L"A>", L"A><Date>"},     {L"AB>", L"AB> <Date>"},
                            {L"ab", L"ab<Date>"},      {L"<Page>", L"<Page> <Date>"}};
    for (const Field& f : fields) EXPECT_EQ(CQnPrintWaterMark::AppendField(f.text, L"Date"), f.result) << f.text;
    // The position menu's nine items start at 32966 and do not follow the order of the preset
    // numbers. Item 32970 is index 4 and gives preset 4; item 32972 is index 6 and gives preset 1.
    // Each preset from 0 to 8 occurs once, so the way back is unique.
    const LONG presets[] = {0, 7, 2, 5, 4, 6, 1, 8, 3};
    for (UINT i = 0; i < 9; ++i) {
        EXPECT_EQ(CQnPrintWaterMark::PresetOfItem(32966 + i, -1), presets[i]);
        EXPECT_EQ(CQnPrintWaterMark::ItemOfPreset(presets[i]), 32966 + i);
    }
    EXPECT_EQ(CQnPrintWaterMark::PresetOfItem(40000, 6), 6);  // another item keeps the preset
    // A preset outside 0 to 8 falls back to the first item, which stands for preset 0.
    EXPECT_EQ(CQnPrintWaterMark::ItemOfPreset(9), 32966u);
    EXPECT_EQ(CQnPrintWaterMark::ItemOfPreset(-1), 32966u);
}

TEST_F(PrintDialogTest, WatermarkEditsGoToThePrintManagerAtOnce) {
    pm->PutWatermarkKind(0);
    // The font key is left empty on purpose, to make the dialog look for a fallback font.
    pm->PutWatermarkText(qn::Bstr(L"").Get(), qn::Bstr(L"").Get(), 5);
    pm->PutWatermarkStyle(1, 10, 50);
    QnPrintDialogData data;  // no printer: the preview shows A4
    Watermark during;
    ui->Push(ScriptedAnswer::DialogRun(
        CQnPrintWaterMark::IDD,
        {Set(CQnPrintWaterMark::IDC_TEXT, L"Sheet:"), Press(CQnPrintWaterMark::IDC_FIELDS),
         // Leaving the angle box with 400 is refused: the old angle comes back and the focus
         // stays in the box; leaving it again with the old value puts the style.
         Set(CQnPrintWaterMark::IDC_ANGLE, L"400"), Set(CQnPrintWaterMark::IDC_TRANSPARENCY, L"0"),
         Set(CQnPrintWaterMark::IDC_HEIGHT, L"100"), Press(CQnPrintWaterMark::IDC_POSITION),
         Look([&](qn::ui::Dialog& d) -> std::wstring {
             // Read while the dialog is still open, before OK is pressed, so whatever is found
             // here was put by the single edits and not by the closing write.
             during = ReadWatermark(pm);
             if (d.GetDlgItemText(CQnPrintWaterMark::IDC_ANGLE) != L"10") return L"the angle was not put back";
             return {};
         }),
         Press(IDOK)}));
    // These three answers are used in the order of the steps above: the fields button opens the
    // first menu, leaving the angle box brings the message, and the position button opens the
    // second menu.
    ui->Push(ScriptedAnswer::MenuChoice(33852, CQnPrintWaterMark::kFieldMenu));     // sheet name
    ui->Push(ScriptedAnswer::Box(IDOK));                                            // the range message of 400
    ui->Push(ScriptedAnswer::MenuChoice(32972, CQnPrintWaterMark::kPositionMenu));  // bottom left
    // The puts that prepared the test are dropped from the record, so the list examined at the end
    // comes from the dialog alone.
    job->ClearCalls();
    EXPECT_EQ(RunWatermarkDialog(&data), IDOK);
    // Each edit was put while the dialog ran: the field after "Sheet:" without a blank,
    // angle 400 refused (the old 10 came back), transparency 0 and height 100 kept.
    EXPECT_EQ(during.text, L"Sheet:<" + AppString(33909) + L">");
    EXPECT_EQ(during.angle, 10);
    EXPECT_EQ(during.transparency, 0);
    EXPECT_EQ(during.height, 100);
    const Watermark after = ReadWatermark(pm);
    // Item 32972 of the position menu stands for preset 1.
    EXPECT_EQ(after.preset, 1);
    EXPECT_EQ(BoxesWithoutId(), 1);
    // The empty font key fell back to string 4744, which names no font here, and so to the
    // library's default font.
    auto lib = QueryTo<IQnFontLib>(ComPtr<IUnknown>::Adopt(CQnGlobalData::GetFontlib()).Get());
    qn::Bstr fallback, name;
    // Follows the same two steps that the dialog is expected to take, so the check holds on
    // machines with different fonts installed.
    if (lib->GetDisplayName(qn::Bstr(AppString(4744)).Get(), name.Out()) == S_OK) fallback = qn::Bstr(AppString(4744));
    else lib->GetDefaultFont(fallback.Out());
    EXPECT_EQ(after.font, fallback.Str());
    // OK puts every group once more, in order.
    auto calls = CallsStartingWith(L"PutWatermark");
    // Guards the line below: with fewer than five calls, end() - 5 would point before the start of
    // the vector.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::wstring>(calls.end() - 5, calls.end()),
              (std::vector<std::wstring>{L"PutWatermarkKind", L"PutWatermarkText", L"PutWatermarkImage",
                                         L"PutWatermarkPosition", L"PutWatermarkStyle"}));
}

TEST_F(PrintDialogTest, WatermarkCancelPutsBackWhatWasThereAndNothingElse) {
    pm->PutWatermarkKind(0);
    pm->PutWatermarkText(qn::Bstr(L"Old").Get(), qn::Bstr(L"DejaVu Sans").Get(), 5);
    pm->PutWatermarkPosition(2, 1, 2);
    // Compared with this copy where the test has set no value itself, as with the image path, so
    // no default has to be written into the test.
    const auto before = ReadWatermark(pm);
    QnPrintDialogData data;
    // Image, a new path and preset 4, then Cancel: the text watermark and preset 2 return.
    ui->Push(ScriptedAnswer::DialogRun(CQnPrintWaterMark::IDD,
                                       {Check(CQnPrintWaterMark::IDC_KIND_IMAGE), Press(CQnPrintWaterMark::IDC_BROWSE),
                                        Press(CQnPrintWaterMark::IDC_POSITION), Press(IDCANCEL)}));
    ui->Push(ScriptedAnswer::File(L"/pictures/logo.png"));
    // Menu item 32970 stands for preset 4, which differs from the 2 put above, so the restored 2
    // cannot be there by chance.
    ui->Push(ScriptedAnswer::MenuChoice(32970, CQnPrintWaterMark::kPositionMenu));
    EXPECT_EQ(RunWatermarkDialog(&data), IDCANCEL);
    const auto after = ReadWatermark(pm);
    EXPECT_EQ(after.kind, 0);
    EXPECT_EQ(after.text, L"Old");
    EXPECT_EQ(after.image, before.image);
    EXPECT_EQ(after.preset, 2);
    EXPECT_EQ(after.x, 1);
    // Open and Cancel without a change: no watermark value is put at all.
    job->ClearCalls();
    ui->Push(ScriptedAnswer::DialogRun(CQnPrintWaterMark::IDD, {Press(IDCANCEL)}));
    RunWatermarkDialog(&data);
    // The preview call starts with the same word and is therefore found by the search too. It is
    // let through, as it carries no watermark value; a put of any other group fails the test.
    for (const auto& call : CallsStartingWith(L"PutWatermark")) EXPECT_EQ(call, L"PutWatermarkPreview");
}

TEST_F(PrintDialogTest, WatermarkPreviewShowsTheSheetAndLeavesNoDeviceBehind) {
    pm->PutWatermarkKind(0);
    // Wide letters at a height of 60 cover enough of the sheet for the pixel count below to be
    // clear of stray edge pixels.
    pm->PutWatermarkText(qn::Bstr(L"WWWWWW").Get(), qn::Bstr(L"DejaVu Sans").Get(), 60);
    pm->PutWatermarkStyle(1, 0, 100);
    QnPrintDialogData data;
    // The device mode handle is made by the test and stays its property; it has to outlive the
    // dialog and is freed after it has closed.
    data.hDevMode = qn::os::MakeDevMode(L"Office");
    // Both counts start at -1 and are set to 0 only once an image was found, so a look that did
    // not get that far fails both checks.
    int grey = -1, white = -1;
    ui->Push(ScriptedAnswer::DialogRun(
        CQnPrintWaterMark::IDD, {Look([&](qn::ui::Dialog& d) -> std::wstring {
                                     auto image = QueryTo<IQnGiImage>(
                                         static_cast<IUnknown*>(d.Picture(CQnPrintWaterMark::IDC_PREVIEW)->bitmap));
                                     if (!image) return L"no preview";
                                     LONG w = 0, h = 0;
                                     image->GetSize(&w, &h);
                                     grey = white = 0;
                                     for (LONG y = 0; y < h; ++y)
                                         for (LONG x = 0; x < w; ++x) {
                                             COLORREF c = 0;
                                             image->GetPixel(x, y, &c);
                                             const int r = QnGetR(c), g = QnGetG(c), b = QnGetB(c);
                                             // A pixel counts as grey when its red lies between 61
                                             // and 199 and neighbouring channels differ by less
                                             // than 16. (128, 128, 128) counts; black lines, white
                                             // paper and clear colours do not. The comparison adds
                                             // 1 or 0 to the sum.
                                             grey += r > 60 && r < 200 && std::abs(r - g) < 16 && std::abs(g - b) < 16;
                                             white += c == QnRGB(255, 255, 255);
                                         }
                                     return {};
                                 }),
                                 Press(IDOK)}));
    EXPECT_EQ(RunWatermarkDialog(&data), IDOK);
    EXPECT_GT(white, 1000);  // the paper
    EXPECT_GT(grey, 200);    // the watermark on it
    GlobalFree(data.hDevMode);
    // The print manager holds neither the preview's device nor its renderer: a preview
    // drawing now has no device.
    ComPtr<IQnDataBase> bound;
    pm->GetDataBase(&bound);
    // The dialog lent the print manager a device for its preview. If it were still held after
    // closing, this call could draw to something that no longer exists; E_UNEXPECTED shows that it
    // was taken away.
    EXPECT_EQ(pm->PreviewDraw(bound), E_UNEXPECTED);

    // Without a print dialog there is no preview, but the values are shown and written.
    std::wstring shown;
    ui->Push(ScriptedAnswer::DialogRun(CQnPrintWaterMark::IDD,
                                       {Look([&](qn::ui::Dialog& d) -> std::wstring {
                                            shown = d.GetDlgItemText(CQnPrintWaterMark::IDC_TEXT);
                                            // A text returned here fails the script, so this one
                                            // line also checks that the picture control has no
                                            // bitmap.
                                            return d.Picture(CQnPrintWaterMark::IDC_PREVIEW)->bitmap ? L"a preview" : L"";
                                        }),
                                        Set(CQnPrintWaterMark::IDC_TEXT, L"No preview"), Press(IDOK)}));
    EXPECT_EQ(RunWatermarkDialog(nullptr), IDOK);
    EXPECT_EQ(shown, L"WWWWWW");
    EXPECT_EQ(ReadWatermark(pm).text, L"No preview");
}

// ---- the setup dialog's fill ---------------------------------------------------------

namespace {
// The controls of the print-setup template that the fill sets.
class SetupDialog : public qn::ui::Dialog {
public:
    // The controls are made in code under the template's number, so the fill can be tested without
    // running the whole command. A control that the fill begins to use has to be added here as
    // well.
    SetupDialog() : Dialog(305) {
        using namespace qn::print::ctl;
        for (int id : {kOffsetX, kOffsetY, kCopies}) AddEdit(id);
        AddCombo(kScale, true);
        AddRadio(kContent0, true), AddRadio(kContent1, false), AddRadio(kContent2, false);
        AddRadio(kRange0, true), AddRadio(kRange1, false), AddRadio(kRange2, false), AddRadio(kRangeWindow, false);
        AddRadio(kScaleFit, true), AddRadio(kScaleOne, false), AddRadio(kScaleCustom, false);
        AddRadio(kPlaceCentred, true), AddRadio(kPlaceOffset, false);
        for (int id : {kOptionB, kBlackWhite, kWatermark, kForcePortrait, kOptionV, kShowMark, kOptionA, kUseStyle,
                       kPickWindow})
            AddCheck(id);
        // Static texts that show the paper found for the drawing; the test below reads all five.
        for (UINT id : {2993u, 2995u, 2946u, 2947u, 2949u}) AddStatic(id);
    }
};
}  // namespace

TEST_F(PrintDialogTest, SetupDialogIsFilledFromThePrintManager) {
    // The values put here differ from the defaults, so the checks below can tell a reset setting
    // from one that was left alone: 4 copies become 1 and the X offset of 12 becomes 0.
    pm->PutCopies(4);
    pm->PutScaleMode(0);
    pm->PutOffsetX(12);
    pm->PutOffsetY(3.5);
    pm->PutPageRange(3);
    SetupDialog dlg;
    {
        // The lists and texts come from the application's resources, so that module is the current
        // one for the length of this block.
        qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
        ASSERT_EQ(qn::print::FillScaleList(dlg), S_OK);
    }
    using namespace qn::print::ctl;
    // No state was loaded: the no-state initialisation ran first, so the job settings are
    // the defaults; the copies start at 1 (put as well).
    LONG copies = 0;
    pm->GetCopies(&copies);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(dlg.GetDlgItemText(kCopies), L"1");
    EXPECT_EQ(dlg.GetDlgItemText(kOffsetX), L"0");
    EXPECT_TRUE(dlg.IsDlgButtonChecked(kScaleFit));
    EXPECT_FALSE(dlg.GetDlgItem(kScale)->IsEnabled());
    EXPECT_EQ(dlg.Combo(kScale)->GetCount(), 37);
    // Fit on A4 portrait: the 100 x 50 drawing is 210 mm wide: scale 2.1:1.
    EXPECT_EQ(dlg.GetDlgItemText(kScale), L"2.1:1");
    // The kernel's paper-size helper: 105 x 210 mm is no standard paper ("Custom", shown
    // as "A-"), the first side the shorter (1).
    EXPECT_EQ(dlg.GetDlgItemText(2993), L"A-");
    EXPECT_EQ(dlg.GetDlgItemText(2995), L"1");
    EXPECT_EQ(dlg.GetDlgItemText(2946), L"105mm");
    EXPECT_EQ(dlg.GetDlgItemText(2947), L"210mm");
    EXPECT_EQ(dlg.GetDlgItemText(2949), L"0.50");

    // After a state load the settings are taken as they are; without the paper helper (the
    // mechanical module refuses to make it) the paper is A4 and the number 0.
    qn::print::ModulePrintFlags().stateLoaded = true;
    qn::print::ModulePrintFlags().keepCopies = true;
    qn::kernel::RegisterModuleCreator(QN_MECHANICAL_FACTORY, MechKindPaperHelper,
                                      [](IUnknown*, IUnknown**) { return CLASS_E_CLASSNOTAVAILABLE; });
    pm->PutCopies(4);
    pm->PutScaleMode(2);
    pm->PutCustomScale(0.5);
    pm->PutOffsetY(3.5);
    pm->PutPageRange(3);
    SetupDialog again;
    {
        qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
        ASSERT_EQ(qn::print::FillScaleList(again), S_OK);
    }
    EXPECT_EQ(again.GetDlgItemText(kCopies), L"4");
    EXPECT_EQ(again.GetDlgItemText(kOffsetY), L"3.50");
    // The stored 0.5 is shown as 1:2, and the combo is enabled because mode 2 is a custom scale.
    // Under fit, in the first half, it was disabled.
    EXPECT_EQ(again.GetDlgItemText(kScale), L"1:2");
    EXPECT_TRUE(again.GetDlgItem(kScale)->IsEnabled());
    // Page range 3 is the window, which selects that radio button and makes the pick control next
    // to it available.
    EXPECT_TRUE(again.IsDlgButtonChecked(kRangeWindow));
    EXPECT_TRUE(again.GetDlgItem(kPickWindow)->IsEnabled());
    EXPECT_EQ(again.GetDlgItemText(2993), L"A4");
    EXPECT_EQ(again.GetDlgItemText(2995), L"0");
    // The paper name is also kept for the whole module, where other code can ask for it after the
    // dialog is gone.
    EXPECT_EQ(qn::print::ModuleDrawingPaperName(), L"A4");
}

TEST_F(PrintDialogTest, TypedScaleIsPutOrReplacedByOneToOne) {
    SetupDialog dlg;
    pm->PutCustomScale(0.25);
    struct Case {
        const wchar_t* typed;
        const wchar_t* shown;
        double scale;
    };
    // The cases build on each other. "1:20" puts 0.05; the three refused entries then show "1:1"
    // but leave the stored 0.05 untouched, so the shown text and the stored scale differ there.
    // "50" is refused for having no colon, and "3:2" puts 1.5.
    const Case cases[] = {{L"1:20", L"1:20", 0.05}, {L"1:0", L"1:1", 0.05}, {L"50", L"1:1", 0.05},
                          {L"1:-5", L"1:1", 0.05},  {L"3:2", L"3:2", 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qn::ToUtf8(c.typed));
        dlg.SetDlgItemText(qn::print::ctl::kScale, c.typed);
        qn::print::OnScaleKillFocus(dlg);
        EXPECT_EQ(dlg.GetDlgItemText(qn::print::ctl::kScale), c.shown);
        double scale = 0;
        pm->GetCustomScale(&scale);
        EXPECT_EQ(scale, c.scale);
    }
    // While typing, a character that has no place in a ratio is taken out at once: the "a" goes
    // and "1:2" stays.
    dlg.SetDlgItemText(qn::print::ctl::kScale, L"1:2a");
    qn::print::OnScaleEditChange(dlg);
    EXPECT_EQ(dlg.GetDlgItemText(qn::print::ctl::kScale), L"1:2");
}

// ---- the user paper file -------------------------------------------------------------

TEST_F(PrintDialogTest, UserPaperFileLoadsWhatIsValidAndSavesItBack) {
    const std::wstring path = qn::print::UserPaperFilePathOf(doc);
    ASSERT_EQ(path, qn::FromUtf8((root / "AppData/Temp/UserDefinePrinterForm.ini").string()));
    std::filesystem::create_directories(root / "AppData/Temp");
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // loaded. Num promises seven papers but only five are there, and two of these are bad: one has
    // a side of zero, one has no comma. The second section is in lower case to show that section
    // and key names are matched without regard to case.
    std::ofstream(qn::os::NativePath(path)) << "; the plot driver's paper editor writes this file\n"
                                               "[NQF To PDF.drv]\n"
                                               "Num=7\n"
                                               "UserDefine0=Poster,100;200\n"
                                               "UserDefine1=Zero,100;0\n"
                                               "UserDefine2=NoComma 5;5\n"
                                               "UserDefine3=a4,210;297\n"
                                               "UserDefine4=Plan, large,841;1189\n"
                                               "[nqf to png.drv]\n"
                                               "num=1\n"
                                               "userdefine0=Screen,1920;1080\n";
    std::wstring kept;
    ASSERT_EQ(qn::print::LoadAllVirtualPrinterPapers(doc, &kept), S_OK);
    EXPECT_EQ(kept, path);
    EXPECT_EQ(qn::print::ModuleResourcePath(), qn::FromUtf8((root / "Resources/AppResources.dll").string()));
    // A reference to the module's own lists, so the checks after the second load see the new
    // contents without asking again.
    auto& lists = qn::print::ModulePaperLists();
    const auto& pdf = lists.Of(qn::print::VirtualPrinter::Pdf);
    // 29 built-in papers, then the valid user papers in file order. The gaps and the two bad
    // entries cost nothing but themselves.
    ASSERT_EQ(pdf.names.size(), 29u + 3);
    EXPECT_EQ(std::vector<std::wstring>(pdf.names.end() - 3, pdf.names.end()),
              (std::vector<std::wstring>{L"Poster", L"a4", L"Plan, large"}));
    EXPECT_EQ(pdf.sizes.back(), L"841;1189");
    EXPECT_EQ(lists.Of(qn::print::VirtualPrinter::Png).names.back(), L"Screen");
    // The file has no section for this printer, so its list holds the built-in papers alone.
    EXPECT_EQ(lists.Of(qn::print::VirtualPrinter::Jpg).names.size(), 14u);

    // Saved anew: the built-in "a4" is left out, the keys are numbered without gaps, and the
    // name with a comma comes back whole.
    ASSERT_EQ(qn::print::SaveAllVirtualPrinterPapers(doc, path), S_OK);
    std::stringstream content;
    content << std::ifstream(qn::os::NativePath(path)).rdbuf();
    // The comment line and the bad entries are gone, the section names are in their normal
    // spelling, and Num is the count actually written: Poster and Plan are numbered 0 and 1, so
    // Num=2.
    EXPECT_EQ(content.str(),
              "[NQF To PDF.drv]\nUserDefine0=Poster,100;200\nUserDefine1=Plan, large,841;1189\nNum=2\n"
              "[NQF To PNG.drv]\nUserDefine0=Screen,1920;1080\nNum=1\n");
    for (const auto& entry : std::filesystem::directory_iterator(root / "AppData/Temp"))
        EXPECT_EQ(entry.path().filename(), "UserDefinePrinterForm.ini");  // no temporary file is left
    // The path is an optional result, and a null pointer is allowed for a caller that does not
    // need it.
    ASSERT_EQ(qn::print::LoadAllVirtualPrinterPapers(doc, nullptr), S_OK);
    EXPECT_EQ(lists.Of(qn::print::VirtualPrinter::Pdf).names.back(), L"Plan, large");
    // Without user papers there is no file at all.
    for (auto& list : lists.lists) list.Clear();
    // S_FALSE reports that there was nothing to save. The file from the save before is deleted,
    // because left in place it would bring the old papers back at the next load.
    EXPECT_EQ(qn::print::SaveAllVirtualPrinterPapers(doc, path), S_FALSE);
    EXPECT_FALSE(std::filesystem::exists(qn::os::NativePath(path)));
}
