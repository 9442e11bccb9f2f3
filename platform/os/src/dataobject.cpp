// Global blocks, bitmap handles, the user32 clipboard calls and the OLE data objects over
// the shared clipboard.
#include "qn/os/dataobject.h"
#include "qn/os/printdc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/comtypes.h"
#include "qn/os/utf16.h"

// Moves data between callers and a shared clipboard, as handles, streams, storages or OLE data
// objects. Item is the form in between: MediumToItem and WriteItem carry a caller's medium in,
// while ReadItem and ItemToMedium carry stored content out as fresh handles. The user32 calls
// share one open state per process: OpenClipboard must succeed before data can be set, emptied,
// read or enumerated, and CloseClipboard commits the writes and frees the handles collected
// meanwhile. The OLE calls read or open the clipboard themselves, without that state. Bitmap
// handles are valid while their address is in a process-wide set.
struct QnGdiBitmap {
    qn::os::ClipBitmap pixels;
};

namespace qn::os {
namespace {

// --- handles -----------------------------------------------------------------------
// Global blocks are qn/os/globalmem.h's; the bitmaps are this file's.
struct Handles {
    // Addresses of live QnGdiBitmap objects. BitmapFromPixels inserts and DeleteObject erases, so
    // membership decides whether a handle may be dereferenced.
    std::unordered_set<void*> bitmaps;
};
Handles& H() {
    static Handles h;
    return h;
}

// Whether a handle is a live global block (GlobalSize answers 0 for one of 0 bytes too).
bool IsBlock(HGLOBAL h) {
    if (!h) return false;
    // The lock itself is the test and is dropped on return, so the block may still be freed by
    // someone else afterwards.
    GlobalLockGuard<void> lock(h);
    return static_cast<bool>(lock);
}
// The bytes of a live global block; false for a handle that is none.
bool BlockBytes(HGLOBAL h, std::vector<std::uint8_t>* out) {
    if (!h) return false;
    GlobalLockGuard<std::uint8_t> lock(h);
    if (!lock) return false;
    // Replaces whatever the vector held. A live block of 0 bytes gives true with an empty vector,
    // which callers must keep apart from false.
    out->assign(lock.Get(), lock.Get() + lock.Size());
    return true;
}
// Looks the address up before casting, so a global block, a pen or an already deleted bitmap
// yields null without being dereferenced.
QnGdiBitmap* Bitmap(HANDLE h) {
    return h && H().bitmaps.count(h) ? static_cast<QnGdiBitmap*>(h) : nullptr;
}

// A new block holding a copy of the bytes; null when it cannot be made (or is beyond the
// clipboard's bound for a format).
HGLOBAL BlockOf(const void* data, std::size_t size) {
    if (size > kMaxClipboardFormatBytes) return nullptr;
    // The guard object owns the block until Detach, so the early return on a failed lock frees it.
    GlobalBlock block(GlobalAlloc(GMEM_MOVEABLE, size));
    if (!block) return nullptr;
    // An empty block has nothing to lock or copy, and the data pointer may then be null, as it can
    // be for an empty vector.
    if (size) {
        GlobalLockGuard<std::uint8_t> lock(block.Get());
        if (!lock) return nullptr;
        std::memcpy(lock.Get(), data, size);
    }
    return block.Detach();
}
HGLOBAL BlockOf(const std::vector<std::uint8_t>& b) { return BlockOf(b.data(), b.size()); }


// --- media -------------------------------------------------------------------------
DWORD TymedOf(ClipMedium m) {
    switch (m) {
        case ClipMedium::Bitmap: return TYMED_GDI;
        // A storage can be handed out as a storage object or as memory holding its bytes, so a
        // mask with either flag matches.
        case ClipMedium::Storage: return TYMED_ISTORAGE | TYMED_HGLOBAL;
        default: return TYMED_HGLOBAL;
    }
}

// The medium of a standard format's kind (false for a registered or untyped format).
bool StandardKind(UINT format, ClipMedium* kind) {
    // On false *kind is left untouched. ReadItem and Available depend on this: they keep the
    // stored medium when the format has no fixed kind.
    switch (format) {
        case CF_TEXT:
        case CF_OEMTEXT: *kind = ClipMedium::Text; return true;
        case CF_UNICODETEXT: *kind = ClipMedium::UnicodeText; return true;
        case CF_BITMAP: *kind = ClipMedium::Bitmap; return true;
        case CF_HDROP: *kind = ClipMedium::FileList; return true;
        default: return false;
    }
}

// One format's data, read out of a clipboard content or given by a writer.
struct Item {
    UINT format = 0;
    ClipMedium medium = ClipMedium::Bytes;
    std::vector<std::uint8_t> bytes;   // every medium but the bitmap
    ClipBitmap bitmap;
};

std::vector<std::uint8_t> TextBytes(const std::string& s) {
    std::vector<std::uint8_t> b(s.begin(), s.end());
    // Readers of text blocks look for a terminator, so "ab" becomes three bytes: 61 62 00.
    b.push_back(0);
    return b;
}
std::vector<std::uint8_t> UnicodeBytes(std::wstring_view s) {
    std::vector<std::uint8_t> b;
    AppendUtf16Le(&b, s);
    // Two zero bytes make one UTF-16 terminator: "A" becomes 41 00 00 00.
    b.push_back(0);
    b.push_back(0);
    return b;
}

// The item of a format of the content, the other text format standing in for a missing
// one. DV_E_FORMATETC when neither is there.
HRESULT ReadItem(const ClipboardContent& c, UINT format, Item* out) {
    out->format = format;
    // Substitution applies only when the exact format is missing; a stored format wins over a
    // converted one.
    if (!c.Has(format)) {
        if (format == CF_UNICODETEXT && c.Has(CF_TEXT)) {
            std::string t;
            HRESULT hr = c.GetText(CF_TEXT, &t);
            if (FAILED(hr)) return hr;
            out->medium = ClipMedium::UnicodeText;
            // The 8-bit text is taken as UTF-8 here and written as UTF-8 in the opposite
            // conversion below, so the two directions agree.
            out->bytes = UnicodeBytes(qn::FromUtf8(t));
            return S_OK;
        }
        // CF_OEMTEXT gets the same bytes as CF_TEXT; no separate code page is applied.
        if ((format == CF_TEXT || format == CF_OEMTEXT) && c.Has(CF_UNICODETEXT)) {
            std::wstring t;
            HRESULT hr = c.GetUnicodeText(CF_UNICODETEXT, &t);
            if (FAILED(hr)) return hr;
            out->medium = ClipMedium::Text;
            out->bytes = TextBytes(qn::ToUtf8(t));
            return S_OK;
        }
        return DV_E_FORMATETC;
    }
    HRESULT hr = c.Medium(format, &out->medium);
    if (FAILED(hr)) return hr;
    // A standard format is read as its kind whatever was stored under it, and checked.
    if (ClipMedium kind; StandardKind(format, &kind)) out->medium = kind;
    // A bitmap travels as pixels, not bytes, so it leaves before the byte checks below.
    if (out->medium == ClipMedium::Bitmap) return c.GetBitmap(format, &out->bitmap);
    hr = c.GetBytes(format, &out->bytes);
    if (FAILED(hr)) return hr;
    if (out->medium == ClipMedium::FileList) {
        // The decoded paths are thrown away. Decoding serves as validation, and its result becomes
        // the result of the read.
        std::vector<std::wstring> paths;
        return DecodeDropFiles(out->bytes, &paths);
    }
    if (out->medium == ClipMedium::Storage && !IsStorageBytes(out->bytes.data(), out->bytes.size()))
        return CLIPBRD_E_BAD_DATA;
    return S_OK;
}

// Answers the same question as ReadItem, by the same substitution rules, but without reading the
// data. The two must be changed together, or a format could be announced that cannot be fetched.
bool Available(const ClipboardContent& c, UINT format, ClipMedium* medium) {
    if (c.Has(format)) {
        if (FAILED(c.Medium(format, medium))) return false;
        // Overrides the stored medium for standard formats and leaves it alone for others, as
        // ReadItem does.
        StandardKind(format, medium);
        return true;
    }
    if (format == CF_UNICODETEXT && c.Has(CF_TEXT)) return *medium = ClipMedium::UnicodeText, true;
    if ((format == CF_TEXT || format == CF_OEMTEXT) && c.Has(CF_UNICODETEXT)) return *medium = ClipMedium::Text, true;
    return false;
}

// The formats of a content as the system offers them: its own, then the text format
// standing in for a missing one.
std::vector<UINT> OfferedFormats(const ClipboardContent& c) {
    // With only CF_TEXT stored the list ends in CF_UNICODETEXT, and the reverse; with both stored
    // nothing is added. CF_OEMTEXT can be read from Unicode text but is not listed for it.
    std::vector<UINT> f = c.Formats();
    if (c.Has(CF_TEXT) && !c.Has(CF_UNICODETEXT)) f.push_back(CF_UNICODETEXT);
    if (c.Has(CF_UNICODETEXT) && !c.Has(CF_TEXT)) f.push_back(CF_TEXT);
    return f;
}

// An item in a medium of the mask.
HRESULT ItemToMedium(const Item& it, DWORD mask, STGMEDIUM* m) {
    *m = STGMEDIUM{};
    // A bitmap has no memory form here, so a mask without TYMED_GDI is refused even if it allows
    // TYMED_HGLOBAL.
    if (it.medium == ClipMedium::Bitmap) {
        if (!(mask & TYMED_GDI)) return DV_E_TYMED;
        m->hBitmap = BitmapFromPixels(it.bitmap);
        if (!m->hBitmap) return E_OUTOFMEMORY;
        m->tymed = TYMED_GDI;
        return S_OK;
    }
    // When the mask allows both forms, the storage object is preferred; with TYMED_HGLOBAL alone
    // the code falls through and gives the raw bytes.
    if (it.medium == ClipMedium::Storage && (mask & TYMED_ISTORAGE)) {
        HRESULT hr = OpenMemoryStorage(it.bytes.data(), it.bytes.size(), STGM_READWRITE, &m->pstg);
        // Bytes that cannot be opened are reported as bad clipboard data, while lack of memory
        // keeps its own code.
        if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : CLIPBRD_E_BAD_DATA;
        m->tymed = TYMED_ISTORAGE;
        return S_OK;
    }
    if (!(mask & TYMED_HGLOBAL)) return DV_E_TYMED;
    m->hGlobal = BlockOf(it.bytes);
    // BlockOf also returns null for data over the format size bound, so that case is reported as
    // E_OUTOFMEMORY too.
    if (!m->hGlobal) return E_OUTOFMEMORY;
    m->tymed = TYMED_HGLOBAL;
    return S_OK;
}

// A medium as an item of a format (for writing): the format's own medium decides how
// memory is read.
HRESULT MediumToItem(UINT format, const STGMEDIUM& m, Item* it) {
    it->format = format;
    switch (m.tymed) {
        case TYMED_GDI: {
            // Among the formats below the registered range, CF_BITMAP alone may carry a bitmap
            // handle. Registered formats may carry one as well.
            if (format != CF_BITMAP && format < QN_CF_REGISTERED_FIRST) return DV_E_TYMED;
            it->medium = ClipMedium::Bitmap;
            return BitmapPixels(m.hBitmap, &it->bitmap);
        }
        case TYMED_ISTORAGE: {
            if (!m.pstg) return E_INVALIDARG;
            it->medium = ClipMedium::Storage;
            return GetStorageBytes(m.pstg, &it->bytes);
        }
        case TYMED_ISTREAM: {
            if (!m.pstm) return E_INVALIDARG;
            it->medium = ClipMedium::Bytes;
            LARGE_INTEGER zero{};
            // Rewinds first so that the content is read from its start wherever the caller left
            // the position. The caller's stream position is changed by this.
            m.pstm->Seek(zero, STREAM_SEEK_SET, nullptr);
            return ReadWholeStream(m.pstm, &it->bytes);
        }
        case TYMED_HGLOBAL: {
            // Copies the block, so the item does not depend on the handle afterwards.
            if (!BlockBytes(m.hGlobal, &it->bytes)) return E_INVALIDARG;
            switch (format) {
                case CF_TEXT:
                case CF_OEMTEXT: it->medium = ClipMedium::Text; break;
                case CF_UNICODETEXT: it->medium = ClipMedium::UnicodeText; break;
                case CF_HDROP: it->medium = ClipMedium::FileList; break;
                // Memory under CF_BITMAP is refused because that format is read back as pixels.
                case CF_BITMAP: return DV_E_TYMED;
                default:
                    // Memory does not say that it holds a storage, so a registered format's bytes
                    // are inspected. If they are a storage, readers can later ask for
                    // TYMED_ISTORAGE; standard formats without a case above stay plain bytes.
                    it->medium = format >= QN_CF_REGISTERED_FIRST && IsStorageBytes(it->bytes.data(), it->bytes.size())
                                     ? ClipMedium::Storage
                                     : ClipMedium::Bytes;
            }
            return S_OK;
        }
    }
    return DV_E_TYMED;
}

// Writes an item with the clipboard's typed setters (so that texts and lists are checked).
HRESULT WriteItem(Clipboard& cb, const Item& it) {
    switch (it.medium) {
        case ClipMedium::Bitmap: return cb.SetBitmap(it.format, it.bitmap);
        case ClipMedium::Text: {
            const auto* p = reinterpret_cast<const char*>(it.bytes.data());
            // Text ends at the first zero byte, since a global block may be larger than its
            // string: 61 62 00 7F is written as "ab". Without a zero the whole buffer is used.
            const std::size_t n = std::find(it.bytes.begin(), it.bytes.end(), 0) - it.bytes.begin();
            return cb.SetText(it.format, std::string_view(p, n));
        }
        case ClipMedium::UnicodeText:
            return cb.SetUnicodeText(it.format, DecodeUtf16Le(it.bytes.data(), it.bytes.size(), true));
        case ClipMedium::FileList: {
            std::vector<std::wstring> paths;
            // The list is rebuilt from the decoded paths instead of storing the caller's bytes, so
            // a malformed block is rejected before anything is written.
            HRESULT hr = DecodeDropFiles(it.bytes, &paths);
            if (FAILED(hr)) return E_INVALIDARG;
            return cb.SetFileList(it.format, paths);
        }
        case ClipMedium::Storage: {
            ComPtr<IStorage> stg;
            // Opened for reading only, as the storage is just the source that SetStorage takes its
            // content from.
            HRESULT hr = OpenMemoryStorage(it.bytes.data(), it.bytes.size(), STGM_READ, &stg);
            if (FAILED(hr)) return E_INVALIDARG;
            return cb.SetStorage(it.format, stg);
        }
        case ClipMedium::Bytes: return cb.SetBytes(it.format, it.bytes.data(), it.bytes.size());
    }
    return E_INVALIDARG;
}

// Makes an independent medium of the same type, so either side can be released without affecting
// the other. The caller's medium is not consumed, and the copy must be freed with
// ReleaseStgMedium.
HRESULT CopyMedium(const STGMEDIUM& from, STGMEDIUM* to) {
    *to = STGMEDIUM{};
    switch (from.tymed) {
        case TYMED_HGLOBAL: {
            std::vector<std::uint8_t> bytes;
            if (!BlockBytes(from.hGlobal, &bytes)) return E_INVALIDARG;
            to->hGlobal = BlockOf(bytes);
            if (!to->hGlobal) return E_OUTOFMEMORY;
            break;
        }
        case TYMED_GDI: {
            QnGdiBitmap* b = Bitmap(from.hBitmap);
            if (!b) return E_INVALIDARG;
            to->hBitmap = BitmapFromPixels(b->pixels);
            if (!to->hBitmap) return E_OUTOFMEMORY;
            break;
        }
        case TYMED_ISTORAGE: {
            if (!from.pstg) return E_INVALIDARG;
            std::vector<std::uint8_t> bytes;
            HRESULT hr = GetStorageBytes(from.pstg, &bytes);
            if (FAILED(hr)) return hr;
            // A storage is duplicated through its bytes; adding a reference instead would let
            // changes made through one holder show up in the other.
            hr = OpenMemoryStorage(bytes.data(), bytes.size(), STGM_READWRITE, &to->pstg);
            if (FAILED(hr)) return hr;
            break;
        }
        case TYMED_ISTREAM: {
            if (!from.pstm) return E_INVALIDARG;
            std::vector<std::uint8_t> bytes;
            LARGE_INTEGER zero{};
            // As in MediumToItem, the source is rewound so the copy holds the whole stream; its
            // position is moved as a side effect.
            from.pstm->Seek(zero, STREAM_SEEK_SET, nullptr);
            HRESULT hr = ReadWholeStream(from.pstm, &bytes);
            if (FAILED(hr)) return hr;
            hr = CreateMemoryStream(bytes.data(), bytes.size(), &to->pstm);
            if (FAILED(hr)) return hr;
            break;
        }
        default: return DV_E_TYMED;
    }
    // Set last, so the type is filled in only once the matching handle or pointer exists.
    to->tymed = from.tymed;
    return S_OK;
}

// The shared gate for the data objects: whole content only, with no thumbnail or icon aspect and
// no single page. The target device in ptd is not examined.
HRESULT CheckFormatEtc(const FORMATETC* f) {
    if (!f) return E_POINTER;
    if (f->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (f->lindex != -1) return DV_E_LINDEX;
    return S_OK;
}

// --- enumerator --------------------------------------------------------------------
class CEnumFormatEtc : public ComObjectRoot, public IEnumFORMATETC {
public:
    QN_BEGIN_INTERFACE_MAP(CEnumFormatEtc)
        QN_INTERFACE_ENTRY(IEnumFORMATETC)
    QN_END_INTERFACE_MAP()
    std::vector<FORMATETC> items;
    std::size_t at = 0;
    HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) override {
        // A null array is accepted for a count of 0, where nothing is written.
        if (!out && count) return E_POINTER;
        ULONG n = 0;
        while (n < count && at < items.size()) out[n++] = items[at++];
        if (fetched) *fetched = n;
        // S_FALSE means fewer than asked for, and the entries delivered are still valid. With 3
        // items and the position at 2, Next(2) writes one entry, reports 1 and returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        at = std::min(items.size(), at + count);
        return at < items.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        at = 0;
        return S_OK;
    }
    // The clone gets its own copy of the list and starts at the current position, so the two then
    // advance separately.
    HRESULT Clone(IEnumFORMATETC** copy) override { return Make(items, at, copy); }
    // Takes the list by value, which lets the data objects move a finished list in while Clone
    // passes a copy. The caller receives the new object's reference.
    static HRESULT Make(std::vector<FORMATETC> list, std::size_t pos, IEnumFORMATETC** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] {
            ComObject<CEnumFormatEtc>* e = nullptr;
            HRESULT hr = CreateComObject(&e);
            if (FAILED(hr)) return hr;
            e->items = std::move(list);
            e->at = pos;
            *out = e;
            return S_OK;
        });
    }
};

