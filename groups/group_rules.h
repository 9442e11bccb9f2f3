// The rules of the group commands on plain values: group names, the "*A" numbering of
// unnamed groups, the member swaps of the order dialog, the split of picked objects by
// the groups that hold them, and the texts with a number. The commands and dialogs read
// their controls and the drawing, call these and act on the answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qn::groups {

// String ids of the resource library used by the group commands.
inline constexpr unsigned kStrDeletePrompt = 33446;    // delete: pick a member of the group
inline constexpr unsigned kStrNoGroupPicked = 33448;   // delete: nothing picked is in a group (OK picks again)
inline constexpr unsigned kStrInvalidName = 33457;
inline constexpr unsigned kOptEditMode = 33458;        // edit: 0 add, 1 remove, 2 properties
inline constexpr unsigned kStrAddPrompt = 33459;
inline constexpr unsigned kStrRemovePrompt = 33460;
inline constexpr unsigned kStrPickGroupPrompt = 33461;
inline constexpr unsigned kStrFindPrompt = 33479;
inline constexpr unsigned kStrDuplicateName = 33480;
inline constexpr unsigned kStrColumnName = 33481;
inline constexpr unsigned kStrColumnDescription = 33482;
inline constexpr unsigned kStrColumnSelectable = 33483;
inline constexpr unsigned kStrFromHint = 33493;        // "%d": the last position
inline constexpr unsigned kStrToHint = 33495;          // "%d": the last position
inline constexpr unsigned kStrNumberHint = 33497;      // "%d": the member count
inline constexpr unsigned kStrReversed = 33499;
inline constexpr unsigned kStrMemberCount = 33512;     // "%d"
inline constexpr unsigned kStrBadFrom = 33513;
inline constexpr unsigned kStrBadTo = 33514;
inline constexpr unsigned kStrBadNumber = 33515;
inline constexpr unsigned kStrSwapped = 33516;
inline constexpr unsigned kStrAllGrouped = 33517;      // create: every picked object is grouped already
inline constexpr unsigned kStrCreatePrompt = 33518;
inline constexpr unsigned kOptDialog = 33520;          // create: 0 at once, else the name dialog
inline constexpr unsigned kStrNoGroupFound = 33527;    // find: the picked object is in no group
inline constexpr unsigned kStrNo = 5932;
inline constexpr unsigned kStrYes = 5933;

// The longest group name, in UTF-16 units.
inline constexpr std::size_t kMaxGroupNameLength = 31;

// Where a name is checked: the name dialog trims it and skips the duplicate test for the
// old name; the manager's rename takes it as typed and tests it against every name.
enum class NameCheckMode { Dialog, Rename };

struct NameCheck {
    unsigned messageId = 0;   // 0: the name passes; else kStrInvalidName or kStrDuplicateName
    std::wstring name;        // the name to keep: upper-cased (and trimmed in the dialog)
};
// The name rules. A name is refused (33457) when it is empty, begins with "*", is longer
// than 31 UTF-16 units or holds a blank; then (33480) when its upper-cased form equals,
// case-sensitively, one of the existing names (in the dialog: unless it equals the old
// name).
NameCheck CheckGroupName(const std::wstring& typed, NameCheckMode mode, const std::vector<std::wstring>& existing,
                         const std::wstring& oldName = {});

// What OK of the name dialog makes of its fields: both trimmed; with `unnamed` the name
// is the next unnamed one, else the name rules decide (messageId 0: the dialog closes).
struct NameDialogAnswer {
    unsigned messageId = 0;
    std::wstring name, description;
};
NameDialogAnswer NameDialogOk(const std::wstring& name, const std::wstring& description, bool unnamed,
                              const std::vector<std::wstring>& existing, const std::wstring& oldName);

// The name of the next unnamed group: "*A" and one more than the largest number that
// follows "*A" in the existing names (as _wtoi reads it: leading blanks, a sign and
// digits; other text counts as 0, negative numbers never lower it). Numbers are read
// and counted in decimal of any length, so the count never overflows and the name is
// always new.
std::wstring NextUnnamedGroupName(const std::vector<std::wstring>& names);

// A whole number typed into a field: blanks around it, an optional sign and at least one
// digit, nothing else; nothing for any other text. Beyond 18 digits it saturates (it is
// out of every range a field allows).
std::optional<long long> ParseWholeNumber(const std::wstring& text);

// The swaps of the order dialog on a group of `count` members.
struct SwapFields {
    std::wstring from, to, number;
};
enum class SwapField { None, From, To, Number };
struct SwapPlan {
    unsigned statusId = 0;             // kStrSwapped, or the message of the first wrong field
    SwapField wrong = SwapField::None; // the field to empty and focus
    std::vector<std::pair<std::size_t, std::size_t>> swaps;   // positions, in order
};
// from and to must be whole numbers in 0..count-1, number in 1..count-1; then the member
// at `from` is swapped with those at to, to+1, ... until `number` swaps are made or the
// positions run out (from stays put).
SwapPlan PlanMemberSwaps(std::size_t count, const SwapFields& fields);
template <class T>
void ApplySwaps(std::vector<T>& items, const SwapPlan& plan) {
    for (const auto& [a, b] : plan.swaps)
        if (a < items.size() && b < items.size()) std::swap(items[a], items[b]);
}

// A text of the resource library with its "%d" replaced by the number (the text as it is
// when it has none).
std::wstring FormatWithNumber(const std::wstring& pattern, long long n);

// The text shown for a selectable flag (5933 yes, 5932 no).
constexpr unsigned SelectableTextId(bool selectable) { return selectable ? kStrYes : kStrNo; }

// The split of picked objects by the selectable groups that hold them. Objects and
// groups are numbers: members[g] lists the live members of group g (selectable groups
// only), objects numbered below objectCount; picked[i] is the number of the i-th picked
// object, or kNoObject for one that no group lists.
inline constexpr std::size_t kNoObject = static_cast<std::size_t>(-1);
struct GroupSplit {
    std::vector<std::size_t> groups;    // the groups the picked objects touch, in order of touch
    std::vector<std::size_t> members;   // their members, each once
    std::vector<std::size_t> free;      // places in `picked` of the objects in none of them
};
GroupSplit SplitByGroups(const std::vector<std::vector<std::size_t>>& members, std::size_t objectCount,
                         const std::vector<std::size_t>& picked);

}  // namespace qn::groups
