// The image kinds: image definitions (a raster from a file, from embedded bytes or from
// memory) and placed images; and the operation that changes one definition.
#include "entities.h"
#include "kinds/kind_table.h"
#include "kinds/raster.h"
#include "operations.h"

#include "qn/comapi.h"
#include "qn/kernel/image.h"
#include "qn/os/files.h"
#include "qn/os/image.h"
#include "qn/os/paths.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

namespace qn::kernel::detail {

namespace {

using qn::os::ImageError;
using qn::os::ImageResult;
using qn::os::RasterImage;

// Turns the image library's error into an HRESULT. Errors without a case of their own, such as
// data that cannot be decoded, become E_FAIL; the text that tells them apart is kept by
// CImageDef::Fail.
HRESULT ImageHr(const ImageResult& r) {
    switch (r.error) {
        case ImageError::None: return S_OK;
        case ImageError::NotFound: return STG_E_FILENOTFOUND;
        case ImageError::ReadFailed: return STG_E_READFAULT;
        case ImageError::TooLarge: return E_OUTOFMEMORY;
        case ImageError::InvalidArgument: return E_INVALIDARG;
        default: return E_FAIL;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Image definition.
class CImageDef : public KObjectRoot, public FieldKind<CImageDef, DbObjectImpl<IQnDbImage>> {
public:
    static constexpr LONG kKind = DbKindImageDefinition;
    std::wstring name, path, relPath;
    bool relFlag = false, embedFlag = false, loadedFlag = false;
    // srcW and srcH are the size of the source itself, while resX and resY are the size asked for
    // when decoding, with 0, 0 meaning the source's own size.
    LONG srcW = 0, srcH = 0;
    double dpiX = 0, dpiY = 0;
    LONG resX = 0, resY = 0;
    std::vector<std::uint8_t> bytes;
    // The pixels, the message and the tried flag further down are not in this list, so the field
    // walk does not see them; CopyContent carries them over by hand.
    static constexpr auto Fields() {
        return std::tuple{Field{"name", &CImageDef::name},       Field{"path", &CImageDef::path},
                          Field{"relPath", &CImageDef::relPath}, Field{"relFlag", &CImageDef::relFlag},
                          Field{"embed", &CImageDef::embedFlag}, Field{"loaded", &CImageDef::loadedFlag},
                          Field{"srcW", &CImageDef::srcW},       Field{"srcH", &CImageDef::srcH},
                          Field{"dpiX", &CImageDef::dpiX},       Field{"dpiY", &CImageDef::dpiY},
                          Field{"resX", &CImageDef::resX},       Field{"resY", &CImageDef::resY},
                          Field{"bytes", &CImageDef::bytes}};
    }
    // What is in memory: the raster as loaded (premultiplied), and the source of a
    // definition made from memory (straight alpha), which has neither file nor bytes.
    std::shared_ptr<const RasterImage> raster_;
    std::shared_ptr<const RasterImage> memSource_;
    std::wstring message_;
    bool triedLoad_ = false;   // a load the loaded flag asked for ran (and may have failed)

    QN_BEGIN_INTERFACE_MAP(CImageDef)
        QN_INTERFACE_ENTRY(IQnDbImage)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbImage)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    // Named as the tables' members are: every change of the name tells the managers'
    // name indexes.
    const std::wstring& Name() const override { return name; }
    void SetName(const std::wstring& n) override {
        name = n;
        NoteRename(this);
    }
    // Zero sizes and resolutions pass, since a definition that has not been loaded has nothing
    // better. The finite tests keep NaN and infinity out of the resolutions.
    bool ContentValid() const {
        return srcW >= 0 && srcH >= 0 && resX >= 0 && resY >= 0 && std::isfinite(dpiX) && std::isfinite(dpiY) &&
               dpiX >= 0 && dpiY >= 0 && bytes.size() <= QNIMAGE_MAX_EMBEDDED_BYTES;
    }
    // The pixels in memory go with the content.
    HRESULT CopyContent(DbCore& s) override {
        // The cast is unchecked, so the caller must pass a definition of this same kind.
        auto& o = static_cast<CImageDef&>(s);
        HRESULT hr = qn::ComGuard([&] { CopyFields(o); });
        if (FAILED(hr)) return hr;
        // Assigned after the fields have been copied, so a failed copy leaves the pixels as they
        // were. Both definitions then share one raster; this works because a raster is const once
        // stored, and a load or resample puts a new one in its place.
        raster_ = o.raster_;
        memSource_ = o.memSource_;
        message_ = o.message_;
        triedLoad_ = o.triedLoad_;
        return S_OK;
    }
    // For fields replaced as a whole: the new content may name another source, so a failed load
    // may be tried again, and the name may differ, so the name indexes are told.
    void ContentChanged() {
        Changed();
        triedLoad_ = false;
        NoteRename(this);
    }

    // The file the pixels come from (empty: none).
    std::wstring SourcePath() const {
        // The relative path counts when its flag is set, it really is relative, and the database
        // has a file path to start from. For a drawing /jobs/a/plan and the relative path
        // img/x.png the result is /jobs/a/img/x.png. In the other cases, such as a drawing not yet
        // saved, the full path is used.
        if (relFlag && !relPath.empty() && qn::os::PathIsRelative(relPath)) {
            qn::Bstr dbPath;
            if (db_) db_->get_FilePath(dbPath.Out());
            std::wstring dir(dbPath.View());
            if (!dir.empty() && qn::os::PathRemoveFileSpec(&dir)) return qn::os::PathCombine(dir, relPath);
        }
        return path;
    }
    // Keeps the message for GetLoadMessage and returns the matching code, so a failure can be
    // passed on in one statement.
    HRESULT Fail(const ImageResult& r) {
        message_ = qn::FromUtf8(r.message);
        return ImageHr(r);
    }
    // Decodes the source at the size asked (0, 0: its own) into *out.
    HRESULT Decode(LONG w, LONG h, RasterImage* out, qn::os::ImageInfo* info, bool* fromFile) {
        *fromFile = false;
        ImageResult r;
        // The source is chosen in a fixed order: embedded bytes if the flag is set and there are
        // some, then the source in memory, then the file. The result is premultiplied whichever is
        // taken.
        if (memSource_ && !(embedFlag && !bytes.empty())) {
            if (w == 0 && h == 0) {
                *out = *memSource_;
            } else {
                // A side given as 0 keeps the source's length on that side. The resampling works
                // on the straight-alpha source, and the result is premultiplied afterwards.
                r = qn::os::ResampleRaster(*memSource_, w ? w : memSource_->width, h ? h : memSource_->height, out);
                if (!r.ok()) return Fail(r);
            }
            Premultiply(out);
            // The info gives the size of the source and not of the resampled result, so srcW and
            // srcH keep their meaning. Pixels from memory have no resolution.
            info->width = memSource_->width;
            info->height = memSource_->height;
            info->resolution.reset();
            return S_OK;
        }
        qn::os::DecodeRequest req;
        req.layout = qn::os::PixelLayout::Bgra8Premultiplied;
        req.width = w;
        req.height = h;
        // An embed flag without bytes falls through to the file. Load depends on this: it decodes
        // the file first and then takes its bytes.
        if (embedFlag && !bytes.empty()) {
            r = qn::os::DecodeImage(bytes.data(), bytes.size(), req, out, info);
        } else {
            std::wstring src = SourcePath();
            if (src.empty()) {
                ImageResult none{ImageError::NotFound, "the image definition names no file"};
                return Fail(none);
            }
            r = qn::os::DecodeImage(qn::os::NativePath(src), req, out, info);
            *fromFile = true;
        }
        return r.ok() ? S_OK : Fail(r);
    }
    // Everything is prepared in locals and stored at the end, so a failed load keeps the old
    // pixels, sizes and bytes, and changes no more than the message.
    HRESULT Load() {
        auto img = std::make_shared<RasterImage>();
        qn::os::ImageInfo info;
        bool fromFile = false;
        HRESULT hr = Decode(resX, resY, img.get(), &info, &fromFile);
        if (FAILED(hr)) return hr;
        std::vector<std::uint8_t> taken;
        // The definition is to be embedded but has no bytes yet, so the file just decoded is read
        // once more as it stands. A definition that already has bytes, or was made from memory,
        // skips this.
        if (fromFile && embedFlag && bytes.empty()) {
            hr = qn::os::ReadFileBounded(qn::os::NativePath(SourcePath()), QNIMAGE_MAX_EMBEDDED_BYTES, &taken);
            if (FAILED(hr)) {
                message_ = L"the image file cannot be embedded";
                // Too large a file gives the same code here as ImageHr gives for too large an
                // image.
                return hr == QN_E_FILE_TOO_LARGE ? E_OUTOFMEMORY : hr;
            }
        }
        if (!taken.empty()) bytes = std::move(taken);
        srcW = info.width;
        srcH = info.height;
        // 0 stands for a source that states no resolution.
        dpiX = info.resolution ? info.resolution->xDpi : 0;
        dpiY = info.resolution ? info.resolution->yDpi : 0;
        // Whoever still shares the old raster, such as a copy kept for undo, keeps it unchanged.
        raster_ = std::move(img);
        loadedFlag = true;
        message_.clear();
        Changed();
        return S_OK;
    }
    // The pixels, loaded once when the loaded flag asks for them.
    const RasterImage* Pixels() {
        // A load that failed is not repeated at every draw. Setting the path or the loaded flag,
        // or ContentChanged, clears triedLoad_ and allows one more attempt; LoadImage calls Load
        // directly and does not look at it.
        if (!raster_ && loadedFlag && !triedLoad_) {
            // Set before the call, so a load that fails or throws counts as tried as well.
            triedLoad_ = true;
            Load();
        }
        return raster_.get();
    }

    // IQnDbImage
    HRESULT get_Path(BSTR* p) override { return qn::Bstr::CopyOut(path, p); }
    // Pixels already in memory stay until the next load; the new path matters from then on.
    HRESULT put_Path(BSTR p) override {
        return qn::ComGuard([&] {
            path = wstr(p);
            triedLoad_ = false;
        });
    }
    HRESULT get_RelativePath(BSTR* p) override { return qn::Bstr::CopyOut(relPath, p); }
    HRESULT put_RelativePath(BSTR p) override {
        return qn::ComGuard([&] { relPath = wstr(p); });
    }
    HRESULT get_RelativeFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(relFlag), S_OK) : E_POINTER; }
    HRESULT put_RelativeFlag(VARIANT_BOOL v) override { return relFlag = v != 0, S_OK; }
    HRESULT get_EmbedFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(embedFlag), S_OK) : E_POINTER; }
    // Sets the flag and nothing more: the bytes are taken by the next Load from the file or by
    // GetByteByImage.
    HRESULT put_EmbedFlag(VARIANT_BOOL v) override { return embedFlag = v != 0, S_OK; }
    HRESULT get_LoadedFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(loadedFlag), S_OK) : E_POINTER; }
    // Nothing is loaded here. Setting the flag lets Pixels load at its next call, and an earlier
    // failure no longer stops it.
    HRESULT put_LoadedFlag(VARIANT_BOOL v) override {
        loadedFlag = v != 0;
        triedLoad_ = false;
        return S_OK;
    }
    HRESULT GetName(BSTR* n) override { return qn::Bstr::CopyOut(name, n); }
    HRESULT SetName(BSTR n) override {
        // Goes through the other overload, so a rename from a client reaches the name indexes too.
        return qn::ComGuard([&] { SetName(wstr(n)); });
    }
    HRESULT LoadImage() override {
        return qn::ComGuard([&] { return Load(); });
    }
    // The flag is cleared along with the pixels, otherwise the next call of Pixels would load them
    // again. The embedded bytes and the memory source stay, so LoadImage can bring the pixels
    // back.
    HRESULT UnLoadImage() override {
        raster_.reset();
        loadedFlag = false;
        Changed();
        return S_OK;
    }
    // This may load the image, since it asks Pixels; IsImageExist below looks at what is in memory
    // and loads nothing.
    HRESULT CheckLoaded(VARIANT_BOOL* v) override {
        if (!v) return E_POINTER;
        return qn::ComGuard([&] { *v = vb(Pixels() != nullptr); });
    }
    HRESULT IsImageExist(VARIANT_BOOL* v) override { return v ? (*v = vb(raster_ != nullptr), S_OK) : E_POINTER; }
    // The pointer is lent, without a reference: it holds until the definition loads, resamples or
    // unloads its pixels. It is null when nothing is loaded.
    HRESULT GetQnImage(const void** r) override { return r ? (*r = raster_.get(), S_OK) : E_POINTER; }
    HRESULT GetLoadMessage(BSTR* m) override { return qn::Bstr::CopyOut(message_, m); }
    // The width of the pixels in memory, which differs from GetSrcSize after a resample, and 0
    // when nothing is loaded.
    HRESULT GetRasterWidth(LONG* w) override { return w ? (*w = raster_ ? raster_->width : 0, S_OK) : E_POINTER; }
    HRESULT GetRasterHeight(LONG* h) override { return h ? (*h = raster_ ? raster_->height : 0, S_OK) : E_POINTER; }
    HRESULT GetSrcSize(LONG* x, LONG* y) override {
        if (!x || !y) return E_POINTER;
        *x = srcW, *y = srcH;
        return S_OK;
    }
    HRESULT GetResampleSize(LONG* x, LONG* y) override {
        if (!x || !y) return E_POINTER;
        *x = resX, *y = resY;
        return S_OK;
    }
    // The size asked for comes first, then that of the pixels in memory, then the recorded source
    // size. With no size asked for and an 800 by 600 raster loaded, the answer is 800 and 600.
    HRESULT CalResample(LONG* x, LONG* y) override {
        if (!x || !y) return E_POINTER;
        if (resX > 0 && resY > 0) {
            *x = resX, *y = resY;
        } else if (raster_) {
            *x = raster_->width, *y = raster_->height;
        } else {
            *x = srcW, *y = srcH;
        }
        return S_OK;
    }
    HRESULT Resample(LONG x, LONG y) override {
        // Both sides are positive, or both are 0 to go back to the source's own size; one zero
        // side alone is refused.
        if (x < 0 || y < 0 || (x == 0) != (y == 0)) return E_INVALIDARG;
        const auto limits = qn::os::DefaultImageDecodeLimits();
        // Multiplied in 64 bits, because the product can exceed a LONG: 50000 by 50000 is
        // 2500000000, beyond 2147483647. Four bytes a pixel are counted for the second limit.
        if (static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y) > limits.maxPixels ||
            static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y) * 4 > limits.maxBytes)
            return E_INVALIDARG;
        return qn::ComGuard([&]() -> HRESULT {
            // The new pixels are decoded from the source, not from the current raster, so repeated
            // resampling does not add up losses. When nothing is loaded the size is just recorded,
            // and Load uses it later. If decoding fails, the old size and pixels stay.
            if (raster_) {
                auto img = std::make_shared<RasterImage>();
                qn::os::ImageInfo info;
                bool fromFile = false;
                HRESULT hr = Decode(x, y, img.get(), &info, &fromFile);
                if (FAILED(hr)) return hr;
                raster_ = std::move(img);
                message_.clear();
            }
            resX = x, resY = y;
            Changed();
            return S_OK;
        });
    }
    HRESULT GetXDPI(double* d) override { return d ? (*d = dpiX, S_OK) : E_POINTER; }
    HRESULT GetYDPI(double* d) override { return d ? (*d = dpiY, S_OK) : E_POINTER; }
    HRESULT PixelToMM(double ppi, VARIANT_BOOL toMM, double* pixel, double* mm) override {
        if (!pixel || !mm) return E_POINTER;
        // Written as a negated comparison so that NaN is caught together with zero and negative
        // values; all of these fall back to 150.
        if (!(ppi > 0) || !std::isfinite(ppi)) ppi = 150;
        // The flag picks which argument is read and which is written. At 150 pixels an inch, 300
        // pixels are 2 inches, or 50.8 mm.
        if (toMM) *mm = *pixel / ppi * 25.4;
        else *pixel = *mm / 25.4 * ppi;
        return S_OK;
    }
    HRESULT FromBitmap(LONG w, LONG h, const BYTE* bgra) override {
        if (!bgra) return E_POINTER;
        const auto limits = qn::os::DefaultImageDecodeLimits();
        // A negative side wraps to a huge unsigned number here, which does no harm: the signs are
        // tested first in the condition below, and unsigned arithmetic is defined to wrap.
        const std::uint64_t px = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
        if (w <= 0 || h <= 0 || px > limits.maxPixels || px * 4 > limits.maxBytes) return E_INVALIDARG;
        return qn::ComGuard([&]() -> HRESULT {
            auto src = std::make_shared<RasterImage>();
            src->width = w, src->height = h;
            src->layout = qn::os::PixelLayout::Bgra8;
            // The caller's rows must follow each other without padding, at four bytes a pixel. The
            // pixels are copied, so the buffer may go after the call.
            src->stride = static_cast<std::size_t>(w) * 4;
            src->pixels.assign(bgra, bgra + px * 4);
            memSource_ = std::move(src);
            // Old embedded bytes would win over the new memory source in Decode while the embed
            // flag is set, so they go.
            bytes.clear();
            resX = resY = 0;
            // A second copy is premultiplied for drawing; memSource_ keeps its straight alpha for
            // resampling and encoding.
            auto img = std::make_shared<RasterImage>(*memSource_);
            Premultiply(img.get());
            raster_ = std::move(img);
            srcW = w, srcH = h;
            dpiX = dpiY = 0;
            loadedFlag = true;
            message_.clear();
            Changed();
            return S_OK;
        });
    }
    HRESULT GetByteByImage() override {
        return qn::ComGuard([&]() -> HRESULT {
            std::wstring src = SourcePath();
            // A definition with a file embeds that file byte for byte, without encoding it again.
            // One made from memory skips this branch even if it still has a path, because its
            // pixels do not come from there.
            if (!memSource_ && !src.empty() && qn::os::PathFileExists(src)) {
                std::vector<std::uint8_t> b;
                HRESULT hr = qn::os::ReadFileBounded(qn::os::NativePath(src), QNIMAGE_MAX_EMBEDDED_BYTES, &b);
                if (FAILED(hr)) return hr == QN_E_FILE_TOO_LARGE ? E_OUTOFMEMORY : hr;
                qn::os::ImageInfo info;
                // The header is read before the bytes are accepted, so a file that is not a
                // readable image leaves the old bytes in place.
                ImageResult r = qn::os::ReadImageInfo(b.data(), b.size(), &info);
                if (!r.ok()) return Fail(r);
                bytes = std::move(b);
                return S_OK;
            }
            if (memSource_) {
                std::vector<std::uint8_t> png;
                // The straight-alpha source is encoded, not the premultiplied raster. The size
                // limit can be tested only afterwards, since the encoded size is not known before.
                ImageResult r = qn::os::EncodeImage(*memSource_, qn::os::EncodeRequest{}, &png);
                if (!r.ok()) return Fail(r);
                if (png.size() > QNIMAGE_MAX_EMBEDDED_BYTES) return E_OUTOFMEMORY;
                bytes = std::move(png);
                return S_OK;
            }
            // With neither file nor memory source, bytes embedded earlier still count as success.
            return bytes.empty() ? E_FAIL : S_OK;
        });
    }
    HRESULT GetEmbeddedSize(ULONG* n) override { return n ? (*n = static_cast<ULONG>(bytes.size()), S_OK) : E_POINTER; }
    HRESULT GetEmbeddedBytes(SAFEARRAY** out) override { return ByteArray(bytes, out); }
    HRESULT ClearEmbeddedBytes() override {
        bytes.clear();
        // clear alone keeps the capacity; this asks for the memory back, which matters for large
        // images. The embed flag stays as it is.
        bytes.shrink_to_fit();
        return S_OK;
    }
};

