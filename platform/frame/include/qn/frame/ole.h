// The class library's OLE services on this system, where no object server is installed:
//
//   - the kinds of objects that can be inserted: this host's own (the packager, which
//     takes any file, pictures and text documents), and classes the registry marks
//     insertable (HKEY_CLASSES_ROOT\CLSID\{...}\Insertable, named by the key's default
//     value), which can only be made new;
//   - client items made from a file, embedded (the file's name and bytes are the item's
//     native data) or linked (the item names the file), with the file's picture when it is
//     an image;
//   - the verb server the main window installs (qn::kernel::SetOleVerbServer): a verb of
//     an object opens the object's file with the desktop's program for it, only after the
//     user agreed, and only a file that exists: a linked item's file, or a copy of an
//     embedded item's file in a private temporary folder. Nothing named by the class id an
//     item stores is ever started; an item of a class this system does not know, or with
//     no file, opens nothing and says so;
//   - the Insert Object, Convert, Links and Object Properties dialogs, as models on the
//     dialog base (their controls are their own; they run with DoModal while the resource
//     library is current, as every dialog does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn/frame/frame.h"
#include "qn/kernel/ole.h"
#include "qn/os/dataobject.h"
#include "qn/ui/dialog.h"

namespace qn::frame {

// The host's own object classes.
constexpr CLSID CLSID_QnOlePackage = qn::guid("{0003000C-0000-0000-C000-000000000046}");
constexpr CLSID CLSID_QnOlePicture = qn::guid("{8D2F61C4-37A9-4E05-B1D8-6C4E0A93F275}");
constexpr CLSID CLSID_QnOleTextDocument = qn::guid("{2B7E9D13-C58A-4F60-9E24-A1D35F8C0B46}");

struct OleObjectClass {
    CLSID clsid{};
    std::wstring name;                     // as the dialogs show it
    std::vector<std::wstring> extensions;  // files it is made from (lower case, with the dot)
    bool anyFile = false;                  // made from any file (the packager)
    bool picture = false;                  // shows its file's image
    bool fromFile = false;                 // can be made from a file (false: only new)
};

// Every insertable class: the host's own in a fixed order, then the registry's in key
// order (one that repeats a class id before it is left out).
std::vector<OleObjectClass> OleObjectClasses();
std::optional<OleObjectClass> FindOleObjectClass(REFCLSID clsid);
// The class a file becomes: the first of the host's classes that lists its extension
// (compared without case), else the packager.
OleObjectClass OleClassForFile(std::wstring_view path);
// Whether a class takes a file of this name (its extension, or any file).
bool OleClassTakesFile(const OleObjectClass& cls, std::wstring_view name);

// What an item holds, read out: its kind (QNOLEITEM_*), class id, linked file, copies of
// its native data and of its picture (BGRA rows from the top). A null item holds nothing.
LONG OleItemType(IQnOleClientItem* item);
CLSID OleItemClass(IQnOleClientItem* item);
std::wstring OleItemLink(IQnOleClientItem* item);
std::vector<std::uint8_t> OleItemNativeData(IQnOleClientItem* item);
struct OleItemPicture {
    LONG width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};
OleItemPicture OleItemPictureOf(IQnOleClientItem* item);
// Whether a regular file is at the path (a stored path: '\' reads as a separator).
bool OleFileExists(std::wstring_view path);

// The native data of an object made from a file: the file's name and bytes. Unpacking
// data that is no such record answers false (the data are then the file's bytes with no
// name); a record whose lengths do not hold is no record either.
constexpr std::size_t kOlePackedNameMax = 255;  // UTF-16 units
std::vector<std::uint8_t> PackOleFile(std::wstring_view name, const std::vector<std::uint8_t>& bytes);
struct PackedOleFile {
    std::wstring name;
    std::vector<std::uint8_t> bytes;
};
bool UnpackOleFile(const std::vector<std::uint8_t>& data, PackedOleFile* out);

// Makes the item from a file: embedded (its name and bytes, at most QNOLE_MAX_BYTES) or
// linked (its absolute path), of the class the file becomes, with the file's image as its
// picture (at most 1024 pixels on its long side) when the class shows one, and its
// extent: the image's size at its resolution (96 dots an inch when it stores none), else
// an inch square. STG_E_FILENOTFOUND when no regular file is there; the read's failure;
// the item's. *why says what failed.
HRESULT CreateOleItemFromFile(IQnOleClientItem* item, std::wstring_view path, bool link, std::wstring* why = nullptr);
// Reads a linked item's file again for its picture (S_FALSE when its class shows none,
// the picture kept). STG_E_FILENOTFOUND when the file is gone; E_INVALIDARG for an item
// that is not linked.
HRESULT UpdateOleLink(IQnOleClientItem* item, std::wstring* why = nullptr);
// The file a linked item names, or the name an embedded item's file had ("" for none).
std::wstring OleItemFileName(IQnOleClientItem* item);

// The verb server (see above): S_OK when the file was handed to the desktop opener,
// S_FALSE when the user declined or the verb shows nothing (OLEIVERB_HIDE);
// OLE_E_CANT_BINDTOSOURCE for a linked file that is gone, REGDB_E_CLASSNOTREG for an
// embedded object of a class this system does not know, the opener's failure otherwise.
// Every refusal is said in a message box.
constexpr HRESULT OLE_E_CANT_BINDTOSOURCE = static_cast<HRESULT>(0x8004000Au);
HRESULT RunOleVerb(IQnOleClientItem* item, LONG verb);

// Attaches every OLE entity of the drawing (sheets' spaces and block definitions, erased
// ones too, so that undoing an erase finds its item) to the document.
void AttachOleEntities(COleDocument& document, IQnDbDraft* draft);

}  // namespace qn::frame

