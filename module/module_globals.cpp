// Every global of the module with a dynamic initialiser, in one file so that their order
// is defined: they are made in this order when the module is loaded and destroyed in the
// reverse order when it is unloaded.
#include "module/module_globals.h"
#include "module/orvandel_module.h"

// 1. The class library's module state (module instance, current resource instance).
OrvandelModuleState gOrvandelModuleState;
// 2. The COM module record: the class table's bounds and the module lock.
OrvandelComModule gOrvandelComModule;
// 3. The module object: LIBID, then every class entry's start hook, in table order.
COrvandelModule gOrvandelModule;
// 4. The application object.
COrvandelApp gOrvandelApp;

// 5. The foreign clipboard format names used by paste.
static const std::set<std::wstring> gForeignClipboardFormats = {
    L"AutoCAD.r15", L"AutoCAD.r16", L"AutoCAD.r17", L"AutoCAD.r18", L"AutoCAD.r19", L"AutoCAD.r22",
};

// 6. The print command's text globals (the empty ones first, then the driver names),
// 7. smart plot's copies of the same.
static PrintTextGlobals MakePrintTextGlobals() {
    PrintTextGlobals g;
    g.pdfDriver = L"NQF To PDF.drv";
    g.pngDriver = L"NQF To PNG.drv";
    g.tifDriver = L"NQF To TIF.drv";
    g.jpgDriver = L"NQF To JPG.drv";
    return g;
}
static PrintTextGlobals gPrintCommandTexts = MakePrintTextGlobals();
static PrintTextGlobals gSmartPlotTexts = MakePrintTextGlobals();

// 8. A further empty text of the print side.
static std::wstring gPrintTrailingText;

const std::set<std::wstring>& ForeignClipboardFormats() { return gForeignClipboardFormats; }
PrintTextGlobals& PrintCommandTextGlobals() { return gPrintCommandTexts; }
PrintTextGlobals& SmartPlotTextGlobals() { return gSmartPlotTexts; }
