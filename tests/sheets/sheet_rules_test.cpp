// The layout-sheet rules: the move-or-copy split, labels, the default viewport and the
// preview windows, display names and markers, the chooser's maps, rows and proposals.
#include <gtest/gtest.h>

#include <limits>

#include "sheets/sheet_rules.h"

namespace qn::sheets {
namespace {

// Pins the sheet rules down as free functions called with fixed input, with no fixture, so no
// state passes from one test to another. The split and extents tests walk tables of input and
// wanted result and trace the row index, so a failure names its row. The other tests call the
// functions directly. Only the chooser's rules are chained: the map built from tabs and sheet
// names is what the row order is computed from.
TEST(SheetRules, MoveCopySplitsAtTheLastTwoColons) {
    struct Row {
        const wchar_t* init;
        const wchar_t* source;
        const wchar_t* copy;
        const wchar_t* tail;
        bool noCopy;
    };
    // The split runs from the right: in "Layout:1:Y:x" the last colon cuts off "x", the one before
    // it "Y", and the source keeps its own colon. With one colon the source stays empty; with none
    // the whole text is the tail. Only a capital N as the copy part means no copy.
    const Row rows[] = {
        {L"A:B:F", L"A", L"B", L"F", false},
        {L"Layout:1:Y:x", L"Layout:1", L"Y", L"x", false},
        {L"Sheet:N:0", L"Sheet", L"N", L"0", true},
        {L"Sheet:n:0", L"Sheet", L"n", L"0", false},
        {L"plain", L"", L"", L"plain", false},
        {L"N:0", L"", L"N", L"0", true},
        {L"::", L"", L"", L"", false},
        {L"", L"", L"", L"", false},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        const MoveCopyInit s = SplitMoveCopyInit(rows[i].init);
        EXPECT_EQ(s.source, rows[i].source);
        EXPECT_EQ(s.copy, rows[i].copy);
        EXPECT_EQ(s.tail, rows[i].tail);
        EXPECT_EQ(s.NoCopy(), rows[i].noCopy);
    }
}

TEST(SheetRules, LabelsWindowsAndSquares) {
    EXPECT_EQ(InsertedTabLabel(0), L"Paper0");
    EXPECT_EQ(InsertedTabLabel(12), L"Paper12");
    EXPECT_EQ(InsertedTabLabel(-3), L"Paper-3");

    // The window grows by 5 on each side, so the width is 100 + 2 * 5 = 110 and the height 50 + 2
    // * 5 = 60.
    const Window2D preview = SheetPreviewWindow({0, 0, 100, 50});
    EXPECT_DOUBLE_EQ(preview.x, -5);
    EXPECT_DOUBLE_EQ(preview.y, -5);
    EXPECT_DOUBLE_EQ(preview.w, 110);
    EXPECT_DOUBLE_EQ(preview.h, 60);

    // The window is centred on the origin: x runs from -297 to -297 + 594 = 297.
    const Window2D copied = CopiedSheetView(297, 210, 2);
    EXPECT_DOUBLE_EQ(copied.x, -297);
    EXPECT_DOUBLE_EQ(copied.y, -210);
    EXPECT_DOUBLE_EQ(copied.w, 594);
    EXPECT_DOUBLE_EQ(copied.h, 420);

    // The rectangle is given by two corners. The square sits at their midpoint and takes the
    // longer side: 10 to 20 by -40 to 60 gives 100.
    ViewportSquare sq = DefaultViewportSquare({0, 0, 420, 297});
    EXPECT_DOUBLE_EQ(sq.cx, 210);
    EXPECT_DOUBLE_EQ(sq.cy, 148.5);
    EXPECT_DOUBLE_EQ(sq.size, 420);
    sq = DefaultViewportSquare({10, -40, 20, 60});
    EXPECT_DOUBLE_EQ(sq.size, 100);
    EXPECT_DOUBLE_EQ(DefaultViewportSquare({0, 0, 5, 5}).size, 5);
}

TEST(SheetRules, ModelExtentsFallBackOnEmptyInfiniteOrInvertedBoxes) {
    const Rect fallback{0, 0, 420, 297};
    const double inf = 1e20, tol = 1e-10;
    struct Row {
        std::optional<Rect> box;
        Rect want;
    };
    // The NaN row matters because comparisons with NaN are false, so a plain "x2 < x1" check would
    // let that box through.
    const Row rows[] = {
        {std::nullopt, fallback},
        {Rect{1, 2, 3, 4}, Rect{1, 2, 3, 4}},
        {Rect{-inf, 0, 10, 10}, fallback},
        {Rect{0, 0, 10, inf}, fallback},
        {Rect{5, 0, 1, 10}, fallback},
        {Rect{0, 0, std::numeric_limits<double>::quiet_NaN(), 1}, fallback},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        const Rect r = ModelExtents(rows[i].box, fallback, inf, tol);
        // These two coordinates suffice to tell the results apart: each rejected box differs from
        // the fallback in x1 or y2.
        EXPECT_DOUBLE_EQ(r.x1, rows[i].want.x1);
        EXPECT_DOUBLE_EQ(r.y2, rows[i].want.y2);
    }
}

TEST(SheetRules, NamesAndMarkers) {
    EXPECT_EQ(ChooserDisplayName(L"MODEL", L"Model space"), L"Model space");
    EXPECT_EQ(ChooserDisplayName(L"Layout1", L"Model space"), L"Layout1");
    // The switch prompt compares exactly with "model" and "Model".
    EXPECT_EQ(PromptDisplayName(L"model", L"M"), L"M");
    EXPECT_EQ(PromptDisplayName(L"Model", L"M"), L"M");
    // Unlike the chooser, which replaces "MODEL" too, the prompt leaves this casing alone.
    EXPECT_EQ(PromptDisplayName(L"MODEL", L"M"), L"MODEL");
    EXPECT_EQ(RenameMarkerMessage(L"**samename**"), kStrSameName);
    EXPECT_EQ(RenameMarkerMessage(L"**InvalideName**"), kStrInvalidName);
    EXPECT_EQ(RenameMarkerMessage(L"Plan"), 0u);
    EXPECT_EQ(RenameMarkerMessage(L"*SAMENAME*"), 0u);
}

TEST(SheetRules, LabelMapAndRows) {
    // Tabs labelled with any letter case; the first sheet of a name wins.
    const std::vector<std::wstring> labels{L"Model", L"layout1", L"Plan"};
    const std::vector<std::wstring> names{L"Model", L"Layout1", L"Extra", L"Plan", L"Plan"};
    // Keys take the sheet's spelling and values are tab indices, so "Layout1" finds the tab
    // "layout1" at 1.
    const auto map = BuildTabLabelMap(labels, names);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(L"Model"), 0);
    EXPECT_EQ(map.at(L"Layout1"), 1);
    EXPECT_EQ(map.at(L"Plan"), 2);
    // "Extra" has no tab: it goes in at its place in the walk (2) and later insertions at
    // that index push it down; both sheets named "Plan" go in at 2.
    const auto rows = ChooserRows(names, map);
    // The rows grow as 0 1, then 0 1 2, then 0 1 3 2, then 0 1 4 3 2.
    const std::vector<int> want{0, 1, 4, 3, 2};
    EXPECT_EQ(rows, want);
}

TEST(SheetRules, CompletionProposals) {
    const std::vector<std::wstring> keys{L"Detail", L"Layout1", L"Layout2", L"layout3", L"Model"};   // ordinal order
    // The typed text may match inside a key, but case counts: "L" leaves out "layout3".
    EXPECT_EQ(CompletionProposals(keys, L"ay"), (std::vector<std::wstring>{L"Layout1", L"Layout2", L"layout3"}));
    EXPECT_EQ(CompletionProposals(keys, L"L"), (std::vector<std::wstring>{L"Layout1", L"Layout2"}));
    EXPECT_TRUE(CompletionProposals(keys, L"Layout1").empty());   // a complete name: nothing
    EXPECT_TRUE(CompletionProposals(keys, L"").empty());
    EXPECT_TRUE(CompletionProposals(keys, L"zz").empty());
    // An index of -1 means nothing is chosen yet, so stepping forward starts at the first proposal
    // and stepping back at the last.
    EXPECT_EQ(NextProposal(-1, 1, 3), 0);
    EXPECT_EQ(NextProposal(-1, -1, 3), 2);
    EXPECT_EQ(NextProposal(2, 1, 3), 0);
    EXPECT_EQ(NextProposal(0, -1, 3), 2);
    EXPECT_EQ(NextProposal(0, 1, 0), -1);
}

}  // namespace
}  // namespace qn::sheets
