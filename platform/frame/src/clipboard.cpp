// The host document's side of a copy to the clipboard (qn/frame/clipboard.h).
#include "qn/frame/clipboard.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qn/cmdkernel/cfidinfo.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/kernel/frame.h"
#include "qn/kernel/walk.h"
#include "qn/os/dxf.h"
#include "qn/os/storage.h"
#include "qn/os/utf16.h"

namespace {

// Copying works on a snapshot: CQnDocument::PrepareCopyAsDWG turns the selection into a database
// of its own, then keeps its native storage, DXF bytes, plain text and a parameter record in
// prepared_. CQnServerItem::GetClipboardData and CQnOleDataSource::CacheDWGData only read that
// snapshot, so preparation has to come first and ReleasePreparedCopy ends it. GetClipboardData
// offers the native storage, and CacheDWGData adds the DXF object and the text to a data source.
// CopyOleItemToClipboard is a separate path that puts a single OLE item on the clipboard without a
// prepared copy.
ComPtr<IQnClassFactoryList> Factories() { return ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL()); }

// STGM_CREATE replaces a stream of the same name. IStream::Write takes a 32-bit count, so a larger
// size is refused before the cast could truncate it. A write that succeeds but stores fewer bytes
// than asked is reported as STG_E_MEDIUMFULL, so that S_OK means the whole buffer is in the
// stream.
HRESULT WriteStream(IStorage* storage, const wchar_t* name, const void* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return E_INVALIDARG;
    ComPtr<IStream> s;
    HRESULT hr = storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = s->Write(data, static_cast<ULONG>(size), &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

// Writes the low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01. The
// caller provides four writable bytes.
void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The frame holder of a sheet, as IQnDrawingFrame (null when it has none).
ComPtr<IQnDrawingFrame> HolderOf(IQnDbPaper* sheet) {
    ComPtr<IUnknown> h;
    if (sheet) sheet->GetFrameHolder(&h);
    return QueryTo<IQnDrawingFrame>(h.Get());
}

// The sheet whose frame settings a copy of this drawing carries: the model sheet while
// the user works inside a viewport, the current sheet otherwise.
ComPtr<IQnDbPaper> FrameSettingsSheet(IQnDbDraft* db) {
    ComPtr<IQnDbPaper> sheet;
    ComPtr<IQnDbViewport> vp;
    if (SUCCEEDED(db->GetActiveViewport(&vp)) && vp) db->GetModelPaper(&sheet);
    else db->GetCurPaper(&sheet);
    return sheet;
}

bool InDatabase(IQnDbObject* obj, IQnDataBase* db) {
    if (!obj) return false;
    ComPtr<IQnDataBase> owner;
    obj->GetDataBase(&owner);
    // COM guarantees one stable IUnknown pointer per object, while pointers to its other
    // interfaces may differ, so both sides are compared as IUnknown. An object that reports no
    // database counts as outside.
    return owner && QueryTo<IUnknown>(owner.Get()).Get() == QueryTo<IUnknown>(db).Get();
}

// Whether each drawing frame among the objects, in their order, is a sheet's frame holder
// (an entry of a frame list names none of its own). Entries whose holder is among the
// objects come with their holder and are not listed.
std::vector<bool> FrameKinds(IQnDbObjColl* objects) {
    std::vector<bool> holders;
    std::vector<IUnknown*> given;
    // Identity pointers kept without a reference: they are only compared, and the objects stay
    // alive through the collection.
    for (const ComPtr<IQnDbObject>& o : qn::Items(objects)) given.push_back(QueryTo<IUnknown>(o.Get()).Get());
    for (const ComPtr<IQnDbObject>& o : qn::Items(objects)) {
        auto f = QueryTo<IQnDrawingFrame>(o.Get());
        if (!f) continue;
        ComPtr<IQnDbObject> owner;
        o->GetOwner(&owner);
        IUnknown* ownerId = owner ? QueryTo<IUnknown>(owner.Get()).Get() : nullptr;
        // Such an entry travels inside its holder's copy and does not arrive as a frame of its
        // own. Listing it would make the counts differ in PlaceCopiedFrames, which matches frames
        // to these flags by position. For a holder H, its entry E and a lone entry L, the result
        // is {true, false}, for H and L.
        if (ownerId && std::find(given.begin(), given.end(), ownerId) != given.end()) continue;
        ComPtr<IQnFrameList> list;
        holders.push_back(SUCCEEDED(f->GetFrameList(&list)) && list);
    }
    return holders;
}

// What a frame of the copy names that was not copied is let go.
void DropForeignParts(IQnDrawingFrame* f, IQnDataBase* copyDb) {
    // A reference is cleared only when it is set and leads outside the copy; parts that were
    // copied too stay attached.
    for (LONG i = 0; i < 4; ++i) {
        ComPtr<IQnDbBlockRef> part;
        if (SUCCEEDED(f->GetFramePart(i, &part)) && part && !InDatabase(part, copyDb)) f->SetFramePart(i, nullptr);
    }
    ComPtr<IQnMechFrame> mech;
    if (SUCCEEDED(f->GetMechFrame(&mech)) && mech && !InDatabase(mech, copyDb)) f->SetMechFrame(nullptr);
}

// Drawing frames that came along with the objects (the copy keeps them in its default
// manager) go where a reader of the copy finds a sheet's frames: a copied frame holder
// becomes the copy's current sheet's holder (with its entries), a copied entry joins that
// holder's frame list. Without a copied holder the copy's sheet carries the frame
// settings of the sheet the objects came from (scale, paper, mode and flags), so that a
// paste can tell at which scale they were drawn. What the frames name that was not copied
// is let go.
void PlaceCopiedFrames(IQnDbDraft* source, IQnDbDraft* copy, const std::vector<bool>& holders) {
    ComPtr<IQnDbPaper> sheet;
    copy->GetCurPaper(&sheet);
    auto holder = HolderOf(sheet);
    ComPtr<IQnDbObjMgr> others;
    if (!holder || FAILED(copy->GetDefaultMgr(&others)) || !others) return;
    // The frames are gathered before the first one is removed, so the manager is not changed while
    // it is being walked. These references also keep a frame alive between RemoveItem and its
    // place in the list.
    std::vector<ComPtr<IQnDrawingFrame>> frames;
    for (const ComPtr<IQnDbObject>& o : qn::Items(others))
        if (auto f = QueryTo<IQnDrawingFrame>(o.Get())) frames.push_back(f);
    // The flags say something about the copies only if both lists have the same length. When they
    // differ, no frame is taken for a holder: they all become entries, and the settings come from
    // the source sheet.
    const bool paired = frames.size() == holders.size();
    bool holderCopied = false;
    std::vector<ComPtr<IQnDrawingFrame>> entries;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto obj = QueryTo<IQnDbObject>(frames[i].Get());
        others->RemoveItem(obj);
        // Only the first holder that copies successfully takes over the sheet's holder. A further
        // holder, or one whose CopyFrom fails, falls through and is kept as a list entry instead
        // of being lost.
        if (paired && holders[i] && !holderCopied) {
            holderCopied = SUCCEEDED(QueryTo<IQnDbObject>(holder.Get())->CopyFrom(obj));
            if (holderCopied) continue;
        }
        entries.push_back(frames[i]);
    }
    if (!holderCopied) {
        if (auto from = HolderOf(FrameSettingsSheet(source))) {
            double v = 1;
            VARIANT_BOOL b = VARIANT_FALSE;
            LONG mode = 0;
            // Each setting is written only if its own read succeeded. v and b are reused from line
            // to line, so an unchecked failure would carry the previous value into the next
            // property.
            if (SUCCEEDED(from->get_Scale(&v))) holder->put_Scale(v);
            if (SUCCEEDED(from->get_HasScale(&b))) holder->put_HasScale(b);
            if (SUCCEEDED(from->get_FirstOffset(&v))) holder->put_FirstOffset(v);
            if (SUCCEEDED(from->get_SecondOffset(&v))) holder->put_SecondOffset(v);
            if (SUCCEEDED(from->get_FrameMode(&mode))) holder->put_FrameMode(mode);
            if (SUCCEEDED(from->get_FirstFlag(&b))) holder->put_FirstFlag(b);
            if (SUCCEEDED(from->get_SecondFlag(&b))) holder->put_SecondFlag(b);
        }
    }
    // The list is fetched after CopyFrom, so lone entries are appended to those a copied holder
    // brought with it.
    ComPtr<IQnFrameList> list;
    if (FAILED(holder->GetFrameList(&list)) || !list) return;
    for (auto& e : entries) list->AddTail(QueryTo<IQnDbObject>(e.Get()), nullptr);
    IQnDataBase* copyDb = copy;
    // This runs once the list is complete, so the check covers the holder, the entries it brought
    // and the ones just added.
    DropForeignParts(holder, copyDb);
    for (const ComPtr<IQnDbObject>& o : qn::Items(list))
        if (auto f = QueryTo<IQnDrawingFrame>(o.Get())) DropForeignParts(f, copyDb);
}

// The identification record of the copy.
HRESULT WriteIdentification(CQnDocument& doc, IStorage* storage) {
    ComPtr<IUnknown> made;
    auto list = Factories();
    if (!list) return E_UNEXPECTED;
    HRESULT hr = list->CreateCmdObject(CmdKindClipboardIDInfo, nullptr, &made);
    if (FAILED(hr)) return hr;
    auto info = QueryTo<IQnCFIDInfo>(made.Get());
    if (!info) return E_NOINTERFACE;
    // The loopback address: the data names no machine.
    info->put_IPAddress(qn::Bstr(L"127.0.0.1").Get());
    info->put_ProcessID(doc.m_processId);
    ComPtr<IQnServer> server;
    ComPtr<IUnknown> appUnk;
    if (IQnDocument* d = doc.GetQnDocument()) d->GetServer(&server);
    if (server) server->GetExternalApp(&appUnk);
    // The product name and version are optional: without a server or an application the record is
    // still written, just without them.
    if (auto app = QueryTo<IQnExternalApp>(appUnk.Get())) {
        qn::Bstr name, version;
        if (SUCCEEDED(app->get_ProductName(name.Out()))) info->put_ProductName(name.Get());
        if (SUCCEEDED(app->get_Version(version.Out()))) info->put_ProdoctVersion(version.Get());
    }
    ComPtr<IUnknown> pointUnk;
    // If no point object can be made, the record goes without a base point; a point that is made
    // but refused by the record fails the whole copy.
    if (SUCCEEDED(list->CreateSupportObject(SupportKindPoint, nullptr, &pointUnk)))
        if (auto p = QueryTo<IXYZ>(pointUnk.Get())) {
            p->PutXYZ(doc.m_basePoint[0], doc.m_basePoint[1], doc.m_basePoint[2]);
            hr = info->put_BasePoint(p);
            if (FAILED(hr)) return hr;
        }
    const RECT& w = doc.m_windowRect;
    info->SetWndRect(w.left, w.top, w.right, w.bottom);
    const double* v = doc.m_viewPlaneRect;
    info->SetViewPlaneRect(v[0], v[1], v[2], v[3]);
    // The stream is created last because Save writes the record as it stands; anything put into it
    // later would not reach the storage.
    ComPtr<IStream> stream;
    hr = storage->CreateStream(QN_STREAM_IDINFO, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    return info->Save(stream);
}

// A storage in a medium, handed over with its own reference.
STGMEDIUM StorageMedium(IStorage* storage) {
    STGMEDIUM m;
    m.tymed = TYMED_ISTORAGE;
    m.pstg = storage;
    // The extra reference belongs to the medium. The caller's ComPtr keeps its own, so a storage
    // such as the prepared native one can be cached and still be used by its owner.
    storage->AddRef();
    return m;
}

}  // namespace

// --- CQnDocument ------------------------------------------------------------------------
WORD CQnDocument::PrepareCopyAsDWG() {
    // The old copy is dropped first and prepared_ is set again only at the very end. Any early
    // return of 0 therefore leaves no prepared copy, neither a stale one nor a half-built one.
    prepared_.reset();
    if (!m_selectionDb || !m_selectionColl) return 0;
    auto made = std::make_unique<qn::frame::PreparedCopy>();
    // The meter is optional. The raw pointer is valid as long as heldMeter, and the three steps
    // are the database copy, the native storage and the DXF attempt.
    IQnProgressMeter* meter = nullptr;
    ComPtr<IQnProgressMeter> heldMeter;
    if (SUCCEEDED(m_selectionDb->GetProgressMeter(&heldMeter))) meter = heldMeter.Get();
    if (meter) {
        meter->SetRange(0, 3);
        meter->SetPos(0);
    }
    // The copies of the objects, with the frames that came along on the copy's sheet.
    const std::vector<bool> frameKinds = FrameKinds(m_selectionColl);
    if (FAILED(m_selectionDb->Copy(m_selectionColl, &made->database)) || !made->database) return 0;
    auto copy = QueryTo<IQnDbDraft>(made->database.Get());
    if (!copy) return 0;
    // The frames must be placed before the copy is saved or converted, since the native storage
    // and the DXF are both made from this database.
    PlaceCopiedFrames(m_selectionDb, copy, frameKinds);
    if (meter) meter->SetPos(1);

    // The native storage with the identification record.
    if (FAILED(qn::os::CreateMemoryStorage(&made->native)) || FAILED(made->database->SaveToStorage(made->native)) ||
        FAILED(WriteIdentification(*this, made->native)))
        return 0;
    if (meter) meter->SetPos(2);

    // The foreign-CAD form: DXF with the base point as its insertion base. A drawing the
    // DXF writer refuses goes without it (the native form still carries everything).
    qn::os::drawing::Drawing dwg;
    if (SUCCEEDED(qn::frame::DrawingOfDatabase(copy, &dwg, nullptr))) {
        dwg.insertionBase = qn::os::drawing::Point{m_basePoint[0], m_basePoint[1], m_basePoint[2]};
        // A failed write may leave partial output, so it is cleared. CacheDWGData takes an empty
        // buffer to mean that there is no DXF form to offer.
        if (!qn::os::dxf::Write(dwg, &made->dxf)) made->dxf.clear();
    }
    if (meter) meter->SetPos(3);

    // The texts are read from the original selection, not from the copy, so their order is that of
    // the selected objects.
    made->texts = qn::frame::TextsOf(m_selectionColl);
    // Stays 0 in the parameter record when the database gives no id.
    LONG dbId = 0;
    if (auto dbObj = QueryTo<IQnDbObject>(m_selectionDb.Get())) dbObj->GetPID(&dbId);
    made->parameters = qn::frame::OleCopyParameters(m_processId, dbId, m_basePoint);
    prepared_ = std::move(made);
    // Registered clipboard formats lie in 0xC000 to 0xFFFF, so the value fits a WORD and cannot be
    // confused with the 0 that means failure.
    return static_cast<WORD>(RegisterClipboardFormatW(QN_CLIPFORMAT_EMBED_SOURCE));
}

void CQnDocument::ReleasePreparedCopy() { prepared_.reset(); }

// Created on first use and owned by the document: callers get the same borrowed pointer on later
// calls and must not delete it.
CQnServerItem* CQnDocument::GetEmbeddedItem() {
    if (!item_) item_ = std::make_unique<CQnServerItem>(this);
    return item_.get();
}

// --- CQnServerItem ------------------------------------------------------------------------
CQnOleDataSource* CQnServerItem::GetClipboardData(BOOL, const POINT*, const POINT*,
                                                  std::unique_ptr<CQnOleDataSource>& slot) {
    // The caller's slot owns the new source and the returned pointer only borrows it. Without a
    // prepared copy the source is still made, but with nothing cached in it.
    slot.reset();
    slot = std::make_unique<CQnOleDataSource>(doc_);
    qn::frame::PreparedCopy* prepared = doc_ ? doc_->GetPreparedCopy() : nullptr;
    if (prepared && prepared->native) {
        STGMEDIUM m = StorageMedium(prepared->native);
        slot->CacheData(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(QN_CLIPFORMAT_NATIVE)), &m);
    }
    return slot.get();
}