// --- Insert Object -------------------------------------------------------------------------
constexpr DWORD IOF_SELECTCREATENEW = 0x0002;
constexpr DWORD IOF_SELECTCREATEFROMFILE = 0x0004;
constexpr DWORD IOF_CHECKLINK = 0x0008;

// The dialog's settings the caller may change before DoModal: the classes not to offer.
struct OLEUIINSERTOBJECTW {
    DWORD dwFlags = 0;
    const CLSID* lpClsidExclude = nullptr;
    UINT cClsidExclude = 0;
};

class COleInsertDialog : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 24800,
        IDC_CREATE_NEW = 24810,        // radio
        IDC_CREATE_FROM_FILE = 24811,  // radio
        IDC_OBJECT_TYPES = 24812,      // list of the classes offered
        IDC_FILE = 24813,              // the file's path
        IDC_BROWSE = 24814,            // a file chooser for it
        IDC_LINK = 24815,              // check: link to the file
        IDC_RESULT = 24816,            // static: what OK will do
    };
    enum Selection { createNewItem = 0, insertFromFile = 1, linkToFile = 2 };

    explicit COleInsertDialog(DWORD flags = IOF_SELECTCREATENEW, qn::ui::Dialog* parent = nullptr);

    OLEUIINSERTOBJECTW m_io;

    // After OK: what to make, of which class, from which file.
    UINT GetSelectionType() const { return selection_; }
    CLSID GetClassID() const { return clsid_; }
    std::wstring GetPathName() const { return path_; }
    // The classes the list offered (after OnInitDialog).
    const std::vector<qn::frame::OleObjectClass>& OfferedClasses() const { return offered_; }
    // Makes the item the user asked for: a new embedded object of the class, or one from
    // the file. FALSE when it could not be made.
    BOOL CreateItem(IQnOleClientItem* item);

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void UpdateControls();
    void OnBrowse();
    UINT selection_ = createNewItem;
    CLSID clsid_{};
    std::wstring path_;
    std::vector<qn::frame::OleObjectClass> offered_;
};

// --- Paste Special ------------------------------------------------------------------------
constexpr DWORD PSF_SELECTPASTE = 0x0002;
constexpr DWORD PSF_SELECTPASTELINK = 0x0004;
constexpr DWORD PSF_DISABLEDISPLAYASICON = 0x0010;

// The paste-special dialog: the forms the clipboard (or a given data object) holds, among
// those the caller added, with Paste or Paste Link. Only entries whose format is there are
// listed; a link entry only under Paste Link.
class COlePasteSpecialDialog : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 24820,
        IDC_PASTE = 24821,       // radio
        IDC_PASTE_LINK = 24822,  // radio
        IDC_FORMATS = 24823,     // list of the forms offered
        IDC_RESULT = 24824,      // static: what OK will do
    };
    enum Selection { pasteLink = 1, pasteNormal = 2, pasteStatic = 3, pasteOther = 4 };
    struct Entry {
        CLIPFORMAT format = 0;
        std::wstring name;    // as the list shows it
        std::wstring result;  // what pasting it does
        bool link = false;    // a Paste Link entry
        Selection selection = pasteOther;
    };

    explicit COlePasteSpecialDialog(DWORD flags = PSF_SELECTPASTE, IDataObject* data = nullptr,
                                    qn::ui::Dialog* parent = nullptr);
    ~COlePasteSpecialDialog() override;

    // "name\nresult" (the result after the first line end; the name when there is none).
    void AddFormat(CLIPFORMAT format, DWORD tymed, const std::wstring& nameAndResult, BOOL enableIcon, BOOL link);
    // The object forms: an embedded object ("Embed Source"), a link to it when enabled, a
    // picture (CF_BITMAP, static).
    void AddStandardFormats(BOOL enableLink = TRUE);
    // Classes whose objects are not offered as embedded objects or links.
    void SetExcludedClasses(const std::vector<CLSID>& classes) { excluded_ = classes; }
    DWORD& Flags() { return flags_; }

    // After OnInitDialog: the entries listed; after OK: the one chosen.
    const std::vector<Entry>& OfferedEntries() const { return offered_; }
    UINT GetSelectionType() const { return chosen_.selection; }
    CLIPFORMAT GetSelectedFormat() const { return chosen_.format; }
    // The data object the dialog read (borrowed; null when the clipboard held nothing).
    IDataObject* GetDataObject() const { return data_; }
    // Makes the item the user chose: embedded, linked or a static picture. FALSE when it
    // could not be made.
    BOOL CreateItem(IQnOleClientItem* item);

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void Fill();
    void UpdateResult();
    bool Excluded(IDataObject* data) const;
    DWORD flags_;
    IDataObject* data_ = nullptr;
    std::vector<Entry> entries_, offered_;
    std::vector<CLSID> excluded_;
    Entry chosen_;
};

