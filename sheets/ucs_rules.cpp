/*
 * Holds the plain rules behind the coordinate-system commands: icon scaling, flag and line-width
 * conversion, name matching, message formatting and the choice of the next system. The functions
 * keep no state and report a miss by -1 or by returning the input unchanged.
 */
#include "ucs_rules.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace qn::sheets {

long ScaleIconSize(long size, double dpiScale) {
    if (!std::isfinite(dpiScale) || dpiScale <= 0 || dpiScale == 1.0) return size;
    // Adding 0.5 before the floor rounds halves up: size 5 at scale 1.5 gives 7.5, then 8. The
    // bound below keeps large results within a 32-bit long.
    const double scaled = std::floor(static_cast<double>(size) * dpiScale + 0.5);
    if (!(scaled < 1e9)) return size;
    return static_cast<long>(scaled);
}

bool SheetFlagOn(long flag) { return flag != 0; }
long SheetFlagValue(bool on) { return on ? -1 : 0; }

int LineWidthRow(long width) {
    // Rows start at 0 and widths at 1, so width 2 is row 1, and width 7 is clamped to 3 and shows
    // row 2.
    return static_cast<int>(std::clamp(width, kMinLineWidth, kMaxLineWidth) - kMinLineWidth);
}
long LineWidthFromRow(int row, long currentWidth) {
    if (row >= 0 && row <= kMaxLineWidth - kMinLineWidth) return row + kMinLineWidth;
    return std::clamp(currentWidth, kMinLineWidth, kMaxLineWidth);
}

bool SameNameExact(const std::wstring& a, const std::wstring& b) { return a == b; }
bool SameNameNoCase(const std::wstring& a, const std::wstring& b) {
    // The sizes must match first, because this form of std::equal reads as many characters from b
    // as a holds.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

std::wstring ShownUcsName(const std::wstring& name) {
    const auto star = name.find(L'*');
    return star == std::wstring::npos ? name : name.substr(star + 1);
}

int FindRowByName(const std::vector<std::wstring>& rows, const std::wstring& name) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (SameNameNoCase(rows[i], name)) return static_cast<int>(i);
    // A separate second pass lets a full-text match in a later row beat a shown-text match in an
    // earlier one.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (SameNameNoCase(ShownUcsName(rows[i]), name)) return static_cast<int>(i);
    return -1;
}

std::wstring FormatWithName(const std::wstring& format, const std::wstring& name) {
    std::wstring out;
    bool placed = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L'%') {
                out += L'%';
                ++i;
                continue;
            }
            // Once the name is placed, a further "%s" is copied as it stands, as is a lone "%".
            if (format[i + 1] == L's' && !placed) {
                out += name;
                placed = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

int NextUcsIndex(const std::vector<bool>& live, int current) {
    const int n = static_cast<int>(live.size());
    const int from = current >= 0 && current < n ? current + 1 : 0;
    for (int k = 0; k < n; ++k) {
        // The current member is tried last, so it is returned when it is the only live one. With
        // three members and current 2, the search runs 0, 1, 2.
        const int i = (from + k) % n;
        if (live[static_cast<std::size_t>(i)]) return i;
    }
    return -1;
}

}  // namespace qn::sheets