// Gives null for an object that is not one of the kernel's image definitions, so callers test the
// result.
CImageDef* ImageDefCore(IUnknown* o) { return dynamic_cast<CImageDef*>(Core(o)); }

// ---------------------------------------------------------------------------
// Placed image.
class CImageRef : public KObjectRoot, public FieldKind<CImageRef, EntityImpl<IQnDbImageRef>> {
public:
    static constexpr LONG kKind = DbKindImageReference;
    ComPtr<IQnDbImage> def;
    // Three corners fix the frame: c0 to c1 is the side that goes with height, c1 to c2 the one
    // that goes with width. With c0 at the origin the defaults make a unit square.
    V3 c0, c1{0, 1, 0}, c2{1, 1, 0};
    double width = 0, height = 0;
    PolyGeom clip;
    // The boundary and the switch are separate, so clipping can be turned off and on again without
    // losing the boundary.
    LONG clipKind = QNCLIP_NONE;
    bool clipOn = false;
    // 50 is neutral for both values; Adjusted then leaves the pixels alone.
    LONG brightness = 50, contrast = 50;
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &CImageRef::attr_},         Field{"def", &CImageRef::def},
                          Field{"c0", &CImageRef::c0},              Field{"c1", &CImageRef::c1},
                          Field{"c2", &CImageRef::c2},              Field{"width", &CImageRef::width},
                          Field{"height", &CImageRef::height},      Field{"clip", &CImageRef::clip},
                          Field{"clipKind", &CImageRef::clipKind},  Field{"clipOn", &CImageRef::clipOn},
                          Field{"brightness", &CImageRef::brightness}, Field{"contrast", &CImageRef::contrast}};
    }
    QN_BEGIN_INTERFACE_MAP(CImageRef)
        QN_INTERFACE_ENTRY(IQnDbImageRef)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbImageRef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    static bool ClipShapeValid(LONG kind, const PolyGeom& g) {
        // Coordinates must be finite whatever the kind. The kind then fixes the number of
        // vertices: none, exactly four, or at least three. A rectangle is checked for its count
        // and not for its angles.
        for (const V3& p : g.v)
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        switch (kind) {
            case QNCLIP_NONE: return g.v.empty();
            case QNCLIP_RECTANGLE: return g.v.size() == 4;
            case QNCLIP_POLYGON: return g.v.size() >= 3;
            default: return false;
        }
    }
    // The field walk changes one field at a time: a boundary alone stays readable.
    bool ContentValid() const {
        const bool values = brightness >= 0 && brightness <= 100 && contrast >= 0 && contrast <= 100;
        // Looser than ClipShapeValid: the kind and the boundary are not compared with each other,
        // and the number of vertices is merely kept to 1048576 at most.
        const bool shape = clipKind >= QNCLIP_NONE && clipKind <= QNCLIP_POLYGON && clip.v.size() <= (1u << 20);
        return values && shape;
    }
    // The vertex count is tested again because ContentValid accepts a kind without a matching
    // boundary; such an image is treated as unclipped.
    bool Clipped() const { return clipOn && clipKind != QNCLIP_NONE && clip.v.size() >= 3; }
    // The fourth corner completes a parallelogram, so a rotated or skewed frame works too. From
    // (0,0), (0,1) and (1,1) it is (1,0).
    V3 C3() const { return c0 + c2 - c1; }
    // The definition's pixels reach the placed image through what it uses.
    void ForEachSub(const std::function<void(DbCore&)>& f) override {
        if (DbCore* c = Core(def.Get())) f(*c);
    }
    // The grips: the corners of the clip boundary while it clips, else the frame's
    // corners C0 to C3; then the centre of their box.
    std::vector<V3> GripPoints() override {
        std::vector<V3> pts;
        if (Clipped()) pts.assign(clip.v.begin(), clip.v.end());
        else pts = {c0, c1, c2, C3()};
        Box3 b;
        for (const V3& p : pts) b.add(p);
        // The middle of the bounding box, which for an irregular polygon need not be its centre of
        // area. An unclipped image has five grips in all.
        if (!pts.empty()) pts.push_back((b.lo + b.hi) * 0.5);
        return pts;
    }
    Box3 ComputeBox() override {
        Box3 b;
        // The box follows the outline that is drawn, so it changes when clipping is switched, and
        // SetClipEnabled reports a change.
        if (Clipped()) {
            for (const V3& p : clip.v) b.add(p);
        } else {
            for (const V3& p : {c0, c1, c2, C3()}) b.add(p);
        }
        return b;
    }

    // The adjusted pixels of the last draw, kept while the raster and the values stay.
    std::shared_ptr<const std::vector<std::uint8_t>> adjusted_;
    // A weak reference does not keep an unloaded raster in memory. Comparing through lock() also
    // rules out a match with a new raster that happens to get the old one's address.
    std::weak_ptr<const RasterImage> adjustedFor_;
    // -1 lies outside the range of both values, so the first comparison cannot match by chance.
    LONG adjustedB_ = -1, adjustedC_ = -1;

    // Brightness moves every colour by up to half the range; contrast stretches about the
    // middle (0 flattens to grey, 100 stretches fourfold). Premultiplied values are
    // adjusted against their own alpha.
    const std::uint8_t* Adjusted(const std::shared_ptr<const RasterImage>& raster) {
        const RasterImage& r = *raster;
        // The raster's own pixels are returned without a copy, so the caller must keep the raster
        // alive while it uses them.
        if (brightness == 50 && contrast == 50) return r.pixels.data();
        if (adjusted_ && adjustedFor_.lock() == raster && adjustedB_ == brightness && adjustedC_ == contrast)
            return adjusted_->data();
        // Brightness 75 gives an offset of 0.25 of the range. Contrast 75 gives a factor of 2.5
        // and contrast 25 a factor of 0.5; the two halves have different slopes but meet at 1.
        const double offset = (brightness - 50) / 50.0 * 0.5;
        const double c = (contrast - 50) / 50.0;
        const double factor = c >= 0 ? 1 + 3 * c : 1 + c;
        auto out = std::make_shared<std::vector<std::uint8_t>>(r.pixels);
        for (std::size_t i = 0; i + 3 < out->size(); i += 4) {
            const double a = (*out)[i + 3];
            for (int k = 0; k < 3; ++k) {
                // The middle is half the pixel's alpha, since a premultiplied colour runs from 0
                // to alpha. With alpha 200, colour 150 and contrast 100 the value is 50 * 4 + 100
                // = 300, and the clamp brings it to 200. A colour above its alpha would not be a
                // valid premultiplied pixel.
                double v = ((*out)[i + k] - a / 2) * factor + a / 2 + offset * a;
                (*out)[i + k] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, static_cast<long>(a)));
            }
        }
        adjusted_ = std::move(out);
        adjustedFor_ = raster;
        adjustedB_ = brightness, adjustedC_ = contrast;
        // This pointer belongs to the cache and holds until the next call that computes new
        // pixels.
        return adjusted_->data();
    }

    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(attr_)) return;
        // One ring serves as the clip contour and as the outline drawn at the end. It holds x and
        // y alone, two numbers a vertex, hence the division by two for count.
        std::vector<double> ring;
        const bool clipped = Clipped();
        if (clipped) {
            for (const V3& p : clip.v) ring.push_back(p.x), ring.push_back(p.y);
        } else {
            for (const V3& p : {c0, c1, c2, C3()}) ring.push_back(p.x), ring.push_back(p.y);
        }
        const LONG count = static_cast<LONG>(ring.size() / 2);
        if (CImageDef* di = ImageDefCore(def.Get())) {
            // Called for its effect, the load on demand. The local r below then shares the raster,
            // so the pixels stay alive during the drawing even if the definition lets go of them.
            di->Pixels();
            if (const auto r = di->raster_; r && r->width > 0 && r->height > 0) {
                // The clip is popped only if it was pushed, which keeps the device's clips
                // balanced. If the push fails, the image is drawn without it.
                const bool pushed = clipped && SUCCEEDED(d->PushClip(1, &count, ring.data()));
                d->DrawImage(r->width, r->height, static_cast<LONG>(r->stride), Adjusted(r), c0.x, c0.y, c1.x, c1.y,
                             c2.x, c2.y);
                if (pushed) d->PopClip();
            }
        }
        // The outline is drawn after the image, so it lies on top, and also when there are no
        // pixels, so an image whose source is missing still shows its place.
        ApplyPen(d, attr_);
        d->DrawPolyline(count, ring.data(), TRUE);
    }
    HRESULT TransformBy(const M4& m) override {
        // The side lengths are taken before the corners move. Width and height are scaled by the
        // ratio of new to old instead of being set to the new length, because they can be set
        // separately from the corners: a width of 10 becomes 20 when its side doubles. A side of
        // zero length leaves its value alone and avoids a division by zero.
        const double w0 = (c2 - c1).len(), h0 = (c1 - c0).len();
        c0 = m.apply(c0), c1 = m.apply(c1), c2 = m.apply(c2);
        for (V3& p : clip.v) p = m.apply(p);
        if (w0 > 0) width *= (c2 - c1).len() / w0;
        if (h0 > 0) height *= (c1 - c0).len() / h0;
        Changed();
        return S_OK;
    }

    // IQnDbImageRef
    HRESULT GetImageDefinition(IQnDbImage** d) override { return give(def, d); }
    HRESULT SetImageDefinition(IQnDbImage* d) override {
        def = d;
        Changed();
        return S_OK;
    }
    HRESULT GetFrameCorners(double* x0, double* y0, double* x1, double* y1, double* x2, double* y2) override {
        if (!x0 || !y0 || !x1 || !y1 || !x2 || !y2) return E_POINTER;
        *x0 = c0.x, *y0 = c0.y, *x1 = c1.x, *y1 = c1.y, *x2 = c2.x, *y2 = c2.y;
        return S_OK;
    }
    HRESULT SetFrameCorners(double x0, double y0, double x1, double y1, double x2, double y2) override {
        for (double v : {x0, y0, x1, y1, x2, y2})
            if (!std::isfinite(v)) return E_INVALIDARG;
        // The call is flat, so the corners keep the z they had. Width and height are not
        // recomputed from the new corners.
        c0 = {x0, y0, c0.z}, c1 = {x1, y1, c1.z}, c2 = {x2, y2, c2.z};
        Changed();
        return S_OK;
    }
    HRESULT get_ImageWidth(double* v) override { return v ? (*v = width, S_OK) : E_POINTER; }
    HRESULT put_ImageWidth(double v) override { return std::isfinite(v) ? (width = v, S_OK) : E_INVALIDARG; }
    HRESULT get_ImageHeight(double* v) override { return v ? (*v = height, S_OK) : E_POINTER; }
    HRESULT put_ImageHeight(double v) override { return std::isfinite(v) ? (height = v, S_OK) : E_INVALIDARG; }
    HRESULT GetClipBoundary(IQnGeCurveColl** out, LONG* kind) override {
        if (!out || !kind) return E_POINTER;
        *out = nullptr;
        *kind = QNCLIP_NONE;
        // No boundary is a normal answer: S_OK with a null collection and the kind QNCLIP_NONE.
        if (clipKind == QNCLIP_NONE || clip.v.empty()) return S_OK;
        return qn::ComGuard([&]() -> HRESULT {
            ComPtr<IUnknown> cu, pu;
            HRESULT hr = CreateSupportKind(SupportKindCurveColl, &cu);
            if (SUCCEEDED(hr)) hr = CreateDbKind(DbKindPointCurve, &pu);
            if (FAILED(hr)) return hr;
            auto coll = QueryTo<IQnGeCurveColl>(cu.Get());
            auto pc = QueryTo<IQnPointCurve>(pu.Get());
            // The vertex count is set first, so the vertices exist when SetVertex fills them by
            // index. The curve is made for this call, and changing it does not change the clip.
            pc->put_VertexCount(static_cast<LONG>(clip.v.size()));
            for (std::size_t i = 0; i < clip.v.size(); ++i) {
                ComPtr<IXYZ> p;
                MakePoint(clip.v[i], &p);
                pc->SetVertex(static_cast<LONG>(i), p);
            }
            pc->put_Closed(VARIANT_TRUE);
            coll->AddCurve(QueryTo<IGeCurve>(pc.Get()));
            *out = coll.Detach();
            *kind = clipKind;
            return S_OK;
        });
    }
    HRESULT SetClipBoundary(IQnGeCurveColl* b, LONG kind) override {
        // Removing the boundary leaves the switch as it was, so a boundary set later clips at once
        // if clipping is still on.
        if (!b || kind == QNCLIP_NONE) {
            clip = PolyGeom{};
            clipKind = QNCLIP_NONE;
            Changed();
            return S_OK;
        }
        if (kind != QNCLIP_RECTANGLE && kind != QNCLIP_POLYGON) return E_INVALIDARG;
        return qn::ComGuard([&]() -> HRESULT {
            ComPtr<IGeCurve> c;
            LONG n = 0;
            b->GetCount(&n);
            // The first curve of the collection is the boundary; further ones are not looked at.
            if (n < 1 || FAILED(b->GetAt(0, &c)) || !c) return E_INVALIDARG;
            if (!QueryTo<IQnPointCurve>(c.Get()) && !QueryTo<IQnPolyline>(c.Get())) return E_INVALIDARG;
            PolyGeom g = CurveToGeom(c);
            // A ring written closed by repeating its first vertex counts it once.
            if (g.v.size() > 1 && g.v.front() == g.v.back()) g.v.pop_back();
            // Edges are made straight by zeroing the bulges, so an arc of a polyline is replaced
            // by its chord. This comes after the repeated vertex is dropped, to keep one bulge a
            // vertex.
            g.bulge.assign(g.v.size(), 0.0);
            g.closed = true;
            // Tested on the local shape, so a refused boundary leaves the old one. A rectangle
            // given as five points with the first repeated has four by now and passes.
            if (!ClipShapeValid(kind, g)) return E_INVALIDARG;
            clip = std::move(g);
            clipKind = kind;
            Changed();
            return S_OK;
        });
    }
    HRESULT GetClipEnabled(VARIANT_BOOL* v) override { return v ? (*v = vb(clipOn), S_OK) : E_POINTER; }
    HRESULT SetClipEnabled(VARIANT_BOOL v) override {
        clipOn = v != 0;
        Changed();
        return S_OK;
    }
    HRESULT get_Brightness(LONG* v) override { return v ? (*v = brightness, S_OK) : E_POINTER; }
    // A value out of range is refused and the old one stays. Adjusted notices a new value by
    // comparing it with the one it last used, so no cache is cleared here.
    HRESULT put_Brightness(LONG v) override { return v < 0 || v > 100 ? E_INVALIDARG : (brightness = v, S_OK); }
    HRESULT get_Contrast(LONG* v) override { return v ? (*v = contrast, S_OK) : E_POINTER; }
    HRESULT put_Contrast(LONG v) override { return v < 0 || v > 100 ? E_INVALIDARG : (contrast = v, S_OK); }
    HRESULT get_ImagePath(BSTR* p) override {
        if (!p) return E_POINTER;
        if (!def) return qn::Bstr::CopyOut(L"", p);
        return def->get_Path(p);
    }
};