// --- data objects ------------------------------------------------------------------
class DataObjectBase : public ComObjectRoot, public IDataObject {
public:
    QN_BEGIN_INTERFACE_MAP(DataObjectBase)
        QN_INTERFACE_ENTRY(IDataObject)
    QN_END_INTERFACE_MAP()
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // The data objects ignore the target device, so the canonical form is the same request with
    // ptd cleared.
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override {
        if (!in || !out) return E_POINTER;
        *out = *in;
        out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IUnknown** e) override {
        if (e) *e = nullptr;
        return OLE_E_ADVISENOTSUPPORTED;
    }
};

// A view of one clipboard content.
class ClipboardDataObject : public DataObjectBase {
public:
    // Filled once by OleGetClipboard. Later requests are answered from it without reading the
    // clipboard again.
    ClipboardContent content;
    HRESULT GetData(FORMATETC* f, STGMEDIUM* m) override {
        if (!m) return E_POINTER;
        *m = STGMEDIUM{};
        if (HRESULT hr = CheckFormatEtc(f); FAILED(hr)) return hr;
        return qn::ComGuard([&] {
            ClipMedium medium;
            // Format and medium are tested before the data is read. Asking for CF_BITMAP with
            // TYMED_HGLOBAL thus ends in DV_E_TYMED without any pixels being copied.
            if (!Available(content, f->cfFormat, &medium)) return DV_E_FORMATETC;
            if (!(TymedOf(medium) & f->tymed)) return DV_E_TYMED;
            Item it;
            HRESULT hr = ReadItem(content, f->cfFormat, &it);
            if (FAILED(hr)) return hr;
            return ItemToMedium(it, f->tymed, m);
        });
    }
    // Tests presence and medium only. GetData also validates the content, so it can still fail
    // after S_OK here.
    HRESULT QueryGetData(FORMATETC* f) override {
        if (HRESULT hr = CheckFormatEtc(f); FAILED(hr)) return hr;
        ClipMedium medium;
        if (!Available(content, f->cfFormat, &medium)) return DV_E_FORMATETC;
        return TymedOf(medium) & f->tymed ? S_OK : DV_E_TYMED;
    }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD dir, IEnumFORMATETC** e) override {
        if (!e) return E_POINTER;
        *e = nullptr;
        if (dir != DATADIR_GET) return E_NOTIMPL;
        return qn::ComGuard([&] {
            std::vector<FORMATETC> list;
            for (UINT f : OfferedFormats(content)) {
                ClipMedium medium;
                if (!Available(content, f, &medium)) continue;
                FORMATETC fe;
                fe.cfFormat = static_cast<CLIPFORMAT>(f);
                // Storages are announced as TYMED_ISTORAGE alone although memory is accepted too,
                // so a consumer that reuses the listed entry gets the object form.
                fe.tymed = medium == ClipMedium::Storage ? TYMED_ISTORAGE : TymedOf(medium);
                list.push_back(fe);
            }
            return CEnumFormatEtc::Make(std::move(list), 0, e);
        });
    }
};

