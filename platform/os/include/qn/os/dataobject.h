// The clipboard as the commands reach it: global memory blocks and bitmap handles, the
// user32 clipboard calls, the OLE data object (IDataObject with FORMATETC and STGMEDIUM),
// and the two class-library wrappers the clipboard commands use, COleDataObject (read:
// attach to the clipboard, ask for a format in a medium) and COleDataSource (write:
// cache formats, put them on the clipboard).
//
// Everything here stands on the shared clipboard of qn/os/clipboard.h. A format's medium
// there decides its medium here:
//
//   clipboard medium             TYMED            handle / interface
//   bytes, text, Unicode text,   TYMED_HGLOBAL    HGLOBAL holding the format's bytes as the
//   file list                                     clipboard keeps them (CF_UNICODETEXT is
//                                                 UTF-16LE with its terminator, CF_HDROP a
//                                                 DROPFILES block)
//   bitmap                       TYMED_GDI        HBITMAP (32-bit pixels)
//   storage                      TYMED_ISTORAGE   IStorage (a memory storage, a copy)
//
// Like the system clipboard, text is offered in the other text format too: CF_TEXT
// (UTF-8, this system's 8-bit text) when only CF_UNICODETEXT is there, and the reverse.
//
// Ownership follows the system's rules: data handed to SetClipboardData belongs to the
// clipboard (the caller must not free it); handles from GetClipboardData belong to the
// clipboard until CloseClipboard; a STGMEDIUM from IDataObject::GetData belongs to the
// caller (ReleaseStgMedium); HGLOBAL from COleDataObject::GetGlobalData too (GlobalFree).
// Every handle is checked: a stale or foreign handle makes a call fail, never crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qn/com.h"
#include "qn/os/clipboard.h"
#include "qn/os/globalmem.h"
#include "qn/os/storage.h"
#include "qn/os/window.h"

using HANDLE = void*;
using HDROP = HANDLE;
struct QnGdiBitmap;
using HBITMAP = QnGdiBitmap*;
using HGDIOBJ = void*;
using CLIPFORMAT = WORD;

// --- bitmaps -------------------------------------------------------------------------
struct BITMAP {
    LONG bmType = 0;
    LONG bmWidth = 0;
    LONG bmHeight = 0;
    LONG bmWidthBytes = 0;
    WORD bmPlanes = 1;
    WORD bmBitsPixel = 32;
    void* bmBits = nullptr;
};
// A bitmap of width x height pixels, 32 bits each (blue, green, red, alpha), rows from the
// top; bits (width * height * 4 bytes) may be null for a black one. planes must be 1 and
// bitsPerPixel 32; null otherwise or above the clipboard's bound on a side.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// Copies up to `bytes` bytes of the pixels; the bytes copied, 0 for no bitmap.
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* bits);
// For a bitmap: fills BITMAP (bmBits null) and answers sizeof(BITMAP); 0 otherwise.
int GetObjectW(HANDLE object, int bytes, void* out);
BOOL DeleteObject(HGDIOBJ object);

namespace qn::os {
HBITMAP BitmapFromPixels(const ClipBitmap& pixels);   // null on failure
HRESULT BitmapPixels(HBITMAP bitmap, ClipBitmap* pixels);
// Live global blocks (qn/os/globalmem.h) and bitmaps (for leak checks).
long LiveClipboardHandles();
}  // namespace qn::os

// --- dropped files -------------------------------------------------------------------
// The path of file `index` into buf (at most cch - 1 characters and a terminator) and its
// length; index 0xFFFFFFFF gives the number of files; a null buf the length alone. 0
// for a block that is not a well-formed DROPFILES list or an index past its end.
UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buf, UINT cch);

// --- the user32 clipboard -----------------------------------------------------------
// One opener at a time, in this process and across processes; what the opener sets is
// published at CloseClipboard as one change.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);   // the handle, null on failure
HANDLE GetClipboardData(UINT format);                // null when absent or damaged
BOOL IsClipboardFormatAvailable(UINT format);        // needs no open clipboard
UINT EnumClipboardFormats(UINT format);              // 0 starts; 0 after the last
int CountClipboardFormats();
DWORD GetClipboardSequenceNumber();
HWND GetOpenClipboardWindow();

// --- OLE data objects ----------------------------------------------------------------
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD TYMED_ISTORAGE = 8;
constexpr DWORD TYMED_GDI = 16;
constexpr DWORD TYMED_MFPICT = 32;
constexpr DWORD TYMED_ENHMF = 64;

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD DVASPECT_THUMBNAIL = 2;
constexpr DWORD DVASPECT_ICON = 4;
constexpr DWORD DVASPECT_DOCPRINT = 8;

constexpr DWORD DATADIR_GET = 1;
constexpr DWORD DATADIR_SET = 2;

constexpr HRESULT DV_E_LINDEX = static_cast<HRESULT>(0x80040068u);
constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);
constexpr HRESULT DATA_S_SAMEFORMATETC = static_cast<HRESULT>(0x00040130u);

