// The print-setup dialogs' controls filled from the print manager (`FillScaleList`), the fit
// scale's refresh, the texts about the printed extent, and the scale combo's handlers. The
// rules are the print cores' (print_scale.h); these functions read and put the print
// manager and set the controls of a dialog.
#pragma once

#include <string>

#include "print/print_scale.h"
#include "qn/com.h"
#include "qn/os/globalmem.h"
#include "qn/ui/dialog.h"

namespace qn::print {

// The print command's flags that the setup dialog reads and sets, one copy for the process.
struct PrintRunFlags {
    bool stateLoaded = false;  // the print manager's state was loaded this run (OnLoadState)
    bool keepCopies = false;   // the dialog comes back from its own preview or a window pick
    bool rerun = false;        // a style file was loaded: the dialog opens again
    bool pickWindow = true;    // a window print picks the window anew
};
PrintRunFlags& ModulePrintFlags();

// The standard paper name of the printed extent ("A-" when there is none), set by
// ShowPrintedExtentInfo and read by the virtual printers' paper choice.
std::wstring& ModuleDrawingPaperName();

// Sets the controls of the dialog as the fill says: texts, checks, enabled and shown states
// (controls the dialog lacks are left out); the scale list is appended to 2290 first.
void ApplySettingsFill(qn::ui::Dialog& dialog, const SettingsFill& fill);

// The settings as the print manager has them, read in the order the fill reads them.
// E_UNEXPECTED without a print manager.
HRESULT ReadPrintSettingsSnapshot(PrintSettingsSnapshot* snapshot);

// Fills every control of the print-setup dialog from the print manager: the no-state
// initialisation when no state was loaded, the snapshot, the fill (copies 1 put unless the
// copies are kept), then ShowPrintedExtentInfo.
HRESULT FillScaleList(qn::ui::Dialog& dialog);

// With the fit scale mode: fresh copies of the dialog's DEVMODE and DEVNAMES go to the
// print manager and the scale combo shows the fit scale. Other modes: nothing.
HRESULT RefreshFitScaleText(qn::ui::Dialog& dialog, HGLOBAL devMode, HGLOBAL devNames);

// The texts about the printed extent (2993, 2995, 2946, 2947, 2949), the paper width put
// and the drawing paper name kept.
HRESULT ShowPrintedExtentInfo(qn::ui::Dialog& dialog);

// Combo 2290 losing the focus: an accepted "a:b" becomes the custom scale, any other text
// is replaced by "1:1" and the print manager keeps its scale.
HRESULT OnScaleKillFocus(qn::ui::Dialog& dialog);
// Combo 2290's text edited: a last character that does not belong in a scale is removed.
void OnScaleEditChange(qn::ui::Dialog& dialog);

}  // namespace qn::print
