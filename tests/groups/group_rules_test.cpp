// The group rules on plain values: the name rules of the name dialog and of the manager's
// rename, the "*A" numbering, the whole numbers of the swap fields, the member swaps and
// the split of a pick by the groups that hold its objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "group_rules.h"

using namespace qn::groups;

namespace {

TEST(GroupNameRules, DialogAndRenameTable) {
    // The list holds an empty name, yet an empty text must be reported as invalid and not as a
    // duplicate, so the form of the name is tested before the list is searched.
    const std::vector<std::wstring> existing = {L"AB", L"DOORS", L""};
    struct Row {
        const char* what;
        std::wstring typed;
        NameCheckMode mode;
        std::wstring oldName;
        // 0 means that the name is accepted.
        unsigned message;
        std::wstring stored;
    } rows[] = {
        {"typed in lower case, stored upper", L"ab2", NameCheckMode::Dialog, L"", 0, L"AB2"},
        {"trimmed in the dialog", L"  ab2\t", NameCheckMode::Dialog, L"", 0, L"AB2"},
        {"not trimmed in the rename", L" ab2 ", NameCheckMode::Rename, L"", kStrInvalidName, L""},
        {"empty", L"", NameCheckMode::Dialog, L"", kStrInvalidName, L""},
        {"blanks only", L"   ", NameCheckMode::Dialog, L"", kStrInvalidName, L""},
        {"leading asterisk", L"*ab", NameCheckMode::Dialog, L"", kStrInvalidName, L""},
        {"asterisk further in", L"a*b", NameCheckMode::Dialog, L"", 0, L"A*B"},
        {"a blank inside", L"a b", NameCheckMode::Dialog, L"", kStrInvalidName, L""},
        {"a tab inside is not tested", L"a\tb", NameCheckMode::Dialog, L"", 0, L"A\tB"},
        {"31 characters", std::wstring(31, L'x'), NameCheckMode::Dialog, L"", 0, std::wstring(31, L'X')},
        {"32 characters", std::wstring(32, L'x'), NameCheckMode::Dialog, L"", kStrInvalidName, L""},
        {"a character beyond U+FFFF counts twice", std::wstring(30, L'x') + L"\U0001F600", NameCheckMode::Dialog, L"",
         kStrInvalidName, L""},
        {"duplicate after upper-casing", L"ab", NameCheckMode::Dialog, L"", kStrDuplicateName, L"AB"},
        {"the old name is no duplicate", L"ab", NameCheckMode::Dialog, L"AB", 0, L"AB"},
        {"the old name compares case-sensitively", L"ab", NameCheckMode::Dialog, L"ab", kStrDuplicateName, L"AB"},
        {"the rename tests its own name too", L"doors", NameCheckMode::Rename, L"DOORS", kStrDuplicateName, L"DOORS"},
        {"the invalid rule comes first", L"*AB", NameCheckMode::Dialog, L"", kStrInvalidName, L""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const NameCheck check = CheckGroupName(r.typed, r.mode, existing, r.oldName);
        EXPECT_EQ(check.messageId, r.message);
        // A duplicate still gives back the upper-case name it was compared as, so "ab" yields AB
        // together with the message. For an invalid name the result is not compared, and the empty
        // text in those rows is a filler.
        if (r.message != kStrInvalidName) EXPECT_EQ(check.name, r.stored);
    }
}

// Covers the OK of the name dialog, where the description is trimmed along with the name. With the
// unnamed box ticked, the typed name is not checked at all, so "*junk" passes and the next number
// after *A4 is used.
TEST(GroupNameRules, TheDialogsOkTrimsBothAndNumbersUnnamedGroups) {
    NameDialogAnswer a = NameDialogOk(L" door ", L"  front  ", false, {}, L"");
    EXPECT_EQ(a.messageId, 0u);
    EXPECT_EQ(a.name, L"DOOR");
    EXPECT_EQ(a.description, L"front");
    // Unnamed: whatever the name edit holds, the name is generated.
    a = NameDialogOk(L"*junk", L" d ", true, {L"*A4"}, L"");
    EXPECT_EQ(a.messageId, 0u);
    EXPECT_EQ(a.name, L"*A5");
    EXPECT_EQ(a.description, L"d");
    EXPECT_EQ(NameDialogOk(L"a b", L"", false, {}, L"").messageId, kStrInvalidName);
}

TEST(UnnamedGroupNumbering, NextNumberTable) {
    struct Row {
        const char* what;
        std::vector<std::wstring> names;
        std::wstring next;
    } rows[] = {
        {"no groups", {}, L"*A1"},
        {"numbers, text, negatives and others", {L"*A2", L"*AX", L"*A-4", L"B"}, L"*A3"},
        {"the largest, not the last", {L"*A3", L"*A10", L"*A9"}, L"*A11"},
        {"case-sensitive prefix", {L"*a7", L"*A1"}, L"*A2"},
        {"text after the digits", {L"*A12abc"}, L"*A13"},
        {"leading blanks and a plus sign", {L"*A  +5"}, L"*A6"},
        {"leading zeros", {L"*A007"}, L"*A8"},
        {"a name of two characters", {L"*A"}, L"*A1"},
        {"past the 32-bit range", {L"*A2147483647"}, L"*A2147483648"},
        {"never overflows", {L"*A99999999999999999999999"}, L"*A100000000000000000000000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The next name is the largest number found after "*A" plus one, or 1 if there is none.
        // For *A2, *AX, *A-4 and B the largest is 2, which gives *A3. The last rows go beyond what
        // 32 and 64 bits hold, so the number must not wrap round.
        EXPECT_EQ(NextUnnamedGroupName(r.names), r.next);
    }
}

TEST(UnnamedGroupNumbering, TheNextNameIsAlwaysNew) {
    // Starts at the largest signed 32-bit value, so the first new name already lies past it. Each
    // result joins the list, so the three rounds must give three different names.
    std::vector<std::wstring> names = {L"*A2147483647"};
    for (int i = 0; i < 3; ++i) {
        const std::wstring next = NextUnnamedGroupName(names);
        EXPECT_EQ(std::count(names.begin(), names.end(), next), 0);
        names.push_back(next);
    }
}

TEST(SwapFields, WholeNumbersOnly) {
    struct Row {
        std::wstring text;
        std::optional<long long> value;
    } rows[] = {
        {L"3", 3}, {L" 12 ", 12}, {L"+2", 2}, {L"-1", -1}, {L"007", 7}, {L"", std::nullopt}, {L"  ", std::nullopt},
        {L"abc", std::nullopt}, {L"1x", std::nullopt}, {L"1.5", std::nullopt}, {L"-", std::nullopt},
        {L"99999999999999999999", 999'999'999'999'999'999LL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Text that is not wholly a number gives no value, but a number with too many digits is
        // cut to 999,999,999,999,999,999. As an index it is then refused for being too large, not
        // for being unreadable.
        EXPECT_EQ(ParseWholeNumber(r.text), r.value);
    }
}

// Treats each character as a member, so a reordered group can be read as a word. A refused plan
// leaves the word as it was.
std::wstring Swapped(const std::wstring& members, const SwapFields& fields) {
    std::vector<wchar_t> items(members.begin(), members.end());
    ApplySwaps(items, PlanMemberSwaps(items.size(), fields));
    return {items.begin(), items.end()};
}

TEST(MemberSwaps, PlansTable) {
    struct Row {
        const char* what;
        std::wstring members;
        // The fields are from, to and number, and they are checked in that order, so {9, 9, 9}
        // reports from alone. Indexes run from 0 to the count less one, and the number from 1 to
        // the count less one.
        SwapFields fields;
        unsigned status;
        SwapField wrong;
        std::wstring after;
    } rows[] = {
        {"the worked example", L"ABCDE", {L"1", L"2", L"3"}, kStrSwapped, SwapField::None, L"AEBCD"},
        {"from = to swaps a member with itself first", L"ABCDE", {L"2", L"2", L"2"}, kStrSwapped, SwapField::None, L"ABDCE"},
        {"runs out at the last index", L"ABCDE", {L"0", L"3", L"4"}, kStrSwapped, SwapField::None, L"EBCAD"},
        {"number equal to the count", L"ABCDE", {L"0", L"1", L"5"}, kStrBadNumber, SwapField::Number, L"ABCDE"},
        {"number 0", L"ABCDE", {L"0", L"1", L"0"}, kStrBadNumber, SwapField::Number, L"ABCDE"},
        {"from past the end", L"ABCDE", {L"5", L"1", L"1"}, kStrBadFrom, SwapField::From, L"ABCDE"},
        {"from empty", L"ABCDE", {L"", L"1", L"1"}, kStrBadFrom, SwapField::From, L"ABCDE"},
        {"from not a number", L"ABCDE", {L"x", L"1", L"1"}, kStrBadFrom, SwapField::From, L"ABCDE"},
        {"to negative", L"ABCDE", {L"1", L"-1", L"1"}, kStrBadTo, SwapField::To, L"ABCDE"},
        {"only the first wrong field", L"ABCDE", {L"9", L"9", L"9"}, kStrBadFrom, SwapField::From, L"ABCDE"},
        {"one member: nothing to swap", L"A", {L"0", L"0", L"1"}, kStrBadNumber, SwapField::Number, L"A"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const SwapPlan plan = PlanMemberSwaps(r.members.size(), r.fields);
        EXPECT_EQ(plan.statusId, r.status);
        EXPECT_EQ(plan.wrong, r.wrong);
        // From stays fixed while to moves up. For {1, 2, 3} ABCDE becomes ACBDE, ADBCE and AEBCD.
        // For {0, 3, 4} it becomes DBCAE and EBCAD and stops there, as index 4 is the last, and
        // that still counts as swapped.
        EXPECT_EQ(Swapped(r.members, r.fields), r.after);
    }
}

TEST(GroupTexts, NumberAndFlagTexts) {
    EXPECT_EQ(FormatWithNumber(L"From (0 to %d):", 4), L"From (0 to 4):");
    EXPECT_EQ(FormatWithNumber(L"no number", 4), L"no number");
    // The first %d is replaced and nothing else, so the rest of the text, including its doubled
    // percent sign, stays as written.
    EXPECT_EQ(FormatWithNumber(L"%d%%d", -1), L"-1%%d");
    EXPECT_EQ(SelectableTextId(true), kStrYes);
    EXPECT_EQ(SelectableTextId(false), kStrNo);
}

TEST(PickSplit, GroupsTouchedAndFreeObjects) {
    // Objects 0..5; groups: {0, 1}, {1, 2}, {3}; object 4 is in none, 5 in a group of no members.
    const std::vector<std::vector<std::size_t>> members = {{0, 1}, {1, 2}, {3}, {}};
    struct Row {
        const char* what;
        std::vector<std::size_t> picked;
        // The three results count different things: groups are indexes into the group list,
        // members are object numbers without repeats, and free holds positions in the pick.
        // Picking object 4 alone therefore gives free {0}, not {4}.
        std::vector<std::size_t> groups, groupMembers, free;
    } rows[] = {
        {"every picked object grouped", {0, 3}, {0, 2}, {0, 1, 3}, {}},
        {"an object of two groups touches both", {1}, {0, 1}, {0, 1, 2}, {}},
        {"one free object among grouped ones", {0, kNoObject}, {0}, {0, 1}, {1}},
        {"an object no group lists", {4}, {}, {}, {0}},
        {"a member of a group touched before", {0, 1}, {0, 1}, {0, 1, 2}, {}},
        {"nothing picked", {}, {}, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // 6 is the number of objects, 0 to 5. In the pick {0, 1}, object 0 brings in group 0 with
        // both its members, and object 1 must still bring in group 1 although it is already listed
        // as a member.
        const GroupSplit split = SplitByGroups(members, 6, r.picked);
        EXPECT_EQ(split.groups, r.groups);
        EXPECT_EQ(split.members, r.groupMembers);
        EXPECT_EQ(split.free, r.free);
    }
}

}  // namespace
