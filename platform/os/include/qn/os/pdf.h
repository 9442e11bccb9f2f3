// PDF documents: the engine's C calls that the PDF commands make (open through the
// password manager, page count, page sizes, page images), backed by Poppler.
//
// Handles are opaque; null means none. What this implementation does beyond the bare
// calls:
//   - Every call accepts a null or already closed handle and then does nothing (or
//     returns 0 / null); closing twice is harmless.
//   - A page keeps its document's data alive: a page still open after
//     FPDF_CloseDocument can be measured and rendered until it is closed.
//   - FPDF_LoadDocument never crashes on damaged input: a file that is not a PDF or
//     cannot be repaired gives FPDF_ERR_FORMAT, a missing or unreadable file
//     FPDF_ERR_FILE, a protected file opened without (or with a wrong) password
//     FPDF_ERR_PASSWORD, a document of more than QN_PDF_MAX_PAGES pages FPDF_ERR_FORMAT.
//     The password is tried as the owner's and as the user's password.
//   - Page sizes are those of the crop box (clipped to the media box), in points, with
//     width and height exchanged for a page turned by a quarter or three quarters.
//     A page whose box is empty, not finite or larger than QN_PDF_MAX_PAGE_POINTS on a
//     side does not load (FPDF_ERR_PAGE).
//   - Bitmaps are 1 to QN_PDF_MAX_BITMAP_SIDE pixels on a side; a bitmap allocated here
//     holds at most QN_PDF_MAX_BITMAP_BYTES. Over caller memory the stride must hold a
//     row (width × bytes per pixel); the caller keeps the memory alive.
//   - FPDF_RenderPageBitmap draws the page over what the bitmap holds (the page's paper
//     is not painted: fill the bitmap first), the page stretched over the box
//     (start_x, start_y, size_x, size_y) without keeping its aspect ratio and clipped to
//     the bitmap; rotate turns the page clockwise by that many quarter turns on top of
//     the page's own turn. Annotations are drawn only with FPDF_ANNOT. The page is
//     rendered in bands, so memory stays bounded whatever the bitmap's size.
//   - FPDF_GetLastError is per thread and tells the result of the last load call
//     (FPDF_LoadDocument, FPDF_LoadMemDocument, FPDF_LoadPage) on that thread.
// Poppler is not thread-safe per document: calls on one document are serialised.
#pragma once

#include <cstddef>

struct QnPdfDocument;
struct QnPdfPage;
struct QnPdfBitmap;

typedef QnPdfDocument* FPDF_DOCUMENT;
typedef QnPdfPage* FPDF_PAGE;
typedef QnPdfBitmap* FPDF_BITMAP;
typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_STRING;      // a path in UTF-8
typedef const char* FPDF_BYTESTRING;  // a password (bytes, may be null)

// Results of FPDF_GetLastError.
constexpr unsigned long FPDF_ERR_SUCCESS = 0;
constexpr unsigned long FPDF_ERR_UNKNOWN = 1;
constexpr unsigned long FPDF_ERR_FILE = 2;      // missing or unreadable file
constexpr unsigned long FPDF_ERR_FORMAT = 3;    // not a PDF, or damaged beyond repair
constexpr unsigned long FPDF_ERR_PASSWORD = 4;  // needs a (different) password
constexpr unsigned long FPDF_ERR_SECURITY = 5;  // protection scheme not supported
constexpr unsigned long FPDF_ERR_PAGE = 6;      // page missing or unusable

// Bitmap formats (bytes in memory order).
constexpr int FPDFBitmap_Unknown = 0;
constexpr int FPDFBitmap_Gray = 1;  // 1 byte per pixel
constexpr int FPDFBitmap_BGR = 2;   // 3 bytes: blue, green, red
constexpr int FPDFBitmap_BGRx = 3;  // 4 bytes: blue, green, red, unused
constexpr int FPDFBitmap_BGRA = 4;  // 4 bytes: blue, green, red, alpha (not premultiplied)

// Render flags.
constexpr int FPDF_ANNOT = 0x01;  // draw the page's annotations too

// Bounds of what the shim accepts.
constexpr int QN_PDF_MAX_PAGES = 100000;
constexpr double QN_PDF_MAX_PAGE_POINTS = 1.0e7;
constexpr int QN_PDF_MAX_BITMAP_SIDE = 65535;
constexpr std::size_t QN_PDF_MAX_BITMAP_BYTES = std::size_t{1} << 30;
constexpr int QN_PDF_MAX_RENDER_SIDE = 1 << 20;  // size_x and size_y of a render

extern "C" {

FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path, FPDF_BYTESTRING password);
// The bytes are copied: the caller's buffer may go at once.
FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data_buf, int size, FPDF_BYTESTRING password);
void FPDF_CloseDocument(FPDF_DOCUMENT document);
unsigned long FPDF_GetLastError();
int FPDF_GetPageCount(FPDF_DOCUMENT document);

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);  // 0-based
void FPDF_ClosePage(FPDF_PAGE page);
double FPDF_GetPageWidth(FPDF_PAGE page);   // points; 0 for no page
double FPDF_GetPageHeight(FPDF_PAGE page);
float FPDF_GetPageWidthF(FPDF_PAGE page);
float FPDF_GetPageHeightF(FPDF_PAGE page);
// The page's own turn in clockwise quarter turns (0 to 3); -1 for no page.
int FPDFPage_GetRotation(FPDF_PAGE page);

// first_scan null: the bitmap allocates its own zeroed memory (stride is then ignored).
FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
// color is 0xAARRGGBB; without an alpha channel the alpha is ignored, with one the
// rectangle's pixels are replaced (not blended). The rectangle is clipped to the bitmap.
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color);
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap);

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int flags);

}  // extern "C"

namespace qn::os {

// Documents, pages and bitmaps alive (for leak checks in tests).
long LivePdfObjects();

}  // namespace qn::os
