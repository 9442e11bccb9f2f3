// The symbol dialogs driven the way the host's UI service drives them: DoModal with the
// resource library current, a driver that plays the user, message boxes in the log.
#include "symbol_dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "qn/ui/resources.h"
#include "qn/ui/service.h"
#include "qn/utf16.h"
#include "symbol_rules.h"

using namespace qn::symbols;
using qn::ui::CallKind;
using qn::ui::Dialog;
using qn::ui::LogEntry;
using qn::ui::Service;

namespace {

// A string of the resource library, or the commands' own wording where it has none.
std::wstring Str(unsigned id) {
    return qn::ui::FindResString(qn::ui::AppResourcesHandle(), id).value_or(DefaultSymbolMessageText(id));
}

// Plays the user with a function on the open dialog; message boxes answer OK.
class PlayDriver : public qn::ui::HeadlessDriver {
public:
    // Empty until Run fills it; with no function set, the dialog goes straight to the base driver.
    std::function<void(Dialog&)> play;
    // The user's function runs first. If it closed the dialog, the code it closed with is the
    // result of DoModal; if not, the base driver finishes the dialog and supplies the result.
    INT_PTR RunDialog(Dialog& d, LogEntry& log) override {
        if (play) play(d);
        if (d.IsOpen()) {
            // Marks that the base driver had to end the dialog, so that a test can tell its result
            // from one the play produced by pressing a button.
            left_open = true;
            return HeadlessDriver::RunDialog(d, log);
        }
        return d.Result();
    }
    // Not reset between dialogs: once true it stays true for this driver, and SetUp gives each
    // test a new one.
    bool left_open = false;
};

// The service is shared through Service::Get(), so it is reset before and after each test;
// otherwise a log or driver from one test could reach the next.
class SymbolDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Service::Get().Reset();
        driver = std::make_shared<PlayDriver>();
        Service::Get().SetDriver(driver);
    }
    void TearDown() override { Service::Get().Reset(); }

    // The resource library is current only while the guard lives, which covers the whole of
    // DoModal. The function stays in the driver after the return, although the locals it captured
    // by reference may be gone, so each dialog has to be opened through Run, which replaces it
    // first.
    INT_PTR Run(Dialog& d, std::function<void(Dialog&)> play) {
        driver->play = std::move(play);
        qn::ui::ScopedResourceModule guard(qn::ui::AppResourcesHandle());
        return d.DoModal();
    }

    // String ids of the message boxes shown, in order (a box shown with the commands'
    // own wording counts under the id whose wording it is).
    std::vector<unsigned> Boxes() const {
        std::vector<unsigned> ids;
        for (const LogEntry& e : Service::Get().Log()) {
            if (e.kind != CallKind::MessageBox) continue;
            unsigned id = e.stringId;
            // Id 0 means the log entry has no string id, so the text is compared with the wordings
            // of ids 33000 to 33199 and the first match wins. A text that matches none stays in
            // the list as 0, so an unexpected box still makes the comparison fail.
            if (id == 0)
                for (unsigned candidate = 33000; candidate < 33200 && id == 0; ++candidate)
                    if (!e.text.empty() && DefaultSymbolMessageText(candidate) == e.text) id = candidate;
            ids.push_back(id);
        }
        return ids;
    }

    // Shared with the service, so a test can still read left_open after the dialog has closed.
    std::shared_ptr<PlayDriver> driver;
};

}  // namespace