// A data source in memory: what SetData gives it.
class MemoryDataObject : public DataObjectBase {
public:
    // The format together with the medium the object owns for it. In entries made by SetData and
    // CacheData, format.tymed equals the type of the medium held.
    struct Entry {
        FORMATETC format;
        STGMEDIUM medium;
    };
    // At most one entry per format, since Keep replaces instead of adding. Order is that of first
    // insertion.
    std::vector<Entry> entries;
    ~MemoryDataObject() { Clear(); }
    void Clear() {
        for (auto& e : entries) ReleaseStgMedium(&e.medium);
        entries.clear();
    }
    Entry* Find(CLIPFORMAT f) {
        for (auto& e : entries)
            if (e.format.cfFormat == f) return &e;
        return nullptr;
    }
    // Keeps the medium (owned from now on), replacing an earlier entry of the format.
    void Keep(const FORMATETC& f, STGMEDIUM m) {
        if (Entry* e = Find(f.cfFormat)) {
            // Frees the old medium before the new one takes its slot; the replaced entry keeps its
            // place in the enumeration order.
            ReleaseStgMedium(&e->medium);
            e->format = f;
            e->medium = m;
            return;
        }
        // The one step here that allocates. If it throws, the medium has not been taken over, and
        // CacheData relies on that to release it itself.
        entries.push_back({f, m});
    }
    HRESULT GetData(FORMATETC* f, STGMEDIUM* m) override {
        if (!m) return E_POINTER;
        *m = STGMEDIUM{};
        if (HRESULT hr = CheckFormatEtc(f); FAILED(hr)) return hr;
        Entry* e = Find(f->cfFormat);
        if (!e) return DV_E_FORMATETC;
        DWORD have = e->medium.tymed;
        // Hands out a copy, so the caller may release its result while the entry stays usable for
        // further requests.
        if (have & f->tymed) return qn::ComGuard([&] { return CopyMedium(e->medium, m); });
        // A storage is also given as the bytes of its compound file.
        if (have == TYMED_ISTORAGE && (f->tymed & TYMED_HGLOBAL)) {
            return qn::ComGuard([&] {
                std::vector<std::uint8_t> bytes;
                HRESULT hr = GetStorageBytes(e->medium.pstg, &bytes);
                if (FAILED(hr)) return hr;
                m->hGlobal = BlockOf(bytes);
                if (!m->hGlobal) return E_OUTOFMEMORY;
                m->tymed = TYMED_HGLOBAL;
                return S_OK;
            });
        }
        return DV_E_TYMED;
    }
    HRESULT QueryGetData(FORMATETC* f) override {
        if (HRESULT hr = CheckFormatEtc(f); FAILED(hr)) return hr;
        Entry* e = Find(f->cfFormat);
        if (!e) return DV_E_FORMATETC;
        DWORD have = e->medium.tymed;
        // Mirrors the storage-to-memory fallback in GetData, so that both give the same answer for
        // a mask with TYMED_HGLOBAL alone.
        if (have == TYMED_ISTORAGE) have |= TYMED_HGLOBAL;
        return have & f->tymed ? S_OK : DV_E_TYMED;
    }
    HRESULT SetData(FORMATETC* f, STGMEDIUM* m, BOOL release) override {
        if (!f || !m) return E_POINTER;
        if (HRESULT hr = CheckFormatEtc(f); FAILED(hr)) return hr;
        if (f->cfFormat == 0) return DV_E_FORMATETC;
        return qn::ComGuard([&] {
            // Copied even when release is TRUE. The caller's medium is freed only after the copy
            // is kept, so on failure it still belongs to the caller.
            STGMEDIUM copy;
            HRESULT hr = CopyMedium(*m, &copy);
            if (FAILED(hr)) return hr;
            FORMATETC fe = *f;
            // The caller's mask may name several types; what is recorded, and later enumerated, is
            // the type really held.
            fe.tymed = copy.tymed;
            Keep(fe, copy);
            if (release) ReleaseStgMedium(m);
            return S_OK;
        });
    }
    HRESULT EnumFormatEtc(DWORD dir, IEnumFORMATETC** e) override {
        if (!e) return E_POINTER;
        *e = nullptr;
        if (dir != DATADIR_GET) return E_NOTIMPL;
        return qn::ComGuard([&] {
            std::vector<FORMATETC> list;
            for (auto& en : entries) list.push_back(en.format);
            return CEnumFormatEtc::Make(std::move(list), 0, e);
        });
    }
};

