// The OLE entity kind: a client item (class id, native data or link, a picture) shown on
// a rectangle. No object server runs: verbs are recorded and handed to the host's verb
// server (see qn/kernel/ole.h).
#include "entities.h"
#include "kinds/kind_table.h"
#include "kinds/raster.h"

#include "qn/comapi.h"
#include "qn/kernel/ole.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace qn::kernel::detail {

namespace {

// Guards the server returned by InstalledVerbServer, which must be touched only with this lock
// held. Both are function statics, so they are built on first use and do not depend on static
// initialisation order.
std::mutex& VerbServerMutex() {
    static std::mutex m;
    return m;
}
qn::kernel::OleVerbServer& InstalledVerbServer() {
    static qn::kernel::OleVerbServer server;
    return server;
}

constexpr LONG kMaxPictureSide = 32768;
// Both bounds apply: 8192 by 8192 is exactly 2^26 pixels and passes, while a side of 32768 leaves
// at most 2048 for the other.
constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 26;

// The client item: what it holds is part of its entity's content.
class CClientItem : public KObjectRoot, public IQnOleClientItem {
public:
    // The type decides what the other fields mean: an embedded item keeps its bytes in data, a
    // linked one its path in linkPath, a static one has just a picture. An embedded or linked item
    // may carry a picture too.
    std::wstring className, classId, linkPath;
    LONG type = QNOLEITEM_NONE;
    std::vector<std::uint8_t> data;
    LONG picW = 0, picH = 0;
    std::vector<std::uint8_t> picture;   // straight BGRA, rows from the top
    LONG extentX = 0, extentY = 0;
    // The verbs asked (not content: what happened to this item, not what it is).
    LONG verbCount = 0, lastVerb = OLEIVERB_PRIMARY;
    unsigned pictureGen = 0;   // counts changes of the picture (for what shows it)

    QN_BEGIN_INTERFACE_MAP(CClientItem)
        QN_INTERFACE_ENTRY(IQnOleClientItem)
        QN_INTERFACE_ENTRY2(IDispatch, IQnOleClientItem)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    // What a record may hold; a picture whose bytes do not match its size is kept but not
    // shown.
    bool Valid() const {
        const bool pic = picW >= 0 && picH >= 0 && picW <= kMaxPictureSide && picH <= kMaxPictureSide &&
                         picture.size() <= kMaxPicturePixels * 4;
        return pic && type >= QNOLEITEM_NONE && type <= QNOLEITEM_STATIC && data.size() <= QNOLE_MAX_BYTES;
    }
    // DrawOn hands the buffer to the device with a stride of picW * 4, so the byte count must
    // match exactly: 2 by 3 needs 24.
    bool Shows() const {
        return picW > 0 && picH > 0 &&
               picture.size() == static_cast<std::size_t>(picW) * static_cast<std::size_t>(picH) * 4;
    }
    // Copies a picture of w * h * 4 bytes; the caller vouches for that length, since no byte count
    // is passed.
    HRESULT TakePicture(LONG w, LONG h, const BYTE* bgra) {
        if (!bgra) return E_POINTER;
        // Formed in 64 bits, where the product of two allowed sides, at most 2^30, cannot
        // overflow. A negative side gives a meaningless product, but the sign test still refuses
        // it.
        const std::uint64_t px = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
        if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide || px > kMaxPicturePixels)
            return E_INVALIDARG;
        return qn::ComGuard([&] {
            picture.assign(bgra, bgra + px * 4);
            picW = w, picH = h;
            ++pictureGen;
        });
    }
    // Takes the given extent if both sides are positive, else derives it from the picture at 2540
    // units to 96 pixels: 192 by 48 gives 5080 by 1270. With neither, it is 2540 square.
    void Extent(LONG cx, LONG cy) {
        if (cx > 0 && cy > 0) {
            extentX = cx, extentY = cy;
        } else if (picW > 0 && picH > 0) {
            extentX = static_cast<LONG>(std::lround(picW * 2540.0 / 96.0));
            extentY = static_cast<LONG>(std::lround(picH * 2540.0 / 96.0));
        } else {
            extentX = extentY = 2540;
        }
    }

