// The smart-plot setup dialog: the print-setup dialog of the print command (its hook,
// printers, papers, scales and tools) with smart plot's own template 33301 and a hook that
// adds the number of frames found, the four plotting orders, select again, show the
// numbers, the output folder and file name part of the plot drivers and the combined-job
// option, and leaves out the page range, window and print-style controls.
#pragma once

#include <string>

#include "qn/com.h"
#include "qn/ui/dialog.h"
#include "qn/ui/print_dialog.h"

struct IQnDocument;

namespace qn::print {

struct SmartPlotSetupCaller {
    IQnDocument* document = nullptr;
    std::wstring paperFilePath;   // "UserDefinePrinterForm.ini"
};

// 1 print, 2 preview, 3 cancelled, 4 select the frames again, 5 show their numbers, 0
// nothing (a declined margin warning).
int ShowSmartPlotSetupDialog(SmartPlotSetupCaller& caller);

// The dialog's hook and its settings fill (run at WM_INITDIALOG).
UINT_PTR SmartPlotSetupHookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HRESULT FillSmartPlotSetupControls(qn::ui::Dialog& dialog);

// The folder the folder choice stores: a "/" (or "\") appended to a folder of at least two
// characters that has none at its end; a root stays as it is.
std::wstring OutputFolderOf(const std::wstring& chosen);

}  // namespace qn::print
