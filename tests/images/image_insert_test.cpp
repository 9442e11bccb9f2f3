// The image-insert command driven the way the host drives it: created through the
// module's exports, its chooser, name and definition dialogs answered by the scripted UI
// driver, its point and angle services fed with input; images made by the test in every
// accepted format.
#include "image_fixture.h"

#include <cwctype>
#include <numbers>

namespace {

using namespace image_tests;

class ImageInsert : public ImageCommandTest {};

// Every accepted format, the extension in any case: one definition (named after the
// file, embedded) and one placed image at the file's resolution, the insertion point its
// upper left corner, one undo step; no prompt when the dialog leaves nothing open.
TEST_F(ImageInsert, EveryFormatIsPlacedAtItsResolution) {
    struct Row {
        const char* file;
        double dpi;   // written; 0 stores none
        bool stores;  // the format keeps the resolution
    };
    const Row rows[] = {{"a.png", 300, true},  {"b.jpg", 300, true},  {"c.jpeg", 300, true}, {"d.gif", 300, false},
                        {"e.tif", 300, true},  {"f.tiff", 300, true},  {"g.bmp", 0, false},  {"h.dib", 300, true},
                        {"I.JPG", 300, true},  {"j.Tif", 300, true},  {"k.PNG", 0, false}};
    int placed = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::wstring path = File(r.file, 300, 150, r.dpi);
        const double x = 10.0 * placed, y = 100;
        ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(x, y)));
        ASSERT_EQ(RunInsert(path), S_OK);
        EXPECT_FALSE(host->Running());
        ++placed;
        ASSERT_EQ(References().size(), static_cast<std::size_t>(placed));
        ASSERT_EQ(Definitions().size(), static_cast<std::size_t>(placed));
        EXPECT_EQ(UndoSteps(), placed);
        auto def = Definitions().back();
        EXPECT_EQ(qn::images::DefinitionName(def), qn::images::FileStem(path));
        EXPECT_EQ(qn::images::DefinitionPath(def), path);
        EXPECT_TRUE(qn::images::EmbedFlag(def));
        EXPECT_GT(EmbeddedBytes(def), 0u);
        double dpi = -1;
        def->GetXDPI(&dpi);
        if (r.stores) EXPECT_NEAR(dpi, 300, 1.0);
        else EXPECT_EQ(dpi, 0);
        const double w = qn::images::PixelsToMm(300, dpi), h = qn::images::PixelsToMm(150, dpi);
        auto ref = References().back();
        const Corners c = CornersOf(ref);
        EXPECT_DOUBLE_EQ(c.x1, x);
        EXPECT_DOUBLE_EQ(c.y1, y);
        EXPECT_NEAR(c.x0, x, 1e-9);
        EXPECT_NEAR(c.y0, y - h, 1e-9);
        EXPECT_NEAR(c.x2, x + w, 1e-9);
        EXPECT_NEAR(c.y2, y, 1e-9);
        double rw = 0, rh = 0;
        ref->get_ImageWidth(&rw);
        ref->get_ImageHeight(&rh);
        EXPECT_NEAR(rw, w, 1e-9);
        EXPECT_NEAR(rh, h, 1e-9);
    }
    EXPECT_EQ(Calls(CallKind::Prompt), 0);
    EXPECT_EQ(Calls(CallKind::Dialog, kNameDlg), 0);

    // 300 × 150 pixels at 300 dpi measure 25.4 × 12.7 mm; at 0 dpi the 150 dpi default
    // gives 50.8 × 25.4 mm.
    double w = 0, h = 0;
    References()[0]->get_ImageWidth(&w);
    References()[0]->get_ImageHeight(&h);
    EXPECT_NEAR(w, 25.4, 1e-9);
    EXPECT_NEAR(h, 12.7, 1e-9);
    References()[3]->get_ImageWidth(&w);   // the GIF stores no resolution
    References()[3]->get_ImageHeight(&h);
    EXPECT_NEAR(w, 50.8, 1e-9);
    EXPECT_NEAR(h, 25.4, 1e-9);

    // Undo takes the placed image and its new definition away.
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(References().size(), static_cast<std::size_t>(placed - 1));
    EXPECT_EQ(Definitions().size(), static_cast<std::size_t>(placed - 1));
}

