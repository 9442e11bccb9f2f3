// The pure rules of the coordinate-system commands, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ucs_rules.h"

using namespace qn::sheets;

namespace {

TEST(UcsRules, ThePreviewIconSizeScalesWithTheDisplayRoundedHalfUp) {
    struct Case {
        long size;
        double scale;
        long want;
    };
    const Case cases[] = {
        {5, 1.0, 5},  {5, 1.5, 8},   {5, 1.25, 6},  {7, 1.5, 11},         {95, 2.0, 190},
        {5, 0.5, 3},  {5, 0.0, 5},   {5, -1.0, 5},  {5, std::nan(""), 5}, {5, HUGE_VAL, 5},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ScaleIconSize(cases[i].size, cases[i].scale), cases[i].want);
    }
}

// What the icon dialog reads is what it writes: a sheet holding 1 (a new sheet) or -1
// shows the flag on, 0 off; the dialog writes -1 and 0.
TEST(UcsRules, TheSheetFlagsReadByTheRuleTheyAreWrittenBy) {
    for (long flag : {1L, -1L, 2L}) {
        SCOPED_TRACE(flag);
        EXPECT_TRUE(SheetFlagOn(flag));
    }
    EXPECT_FALSE(SheetFlagOn(0));
    EXPECT_EQ(SheetFlagValue(true), -1);
    EXPECT_EQ(SheetFlagValue(false), 0);
    for (bool on : {true, false}) EXPECT_EQ(SheetFlagOn(SheetFlagValue(on)), on);
}

TEST(UcsRules, TheLineWidthIsNeverWrittenOutsideOneToThree) {
    struct Row {
        long width;
        int row;
    };
    for (Row r : {Row{1, 0}, Row{2, 1}, Row{3, 2}, Row{0, 0}, Row{-5, 0}, Row{4, 2}, Row{99, 2}}) {
        SCOPED_TRACE(r.width);
        EXPECT_EQ(LineWidthRow(r.width), r.row);
    }
    struct Back {
        int row;
        long current, want;
    };
    for (Back b : {Back{0, 3, 1}, Back{2, 1, 3}, Back{-1, 2, 2}, Back{-1, 0, 1}, Back{-1, 9, 3}, Back{3, 2, 2}}) {
        SCOPED_TRACE(b.row * 100 + b.current);
        EXPECT_EQ(LineWidthFromRow(b.row, b.current), b.want);
    }
}

// Rows are found by their whole name (not by a prefix), without regard to case; a row
// whose name carries a "*" is found by what follows it.
TEST(UcsRules, RowsAreFoundByWholeName) {
    const std::vector<std::wstring> rows = {L"World", L"AB", L"A", L"*W1", L"Side"};
    struct Case {
        const wchar_t* name;
        int row;
    };
    for (Case c : {Case{L"A", 2}, Case{L"ab", 1}, Case{L"W1", 3}, Case{L"*W1", 3}, Case{L"Si", -1}, Case{L"", -1},
                   Case{L"world", 0}}) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        EXPECT_EQ(FindRowByName(rows, c.name), c.row);
    }
    EXPECT_EQ(ShownUcsName(L"*W1"), L"W1");
    EXPECT_EQ(ShownUcsName(L"a*b*c"), L"b*c");
    EXPECT_EQ(ShownUcsName(L"plain"), L"plain");
    EXPECT_TRUE(SameNameNoCase(L"World", L"WORLD"));
    EXPECT_FALSE(SameNameExact(L"World", L"WORLD"));
}

TEST(UcsRules, MessagesTakeTheNameInPlaceOfTheirPlaceholder) {
    EXPECT_EQ(FormatWithName(L"The name \"%s\" is reserved.", L"World"), L"The name \"World\" is reserved.");
    EXPECT_EQ(FormatWithName(L"100%% %s and %s", L"x"), L"100% x and %s");
    EXPECT_EQ(FormatWithName(L"no placeholder", L"x"), L"no placeholder");
    EXPECT_EQ(FormatWithName(L"ends in %", L"x"), L"ends in %");
}

// The switch goes to the next live member after the current one and wraps round to the
// first live one; dead members are stepped over, the head too.
TEST(UcsRules, TheNextSystemWrapsAndSkipsDeadMembers) {
    struct Case {
        std::vector<bool> live;
        int current, want;
    };
    const Case cases[] = {
        {{true, true, true}, 2, 0},         // A B C, C current: A
        {{true, true, true}, 1, 2},         // B current: C
        {{true, true, true}, -1, 0},        // the world system: the first
        {{false, true, true}, 2, 1},        // a dead head is stepped over
        {{true, false, true}, 0, 2},        // so is a dead member in between
        {{true, true, false}, 1, 0},        // and a dead tail
        {{true, false, false}, 0, 0},       // the only live one stays
        {{false, true, false}, 1, 1},
        {{true, true}, 1, 0},
        {{false, false}, 0, -1},            // none is live
        {{}, -1, -1},
        {{true, true, true}, 7, 0},         // a current member beyond the list
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(NextUcsIndex(cases[i].live, cases[i].current), cases[i].want);
    }
}

}  // namespace