// ---------------------------------------------------------------------------
// The change of one definition. The definition's state before and after the change is
// kept as two copies (the pixels in memory go with them), so undo and redo restore it
// exactly, the embedded bytes included.
class COptImageDef : public KObjectRoot, public NodeBase<IQnDbOptImageDef> {
public:
    ComPtr<IQnDbImage> def;
    // These ask for a change and do not give the new state: FirstDo flips the embed and relative
    // flags from whatever they are.
    bool changeEmbed = false, changeRelative = false, resample = false;
    LONG rx = 0, ry = 0;
    ComPtr<IQnDbObjColl> refs;
    ComPtr<IQnDbObject> before, after;
    QN_BEGIN_INTERFACE_MAP(COptImageDef)
        QN_INTERFACE_ENTRY(IQnDbOptImageDef)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptImageDef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetImageDefinition(IQnDbImage* d) override { return d ? (def = d, S_OK) : E_POINTER; }
    HRESULT SetChangeEmbed(VARIANT_BOOL v) override { return changeEmbed = v != 0, S_OK; }
    HRESULT SetChangeRelative(VARIANT_BOOL v) override { return changeRelative = v != 0, S_OK; }
    HRESULT SetResample(VARIANT_BOOL v) override { return resample = v != 0, S_OK; }
    HRESULT SetResampleSize(LONG x, LONG y) override {
        if (x < 0 || y < 0) return E_INVALIDARG;
        rx = x, ry = y;
        return S_OK;
    }
    HRESULT SetImageRefs(IQnDbObjColl* r) override { return refs = r, S_OK; }
    void Regenerate() {
        // The placed images hold no change of their own, but what they show comes from the
        // definition, so they are marked as changed along with it.
        if (refs)
            for (const ComPtr<IQnDbObject>& o : qn::Items(refs))
                if (DbCore* c = Core(o.Get())) c->Changed();
        if (db_) db_->Invalidate(nullptr);
    }
    void FirstDo() override {
        CImageDef* d = ImageDefCore(def.Get());
        if (!d) return;
        auto obj = QueryTo<IQnDbObject>(def.Get());
        // The copy is taken before the first change, and the one in after follows the last; the
        // order is what lets undo and redo work from these two alone. For an object that is not a
        // kernel definition neither is made, and undo and redo change no definition.
        obj->Clone(&before);
        if (changeEmbed) {
            // Turning embedding off drops the bytes, so the definition reads its file again.
            // Turning it on keeps bytes that are already there and otherwise fetches them from the
            // source.
            if (d->embedFlag) {
                d->embedFlag = false;
                d->bytes.clear();
            } else {
                d->embedFlag = true;
                if (d->bytes.empty()) d->GetByteByImage();
            }
        }
        // Flipped after the embedding, so the bytes come from the path that was in effect until
        // now.
        if (changeRelative) d->relFlag = !d->relFlag;
        // Runs after the embedding, so the pixels are decoded from the bytes just taken when there
        // are some.
        if (resample) d->Resample(rx, ry);
        d->Changed();
        obj->Clone(&after);
        Regenerate();
    }
    void Redo() override {
        // The stored result is put back instead of repeating the steps, because the image file may
        // have changed or gone since.
        if (after && def) QueryTo<IQnDbObject>(def.Get())->CopyFrom(after);
        Regenerate();
    }
    void UndoIt() override {
        if (before && def) QueryTo<IQnDbObject>(def.Get())->CopyFrom(before);
        Regenerate();
    }
};