// Files that are missing, of another extension or damaged are refused with a message;
// nothing reaches the drawing.
TEST_F(ImageInsert, FilesThatCannotBeImagesAreRefused) {
    const std::wstring png = File("real.png");
    const std::wstring jfif = PathIn("photo.jfif");
    std::filesystem::copy_file(qn::os::NativePath(png), qn::os::NativePath(jfif));
    const std::wstring damaged = PathIn("damaged.png");
    image_files::WriteBytes(qn::os::NativePath(damaged), {0x89, 'P', 'N', 'G', 1, 2, 3});
    for (const std::wstring& path : {jfif, PathIn("missing.png"), qn::FromUtf8(dir.string())}) {
        SCOPED_TRACE(qn::ToUtf8(path));
        qn::ui::Service::Get().ClearLog();
        ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrImageNotFound));
        ASSERT_EQ(RunInsert(path), S_OK);
        EXPECT_FALSE(host->Running());
        const auto& last = qn::ui::Service::Get().Log().back();
        EXPECT_EQ(last.stringId, qn::images::kStrImageNotFound);
        EXPECT_EQ(last.text, AppString(qn::images::kStrImageNotFound) + L": \"" + path + L"\" !");
    }
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrImageUnreadable));
    ASSERT_EQ(RunInsert(damaged), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_TRUE(Definitions().empty());
    EXPECT_TRUE(References().empty());
    EXPECT_EQ(UndoSteps(), 0);
}

// Point, scale and angle on screen: the insertion point is the upper left corner, a
// second point at distance d gives the scale d / width, the image turns about the
// insertion point; a second point on the insertion point is asked again; the angle step
// waits for its service.
TEST_F(ImageInsert, PointScaleAndAngleOnScreen) {
    const std::wstring path = File("p.png");   // 25.4 × 12.7 mm
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, {Check(kScaleOnScreen, 1), Check(kAngleOnScreen, 1), Press(IDOK)}));
    ASSERT_EQ(RunInsert(path), S_OK);
    ASSERT_TRUE(host->Running());
    EXPECT_EQ(host->CurrentPrompt(), AppString(qn::images::kStrInsertPointPrompt));
    Feed(Input::MoveTo(3, 4));
    Feed(Input::At(10, 50));
    EXPECT_EQ(host->CurrentPrompt(), AppString(qn::images::kStrScalePrompt));
    Feed(Input::At(10, 50));   // no size: asked again
    ASSERT_TRUE(host->Running());
    EXPECT_EQ(host->CurrentPrompt(), AppString(qn::images::kStrScalePrompt));
    Feed(Input::At(10 + 50.8 * 0.6, 50 + 50.8 * 0.8));   // distance 50.8: scale 2
    EXPECT_EQ(host->CurrentPrompt(), AppString(qn::images::kStrAnglePrompt));
    Feed(Input::MoveTo(10, 80));   // a cursor move does not place
    ASSERT_TRUE(host->Running());
    EXPECT_TRUE(References().empty());
    Feed(Input::AngleValue(std::numbers::pi / 2));
    EXPECT_FALSE(host->Running());
    ASSERT_EQ(References().size(), 1u);
    const Corners c = CornersOf(References()[0]);
    EXPECT_NEAR(c.x1, 10, 1e-9);
    EXPECT_NEAR(c.y1, 50, 1e-9);
    EXPECT_NEAR(c.x0, 10 + 2 * 12.7, 1e-9);   // lower left: turned a quarter about the insertion point
    EXPECT_NEAR(c.y0, 50, 1e-9);
    EXPECT_NEAR(c.x2, 10, 1e-9);
    EXPECT_NEAR(c.y2, 50 + 2 * 25.4, 1e-9);
    EXPECT_EQ(UndoSteps(), 1);

    // The angle by a point.
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, {Check(kScaleOnScreen, 0), Check(kAngleOnScreen, 1), Press(IDOK)}));
    ASSERT_EQ(RunInsert(path), S_OK);
    Feed(Input::At(0, 0));
    Feed(Input::At(-5, 0));   // 180 degrees
    ASSERT_EQ(References().size(), 2u);
    const Corners d = CornersOf(References()[1]);
    EXPECT_NEAR(d.x2, -25.4, 1e-9);
    EXPECT_NEAR(d.y2, 0, 1e-9);
    EXPECT_NEAR(d.y0, 12.7, 1e-9);
}