// --- CQnOleDataSource ---------------------------------------------------------------------
HRESULT CQnOleDataSource::CacheDWGData(CQnOleDataSource* source, CLIPFORMAT format) {
    if (!source) return E_POINTER;
    qn::frame::PreparedCopy* prepared = source->doc_ ? source->doc_->GetPreparedCopy() : nullptr;
    // S_FALSE means nothing was added: either the format is 0, which is what a failed
    // PrepareCopyAsDWG returns, or no prepared copy exists.
    if (!format || !prepared) return S_FALSE;
    return qn::ComGuard([&]() -> HRESULT {
        // The object form and the text are independent: a copy without DXF can still offer its
        // text, and a drawing without text offers only the object.
        if (!prepared->dxf.empty()) {
            ComPtr<IStorage> embed;
            HRESULT hr = qn::os::CreateMemoryStorage(&embed);
            if (FAILED(hr)) return hr;
            // The class id marks the storage as a foreign drawing, whose contents stream holds the
            // DXF bytes.
            if (FAILED(hr = WriteClassStg(embed, CLSID_QnForeignDrawing))) return hr;
            if (FAILED(hr = WriteStream(embed, QN_STREAM_CONTENTS, prepared->dxf.data(), prepared->dxf.size())))
                return hr;
            if (FAILED(hr = WriteStream(embed, QN_STREAM_OLECOPY_PARAMETERS, prepared->parameters.data(),
                                        prepared->parameters.size())))
                return hr;
            STGMEDIUM m = StorageMedium(embed);
            source->CacheData(format, &m);
        }
        if (!prepared->texts.empty()) {
            std::vector<std::uint8_t> units;
            qn::os::AppendUtf16Le(&units, prepared->texts);
            // CF_UNICODETEXT must end in a 16-bit zero, which takes two bytes here: "A" becomes 41
            // 00 00 00. The narrow form gets its single zero from c_str() and the extra byte in
            // its size.
            units.push_back(0);
            units.push_back(0);
            const std::string plain = qn::ToUtf8(prepared->texts);
            // Clipboard memory has to be movable, so the blocks have no usable address until they
            // are locked. Both are allocated before either is cached, so a shortage of memory
            // never leaves just one of the two text forms.
            qn::os::GlobalBlock wide(GlobalAlloc(GMEM_MOVEABLE, units.size()));
            qn::os::GlobalBlock narrow(GlobalAlloc(GMEM_MOVEABLE, plain.size() + 1));
            if (!wide || !narrow) return E_OUTOFMEMORY;
            {
                // The guards live only in this inner block, so both memory blocks are unlocked
                // again before their handles are handed over.
                qn::os::GlobalLockGuard<std::uint8_t> w(wide.Get());
                qn::os::GlobalLockGuard<char> n(narrow.Get());
                if (!w || !n) return E_OUTOFMEMORY;
                std::memcpy(w.Get(), units.data(), units.size());
                std::memcpy(n.Get(), plain.c_str(), plain.size() + 1);
            }
            // Detach gives up ownership, so the GlobalBlock destructor does not free memory that
            // the data source now holds.
            source->CacheGlobalData(CF_UNICODETEXT, wide.Detach());
            source->CacheGlobalData(CF_TEXT, narrow.Detach());
        }
        return S_OK;
    });
}

