// What paste makes of a clipboard that holds no drawing: an image definition from a
// bitmap, an OLE entity with its client item from an object (or a static picture), or a
// text, prepared as the paste's pending entity (clipboard/paste_placement.h places and
// records it).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "clipboard/paste_placement.h"
#include "qn/com.h"
#include "qn/kernel/kernel.h"
#include "qn/os/globalmem.h"

struct IDataObject;

namespace qn::clip {

// The clipboard format of the application's own multi-line text.
constexpr const wchar_t* kMultiLineTextFormat = L"Qarn_2011_Internal_MText_ClipBoardData";
// The client-item class an OLE entity made by paste runs.
constexpr const wchar_t* kPastedClientItemClass = L"CQnDftOleClientItem";
// The resolution a bitmap that names none is sized at, dots per inch.
constexpr double kDefaultBitmapDpi = 150.0;
// Screen resolution of the extent conversion (device units per inch).
constexpr double kScreenDpi = 96.0;

// Where paste reads from: the document (for its window and the host document its OLE
// items belong to), its drafting database, a data object given to the command (read in
// place of the clipboard; may be null) and the view's graphics device (may be null).
struct PasteSource {
    IQnDocument* document = nullptr;
    IQnDbDraft* db = nullptr;
    IDataObject* data = nullptr;
    IQnGiDevice* device = nullptr;
};

// Looks for a bitmap, then an OLE object, then a text, and prepares what it finds: the
// image definition (bitmap flag), the text flag, the pending OLE entity or text. True
// when an OLE entity or a text is pending; a bitmap alone answers false.
bool PasteBitmapOrText(PasteState& state, const PasteSource& source);
// An OLE entity whose client item is made from the given data object or the clipboard
// (an object, else a static picture of its bitmap), made the pending entity and sized
// from its extent. False, the entity detached from the document, when no item can be made.
bool CreateOleItemFromClipboard(PasteState& state, const PasteSource& source);
// The same with the item made by the caller (false: no item, the entity detached).
bool CreatePendingOleItem(PasteState& state, const PasteSource& source,
                          const std::function<bool(IQnOleClientItem*)>& make);
// Names the image definition of a pasted bitmap (an embedded image named by
// NewEmbeddedImageName, path "C:\<name>.bmp"), and takes its size in millimetres.
HRESULT PrepareBitmapImage(PasteState& state, IQnDbImage* image);
// The entity becomes the pending entity; its rectangle keeps its upper left corner and
// takes the item's extent (HIMETRIC at the screen's resolution, times the device's world
// size of a pixel, 1 without a device).
void SizeOleEntityFromItem(PasteState& state, IQnDbOleEntity* entity, IQnOleClientItem* item, IQnGiDevice* device);

// Lets go of the pending entity of a paste that ends without placing it: an OLE entity's
// client item leaves the document it was attached to.
void ReleasePendingEntity(PasteState& state);

// A fresh GUID's 32 hexadecimal digits, the last 31 of them.
std::wstring NewEmbeddedImageName();
// The size in millimetres of x by y pixels at a resolution (0 or less reads 150 dpi).
void BitmapSizeMillimetres(double x, double y, double xDpi, double yDpi, double* width, double* height);
// The text of a global block of UTF-16 units, up to its terminator or the block's end.
std::wstring ReadGlobalText(HGLOBAL block);
// The text without its trailing white space (leading white space kept).
std::wstring TrimTrailingSpace(std::wstring_view text);

}  // namespace qn::clip