// Esc or an interruption at any point step ends the command with nothing placed and no
// new definition.
TEST_F(ImageInsert, EscapeOnScreenPlacesNothing) {
    const std::wstring path = File("p.png");
    for (int step = 1; step <= 3; ++step)
        for (bool interrupt : {false, true}) {
            SCOPED_TRACE(std::to_string(step) + (interrupt ? " interrupt" : " esc"));
            ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, {Check(kScaleOnScreen, 1), Check(kAngleOnScreen, 1), Press(IDOK)}));
            ASSERT_EQ(RunInsert(path), S_OK);
            if (step > 1) Feed(Input::At(0, 0));
            if (step > 2) Feed(Input::At(25.4, 0));
            Feed(interrupt ? Input::Interruption() : Input::Escape());
            EXPECT_FALSE(host->Running());
            EXPECT_TRUE(References().empty());
            EXPECT_TRUE(Definitions().empty());
            EXPECT_EQ(UndoSteps(), 0);
            EXPECT_EQ(host->CurrentPrompt(), L"");
        }
}

// A file the drawing holds reuses its definition without the name dialog; with embed and
// the new-copy check, and the name left as it was, the image gets a separate embedded
// definition named stem_<32 hex digits>, its path that name beside the file.
TEST_F(ImageInsert, AHeldFileReusesItsDefinitionOrMakesASeparateCopy) {
    const std::wstring path = File("logo.png");
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(0, 0)));
    ASSERT_EQ(RunInsert(path), S_OK);
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(50, 0, 1, 0, {Look([](qn::ui::Dialog& d) {
                                                                             // The drawing's definition is chosen.
                                                                             EXPECT_EQ(d.Combo(kCombo)->GetWindowText(), L"logo");
                                                                         })})));
    ASSERT_EQ(RunInsert(path), S_OK);
    ASSERT_EQ(Definitions().size(), 1u);
    ASSERT_EQ(References().size(), 2u);
    ComPtr<IQnDbImage> a, b;
    References()[0]->GetImageDefinition(&a);
    References()[1]->GetImageDefinition(&b);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(Calls(CallKind::Dialog, kNameDlg), 0);

    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(100, 0, 1, 0, {Check(kNewCopy, 1)})));
    ASSERT_EQ(RunInsert(path), S_OK);
    ASSERT_EQ(Definitions().size(), 2u);
    auto copy = Definitions()[1];
    const std::wstring name = qn::images::DefinitionName(copy);
    ASSERT_EQ(name.size(), std::wstring(L"logo_").size() + 32);
    EXPECT_EQ(name.substr(0, 5), L"logo_");
    for (wchar_t ch : name.substr(5)) EXPECT_TRUE(std::iswxdigit(ch) && !std::iswlower(ch));
    EXPECT_EQ(qn::images::DefinitionPath(copy), PathIn(qn::ToUtf8(name) + ".png"));
    EXPECT_EQ(qn::images::DefinitionRelativePath(copy), qn::images::DefinitionPath(copy));
    EXPECT_TRUE(qn::images::EmbedFlag(copy));
    EXPECT_GT(EmbeddedBytes(copy), 0u);
    // The copy shows from its embedded bytes though no file has its path.
    ASSERT_EQ(copy->LoadImage(), S_OK);
    EXPECT_EQ(UndoSteps(), 3);
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(Definitions().size(), 1u);
    EXPECT_EQ(References().size(), 2u);
}