HRESULT NewImageDefOperation(IUnknown** out) { return make<COptImageDef>(out); }

// The unloading that a removal of placed images asks for (IQnTransaction::UnLoadImage):
// the definitions that no other live placed image shows drop their pixels and their
// loaded flag; undo gives both back.
class COptUnloadImage : public KObjectRoot, public NodeBase<IQnDbOperation> {
public:
    struct Item {
        ComPtr<IQnDbImage> def;
        // Empty until FirstDo fills it; UndoIt passes over an item without one.
        ComPtr<IQnDbObject> backup;
    };
    std::vector<Item> items;
    QN_BEGIN_INTERFACE_MAP(COptUnloadImage)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOperation)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    void FirstDo() override {
        for (auto& it : items) {
            // The copy must come before the unloading, since it is what holds the pixels and the
            // loaded flag for undo.
            QueryTo<IQnDbObject>(it.def.Get())->Clone(&it.backup);
            it.def->UnLoadImage();
        }
    }
    void Redo() override {
        // The copies made by FirstDo still serve for the next undo, so none are taken here.
        for (auto& it : items) it.def->UnLoadImage();
    }
    void UndoIt() override {
        for (auto& it : items)
            if (it.backup) QueryTo<IQnDbObject>(it.def.Get())->CopyFrom(it.backup);
    }
};

