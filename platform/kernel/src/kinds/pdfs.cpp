// The PDF underlay kinds: definitions (a page of a PDF file, opened through the password
// manager) and placed references (the page drawn on its frame, optionally clipped); and
// the operation that changes one definition.
#include "entities.h"
#include "kinds/kind_table.h"
#include "kinds/raster.h"
#include "operations.h"

#include "qn/comapi.h"
#include "qn/kernel/factory.h"
#include "qn/kernel/pdf.h"
#include "qn/kernel/support.h"
#include "qn/kernel/walk.h"
#include "qn/os/paths.h"
#include "qn/os/pdf.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <limits>
#include <memory>

namespace qn::kernel::detail {

namespace {

// The longest side of a page image drawn on a device, in pixels.
constexpr LONG kMaxPagePixels = 2048;
constexpr int kMaxPageNumber = QN_PDF_MAX_PAGES;

// An open document, closed when the last holder lets it go.
struct PdfDocHolder {
    FPDF_DOCUMENT doc = nullptr;
    int pages = 0;
    // Takes ownership of the handle and reads the page count once, so GetPageCount can answer
    // later without calling into PDFium.
    explicit PdfDocHolder(FPDF_DOCUMENT d) : doc(d), pages(FPDF_GetPageCount(d)) {}
    ~PdfDocHolder() { FPDF_CloseDocument(doc); }
    PdfDocHolder(const PdfDocHolder&) = delete;
    PdfDocHolder& operator=(const PdfDocHolder&) = delete;
};

// The 1-based page number a page text names; 0 when it names none.
int PageNumber(const std::wstring& text) {
    // Ten or more digits are refused before any arithmetic, which keeps n at or below 999,999,999
    // and so inside an int. "12" goes 1, then 12; "007" gives 7; "0", "-1" and " 3" give 0.
    if (text.empty() || text.size() > 9) return 0;
    int n = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return 0;
        n = n * 10 + (c - L'0');
    }
    return n >= 1 && n <= kMaxPageNumber ? n : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// PDF definition.
class CPdfDef : public KObjectRoot, public FieldKind<CPdfDef, DbObjectImpl<IQnDbPdfDef>> {
public:
    static constexpr LONG kKind = DbKindPdfDefinition;
    std::wstring path, page;
    bool loadedFlag = false;
    // These are stored fields and not only measurements in memory, so a reference can take its
    // size while the file is closed.
    double pageW = 0, pageH = 0;   // points, as last measured
    static constexpr auto Fields() {
        return std::tuple{Field{"path", &CPdfDef::path}, Field{"page", &CPdfDef::page},
                          Field{"loaded", &CPdfDef::loadedFlag}, Field{"pageW", &CPdfDef::pageW},
                          Field{"pageH", &CPdfDef::pageH}};
    }
    // What is in memory: the open document, which file and page it is, the last page image.
    std::shared_ptr<PdfDocHolder> doc_;
    // The text of path and page at the last successful open, not the resolved path. Sync compares
    // them with the fields to tell whether the open document still fits.
    std::wstring openedPath_, openedPage_;
    std::wstring message_;
    bool tried_ = false;   // an open the loaded flag asked for ran (and may have failed)
    // Shared and const because CopyContent hands the same pixels to another definition. A new
    // rendering goes into a new vector and never over this one.
    std::shared_ptr<const std::vector<std::uint8_t>> image_;
    LONG imageW_ = 0, imageH_ = 0;
    // The key the drawing's tables know a definition by (merge takes the target's
    // definition of the same file and page): page and path.
    std::wstring key_;

