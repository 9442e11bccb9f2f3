// The clipboard, shared by every process of the user through a clipboard folder.
//
// Formats. The standard formats have their fixed numbers (CF_TEXT ...). Other formats
// are registered by name (RegisterClipboardFormat; names are 1 to 255 characters,
// matched without regard to case, the first spelling kept): the number of a name is
// 0xC000 plus a slot derived from the name, moved on to the next free slot when another
// name holds it. The folder keeps the names in the order they were first registered, so
// every process that uses the folder gives a name the same number.
//
// Media. Each format holds one medium: bytes; text (CF_TEXT, 8-bit, zero-terminated as
// the clipboard holds it); Unicode text (UTF-16LE, zero-terminated); a bitmap (BGRA
// pixels, rows from the top); a dropped-file list (held as a DROPFILES block with wide
// names); or a storage (a compound file, qn/os/storage.h). A standard format takes the
// medium of its kind (CF_TEXT and CF_OEMTEXT text, CF_UNICODETEXT Unicode text,
// CF_BITMAP a bitmap, CF_HDROP a file list, the others bytes: CF_DIB is a packed DIB); a
// registered format takes any. Raw bytes may be put under any format, and the typed
// readers read them as that medium (checked like any other data).
//
// Writing: Open (fails while another opener, in this or another process, holds the
// clipboard), Empty (the opener becomes the owner and the old formats go), Set...,
// Close. What is set becomes visible to readers at Close, all at once: the emptied
// clipboard and its new formats are one change, and the change count (the generation)
// grows by one. Formats set without Empty are added to the current content (replacing
// formats of the same number). A clipboard object destroyed while open drops what it
// set and leaves the clipboard as it was.
//
// Reading: ReadClipboard takes a consistent view of the newest complete content; the
// view stays readable after the clipboard changes. Reading needs no Open.
//
// The folder: QN_CLIPBOARD_DIR when set, else "$XDG_RUNTIME_DIR/qn-clipboard" when that
// variable names an absolute folder, else "/tmp/qn-clipboard-<uid>". It is created with
// mode 0700; a folder that is a symbolic link, is not owned by the user or can be
// written by others is refused (E_ACCESSDENIED). It is looked up on every call, so a
// test or script can move it. Inside it: "formats" (the registered names), "lock",
// "current" (the generation record, written last) and one folder per generation with
// one file per format, each written to a temporary name and renamed. A writer that
// dies before Close leaves the previous content readable. Every size read back is
// bounded and checked; damaged data gives CLIPBRD_E_BAD_DATA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qn/com.h"
#include "qn/os/storage.h"

// Standard formats.
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_METAFILEPICT = 3;
constexpr UINT CF_OEMTEXT = 7;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_ENHMETAFILE = 14;
constexpr UINT CF_HDROP = 15;
constexpr UINT CF_LOCALE = 16;
constexpr UINT CF_DIBV5 = 17;
// Registered formats are 0xC000 to 0xFFFF; standard ones lie below.
constexpr UINT QN_CF_REGISTERED_FIRST = 0xC000;
constexpr UINT QN_CF_REGISTERED_LAST = 0xFFFF;

constexpr HRESULT CLIPBRD_E_CANT_OPEN = static_cast<HRESULT>(0x800401D0u);
constexpr HRESULT CLIPBRD_E_CANT_EMPTY = static_cast<HRESULT>(0x800401D1u);
constexpr HRESULT CLIPBRD_E_CANT_SET = static_cast<HRESULT>(0x800401D2u);
constexpr HRESULT CLIPBRD_E_BAD_DATA = static_cast<HRESULT>(0x800401D3u);
constexpr HRESULT CLIPBRD_E_CANT_CLOSE = static_cast<HRESULT>(0x800401D4u);
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);  // format not on the clipboard
constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069u);      // format holds another medium

// The number of a named format in the current clipboard folder; 0 for an empty or too
// long name, or when the folder cannot be used.
UINT RegisterClipboardFormatW(const wchar_t* name);
// The name of a registered format copied into buf (at most cchMax - 1 characters and a
// terminator); the characters copied, 0 for a standard or unknown format.
int GetClipboardFormatNameW(UINT format, wchar_t* buf, int cchMax);

