// Raster images of the drawing: the image definition (drafting kind 112: which raster,
// where it comes from, how it is loaded), the placed image (drafting kind 113: a
// definition on a frame of three corners, optionally clipped) and the operation that
// records a change of one definition (drafting kind 93).
//
// Pixels are decoded by the OS layer (qn/os/image.h): BMP and DIB, PNG, JPEG, GIF and TIFF,
// told by content, within the process's decode limits. A file that cannot be read is a
// failure of the call that reads it (LoadImage, Resample): the definition keeps what it
// had, and GetLoadMessage says what failed.
#pragma once

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/entity.h"
#include "qn/kernel/geometry.h"
#include "qn/kernel/object.h"
#include "qn/kernel/operation.h"

// The bytes an embedded image may hold, at most (checked when bytes are taken and when a
// native file is read).
constexpr ULONG QNIMAGE_MAX_EMBEDDED_BYTES = 256u << 20;

// Image definition (drafting kind 112), a member of the drafting database's
// image-definition manager (GetImageDefMgr).
//
// Where the pixels come from: the embedded bytes when the embed flag is set and the
// definition holds bytes; otherwise the file: the relative path, taken against the folder
// of the drawing's file, when the relative flag is set and both are known, else the path.
// The raster as loaded has the resample size when one is set (Resample), else the size of
// the source. Resolution: what the source stores, 0 for a source that stores none ("not
// known", never a made-up 72); callers that need a value take 150 for 0.
struct IQnDbImage : IQnDbObject {
    virtual HRESULT get_Path(BSTR* path) = 0;
    virtual HRESULT put_Path(BSTR path) = 0;
    virtual HRESULT get_RelativePath(BSTR* path) = 0;
    virtual HRESULT put_RelativePath(BSTR path) = 0;
    virtual HRESULT get_RelativeFlag(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_RelativeFlag(VARIANT_BOOL on) = 0;
    virtual HRESULT get_EmbedFlag(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_EmbedFlag(VARIANT_BOOL on) = 0;
    // Whether the image is to be shown loaded (kept in the file; a loaded drawing loads the
    // definitions whose flag is set when they are first drawn or asked for pixels).
    virtual HRESULT get_LoadedFlag(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_LoadedFlag(VARIANT_BOOL on) = 0;
    virtual HRESULT GetName(BSTR* name) = 0;
    virtual HRESULT SetName(BSTR name) = 0;

    // Decodes the source (see above) and sets the loaded flag. With the embed flag set and
    // no bytes held yet, the file's bytes become the embedded bytes. On failure (no file,
    // not an image, damaged, over the limits) nothing changes and the result is
    // STG_E_FILENOTFOUND, E_OUTOFMEMORY (over the limits) or E_FAIL.
    virtual HRESULT LoadImage() = 0;
    // Drops the pixels and clears the loaded flag.
    virtual HRESULT UnLoadImage() = 0;
    // Whether pixels are in memory (S_OK), loading them first when the loaded flag asks
    // for it and they are not.
    virtual HRESULT CheckLoaded(VARIANT_BOOL* loaded) = 0;
    // Whether the pixels are in memory now (nothing is loaded by asking).
    virtual HRESULT IsImageExist(VARIANT_BOOL* exists) = 0;
    // A handle of the pixels in memory, null when none are (valid until they are dropped
    // or replaced).
    virtual HRESULT GetQnImage(const void** raster) = 0;
    // What the last failed load or resample said (empty after a success).
    virtual HRESULT GetLoadMessage(BSTR* message) = 0;

    // Pixels of the raster as loaded (0 when nothing is loaded).
    virtual HRESULT GetRasterWidth(LONG* pixels) = 0;
    virtual HRESULT GetRasterHeight(LONG* pixels) = 0;
    // Pixels of the source; of the resample size (0, 0: none).
    virtual HRESULT GetSrcSize(LONG* x, LONG* y) = 0;
    virtual HRESULT GetResampleSize(LONG* x, LONG* y) = 0;
    // The size the raster has when loaded: the resample size when set, else the source's.
    virtual HRESULT CalResample(LONG* x, LONG* y) = 0;
    // Resamples to x by y pixels (from the source, not from an earlier resample) and keeps
    // the size; (0, 0) goes back to the source's size. E_INVALIDARG for a negative size or
    // more than the decode limits allow. A definition whose pixels are not in memory only
    // keeps the size for its next load.
    virtual HRESULT Resample(LONG x, LONG y) = 0;
    virtual HRESULT GetXDPI(double* dpi) = 0;   // 0: not known
    virtual HRESULT GetYDPI(double* dpi) = 0;
    // Between pixels and millimetres at ppi pixels an inch: toMM set, *mm := *pixel / ppi ×
    // 25.4; clear, *pixel := *mm / 25.4 × ppi. A ppi of 0 or less counts as 150.
    virtual HRESULT PixelToMM(double ppi, VARIANT_BOOL toMM, double* pixel, double* mm) = 0;

    // A raster in memory (a clipboard bitmap): width × height pixels, rows from the top,
    // 4 bytes a pixel (blue, green, red, alpha). It becomes the source, without a file.
    virtual HRESULT FromBitmap(LONG width, LONG height, const BYTE* bgra) = 0;
    // Makes the embedded bytes from the image: the file's bytes when it came from a file,
    // else the pixels in memory as PNG. E_FAIL when there is nothing to take, E_OUTOFMEMORY
    // over QNIMAGE_MAX_EMBEDDED_BYTES.
    virtual HRESULT GetByteByImage() = 0;
    // The embedded bytes: their count, and a copy (a VT_UI1 vector; null when none).
    virtual HRESULT GetEmbeddedSize(ULONG* bytes) = 0;
    virtual HRESULT GetEmbeddedBytes(SAFEARRAY** bytes) = 0;
    // Drops the embedded bytes (the embed flag stays).
    virtual HRESULT ClearEmbeddedBytes() = 0;
};
QN_DEFINE_IID(IQnDbImage, "{3B0C5E61-9A7D-4F12-8E44-6C1D2A9B7F03}")

// Kinds of a clip boundary.
constexpr LONG QNCLIP_NONE = 0;
constexpr LONG QNCLIP_RECTANGLE = 1;   // four vertices
constexpr LONG QNCLIP_POLYGON = 2;     // three or more vertices

// Placed image (drafting kind 113): an entity that shows a definition on the frame of
// three corners: C0 lower left, C1 upper left (the insertion point), C2 upper right; the
// fourth corner is C0 + C2 − C1. The raster's top-left pixel sits at C1, its rows run
// from C1 towards C0. Width and height are the placed size in millimetres at scale 1 as
// given (kept for the commands, not used to draw).
struct IQnDbImageRef : IQnDbEntity {
    virtual HRESULT GetImageDefinition(IQnDbImage** def) = 0;   // null when none
    virtual HRESULT SetImageDefinition(IQnDbImage* def) = 0;    // held (the same object)
    virtual HRESULT GetFrameCorners(double* x0, double* y0, double* x1, double* y1, double* x2, double* y2) = 0;
    virtual HRESULT SetFrameCorners(double x0, double y0, double x1, double y1, double x2, double y2) = 0;
    virtual HRESULT get_ImageWidth(double* mm) = 0;
    virtual HRESULT put_ImageWidth(double mm) = 0;
    virtual HRESULT get_ImageHeight(double* mm) = 0;
    virtual HRESULT put_ImageHeight(double mm) = 0;
    // The clip boundary: a new curve collection with one point-curve entity (drafting kind
    // 130) going round it, and its kind; null and QNCLIP_NONE when there is none.
    virtual HRESULT GetClipBoundary(IQnGeCurveColl** boundary, LONG* kind) = 0;
    // Takes the vertices of the collection's first curve (a copy); null or QNCLIP_NONE
    // removes the boundary. E_INVALIDARG for another kind, a rectangle of other than four
    // vertices, a polygon of fewer than three, or coordinates that are not finite.
    virtual HRESULT SetClipBoundary(IQnGeCurveColl* boundary, LONG kind) = 0;
    virtual HRESULT GetClipEnabled(VARIANT_BOOL* on) = 0;
    virtual HRESULT SetClipEnabled(VARIANT_BOOL on) = 0;
    // The two display adjustments, 0 to 100 (50 leaves the pixels as they are):
    // brightness adds to every colour, contrast stretches about the middle grey.
    // E_INVALIDARG outside 0..100.
    virtual HRESULT get_Brightness(LONG* value) = 0;
    virtual HRESULT put_Brightness(LONG value) = 0;
    virtual HRESULT get_Contrast(LONG* value) = 0;
    virtual HRESULT put_Contrast(LONG value) = 0;
    // The definition's path (empty without a definition).
    virtual HRESULT get_ImagePath(BSTR* path) = 0;
};
QN_DEFINE_IID(IQnDbImageRef, "{9C2E7A14-3D58-4B61-A0F7-5E8B1C6D2A49}")

// The change of one image definition (drafting kind 93), after put_DataBase: the
// definition, then what changes. Do switches the embed state (embedding takes the file's
// bytes; leaving the embedded state keeps the bytes for undo only), switches the relative
// flag, and resamples to the size given; Undo restores every one of them. The placed
// images given are regenerated by both.
struct IQnDbOptImageDef : IQnDbOperation {
    virtual HRESULT SetImageDefinition(IQnDbImage* def) = 0;
    virtual HRESULT SetChangeEmbed(VARIANT_BOOL change) = 0;
    virtual HRESULT SetChangeRelative(VARIANT_BOOL change) = 0;
    virtual HRESULT SetResample(VARIANT_BOOL resample) = 0;
    virtual HRESULT SetResampleSize(LONG x, LONG y) = 0;
    virtual HRESULT SetImageRefs(IQnDbObjColl* refs) = 0;   // the placed images to update
};
QN_DEFINE_IID(IQnDbOptImageDef, "{5D7F2B98-C643-4E1A-9B05-8A2E6F3C1D70}")
