/*
 * Works out the group commands' answers from strings and numbers alone, without touching a
 * drawing. The name dialog's path runs through the name check or, for an unnamed group, through
 * the numbering, which keeps its running maximum as a digit string. The swap plan parses its three
 * fields and returns position pairs for the caller to apply, while the split first turns the
 * member lists into an index from object to groups. Nothing is kept between calls, and refusals
 * come back as message ids or empty optionals.
 */
#include "group_rules.h"

#include <algorithm>
#include <cwctype>

#include "qn/utf16.h"

namespace qn::groups {

namespace {

bool IsBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

std::wstring Trim(const std::wstring& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return s;
}

// Decimal digits without leading zeros ("" for zero) compared as numbers.
bool Less(const std::wstring& a, const std::wstring& b) {
    // Without leading zeros the longer string is the larger number, so "9" sorts below "10"; only
    // equal lengths need the character comparison.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}
// Trailing nines turn to zeros and the carry moves left: "199" becomes "200". When nothing but
// nines was there, or the string is empty, a 1 goes in front: "99" gives "100" and "" gives "1".
std::wstring Increment(std::wstring digits) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == L'9') digits[--i] = L'0';
    if (i == 0) return L"1" + digits;
    ++digits[i - 1];
    return digits;
}

}  // namespace

NameCheck CheckGroupName(const std::wstring& typed, NameCheckMode mode, const std::vector<std::wstring>& existing,
                         const std::wstring& oldName) {
    NameCheck check;
    // A rename keeps outer spaces, so the space test below refuses them instead of dropping them.
    const std::wstring name = mode == NameCheckMode::Dialog ? Trim(typed) : typed;
    if (name.empty() || name[0] == L'*' || qn::Utf16Length(name) > kMaxGroupNameLength ||
        name.find(L' ') != std::wstring::npos) {
        check.messageId = kStrInvalidName;
        check.name = name;
        return check;
    }
    // The duplicate test is case-sensitive and sees only this upper-cased form, so it relies on
    // existing and oldName being upper-cased too.
    check.name = Upper(name);
    const bool testDuplicates = mode == NameCheckMode::Rename || check.name != oldName;
    if (testDuplicates && std::find(existing.begin(), existing.end(), check.name) != existing.end())
        check.messageId = kStrDuplicateName;
    return check;
}

NameDialogAnswer NameDialogOk(const std::wstring& name, const std::wstring& description, bool unnamed,
                              const std::vector<std::wstring>& existing, const std::wstring& oldName) {
    NameDialogAnswer answer;
    answer.description = Trim(description);
    if (unnamed) {
        answer.name = NextUnnamedGroupName(existing);
        return answer;
    }
    const NameCheck check = CheckGroupName(name, NameCheckMode::Dialog, existing, oldName);
    answer.messageId = check.messageId;
    answer.name = check.name;
    return answer;
}

std::wstring NextUnnamedGroupName(const std::vector<std::wstring>& names) {
    std::wstring largest;   // digits of n, "" for 0
    for (const std::wstring& name : names) {
        if (name.size() < 2 || name[0] != L'*' || name[1] != L'A') continue;
        std::size_t i = 2;
        while (i < name.size() && IsBlank(name[i])) ++i;
        if (i < name.size() && (name[i] == L'+' || name[i] == L'-')) {
            if (name[i] == L'-') continue;   // a negative number never raises it
            ++i;
        }
        while (i < name.size() && name[i] == L'0') ++i;
        std::size_t end = i;
        while (end < name.size() && name[end] >= L'0' && name[end] <= L'9') ++end;
        // No digits means zero, so "*A", "*A0" and "*AX" leave largest alone. From "*A2", "*A 07"
        // and "*A7X" largest ends as "7" and the result is "*A8".
        const std::wstring digits = name.substr(i, end - i);
        if (Less(largest, digits)) largest = digits;
    }
    return L"*A" + Increment(largest);
}