// --- the open clipboard of this process ---------------------------------------------
struct OpenClipboardState {
    // Collects the writes of this open. They are committed by its Close in CloseClipboard.
    std::unique_ptr<Clipboard> writer;
    // The content as it was when the clipboard was opened. Data set during this open goes into the
    // set map instead.
    ClipboardContent snapshot;
    // Once true, the snapshot no longer counts for reading, testing or enumerating, and only
    // formats set afterwards are visible.
    bool emptied = false;
    HWND owner = nullptr;
    std::map<UINT, Item> set;            // set during this open, for GetClipboardData
    // Also holds the handles passed to SetClipboardData. They are freed together by FreeHanded.
    std::vector<HANDLE> handed;          // handles GetClipboardData gave out
};
std::unique_ptr<OpenClipboardState>& Open() {
    static std::unique_ptr<OpenClipboardState> s;
    return s;
}

void FreeHanded(OpenClipboardState& s) {
    for (HANDLE h : s.handed) {
        // Both kinds are plain pointers in one list, so the bitmap set decides which release
        // function fits.
        if (Bitmap(h)) DeleteObject(h);
        else GlobalFree(h);
    }
    s.handed.clear();
}

}  // namespace

HBITMAP BitmapFromPixels(const ClipBitmap& pixels) {
    // The buffer must match the dimensions exactly, at 4 bytes per pixel: 2 by 3 pixels need 24
    // bytes. The later copies trust this size. Widening to size_t comes before the multiplication,
    // so it is not done in 32 bits.
    if (pixels.width == 0 || pixels.height == 0 || pixels.width > kMaxClipboardBitmapSide ||
        pixels.height > kMaxClipboardBitmapSide ||
        pixels.bgra.size() != std::size_t{pixels.width} * pixels.height * 4)
        return nullptr;
    try {
        auto* b = new QnGdiBitmap{pixels};
        H().bitmaps.insert(b);
        return b;
    } catch (...) {
        return nullptr;
    }
}

