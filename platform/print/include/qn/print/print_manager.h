// The host's print manager and print renderer.
//
// One print manager per process (CQnGlobalData::GetPrintManger hands it out once the host
// has installed it: qn::print::InstallPrintServices). It holds every print setting, the
// database and sheets a job prints, the printer's DEVMODE and DEVNAMES, and lays out and
// draws the pages of print and preview jobs through a print renderer on the graphics
// device (cairo): a sheet, a window of it, or a list of drawing frames, onto paper with
// margins, at a fitted, 1:1 or custom scale, centred or offset, with a watermark.
//
// Contract of IQnPrintManager (operations in interface order; a "pair" is a put and a get):
//   - A null out-pointer gives E_POINTER; a get writes its out-parameters on success only.
//   - A put of a value out of its range gives E_INVALIDARG and keeps the old value
//     (ranges are named at each operation); doubles must be finite.
//   - Puts of objects (database, sheets, renderer, device) hold a reference until
//     replaced or EndSession; a put of a handle (DEVMODE, DEVNAMES) hands over a block the
//     manager owns from then on (the caller must not free it); a get of a handle lends the
//     manager's own block (the caller must not free it).
//   - Every call is logged by name (IQnPrintJob::GetCall), so that tests can check what a
//     dialog or command put, and in which order.
//
// Meanings of the settings (values other than the ranges given are refused):
//   option A       0, 1: 1 draws a thin frame around the printed window of the drawing
//   copies         1 .. 999
//   scale mode     0 fit, 1 1:1, 2 custom (the custom scale)
//   page range     0 the sheet's extents, 1 the view area (what the screen showed), 2 the
//                  sheet's view window, 3 the window put, 4 the frames array (a page each)
//   option E       0, 1: 1 collates copies (the spooler's order of pages)
//   option B       0, 1: 1 prints the pages in reverse order
//   black/white    0, 1: 1 prints everything in black
//   style choice   0, 1: with use style on and the built-in style (empty style name):
//                  0 prints colours as drawn, 1 in grey
//   print content  0 every entity, 1 all but OLE objects, 2 all but OLE objects, raster
//                  images and PDF underlays
//   placement      0 the window centred on the printable area, 1 its lower left corner at
//                  the printable area's lower left corner moved by the offsets (mm)
//   show mark      0, 1: 1 draws corner marks around the printable area
//   force portrait 0, 1: 1 prints portrait whatever the DEVMODE says
//   option V       0 or -1: -1 writes one output file per sheet with a virtual printer
//   margins        top, bottom, left, right in mm (the first two across the paper's height,
//                  the last two across its width), 0 .. 1000, used when margins on is 1
//   mode           0 normal, 1 preview, 2 print, 3 print from the preview
// Watermark (drawn on every page when the watermark is on, or while the watermark preview
// flag is 1):
//   kind 0 text (text, font key, height in mm on paper) or 1 image (path, scale in percent
//   of the image's own size); preset 0 .. 8 places it on the printable area (0 centre,
//   1 bottom left, 2 top, 3 bottom right, 4 left, 5 top right, 6 right, 7 top left,
//   8 bottom) and X, Y shift it (mm, -1000 .. 1000); angle in degrees (0 .. 360),
//   counter-clockwise; transparency 0 .. 100 is how strongly it shows (100 solid, 0 not at
//   all); choice B 1 full (text in mid grey, an image in its colours), 0 light (text in
//   light grey, an image in grey); choice A 1 over
//   the drawing, 0 under it. A text may hold the fields "<Date>", "<Time>", "<File name>",
//   "<Sheet name>", "<Author>", "<Page>", "<Page count>" (the names are the resource
//   library's strings 33906 .. 33912), replaced when the page is drawn.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/os/globalmem.h"

struct IStream;
struct IQnDataBase;
struct IQnDbDraft;
struct IQnDbPaper;
struct IQnDbObjColl;
struct IQnGiDevice;

// The print-information record of a job (the class library's CPrintInfo): what the
// print preparation found. The print manager keeps a copy of the record it is handed.
struct QnPrintInfo {
    BOOL preview = FALSE;        // the job is a preview
    BOOL direct = FALSE;         // printed without the setup dialog
    UINT minPage = 1;            // pages that exist
    UINT maxPage = 0xFFFF;       // 0xFFFF: not known yet
    UINT fromPage = 1;           // pages asked for
    UINT toPage = 0xFFFF;
    UINT currentPage = 1;
};