// --- Convert -----------------------------------------------------------------------------
constexpr DWORD CF_SELECTCONVERTTO = 0x0008;

class COleConvertDialog : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 24801,
        IDC_CURRENT_TYPE = 24820,  // static: the object's type
        IDC_CONVERT_TO = 24821,    // radio
        IDC_ACTIVATE_AS = 24822,   // radio, disabled: no object server activates here
        IDC_TYPES = 24823,         // list of the classes the object can become
    };
    enum Selection { noConversion = 0, convertItem = 1, activateAs = 2 };

    COleConvertDialog(IQnOleClientItem* item, DWORD flags = CF_SELECTCONVERTTO, const CLSID* classId = nullptr,
                      qn::ui::Dialog* parent = nullptr);

    UINT GetSelectionType() const { return selection_; }
    CLSID GetClassID() const { return chosen_; }
    const std::vector<qn::frame::OleObjectClass>& OfferedClasses() const { return offered_; }
    // Makes the item an object of the chosen class, keeping its data or link, extent and
    // picture (a picture class shows its file's image). FALSE when nothing was converted.
    BOOL DoConvert(IQnOleClientItem* item);

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    ComPtr<IQnOleClientItem> item_;
    CLSID current_{};
    UINT selection_ = noConversion;
    CLSID chosen_{};
    std::vector<qn::frame::OleObjectClass> offered_;
};

// --- Links -------------------------------------------------------------------------------
class COleLinksDialog : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 24802,
        IDC_LINKS = 24830,  // list view: source, type, update
        IDC_UPDATE_NOW = 24831,
        IDC_OPEN_SOURCE = 24832,
        IDC_CHANGE_SOURCE = 24833,
        IDC_BREAK_LINK = 24834,
    };

    // The links of the document's items (the linked ones), acted on in place.
    COleLinksDialog(COleDocument* document, CView* view, DWORD flags = 0, qn::ui::Dialog* parent = nullptr);

    // The linked items listed, in the list's order.
    const std::vector<ComPtr<IQnOleClientItem>>& Links() const { return links_; }

    BOOL OnInitDialog() override;

private:
    void Fill();
    std::vector<int> SelectedRows() const;
    void OnUpdateNow();
    void OnOpenSource();
    void OnChangeSource();
    void OnBreakLink();
    COleDocument* document_;
    CView* view_;
    std::vector<ComPtr<IQnOleClientItem>> links_;
};

// --- Object Properties ---------------------------------------------------------------------
class COlePropertiesDialog : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 24803,
        IDC_TYPE = 24840,      // static: the object's type
        IDC_SIZE = 24841,      // static: its extent in millimetres
        IDC_SOURCE = 24842,    // static: the linked file, or the embedded file's name
        IDC_SCALE = 24843,     // edit: the scale in per cent
        IDC_RELATIVE = 24844,  // check: relative to the original size
        IDC_APPLY = 24845,     // applies the scale now
    };

    COlePropertiesDialog(IQnOleClientItem* item, UINT scaleMin = 10, UINT scaleMax = 500,
                         qn::ui::Dialog* parent = nullptr);

    // Called with the scale the user applied (Apply, or OK after a change): a class that
    // scales the object answers TRUE; this one does nothing and answers FALSE.
    virtual BOOL OnApplyScale(IQnOleClientItem* item, int currentScale, BOOL relativeToOriginal);

    UINT ScaleMin() const { return min_; }
    UINT ScaleMax() const { return max_; }
    // The scale applied last (100 until one is).
    int AppliedScale() const { return applied_; }

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    bool Apply();  // false when the scale is not a whole number in range (said in a box)
    ComPtr<IQnOleClientItem> item_;
    UINT min_, max_;
    int applied_ = 100;
};