std::optional<long long> ParseWholeNumber(const std::wstring& text) {
    const std::wstring t = Trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) negative = t[i++] == L'-';
    if (i == t.size()) return std::nullopt;
    long long value = 0;
    std::size_t digits = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < L'0' || t[i] > L'9') return std::nullopt;
        // Leading zeros are not counted, so "007" has one digit. Past 18 digits value stops
        // growing, which keeps it inside long long, but the loop runs on to reject stray
        // characters.
        if (value != 0 || t[i] != L'0') ++digits;
        if (digits <= 18) value = value * 10 + (t[i] - L'0');
    }
    if (digits > 18) value = 999'999'999'999'999'999LL;
    return negative ? -value : value;
}

SwapPlan PlanMemberSwaps(std::size_t count, const SwapFields& fields) {
    SwapPlan plan;
    const auto n = static_cast<long long>(count);
    const auto from = ParseWholeNumber(fields.from);
    const auto to = ParseWholeNumber(fields.to);
    const auto number = ParseWholeNumber(fields.number);
    // Only the first wrong field is reported. With fewer than two members no input passes, since
    // number would have to lie in 1..0.
    if (!from || *from < 0 || *from >= n) {
        plan.statusId = kStrBadFrom;
        plan.wrong = SwapField::From;
    } else if (!to || *to < 0 || *to >= n) {
        plan.statusId = kStrBadTo;
        plan.wrong = SwapField::To;
    } else if (!number || *number < 1 || *number > n - 1) {
        plan.statusId = kStrBadNumber;
        plan.wrong = SwapField::Number;
    }
    if (plan.wrong != SwapField::None) return plan;
    long long k = 0;
    // For count 5, from 0, to 2 and number 4 the plan is (0,2), (0,3), (0,4): the positions end
    // before the fourth swap.
    for (long long at = *to; *from <= n - 1 && at <= n - 1 && k < *number; ++at, ++k)
        plan.swaps.emplace_back(static_cast<std::size_t>(*from), static_cast<std::size_t>(at));
    plan.statusId = kStrSwapped;
    return plan;
}

std::wstring FormatWithNumber(const std::wstring& pattern, long long n) {
    const std::size_t at = pattern.find(L"%d");
    if (at == std::wstring::npos) return pattern;
    return pattern.substr(0, at) + std::to_wstring(n) + pattern.substr(at + 2);
}

GroupSplit SplitByGroups(const std::vector<std::vector<std::size_t>>& members, std::size_t objectCount,
                         const std::vector<std::size_t>& picked) {
    GroupSplit split;
    // The groups of each object, in group order.
    std::vector<std::vector<std::size_t>> groupsOf(objectCount);
    // Groups come in ascending order, so checking the last entry is enough to drop an object
    // listed twice in one group.
    for (std::size_t g = 0; g < members.size(); ++g)
        for (std::size_t m : members[g])
            if (m < objectCount && (groupsOf[m].empty() || groupsOf[m].back() != g)) groupsOf[m].push_back(g);
    std::vector<bool> memberSeen(objectCount, false), groupSeen(members.size(), false);
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const std::size_t p = picked[i];
        bool grouped = false;
        if (p < objectCount) {
            for (std::size_t g : groupsOf[p]) {
                if (groupSeen[g]) continue;
                for (std::size_t m : members[g])
                    if (m < objectCount && !memberSeen[m]) {
                        memberSeen[m] = true;
                        split.members.push_back(m);
                    }
                if (!members[g].empty()) {
                    groupSeen[g] = true;
                    split.groups.push_back(g);
                    grouped = true;
                }
            }
        }
        // An object whose groups were taken by earlier picks is not grouped here, yet memberSeen
        // keeps it out of free. With groups {0,1} and {1,2}, four objects and picks 0, 1, 3, both
        // groups are taken and free holds place 2.
        if (!grouped && (p >= objectCount || !memberSeen[p])) split.free.push_back(i);
    }
    return split;
}

}  // namespace qn::groups