// The watermark settings (see the header comment).
struct QnWatermark {
    LONG kind = 0;
    std::wstring text;
    std::wstring font;           // the font library's key; empty: the default font
    double height = 5.0;
    std::wstring imagePath;
    double imageScale = 100.0;
    LONG preset = 0;
    double x = 0, y = 0;
    LONG choiceB = 1;
    double angle = 0;
    double transparency = 100;
    LONG choiceA = 1;
};

// One page as the print manager lays it out, handed to the renderer.
struct QnPrintPage {
    LONG index = 0;              // from 0
    LONG count = 0;              // pages of the job
    IQnDbDraft* database = nullptr;  // borrowed for the call
    IQnDbPaper* sheet = nullptr;     // borrowed for the call
    double area[4] = {};         // the drawing's window printed: minX, minY, maxX, maxY
    double paperWidth = 210;     // mm, as the paper lies
    double paperHeight = 297;
    double printable[4] = {};    // mm from the paper's lower left corner: x0, y0, x1, y1
    double scale = 1;            // paper mm per drawing unit
    double originX = 0;          // paper position (mm) of the drawing's point (0, 0)
    double originY = 0;
    LONG content = 0;            // print content
    LONG frame = 0;              // option A
    LONG grey = 0;               // the built-in grey style
    bool preview = false;        // drawn into a preview: the paper is filled white first
    bool watermarkOn = false;
    QnWatermark watermark;
    std::wstring fileName;       // fields of the watermark text
    std::wstring sheetName;
    std::wstring author;
    std::time_t time = 0;
    LONG pixelWidth = 0;         // an image printer's raster as the paper lies (0 otherwise)
    LONG pixelHeight = 0;
};

// The print renderer {E69AF769-B12B-41D9-AA48-4D7CBA2953C1}: draws pages. The print
// manager sets its two switches from its settings before every page it draws.
struct IQnPrintRenderer : IUnknown {
    virtual HRESULT SetShowMarkFlag(VARIANT_BOOL show) = 0;
    virtual HRESULT SetBlackPrint(LONG blackAndWhite) = 0;
    // Draws the page on the device, whose camera already shows it in drawing units (the
    // drawing's coordinates); paper millimetres map to them through the page's scale and
    // origin. E_POINTER for a null page or device.
    virtual HRESULT DrawPage(const QnPrintPage* page, IQnGiDevice* device) = 0;
};
QN_DEFINE_IID(IQnPrintRenderer, "{E69AF769-B12B-41D9-AA48-4D7CBA2953C1}")

// The class id of the host's own renderer (what the print command creates when no other
// renderer is configured).
constexpr CLSID CLSID_QnPrintRenderer = qn::guid("{3524C566-62E6-4C46-A8A7-E07D06BD7F0D}");

