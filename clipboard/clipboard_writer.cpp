// The copy's and the cut's clipboard writers and the preview bitmap
// (clipboard/clipboard_writer.h).
#include "clipboard/clipboard_writer.h"

#include <cstring>
#include <vector>

#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/frame/frame.h"
#include "qn/kernel/walk.h"
#include "qn/os/host.h"

namespace qn::clip {

namespace {

// The main window's active view, through the document's server and its external
// application, as the class library reaches it; null when there is none.
CView* ActiveView(IQnDocument* doc) {
    ComPtr<IQnServer> server;
    ComPtr<IUnknown> appUnk;
    if (doc) doc->GetServer(&server);
    if (server) server->GetExternalApp(&appUnk);
    auto app = QueryTo<IQnExternalApp>(appUnk.Get());
    HWND main = nullptr;
    if (!app || FAILED(app->GetMainWnd(&main))) return nullptr;
    auto* frame = dynamic_cast<CFrameWnd*>(qn::os::Window::FromHandle(main));
    return frame ? frame->GetActiveView() : nullptr;
}

CQnDocument* HostDocument(IQnDocument* doc) {
    CView* view = ActiveView(doc);
    return view ? dynamic_cast<CQnDocument*>(view->GetDocument()) : nullptr;
}

LONG CountOf(IQnDbObjColl* c) {
    LONG n = 0;
    if (c) c->GetCount(&n);
    return n;
}

// What a write changes, put back on every path: the database's progress meter (when it
// was given one), its modified flag and file path (when they were changed), and the host
// document's members and what it prepared.
class WriteState {
public:
    WriteState(CQnDocument& doc, IQnDbDraft* db) : doc_(doc), db_(db) {}
    WriteState(const WriteState&) = delete;
    WriteState& operator=(const WriteState&) = delete;
    ~WriteState() {
        if (meterAttached_) db_->SetProgressMeter(nullptr);
        if (flagSaved_) db_->put_ModifyFlag(modified_);
        if (pathCleared_) db_->put_FilePath(path_.Get());
        doc_.m_clipboardSource.reset();   // the data source and the bitmap it holds
        doc_.ReleasePreparedCopy();
        doc_.m_documentDb = nullptr;
        doc_.m_selectionColl = nullptr;
        doc_.m_selectionDb = nullptr;
    }
    // The database's modified flag, and its file path set empty for the write.
    void SaveFlagAndPath() {
        if (SUCCEEDED(db_->get_ModifyFlag(&modified_))) flagSaved_ = true;
        if (SUCCEEDED(db_->get_FilePath(path_.Out())) && path_.Length() > 0 &&
            SUCCEEDED(db_->put_FilePath(qn::Bstr(L"").Get())))
            pathCleared_ = true;
    }
    void AttachMeter(IQnProgressMeter* meter) {
        if (meter && SUCCEEDED(db_->SetProgressMeter(meter))) meterAttached_ = true;
    }

private:
    CQnDocument& doc_;
    IQnDbDraft* db_;
    VARIANT_BOOL modified_ = VARIANT_FALSE;
    qn::Bstr path_;
    bool flagSaved_ = false, pathCleared_ = false, meterAttached_ = false;
};

// The part every write shares once the members are set: the DWG preparation, the
// embedded item's data source, the preview (when asked) and the clipboard.
HRESULT PublishPrepared(CopyCommand& command, CQnDocument& doc, IQnDbObjColl* objects, bool preview) {
    const WORD format = doc.PrepareCopyAsDWG();
    if (!format || !doc.GetPreparedCopy()) return E_FAIL;
    CQnOleDataSource* source = doc.GetEmbeddedItem()->GetClipboardData(FALSE, nullptr, nullptr, doc.m_clipboardSource);
    if (!source) return E_OUTOFMEMORY;
    if (preview) RenderClipboardPreviewBitmap(command, objects, source);
    HRESULT hr = CQnOleDataSource::CacheDWGData(source, format);
    if (FAILED(hr)) return hr;
    return source->SetClipboard();
}

struct ConfigValues {
    bool preview = true;
    LONG framing = 0;
    bool white = false;
};

ConfigValues ReadDraftConfiguration(CopyCommand& command) {
    ConfigValues v;
    auto cfg = command.FindTemplateConfiguration<IQnCfgDraft>();
    if (!cfg) return v;
    auto read = [&](const wchar_t* name, LONG* out) {
        qn::Variant value;
        if (cfg->GetValue(qn::Bstr(name).Get(), value.Out()) != S_OK) return false;
        switch (value.Type()) {
            case VT_I4: *out = value->lVal; return true;
            case VT_I2: *out = value->iVal; return true;
            case VT_BOOL: *out = value->boolVal != VARIANT_FALSE; return true;
            case VT_R8: *out = static_cast<LONG>(value->dblVal); return true;
            default: return false;
        }
    };
    LONG n = 0;
    if (read(L"ClipboardPreview", &n)) v.preview = n != 0;
    if (read(L"ClipboardPreviewFraming", &n)) v.framing = n;
    if (read(L"ClipboardPreviewWhite", &n)) v.white = n != 0;
    return v;
}

// A device context of a window, given back when it goes.
class WindowDC {
public:
    explicit WindowDC(HWND window) : window_(window), dc_(window ? GetDC(window) : nullptr) {}
    ~WindowDC() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC Get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// The image's pixels as a bitmap handle (rows from the top, blue, green, red, alpha).
HBITMAP BitmapOf(IQnGiImage* image) {
    LONG w = 0, h = 0, stride = 0;
    const BYTE* bits = nullptr;
    if (!image || FAILED(image->GetSize(&w, &h)) || FAILED(image->GetBits(&bits, &stride)) || !bits || w <= 0 ||
        h <= 0 || stride < 4 * w)
        return nullptr;
    std::vector<BYTE> rows(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (LONG y = 0; y < h; ++y)
        std::memcpy(rows.data() + static_cast<std::size_t>(y) * w * 4, bits + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(w) * 4);
    return CreateBitmap(w, h, 1, 32, rows.data());
}

}  // namespace

HRESULT WriteSelectionToClipboard(CopyCommand& command, IQnDbObjColl* copySet, IQnDbDraft* db, const Point3& base) {
    if (!copySet || !db) return E_POINTER;
    CQnDocument* doc = HostDocument(command.GetQnDocument());
    if (!doc) return E_FAIL;
    return qn::ComGuard([&]() -> HRESULT {
        // The view: its window rectangle and the plane it shows.
        RECT window{};
        double plane[4] = {0, 0, 0, 0};
        ComPtr<IQnGiCamera> camera;
        if (IQnGiDevice* device = command.GetGiDevice()) device->GetActiveCamera(&camera);
        if (camera) {
            LONG x = 0, y = 0, w = 0, h = 0;
            camera->GetViewport(&x, &y, &w, &h);
            window = RECT{x, y, x + w, y + h};
            camera->GetOrtho2D(&plane[0], &plane[1], &plane[2], &plane[3]);
        }
        WriteState state(*doc, db);
        state.SaveFlagAndPath();
        // Large copies show their progress.
        if (ShowsProgressMeter(CountOf(copySet))) state.AttachMeter(command.GetProgressMeter());

        doc->m_selectionDb = db;
        doc->m_selectionColl = copySet;
        doc->m_windowRect = window;
        std::memcpy(doc->m_viewPlaneRect, plane, sizeof plane);
        doc->m_basePoint[0] = base.x;
        doc->m_basePoint[1] = base.y;
        doc->m_basePoint[2] = base.z;
        doc->m_processId = GetCurrentProcessId();
        doc->m_documentDb = nullptr;
        if (IQnDocument* d = command.GetQnDocument()) d->GetDataBase(&doc->m_documentDb);
        return PublishPrepared(command, *doc, copySet, true);
    });
}

HRESULT WriteCutToClipboard(CopyCommand& command, IQnDbObjColl* objects, IQnDbDraft* db) {
    if (!objects || !db) return E_POINTER;
    CQnDocument* doc = HostDocument(command.GetQnDocument());
    if (!doc) return E_FAIL;
    return qn::ComGuard([&]() -> HRESULT {
        WriteState state(*doc, db);
        if (ShowsProgressMeter(CountOf(objects))) state.AttachMeter(command.GetProgressMeter());
        doc->m_selectionColl = objects;
        doc->m_selectionDb = db;
        // A cut carries no view, base point or process of its own: none of an earlier
        // copy's either.
        doc->m_windowRect = RECT{};
        std::memset(doc->m_viewPlaneRect, 0, sizeof doc->m_viewPlaneRect);
        std::memset(doc->m_basePoint, 0, sizeof doc->m_basePoint);
        doc->m_processId = 0;
        return PublishPrepared(command, *doc, objects, false);
    });
}

HRESULT RenderClipboardPreviewBitmap(CopyCommand& command, IQnDbObjColl* copySet, COleDataSource* source) {
    if (!source) return E_POINTER;
    CView* view = ActiveView(command.GetQnDocument());
    auto* doc = view ? dynamic_cast<CQnDocument*>(view->GetDocument()) : nullptr;
    if (!view || !doc) return S_FALSE;
    WindowDC dc(view->GetSafeHwnd());
    if (!dc.Get()) return S_FALSE;
    const ConfigValues cfg = ReadDraftConfiguration(command);
    if (!cfg.preview) return S_FALSE;
    const RECT& rect = doc->m_windowRect;
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return S_FALSE;

    ComPtr<IQnGiDevice> device;
    if (FAILED(CreateKernelObject<IQnGiDevice>(QNKINDLIST_SUPPORT, SupportKindGiDevice, nullptr, &device)) ||
        FAILED(device->DefaultInitialize(dc.Get(), nullptr)))
        return S_FALSE;
    device->SetSize(width, height);
    ComPtr<IQnGiCamera> camera;
    if (FAILED(device->GetActiveCamera(&camera)) || !camera) return S_FALSE;
    camera->SetViewport(rect.left, rect.top, width, height);
    device->SetMinTextHeight(0);

    const PlaneRect viewPlane{doc->m_viewPlaneRect[0], doc->m_viewPlaneRect[1], doc->m_viewPlaneRect[2],
                              doc->m_viewPlaneRect[3]};
    ComPtr<IBox> extents;
    if (cfg.framing == 1)
        if (IQnDbDraft* db = command.QueryDbDraft()) db->GetExtents(&extents);
    const PlaneRect shown = PreviewPlane(cfg.framing, extents, viewPlane);
    camera->SetOrtho2D(shown.x, shown.y, shown.width, shown.height);

    DWORD state = 0;
    device->GetDeviceState(&state);
    device->SetDeviceState(state | QNGI_STATE_OLEDRAW);
    device->SetBuffer(IBUFFER_BACK);

    // The background: the coordinate-system icon configuration's colour for the kind of
    // sheet shown, else black.
    COLORREF background = 0;
    if (auto icon = command.FindTemplateConfiguration<IQnCfgUcsIcon>()) {
        LONG layout = 0;
        ComPtr<IQnDbPaper> sheet;
        if (IQnDbDraft* db = command.QueryDbDraft()) db->GetCurPaper(&sheet);
        if (sheet) sheet->get_ViewportFlag(&layout);
        LONG value = 0;
        const wchar_t* name = layout ? L"LayoutBackgroundColor" : L"ModelBackgroundColor";
        background = icon->GetValue(qn::Bstr(name).Get(), &value) == S_OK ? static_cast<COLORREF>(value & 0xFFFFFF)
                                                                              : QnRGB(255, 255, 255);
    }
    device->SetBkColor(background);
    device->Clear(0);
    if (cfg.white) {
        device->SetBkColor(QnRGB(255, 255, 255));
        device->Clear(0);
        device->PushPen();
        device->SetDeviceState(state | QNGI_STATE_OLEDRAW | QNGI_STATE_BKMODEPEN);
    }
    for (const ComPtr<IQnDbObject>& o : qn::Items(copySet)) {
        device->SetDefaultPen();
        if (o) o->Draw(device);
    }
    // The bitmap is taken while the drawing state holds (what the device keeps to draw
    // at once is drawn in it).
    ComPtr<IQnGiImage> image;
    const HRESULT made = device->MakeBitmap2(width, height, &image);
    if (cfg.white) device->PopPen();
    device->SetDeviceState(state);
    if (FAILED(made)) return S_FALSE;
    STGMEDIUM m;
    m.tymed = TYMED_GDI;
    m.hBitmap = BitmapOf(image);
    if (!m.hBitmap) return S_FALSE;
    source->CacheData(CF_BITMAP, &m);
    return S_OK;
}

}  // namespace qn::clip