struct FORMATETC {
    CLIPFORMAT cfFormat = 0;
    void* ptd = nullptr;   // no target devices here: always null
    DWORD dwAspect = DVASPECT_CONTENT;
    LONG lindex = -1;
    DWORD tymed = TYMED_HGLOBAL;
};

struct STGMEDIUM {
    DWORD tymed = TYMED_NULL;
    union {
        HBITMAP hBitmap;
        HGLOBAL hGlobal;
        IStream* pstm;
        IStorage* pstg;
        wchar_t* lpszFileName;
    };
    IUnknown* pUnkForRelease = nullptr;
    STGMEDIUM() : hGlobal(nullptr) {}
};
// Frees what the medium holds (the handle, or a release of the interface) and empties it.
void ReleaseStgMedium(STGMEDIUM* medium);

struct IEnumFORMATETC : IUnknown {
    virtual HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFORMATETC** copy) = 0;
};
QN_DEFINE_IID(IEnumFORMATETC, "{00000103-0000-0000-C000-000000000046}")

struct IDataObject : IUnknown {
    // The format in a medium the caller asks for (a mask of TYMED_*); the medium is the
    // caller's. DV_E_FORMATETC when the format is not there, DV_E_TYMED when it is held
    // in none of the media asked for, DV_E_DVASPECT for an aspect other than content,
    // CLIPBRD_E_BAD_DATA when the data is damaged.
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;   // E_NOTIMPL
    // S_OK when GetData would give the format in one of the media asked for.
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    // Takes a copy of the medium (and releases it when release is TRUE).
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
    virtual HRESULT DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) = 0;          // not supported
    virtual HRESULT DUnadvise(DWORD) = 0;
    virtual HRESULT EnumDAdvise(IUnknown**) = 0;
};
QN_DEFINE_IID(IDataObject, "{0000010E-0000-0000-C000-000000000046}")

// A data object over the clipboard's current content (a view that stays as it was when
// the clipboard later changes); formats are enumerated in the clipboard's order.
HRESULT OleGetClipboard(IDataObject** data);
// Puts every format the data object enumerates (DATADIR_GET) on the clipboard as one
// change, replacing what it held; null empties the clipboard. Formats the object cannot
// render are left out.
HRESULT OleSetClipboard(IDataObject* data);
// A new empty data object that keeps what SetData gives it (an in-memory data source).
HRESULT CreateMemoryDataObject(IDataObject** data);

// The class library's reader.
class COleDataObject {
public:
    COleDataObject();
    ~COleDataObject();
    COleDataObject(const COleDataObject&) = delete;
    COleDataObject& operator=(const COleDataObject&) = delete;

    // Takes the clipboard's current content; FALSE when it cannot be read.
    BOOL AttachClipboard();
    // Reads the given object (released at Release or destruction when autoRelease).
    void Attach(IDataObject* data, BOOL autoRelease = TRUE);
    IDataObject* Detach();
    void Release();
    IDataObject* GetIDataObject(BOOL addRef);

    // Whether the format is there in a medium the format etc. asks for (any medium when
    // it is null).
    BOOL IsDataAvailable(CLIPFORMAT format, FORMATETC* formatEtc = nullptr);
    // The format in a medium (the caller's); FALSE when it is not there.
    BOOL GetData(CLIPFORMAT format, STGMEDIUM* medium, FORMATETC* formatEtc = nullptr);
    // The format as a global memory block (the caller's, GlobalFree); null when it is
    // not there in memory.
    HGLOBAL GetGlobalData(CLIPFORMAT format, FORMATETC* formatEtc = nullptr);
    void BeginEnumFormats();
    BOOL GetNextFormat(FORMATETC* format);

private:
    IDataObject* data_ = nullptr;
    bool autoRelease_ = true;
    IEnumFORMATETC* enum_ = nullptr;
};

// The class library's writer.
class COleDataSource {
public:
    COleDataSource();
    virtual ~COleDataSource();
    COleDataSource(const COleDataSource&) = delete;
    COleDataSource& operator=(const COleDataSource&) = delete;

    // Takes the medium (it becomes the source's; the caller's copy is emptied). A format
    // cached again replaces the earlier one.
    void CacheData(CLIPFORMAT format, STGMEDIUM* medium, FORMATETC* formatEtc = nullptr);
    void CacheGlobalData(CLIPFORMAT format, HGLOBAL data, FORMATETC* formatEtc = nullptr);
    void Empty();
    // Formats cached, in order.
    std::vector<CLIPFORMAT> Formats() const;
    // The source as a data object (a new reference; it keeps the source's data alive).
    IDataObject* GetInterface();
    // Puts the cached formats on the clipboard now, as one change (the source stays the
    // caller's). S_OK, or the clipboard's failure.
    HRESULT SetClipboard();

private:
    ComPtr<IDataObject> data_;
};
