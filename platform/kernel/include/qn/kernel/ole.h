// OLE objects in the drawing: the OLE entity (drafting kind 103) and the client item it
// owns. The item here stands in for an OLE client item: it keeps what an item keeps (the
// object's class id, its native data or the file it is linked to, a picture to show, its
// extent) and answers the calls the commands make, but no object server ever runs in this
// process: a verb is recorded, and handed to the host's verb server when one is installed
// (qn::kernel::SetOleVerbServer), never to a program named by the item's class id.
#pragma once

#include <functional>

#include "qn/com.h"
#include "qn/oleauto.h"
#include "qn/kernel/entity.h"

// What a client item holds.
constexpr LONG QNOLEITEM_NONE = 0;       // nothing yet
constexpr LONG QNOLEITEM_EMBEDDED = 1;   // an object's native data
constexpr LONG QNOLEITEM_LINKED = 2;     // a link to a file
constexpr LONG QNOLEITEM_STATIC = 3;     // a picture only (no object behind it)

// Verbs.
constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;

// A verb asked of an item that has no object behind it (none or static).
constexpr HRESULT OLEOBJ_E_NOVERBS = static_cast<HRESULT>(0x80040180u);

// The bytes an item's native data or picture may hold, at most.
constexpr ULONG QNOLE_MAX_BYTES = 256u << 20;

// The client item of an OLE entity (the same object for the entity's life).
struct IQnOleClientItem : IDispatch {
    virtual HRESULT GetItemType(LONG* type) = 0;                 // QNOLEITEM_*
    virtual HRESULT HasOleObject(VARIANT_BOOL* has) = 0;        // embedded or linked
    virtual HRESULT GetClassID(CLSID* clsid) = 0;               // GUID_NULL for none or static
    // The item's runtime class name (SetClientItemClass of the entity).
    virtual HRESULT get_ClassName(BSTR* name) = 0;
    virtual HRESULT get_LinkPath(BSTR* path) = 0;               // empty unless linked
    // Copies of the native data (VT_UI1 vector, null when none) and of the picture
    // (width, height and 4 bytes a pixel, blue, green, red, alpha, rows from the top).
    virtual HRESULT GetNativeData(SAFEARRAY** bytes) = 0;
    virtual HRESULT GetPicture(LONG* width, LONG* height, SAFEARRAY** bgra) = 0;
    // The object's extent in HIMETRIC (0.01 mm); E_FAIL for an empty item.
    virtual HRESULT GetCachedExtent(LONG* cx, LONG* cy) = 0;
    // The verbs the object offers (VT_BSTR vector, in verb order from 0); none for static.
    virtual HRESULT GetVerbs(SAFEARRAY** names) = 0;
    // Records the verb: S_OK for an embedded or linked object (no server is started),
    // OLEOBJ_E_NOVERBS otherwise.
    virtual HRESULT DoVerb(LONG verb) = 0;
    // The verbs asked so far, and the last (OLEIVERB_PRIMARY before any).
    virtual HRESULT GetVerbLog(LONG* count, LONG* last) = 0;

    // Makes the item: an embedded object of a class with its native data; a link to a
    // file; a static picture. cx, cy: the extent in HIMETRIC (0, 0: from the picture at
    // 96 dots an inch, else 2540 × 2540). E_INVALIDARG for data over QNOLE_MAX_BYTES, an
    // empty path, or a picture of no or too many pixels.
    virtual HRESULT CreateEmbedded(REFCLSID clsid, const BYTE* data, ULONG size, LONG cx, LONG cy) = 0;
    virtual HRESULT CreateLinked(REFCLSID clsid, BSTR path, LONG cx, LONG cy) = 0;
    virtual HRESULT CreateStatic(LONG width, LONG height, const BYTE* bgra) = 0;
    // The picture shown for the object (its presentation; replaces the one held).
    virtual HRESULT SetPicture(LONG width, LONG height, const BYTE* bgra) = 0;
    // Empties the item.
    virtual HRESULT Delete() = 0;
};
QN_DEFINE_IID(IQnOleClientItem, "{E46A1C2B-7F05-4D93-8A3E-2B9C5D7F1604}")

// The client items of a document (the host's OLE document answers it): an entity attached
// to the document puts its item there, and takes it out when it is detached, attached
// elsewhere or destroyed. An item is there once however often it is added.
struct IQnOleContainer : IUnknown {
    virtual HRESULT AddItem(IQnOleClientItem* item) = 0;
    virtual HRESULT RemoveItem(IQnOleClientItem* item) = 0;
};
QN_DEFINE_IID(IQnOleContainer, "{5C1E8B27-3A94-4F6D-B0C2-7E19D4A8F356}")

// OLE entity (drafting kind 103): a client item shown on a rectangle of the drawing
// (left, top, right, bottom in world coordinates, top above bottom).
struct IQnDbOleEntity : IQnDbEntity {
    virtual HRESULT SetClientItemClass(BSTR name) = 0;
    virtual HRESULT GetClientItem(IQnOleClientItem** item) = 0;
    // Notes the document the item belongs to (by identity, not held: the document owns
    // the drawing, not the other way round); null detaches. When the document answers
    // IQnOleContainer, the item joins it (and leaves the container it was in before);
    // that container is held (it is the document's small item list, not the document).
    virtual HRESULT AttachDocument(IUnknown* document) = 0;
    virtual HRESULT IsAttachedTo(IUnknown* document, VARIANT_BOOL* attached) = 0;
    // The item's DoVerb (the view plays no part here); Activate is the same.
    virtual HRESULT DoVerb(LONG verb, IUnknown* view) = 0;
    virtual HRESULT Activate(LONG verb, IUnknown* view) = 0;
    virtual HRESULT GetItemClassID(CLSID* clsid) = 0;
    virtual HRESULT GetItemRect(double* left, double* top, double* right, double* bottom) = 0;
    virtual HRESULT SetItemRect(double left, double top, double right, double bottom) = 0;
};
QN_DEFINE_IID(IQnDbOleEntity, "{7A4D3E90-B12C-4C58-9F6E-0D8A2B4C6E17}")

namespace qn::kernel {
// What carries out a verb of an embedded or linked item after DoVerb recorded it: the
// host's application installs it. It answers for DoVerb; without one a verb is only
// recorded (S_OK). Installing returns the one it replaces; null removes it.
using OleVerbServer = std::function<HRESULT(IQnOleClientItem* item, LONG verb)>;
OleVerbServer SetOleVerbServer(OleVerbServer server);
}  // namespace qn::kernel