    QN_BEGIN_INTERFACE_MAP(CPdfDef)
        QN_INTERFACE_ENTRY(IQnDbPdfDef)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbPdfDef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    const std::wstring& Name() const override { return key_; }
    // Must run after each change of path or page, or the key goes stale. Page "3" of "refs/a.pdf"
    // gives "3|refs/a.pdf". An unchanged key returns early, so NoteRename hears only of real
    // renames.
    void Rekey() {
        std::wstring k = page + L"|" + path;
        if (k == key_) return;
        key_ = std::move(k);
        NoteRename(this);
    }
    // Written as conditions that must hold, so a NaN size fails as well as a negative or infinite
    // one.
    bool ContentValid() const { return pageW >= 0 && pageH >= 0 && pageW <= 1e7 && pageH <= 1e7; }
    void ContentChanged() {
        Changed();
        tried_ = false;
        Rekey();
    }
    // Besides the fields, the copy shares the source's open document and image, so copying opens
    // no file. The document is closed when the last definition sharing it lets go.
    HRESULT CopyContent(DbCore& s) override {
        auto& o = static_cast<CPdfDef&>(s);
        HRESULT hr = qn::ComGuard([&] { CopyFields(o); });
        // A failed field copy returns before the in-memory state is touched, so the document held
        // here is kept.
        if (FAILED(hr)) return hr;
        doc_ = o.doc_;
        openedPath_ = o.openedPath_, openedPage_ = o.openedPage_;
        message_ = o.message_;
        tried_ = o.tried_;
        image_ = o.image_, imageW_ = o.imageW_, imageH_ = o.imageH_;
        Rekey();
        return S_OK;
    }