TEST_F(SymbolDialogTest, BarCodeShowsItsValuesAndReadsThemBack) {
    BarCodeDlg dlg;
    dlg.SetType(kCode128);
    dlg.SetSize(2.0);
    dlg.SetModuleWidth(1.5);
    dlg.SetBarHeight(60.0);
    dlg.SetTextHeight(7.5);
    dlg.SetShowText(false);
    dlg.SetText(L"ABC");
    const INT_PTR r = Run(dlg, [](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(BarCodeDlg::IDC_TEXT), L"ABC");
        // The rows follow the type values: kCode128 is row 2, and row 3, chosen below, reads back
        // as kEan13.
        EXPECT_EQ(d.Combo(BarCodeDlg::IDC_TYPE)->GetCurSel(), 2);
        EXPECT_EQ(d.Combo(BarCodeDlg::IDC_TYPE)->GetLBText(3), L"CodeEan13");
        EXPECT_EQ(d.Combo(BarCodeDlg::IDC_SIZE)->GetCount(), 10);
        EXPECT_EQ(d.Combo(BarCodeDlg::IDC_SIZE)->GetWindowText(), L"2");
        EXPECT_EQ(d.GetDlgItemText(BarCodeDlg::IDC_MODULE_WIDTH), L"1.5");
        EXPECT_EQ(d.GetDlgItemText(BarCodeDlg::IDC_BAR_HEIGHT), L"60");
        EXPECT_EQ(d.GetDlgItemText(BarCodeDlg::IDC_TEXT_HEIGHT), L"7.5");
        EXPECT_EQ(d.IsDlgButtonChecked(BarCodeDlg::IDC_SHOW_TEXT), 0);
        // Each User call returns a string that has to be empty here, so a step that goes wrong is
        // reported at that step and not first by the values read back.
        EXPECT_EQ(d.UserSetText(BarCodeDlg::IDC_TEXT, L"123456789012"), L"");
        EXPECT_EQ(d.UserChooseRow(BarCodeDlg::IDC_TYPE, 3), L"");
        // Rows count from 0, so row 4 of the ten is the fifth entry and reads back as size 5.
        EXPECT_EQ(d.UserChooseRow(BarCodeDlg::IDC_SIZE, 4), L"");
        EXPECT_EQ(d.UserSetText(BarCodeDlg::IDC_MODULE_WIDTH, L"-2"), L"");
        EXPECT_EQ(d.UserSetText(BarCodeDlg::IDC_BAR_HEIGHT, L"0.5"), L"");
        EXPECT_EQ(d.UserCheck(BarCodeDlg::IDC_SHOW_TEXT, 1), L"");
        EXPECT_EQ(d.UserPress(IDOK), L"");
    });
    EXPECT_EQ(r, IDOK);
    // Shows that IDOK came from the press on OK and not from the base driver ending the dialog.
    EXPECT_FALSE(driver->left_open);
    EXPECT_EQ(dlg.GetText(), L"123456789012");
    EXPECT_EQ(dlg.GetType(), kEan13);
    EXPECT_EQ(dlg.GetSize(), 5.0);
    EXPECT_EQ(dlg.GetModuleWidth(), 1.0);   // 0 or less becomes 1
    EXPECT_EQ(dlg.GetBarHeight(), 1.0);     // below 1 would draw nothing: raised
    // The user left this field alone, so 7.5 has gone out to the edit as text and come back
    // unchanged.
    EXPECT_EQ(dlg.GetTextHeight(), 7.5);
    EXPECT_TRUE(dlg.GetShowText());
    EXPECT_FALSE(dlg.GetPickFlag());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SymbolDialogTest, BarCodeRefusalsKeepTheDialogOpenWithTheirMessage) {
    struct Case {
        int type;
        std::wstring text;
        unsigned message;
    };
    // Each text breaks one rule. Code 39 accepts lower case, so the underscore is what fails in
    // "abc_1"; the EAN-13 text has 11 digits where 12 pass; the 120 letters are valid characters,
    // so their number is what is refused.
    const Case cases[] = {
        {kCode39, L"", kStrEmptyText},
        {kCode39, L"abc_1", kStrCode39Chars},
        {kCode93, L"abc_1", kStrCode39Chars},
        {kEan13, L"12345678901", kStrEan13Digits},
        {kCode128, L"\u0416", kStrCode128Latin1},
        {kCode39, std::wstring(120, L'A'), kStrBarCodeTooLong},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": message " << c.message);
        // Boxes() reads the whole log, so without this the second row would also see the first
        // row's message.
        Service::Get().ClearLog();
        BarCodeDlg dlg;
        dlg.SetType(c.type);
        dlg.SetText(c.text);
        bool stayedOpen = false;
        const INT_PTR r = Run(dlg, [&](Dialog& d) {
            d.UserPress(IDOK);
            // Read between the two presses, because Cancel closes the dialog and would hide
            // whether OK had been refused.
            stayedOpen = d.IsOpen();
            d.UserPress(IDCANCEL);
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(r, IDCANCEL);
        EXPECT_EQ(Boxes(), std::vector<unsigned>{c.message});
    }
}

TEST_F(SymbolDialogTest, BarCodePickClosesWithoutTestsAndClearsTheSelection) {
    BarCodeDlg dlg;
    dlg.SetText(L"abc_def");
    const INT_PTR r = Run(dlg, [](Dialog& d) {
        d.UserSetText(BarCodeDlg::IDC_SIZE, L"1000");
        d.UserSetText(BarCodeDlg::IDC_MODULE_WIDTH, L"-1");
        // The end position is exclusive: 3 to 7 covers the last four of the seven characters and
        // leaves "abc".
        d.Edit(BarCodeDlg::IDC_TEXT)->SetSel(3, 7);  // "_def" selected
        d.UserPress(BarCodeDlg::IDC_PICK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(dlg.GetPickFlag());
    EXPECT_EQ(dlg.GetText(), L"abc");
    // The size is corrected even on a pick, 1000 becoming 1, while the module width below is not.
    EXPECT_EQ(dlg.GetSize(), 1.0);
    EXPECT_EQ(dlg.GetModuleWidth(), -1.0);  // taken as typed on pick
    EXPECT_TRUE(Boxes().empty());

    // A pick also closes with IDOK when there is no text, a state in which OK is refused with the
    // empty-text message.
    BarCodeDlg empty;
    EXPECT_EQ(Run(empty, [](Dialog& d) { d.UserPress(BarCodeDlg::IDC_PICK); }), IDOK);
    EXPECT_TRUE(empty.GetPickFlag());
    EXPECT_EQ(empty.GetText(), L"");
}

TEST_F(SymbolDialogTest, QrRaisesTheVersionAndShowsTheInformationLine) {
    QrenCodeDlg dlg;
    dlg.SetVersion(1);
    dlg.SetLevel(0);
    dlg.SetSize(2.5);
    dlg.SetText(L"");
    dlg.SetPickFlag(false);
    // 26 + 16 lower-case letters, which are stored as 42 bytes. At level L version 2 holds 32
    // bytes and version 3 holds 53, so the smallest version is 3.
    const std::wstring letters42(L"abcdefghijklmnopqrstuvwxyzabcdefghijklmnop");
    const INT_PTR r = Run(dlg, [&](Dialog& d) {
        EXPECT_EQ(d.GetFocusId(), QrenCodeDlg::IDC_TEXT);
        EXPECT_EQ(d.Edit(QrenCodeDlg::IDC_TEXT)->GetLimitText(), 500);
        EXPECT_EQ(d.Combo(QrenCodeDlg::IDC_VERSION)->GetCount(), 40);
        EXPECT_EQ(d.Combo(QrenCodeDlg::IDC_LEVEL)->GetLBText(3), L"H 30%");
        EXPECT_EQ(d.Combo(QrenCodeDlg::IDC_SIZE)->GetWindowText(), L"2.5");
        const std::wstring emptyLine = d.GetDlgItemText(QrenCodeDlg::IDC_INFO);
        // Looks just for the numbers, length 0 and version 1, because the wording around them
        // comes from the resources.
        EXPECT_NE(emptyLine.find(L"0"), std::wstring::npos);
        EXPECT_NE(emptyLine.find(L"1"), std::wstring::npos);

        d.UserSetText(QrenCodeDlg::IDC_TEXT, letters42);
        // Row n stands for version n + 1, here and in the checks below.
        EXPECT_EQ(d.Combo(QrenCodeDlg::IDC_VERSION)->GetCurSel(), 2);  // "3"
        const std::wstring line = d.GetDlgItemText(QrenCodeDlg::IDC_INFO);
        EXPECT_NE(line.find(L"42"), std::wstring::npos);
        EXPECT_NE(line.find(L"3"), std::wstring::npos);

        d.UserChooseRow(QrenCodeDlg::IDC_VERSION, 1);  // "2": too small, back to "3"
        EXPECT_EQ(d.Combo(QrenCodeDlg::IDC_VERSION)->GetCurSel(), 2);
        d.UserChooseRow(QrenCodeDlg::IDC_LEVEL, 3);    // H needs more room: raised
        const int atH = d.Combo(QrenCodeDlg::IDC_VERSION)->GetCurSel() + 1;
        // At level H version 4 holds 34 bytes and version 5 holds 44, so the 42 bytes raise the
        // version from 3 to 5.
        EXPECT_EQ(atH, MinimalQrVersion(letters42, 3));
        EXPECT_GT(atH, 3);
        d.UserChooseRow(QrenCodeDlg::IDC_LEVEL, 0);    // back to L: not lowered
        EXPECT_EQ(d.Combo(QrenCodeDlg::IDC_VERSION)->GetCurSel() + 1, atH);
        // At level L the text needs version 3, so 6 is larger than necessary; a user's larger
        // choice has to survive until OK.
        d.UserChooseRow(QrenCodeDlg::IDC_VERSION, 5);  // "6" is kept
        EXPECT_EQ(d.Combo(QrenCodeDlg::IDC_VERSION)->GetCurSel(), 5);
        d.UserPress(IDOK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(dlg.GetText(), letters42);
    EXPECT_EQ(dlg.GetLevel(), 0);
    EXPECT_EQ(dlg.GetVersion(), 6);
    EXPECT_EQ(dlg.GetSize(), 2.5);
    EXPECT_FALSE(dlg.GetPickFlag());
}

// The text edit takes at most 500 UTF-16 units, as the edit control counts them: a
// character beyond U+FFFF takes two, and a text is cut before the character that would
// pass the limit.
TEST_F(SymbolDialogTest, QrTextEditStopsAt500Utf16Units) {
    const std::wstring face = L"\U0001F600";
    struct Row {
        std::wstring typed;
        std::wstring kept;
    };
    // In units: 300 faces are 600 and are cut to 250 faces, exactly 500. After 499 letters a face
    // would reach 501, so it is dropped whole and 499 remain. After 498 letters the face just fits
    // at 500, and the "b" is dropped.
    const Row rows[] = {
        {std::wstring(500, L'a'), std::wstring(500, L'a')},
        {std::wstring(501, L'a'), std::wstring(500, L'a')},
        {[&] { std::wstring s; for (int i = 0; i < 300; ++i) s += face; return s; }(),
         [&] { std::wstring s; for (int i = 0; i < 250; ++i) s += face; return s; }()},
        {std::wstring(499, L'a') + face, std::wstring(499, L'a')},
        {std::wstring(498, L'a') + face + L"b", std::wstring(498, L'a') + face},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        QrenCodeDlg dlg;
        std::size_t units = 0;
        Run(dlg, [&](Dialog& d) {
            d.UserSetText(QrenCodeDlg::IDC_TEXT, rows[i].typed);
            // Counted as UTF-16 and not by size(), since a wstring holds the face as one element
            // where wchar_t has 32 bits.
            units = qn::Utf16Length(d.Edit(QrenCodeDlg::IDC_TEXT)->GetWindowText());
            d.UserPress(IDOK);
        });
        EXPECT_EQ(dlg.GetText(), rows[i].kept);
        // At most, not exactly, 500: the row with 499 letters and a face ends one unit short.
        EXPECT_LE(units, 500u);
    }
}

TEST_F(SymbolDialogTest, QrTextNoVersionHoldsIsNotClaimedAsVersion1) {
    QrenCodeDlg dlg;
    dlg.SetLevel(3);
    dlg.SetVersion(4);
    // At level H version 40 holds 1273 bytes, so 1300 fit no version, though they would at level
    // L. SetText is not held to the edit's limit of 500.
    dlg.SetText(std::wstring(1300, L'x'));  // longer than the edit takes: came by picking
    bool stayedOpen = false;
    std::wstring line;
    int version = 0;
    const INT_PTR r = Run(dlg, [&](Dialog& d) {
        line = d.GetDlgItemText(QrenCodeDlg::IDC_INFO);
        version = d.Combo(QrenCodeDlg::IDC_VERSION)->GetCurSel() + 1;
        d.UserPress(IDOK);
        stayedOpen = d.IsOpen();
        d.UserPress(IDCANCEL);
    });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(version, 4);  // not raised, not lowered
    // Version 0 is what MinimalQrVersion returns when nothing fits; the expected line is built
    // with the same formatter and the not-encodable wording.
    EXPECT_EQ(line, FormatQrInformationLine(Str(kStrQrInfoFormat), Str(kStrQrInfoNotEncodable), {1300, 0}));
    EXPECT_NE(line.find(L"1300"), std::wstring::npos);
    EXPECT_EQ(Boxes(), std::vector<unsigned>{kStrQrTooLongForLevel});
}

TEST_F(SymbolDialogTest, QrOkAndPickRules) {
    {
        QrenCodeDlg dlg;
        bool stayedOpen = false;
        Run(dlg, [&](Dialog& d) {
            d.UserPress(IDOK);
            stayedOpen = d.IsOpen();
            d.UserPress(IDCANCEL);
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(Boxes(), std::vector<unsigned>{kStrEmptyText});
    }
    // Zero, a size of 1000 and a text that is no number do not stop OK: each gives size 1.
    for (const wchar_t* size : {L"0", L"1000", L"abc"}) {
        Service::Get().ClearLog();
        QrenCodeDlg dlg;
        // Starts from a size other than 1, so the 1 read back can be neither the old value kept
        // nor a default.
        dlg.SetSize(3);
        dlg.SetText(L"HELLO");
        EXPECT_EQ(Run(dlg, [&](Dialog& d) {
                      d.UserSetText(QrenCodeDlg::IDC_SIZE, size);
                      d.UserPress(IDOK);
                  }),
                  IDOK);
        EXPECT_EQ(dlg.GetSize(), 1.0);
    }
    QrenCodeDlg pick;
    pick.SetText(L"first line");
    EXPECT_EQ(Run(pick, [](Dialog& d) {
                  // Selects all ten characters of "first line", so the pick leaves an empty text.
                  d.Edit(QrenCodeDlg::IDC_TEXT)->SetSel(0, 10);
                  // Just below the 1000 that is replaced by 1 above, so it is kept, fraction
                  // included.
                  d.UserSetText(QrenCodeDlg::IDC_SIZE, L"999.5");
                  d.UserPress(QrenCodeDlg::IDC_PICK);
              }),
              IDOK);
    EXPECT_TRUE(pick.GetPickFlag());
    EXPECT_EQ(pick.GetText(), L"");
    EXPECT_EQ(pick.GetSize(), 999.5);
}
