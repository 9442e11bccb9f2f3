// Bitmap, OLE-object and text paste (clipboard/paste_content.h).
#include "clipboard/paste_content.h"

#include <cwctype>
#include <vector>

#include "framework/kernel_objects.h"
#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/frame/frame.h"
#include "qn/os/dataobject.h"

namespace qn::clip {

namespace {

// The main window the host names for the document: its server's external application's.
HWND MainWindow(IQnDocument* doc) {
    // Each link may be absent, and the window then stays null; FindBitmap and FindText pass that
    // on to OpenClipboard, which takes null as the current task.
    ComPtr<IQnServer> server;
    ComPtr<IUnknown> app;
    if (doc) doc->GetServer(&server);
    if (server) server->GetExternalApp(&app);
    HWND main = nullptr;
    if (auto ext = QueryTo<IQnExternalApp>(app.Get())) ext->GetMainWnd(&main);
    return main;
}

// The OLE container of the main window's active document (null when there is none).
IUnknown* ActiveOleContainer(HWND main) {
    // The casts yield null when the window or its document is of another class, so a main window
    // without an OLE document ends in null instead of a wrong pointer.
    auto* frame = dynamic_cast<CFrameWnd*>(qn::os::Window::FromHandle(main));
    CFrameWnd* active = frame ? frame->GetActiveFrame() : nullptr;
    auto* doc = active ? dynamic_cast<COleDocument*>(active->GetActiveDocument()) : nullptr;
    return doc ? doc->GetOleContainer() : nullptr;
}

// The clipboard opened for the main window, closed when it goes.
class OpenedClipboard {
public:
    // OpenClipboard fails while another window holds the clipboard. The result is kept so that the
    // destructor closes only what this object opened, and callers must ask IsOpen before they
    // read.
    explicit OpenedClipboard(HWND owner) : open_(OpenClipboard(owner) != FALSE) {}
    ~OpenedClipboard() {
        if (open_) CloseClipboard();
    }
    // A copy would close the clipboard a second time, so copying is ruled out.
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    bool IsOpen() const { return open_; }

private:
    bool open_;
};

// The bitmap's pixels: of the given data object, else of the clipboard (copied while it
// is open: its handles are the clipboard's until it closes).
bool FindBitmap(const PasteSource& source, qn::os::ClipBitmap* pixels) {
    // A given data object replaces the clipboard entirely: when it has no bitmap the answer is
    // false, with no second look at the clipboard.
    if (source.data) {
        COleDataObject data;
        // FALSE leaves the caller's reference alone: the wrapper does not release the data object
        // when it goes.
        data.Attach(source.data, FALSE);
        STGMEDIUM m;
        FORMATETC fe;
        fe.cfFormat = CF_BITMAP;
        fe.tymed = TYMED_GDI;
        if (!data.GetData(CF_BITMAP, &m, &fe)) return false;
        // hBitmap is one member of a union and means something only under TYMED_GDI. The pixels
        // are taken before ReleaseStgMedium, which may delete the bitmap.
        const bool ok = m.tymed == TYMED_GDI && SUCCEEDED(qn::os::BitmapPixels(m.hBitmap, pixels));
        ReleaseStgMedium(&m);
        return ok && pixels->width > 0 && pixels->height > 0;
    }
    OpenedClipboard clip(MainWindow(source.document));
    if (!clip.IsOpen()) return false;
    // This handle stays the clipboard's and is not freed here, unlike the medium above.
    auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    return bitmap && SUCCEEDED(qn::os::BitmapPixels(bitmap, pixels)) && pixels->width > 0 && pixels->height > 0;
}

// Tells only that a text format is offered, not that the text has content; FindText reads it
// later. The clipboard query needs no opened clipboard.
bool HasText(const PasteSource& source) {
    if (source.data) {
        COleDataObject data;
        data.Attach(source.data, FALSE);
        // GetGlobalData hands over a block the caller must free; after that only its being null or
        // not is looked at.
        HGLOBAL block = data.GetGlobalData(CF_UNICODETEXT);
        if (block) GlobalFree(block);
        return block != nullptr;
    }
    return IsClipboardFormatAvailable(CF_TEXT) || IsClipboardFormatAvailable(CF_UNICODETEXT);
}

// The text to paste and whether it is the application's multi-line text.
bool FindText(const PasteSource& source, std::wstring* text, bool* multiLine) {
    *multiLine = false;
    if (source.data) {
        COleDataObject data;
        data.Attach(source.data, FALSE);
        qn::os::GlobalBlock block(data.GetGlobalData(CF_UNICODETEXT));
        if (!block) return false;
        *text = ReadGlobalText(block.Get());
        return true;
    }
    // Windows gives the same number for the same format name in every process, so registering here
    // finds what another instance copied.
    const UINT mtext = RegisterClipboardFormatW(kMultiLineTextFormat);
    OpenedClipboard clip(MainWindow(source.document));
    if (!clip.IsOpen()) return false;
    // Tried before plain text, since a clipboard may carry both and only this format sets the
    // multi-line flag.
    if (HGLOBAL block = GetClipboardData(mtext)) {
        *multiLine = true;
        *text = ReadGlobalText(block);
        return true;
    }
    // Windows converts CF_TEXT to this format on request, so 8-bit text is read here too.
    HGLOBAL block = GetClipboardData(CF_UNICODETEXT);
    if (!block) return false;
    *text = ReadGlobalText(block);
    return true;
}

}  // namespace

std::wstring NewEmbeddedImageName() {
    GUID id{};
    CoCreateGuid(&id);
    // The braced form takes 38 characters and a terminator, so 64 is ample.
    wchar_t text[64] = {};
    StringFromGUID2(id, text, 64);
    std::wstring digits;
    for (const wchar_t* c = text; *c; ++c)
        if (*c != L'-' && *c != L'{' && *c != L'}') digits.push_back(*c);
    // Drops the first of the 32 digits.
    return digits.size() > 31 ? digits.substr(digits.size() - 31) : digits;
}

// Fractions of a pixel are cut off before the division: 300.9 pixels at 150 dpi count as 300 and
// give 300 / 150 * 25.4 = 50.8 mm.
void BitmapSizeMillimetres(double x, double y, double xDpi, double yDpi, double* width, double* height) {
    // Written as a negated test so that NaN gets the default as well.
    if (!(xDpi > 0)) xDpi = kDefaultBitmapDpi;
    if (!(yDpi > 0)) yDpi = kDefaultBitmapDpi;
    *width = static_cast<double>(static_cast<long long>(x)) / xDpi * 25.4;
    *height = static_cast<double>(static_cast<long long>(y)) / yDpi * 25.4;
}

std::wstring ReadGlobalText(HGLOBAL block) {
    std::wstring out;
    // GlobalSize may exceed the size asked for at allocation, so the terminator, when present, is
    // what ends the text.
    const std::size_t size = block ? GlobalSize(block) : 0;
    qn::os::GlobalLockGuard<const std::uint8_t> bytes(block);
    if (!bytes) return out;
    // Needs both bytes of a unit: with 5 bytes it reads at 0 and 2 and leaves the last one out.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        // Low byte first: 0x41, 0x00 gives 0x0041.
        const wchar_t c = static_cast<wchar_t>(bytes.Get()[i] | bytes.Get()[i + 1] << 8);
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

// "ab \r\n" becomes "ab"; a text of white space alone becomes empty.
std::wstring TrimTrailingSpace(std::wstring_view text) {
    std::size_t end = text.size();
    while (end > 0 && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
    return std::wstring(text.substr(0, end));
}

HRESULT PrepareBitmapImage(PasteState& state, IQnDbImage* image) {
    if (!image) return E_POINTER;
    const std::wstring name = NewEmbeddedImageName();
    const std::wstring path = L"C:\\" + name + L".bmp";
    image->SetName(qn::Bstr(name).Get());
    image->put_Path(qn::Bstr(path).Get());
    image->put_RelativePath(qn::Bstr(path).Get());
    image->put_LoadedFlag(VARIANT_TRUE);
    image->put_EmbedFlag(VARIANT_TRUE);
    image->put_RelativeFlag(VARIANT_FALSE);
    image->GetByteByImage();
    LONG x = 0, y = 0;
    // The zeros matter: a resolution the image does not supply stays 0, and BitmapSizeMillimetres
    // then uses its default.
    double xDpi = 0, yDpi = 0;
    image->CalResample(&x, &y);
    image->GetXDPI(&xDpi);
    image->GetYDPI(&yDpi);
    BitmapSizeMillimetres(x, y, xDpi, yDpi, &state.imageWidth, &state.imageHeight);
    return S_OK;
}

void SizeOleEntityFromItem(PasteState& state, IQnDbOleEntity* entity, IQnOleClientItem* item, IQnGiDevice* device) {
    if (!entity) return;
    state.pending = QueryTo<IQnDbObject>(entity);
    // An extent of 2540 is one inch, so 96 device units; with k = 0.5 the width becomes 48.
    // Without an item the extent is 0 and the rectangle shrinks to its corner.
    LONG cx = 0, cy = 0;
    if (item) item->GetCachedExtent(&cx, &cy);
    // HIMETRIC (0.01 mm) to device units of the screen.
    const double width = cx * kScreenDpi / 2540.0, height = cy * kScreenDpi / 2540.0;
    double left = 0, top = 0, right = 0, bottom = 0;
    entity->GetItemRect(&left, &top, &right, &bottom);
    double k = 1.0;
    // A failed or non-positive conversion falls back to 1, so the size can't turn negative or
    // vanish through k.
    if (device && (FAILED(device->DPToWPX(1.0, &k)) || !(k > 0))) k = 1.0;
    state.oleWidth = width * k;
    state.oleHeight = height * k;
    // World y grows upward, so the lower edge is top minus height.
    entity->SetItemRect(left, top, left + width * k, top - height * k);
}

bool CreatePendingOleItem(PasteState& state, const PasteSource& source,
                          const std::function<bool(IQnOleClientItem*)>& make) {
    ComPtr<IQnDbOleEntity> entity;
    if (FAILED(CreateOleEntity(&entity))) return false;
    entity->SetClientItemClass(qn::Bstr(kPastedClientItemClass).Get());
    entity->AttachDocument(ActiveOleContainer(MainWindow(source.document)));
    ComPtr<IQnOleClientItem> item;
    // make runs only with a real item. On failure the state's pending entity has not been touched,
    // which lets PasteBitmapOrText go on to text.
    if (FAILED(entity->GetClientItem(&item)) || !item || !make(item)) {
        entity->AttachDocument(nullptr);
        return false;
    }
    // From here the state holds the entity, still attached to the document. Whoever places it must
    // clear pending before calling ReleasePendingEntity, or the placed entity is detached.
    SizeOleEntityFromItem(state, entity, item, source.device);
    return true;
}

bool CreateOleItemFromClipboard(PasteState& state, const PasteSource& source) {
    return CreatePendingOleItem(state, source, [&](IQnOleClientItem* item) {
        // A given data object gets no static-picture attempt; that fallback is for the clipboard
        // alone.
        if (source.data) return SUCCEEDED(qn::frame::CreateOleItemFromData(item, source.data));
        ComPtr<IDataObject> data;
        if (FAILED(OleGetClipboard(&data)) || !data) return false;
        return SUCCEEDED(qn::frame::CreateOleItemFromData(item, data)) ||
               SUCCEEDED(qn::frame::CreateStaticOleItemFromData(item, data));
    });
}

void ReleasePendingEntity(PasteState& state) {
    // Detached before the reference is dropped, as that may be the last one. A pending text fails
    // the query and is simply let go.
    if (auto ole = QueryTo<IQnDbOleEntity>(state.pending.Get())) ole->AttachDocument(nullptr);
    state.pending = nullptr;
}

bool PasteBitmapOrText(PasteState& state, const PasteSource& source) {
    // imageDef is written only on success, so this flag tells whether it belongs to the current
    // call.
    state.bitmap = false;
    qn::os::ClipBitmap pixels;
    if (FindBitmap(source, &pixels)) {
        ComPtr<IQnDbImage> image;
        // A failure in this chain does not end the paste; the object and text attempts still
        // follow.
        if (SUCCEEDED(CreateKernelObject<IQnDbImage>(QNKINDLIST_DRAFT, DbKindImageDefinition, nullptr, &image)) &&
            SUCCEEDED(image->FromBitmap(static_cast<LONG>(pixels.width), static_cast<LONG>(pixels.height),
                                        pixels.bgra.data())) &&
            SUCCEEDED(PrepareBitmapImage(state, image))) {
            state.imageDef = image;
            state.bitmap = true;
        }
    }
    state.text = HasText(source);
    // An object wins over text, so the text flag may be set while the pending entity is an OLE
    // one.
    if (CreateOleItemFromClipboard(state, source)) return true;
    std::wstring text;
    bool multiLine = false;
    if (!FindText(source, &text, &multiLine) || text.empty()) return false;
    return SUCCEEDED(PasteText(state, source.db, TrimTrailingSpace(text), multiLine));
}

}  // namespace qn::clip