    // A relative path counts from the drawing's folder: with the drawing C:\jobs\site.dwg,
    // refs\a.pdf becomes C:\jobs\refs\a.pdf. When the drawing has no file path yet, the text is
    // returned as it stands.
    std::wstring ResolvedPath() const {
        if (!path.empty() && qn::os::PathIsRelative(path)) {
            qn::Bstr dbPath;
            if (db_) db_->get_FilePath(dbPath.Out());
            std::wstring dir(dbPath.View());
            if (!dir.empty() && qn::os::PathRemoveFileSpec(&dir))
                return qn::os::PathCanonicalize(qn::os::PathCombine(dir, path));
        }
        return path;
    }
    // The image has to go with the document, because PageImage recognises a cached image by its
    // size alone. The page size, the message and tried_ stay, so references keep their frame after
    // a release.
    void Drop() {
        doc_.reset();
        image_.reset();
        imageW_ = imageH_ = 0;
        openedPath_.clear();
        openedPage_.clear();
    }
    // Keeps the reason for GetLoadMessage and passes the code through, so that a failing exit of
    // Open is one statement.
    HRESULT Fail(HRESULT hr, std::wstring why) {
        message_ = std::move(why);
        return hr;
    }
    // Starts from nothing each time, so a failed open leaves no document, while pageW and pageH
    // keep their last measured values. With the loaded flag off it only releases and returns
    // S_FALSE.
    HRESULT Open() {
        Drop();
        // Set before the first exit, so that a missing or unreadable file is not tried again at
        // each redraw.
        tried_ = true;
        if (!loadedFlag) return S_FALSE;
        const int number = PageNumber(page);
        if (!number) return Fail(E_INVALIDARG, L"the definition names no page");
        const std::wstring file = ResolvedPath();
        if (file.empty() || !qn::os::PathFileExists(file)) return Fail(STG_E_FILENOTFOUND, L"the PDF file is missing");
        ComPtr<IUnknown> u = ComPtr<IUnknown>::Adopt(CQnGlobalData::GetPDFPwdManager());
        auto mgr = QueryTo<IQnPdfPwdManager>(u.Get());
        if (!mgr) return Fail(E_FAIL, L"no PDF password manager");
        void* handle = nullptr;
        qn::Bstr b(file);
        mgr->OpenDocument(b.Get(), 0, &handle);
        // The handle decides whether the open worked; the call's own result is not looked at.
        if (!handle) return Fail(E_FAIL, L"the PDF file does not open");
        // From here the holder owns the handle, so the return for a missing page below also closes
        // the document.
        auto holder = std::make_shared<PdfDocHolder>(static_cast<FPDF_DOCUMENT>(handle));
        // PDFium counts pages from 0, so the page text "1" loads index 0.
        FPDF_PAGE p = FPDF_LoadPage(holder->doc, number - 1);
        if (!p) return Fail(E_INVALIDARG, L"the PDF file has no such page");
        pageW = FPDF_GetPageWidth(p);
        pageH = FPDF_GetPageHeight(p);
        FPDF_ClosePage(p);
        // Assigned only once the page has loaded and been measured, so a document held here had
        // the requested page when it was opened.
        doc_ = std::move(holder);
        openedPath_ = path, openedPage_ = page;
        message_.clear();
        // The measured size belongs to the stored fields, so a successful open counts as a change
        // of the object.
        Changed();
        return S_OK;
    }
    // Opens, reopens or releases so that what is in memory fits the fields.
    void Sync() {
        if (!loadedFlag) Drop();
        else if (!doc_ || openedPath_ != path || openedPage_ != page) Open();
    }
    // The page as w × h premultiplied BGRA pixels (opaque), rendered once per size; null
    // when nothing can be shown.
    const std::uint8_t* PageImage(LONG w, LONG h) {
        // A definition whose loaded flag is set opens its file on first use, here or in a
        // reference's EnsureSize, and not when the flag is set.
        if (!doc_ && loadedFlag && !tried_) Open();
        if (!doc_ || !loadedFlag || w < 1 || h < 1) return nullptr;
        // One size is cached, so a changed zoom renders again. The pointer returned belongs to
        // image_ and holds only until another size is rendered or the document is dropped.
        if (image_ && imageW_ == w && imageH_ == h) return image_->data();
        // Four bytes a pixel without row padding, matching the stride of w * 4 given below: 2048
        // by 1024 pixels take 8,388,608 bytes.
        auto px = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        FPDF_BITMAP bm = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, px->data(), w * 4);
        if (!bm) return nullptr;
        // PDFium paints only the marks of the page over what the bitmap already holds, so the
        // white paper has to be laid down first.
        FPDFBitmap_FillRect(bm, 0, 0, w, h, 0xFFFFFFFF);
        if (FPDF_PAGE p = FPDF_LoadPage(doc_->doc, PageNumber(page) - 1)) {
            FPDF_RenderPageBitmap(bm, p, 0, 0, w, h, 0, FPDF_ANNOT);
            FPDF_ClosePage(p);
        }
        FPDFBitmap_Destroy(bm);
        // Alpha is the fourth byte of each pixel, at 3, 7, 11 and so on. At 255, premultiplied and
        // plain colours are the same, so the colour bytes need no scaling.
        for (std::size_t i = 3; i < px->size(); i += 4) (*px)[i] = 255;   // the paper is opaque
        image_ = std::move(px);
        imageW_ = w, imageH_ = h;
        return image_->data();
    }