// A new file whose stem other definitions' names hold is offered the next number; the
// name dialog refuses empty names and names a definition or a referenced file has, in
// any case; cancelling it ends the command.
TEST_F(ImageInsert, TheNameDialogKeepsDefinitionNamesUnique) {
    AddDefinition(File("x.png"), L"photo");
    AddDefinition(File("y.png"), L"photo_3");
    const std::wstring path = File("photo.png");
    ui->Push(ScriptedAnswer::DialogRun(kNameDlg, {Look([&](qn::ui::Dialog& d) {
                                                      EXPECT_EQ(d.GetDlgItemText(kNameEdit), L"photo_4");
                                                      EXPECT_NE(d.GetDlgItemText(7704).find(path), std::wstring::npos);
                                                  }),
                                                  SetText(kNameEdit, L"PHOTO_3"), Press(IDOK), SetText(kNameEdit, L"  "),
                                                  Press(IDOK), SetText(kNameEdit, L"Y"), Press(IDOK),
                                                  SetText(kNameEdit, L" Portrait "), Press(IDOK)}));
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrNameTaken));
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrNameEmpty));
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrNameTaken));
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(0, 0)));
    ASSERT_EQ(RunInsert(path), S_OK);
    ASSERT_EQ(Definitions().size(), 3u);
    EXPECT_EQ(qn::images::DefinitionName(Definitions()[2]), L"Portrait");
    EXPECT_EQ(References().size(), 1u);

    // A name without a number is offered the stem with 1; cancel ends the command.
    const std::wstring other = File("sub/Portrait.png");
    ui->Push(ScriptedAnswer::DialogRun(kNameDlg, {Look([](qn::ui::Dialog& d) {
                                                      EXPECT_EQ(d.GetDlgItemText(kNameEdit), L"Portrait_1");
                                                  }),
                                                  Press(IDCANCEL)}));
    ASSERT_EQ(RunInsert(other), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(Definitions().size(), 3u);
    EXPECT_EQ(References().size(), 1u);
}

