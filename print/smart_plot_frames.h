// Smart plot's frames on the host: the module-wide frame list and order, detection over
// the host's objects (frame objects, lines, polylines, point curves, block references
// followed to any depth), the frames array the print manager keeps between runs, the
// ordering against the current sheet, the frame-number markers, and the output file
// names of the per-frame jobs. The rules themselves are the plain cores (frame_finder.h,
// frame_order.h); this file reads the host's objects into them and hands the results back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "print/frame_finder.h"
#include "print/frame_order.h"
#include "qn/com.h"
#include "qn/kernel/kernel.h"
#include "qn/print/print_manager.h"

struct IQnDisplayColl;

namespace qn::print {

// The values smart plot keeps for the life of the module (one copy for the process).
struct SmartPlotModuleState {
    std::vector<FrameRect> frames;   // the frame list, in plotting order once ordered
    int order = 0;                   // SmartPlotOrder
    int outcome = 0;                 // the setup dialog's: 2 print, 1 preview, 0 cancelled
    bool selectAgain = false;        // the dialog's select-again flag (result 4)
    bool numbers = false;            // the dialog's numbers flag (result 5)
    bool rerun = false;              // a style file was loaded: the dialog comes back
    bool stateLoaded = false;        // the command's state was handed to the print manager
    std::wstring selectedPrinter;    // the printer chosen in the dialog
};
SmartPlotModuleState& ModuleSmartPlot();

// ---- detection -----------------------------------------------------------------------

// The interfaces of the frame rules that a host object answers. A line entity (IQnGeLine)
// counts as a polyline: one straight segment.
FrameInterfaces FrameInterfacesOf(IUnknown* object);

// The candidate filter of a preselected object (IsFrameCandidate on what it answers and
// whether its layer is locked).
bool IsFrameCandidateObject(IQnDbObject* object);

// Offers one object to the finder as its class says: a frame object by its box, the
// straight pieces of a line, polyline or point curve as segments, a block reference
// through its exploded pieces (nested references followed, at most kMaxBlockDepth deep).
inline constexpr int kMaxBlockDepth = 64;
void CollectFrameObject(FrameFinder& finder, IQnDbObject* object, int depth = 0);

// Scans the collection (a copy of it) and appends the frames found to `frames`; true
// when `frames` is not empty afterwards.
bool FindDrawingFrames(IQnDbObjColl* candidates, std::vector<FrameRect>& frames);

// ---- the print manager's frames array --------------------------------------------------

// Puts the frames as the print manager's frames array (an empty list puts a null array).
HRESULT StoreFramesInPrintManager(IQnPrintManager* pm, const std::vector<FrameRect>& frames);
// The print manager's frames: S_OK and the frames; S_FALSE and nothing changed when there
// is none or its length is 0 or not a multiple of 4 (or holds a value that is not a
// number); E_INVALIDARG when its elements are not VT_R8.
HRESULT LoadFramesFromPrintManager(IQnPrintManager* pm, std::vector<FrameRect>& frames);

// ---- order and numbers ---------------------------------------------------------------

// The box of the current sheet of the database; nothing when there is none, it is empty
// or infinite.
std::optional<FrameRect> CurrentSheetBox(IQnDbDraft* db);
// Orders the frames by the order against the current sheet of the active document of
// the host's server (through the frame assembly when it is set).
void OrderFramesForPlot(std::vector<FrameRect>& frames, int order);

// Adds the markers of every frame (numbered from 1 in list order) to the marker
// collection, and the same entities to `shown` (what the visual manager draws as
// type 7): the outline and diagonals as lines of colour 255 and width flag 4, the number
// as a text of colour 0xFFFF in the database's current text style.
HRESULT BuildFrameMarkers(const std::vector<FrameRect>& frames, IQnDbDraft* db, IQnDisplayColl* markers,
                          IQnDbObjColl* shown);

// ---- names -----------------------------------------------------------------------------

// The drawing's base name: the document's path name without a trailing "*", its folder
// and its extension (either separator). "/plans/house.nqf" gives "house".
std::wstring GetDrawingBaseName(IQnDocument* document);

// The output extension of a plot driver's library, from the virtual printers' table by the
// library's file name; nothing for a library that is not one of theirs.
std::optional<std::wstring> PlotDriverExtension(const std::wstring& libraryPath);

// While a file of the path exists: its extension taken off, "_backup" and the extension
// again. At most 1000 rounds (then the last name is given).
std::wstring MakeBackupFileName(const std::wstring& path);

// The output file of frame `number`: folder, a separator when the folder has none at its
// end, name part, "_", number, ".", extension. Nothing when the name part holds a
// separator or is "." or ".." (the file would not be the folder's).
std::optional<std::wstring> SmartOutputFileName(const std::wstring& folder, const std::wstring& namePart, int number,
                                                const std::wstring& extension);

// ---- jobs ------------------------------------------------------------------------------

// A new object collection holding the database's current sheet `times` times (at least
// once); null when it cannot be made.
ComPtr<IQnDbObjColl> CurrentSheetTimes(IQnDbDraft* db, std::size_t times);

// The printer name at the head of the print manager's DEVMODE; empty without one.
std::wstring DevModePrinterName(IQnPrintManager* pm);
// One job for all frames: the combined-job option is 1 and the printer is the PDF virtual
// printer (its name compared without regard to case, wherever the choice is made).
bool IsCombinedPdfJob(IQnPrintManager* pm);

// The output file of frame `number` of a per-frame job to a virtual printer, as the print
// manager's folder, name part and plot driver give it ("pdf" when the driver has no
// extension of its own); nothing when the name part is refused. When the file exists the
// user is asked (string 33443, OK overwrites, Cancel writes a "_backup" name instead).
std::optional<std::wstring> AskOutputFileName(IQnPrintManager* pm, int number);

}  // namespace qn::print