    // IQnDbPdfDef
    HRESULT get_Path(BSTR* p) override { return qn::Bstr::CopyOut(path, p); }
    // Only records the path and allows a new attempt. A document already open stays until
    // OpenFile, ReopenFile or Sync replaces it.
    HRESULT put_Path(BSTR p) override {
        return qn::ComGuard([&] {
            path = wstr(p);
            tried_ = false;
            Rekey();
            Changed();
        });
    }
    HRESULT get_PageText(BSTR* p) override { return qn::Bstr::CopyOut(page, p); }
    HRESULT put_PageText(BSTR p) override {
        return qn::ComGuard([&] {
            page = wstr(p);
            tried_ = false;
            Rekey();
            Changed();
        });
    }
    HRESULT get_LoadedFlag(VARIANT_BOOL* v) override { return v ? (*v = vb(loadedFlag), S_OK) : E_POINTER; }
    HRESULT put_LoadedFlag(VARIANT_BOOL v) override {
        loadedFlag = v != 0;
        tried_ = false;
        // Switching off releases the file at once; switching on leaves the opening to the next
        // use.
        if (!loadedFlag) Drop();
        Changed();
        return S_OK;
    }
    HRESULT OpenFile() override {
        return qn::ComGuard([&] { return Open(); });
    }
    HRESULT ReopenFile() override {
        return qn::ComGuard([&] { return Open(); });
    }
    HRESULT ReleaseFile() override {
        // The loaded flag and tried_ are left alone. After an open, tried_ is set, which keeps the
        // next redraw from opening the file straight away again.
        Drop();
        Changed();
        return S_OK;
    }
    HRESULT GetResolvedPath(BSTR* p) override {
        if (!p) return E_POINTER;
        return qn::ComGuard([&] { return qn::Bstr::CopyOut(ResolvedPath(), p); });
    }
    // Answers from the stored fields and never opens the file; both values are 0 until a page has
    // been measured.
    HRESULT GetPageSize(double* w, double* h) override {
        if (!w || !h) return E_POINTER;
        *w = pageW, *h = pageH;
        return S_OK;
    }
    HRESULT IsFileOpen(VARIANT_BOOL* v) override { return v ? (*v = vb(doc_ != nullptr), S_OK) : E_POINTER; }
    HRESULT GetPageCount(LONG* n) override { return n ? (*n = doc_ ? doc_->pages : 0, S_OK) : E_POINTER; }
    HRESULT GetLoadMessage(BSTR* m) override { return qn::Bstr::CopyOut(message_, m); }
};

CPdfDef* PdfDefCore(IUnknown* o) { return dynamic_cast<CPdfDef*>(Core(o)); }

// ---------------------------------------------------------------------------
// Placed PDF underlay.
class CPdfRef : public KObjectRoot, public FieldKind<CPdfRef, EntityImpl<IQnDbPdfRef>> {
public:
    static constexpr LONG kKind = DbKindPdfReference;
    ComPtr<IQnDbPdfDef> def;
    V3 insert;
    // The scales are drawing units per inch of paper, so 25.4 draws the page at true size in
    // millimetres.
    double rotation = 0, sx = 25.4, sy = 25.4, sz = 25.4;
    // The ring is in drawing coordinates, not page coordinates. TransformBy has to carry it along,
    // while the setters for insertion point, rotation and scale leave it where it is.
    PolyGeom clip;
    bool clipOn = false;
    double pageW = 0, pageH = 0;   // points, the definition's as last updated
    static constexpr auto Fields() {
        return std::tuple{Field{"attr", &CPdfRef::attr_},   Field{"def", &CPdfRef::def},
                          Field{"insert", &CPdfRef::insert}, Field{"rotation", &CPdfRef::rotation},
                          Field{"sx", &CPdfRef::sx},         Field{"sy", &CPdfRef::sy},
                          Field{"sz", &CPdfRef::sz},         Field{"clip", &CPdfRef::clip},
                          Field{"clipOn", &CPdfRef::clipOn}, Field{"pageW", &CPdfRef::pageW},
                          Field{"pageH", &CPdfRef::pageH}};
    }
    QN_BEGIN_INTERFACE_MAP(CPdfRef)
        QN_INTERFACE_ENTRY(IQnDbPdfRef)
        QN_KERNEL_CORE_ENTRY()
        QN_INTERFACE_ENTRY(IQnDbEntity)
        QN_INTERFACE_ENTRY(IQnDbObject)
        QN_INTERFACE_ENTRY(IQnDisplay)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbPdfRef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    bool ContentValid() const {
        // A zero scale would flatten the page; a negative one is allowed and mirrors it. The clip
        // ring may hold up to 1,048,576 points.
        return sx != 0 && sy != 0 && sz != 0 && pageW >= 0 && pageH >= 0 && pageW <= 1e7 && pageH <= 1e7 &&
               clip.v.size() <= (1u << 20);
    }
    // Fewer than three points enclose no area, so the whole frame is used even with clipping
    // switched on.
    bool Clipped() const { return clipOn && clip.v.size() >= 3; }
    // The frame: lower left (the insertion point), lower right, upper right, upper left.
    std::array<V3, 4> Corners() const {
        // Points become inches, then drawing units: 612 by 792 points at 25.4 give 215.9 by 279.4.
        // The rotation is in radians, so pi/2 puts the lower right corner straight above the
        // insertion point.
        const double w = pageW / 72 * sx, h = pageH / 72 * sy;
        const V3 u{std::cos(rotation), std::sin(rotation), 0}, v{-std::sin(rotation), std::cos(rotation), 0};
        return {insert, insert + u * w, insert + u * w + v * h, insert + v * h};
    }
    void TakeSize() {
        double w = 0, h = 0;
        // A definition that was never measured reports zeros, which must not overwrite a size this
        // reference already has.
        if (def && SUCCEEDED(def->GetPageSize(&w, &h)) && w > 0 && h > 0) pageW = w, pageH = h;
    }
    // A reference that never had a size takes its definition's, opening it once when its
    // loaded flag asks for that.
    void EnsureSize() {
        if (pageW > 0 && pageH > 0) return;
        CPdfDef* dc = PdfDefCore(def.Get());
        // Tests tried_ as PageImage does, so a file that failed to open is not tried again for
        // each box, pick or draw.
        if (dc && !dc->doc_ && dc->loadedFlag && !dc->tried_) dc->Open();
        TakeSize();
    }
    void ForEachSub(const std::function<void(DbCore&)>& f) override {
        if (DbCore* c = Core(def.Get())) f(*c);
    }
    Box3 ComputeBox() override {
        Box3 b;
        // Without a size the four corners coincide at the insertion point, so the definition gets
        // its chance to be measured first.
        EnsureSize();
        if (Clipped()) {
            for (const V3& p : clip.v) b.add(p);
        } else {
            for (const V3& p : Corners()) b.add(p);
        }
        return b;
    }
    // A pick hits the underlay's outline (its boundary when clipped) or its inside; the
    // distance is to the outline, so that a pick on another entity over the page finds
    // that entity.
    HRESULT IsIntWithBox(IMatrix* m, IBox* b, VARIANT_BOOL* hit, double* dist) override {
        if (!b || !hit) return E_POINTER;
        return qn::ComGuard([&] {
            EnsureSize();
            const Box3 q = ReadBox(b);
            *hit = VARIANT_FALSE;
            if (q.empty()) return;
            const M4 t = m ? ReadMatrix(m) : M4{};
            std::vector<V3> ring;
            if (Clipped()) ring.assign(clip.v.begin(), clip.v.end());
            else {
                auto c = Corners();
                ring.assign(c.begin(), c.end());
            }
            for (V3& p : ring) p = t.apply(p);
            const double cx = (q.lo.x + q.hi.x) / 2, cy = (q.lo.y + q.hi.y) / 2;
            // Half the longer side of the pick box: a box 10 by 6 reaches 5 from its centre.
            const double reach = std::max(q.hi.x - q.lo.x, q.hi.y - q.lo.y) / 2;
            double best = std::numeric_limits<double>::infinity();
            bool inside = false;
            for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
                const V3& a = ring[i];
                const V3& e = ring[(i + 1) % n];
                const double dx = e.x - a.x, dy = e.y - a.y, len2 = dx * dx + dy * dy;
                // The place along the edge nearest the box centre, 0 at a and 1 at e. Two equal
                // neighbouring points give a zero length and are treated as a single point. The
                // clamp below keeps the place on the edge.
                double u = len2 > 0 ? ((cx - a.x) * dx + (cy - a.y) * dy) / len2 : 0;
                u = std::clamp(u, 0.0, 1.0);
                best = std::min(best, std::hypot(cx - (a.x + u * dx), cy - (a.y + u * dy)));
                // Counts the edges crossed by a ray going right from the centre; an odd count
                // means inside. The first test also rules out level edges, so the division is
                // never by zero. In a square from (0,0) to (10,10), the centre (4,5) crosses only
                // the edge at x = 10, and is inside.
                if ((a.y > cy) != (e.y > cy) && cx < a.x + (cy - a.y) * dx / (e.y - a.y)) inside = !inside;
            }
            if (!(best <= reach) && !inside) return;
            *hit = VARIANT_TRUE;
            if (dist) *dist = best;
        });
    }
    std::vector<V3> GripPoints() override {
        auto c = Corners();
        return {c.begin(), c.end()};
    }
    void DrawOn(IQnGiDevice* d, int) override {
        if (LayerHidden(attr_)) return;
        EnsureSize();
        const auto c = Corners();
        std::vector<double> ring;
        const bool clipped = Clipped();
        if (clipped) {
            for (const V3& p : clip.v) ring.push_back(p.x), ring.push_back(p.y);
        } else {
            for (const V3& p : c) ring.push_back(p.x), ring.push_back(p.y);
        }
        const LONG count = static_cast<LONG>(ring.size() / 2);
        // Lengths between corners, so a mirrored page with negative scales still gives positive
        // sizes.
        const double wWorld = (c[1] - c[0]).len(), hWorld = (c[3] - c[0]).len();
        double perPixel = 0;
        CPdfDef* dc = PdfDefCore(def.Get());
        if (dc && wWorld > 0 && hWorld > 0 && SUCCEEDED(d->DPToWPX(1.0, &perPixel)) && perPixel > 0 &&
            std::isfinite(perPixel)) {
            // perPixel serves as the world length of one pixel. A page 215.9 by 279.4 at 0.1 wants
            // 2159 by 2794 pixels; the longer side is cut to 2048 and the other by the same
            // factor, giving 1583 by 2048.
            double pw = wWorld / perPixel, ph = hWorld / perPixel;
            const double longest = std::max(pw, ph);
            if (longest > kMaxPagePixels) pw *= kMaxPagePixels / longest, ph *= kMaxPagePixels / longest;
            // A page far zoomed out would round to nothing, and PageImage refuses sizes below 1.
            const LONG w = std::max(1L, std::lround(pw)), h = std::max(1L, std::lround(ph));
            if (const std::uint8_t* px = dc->PageImage(w, h)) {
                const bool pushed = clipped && SUCCEEDED(d->PushClip(1, &count, ring.data()));
                // The corners passed are lower left, upper left and upper right, which is not the
                // order of Corners. Three are enough to carry rotation and mirroring.
                d->DrawImage(w, h, w * 4, px, c[0].x, c[0].y, c[3].x, c[3].y, c[2].x, c[2].y);
                // Popped only when the push succeeded, so the device's clip stack stays balanced.
                if (pushed) d->PopClip();
            }
        }
        ApplyPen(d, attr_);
        // Drawn after the image, so it lies on top, and also without one, so an underlay whose
        // file is missing still shows its outline.
        d->DrawPolyline(count, ring.data(), TRUE);
    }
    HRESULT TransformBy(const M4& m) override {
        const V3 u{std::cos(rotation), std::sin(rotation), 0}, v{-std::sin(rotation), std::cos(rotation), 0};
        const V3 o = m.apply(insert);
        // The unit axes are sent through the matrix with the insertion point taken off, so their
        // new lengths are the growth factors. Scaling by 2 gives fu = fv = 2 and takes sx from
        // 25.4 to 50.8.
        const V3 du = m.apply(insert + u) - o, dv = m.apply(insert + v) - o;
        const double fu = du.len(), fv = dv.len();
        // A matrix that collapses an axis is refused before any field is written, so the reference
        // stays as it was.
        if (!(fu > 0) || !(fv > 0)) return E_INVALIDARG;
        insert = o;
        rotation = std::atan2(du.y, du.x);
        sx *= fu, sy *= fv, sz *= fu;
        for (V3& p : clip.v) p = m.apply(p);
        Changed();
        return S_OK;
    }