namespace qn::frame {

std::array<std::uint8_t, 40> OleCopyParameters(DWORD processId, LONG databaseId, const double base[3]) {
    std::array<std::uint8_t, 40> r{};
    PutU32(r.data(), processId);
    PutU32(r.data() + 4, static_cast<std::uint32_t>(databaseId));
    for (int i = 0; i < 3; ++i) {
        std::uint64_t u;
        std::memcpy(&u, &base[i], sizeof u);
        for (int k = 0; k < 8; ++k) r[16 + 8 * i + k] = static_cast<std::uint8_t>(u >> (8 * k));
    }
    return r;
}

// Pieces of one text and successive texts are both separated by CRLF, with none at the end: {"A",
// "B"} followed by {"C"} gives "A\r\nB\r\nC". A null collection gives an empty string.
std::wstring TextsOf(IQnDbObjColl* objects) {
    std::wstring out;
    if (!objects) return out;
    for (const ComPtr<IQnDbObject>& o : qn::Items(objects)) {
        auto text = QueryTo<IQnDbText>(o.Get());
        // Block attributes are left out even though they also answer as texts.
        if (!text || QueryTo<IQnDbBlockAttrib>(o.Get())) continue;
        SAFEARRAY* pieces = nullptr;
        if (FAILED(text->GetPieces(&pieces)) || !pieces) continue;
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(pieces, 1, &lo);
        SafeArrayGetUBound(pieces, 1, &hi);
        BSTR* items = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(pieces, reinterpret_cast<void**>(&items))) && items) {
            if (!out.empty()) out += L"\r\n";
            // Accessed data start at index 0 whatever the array's lower bound, so the loop counts
            // hi - lo + 1 elements. An empty array, or bounds that could not be read (0 and -1),
            // runs it zero times.
            for (LONG i = 0; i <= hi - lo; ++i) {
                if (i) out += L"\r\n";
                out += qn::BstrView(items[i]);
            }
            // The array must be unlocked first, since SafeArrayDestroy refuses a locked one.
            SafeArrayUnaccessData(pieces);
        }
        SafeArrayDestroy(pieces);
    }
    return out;
}