    HRESULT GetItemType(LONG* t) override { return t ? (*t = type, S_OK) : E_POINTER; }
    // A static item is a bare picture and answers false, as does an empty one.
    HRESULT HasOleObject(VARIANT_BOOL* h) override {
        return h ? (*h = vb(type == QNOLEITEM_EMBEDDED || type == QNOLEITEM_LINKED), S_OK) : E_POINTER;
    }
    HRESULT GetClassID(CLSID* c) override {
        if (!c) return E_POINTER;
        *c = GUID_NULL;
        if (!classId.empty()) IIDFromString(classId.c_str(), c);
        return S_OK;
    }
    HRESULT get_ClassName(BSTR* n) override { return qn::Bstr::CopyOut(className, n); }
    HRESULT get_LinkPath(BSTR* p) override { return qn::Bstr::CopyOut(linkPath, p); }
    HRESULT GetNativeData(SAFEARRAY** out) override { return ByteArray(data, out); }
    HRESULT GetPicture(LONG* w, LONG* h, SAFEARRAY** out) override {
        if (!w || !h) return E_POINTER;
        *w = picW, *h = picH;
        return ByteArray(picture, out);
    }
    HRESULT GetCachedExtent(LONG* cx, LONG* cy) override {
        if (!cx || !cy) return E_POINTER;
        *cx = extentX, *cy = extentY;
        return type == QNOLEITEM_NONE ? E_FAIL : S_OK;
    }
    HRESULT GetVerbs(SAFEARRAY** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Nothing to act on is no error here: the array stays null with S_OK, while DoVerb answers
        // OLEOBJ_E_NOVERBS.
        if (type != QNOLEITEM_EMBEDDED && type != QNOLEITEM_LINKED) return S_OK;
        static const wchar_t* const kVerbs[] = {L"&Edit", L"&Open"};
        SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, 2);
        if (!sa) return E_OUTOFMEMORY;
        for (LONG i = 0; i < 2; ++i) {
            qn::Bstr b(kVerbs[i]);
            SafeArrayPutElement(sa, &i, b.Get());
        }
        *out = sa;
        return S_OK;
    }
    HRESULT DoVerb(LONG verb) override {
        if (type != QNOLEITEM_EMBEDDED && type != QNOLEITEM_LINKED) return OLEOBJ_E_NOVERBS;
        // Logged before the server is looked up, so GetVerbLog also counts verbs asked with no
        // server installed.
        ++verbCount;
        lastVerb = verb;
        qn::kernel::OleVerbServer server;
        {
            // The server is copied under the lock and called after it is released: it may then
            // call SetOleVerbServer or another DoVerb without deadlock on this non-recursive
            // mutex.
            std::lock_guard<std::mutex> lock(VerbServerMutex());
            server = InstalledVerbServer();
        }
        if (!server) return S_OK;
        ComPtr<IQnOleClientItem> self(this);   // the server may change what holds the item
        return qn::ComGuard([&] { return server(self.Get(), verb); });
    }
    HRESULT GetVerbLog(LONG* count, LONG* last) override {
        if (!count || !last) return E_POINTER;
        *count = verbCount, *last = lastVerb;
        return S_OK;
    }
    // Turns the item into an embedded one. Null bytes are accepted with size 0. The picture is
    // left as it was, and its size serves for the extent when cx or cy is not positive.
    HRESULT CreateEmbedded(REFCLSID clsid, const BYTE* bytes, ULONG size, LONG cx, LONG cy) override {
        if (size && !bytes) return E_POINTER;
        if (size > QNOLE_MAX_BYTES) return E_INVALIDARG;
        return qn::ComGuard([&] {
            data.assign(bytes, bytes + size);
            classId = qn::GuidToString(clsid);
            linkPath.clear();
            type = QNOLEITEM_EMBEDDED;
            Extent(cx, cy);
        });
    }
    HRESULT CreateLinked(REFCLSID clsid, BSTR path, LONG cx, LONG cy) override {
        if (qn::BstrView(path).empty()) return E_INVALIDARG;
        return qn::ComGuard([&] {
            linkPath = wstr(path);
            classId = qn::GuidToString(clsid);
            // A link keeps no native data, so bytes of an earlier embedding go.
            data.clear();
            type = QNOLEITEM_LINKED;
            Extent(cx, cy);
        });
    }
    HRESULT CreateStatic(LONG w, LONG h, const BYTE* bgra) override {
        // Taken first: a refused picture returns before the old data, link or class id is cleared.
        HRESULT hr = TakePicture(w, h, bgra);
        if (FAILED(hr)) return hr;
        data.clear();
        linkPath.clear();
        classId.clear();
        type = QNOLEITEM_STATIC;
        Extent(0, 0);
        return S_OK;
    }
    HRESULT SetPicture(LONG w, LONG h, const BYTE* bgra) override { return TakePicture(w, h, bgra); }
    HRESULT Delete() override {
        data.clear();
        picture.clear();
        linkPath.clear();
        classId.clear();
        picW = picH = extentX = extentY = 0;
        type = QNOLEITEM_NONE;
        ++pictureGen;
        return S_OK;
    }
};

}  // namespace