namespace qn::os {

constexpr std::size_t kMaxClipboardFormatName = 255;
constexpr std::size_t kMaxClipboardFormats = 256;
constexpr std::uint64_t kMaxClipboardFormatBytes = std::uint64_t{1} << 30;
constexpr std::uint32_t kMaxClipboardBitmapSide = 32768;
constexpr std::size_t kMaxDroppedFiles = 65536;

enum class ClipMedium : std::uint32_t {
    Bytes = 1,
    Text = 2,
    UnicodeText = 3,
    Bitmap = 4,
    FileList = 5,
    Storage = 6,
};

// Rows from the top, 4 bytes a pixel (blue, green, red, alpha), no padding.
struct ClipBitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

// Who last emptied the clipboard: the process, its host and the opener's window.
struct ClipOwner {
    std::uint32_t processId = 0;
    std::wstring hostName;
    std::uint64_t window = 0;
};

// The clipboard folder (see above), made when missing. E_ACCESSDENIED for a folder that
// is refused, the file layer's errors when it cannot be made.
HRESULT ClipboardFolder(std::string* folder);

// The DROPFILES block of a file list (wide names, the list ended by an empty name), as
// CF_HDROP holds it; decoding checks every name's end and bounds the count
// (CLIPBRD_E_BAD_DATA), encoding refuses empty names and names holding NUL (E_INVALIDARG).
HRESULT EncodeDropFiles(const std::vector<std::wstring>& paths, std::vector<std::uint8_t>* block);
HRESULT DecodeDropFiles(const std::vector<std::uint8_t>& block, std::vector<std::wstring>* paths);

// RegisterClipboardFormatW and GetClipboardFormatNameW on wide strings.
UINT RegisterClipboardFormat(std::wstring_view name);
bool ClipboardFormatName(UINT format, std::wstring* name);

// The change count: the generation of the current content, 0 when nothing was ever set
// (or the folder cannot be read).
std::uint64_t ClipboardSequenceNumber();

// A consistent view of one generation of the clipboard.
class ClipboardContent {
public:
    ClipboardContent();
    ~ClipboardContent();
    ClipboardContent(ClipboardContent&&) noexcept;
    ClipboardContent& operator=(ClipboardContent&&) noexcept;

    std::uint64_t Generation() const;
    const ClipOwner& Owner() const;
    // Formats in the order they were set.
    std::vector<UINT> Formats() const;
    bool Has(UINT format) const;
    // DV_E_FORMATETC when the format is not there.
    HRESULT Medium(UINT format, ClipMedium* medium) const;

    // The format's data as the clipboard holds it (for a bitmap: width, height as
    // 32-bit little-endian numbers, then the pixels; for a storage: the compound file).
    HRESULT GetBytes(UINT format, std::vector<std::uint8_t>* bytes) const;
    // Text up to its terminator (or the end of the data).
    HRESULT GetText(UINT format, std::string* text) const;
    // UTF-16LE text up to its terminator; unpaired surrogates read as U+FFFD.
    HRESULT GetUnicodeText(UINT format, std::wstring* text) const;
    HRESULT GetBitmap(UINT format, ClipBitmap* bitmap) const;
    HRESULT GetFileList(UINT format, std::vector<std::wstring>* paths) const;
    // A new memory storage holding a copy of the data.
    HRESULT GetStorage(UINT format, IStorage** storage) const;

private:
    friend HRESULT ReadClipboard(ClipboardContent*);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The newest complete content. No content yet is S_OK with generation 0 and no formats;
// a damaged generation record is CLIPBRD_E_BAD_DATA (with an empty content). A format
// whose file is damaged stays listed and answers CLIPBRD_E_BAD_DATA when read.
HRESULT ReadClipboard(ClipboardContent* content);

// One opener of the clipboard.
class Clipboard {
public:
    Clipboard();
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // CLIPBRD_E_CANT_OPEN when the clipboard is open elsewhere (or by this object), or
    // the folder cannot be used. `window` identifies the opener as owner.
    HRESULT Open(std::uint64_t window = 0);
    bool IsOpen() const;
    // CLIPBRD_E_CANT_EMPTY when not open.
    HRESULT Empty();
    // CLIPBRD_E_CANT_SET when not open; E_INVALIDARG for format 0 or a standard format
    // given a medium of another kind, data over the bounds, or a bitmap whose pixels do
    // not match its size.
    HRESULT SetBytes(UINT format, const void* data, std::size_t size);
    HRESULT SetText(UINT format, std::string_view text);
    HRESULT SetUnicodeText(UINT format, std::wstring_view text);
    HRESULT SetBitmap(UINT format, const ClipBitmap& bitmap);
    HRESULT SetFileList(UINT format, const std::vector<std::wstring>& paths);
    HRESULT SetStorage(UINT format, IStorage* storage);
    // The rest of a stream (from its current position) as the format's data, read in
    // pieces and written as it comes, with the given medium.
    HRESULT SetStreamData(UINT format, IStream* source, ClipMedium medium = ClipMedium::Bytes);
    // Publishes what was set as one change and lets the clipboard go.
    // CLIPBRD_E_CANT_CLOSE when not open or when the change cannot be written (the
    // clipboard then stays as it was and is let go all the same).
    HRESULT Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qn::os
