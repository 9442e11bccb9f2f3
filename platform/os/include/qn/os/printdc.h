// Printer device contexts: what a print dialog's CreatePrinterDC and the calibration
// wizard's test sheet draw on. A printer DC measures the paper its device mode names on
// the printer (GetDeviceCaps), and between StartDocW and EndDoc records the pages drawn
// on it (pens, point fonts, lines, texts) into a PDF document of the paper's size, which
// EndDoc hands to the spooler as one job (qn/os/spooler.h); AbortDoc throws it away.
//
// Device units are the printer's dots (its resolution, LOGPIXELSX/Y); (0, 0) is the top
// left corner of the printable area, as on the system the dialogs were written for.
// Handles are checked on every call; a call on a handle that is not live fails.
#pragma once

#include <string>

#include "qn/com.h"
#include "qn/os/devmode.h"
#include "qn/os/spooler.h"

using HDC = void*;
using HGDIOBJ = void*;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using COLORREF = DWORD;

struct DOCINFOW {
    int cbSize = sizeof(DOCINFOW);
    const wchar_t* lpszDocName = nullptr;
    const wchar_t* lpszOutput = nullptr;
    const wchar_t* lpszDatatype = nullptr;
    DWORD fwType = 0;
};

constexpr int HORZSIZE = 4;        // printable width, mm
constexpr int VERTSIZE = 6;        // printable height, mm
constexpr int HORZRES = 8;         // printable width, dots
constexpr int VERTRES = 10;        // printable height, dots
constexpr int LOGPIXELSX = 88;     // dots an inch
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;   // the paper's width, dots
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112; // the printable area's offset on the paper, dots
constexpr int PHYSICALOFFSETY = 113;

constexpr int PS_SOLID = 0;
constexpr int PS_ENDCAP_FLAT = 0x00000200;
constexpr int PS_GEOMETRIC = 0x00010000;

// A DC for a printer (driver "WINSPOOL" or null, port ignored) with a device mode (null:
// the printer's default). Null for a printer the spooler does not know.
HDC CreateDCW(const wchar_t* driver, const wchar_t* device, const wchar_t* port, const DEVMODEW* devMode);
// The same from the blocks a print dialog keeps (DEVNAMES names the device).
HDC CreatePrinterDCFromHandles(HGLOBAL devNames, HGLOBAL devMode);
BOOL DeleteDC(HDC dc);
// 0 for a handle that is not live or an index not listed above.
int GetDeviceCaps(HDC dc, int index);

// The job: StartDocW gives the job's number (> 0) or a value <= 0 when the printer does
// not take jobs; EndDoc submits it (> 0, or <= 0 with nothing printed).
int StartDocW(HDC dc, const DOCINFOW* info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);

// Drawing objects (in device units). A DC starts with a black pen of width 1 and a
// 10-point font; SelectObject returns the object it replaced.
HPEN CreatePen(int style, int width, COLORREF color);
// A font of `tenthsOfPoints` / 10 points on the DC (as the class library's
// CreatePointFont): its height in dots follows the DC's resolution.
HFONT CreatePointFontW(int tenthsOfPoints, const wchar_t* face, HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);  // bitmaps too (qn/os/dataobject.h)
namespace qn::os {
// The pens and fonts of the printer DCs (DeleteObject serves every GDI handle).
BOOL DeleteDcObject(HGDIOBJ object);
}  // namespace qn::os
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);
// The text with its top left corner at (x, y).
BOOL TextOutW(HDC dc, int x, int y, const wchar_t* text, int count);
COLORREF SetTextColor(HDC dc, COLORREF color);

namespace qn::os {

// What a DC has done (tests): pages started, lines and texts drawn on the current job,
// and the spooler's number of the last job it submitted (0 when none).
struct PrinterDcStats {
    int pages = 0;
    int lines = 0;
    int texts = 0;
    int lastJob = 0;
    std::wstring printer;
};
bool GetPrinterDcStats(HDC dc, PrinterDcStats* stats);
long LivePrinterDcs();

}  // namespace qn::os