struct IQnPrintManager : IUnknown {
    // 1. Style files (".psf"): every job setting, the margins and the watermark. A file
    // that cannot be read, or holds a value out of range, changes nothing (the failure of
    // the file layer, or E_INVALIDARG). Print information (copied). The preview drawing of
    // the current preview page of the database (it must be the bound one) onto the device
    // put, under that device's camera.
    virtual HRESULT LoadStyleFile(BSTR path) = 0;
    virtual HRESULT SaveStyleFile(BSTR path) = 0;
    virtual HRESULT PutPrintInfo(const QnPrintInfo* info) = 0;
    virtual HRESULT PreviewDraw(IQnDataBase* database) = 0;
    // 2. DEVMODE and DEVNAMES (see the contract); the graphics device of the preview.
    virtual HRESULT PutDevMode(HGLOBAL devMode) = 0;
    virtual HRESULT GetDevMode(HGLOBAL* devMode) = 0;
    virtual HRESULT PutDevNames(HGLOBAL devNames) = 0;
    virtual HRESULT GetDevNames(HGLOBAL* devNames) = 0;
    virtual HRESULT PutGiDevice(IQnGiDevice* device) = 0;
    // 3.
    virtual HRESULT PutOptionA(LONG v) = 0;
    virtual HRESULT GetOptionA(LONG* v) = 0;
    virtual HRESULT PutCopies(LONG v) = 0;
    virtual HRESULT GetCopies(LONG* v) = 0;
    virtual HRESULT PutScaleMode(LONG v) = 0;
    virtual HRESULT GetScaleMode(LONG* v) = 0;
    virtual HRESULT PutPageRange(LONG v) = 0;
    virtual HRESULT GetPageRange(LONG* v) = 0;
    virtual HRESULT PutOptionE(LONG v) = 0;
    virtual HRESULT GetOptionE(LONG* v) = 0;
    virtual HRESULT PutOptionB(LONG v) = 0;
    virtual HRESULT GetOptionB(LONG* v) = 0;
    virtual HRESULT PutBlackWhite(LONG v) = 0;
    virtual HRESULT GetBlackWhite(LONG* v) = 0;
    virtual HRESULT PutStyleChoice(LONG v) = 0;
    virtual HRESULT GetStyleChoice(LONG* v) = 0;
    virtual HRESULT PutPrintContent(LONG v) = 0;
    virtual HRESULT GetPrintContent(LONG* v) = 0;
    virtual HRESULT PutPlacement(LONG v) = 0;
    virtual HRESULT GetPlacement(LONG* v) = 0;
    // 4. Paper width (mm, whole); offsets (mm, -100000 .. 100000). The Y get gives the
    // negation of the value put.
    virtual HRESULT PutPaperWidth(LONG v) = 0;
    virtual HRESULT PutOffsetX(double v) = 0;
    virtual HRESULT GetOffsetX(double* v) = 0;
    virtual HRESULT PutOffsetY(double v) = 0;
    virtual HRESULT GetOffsetY(double* v) = 0;
    // 5. The database printed; the custom scale (paper / drawing, > 0); the settings a first
    // job of the process starts from when no state was loaded; the view area of the screen.
    virtual HRESULT PutDataBase(IQnDataBase* database) = 0;
    virtual HRESULT PutCustomScale(double scale) = 0;
    virtual HRESULT GetCustomScale(double* scale) = 0;
    virtual HRESULT InitNoState() = 0;
    virtual HRESULT PutViewArea(double leftX, double bottomY, double width, double height) = 0;
    // 6. Style name (empty: the built-in style); preview paging (S_FALSE at either end); use
    // style (0, 1); mode.
    virtual HRESULT PutStyleName(BSTR name) = 0;
    virtual HRESULT GetStyleName(BSTR* name) = 0;
    virtual HRESULT NextSheet() = 0;
    virtual HRESULT PrevSheet() = 0;
    virtual HRESULT PutUseStyle(LONG v) = 0;
    virtual HRESULT GetUseStyle(LONG* v) = 0;
    virtual HRESULT PutMode(LONG v) = 0;
    // 7. The window of page range 3 (corners in any order); the bound database (null when
    // none, S_FALSE then).
    virtual HRESULT PutWindow(double minX, double minY, double maxX, double maxY) = 0;
    virtual HRESULT GetDataBase(IQnDataBase** database) = 0;
    // 8. The renderer (null: the built-in one); the end of a print or preview session (the
    // mode goes to 0; database, sheets, renderer, device and window are let go); the
    // framework's state stream (every kept setting, the device handles included; a stream
    // that is damaged or from another version changes nothing and gives E_FAIL); the
    // preview's prompt; the print preparation (pages laid out, the print information's
    // pages filled in).
    virtual HRESULT PutRenderer(IQnPrintRenderer* renderer) = 0;
    virtual HRESULT EndSession() = 0;
    virtual HRESULT LoadState(IStream* stream) = 0;
    virtual HRESULT SaveState(IStream* stream) = 0;
    virtual HRESULT GetPreviewPrompt(BSTR* prompt) = 0;
    virtual HRESULT PreparePrint() = 0;
    // 9. The preview view of the current page: left X, bottom Y, width, height in drawing
    // units (the paper with a border); the show-mark value; the fit scale of the current page
    // (S_FALSE and nothing written without a page); the sheets printed (one page each with
    // ranges 0 to 3; with range 4 page i prints on sheet i, or on the last one); the printed
    // extent of the current page: centre X, Y of the window (drawing units) and its width
    // and height, in drawing units with flag 0 or in mm on paper with flag 1 (S_FALSE and
    // nothing written without a page).
    virtual HRESULT GetView(double* leftX, double* bottomY, double* width, double* height) = 0;
    virtual HRESULT PutShowMark(LONG v) = 0;
    virtual HRESULT GetShowMark(LONG* v) = 0;
    virtual HRESULT GetFitScale(double* scale) = 0;
    virtual HRESULT PutSheetColl(IQnDbObjColl* sheets) = 0;
    virtual HRESULT GetPrintedExtent(double* x, double* y, double* first, double* second, LONG flag) = 0;
    // 10. Virtual printer (0, 1); the plot driver's library path; force portrait; the
    // watermark switch and its settings.
    virtual HRESULT PutVirtualPrinter(LONG v) = 0;
    virtual HRESULT GetVirtualPrinter(LONG* v) = 0;
    virtual HRESULT PutPlotDriverPath(BSTR path) = 0;
    virtual HRESULT GetPlotDriverPath(BSTR* path) = 0;
    virtual HRESULT PutForcePortrait(LONG v) = 0;
    virtual HRESULT GetForcePortrait(LONG* v) = 0;
    virtual HRESULT PutWatermark(LONG v) = 0;
    virtual HRESULT GetWatermark(LONG* v) = 0;
    virtual HRESULT PutWatermarkKind(LONG kind) = 0;
    virtual HRESULT GetWatermarkKind(LONG* kind) = 0;
    virtual HRESULT PutWatermarkText(BSTR text, BSTR font, double height) = 0;  // height 0 .. 1000
    virtual HRESULT GetWatermarkText(BSTR* text, BSTR* font, double* height) = 0;
    virtual HRESULT PutWatermarkImage(BSTR path, double scale) = 0;  // scale 0 .. 1000
    virtual HRESULT GetWatermarkImage(BSTR* path, double* scale) = 0;
    virtual HRESULT PutWatermarkPosition(LONG preset, double x, double y) = 0;
    virtual HRESULT GetWatermarkPosition(LONG* preset, double* x, double* y) = 0;
    virtual HRESULT PutWatermarkStyle(LONG choiceB, double angle, double transparency) = 0;
    virtual HRESULT GetWatermarkStyle(LONG* choiceB, double* angle, double* transparency) = 0;
    virtual HRESULT PutWatermarkPreview(LONG v) = 0;
    virtual HRESULT GetWatermarkPreview(LONG* v) = 0;
    virtual HRESULT PutWatermarkChoiceA(LONG v) = 0;
    virtual HRESULT GetWatermarkChoiceA(LONG* v) = 0;
    // 11. Option V; the smart-preview state (0 or -1); the frames array (VT_ARRAY | VT_R8,
    // one dimension, four doubles a frame: minX, minY, maxX, maxY; VT_EMPTY, VT_NULL or a
    // null array clear it; the get hands out a copy, VT_EMPTY when there is none); the
    // smart-plot order (0 .. 3); output folder and file name part; the combined job (0, 1).
    virtual HRESULT PutOptionV(LONG v) = 0;
    virtual HRESULT GetOptionV(LONG* v) = 0;
    virtual HRESULT PutSmartPreviewState(LONG v) = 0;
    virtual HRESULT GetSmartPreviewState(LONG* v) = 0;
    virtual HRESULT PutFrames(VARIANT frames) = 0;
    virtual HRESULT GetFrames(VARIANT* frames) = 0;
    virtual HRESULT PutSmartPlotOrder(LONG v) = 0;
    virtual HRESULT GetSmartPlotOrder(LONG* v) = 0;
    virtual HRESULT PutOutputFolder(BSTR folder) = 0;
    virtual HRESULT GetOutputFolder(BSTR* folder) = 0;
    virtual HRESULT PutFileNamePart(BSTR part) = 0;
    virtual HRESULT GetFileNamePart(BSTR* part) = 0;
    virtual HRESULT PutCombinedJob(LONG v) = 0;
    virtual HRESULT GetCombinedJob(LONG* v) = 0;
    // 12. 1 when there is a printer to print on (a virtual printer, or a DEVMODE naming a
    // printer), else 0.
    virtual HRESULT GetDevicePresent(LONG* present) = 0;
    // 13. The PDF plot driver's flag and two values; the margins (see above); the printer
    // chosen in the setup dialog.
    virtual HRESULT PutPdfDriverFlag(LONG v) = 0;
    virtual HRESULT GetPdfDriverFlag(LONG* v) = 0;
    virtual HRESULT PutPdfDriverValue1(LONG v) = 0;
    virtual HRESULT GetPdfDriverValue1(LONG* v) = 0;
    virtual HRESULT PutPdfDriverValue2(LONG v) = 0;
    virtual HRESULT GetPdfDriverValue2(LONG* v) = 0;
    virtual HRESULT PutMarginsOn(LONG v) = 0;
    virtual HRESULT GetMarginsOn(LONG* v) = 0;
    virtual HRESULT PutMargins(double top, double bottom, double left, double right) = 0;
    virtual HRESULT GetMargins(double* top, double* bottom, double* left, double* right) = 0;
    virtual HRESULT PutPrinterName(BSTR name) = 0;
};
QN_DEFINE_IID(IQnPrintManager, "{AA984071-435E-4CCC-B69F-39DA88807BB7}")

