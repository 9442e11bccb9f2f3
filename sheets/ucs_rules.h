// The rules of the coordinate-system commands as plain functions: string ids, the
// preview icon size on a scaled display, the sheet's icon flags, names, the next
// coordinate system of the switch command, and the line-width rows of the icon dialog.
#pragma once

#include <string>
#include <vector>

namespace qn::sheets {

// Strings of the resource library.
inline constexpr unsigned kStrOriginPrompt = 61;       // origin of the new system
inline constexpr unsigned kStrNameExists = 62;         // a system of this name exists
inline constexpr unsigned kStrDirectionPrompt = 63;    // X-axis direction or angle
inline constexpr unsigned kStrEmptyName = 64;          // a name cannot be empty
inline constexpr unsigned kStrReservedName = 65;       // "%s" is reserved
inline constexpr unsigned kStrCannotDelete = 66;       // "%s" cannot be deleted
inline constexpr unsigned kStrNameLabel = 129;         // command-line label of the name
inline constexpr unsigned kStrDeleteCurrent = 694;     // the current system goes: continue?
inline constexpr unsigned kStrReservedUcsName = 5993;  // the world system's name
inline constexpr unsigned kStrObjectUcsName = 6589;    // the name of an object's system
inline constexpr unsigned kStrPickObjectPrompt = 6594; // pick a curve, text or block reference

// Names hold at most this many characters.
inline constexpr int kMaxUcsNameLength = 128;
// The icon's defaults when the template has no icon configuration.
inline constexpr long kDefaultIconSize = 5;
inline constexpr long kDefaultIconStyle = 1;
// The ranges of the icon configuration.
inline constexpr long kMinIconSize = 5, kMaxIconSize = 95;
inline constexpr long kMinLineWidth = 1, kMaxLineWidth = 3;

// The preview icon's size on a display of the given scale: unchanged at exactly 1.0,
// else size x scale rounded half up. A scale that is not finite and above 0 counts as 1.
long ScaleIconSize(long size, double dpiScale);

// A sheet's show-icon and icon-at-origin flags are on for any value but 0 (a new sheet
// holds 1, the icon command writes -1): the dialog reads both by the rule it writes by.
bool SheetFlagOn(long flag);
long SheetFlagValue(bool on);   // -1 on, 0 off

// The line-width combo's row for a configured width (widths outside 1 to 3 show the
// nearer end), and the width a selected row stands for (no row selected: the current
// width, brought into 1 to 3). Never 0.
int LineWidthRow(long width);
long LineWidthFromRow(int row, long currentWidth);

// Names: the exact and the case-blind comparisons the commands make.
bool SameNameExact(const std::wstring& a, const std::wstring& b);
bool SameNameNoCase(const std::wstring& a, const std::wstring& b);
// The name as the manager's current-name field shows it: the text after the first "*"
// when there is one.
std::wstring ShownUcsName(const std::wstring& name);
// The first row whose text is the name (without regard to case), else the first whose
// shown text (ShownUcsName) is; -1 when none. A row whose text only begins with the
// name is not it.
int FindRowByName(const std::vector<std::wstring>& rows, const std::wstring& name);

// The message text of a format with one "%s" (the resource library's formats): the
// name in place of the first "%s", "%%" as "%".
std::wstring FormatWithName(const std::wstring& format, const std::wstring& name);

// The member the switch command makes current, by index into a space's list (live[i]:
// member i is live): the next live member after the current one (current -1: none, or
// the world system), wrapping round to the first live one; -1 when none is live.
int NextUcsIndex(const std::vector<bool>& live, int current);

}  // namespace qn::sheets
