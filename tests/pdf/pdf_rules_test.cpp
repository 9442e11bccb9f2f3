// The PDF commands' rules: file names and paths, the reuse rule's path resolution, page
// texts, the insert command's scale and angle rules, its saved state (damaged states
// refused), the thumbnail layout, the snap switch and the edit object's modes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "pdf/pdf_rules.h"
#include "qn/comtypes.h"
#include "qn/comapi.h"

using namespace qn::pdf;

// Sets up real files in the test's temp folder, so the existence check is made against the disk
// and the extension check against the text alone. Each stream is a temporary that closes at the
// end of its statement, so the files are complete before the checks run.
TEST(PdfRules, FileNamesAndExistingPdfFiles) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "pdf_rules";
    // A folder whose name ends in .pdf passes the extension check but must fail as an existing
    // file, so existence alone is not enough.
    std::filesystem::create_directories(dir / "folder.pdf");
    std::ofstream(dir / "a.PdF") << "x";
    std::ofstream(dir / "b.txt") << "x";
    auto w = [&](const char* n) { return qn::FromUtf8((dir / n).string()); };
    struct Row {
        std::wstring path;
        bool pdf, existing;
    } rows[] = {
        {w("a.PdF"), true, true}, {w("b.txt"), false, false},       {w("missing.pdf"), true, false},
        {w("folder.pdf"), true, false}, {L"", false, false},       {L".pdf", true, false},
        {L"x.pdfx", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(qn::ToUtf8(r.path));
        EXPECT_EQ(HasPdfExtension(r.path), r.pdf);
        EXPECT_EQ(IsExistingPdfFile(r.path), r.existing);
    }
    EXPECT_EQ(PdfFileName(L"/a/b/c.pdf"), L"c.pdf");
    EXPECT_EQ(PdfFileName(L"sub\\c.pdf"), L"c.pdf");
    EXPECT_EQ(PdfFileName(L"c.pdf"), L"c.pdf");
}

TEST(PdfRules, StoredPathsResolveAgainstTheDrawingsFolderAndPagesCompareWithCase) {
    struct Row {
        const wchar_t *drawing, *stored, *resolved;
    } rows[] = {
        {L"/dwg/x.nqf", L"sub/a.pdf", L"/dwg/sub/a.pdf"},
        {L"/dwg/x.nqf", L"./a.pdf", L"/dwg/a.pdf"},
        {L"/dwg/x.nqf", L"../a.pdf", L"/a.pdf"},
        {L"/dwg/x.nqf", L"sub\\a.pdf", L"/dwg/sub/a.pdf"},
        {L"/dwg/x.nqf", L"/other/a.pdf", L"/other/a.pdf"},
        {L"", L"sub/a.pdf", L"sub/a.pdf"},
    };
    // Backslashes count as separators and dot parts are folded away: "../a.pdf" beside /dwg/x.nqf
    // gives /a.pdf. An absolute path ignores the drawing, and an unsaved drawing (empty path)
    // leaves the stored path relative.
    for (const Row& r : rows) {
        SCOPED_TRACE(qn::ToUtf8(r.stored));
        EXPECT_EQ(ResolvePdfPath(r.drawing, r.stored), r.resolved);
    }
    // The stored path is resolved before the comparison, so "./a.pdf" and "/dwg/a.pdf" are the
    // same file; the page text must then match as well.
    EXPECT_TRUE(SamePdfPage(L"/dwg/x.nqf", L"./a.pdf", L"1", L"/dwg/a.pdf", L"1"));
    EXPECT_FALSE(SamePdfPage(L"/dwg/x.nqf", L"./a.pdf", L"1", L"/dwg/a.pdf", L"2"));
    EXPECT_FALSE(SamePdfPage(L"/dwg/x.nqf", L"/dwg/A.pdf", L"1", L"/dwg/a.pdf", L"1")) << "another letter case differs";
    // Page indexes count from 0, the stored page texts from 1.
    EXPECT_EQ(PageText(0), L"1");
    EXPECT_EQ(PageText(41), L"42");
}