// The host's side of the same object: the pages of the job the settings describe, drawn
// into devices and files (what the host does with messages 2074 and 2061, and what the
// spooler and the plot drivers take), and the log of calls.
struct IQnPrintJob : IUnknown {
    // Lays the pages out anew from the current settings (as PreparePrint) and counts them.
    virtual HRESULT GetPageCount(LONG* count) = 0;
    // The layout of a page (its database and sheet pointers are borrowed until the next
    // call on the manager). E_INVALIDARG for an index out of range.
    virtual HRESULT GetPage(LONG index, QnPrintPage* page) = 0;
    // Draws a page onto a device: white background, the camera set so that the device's
    // surface is the paper, then the renderer.
    virtual HRESULT RenderPage(LONG index, IQnGiDevice* device) = 0;
    // Writes pages to a file: QNGI_FORMAT_PDF (one PDF page per page, in points, vector) or
    // QNGI_FORMAT_PNG (count must be 1; the paper at `dpi`, or the image printer's own
    // pixel size). first and count select the pages (count -1: all from first).
    virtual HRESULT WritePages(BSTR path, LONG format, LONG first, LONG count, double dpi) = 0;
    // The print manager's copy of the print information (defaults when none was put).
    virtual HRESULT GetPrintInfo(QnPrintInfo* info) = 0;
    // Draws a page on a cairo context (cairo_t*) whose user space is the page's paper in
    // points, origin at its top left corner (white paper, then the page in vector form).
    virtual HRESULT PaintPage(LONG index, void* cairoContext) = 0;
    // Renders a page into premultiplied BGRA pixels (cairo's ARGB32 in memory), the paper
    // stretched over width x height.
    virtual HRESULT RenderPageBits(LONG index, LONG width, LONG height, BYTE* pixels, LONG stride) = 0;
    // The log of calls made on IQnPrintManager: their names ("PutCopies") in order.
    virtual HRESULT GetCallCount(LONG* count) = 0;
    virtual HRESULT GetCall(LONG index, BSTR* name) = 0;
    virtual HRESULT ClearCalls() = 0;
};
QN_DEFINE_IID(IQnPrintJob, "{F40FBFAE-38F1-4FD1-914C-08CA115735FE}")

