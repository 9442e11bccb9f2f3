// The graphics device: what entities draw themselves through, and what the host renders
// views, previews, thumbnails and plot output with. Backed by cairo (pango for text).
//
// Coordinates
//   World coordinates are the drawing's: X to the right, Y up. The camera (SetOrtho2D)
//   maps a world rectangle onto the viewport (device pixels, Y down, origin top left).
//   Entities may sit under a model transform (the transform stack): a point p given to a
//   drawing call lands in world coordinates at M * p, M the current transform matrix.
//   Z is carried by the matrices and dropped by the projection.
//
// Matrices
//   4x4 matrices are 16 doubles, row-major (m[row * 4 + col]), acting on column vectors:
//   x' = m[0] x + m[1] y + m[2] z + m[3], and so on; the translation is m[3], m[7], m[11].
//   3x3 matrices are the 2D affine form, 9 doubles row-major: x' = m[0] x + m[1] y + m[2].
//   The Add* calls post-multiply (M = M * T): the operation added last applies first to
//   the coordinates drawn next, so a block reference is drawn with
//     Push; AddTranslate(insertion); AddRotate(rotation); AddScale(sx, sy, 1); <contents>; Pop.
//
// Angles are radians, counter-clockwise in world coordinates.
//
// Colours are COLORREF values 0x00BBGGRR (red in the low byte, QnRGB(r, g, b) builds one).
//
// Pen width: SetPenWidth takes world units, SetPenPixelWidth device pixels; width 0 (the
// default pen) draws the thinnest visible line, one device pixel.
#pragma once

#include "qn/com.h"