    // IQnDbPdfRef
    HRESULT Update() override {
        // Takes the definition's size even when the reference already has one, which EnsureSize
        // does not do. A page replaced by one of another size reaches the frame this way.
        TakeSize();
        Changed();
        return S_OK;
    }
    HRESULT GetDefinition(IQnDbPdfDef** d) override { return give(def, d); }
    HRESULT SetDefinition(IQnDbPdfDef* d) override {
        def = d;
        // A null or unmeasured definition leaves the previous size in place, so the frame does not
        // collapse.
        TakeSize();
        Changed();
        return S_OK;
    }
    HRESULT SetInsertionPoint(IXYZ* p) override {
        if (!p) return E_POINTER;
        const V3 q = ReadPoint(p);
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return E_INVALIDARG;
        insert = q;
        Changed();
        return S_OK;
    }
    HRESULT SetRotation(double r) override {
        if (!std::isfinite(r)) return E_INVALIDARG;
        rotation = r;
        Changed();
        return S_OK;
    }
    HRESULT SetClipEnabled(VARIANT_BOOL v) override {
        clipOn = v != 0;
        Changed();
        return S_OK;
    }
    HRESULT SetScale(double x, double y, double z) override {
        for (double s : {x, y, z})
            if (!std::isfinite(s) || s == 0) return E_INVALIDARG;
        sx = x, sy = y, sz = z;
        Changed();
        return S_OK;
    }
    HRESULT SetClipBoundary(IQnGeCurveColl* b, LONG flag) override {
        if (!b) {
            // Null removes the ring but leaves clipOn as it is; Clipped then reports false until a
            // new ring is set.
            clip = PolyGeom{};
            Changed();
            return S_OK;
        }
        return qn::ComGuard([&]() -> HRESULT {
            // Built aside first, so a boundary that is refused leaves the present one untouched.
            PolyGeom g;
            HRESULT hr = ClipRingOf(b, &g);
            if (FAILED(hr)) return hr;
            if (g.v.size() < 3 || g.v.size() > (1u << 20)) return E_INVALIDARG;
            clip = std::move(g);
            // Other flag values leave the switch as it was and never turn clipping off.
            if (flag == 1) clipOn = true;
            Changed();
            return S_OK;
        });
    }
    HRESULT GetClipBoundary(IQnGeCurveColl** out, LONG* held) override {
        if (!out || !held) return E_POINTER;
        *out = nullptr;
        *held = 0;
        // Having no boundary is a success, with a null collection and held at 0.
        if (clip.v.size() < 3) return S_OK;
        return qn::ComGuard([&]() -> HRESULT {
            HRESULT hr = ClipCurvesOf(clip, out);
            if (SUCCEEDED(hr)) *held = 1;
            return hr;
        });
    }
    HRESULT GetFrameCorners(double* x0, double* y0, double* x1, double* y1, double* x2, double* y2) override {
        if (!x0 || !y0 || !x1 || !y1 || !x2 || !y2) return E_POINTER;
        qn::ComGuard([&] { EnsureSize(); });
        // Lower left, lower right and upper right. The upper left corner follows as the first plus
        // the third minus the second.
        const auto c = Corners();
        *x0 = c[0].x, *y0 = c[0].y, *x1 = c[1].x, *y1 = c[1].y, *x2 = c[2].x, *y2 = c[2].y;
        return S_OK;
    }
    HRESULT GetInsertionPoint(IXYZ** p) override { return MakePoint(insert, p); }
    HRESULT GetRotation(double* r) override { return r ? (*r = rotation, S_OK) : E_POINTER; }
    HRESULT GetScale(double* x, double* y, double* z) override {
        if (!x || !y || !z) return E_POINTER;
        *x = sx, *y = sy, *z = sz;
        return S_OK;
    }
    HRESULT GetClipEnabled(VARIANT_BOOL* v) override { return v ? (*v = vb(clipOn), S_OK) : E_POINTER; }
    HRESULT GetPageSize(double* w, double* h) override {
        if (!w || !h) return E_POINTER;
        *w = pageW, *h = pageH;
        return S_OK;
    }
};

