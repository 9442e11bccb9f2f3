// The rules of the layout-sheet commands as plain functions: string ids, the split of
// the move-or-copy init string, the label of an inserted tab, the square of a new sheet's
// default viewport, the preview window of a sheet, the names the user sees, the marker
// names of a rename, and the sheet chooser's maps, rows and completion proposals.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qn::sheets {

// Strings of the resource library.
inline constexpr unsigned kStrModelName = 666;        // how the model sheet is shown
inline constexpr unsigned kStrSameName = 5811;        // a sheet of that name exists
inline constexpr unsigned kStrDrawingFilter = 5895;   // the insert chooser's filter
inline constexpr unsigned kStrInsertTitle = 5896;     // the insert chooser's title
inline constexpr unsigned kStrInvalidName = 6125;     // the name is not allowed
inline constexpr unsigned kStrModelProtected = 6231;  // the sheet cannot be deleted
inline constexpr unsigned kStrSheetCurrent = 6910;    // "%s" is current
inline constexpr unsigned kStrChooserColumn = 33400;  // the chooser list's heading
inline constexpr unsigned kStrUnknownTitle = 33401;   // balloon title: unknown sheet
inline constexpr unsigned kStrUnknownText = 33402;    // balloon text

// The marker names the tab view hands a rename for a refused name.
inline constexpr const wchar_t* kSameNameMarker = L"**SAMENAME**";
inline constexpr const wchar_t* kInvalidNameMarker = L"**INVALIDENAME**";

// The name of the model sheet.
inline constexpr const wchar_t* kModelSheetName = L"model";

// The status a sheet switch sets on the sheet it goes to and deduces on every sheet.
inline constexpr unsigned long kSheetShownStatus = 0x10000;

// Equal without regard to case (ASCII and Latin letters, towlower).
bool EqualNoCase(const std::wstring& a, const std::wstring& b);

// The move-or-copy init string A:B:F split at its last two colons: F after the last one;
// of the text before it, A before its last colon and B after it. Without colons F is the
// whole string and A and B are empty; with one colon A is empty.
struct MoveCopyInit {
    std::wstring source;   // A: the source sheet's name (may contain colons)
    std::wstring copy;     // B: "N" (exactly) means no copy
    std::wstring tail;     // F: not used
    bool NoCopy() const { return copy == L"N"; }
};
MoveCopyInit SplitMoveCopyInit(const std::wstring& init);

// The label of the tab of a sheet inserted from a file: "Paper" and the index.
std::wstring InsertedTabLabel(long index);

// A rectangle of the drawing (x1, y1) to (x2, y2).
struct Rect {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double Width() const { return x2 - x1; }
    double Height() const { return y2 - y1; }
};

// The default viewport of a new sheet over the model-space extents: centred on them,
// square, with the larger side (the width when both are equal).
struct ViewportSquare {
    double cx = 0, cy = 0, size = 0;
};
ViewportSquare DefaultViewportSquare(const Rect& extents);

// The extents of model space: the box of what counts, unless there is none, it reaches
// to within `tol` of +-`infinite`, or it is inverted; then the default rectangle (the
// model sheet's view window).
Rect ModelExtents(const std::optional<Rect>& box, const Rect& fallback, double infinite, double tol);

// The preview window of a sheet's extent box: a margin of 5 drawing units on every side
// (x, y, width, height).
struct Window2D {
    double x = 0, y = 0, w = 0, h = 0;
};
Window2D SheetPreviewWindow(const Rect& extents);

// The view of a copied sheet: its paper w x h at plot scale s, centred on the origin.
Window2D CopiedSheetView(double w, double h, double s);

// The name shown for a sheet in the chooser: `modelText` for "model" in any letter case.
std::wstring ChooserDisplayName(const std::wstring& name, const std::wstring& modelText);
// The name the switch prompt shows: `modelText` for "model" or "Model" exactly.
std::wstring PromptDisplayName(const std::wstring& name, const std::wstring& modelText);

// What a rename's new name asks for: a marker of a refused name (any letter case) gives
// the string id of its message; 0 for a name to use.
unsigned RenameMarkerMessage(const std::wstring& newName);

// The chooser's label map: for every tab in order, the first sheet (display names in
// the walk's order) whose display name equals its label without regard to case, entered
// as display name -> tab index unless that name is a key already.
std::map<std::wstring, int> BuildTabLabelMap(const std::vector<std::wstring>& tabLabels,
                                             const std::vector<std::wstring>& sheetNames);

// The rows of the chooser's list: every sheet in the walk's order inserted at the label
// map's index of its name, else at the count of sheets walked before it (clamped to the
// rows there are). Answers, per row, the index of the sheet in the walk.
std::vector<int> ChooserRows(const std::vector<std::wstring>& sheetNames, const std::map<std::wstring, int>& labels);

// The completion proposals for a typed text: every key (in the map's order) that contains
// it (case-sensitive); none once the text is a key itself, none for an empty text.
std::vector<std::wstring> CompletionProposals(const std::vector<std::wstring>& keys, const std::wstring& text);

// The next proposal after an Up (-1) or Down (+1) key in a drop-down of `count`
// proposals, wrapping around; -1 when there are none.
int NextProposal(int current, int step, int count);

}  // namespace qn::sheets