HRESULT BitmapPixels(HBITMAP bitmap, ClipBitmap* pixels) {
    if (!pixels) return E_POINTER;
    QnGdiBitmap* b = Bitmap(bitmap);
    if (!b) return E_HANDLE;
    // Copies the pixels, so the result outlives the handle. The copy can run out of memory, which
    // ComGuard turns into an error code.
    return qn::ComGuard([&] { *pixels = b->pixels; });
}

long LiveClipboardHandles() { return LiveGlobalBlocks() + static_cast<long>(H().bitmaps.size()); }

}  // namespace qn::os

using namespace qn::os;

// --- bitmaps -------------------------------------------------------------------------
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    // The sign is checked before the casts, since a negative size would become a huge unsigned
    // one. The side limit also bounds the allocation below.
    if (planes != 1 || bitsPerPixel != 32 || width <= 0 || height <= 0 ||
        static_cast<std::uint32_t>(width) > kMaxClipboardBitmapSide ||
        static_cast<std::uint32_t>(height) > kMaxClipboardBitmapSide)
        return nullptr;
    try {
        ClipBitmap p;
        p.width = static_cast<std::uint32_t>(width);
        p.height = static_cast<std::uint32_t>(height);
        // Zero-filled, so a null bits pointer gives a bitmap of zero bytes. Otherwise bits must
        // supply width * height * 4 bytes, with no padding between rows.
        p.bgra.assign(std::size_t{p.width} * p.height * 4, 0);
        if (bits) std::memcpy(p.bgra.data(), bits, p.bgra.size());
        return BitmapFromPixels(p);
    } catch (...) {
        return nullptr;
    }
}
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* bits) {
    QnGdiBitmap* b = Bitmap(bitmap);
    if (!b || bytes <= 0 || !bits) return 0;
    // Copies the smaller of the two sizes: a 2 by 2 bitmap holds 16 bytes, so asking for 10 gives
    // 10 and asking for 100 gives 16.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), b->pixels.bgra.size());
    std::memcpy(bits, b->pixels.bgra.data(), n);
    return static_cast<LONG>(n);
}
int GetObjectW(HANDLE object, int bytes, void* out) {
    QnGdiBitmap* b = Bitmap(object);
    // The size is compared as int, so a negative count is refused as well. A smaller buffer gets
    // nothing, not a partial structure.
    if (!b || !out || bytes < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm;
    bm.bmWidth = static_cast<LONG>(b->pixels.width);
    bm.bmHeight = static_cast<LONG>(b->pixels.height);
    bm.bmWidthBytes = bm.bmWidth * 4;
    std::memcpy(out, &bm, sizeof bm);
    return static_cast<int>(sizeof(BITMAP));
}
// One handle space for every GDI object: bitmaps are kept here, pens and fonts by the
// printer DCs.
BOOL DeleteObject(HGDIOBJ object) {
    QnGdiBitmap* b = Bitmap(object);
    if (!b) return qn::os::DeleteDcObject(object);
    // Removed from the set first, so the address stops counting as a bitmap before its memory
    // goes.
    H().bitmaps.erase(object);
    delete b;
    return TRUE;
}

// --- dropped files -------------------------------------------------------------------
UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buf, UINT cch) {
    std::vector<std::wstring> paths;
    try {
        std::vector<std::uint8_t> bytes;
        // The list is decoded afresh on each call, so nothing has to be kept between the count
        // query and the queries for the names.
        if (!BlockBytes(drop, &bytes) || FAILED(DecodeDropFiles(bytes, &paths))) return 0;
    } catch (...) {
        return 0;
    }
    // This index asks for the number of files instead of a name.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(paths.size());
    if (index >= paths.size()) return 0;
    const std::wstring& p = paths[index];
    // Without a buffer the length is returned, not counting the terminator, so the caller must
    // allocate one more character.
    if (!buf) return static_cast<UINT>(p.size());
    if (cch == 0) return 0;
    // Leaves room for the terminator: a 10-character path with cch 5 yields 4 characters plus the
    // null and returns 4. A cch of 0 was rejected above, as the subtraction would wrap.
    std::size_t n = std::min<std::size_t>(p.size(), cch - 1);
    std::copy(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n), buf);
    buf[n] = 0;
    return static_cast<UINT>(n);
}