namespace qn::print {

// A new print manager with the default settings.
HRESULT CreatePrintManager(IQnPrintManager** out);
// A new renderer of the host's own kind.
HRESULT CreatePrintRenderer(IQnPrintRenderer** out);

// Makes the print manager the host's singleton (CQnGlobalData::GetPrintManger makes one on
// first use, again after the kernel's globals were reset) and registers the renderer's
// class id with the class-factory list. Called once by the host at start; calling it
// again changes nothing.
void InstallPrintServices();

// Print-manager and renderer objects alive now (for leak checks).
long LiveObjectCount();

// What the host does with a print request (message 2074): the pages the print manager's
// settings describe, to the virtual printer's plot driver or to the printer's queue.
struct PrintOutput {
    std::wstring plotDriverFolder;  // the only folder plot drivers load from ("<module>/PlotDrivers")
    std::wstring outputPath;        // where a virtual printer writes (a PDF; the image printers
                                    // change the extension to theirs); pages after the first
                                    // of a one-file-a-page job get "-2", "-3" ...
    std::wstring title;             // the job's name on the printer
    std::wstring calibrationFile;   // "PrinterCustom.xml": the printer's correction, if any
};
struct PrintResult {
    std::wstring printer;
    std::vector<std::wstring> files;  // files a plot driver wrote
    int jobId = 0;                    // the spooler's job (a real printer)
    int pages = 0;
    std::wstring error;               // why it failed
};
// S_OK when the job went out; S_FALSE when there was nothing to print; a failure with
// result->error otherwise (no printer, a plot driver that does not load, the spooler's
// refusal, a file that cannot be written).
HRESULT CarryOutPrint(IQnPrintManager* manager, const PrintOutput& output, PrintResult* result);

}  // namespace qn::print