// When there is nothing to unload, the result is S_OK with out left null, so the caller tests the
// pointer as well as the code.
HRESULT NewUnloadImageOperation(IQnDataBase* db, IQnDbObjColl* objs, ComPtr<IQnOperationNode>* out) {
    *out = nullptr;
    auto draft = QueryTo<IQnDbDraft>(db);
    // Objects are compared by their IUnknown, the one pointer COM guarantees to be the same for an
    // object whichever interface it was reached through.
    std::unordered_set<IUnknown*> given;
    std::vector<ComPtr<IQnDbImage>> defs;
    for (const ComPtr<IQnDbObject>& o : qn::Items(objs)) {
        given.insert(QueryTo<IUnknown>(o.Get()).Get());
        ComPtr<IQnDbImage> d;
        if (auto ref = QueryTo<IQnDbImageRef>(o.Get())) ref->GetImageDefinition(&d);
        // A definition is listed once even if several removed images show it. A second item would
        // take its copy after the first had unloaded the pixels, and undo would then end with the
        // unloaded state.
        if (d && std::none_of(defs.begin(), defs.end(), [&](const auto& x) { return x.Get() == d.Get(); }))
            defs.push_back(d);
    }
    ComPtr<qn::ComObject<COptUnloadImage>> op(NewObject<COptUnloadImage>());
    for (auto& d : defs) {
        // Kept when a placed image outside the removal still shows it.
        ComPtr<IQnDbObjColl> users;
        HRESULT hr = NewObjColl(std::addressof(users));
        if (FAILED(hr)) return hr;
        if (draft) draft->FillDependents(QueryTo<IQnDbObject>(d.Get()), QNSTATUS_LIVE, users);
        bool shown = false;
        // If images A, B and C show one definition and the removal takes A and B, C is not among
        // the given objects and the definition keeps its pixels. If C is removed too, the
        // definition joins the operation.
        for (const ComPtr<IQnDbObject>& u : qn::Items(users)) shown = shown || !given.count(QueryTo<IUnknown>(u.Get()).Get());
        if (!shown) op->items.push_back({d, nullptr});
    }
    op->put_DataBase(db);
    // The result takes a reference of its own, so the operation outlives the local pointer.
    if (!op->items.empty()) *out = static_cast<IQnOperationNode*>(op.Get());
    return S_OK;
}

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<CImageDef>(DbKindImageDefinition, KindStored),
    KindOf<CImageRef>(DbKindImageReference, KindStored | KindMember),
};
}  // namespace
KindTable ImageKinds() { return kKinds; }

}  // namespace qn::kernel::detail