using COLORREF = DWORD;
constexpr COLORREF QnRGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE QnGetR(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE QnGetG(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE QnGetB(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// Device state flags (Get/SetDeviceState).
constexpr DWORD QNGI_STATE_PRINTPREVIEW = 0x1;  // the device shows a print preview
constexpr DWORD QNGI_STATE_OLEDRAW = 0x2;       // drawing for an OLE client (metafile-like use)
constexpr DWORD QNGI_STATE_PRINTING = 0x4;      // drawing plot output
// Drawing a drag preview: lines are drawn dashed (6 on, 4 off, in device pixels; a pen's
// own dash pattern wins), so the preview stands apart from the drawing under it.
constexpr DWORD QNGI_STATE_DRAG = 0x8;
// Every pen and fill colour is drawn in the background-mode pen colour (black on a light
// background, white on a dark one): a preview in one colour on a plain background.
constexpr DWORD QNGI_STATE_BKMODEPEN = 0x10;

// Buffers (SetBuffer, Clear's mask).
constexpr LONG IBUFFER_FRONT = 1028;
constexpr LONG IBUFFER_BACK = 1029;
constexpr LONG IBUFFER_DEPTH = 0x0100;
constexpr LONG IBUFFER_COLOR = 0x4000;
// Update's mode.
constexpr LONG IUPDATE_ALL = 2;

// Output formats of SaveToFile.
enum QNGI_FORMAT : LONG {
    QNGI_FORMAT_PNG = 0,
    QNGI_FORMAT_SVG = 1,
    QNGI_FORMAT_PDF = 2,
};

// Text alignment of DrawText: one horizontal and one vertical value, or'ed.
constexpr LONG QNGI_TEXT_LEFT = 0x00;
constexpr LONG QNGI_TEXT_CENTER = 0x01;
constexpr LONG QNGI_TEXT_RIGHT = 0x02;
constexpr LONG QNGI_TEXT_BASELINE = 0x00;  // the position is on the baseline
constexpr LONG QNGI_TEXT_BOTTOM = 0x10;    // ... the bottom of the descenders
constexpr LONG QNGI_TEXT_MIDDLE = 0x20;    // ... half the height above the baseline
constexpr LONG QNGI_TEXT_TOP = 0x40;       // ... the height above the baseline

// The font used when DrawText gets no font name.
constexpr const wchar_t* QNGI_DEFAULT_FONT = L"DejaVu Sans";

// An off-screen raster image (MakeBitmap2): 32-bit pixels, cairo's ARGB32 layout
// (premultiplied alpha, native-endian 0xAARRGGBB words), rows of `stride` bytes.
struct IQnGiImage : IUnknown {
    virtual HRESULT GetSize(LONG* width, LONG* height) = 0;
    virtual HRESULT GetBits(const BYTE** bits, LONG* stride) = 0;
    // The pixel as COLORREF (alpha dropped); E_INVALIDARG outside the image.
    virtual HRESULT GetPixel(LONG x, LONG y, COLORREF* color) = 0;
    virtual HRESULT SaveToFile(const wchar_t* path) = 0;  // PNG
    // PNG bytes written to a stream at its current position.
    virtual HRESULT SaveToStream(IStream* stream) = 0;
};
QN_DEFINE_IID(IQnGiImage, "{7599C269-78BD-493D-9392-6C638A02C359}")

struct IQnGiCamera;

struct IQnGiDevice : IDispatch {
    // --- Surface and camera ------------------------------------------------------------
    // Size of the device surface in pixels (for vector devices: points). SetSize starts
    // an empty surface of the new size and resets the viewport to cover it.
    virtual HRESULT GetSize(LONG* width, LONG* height) = 0;
    virtual HRESULT SetSize(LONG width, LONG height) = 0;
    // Viewport in device pixels (x, y of the top left corner).
    virtual HRESULT SetViewport(LONG x, LONG y, LONG width, LONG height) = 0;
    virtual HRESULT GetViewport(LONG* x, LONG* y, LONG* width, LONG* height) = 0;
    // The world rectangle shown in the viewport. When its aspect differs from the
    // viewport's, the rectangle is widened about its centre so that the scale is uniform;
    // GetOrtho2D returns what was set.
    virtual HRESULT SetOrtho2D(double left, double right, double bottom, double top) = 0;
    virtual HRESULT GetOrtho2D(double* left, double* right, double* bottom, double* top) = 0;

    // --- Model transform stack ---------------------------------------------------------
    virtual HRESULT PushTransMatrix() = 0;                  // saves the current matrix
    virtual HRESULT PopTransMatrix() = 0;                   // E_UNEXPECTED when empty
    virtual HRESULT GetTransMatrix(double m[16]) = 0;
    virtual HRESULT SetTransMatrix(const double m[16]) = 0;
    virtual HRESULT GetTransMatrix3(double m[9]) = 0;       // the 2D part
    virtual HRESULT SetTransMatrix3(const double m[9]) = 0;
    virtual HRESULT AddTranslate(double dx, double dy, double dz) = 0;
    virtual HRESULT AddRotate(double angle) = 0;            // about the Z axis through the origin
    virtual HRESULT AddScale(double sx, double sy, double sz) = 0;
    virtual HRESULT AddScaleAt(double sx, double sy, double cx, double cy) = 0;
    virtual HRESULT AddRotateAt(double angle, double cx, double cy) = 0;

    // --- Pens ----------------------------------------------------------------------------
    virtual HRESULT PushPen() = 0;                          // saves colour, width, dashes, enable
    virtual HRESULT PopPen() = 0;                           // E_UNEXPECTED when empty
    virtual HRESULT EnablePen(BOOL enable) = 0;             // disabled: drawing calls draw nothing
    virtual HRESULT IsPenEnabled(BOOL* enabled) = 0;
    virtual HRESULT SetDefaultPen() = 0;                    // black (white on a black background), width 0, solid
    virtual HRESULT SetPenColor(COLORREF color) = 0;
    virtual HRESULT GetPenColor(COLORREF* color) = 0;
    virtual HRESULT SetPenWidth(double worldWidth) = 0;
    virtual HRESULT SetPenPixelWidth(double pixels) = 0;
    virtual HRESULT GetPenWidth(double* width, BOOL* inPixels) = 0;
    // Dash pattern in world units (on, off, on, ...); count 0 gives a solid line.
    virtual HRESULT SetPenDash(LONG count, const double* pattern) = 0;

    // --- Background and frame ---------------------------------------------------------
    virtual HRESULT SetBackgroundColor(COLORREF color) = 0;
    virtual HRESULT GetBackgroundColor(COLORREF* color) = 0;
    virtual HRESULT Clear() = 0;                            // fills the viewport with the background
    // A scene is a group of drawing calls that makes one frame; scenes nest. EndScene of
    // the outermost scene presents the frame (as SwapBuffers) and clears the dirty flag.
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;                         // E_UNEXPECTED without BeginScene
    // Presents what was drawn: the front image (GetFrontImage) becomes a copy of the
    // drawing surface.
    virtual HRESULT SwapBuffers() = 0;
    virtual HRESULT Update() = 0;                           // presents when dirty, clears the flag
    virtual HRESULT MakeDirty(BOOL dirty) = 0;
    virtual HRESULT IsDirty(BOOL* dirty) = 0;
    virtual HRESULT GetSceneCount(LONG* frames) = 0;        // frames presented so far

    // --- Drawing (points under the current transform) ----------------------------------
    // A call costs what it shows, whatever its numbers: what lies off the surface is not
    // drawn, far points are clipped before they reach cairo, an arc far larger than the
    // device is drawn only where it passes the surface in a bounded number of steps, a
    // pen is at most 65536 pixels wide and a dash pattern under a pixel is drawn solid.
    virtual HRESULT DrawPoint(double x, double y) = 0;
    virtual HRESULT DrawLine(double x1, double y1, double x2, double y2) = 0;
    // xy holds 2 * count doubles (x0, y0, x1, y1, ...).
    virtual HRESULT DrawPolyline(LONG count, const double* xy, BOOL closed) = 0;
    // From start to end counter-clockwise (end < start wraps by a full turn).
    virtual HRESULT DrawArc(double cx, double cy, double radius, double start, double end) = 0;
    virtual HRESULT DrawCircle(double cx, double cy, double radius) = 0;
    // Ellipse arc: centre, major axis end point relative to the centre, minor/major ratio,
    // parameters start and end as for DrawArc.
    virtual HRESULT DrawEllipseArc(double cx, double cy, double majorX, double majorY, double ratio,
                                   double start, double end) = 0;
    // One or several rings (counts[i] points each, xy holding all of them in turn),
    // filled with the pen colour under the even-odd rule.
    virtual HRESULT FillPolygon(LONG rings, const LONG* counts, const double* xy) = 0;
    // Text at (x, y) (see QNGI_TEXT_*), `height` the em height in world units, rotation
    // about the position; font null or empty for QNGI_DEFAULT_FONT. Text whose height on
    // the device is below the minimum text height is drawn as the outline of its box.
    virtual HRESULT DrawText(const wchar_t* text, double x, double y, double height, double rotation,
                             const wchar_t* font, LONG align) = 0;
    // Size of a text in world units at the given height: advance width, ascent and descent
    // (any out-pointer may be null).
    virtual HRESULT GetTextExtent(const wchar_t* text, double height, const wchar_t* font, double* width,
                                  double* ascent, double* descent) = 0;
    virtual HRESULT SetMinTextHeight(double pixels) = 0;  // 1 pixel unless set
    virtual HRESULT GetMinTextHeight(double* pixels) = 0;

    // A raster on the parallelogram of three corners under the current transform: its
    // top-left pixel corner at (x1, y1), its rows running towards (x0, y0), its columns
    // towards (x2, y2) (the frame of a placed image: lower left, upper left, upper right).
    // The pixels are cairo's ARGB32 layout (premultiplied alpha, native-endian 0xAARRGGBB
    // words), rows of `stride` bytes, copied by the call. Smoothed when scaled; the pen
    // plays no part. E_INVALIDARG for an empty or oversized raster, a stride below
    // 4 × width, or corners that are not finite.
    virtual HRESULT DrawImage(LONG width, LONG height, LONG stride, const BYTE* bits, double x0, double y0,
                              double x1, double y1, double x2, double y2) = 0;

    // --- Clipping --------------------------------------------------------------------------
    // Clip to a polygon (rings as FillPolygon, under the current transform); clips nest.
    virtual HRESULT PushClip(LONG rings, const LONG* counts, const double* xy) = 0;
    virtual HRESULT PopClip() = 0;

    // --- Conversions -------------------------------------------------------------------
    // Device pixel (x right, y down) to world point.
    virtual HRESULT UPToWP(double ux, double uy, double* wx, double* wy) = 0;
    virtual HRESULT WPToUP(double wx, double wy, double* ux, double* uy) = 0;
    // A distance of `pixels` device pixels along X as a world distance.
    virtual HRESULT DPToWPX(double pixels, double* world) = 0;

    // --- State and output --------------------------------------------------------------
    virtual HRESULT SetDeviceState(DWORD flags) = 0;        // QNGI_STATE_*
    virtual HRESULT GetDeviceState(DWORD* flags) = 0;
    // A raster copy of what was drawn so far, scaled to width x height (0 or less: the
    // device size). Vector devices rasterise what they recorded.
    virtual HRESULT MakeBitmap2(LONG width, LONG height, IQnGiImage** image) = 0;
    // The frame presented last (SwapBuffers); before the first, the blank surface.
    virtual HRESULT GetFrontImage(IQnGiImage** image) = 0;
    // Writes what was drawn so far (not only what was presented). Image devices write
    // PNG only; vector devices PNG, SVG and PDF.
    virtual HRESULT SaveToFile(const wchar_t* path, QNGI_FORMAT format) = 0;
    // The cairo context (cairo_t*) drawing is done on, for platform code that renders
    // into the device directly. Borrowed: valid until SetSize or the device's release.
    virtual HRESULT GetNativeContext(void** cairoContext) = 0;

    // --- Windows and the camera --------------------------------------------------------
    // Attaches the device to a window (qn/os/window.h; dc is the window's device context,
    // window may be null when dc names it): the surface takes the window's client size
    // (at least 1 x 1), and every frame the device presents from then on is shown in the
    // window (Window::Present). E_INVALIDARG when neither names a live window.
    virtual HRESULT DefaultInitialize(void* dc, HWND window) = 0;
    // The device's camera: its viewport and the world rectangle it shows, in the
    // (left, bottom, width, height) form (a new reference; the camera follows the device).
    virtual HRESULT GetActiveCamera(IQnGiCamera** camera) = 0;
    // The buffer drawing goes to (IBUFFER_BACK or IBUFFER_FRONT). Drawing always lands on
    // the surface; selecting the front buffer presents what was drawn.
    virtual HRESULT SetBuffer(LONG buffer) = 0;
    virtual HRESULT GetBuffer(LONG* buffer) = 0;

    // The spellings of the device calls that the commands use.
    HRESULT SetBkColor(COLORREF color) { return SetBackgroundColor(color); }
    HRESULT SwapBuffer() { return SwapBuffers(); }
    // Clears the colour buffer (the mask's depth bit has nothing to clear here).
    HRESULT Clear(LONG buffers) { return (buffers & IBUFFER_COLOR) || buffers == 0 ? Clear() : S_OK; }
    HRESULT Update(LONG) { return Update(); }
};
QN_DEFINE_IID(IQnGiDevice, "{0C2B9D48-6E31-4C95-8673-A22CDE383055}")

// The coordinate-system icon a device shows (the graphics device answers it): where the
// current coordinate system lies (its origin and X axis in world coordinates, set by
// IQnUcsSpace::ApplyUcs), whether the icon shows and whether at that origin, and how it
// looks (the document template's icon configuration). A new device shows no icon.
//
// The icon: two arms, X (first colour) and Y (second colour, a quarter turn
// counter-clockwise from X), each kUcsIconPixelsPerSize * size device pixels long with
// its letter beyond the tip; style 0 draws them as arrows one pixel wide, style 1 as
// lines `lineWidth` pixels wide with a square in the corner. It stands at the origin when
// at-origin is set and the icon fits in the viewport there, else in the viewport's
// lower-left corner.
struct IQnGiUcsIcon : IUnknown {
    virtual HRESULT SetIconCoord(double originX, double originY, double xAxisX, double xAxisY) = 0;
    virtual HRESULT GetIconCoord(double* originX, double* originY, double* xAxisX, double* xAxisY) = 0;
    virtual HRESULT SetIconFlags(BOOL show, BOOL atOrigin) = 0;
    virtual HRESULT GetIconFlags(BOOL* show, BOOL* atOrigin) = 0;
    // E_INVALIDARG for a style other than 0 or 1, a size outside 5 to 95 or a line width
    // outside 1 to 3.
    virtual HRESULT SetIconLook(LONG style, LONG size, COLORREF first, COLORREF second, LONG lineWidth) = 0;
    virtual HRESULT GetIconLook(LONG* style, LONG* size, COLORREF* first, COLORREF* second, LONG* lineWidth) = 0;
    // Where the icon's corner stands now (world coordinates); S_FALSE when it is hidden.
    virtual HRESULT GetIconPlace(double* x, double* y) = 0;
    // Draws the icon (outside any model transform, with pens of its own); S_FALSE when it
    // is hidden.
    virtual HRESULT DrawUcsIcon() = 0;
};
QN_DEFINE_IID(IQnGiUcsIcon, "{6B4F2E91-0D37-4A8C-B5E2-93C1F7A04D28}")

// The camera of a device (GetActiveCamera): the same viewport and world rectangle as the
// device's own calls, the rectangle given by its lower left corner and its size.
struct IQnGiCamera : IDispatch {
    virtual HRESULT SetViewport(LONG x, LONG y, LONG width, LONG height) = 0;
    virtual HRESULT GetViewport(LONG* x, LONG* y, LONG* width, LONG* height) = 0;
    // E_INVALIDARG for a negative or not finite size.
    virtual HRESULT SetOrtho2D(double left, double bottom, double width, double height) = 0;
    virtual HRESULT GetOrtho2D(double* left, double* bottom, double* width, double* height) = 0;
};
QN_DEFINE_IID(IQnGiCamera, "{5F0D7C36-2B8E-4C1A-9E47-63A1D0B8F2C4}")

namespace qn::gi {

// Device pixels of an icon arm per unit of icon size.
constexpr double kUcsIconPixelsPerSize = 6.0;

// Draws the icon shape with its corner at (x, y) and its X arm along (xAxisX, xAxisY), arms
// `arm` world units long, under the device's current transform. With colours (first,
// second) and a pixel width, it sets its own pens; with colours null it draws with the
// device's current pen (a preview's). E_INVALIDARG for an arm that is not finite and
// above 0 or an axis of no length.
HRESULT DrawUcsIconShape(IQnGiDevice* device, double x, double y, double xAxisX, double xAxisY, double arm,
                         LONG style, const COLORREF* colours, double pixelWidth);

// A raster device on a cairo image surface of width x height pixels, white background,
// camera showing (0, 0)-(width, height) in world units. Up to 32768 pixels a side.
HRESULT CreateImageDevice(LONG width, LONG height, IQnGiDevice** out);
// A vector device of width x height points: it records what is drawn and writes SVG,
// PDF or PNG (at one pixel per point) on SaveToFile.
HRESULT CreateVectorDevice(LONG width, LONG height, IQnGiDevice** out);
// A vector device of width x height points that writes each drawing call into the SVG
// file at `path` as it is made, keeping nothing of it: memory stays the same however much
// is drawn. SaveToFile(path, QNGI_FORMAT_SVG) ends the file (so does the final release);
// it saves no other format or path (E_NOTIMPL, E_INVALIDARG), has no raster copy
// (MakeBitmap2: E_NOTIMPL; GetFrontImage: E_UNEXPECTED) and keeps its size (SetSize:
// E_NOTIMPL). STG_E_WRITEFAULT when the file cannot be made.
HRESULT CreateSvgStreamDevice(const wchar_t* path, LONG width, LONG height, IQnGiDevice** out);
// What the class-factory list hands out for the graphics-device support kinds: an image
// device of 1024 x 768 pixels (SetSize changes it).
HRESULT CreateDefaultDevice(IQnGiDevice** out);
// Number of devices and images alive (for leak checks).
LONG LiveObjectCount();

}  // namespace qn::gi