// The define dialog: the relative path against a saved drawing, switched off again; the
// relative check disabled for a drawing never saved; the new-copy check only with embed;
// the scale check; the checks reach a definition only after OK, inside the insert's undo
// step.
TEST_F(ImageInsert, TheDefineDialogsChecks) {
    const std::wstring image = File("c/x.png");
    // Never saved: no relative path.
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, {Look([](qn::ui::Dialog& d) {
                                                        EXPECT_FALSE(d.GetDlgItem(kRelative)->IsEnabled());
                                                        EXPECT_TRUE(d.GetDlgItem(kNewCopy)->IsEnabled());
                                                    }),
                                                    Press(IDCANCEL)}));
    ASSERT_EQ(RunInsert(image), S_OK);
    EXPECT_TRUE(Definitions().empty());

    const std::wstring drawing = PathIn("b/d.nqf");
    std::filesystem::create_directories(dir / "b");
    ASSERT_EQ(doc->SaveAs(qn::Bstr(drawing).Get()), S_OK);
    ui->Push(ScriptedAnswer::DialogRun(
        kDefineDlg,
        PlaceAt(0, 0, 1, 0,
                {Look([](qn::ui::Dialog& d) { EXPECT_TRUE(d.GetDlgItem(kRelative)->IsEnabled()); }), Check(kRelative, 1),
                 Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.GetDlgItemText(kShownRelative), L"../c/x.png"); }),
                 Check(kRelative, 0),
                 Look([&](qn::ui::Dialog& d) { EXPECT_EQ(d.GetDlgItemText(kShownRelative), image); }),
                 Check(kRelative, 1), Check(kEmbed, 0),
                 Look([](qn::ui::Dialog& d) { EXPECT_FALSE(d.GetDlgItem(kNewCopy)->IsEnabled()); }),
                 Check(kEmbed, 1), Look([](qn::ui::Dialog& d) { EXPECT_TRUE(d.GetDlgItem(kNewCopy)->IsEnabled()); }),
                 Check(kEmbed, 0), Check(kScaleOnScreen, 1),
                 Look([](qn::ui::Dialog& d) {
                     EXPECT_EQ(d.GetDlgItemText(kScale), L"1");
                     EXPECT_FALSE(d.GetDlgItem(kScale)->IsEnabled());
                 }),
                 Check(kScaleOnScreen, 0),
                 Look([](qn::ui::Dialog& d) {
                     EXPECT_EQ(d.GetDlgItemText(kScale), L"1");
                     EXPECT_TRUE(d.GetDlgItem(kScale)->IsEnabled());
                 })})));
    ASSERT_EQ(RunInsert(image), S_OK);
    ASSERT_EQ(Definitions().size(), 1u);
    auto def = Definitions()[0];
    EXPECT_TRUE(qn::images::RelativeFlag(def));
    EXPECT_EQ(qn::images::DefinitionRelativePath(def), L"../c/x.png");
    EXPECT_FALSE(qn::images::EmbedFlag(def));
    EXPECT_EQ(EmbeddedBytes(def), 0u);

    // The drawing's definition: embed checked, then cancelled: nothing changes.
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, {Check(kEmbed, 1), Check(kRelative, 0), Press(IDCANCEL)}));
    ASSERT_EQ(RunInsert(image), S_OK);
    EXPECT_FALSE(qn::images::EmbedFlag(def));
    EXPECT_TRUE(qn::images::RelativeFlag(def));
    // ... and with OK: changed in the insert's undo step, which undo takes back whole.
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(40, 0, 1, 0, {Check(kEmbed, 1), Check(kRelative, 0)})));
    ASSERT_EQ(RunInsert(image), S_OK);
    EXPECT_TRUE(qn::images::EmbedFlag(def));
    EXPECT_GT(EmbeddedBytes(def), 0u);
    EXPECT_FALSE(qn::images::RelativeFlag(def));
    EXPECT_EQ(UndoSteps(), 2);
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_FALSE(qn::images::EmbedFlag(def));
    EXPECT_TRUE(qn::images::RelativeFlag(def));
    EXPECT_EQ(References().size(), 1u);

    // A scale of 0 is refused in the dialog, which stays open.
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, {Check(kPointOnScreen, 0), SetText(kScale, L"0"), Press(IDOK),
                                                    SetText(kScale, L"nan"), Press(IDOK), Press(IDCANCEL)}));
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrScaleNotPositive));
    ui->Push(ScriptedAnswer::Box(IDOK, qn::images::kStrScaleNotPositive));
    ASSERT_EQ(RunInsert(image), S_OK);
    EXPECT_EQ(References().size(), 1u);
}

// The resample option: the definition is resampled to the placed size at its resolution
// (never above the source), inside the insert's undo step.
TEST_F(ImageInsert, ResamplingToThePlacedSize) {
    const std::wstring path = File("big.png", 600, 300, 300);   // 50.8 × 25.4 mm
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(0, 0, 0.5, 0, {Check(kResample, 1)})));
    ASSERT_EQ(RunInsert(path), S_OK);
    auto def = Definitions().at(0);
    EXPECT_EQ(ResampleOf(def), (std::pair<LONG, LONG>{300, 150}));
    LONG w = 0, h = 0;
    def->GetRasterWidth(&w);
    def->GetRasterHeight(&h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 150);
    double rw = 0;
    References()[0]->get_ImageWidth(&rw);
    EXPECT_NEAR(rw, 25.4, 1e-9);   // the placed size
    // Twice the natural size asks for more pixels than the file has: the source's.
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(100, 0, 2, 0, {Check(kResample, 1)})));
    ASSERT_EQ(RunInsert(path), S_OK);
    EXPECT_EQ(ResampleOf(def), (std::pair<LONG, LONG>{600, 300}));
    ComPtr<IQnOperationStack> stack;
    session->GetOperationStack(&stack);
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_EQ(ResampleOf(def), (std::pair<LONG, LONG>{300, 150}));
    ASSERT_EQ(stack->Undo(), S_OK);
    EXPECT_TRUE(Definitions().empty());
}