TEST(PdfRules, ScalesAnglesAndPages) {
    const double tol = 1e-10;
    // A size below the tolerance falls back to kTrueScale and a sign is dropped: -2 gives 2, while
    // 1e-12 is under 1e-10. NaN needs care in the rule, since each ordered comparison with it is
    // false.
    EXPECT_EQ(TypedScale(0, tol), kTrueScale);
    EXPECT_EQ(TypedScale(-2, tol), 2);
    EXPECT_EQ(TypedScale(1e-12, tol), kTrueScale);
    EXPECT_EQ(TypedScale(std::numeric_limits<double>::quiet_NaN(), tol), kTrueScale);
    // The distance's size over the page width: |-10| / 4 = 2.5. A zero on either side gives no
    // value instead of 0 or infinity.
    EXPECT_EQ(ScaleFromDistance(-10, 4).value(), 2.5) << "left of the insertion point as to its right";
    EXPECT_FALSE(ScaleFromDistance(0, 4)) << "a second point on the insertion point asks again";
    EXPECT_FALSE(ScaleFromDistance(10, 0));
    // Straight down is -90 degrees from atan2, and the rule reports it as 270.
    EXPECT_NEAR(AngleDegreesTo(0, 0, 0, -1), 270, 1e-9);
    EXPECT_NEAR(AngleDegreesTo(1, 1, 2, 2), 45, 1e-9);
    // An empty selection still yields one entry, page 0 with the placeholder width, so a caller
    // can rely on a first page.
    auto none = PagesFromSelection({});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].index, 0);
    EXPECT_EQ(none[0].width, kPlaceholderWidth);
    auto three = PagesFromSelection({0, 2, 5});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2].index, 5);
}

TEST(PdfRules, TheSavedStateRoundTripsAndADamagedOneIsRefused) {
    InsertState s;
    s.pointOnScreen = 0, s.scaleOnScreen = 1, s.angleOnScreen = 1;
    s.x = 12.5, s.y = -3, s.scale = 10, s.angle = 30;
    auto bytes = EncodeInsertState(s);
    // Three switches of 4 bytes and four doubles of 8 make 12 + 32 = 44, with no padding between
    // them.
    ASSERT_EQ(bytes.size(), 44u);
    auto back = DecodeInsertState(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scaleOnScreen, 1);
    EXPECT_EQ(back->x, 12.5);
    EXPECT_EQ(back->angle, 30);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The values stand in the order three switches, x, y, scale, angle. Each row spoils one of
    // them, so an accepted row points at the check that is lacking.
    struct Row {
        const char* name;
        InsertState state;
    } bad[] = {
        {"NaN point", {1, 0, 0, nan, 0, 25.4, 0}},
        {"scale 0", {1, 0, 0, 0, 0, 0, 0}},
        {"negative scale", {1, 0, 0, 0, 0, -1, 0}},
        {"infinite angle", {1, 0, 0, 0, 0, 25.4, std::numeric_limits<double>::infinity()}},
        {"switch 2", {2, 0, 0, 0, 0, 25.4, 0}},
    };
    for (const Row& r : bad) {
        SCOPED_TRACE(r.name);
        auto b = EncodeInsertState(r.state);
        EXPECT_FALSE(DecodeInsertState(b.data(), b.size()));
    }
    EXPECT_FALSE(DecodeInsertState(bytes.data(), 43)) << "a short state";
}

TEST(PdfRules, ThumbnailsThreeToARowReserveTheScrollBarFromTenPages) {
    // With a gap of 4 and a bar of 17, the width loses four gaps: (372 - 16) / 3 = 118 for 9
    // pages, and (372 - 17 - 16) / 3 = 113 for 10. The row pitch comes from the height, 324 / 3 +
    // 4 = 112, and does not change.
    struct Row {
        int pages, side, spacingY;
    } rows[] = {{9, (372 - 16) / 3, (336 - 12) / 3 + 4}, {10, (372 - 17 - 16) / 3, (336 - 12) / 3 + 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pages);
        auto l = LayoutThumbnails(372, 336, r.pages, 4, 17);
        EXPECT_EQ(l.imageSide, r.side);
        EXPECT_EQ(l.spacingX, r.side + 4);
        EXPECT_EQ(l.spacingY, r.spacingY);
    }
    // The gaps alone exceed a width of 5, so the side would turn negative; it is held at 1.
    EXPECT_EQ(LayoutThumbnails(5, 5, 1, 4, 17).imageSide, 1);
    // Rows of 3 bytes a pixel are rounded up to a multiple of 4: 3 becomes 4, and 15 becomes 16.
    EXPECT_EQ(Dib24Stride(1), 4);
    EXPECT_EQ(Dib24Stride(5), 16);
}

TEST(PdfRules, SnapSwitchAndEditModes) {
    // VARIANT_TRUE is -1, not 1, so the flip cannot be a plain logical "not" of the value.
    EXPECT_EQ(FlipPdfSnap(VARIANT_TRUE), VARIANT_FALSE);
    EXPECT_EQ(FlipPdfSnap(VARIANT_FALSE), VARIANT_TRUE);
    EXPECT_EQ(FlipPdfSnap(1), VARIANT_TRUE) << "a value other than -1 and 0 counts as off";
    for (LONG mode : {0, 1}) EXPECT_EQ(PdfEditModeResult(mode), S_OK) << mode;
    for (LONG mode : {-1, 2, 32}) EXPECT_EQ(PdfEditModeResult(mode), E_FAIL) << mode;
}