// Places one client item on a rectangle in the drawing. The entity makes the item with itself and
// reaches its fields through HeldField, so the item's state counts as the entity's own content; an
// attached container just lists the item.
class COleEntity : public KObjectRoot, public FieldKind<COleEntity, EntityImpl<IQnDbOleEntity>> {
public:
    static constexpr LONG kKind = DbKindOleEntity;
    ComPtr<CClientItem> item{NewObject<CClientItem>()};
    double left = 0, top = 0, right = 0, bottom = 0;
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &COleEntity::attr_},
                          HeldField{"item.class", &COleEntity::item, &CClientItem::className},
                          HeldField{"item.clsid", &COleEntity::item, &CClientItem::classId},
                          HeldField{"item.type", &COleEntity::item, &CClientItem::type},
                          HeldField{"item.link", &COleEntity::item, &CClientItem::linkPath},
                          HeldField{"item.data", &COleEntity::item, &CClientItem::data},
                          HeldField{"item.picW", &COleEntity::item, &CClientItem::picW},
                          HeldField{"item.picH", &COleEntity::item, &CClientItem::picH},
                          HeldField{"item.picture", &COleEntity::item, &CClientItem::picture},
                          HeldField{"item.cx", &COleEntity::item, &CClientItem::extentX},
                          HeldField{"item.cy", &COleEntity::item, &CClientItem::extentY},
                          Field{"left", &COleEntity::left},
                          Field{"top", &COleEntity::top},
                          Field{"right", &COleEntity::right},
                          Field{"bottom", &COleEntity::bottom}};
    }
    IUnknown* document_ = nullptr;   // identity only, never used to call
    ComPtr<IQnOleContainer> container_;   // the document's item list the item is in
    ~COleEntity() {
        // The container lists the item, not the entity, so the item must be taken out when its
        // entity goes.
        if (container_) container_->RemoveItem(item.Get());
    }
    QN_BEGIN_INTERFACE_MAP(COleEntity)
        QN_INTERFACE_ENTRY(IQnDbOleEntity)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOleEntity)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    // A record whose picture or data is over the bounds, or whose rectangle is not
    // finite, is refused.
    bool ContentValid() const {
        for (double v : {left, top, right, bottom})
            if (!std::isfinite(v)) return false;
        return item->Valid();
    }
    void ContentChanged() {
        Changed();
        // A picture written straight into the item's field does not pass TakePicture and leaves
        // pictureGen as it was, so the cached copy is dropped here.
        shown_.reset();
    }
    Box3 ComputeBox() override {
        Box3 b;
        b.add(V3{left, bottom, 0});
        b.add(V3{right, top, 0});
        return b;
    }
    // The picture premultiplied for the device, made on first draw.
    std::shared_ptr<std::vector<std::uint8_t>> shown_;
    unsigned shownGen_ = 0;
    // Draws the picture under its outline. An empty picture gets a crossed box; one whose bytes do
    // not match its size gets the outline alone.
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(attr_)) return;
        const double ring[8] = {left, bottom, left, top, right, top, right, bottom};
        const CClientItem& it = *item;
        if (it.Shows()) {
            if (!shown_ || shownGen_ != it.pictureGen) {
                // Premultiplied in a copy, because the item's own picture is content and must stay
                // straight. The copy is kept until pictureGen moves on.
                shown_ = std::make_shared<std::vector<std::uint8_t>>(it.picture);
                PremultiplyBgra(*shown_);
                shownGen_ = it.pictureGen;
            }
            d->DrawImage(it.picW, it.picH, it.picW * 4, shown_->data(), left, bottom, left, top, right, top);
        }
        ApplyPen(d, attr_);
        d->DrawPolyline(4, ring, TRUE);
        if (it.picture.empty()) {
            d->DrawLine(left, bottom, right, top);
            d->DrawLine(left, top, right, bottom);
        }
    }
    // The rectangle stays upright: it becomes the box of its transformed corners.
    HRESULT TransformBy(const M4& m) override {
        Box3 b;
        for (const V3& p : {V3{left, top, 0}, V3{right, top, 0}, V3{right, bottom, 0}, V3{left, bottom, 0}})
            b.add(m.apply(p));
        // Read before the sides are overwritten. A rectangle with left 10 and right 0, moved by 5,
        // has the box 5 to 15 and keeps its flip as left 15, right 5. A mirroring transform does
        // not set a flip.
        const bool flipX = right < left, flipY = top < bottom;
        left = flipX ? b.hi.x : b.lo.x, right = flipX ? b.lo.x : b.hi.x;
        top = flipY ? b.lo.y : b.hi.y, bottom = flipY ? b.hi.y : b.lo.y;
        Changed();
        return S_OK;
    }

    HRESULT SetClientItemClass(BSTR name) override {
        return qn::ComGuard([&] { item->className = wstr(name); });
    }
    HRESULT GetClientItem(IQnOleClientItem** out) override {
        return give(static_cast<IQnOleClientItem*>(item.Get()), out);
    }
    // Moves the item from its old container's list to the new one's; attaching to the same
    // container again adds nothing twice. A document that is no container is still remembered for
    // IsAttachedTo.
    HRESULT AttachDocument(IUnknown* doc) override {
        auto next = QueryTo<IQnOleContainer>(doc);
        if (container_ && container_.Get() != next.Get()) container_->RemoveItem(item.Get());
        if (next && container_.Get() != next.Get()) {
            HRESULT hr = next->AddItem(item.Get());
            if (FAILED(hr)) {
                // The item has already left its old list, so a failed add leaves the entity
                // detached.
                container_ = nullptr;
                document_ = nullptr;
                return hr;
            }
        }
        container_ = next;
        document_ = doc ? QueryTo<IUnknown>(doc).Get() : nullptr;
        return S_OK;
    }
    // Compares IUnknown identities, so any interface of the document will do.
    HRESULT IsAttachedTo(IUnknown* doc, VARIANT_BOOL* on) override {
        if (!on) return E_POINTER;
        *on = vb(doc && document_ && QueryTo<IUnknown>(doc).Get() == document_);
        return S_OK;
    }
    HRESULT DoVerb(LONG verb, IUnknown*) override { return item->DoVerb(verb); }
    HRESULT Activate(LONG verb, IUnknown*) override { return item->DoVerb(verb); }
    HRESULT GetItemClassID(CLSID* c) override { return item->GetClassID(c); }
    HRESULT GetItemRect(double* l, double* t, double* r, double* b) override {
        if (!l || !t || !r || !b) return E_POINTER;
        *l = left, *t = top, *r = right, *b = bottom;
        return S_OK;
    }
    HRESULT SetItemRect(double l, double t, double r, double b) override {
        // Checked before anything is stored, matching what ContentValid demands of a record.
        // Swapped sides are allowed.
        for (double v : {l, t, r, b})
            if (!std::isfinite(v)) return E_INVALIDARG;
        left = l, top = t, right = r, bottom = b;
        Changed();
        return S_OK;
    }
};

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<COleEntity>(DbKindOleEntity, KindStored | KindMember),
};
}  // namespace
KindTable OleKinds() { return kKinds; }

}  // namespace qn::kernel::detail

namespace qn::kernel {
// Returns the server it replaces, so a caller can put it back. A DoVerb that has already copied
// the old server may still call it after this returns.
OleVerbServer SetOleVerbServer(OleVerbServer server) {
    std::lock_guard<std::mutex> lock(detail::VerbServerMutex());
    OleVerbServer old = std::move(detail::InstalledVerbServer());
    detail::InstalledVerbServer() = std::move(server);
    return old;
}
}  // namespace qn::kernel