HRESULT CopyOleItemToClipboard(IQnOleClientItem* item, BOOL) {
    if (!item) return E_POINTER;
    return qn::ComGuard([&]() -> HRESULT {
        // A failed query leaves QNOLEITEM_NONE, so an unreadable item is refused just like an
        // empty one.
        LONG type = QNOLEITEM_NONE;
        item->GetItemType(&type);
        if (type == QNOLEITEM_NONE) return E_INVALIDARG;
        CLSID clsid{};
        item->GetClassID(&clsid);
        LONG cx = 0, cy = 0;
        item->GetCachedExtent(&cx, &cy);
        qn::Bstr link;
        if (type == QNOLEITEM_LINKED) item->get_LinkPath(link.Out());

        ComPtr<IStorage> embed;
        HRESULT hr = qn::os::CreateMemoryStorage(&embed);
        if (FAILED(hr)) return hr;
        if (FAILED(hr = WriteClassStg(embed, clsid))) return hr;
        if (type == QNOLEITEM_EMBEDDED) {
            SAFEARRAY* data = nullptr;
            if (SUCCEEDED(item->GetNativeData(&data)) && data) {
                void* bytes = nullptr;
                LONG lo = 0, hi = -1;
                SafeArrayGetLBound(data, 1, &lo);
                SafeArrayGetUBound(data, 1, &hi);
                if (SUCCEEDED(SafeArrayAccessData(data, &bytes))) {
                    // Bounds are inclusive: 0 to 99 gives 100 bytes. A failure is held in hr until
                    // the array has been unlocked and destroyed, and only then returned.
                    hr = WriteStream(embed, QN_STREAM_CONTENTS, bytes, static_cast<std::size_t>(hi - lo + 1));
                    SafeArrayUnaccessData(data);
                }
                SafeArrayDestroy(data);
                if (FAILED(hr)) return hr;
            }
        }
        // The item record has a 16-byte head (kind, extent cx and cy, path length in UTF-16 units)
        // followed by the path without a terminator. A path of 4 units adds 8 bytes, for a total
        // of 24; an embedded item stores length 0 and no path.
        std::vector<std::uint8_t> info(16);
        PutU32(info.data(), static_cast<std::uint32_t>(type));
        PutU32(info.data() + 4, static_cast<std::uint32_t>(cx));
        PutU32(info.data() + 8, static_cast<std::uint32_t>(cy));
        std::vector<std::uint8_t> path;
        qn::os::AppendUtf16Le(&path, link.View());
        PutU32(info.data() + 12, static_cast<std::uint32_t>(path.size() / 2));
        info.insert(info.end(), path.begin(), path.end());
        if (FAILED(hr = WriteStream(embed, QN_STREAM_OLE_ITEM, info.data(), info.size()))) return hr;

        COleDataSource source;
        STGMEDIUM m = StorageMedium(embed);
        source.CacheData(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(QN_CLIPFORMAT_EMBED_SOURCE)), &m);
        LONG w = 0, h = 0;
        SAFEARRAY* bgra = nullptr;
        const bool picture = SUCCEEDED(item->GetPicture(&w, &h, &bgra)) && bgra;
        LONG lo = 0, hi = -1;
        if (picture) {
            SafeArrayGetLBound(bgra, 1, &lo);
            SafeArrayGetUBound(bgra, 1, &hi);
        }
        // Computed in 64 bits because w * h * 4 can exceed 32: 40000 by 40000 pixels need
        // 6,400,000,000 bytes. Without a picture the initial bounds give 0.
        const long long have = static_cast<long long>(hi) - lo + 1;
        // CreateBitmap reads w * h * 4 bytes without knowing the array's length, so a shorter
        // array must not reach it. Such a picture is left out and the object form is still
        // offered.
        if (picture && w > 0 && h > 0 && have >= static_cast<long long>(w) * h * 4) {
            void* bits = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(bgra, &bits))) {
                STGMEDIUM pic;
                pic.tymed = TYMED_GDI;
                // CreateBitmap copies the pixels, so the array can be unlocked at once and
                // destroyed below.
                pic.hBitmap = CreateBitmap(w, h, 1, 32, bits);
                SafeArrayUnaccessData(bgra);
                if (pic.hBitmap) source.CacheData(CF_BITMAP, &pic);
            }
        }
        // Outside the size check, so that a picture that was turned down is freed too.
        if (bgra) SafeArrayDestroy(bgra);
        return source.SetClipboard();
    });
}

}  // namespace qn::frame
