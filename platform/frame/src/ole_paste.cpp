// Client items made from a data object (qn/frame/clipboard.h): the reading side of
// CopyOleItemToClipboard.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/os/dataobject.h"
#include "qn/os/storage.h"

namespace {

// The longest link path a record may hold (UTF-16 units).
constexpr std::uint32_t kMaxLinkUnits = 32767;

std::uint32_t U32(const std::uint8_t* p) {
    // The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
    // reach the sign bit of an int. Bytes 10 00 00 00 read as 16.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The data object's format in the medium asked for; false when it is not there.
bool Medium(IDataObject* data, const wchar_t* name, CLIPFORMAT format, DWORD tymed, STGMEDIUM* m) {
    FORMATETC fe;
    // A name is registered to get its format number; with a null name the fixed format, such as
    // CF_BITMAP, is used as given.
    fe.cfFormat = name ? static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name)) : format;
    fe.tymed = tymed;
    return SUCCEEDED(data->GetData(&fe, m)) && m->tymed == tymed;
}

// The bitmap's pixels, read while the medium is held.
bool Picture(IDataObject* data, qn::os::ClipBitmap* pixels) {
    STGMEDIUM m;
    if (!Medium(data, nullptr, CF_BITMAP, TYMED_GDI, &m)) return false;
    // The result is kept in ok so that the medium is released whether or not the pixels could be
    // read.
    const bool ok = SUCCEEDED(qn::os::BitmapPixels(m.hBitmap, pixels)) && pixels->width > 0 && pixels->height > 0;
    ReleaseStgMedium(&m);
    return ok;
}

}  // namespace

namespace qn::frame {

HRESULT CreateOleItemFromData(IQnOleClientItem* item, IDataObject* data) {
    if (!item || !data) return E_POINTER;
    return qn::ComGuard([&]() -> HRESULT {
        STGMEDIUM m;
        if (!Medium(data, QN_CLIPFORMAT_EMBED_SOURCE, 0, TYMED_ISTORAGE, &m)) return DV_E_FORMATETC;
        // Releases the medium on every return below. The storage pointer is borrowed from it, so
        // embed must not be used beyond this scope.
        std::unique_ptr<STGMEDIUM, void (*)(STGMEDIUM*)> held(&m, ReleaseStgMedium);
        IStorage* embed = m.pstg;
        std::shared_ptr<const std::vector<std::uint8_t>> record;
        if (FAILED(qn::os::ReadStreamBytes(embed, QN_STREAM_OLE_ITEM, &record)) || !record) return DV_E_FORMATETC;
        const std::vector<std::uint8_t>& r = *record;
        // The record starts with four 32-bit numbers: type, width, height and the link path's
        // length in units. The path follows at offset 16.
        if (r.size() < 16) return E_INVALIDARG;
        const LONG type = static_cast<LONG>(U32(r.data()));
        const LONG cx = static_cast<LONG>(U32(r.data() + 4)), cy = static_cast<LONG>(U32(r.data() + 8));
        const std::uint32_t units = U32(r.data() + 12);
        // The subtraction can't wrap because the size was checked above. A path of 3 units needs
        // 16 + 6 = 22 bytes; bytes beyond that are ignored.
        if (units > kMaxLinkUnits || r.size() - 16 < std::size_t{units} * 2) return E_INVALIDARG;
        std::wstring path;
        for (std::uint32_t i = 0; i < units; ++i)
            path.push_back(static_cast<wchar_t>(r[16 + 2 * i] | r[17 + 2 * i] << 8));
        CLSID clsid{};
        ReadClassStg(embed, &clsid);

        // Stays in force for an unknown type, and for a static item that came without a bitmap, so
        // both end in the failure branch below.
        HRESULT hr = E_INVALIDARG;
        qn::os::ClipBitmap pixels;
        const bool picture = Picture(data, &pixels);
        if (type == QNOLEITEM_EMBEDDED) {
            std::shared_ptr<const std::vector<std::uint8_t>> contents;
            static const std::vector<std::uint8_t> none;
            const std::vector<std::uint8_t>& bytes =
                SUCCEEDED(qn::os::ReadStreamBytes(embed, QN_STREAM_CONTENTS, &contents)) && contents ? *contents : none;
            // Checked before the size is narrowed to ULONG for the call.
            if (bytes.size() > QNOLE_MAX_BYTES) return E_INVALIDARG;
            hr = item->CreateEmbedded(clsid, bytes.data(), static_cast<ULONG>(bytes.size()), cx, cy);
        } else if (type == QNOLEITEM_LINKED) {
            hr = item->CreateLinked(clsid, qn::Bstr(path).Get(), cx, cy);
        } else if (type == QNOLEITEM_STATIC && picture) {
            hr = item->CreateStatic(static_cast<LONG>(pixels.width), static_cast<LONG>(pixels.height), pixels.bgra.data());
        }
        if (FAILED(hr)) {
            // A failed creation also deletes the item it was given, so the caller must not go on
            // using it as a live one.
            item->Delete();
            return hr;
        }
        // A static item already got these pixels when it was created. For the other types the
        // picture is optional, and a failure to set it doesn't undo the item.
        if (picture && type != QNOLEITEM_STATIC)
            item->SetPicture(static_cast<LONG>(pixels.width), static_cast<LONG>(pixels.height), pixels.bgra.data());
        return S_OK;
    });
}

// Uses only the bitmap and ignores any embedded source, so the new item keeps no link or native
// data from the clipboard.
HRESULT CreateStaticOleItemFromData(IQnOleClientItem* item, IDataObject* data) {
    if (!item || !data) return E_POINTER;
    return qn::ComGuard([&]() -> HRESULT {
        qn::os::ClipBitmap pixels;
        if (!Picture(data, &pixels)) return DV_E_FORMATETC;
        const HRESULT hr =
            item->CreateStatic(static_cast<LONG>(pixels.width), static_cast<LONG>(pixels.height), pixels.bgra.data());
        if (FAILED(hr)) item->Delete();
        return hr;
    });
}

}  // namespace qn::frame