// ---------------------------------------------------------------------------
// The change of one definition: its state before and after is kept as two copies, so
// undo and redo restore it exactly; the file is opened again where the path changed.
class COptPdfDef : public KObjectRoot, public NodeBase<IQnDbOptPdfDef> {
public:
    ComPtr<IQnDbPdfDef> def;
    // The references to update; when null, Refresh looks up the live dependents of the definition
    // itself.
    ComPtr<IQnDbObjColl> refs;
    bool changeLoaded = false, changePath = false, newLoaded = false;
    std::wstring newPath, oldPath;
    ComPtr<IQnDbObject> before, after;
    QN_BEGIN_INTERFACE_MAP(COptPdfDef)
        QN_INTERFACE_ENTRY(IQnDbOptPdfDef)
        QN_INTERFACE_ENTRY(IQnDbOperation)
        QN_INTERFACE_ENTRY(IQnOperationNode)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDbOptPdfDef)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT SetChangeLoaded(VARIANT_BOOL v) override { return changeLoaded = v != 0, S_OK; }
    HRESULT SetPdfDefinition(IQnDbPdfDef* d) override { return d ? (def = d, S_OK) : E_POINTER; }
    HRESULT SetPdfRefs(IQnDbObjColl* r) override { return refs = r, S_OK; }
    HRESULT SetNewPath(BSTR p) override {
        return qn::ComGuard([&] { newPath = wstr(p); });
    }
    HRESULT SetOldPath(BSTR p) override {
        return qn::ComGuard([&] { oldPath = wstr(p); });
    }
    HRESULT SetChangePath(VARIANT_BOOL v) override { return changePath = v != 0, S_OK; }
    HRESULT SetNewLoaded(VARIANT_BOOL v) override { return newLoaded = v != 0, S_OK; }

    void Refresh(CPdfDef* d) {
        // Comes before the references are updated, because their Update copies the page size that
        // this may have just measured.
        d->Sync();
        ComPtr<IQnDbObjColl> users = refs;
        if (!users) {
            auto draft = QueryTo<IQnDbDraft>(db_.Get());
            if (draft && SUCCEEDED(NewObjColl(std::addressof(users))))
                draft->FillDependents(QueryTo<IQnDbObject>(def.Get()), QNSTATUS_LIVE, users);
        }
        if (users)
            for (const ComPtr<IQnDbObject>& o : qn::Items(users))
                if (auto r = QueryTo<IQnDbPdfRef>(o.Get())) r->Update();
        if (db_) db_->Invalidate(nullptr);
    }
    void FirstDo() override {
        CPdfDef* d = PdfDefCore(def.Get());
        if (!d) return;
        auto obj = QueryTo<IQnDbObject>(def.Get());
        // Has to come before the first field changes, since undo returns to this copy.
        obj->Clone(&before);
        if (changePath) {
            d->path = newPath;
            d->Rekey();
        }
        if (changeLoaded) d->loadedFlag = newLoaded;
        d->Changed();
        Refresh(d);
        // Taken once Refresh has run, so the copy redo uses includes the page size from any new
        // open.
        obj->Clone(&after);
    }
    void Restore(const ComPtr<IQnDbObject>& state) {
        CPdfDef* d = PdfDefCore(def.Get());
        // No copy exists when FirstDo found no definition to work on, and then undo and redo do
        // nothing.
        if (!d || !state) return;
        QueryTo<IQnDbObject>(def.Get())->CopyFrom(state);
        Refresh(d);
    }
    void Redo() override { Restore(after); }
    void UndoIt() override { Restore(before); }
};

HRESULT NewPdfDefOperation(IUnknown** out) { return make<COptPdfDef>(out); }

namespace {
constexpr KindEntry kKinds[] = {
    KindOf<CPdfDef>(DbKindPdfDefinition, KindStored),
    KindOf<CPdfRef>(DbKindPdfReference, KindStored | KindMember),
};
}  // namespace
KindTable PdfKinds() { return kKinds; }

}  // namespace qn::kernel::detail
