/*
 * Computes names, rectangles, list orders and message ids for the sheet commands from its
 * arguments alone; no function keeps state or touches a drawing. For the sheet chooser the results
 * build on each other: BuildTabLabelMap ties sheet names to tab positions, ChooserRows turns that
 * map into a row order, and CompletionProposals searches names that NextProposal then steps
 * through. Missing or unusable input gives a fallback value or an empty result instead of an
 * error.
 */
#include "sheet_rules.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace qn::sheets {

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

MoveCopyInit SplitMoveCopyInit(const std::wstring& init) {
    MoveCopyInit out;
    const auto last = init.rfind(L':');
    if (last == std::wstring::npos) {
        out.tail = init;
        return out;
    }
    // With "Plan:A:N:7" the tail is "7" and the head "Plan:A:N", which splits into source "Plan:A"
    // and copy "N".
    out.tail = init.substr(last + 1);
    const std::wstring head = init.substr(0, last);
    const auto second = head.rfind(L':');
    if (second == std::wstring::npos) {
        out.copy = head;
        return out;
    }
    out.source = head.substr(0, second);
    out.copy = head.substr(second + 1);
    return out;
}

std::wstring InsertedTabLabel(long index) { return fmt::format(L"Paper{}", static_cast<int>(index)); }

ViewportSquare DefaultViewportSquare(const Rect& e) {
    const double w = std::fabs(e.x2 - e.x1), h = std::fabs(e.y2 - e.y1);
    // Extents (0, 10) to (40, 30) give w 40 and h 20, so the square is centred on (20, 20) with
    // size 40.
    return {(e.x1 + e.x2) / 2, (e.y1 + e.y2) / 2, h > w ? h : w};
}

Rect ModelExtents(const std::optional<Rect>& box, const Rect& fallback, double infinite, double tol) {
    if (!box) return fallback;
    const Rect& b = *box;
    auto nearInf = [&](double v, double target) { return std::fabs(v - target) <= tol; };
    if (nearInf(b.x1, -infinite) || nearInf(b.y1, -infinite) || nearInf(b.x2, infinite) || nearInf(b.y2, infinite))
        return fallback;
    // NaN fails every comparison, so it passes the test above and would pass the inversion test
    // below; only this line stops it.
    if (!std::isfinite(b.x1) || !std::isfinite(b.y1) || !std::isfinite(b.x2) || !std::isfinite(b.y2)) return fallback;
    if (b.x1 > b.x2 || b.y1 > b.y2) return fallback;
    return b;
}

// The size grows by both margins: (0, 0) to (100, 50) becomes (-5, -5) with size 110 x 60.
Window2D SheetPreviewWindow(const Rect& e) { return {e.x1 - 5, e.y1 - 5, e.Width() + 10, e.Height() + 10}; }

Window2D CopiedSheetView(double w, double h, double s) { return {-w * s / 2, -h * s / 2, w * s, h * s}; }

std::wstring ChooserDisplayName(const std::wstring& name, const std::wstring& modelText) {
    return EqualNoCase(name, kModelSheetName) ? modelText : name;
}

std::wstring PromptDisplayName(const std::wstring& name, const std::wstring& modelText) {
    return name == L"model" || name == L"Model" ? modelText : name;
}

unsigned RenameMarkerMessage(const std::wstring& newName) {
    if (EqualNoCase(newName, kSameNameMarker)) return kStrSameName;
    if (EqualNoCase(newName, kInvalidNameMarker)) return kStrInvalidName;
    return 0;
}

std::map<std::wstring, int> BuildTabLabelMap(const std::vector<std::wstring>& tabLabels,
                                             const std::vector<std::wstring>& sheetNames) {
    std::map<std::wstring, int> map;
    for (std::size_t i = 0; i < tabLabels.size(); ++i)
        for (const std::wstring& name : sheetNames)
            if (EqualNoCase(name, tabLabels[i])) {
                // The key is the sheet's own spelling, not the tab's, so ChooserRows can find it
                // by exact lookup.
                map.emplace(name, static_cast<int>(i));   // an existing key is kept
                break;
            }
    return map;
}

std::vector<int> ChooserRows(const std::vector<std::wstring>& sheetNames, const std::map<std::wstring, int>& labels) {
    std::vector<int> rows;
    for (std::size_t walked = 0; walked < sheetNames.size(); ++walked) {
        auto it = labels.find(sheetNames[walked]);
        int at = it != labels.end() ? it->second : static_cast<int>(walked);
        // The index is clamped to the rows built so far, so it need not be the final row. Sheets
        // A, B, C with labels A=2, B=0 give [0], then [1, 0], then [1, 0, 2].
        at = std::clamp(at, 0, static_cast<int>(rows.size()));
        rows.insert(rows.begin() + at, static_cast<int>(walked));
    }
    return rows;
}

std::vector<std::wstring> CompletionProposals(const std::vector<std::wstring>& keys, const std::wstring& text) {
    std::vector<std::wstring> out;
    if (text.empty()) return out;
    for (const std::wstring& k : keys) {
        // An exact match also discards the proposals collected before it.
        if (k == text) return {};
        if (k.find(text) != std::wstring::npos) out.push_back(k);
    }
    return out;
}

int NextProposal(int current, int step, int count) {
    if (count <= 0) return -1;
    if (current < 0 || current >= count) return step < 0 ? count - 1 : 0;
    // The remainder of a negative number is negative in C++, hence the added count: from 0 with
    // step -1 of 3, -1 becomes 2.
    return ((current + step) % count + count) % count;
}

}  // namespace qn::sheets