// --- the user32 clipboard -----------------------------------------------------------
BOOL OpenClipboard(HWND owner) {
    // A second open in the same process fails, even for the same owner, until CloseClipboard.
    if (Open()) return FALSE;
    try {
        auto s = std::make_unique<OpenClipboardState>();
        s->writer = std::make_unique<Clipboard>();
        if (FAILED(s->writer->Open(reinterpret_cast<std::uint64_t>(owner)))) return FALSE;
        // Unreadable content does not stop the open; it is treated as an empty clipboard, which
        // can still be written.
        if (FAILED(ReadClipboard(&s->snapshot))) s->snapshot = ClipboardContent();
        s->owner = owner;
        // Stored last, so a failure in the steps above leaves the process without an open
        // clipboard.
        Open() = std::move(s);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL CloseClipboard() {
    // Takes the state out first, so the process counts as closed even if committing fails and
    // OpenClipboard can be tried again.
    auto s = std::move(Open());
    if (!s) return FALSE;
    // Ends the life of handles from GetClipboardData and of those given to SetClipboardData. The
    // writer received its data when each format was set, so it does not need them.
    FreeHanded(*s);
    return SUCCEEDED(s->writer->Close()) ? TRUE : FALSE;
}

BOOL EmptyClipboard() {
    auto& s = Open();
    if (!s || FAILED(s->writer->Empty())) return FALSE;
    s->emptied = true;
    // Drops the items but not the handles: those already given out stay valid until the clipboard
    // closes.
    s->set.clear();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    auto& s = Open();
    if (!s || !data) return nullptr;
    HRESULT hr = qn::ComGuard([&] {
        STGMEDIUM m;
        // The handle carries no type, so it is looked up as a bitmap first and then tried as a
        // global block. Other handles are refused.
        if (Bitmap(data)) {
            m.tymed = TYMED_GDI;
            m.hBitmap = static_cast<HBITMAP>(data);
        } else if (IsBlock(data)) {
            m.tymed = TYMED_HGLOBAL;
            m.hGlobal = data;
        } else {
            return E_HANDLE;
        }
        Item it;
        HRESULT r = MediumToItem(format, m, &it);
        // The writer gets the data before the item is recorded, so GetClipboardData does not
        // return a format the writer refused. On failure the handle stays with the caller.
        if (SUCCEEDED(r)) r = WriteItem(*s->writer, it);
        if (SUCCEEDED(r)) s->set[format] = std::move(it);
        return r;
    });
    if (FAILED(hr)) return nullptr;
    // The clipboard owns the data now: the handle is kept until the clipboard closes.
    try {
        s->handed.push_back(data);
    } catch (...) {
        if (Bitmap(data)) DeleteObject(data);
        else GlobalFree(data);
    }
    return data;
}

// Builds a new handle on each call, owned by the clipboard state. The caller must not free it, and
// must copy what it needs before CloseClipboard.
HANDLE GetClipboardData(UINT format) {
    auto& s = Open();
    if (!s) return nullptr;
    HANDLE h = nullptr;
    HRESULT hr = qn::ComGuard([&] {
        Item it;
        auto found = s->set.find(format);
        if (found != s->set.end()) {
            it = found->second;
        } else {
            if (s->emptied) return DV_E_FORMATETC;
            HRESULT r = ReadItem(s->snapshot, format, &it);
            if (FAILED(r)) return r;
        }
        STGMEDIUM m;
        // This call returns plain handles, so a storage is asked for as memory and arrives as its
        // bytes.
        HRESULT r = ItemToMedium(it, it.medium == ClipMedium::Bitmap ? TYMED_GDI : TYMED_HGLOBAL, &m);
        if (FAILED(r)) return r;
        // Assigned before the push_back, which may throw; the failure path below can then find the
        // handle and free it.
        h = m.tymed == TYMED_GDI ? static_cast<HANDLE>(m.hBitmap) : m.hGlobal;
        s->handed.push_back(h);
        return S_OK;
    });
    if (FAILED(hr)) {
        // A handle already in the list will be freed on close, so it is freed here only when
        // recording it failed.
        if (h && std::find(s->handed.begin(), s->handed.end(), h) == s->handed.end()) {
            if (Bitmap(h)) DeleteObject(h);
            else GlobalFree(h);
        }
        return nullptr;
    }
    return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    // While this process has the clipboard open, its pending state answers; otherwise the shared
    // content is read for the test.
    if (auto& s = Open()) {
        if (s->set.count(format)) return TRUE;
        if (s->emptied) return FALSE;
        ClipMedium m;
        return Available(s->snapshot, format, &m) ? TRUE : FALSE;
    }
    ClipboardContent c;
    if (FAILED(ReadClipboard(&c))) return FALSE;
    ClipMedium m;
    return Available(c, format, &m) ? TRUE : FALSE;
}

// Passing 0 starts the walk, and passing the previous result continues it. With only CF_TEXT
// stored, the calls give CF_TEXT, then CF_UNICODETEXT, then 0. The list is rebuilt each time, so
// setting or emptying between calls changes the walk.
UINT EnumClipboardFormats(UINT format) {
    auto& s = Open();
    if (!s) return 0;
    std::vector<UINT> list;
    try {
        if (!s->emptied) list = OfferedFormats(s->snapshot);
        for (auto& [f, it] : s->set)
            if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
    } catch (...) {
        return 0;
    }
    if (format == 0) return list.empty() ? 0 : list.front();
    auto it = std::find(list.begin(), list.end(), format);
    // Returns 0 both after the last format and for a format that is not in the list.
    return it == list.end() || it + 1 == list.end() ? 0 : *(it + 1);
}

int CountClipboardFormats() {
    ClipboardContent c;
    if (FAILED(ReadClipboard(&c))) return 0;
    try {
        return static_cast<int>(OfferedFormats(c).size());
    } catch (...) {
        return 0;
    }
}

DWORD GetClipboardSequenceNumber() { return static_cast<DWORD>(ClipboardSequenceNumber()); }

HWND GetOpenClipboardWindow() { return Open() ? Open()->owner : nullptr; }

// --- OLE ------------------------------------------------------------------------------
void ReleaseStgMedium(STGMEDIUM* m) {
    // Resets the medium at the end, so releasing the same structure again finds nothing to free.
    if (!m) return;
    if (m->pUnkForRelease) {
        // The medium's owner frees it.
        m->pUnkForRelease->Release();
    } else {
        switch (m->tymed) {
            case TYMED_HGLOBAL: GlobalFree(m->hGlobal); break;
            case TYMED_GDI: DeleteObject(m->hBitmap); break;
            case TYMED_ISTORAGE:
                if (m->pstg) m->pstg->Release();
                break;
            case TYMED_ISTREAM:
                if (m->pstm) m->pstm->Release();
                break;
            default: break;
        }
    }
    *m = STGMEDIUM{};
}

HRESULT OleGetClipboard(IDataObject** data) {
    if (!data) return E_POINTER;
    *data = nullptr;
    return qn::ComGuard([&] {
        qn::ComObject<ClipboardDataObject>* d = nullptr;
        HRESULT hr = qn::CreateComObject(&d);
        if (FAILED(hr)) return hr;
        // Holds the reference while the content is read, so an error or exception there releases
        // the new object.
        ComPtr<IDataObject> held = ComPtr<IDataObject>::Adopt(d);
        hr = ReadClipboard(&d->content);
        if (FAILED(hr)) return hr;
        *data = held.Detach();
        return S_OK;
    });
}

// Reads the source completely and stores the data itself, so the data object is not needed after
// the call. A null pointer leaves the item list empty, which clears the clipboard.
HRESULT OleSetClipboard(IDataObject* data) {
    return qn::ComGuard([&] {
        std::vector<Item> items;
        if (data) {
            ComPtr<IEnumFORMATETC> e;
            HRESULT hr = data->EnumFormatEtc(DATADIR_GET, &e);
            if (FAILED(hr)) return hr;
            FORMATETC f;
            std::size_t guard = 0;
            // Bounds the loop even for an enumerator that does not end. Formats that are skipped
            // count towards the limit too.
            while (e->Next(1, &f, nullptr) == S_OK && guard++ < kMaxClipboardFormats) {
                STGMEDIUM m;
                FORMATETC ask = f;
                ask.ptd = nullptr;
                // A source that names no medium is asked for the types MediumToItem can read.
                ask.tymed = f.tymed ? f.tymed : (TYMED_HGLOBAL | TYMED_GDI | TYMED_ISTORAGE | TYMED_ISTREAM);
                // A format that cannot be fetched or converted is skipped, so the others still
                // reach the clipboard.
                if (FAILED(data->GetData(&ask, &m))) continue;
                Item it;
                HRESULT r = MediumToItem(f.cfFormat, m, &it);
                // Released whether or not the conversion worked, as the item holds its own copy of
                // the data.
                ReleaseStgMedium(&m);
                if (SUCCEEDED(r)) items.push_back(std::move(it));
            }
        }
        Clipboard cb;
        HRESULT hr = cb.Open();
        if (FAILED(hr)) return hr;
        hr = cb.Empty();
        // Writing starts only now, with the source fully read, so the clipboard is not held open
        // during calls into the data object. The first failed write ends the loop.
        for (const Item& it : items) {
            if (FAILED(hr)) break;
            hr = WriteItem(cb, it);
        }
        if (FAILED(hr)) return hr;  // the clipboard is let go unchanged
        return cb.Close();
    });
}

HRESULT CreateMemoryDataObject(IDataObject** data) {
    if (!data) return E_POINTER;
    *data = nullptr;
    return qn::ComGuard([&] {
        qn::ComObject<MemoryDataObject>* d = nullptr;
        HRESULT hr = qn::CreateComObject(&d);
        if (FAILED(hr)) return hr;
        *data = d;
        return S_OK;
    });
}

// --- COleDataObject ------------------------------------------------------------------
COleDataObject::COleDataObject() = default;
COleDataObject::~COleDataObject() { Release(); }

BOOL COleDataObject::AttachClipboard() {
    Release();
    IDataObject* d = nullptr;
    if (FAILED(OleGetClipboard(&d))) return FALSE;
    // The reference from OleGetClipboard passes to this object, hence TRUE and no AddRef.
    Attach(d, TRUE);
    return TRUE;
}

// Does not add a reference. With autoRelease the caller's reference is taken over; without it the
// caller must keep the object alive while it is attached.
void COleDataObject::Attach(IDataObject* data, BOOL autoRelease) {
    Release();
    data_ = data;
    autoRelease_ = autoRelease != FALSE;
}

// Gives the pointer back without releasing it, so a reference taken over by Attach becomes the
// caller's to release. The running enumeration ends.
IDataObject* COleDataObject::Detach() {
    if (enum_) enum_->Release();
    enum_ = nullptr;
    IDataObject* d = data_;
    data_ = nullptr;
    return d;
}

void COleDataObject::Release() {
    if (enum_) enum_->Release();
    enum_ = nullptr;
    // A borrowed object is just forgotten; its owner still holds the reference.
    if (data_ && autoRelease_) data_->Release();
    data_ = nullptr;
}

IDataObject* COleDataObject::GetIDataObject(BOOL addRef) {
    // With addRef the caller must release the result. Without it the pointer is borrowed and good
    // only while the object stays attached.
    if (data_ && addRef) data_->AddRef();
    return data_;
}

namespace {
// Completes a request: the format argument overrides the one in the given structure, and without a
// structure the four media used here are accepted.
FORMATETC Ask(CLIPFORMAT format, const FORMATETC* given) {
    FORMATETC f;
    if (given) f = *given;
    else f.tymed = TYMED_HGLOBAL | TYMED_GDI | TYMED_ISTORAGE | TYMED_ISTREAM;
    f.cfFormat = format;
    return f;
}
}  // namespace

BOOL COleDataObject::IsDataAvailable(CLIPFORMAT format, FORMATETC* formatEtc) {
    if (!data_) return FALSE;
    FORMATETC f = Ask(format, formatEtc);
    return data_->QueryGetData(&f) == S_OK ? TRUE : FALSE;
}

BOOL COleDataObject::GetData(CLIPFORMAT format, STGMEDIUM* medium, FORMATETC* formatEtc) {
    if (!data_ || !medium) return FALSE;
    FORMATETC f = Ask(format, formatEtc);
    return SUCCEEDED(data_->GetData(&f, medium)) ? TRUE : FALSE;
}

HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT format, FORMATETC* formatEtc) {
    if (!data_) return nullptr;
    FORMATETC f = Ask(format, formatEtc);
    // Overrides the medium in the caller's structure, since the result has to be a memory handle.
    f.tymed = TYMED_HGLOBAL;
    STGMEDIUM m;
    if (FAILED(data_->GetData(&f, &m))) return nullptr;
    // With pUnkForRelease set, the block belongs to someone else, while the caller of this method
    // frees the result itself.
    if (m.tymed != TYMED_HGLOBAL || m.pUnkForRelease) {
        // Memory the caller could not free on its own: a copy instead.
        STGMEDIUM copy;
        HRESULT hr = m.tymed == TYMED_HGLOBAL ? CopyMedium(m, &copy) : DV_E_TYMED;
        // The copy is made before this release, which may free the block it was taken from.
        ReleaseStgMedium(&m);
        if (FAILED(hr)) return nullptr;
        return copy.hGlobal;
    }
    return m.hGlobal;
}

// Must come before GetNextFormat. Calling it again drops the old enumerator and starts from the
// beginning.
void COleDataObject::BeginEnumFormats() {
    if (enum_) enum_->Release();
    enum_ = nullptr;
    // On failure, or with nothing attached, there is no enumerator and GetNextFormat returns FALSE
    // at once.
    if (data_) data_->EnumFormatEtc(DATADIR_GET, &enum_);
}

BOOL COleDataObject::GetNextFormat(FORMATETC* format) {
    if (!enum_ || !format) return FALSE;
    return enum_->Next(1, format, nullptr) == S_OK ? TRUE : FALSE;
}

// --- COleDataSource ------------------------------------------------------------------
COleDataSource::COleDataSource() { CreateMemoryDataObject(&data_); }
COleDataSource::~COleDataSource() = default;

void COleDataSource::CacheData(CLIPFORMAT format, STGMEDIUM* medium, FORMATETC* formatEtc) {
    if (!medium) return;
    // The downcast holds because data_ is created by CreateMemoryDataObject, whose objects are of
    // this type.
    auto* d = static_cast<MemoryDataObject*>(data_.Get());
    // Ownership of the medium passes in even when the data is unusable, so it is freed here and
    // the caller need not tell the cases apart.
    if (!d || format == 0 || medium->tymed == TYMED_NULL) {
        ReleaseStgMedium(medium);
        return;
    }
    FORMATETC f = formatEtc ? *formatEtc : FORMATETC{};
    f.cfFormat = format;
    f.ptd = nullptr;
    // The entry records the real type of the medium, whatever the caller's structure asked for.
    f.tymed = medium->tymed;
    // Stored without a copy, unlike SetData. If Keep throws, the medium was not taken and is
    // released on the next line.
    HRESULT hr = qn::ComGuard([&] { d->Keep(f, *medium); });
    if (FAILED(hr)) ReleaseStgMedium(medium);
    *medium = STGMEDIUM{};
}

// The block belongs to the source from here on, and the caller must not free it, not even after a
// rejected format.
void COleDataSource::CacheGlobalData(CLIPFORMAT format, HGLOBAL data, FORMATETC* formatEtc) {
    STGMEDIUM m;
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = data;
    CacheData(format, &m, formatEtc);
}

void COleDataSource::Empty() {
    if (auto* d = static_cast<MemoryDataObject*>(data_.Get())) d->Clear();
}

std::vector<CLIPFORMAT> COleDataSource::Formats() const {
    std::vector<CLIPFORMAT> out;
    // No format appears twice, as Keep holds one entry for each.
    if (auto* d = static_cast<MemoryDataObject*>(data_.Get()))
        for (auto& e : d->entries) out.push_back(e.format.cfFormat);
    return out;
}

IDataObject* COleDataSource::GetInterface() {
    // The added reference is the caller's to release, and it lets the data object outlive this
    // source.
    if (data_) data_->AddRef();
    return data_.Get();
}

HRESULT COleDataSource::SetClipboard() {
    if (!data_) return E_OUTOFMEMORY;
    // The data is copied out during the call, so emptying or changing the source later does not
    // alter the clipboard.
    return OleSetClipboard(data_);
}