// The chooser: its preview template and hook, the filter of the eight formats; its
// choice is inserted. Cancelled, nothing is added and no definition stays alive.
TEST_F(ImageInsert, TheChooserWithItsPreview) {
    const std::wstring path = File("chosen.png");
    ui->Push(ScriptedAnswer::FileWith(path, {Check(2081, 0), Check(2081, 1)}));
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, PlaceAt(0, 0, 1, 0, {Look([this](qn::ui::Dialog& d) {
                                                                         // The quadrants, centred in the preview.
                                                                         EXPECT_EQ(PictureAt(d, kDefinePreview, 70, 60), QnRGB(255, 0, 0));
                                                                         EXPECT_EQ(PictureAt(d, kDefinePreview, 170, 60), QnRGB(0, 255, 0));
                                                                         EXPECT_EQ(PictureAt(d, kDefinePreview, 170, 120), QnRGB(255, 255, 255));
                                                                     })})));
    ASSERT_EQ(RunInsert(), S_OK);
    EXPECT_EQ(References().size(), 1u);
    const qn::ui::LogEntry* chooser = nullptr;
    for (const auto& e : qn::ui::Service::Get().Log())
        if (e.kind == CallKind::FileOpen) chooser = &e;
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->templateId, 320u);
    const DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_EXPLORER;
    EXPECT_EQ(chooser->boxType & flags, flags);

    ui->Push(ScriptedAnswer::Cancel(CallKind::FileOpen));
    ASSERT_EQ(RunInsert(), S_OK);
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(References().size(), 1u);
    EXPECT_EQ(Definitions().size(), 1u);
}

// The options carry over to the next run through the state stream; the first run takes
// the resample option from the drafting configuration.
TEST_F(ImageInsert, OptionsCarryOverBetweenRuns) {
    ComPtr<IQnCfgDraft> draft = DraftConfiguration();
    ASSERT_TRUE(draft);
    draft->PutValue(qn::Bstr(qn::images::kCfgImageResample).Get(), *qn::Variant::FromBool(true));
    const std::wstring path = File("s.png");
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, {Look([](qn::ui::Dialog& d) { EXPECT_EQ(d.IsDlgButtonChecked(kResample), 1); }),
                                                    Check(kResample, 0), Check(kPointOnScreen, 0), SetText(kX, L"5"),
                                                    SetText(kY, L"6"), SetText(kScale, L"2"), SetText(kAngle, L"30"),
                                                    Press(IDOK)}));
    ASSERT_EQ(RunInsert(path), S_OK);
    ASSERT_EQ(References().size(), 1u);
    ui->Push(ScriptedAnswer::DialogRun(kDefineDlg, {Look([](qn::ui::Dialog& d) {
                                                        EXPECT_EQ(d.IsDlgButtonChecked(kResample), 0);
                                                        EXPECT_EQ(d.IsDlgButtonChecked(kPointOnScreen), 0);
                                                        EXPECT_EQ(d.GetDlgItemText(kX), L"5");
                                                        EXPECT_EQ(d.GetDlgItemText(kY), L"6");
                                                        EXPECT_EQ(d.GetDlgItemText(kScale), L"2");
                                                        EXPECT_EQ(d.GetDlgItemText(kAngle), L"30");
                                                    }),
                                                    Press(IDCANCEL)}));
    ASSERT_EQ(RunInsert(path), S_OK);
    EXPECT_EQ(References().size(), 1u);
}

}  // namespace
