// The print-setup dialog of the print command: the print-setup common dialog with the
// module's template 305 and its setup hook (PrintSetupHookProc), which reads and writes
// every print setting of the print manager while the dialog runs, offers the virtual
// printers beside the system's (their plot drivers loaded from the PlotDrivers folder
// beside the module, their papers from the paper lists), and opens the margins, print
// style, watermark, line width and calibration dialogs. ShowPrintSetupDialog runs it and
// hands the chosen DEVMODE and DEVNAMES to the print manager on OK.
//
// With "LinuxPrint" = 1 in section "Setup Infomation" of "setup.ini" (the product's root
// folder) on a system whose ntdll library exports "wine_get_version", the dialog is
// reached through a window-creation hook that subclasses its window instead, and the
// virtual printers are not offered.
#pragma once

#include <string>

#include "print/paper_tables.h"
#include "qn/com.h"
#include "qn/ui/dialog.h"
#include "qn/ui/print_dialog.h"

struct IQnDocument;

namespace qn::print {

// The dialog's module-wide values (one copy for the process).
struct PrintSetupState {
    CPrintDialog* dialog = nullptr;     // while ShowPrintSetupDialog runs
    HWND window = nullptr;              // the subclassed window (Wine route)
    WNDPROC keptProc = nullptr;  // its procedure before the subclassing
    HHOOK cbtHook = nullptr;
    int outcome = -1;                   // 2 print, 1 preview, 0 cancelled or declined
    int virtualSelected = 0;
    int inReselection = 0;
    HMODULE plotDriver = nullptr;       // the selected virtual printer's driver
    short virtualOff = 0;               // -1 on the Wine route
    int wineState = -1;                 // -1 not tested, 0 no, 1 yes
    std::wstring rememberedPrinter;
    std::wstring rememberedPaper;
    PaperList* currentPapers = nullptr; // the selected virtual printer's lists
    qn::ui::ButtonControl* splitButton = nullptr;
    bool oleWarned = false;             // message 6135 shown in this run
    std::wstring status;                // string 7106 (the print command's creator sets it)
    std::wstring paperSource;           // string 7105
    std::wstring plotDriverFolder;      // the module's folder
    // The running dialog's settings fill at WM_INITDIALOG and its hook (the Wine route's
    // subclassed window calls it); FillScaleList and PrintSetupHookProc when null.
    HRESULT (*fill)(qn::ui::Dialog&) = nullptr;
    LPSETUPHOOKPROC hook = nullptr;
};
PrintSetupState& ModulePrintSetup();

// Sets up what the dialog's plot-driver calls need, once a command object is made: the
// module's folder (the plot drivers are under it) and strings 7106 and 7105.
HRESULT PreparePlotDriverSetup();

// Frees the plot driver the dialog loaded (the print command's destruction).
void FreeModulePlotDriver();

// What the dialog needs of its caller.
struct PrintSetupCaller {
    IQnDocument* document = nullptr;    // for the path manager (paper and calibration files)
    std::wstring paperFilePath;         // "UserDefinePrinterForm.ini"
    int windowMode = -1;                // set to 4 or 5 for a window pick
};

// The result: 1 print, 2 preview, 3 cancelled, 4 pick a window then print, 5 pick a window
// then preview, 0 nothing.
int ShowPrintSetupDialog(PrintSetupCaller& caller);

// What sets another dialog built on this one apart (smart plot's): its template, its hook,
// its settings fill and its result after OK (from the outcome); null members are the
// print command's.
struct PrintSetupForm {
    UINT templateId = 305;
    LPSETUPHOOKPROC hook = nullptr;
    HRESULT (*fill)(qn::ui::Dialog&) = nullptr;
    int (*okResult)(PrintSetupCaller&) = nullptr;
};
int RunPrintSetupDialog(PrintSetupCaller& caller, const PrintSetupForm& form);

// The hook procedures (the standard hook; the Wine route's window-creation hook and its
// subclassed window procedure).
UINT_PTR PrintSetupHookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CreateWindowHookProc(int code, WPARAM wParam, LPARAM lParam);
LRESULT SubclassedPrintDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// "setup.ini": the LinuxPrint switch (0 when the file or key is missing) of the file in
// a root folder.
int ReadLinuxPrintSwitch(const std::wstring& rootFolder);
// "PrinterCustom.xml" in the folder of root "QnRootLocalAppData" and key "QnPathData".
std::wstring CalibrationFilePath(IQnDocument* document);

}  // namespace qn::print
