// The OLE dialogs as models on the dialog base: Insert Object, Convert, Links and Object
// Properties.
#include <cmath>
#include <cwctype>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/frame/clipboard.h"
#include "qn/frame/ole.h"
#include "qn/os/dataobject.h"
#include "qn/os/paths.h"
#include "qn/ui/service.h"

using qn::frame::OleObjectClass;

namespace {

// Works on its own copy. Text made only of white space is emptied by the first loop, and the
// substr at index 0 then returns an empty string.
std::wstring Trim(std::wstring s) {
    while (!s.empty() && std::iswspace(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && std::iswspace(s[i])) ++i;
    return s.substr(i);
}

// The table of known classes comes first, then the fixed text for the null class, and last the
// GUID itself as text, so that an unknown class still shows something.
std::wstring ClassName(REFCLSID clsid) {
    if (auto c = qn::frame::FindOleObjectClass(clsid)) return c->name;
    return clsid == GUID_NULL ? std::wstring(L"Picture (static)") : qn::GuidToString(clsid);
}

std::wstring TypeName(IQnOleClientItem* item) {
    // The item type is tested before the class, so a static item gets this text whatever class it
    // reports.
    if (qn::frame::OleItemType(item) == QNOLEITEM_STATIC) return L"Picture (static)";
    return ClassName(qn::frame::OleItemClass(item));
}

}  // namespace

// --- Insert Object -------------------------------------------------------------------------
COleInsertDialog::COleInsertDialog(DWORD flags, qn::ui::Dialog* parent) : Dialog(IDD, parent) {
    // The flags are only stored here; OnInitDialog turns them into the starting choice of the
    // radio buttons and the Link box.
    m_io.dwFlags = flags;
    SetWindowText(L"Insert Object");
    AddRadio(IDC_CREATE_NEW, true, L"Create New");
    AddRadio(IDC_CREATE_FROM_FILE, false, L"Create from File");
    AddListBox(IDC_OBJECT_TYPES);
    AddEdit(IDC_FILE);
    AddButton(IDC_BROWSE, L"Browse...");
    AddCheck(IDC_LINK, L"Link");
    AddStatic(IDC_RESULT);
    AddButton(IDOK, L"OK");
    AddButton(IDCANCEL, L"Cancel");
    On(IDC_CREATE_NEW, BN_CLICKED, [this] { UpdateControls(); });
    On(IDC_CREATE_FROM_FILE, BN_CLICKED, [this] { UpdateControls(); });
    On(IDC_LINK, BN_CLICKED, [this] { UpdateControls(); });
    On(IDC_OBJECT_TYPES, LBN_SELCHANGE, [this] { UpdateControls(); });
    On(IDC_OBJECT_TYPES, LBN_DBLCLK, [this] { OnOK(); });
    On(IDC_BROWSE, BN_CLICKED, [this] { OnBrowse(); });
}

// The list rows and offered_ are filled in the same order, and the other methods use the selected
// row as an index into offered_. Anything that reorders one must reorder the other.
BOOL COleInsertDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    // The classes offered: every insertable class but those the caller excludes.
    offered_.clear();
    for (auto& c : qn::frame::OleObjectClasses()) {
        bool excluded = false;
        // Stops at the first match. A null exclusion array excludes nothing, whatever the count
        // says.
        for (UINT i = 0; m_io.lpClsidExclude && i < m_io.cClsidExclude && !excluded; ++i)
            excluded = m_io.lpClsidExclude[i] == c.clsid;
        if (!excluded) offered_.push_back(c);
    }
    auto* list = List(IDC_OBJECT_TYPES);
    list->ResetContent();
    for (auto& c : offered_) list->AddString(c.name);
    if (!offered_.empty()) list->SetCurSel(0);
    const bool fromFile = (m_io.dwFlags & IOF_SELECTCREATEFROMFILE) != 0;
    CheckRadioButton(IDC_CREATE_NEW, IDC_CREATE_FROM_FILE, fromFile ? IDC_CREATE_FROM_FILE : IDC_CREATE_NEW);
    CheckDlgButton(IDC_LINK, (m_io.dwFlags & IOF_CHECKLINK) ? BST_CHECKED : BST_UNCHECKED);
    // Comes last because it reads the row, the radio choice and the Link box set just above.
    UpdateControls();
    return TRUE;
}

// Derives the enabled state and the result text from the current choices alone, so any handler can
// call it after any change.
void COleInsertDialog::UpdateControls() {
    const bool fromFile = IsDlgButtonChecked(IDC_CREATE_FROM_FILE) != 0;
    List(IDC_OBJECT_TYPES)->EnableWindow(!fromFile);
    Edit(IDC_FILE)->EnableWindow(fromFile);
    Button(IDC_BROWSE)->EnableWindow(fromFile);
    // Disabling the box does not clear its tick. OnOK therefore reads it only when inserting from
    // a file.
    Button(IDC_LINK)->EnableWindow(fromFile);
    std::wstring result;
    if (!fromFile) {
        const int row = List(IDC_OBJECT_TYPES)->GetCurSel();
        // With no row selected the text stays empty, which also keeps -1 from being used as an
        // index.
        if (row >= 0) result = L"Inserts a new " + offered_[static_cast<std::size_t>(row)].name + L" object.";
    } else if (IsDlgButtonChecked(IDC_LINK)) {
        result = L"Inserts a picture of the file that stays linked to it: changes to the file show in the drawing.";
    } else {
        result = L"Inserts the contents of the file as an object.";
    }
    SetDlgItemText(IDC_RESULT, result);
}

void COleInsertDialog::OnBrowse() {
    qn::ui::FileRequest req;
    req.open = true;
    req.flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    // Each filter is a label and a pattern divided by a bar; a double bar ends the list.
    req.filter = L"All files (*.*)|*.*||";
    req.title = L"Browse";
    req.fileName = Trim(GetDlgItemText(IDC_FILE));
    qn::ui::FileResult res;
    // Cancelling leaves the typed path alone. Of several chosen paths only the first is taken.
    if (qn::ui::ChooseFile(req, &res) && !res.paths.empty()) SetDlgItemText(IDC_FILE, res.paths.front());
}

// Checks the input before it stores anything. Bad input shows a message and returns without
// EndDialog, so the dialog stays open. CreateItem later works from the class, path and selection
// stored here.
void COleInsertDialog::OnOK() {
    if (IsDlgButtonChecked(IDC_CREATE_FROM_FILE)) {
        const std::wstring path = Trim(GetDlgItemText(IDC_FILE));
        if (path.empty() || !qn::frame::OleFileExists(path)) {
            qn::ui::MessageBoxText(path.empty() ? std::wstring(L"Name the file to insert.")
                                                : L"The file \"" + path + L"\" does not exist.",
                                   L"Insert Object", MB_OK | MB_ICONWARNING);
            GotoDlgCtrl(IDC_FILE);
            return;
        }
        path_ = path;
        // The class follows from the file; the row selected in the disabled list plays no part.
        clsid_ = qn::frame::OleClassForFile(path).clsid;
        selection_ = IsDlgButtonChecked(IDC_LINK) ? linkToFile : insertFromFile;
    } else {
        const int row = List(IDC_OBJECT_TYPES)->GetCurSel();
        if (row < 0 || static_cast<std::size_t>(row) >= offered_.size()) {
            qn::ui::MessageBoxText(L"Choose a type of object.", L"Insert Object", MB_OK | MB_ICONWARNING);
            return;
        }
        clsid_ = offered_[static_cast<std::size_t>(row)].clsid;
        // Drops a path that an earlier OK may have stored, as a new object has no file.
        path_.clear();
        selection_ = createNewItem;
    }
    EndDialog(IDOK);
}

// Call after the dialog has ended with OK. A new object starts with no native data and a zero
// size, while the two file choices share one helper and differ only in the link flag.
BOOL COleInsertDialog::CreateItem(IQnOleClientItem* item) {
    if (!item) return FALSE;
    HRESULT hr = selection_ == createNewItem ? item->CreateEmbedded(clsid_, nullptr, 0, 0, 0)
                                             : qn::frame::CreateOleItemFromFile(item, path_, selection_ == linkToFile);
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

// --- Convert -----------------------------------------------------------------------------
COleConvertDialog::COleConvertDialog(IQnOleClientItem* item, DWORD, const CLSID* classId, qn::ui::Dialog* parent)
    : Dialog(IDD, parent), item_(item), current_(classId ? *classId : qn::frame::OleItemClass(item)) {
    SetWindowText(L"Convert");
    AddStatic(IDC_CURRENT_TYPE);
    AddRadio(IDC_CONVERT_TO, true, L"Convert to");
    // Disabled for good: OnInitDialog always checks the other button, so conversion is the only
    // choice.
    AddRadio(IDC_ACTIVATE_AS, false, L"Activate as").EnableWindow(false);
    AddListBox(IDC_TYPES);
    AddButton(IDOK, L"OK");
    AddButton(IDCANCEL, L"Cancel");
    On(IDC_TYPES, LBN_DBLCLK, [this] { OnOK(); });
}

BOOL COleConvertDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    SetDlgItemText(IDC_CURRENT_TYPE, L"Current type: " + ClassName(current_));
    CheckRadioButton(IDC_CONVERT_TO, IDC_ACTIVATE_AS, IDC_CONVERT_TO);
    // The classes that take the object's file, but its own.
    const std::wstring file = qn::frame::OleItemFileName(item_);
    offered_.clear();
    for (auto& c : qn::frame::OleObjectClasses())
        if (c.fromFile && c.clsid != current_ && !file.empty() && qn::frame::OleClassTakesFile(c, file))
            offered_.push_back(c);
    auto* list = List(IDC_TYPES);
    list->ResetContent();
    for (auto& c : offered_) list->AddString(c.name);
    if (!offered_.empty()) list->SetCurSel(0);
    return TRUE;
}

// Having no row is not an error here. The dialog still ends with IDOK but records that no
// conversion was chosen, so a caller has to look at the selection and not only at the dialog's
// result.
void COleConvertDialog::OnOK() {
    const int row = List(IDC_TYPES)->GetCurSel();
    if (row >= 0 && static_cast<std::size_t>(row) < offered_.size()) {
        chosen_ = offered_[static_cast<std::size_t>(row)].clsid;
        selection_ = convertItem;
    } else {
        chosen_ = current_;
        selection_ = noConversion;
    }
    EndDialog(IDOK);
}

// Rebuilds the item in place under the chosen class. Static items match neither branch, keep
// E_FAIL and give FALSE, as do a null item and a class the item already has.
BOOL COleConvertDialog::DoConvert(IQnOleClientItem* item) {
    if (!item || selection_ != convertItem || chosen_ == qn::frame::OleItemClass(item)) return FALSE;
    LONG cx = 0, cy = 0;
    // Read before the item is recreated, so that the converted object can be given the size it
    // had.
    item->GetCachedExtent(&cx, &cy);
    HRESULT hr = E_FAIL;
    const LONG type = qn::frame::OleItemType(item);
    if (type == QNOLEITEM_LINKED) {
        qn::Bstr path;
        item->get_LinkPath(path.Out());
        hr = item->CreateLinked(chosen_, path.Get(), cx, cy);
        // The outcome of the update is ignored: once the link has been recreated, the conversion
        // counts as done even if the file cannot be read.
        if (SUCCEEDED(hr)) qn::frame::UpdateOleLink(item);
    } else if (type == QNOLEITEM_EMBEDDED) {
        // The bytes are held in a local, as the next call writes them back into the very item they
        // came from.
        const auto data = qn::frame::OleItemNativeData(item);
        hr = item->CreateEmbedded(chosen_, data.data(), static_cast<ULONG>(data.size()), cx, cy);
    }
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

// --- Links -------------------------------------------------------------------------------
COleLinksDialog::COleLinksDialog(COleDocument* document, CView* view, DWORD, qn::ui::Dialog* parent)
    : Dialog(IDD, parent), document_(document), view_(view) {
    SetWindowText(L"Links");
    auto& list = AddListView(IDC_LINKS);
    list.InsertColumn(0, L"Source", 240);
    list.InsertColumn(1, L"Type", 120);
    list.InsertColumn(2, L"Update", 80);
    AddButton(IDC_UPDATE_NOW, L"Update Now");
    AddButton(IDC_OPEN_SOURCE, L"Open Source");
    AddButton(IDC_CHANGE_SOURCE, L"Change Source...");
    AddButton(IDC_BREAK_LINK, L"Break Link");
    AddButton(IDCANCEL, L"Close");
    On(IDC_UPDATE_NOW, BN_CLICKED, [this] { OnUpdateNow(); });
    On(IDC_OPEN_SOURCE, BN_CLICKED, [this] { OnOpenSource(); });
    On(IDC_CHANGE_SOURCE, BN_CLICKED, [this] { OnChangeSource(); });
    On(IDC_BREAK_LINK, BN_CLICKED, [this] { OnBreakLink(); });
    On(IDC_LINKS, NM_DBLCLK, [this] { OnOpenSource(); });
}

BOOL COleLinksDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    Fill();
    return TRUE;
}

// Rebuilds links_ and the rows together. The handlers use a row number directly as an index into
// links_, so the list must not be sorted on its own. Without a document, or with no linked items,
// the list is empty and the action buttons are disabled.
void COleLinksDialog::Fill() {
    links_.clear();
    if (document_)
        for (auto& item : document_->GetClientItems())
            if (qn::frame::OleItemType(item) == QNOLEITEM_LINKED) links_.push_back(item);
    auto* list = ListView(IDC_LINKS);
    list->DeleteAllItems();
    for (std::size_t i = 0; i < links_.size(); ++i) {
        qn::Bstr path;
        links_[i]->get_LinkPath(path.Out());
        const int row = list->InsertItem(static_cast<int>(i), path.Str());
        list->SetItemText(row, 1, TypeName(links_[i]));
        list->SetItemText(row, 2, L"Automatic");
        list->SetItemData(row, i);
    }
    const bool any = !links_.empty();
    for (UINT id : {IDC_UPDATE_NOW, IDC_OPEN_SOURCE, IDC_CHANGE_SOURCE, IDC_BREAK_LINK})
        GetDlgItem(id)->EnableWindow(any);
}

// Asks the user to choose a link when nothing is selected, so callers need no message of their
// own.
std::vector<int> COleLinksDialog::SelectedRows() const {
    std::vector<int> rows;
    auto* list = ListView(IDC_LINKS);
    // Passing -1 starts the search at the top, and each later call continues after the row given.
    // With rows 0 and 2 selected the result is 0, 2; a negative answer ends the loop.
    for (int r = list->GetNextSelected(-1); r >= 0; r = list->GetNextSelected(r)) rows.push_back(r);
    if (rows.empty()) qn::ui::MessageBoxText(L"Choose a link first.", L"Links", MB_OK | MB_ICONINFORMATION);
    return rows;
}

void COleLinksDialog::OnUpdateNow() {
    for (int r : SelectedRows()) {
        std::wstring why;
        // A failure is reported and the loop goes on, so one missing file does not keep the other
        // links from being updated.
        if (FAILED(qn::frame::UpdateOleLink(links_[static_cast<std::size_t>(r)], &why)))
            qn::ui::MessageBoxText(why, L"Links", MB_OK | MB_ICONWARNING);
    }
    if (document_) document_->UpdateAllViews(nullptr);
}

void COleLinksDialog::OnOpenSource() {
    for (int r : SelectedRows()) links_[static_cast<std::size_t>(r)]->DoVerb(OLEIVERB_OPEN);
}

void COleLinksDialog::OnChangeSource() {
    auto rows = SelectedRows();
    if (rows.empty()) return;
    // Only the first selected link is changed, even if several are selected.
    IQnOleClientItem* item = links_[static_cast<std::size_t>(rows.front())];
    qn::Bstr old;
    item->get_LinkPath(old.Out());
    qn::ui::FileRequest req;
    req.open = true;
    req.flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    req.filter = L"All files (*.*)|*.*||";
    req.title = L"Change Source";
    req.fileName = old.Str();
    qn::ui::FileResult res;
    if (!qn::ui::ChooseFile(req, &res) || res.paths.empty()) return;
    std::wstring why;
    // The same item is linked anew, so pointers to it held elsewhere still refer to it. On failure
    // the list is not refilled.
    if (FAILED(qn::frame::CreateOleItemFromFile(item, res.paths.front(), true, &why))) {
        qn::ui::MessageBoxText(why, L"Links", MB_OK | MB_ICONWARNING);
        return;
    }
    Fill();
    if (document_) document_->UpdateAllViews(nullptr);
}

void COleLinksDialog::OnBreakLink() {
    auto rows = SelectedRows();
    if (rows.empty()) return;
    if (qn::ui::MessageBoxText(L"Break the selected links? The objects keep their pictures and no longer follow "
                               L"their files.",
                               L"Links", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The row numbers stay valid through the loop because links_ is rebuilt only after it.
    for (int r : rows) {
        IQnOleClientItem* item = links_[static_cast<std::size_t>(r)];
        // Fetched before CreateStatic, which replaces the link this picture belongs to.
        auto pic = qn::frame::OleItemPictureOf(item);
        if (pic.width <= 0 || pic.height <= 0) {
            // No picture yet: a white one, so that the object still shows where it was.
            pic.width = pic.height = 1;
            // One pixel at four bytes: 1 x 1 x 4 matches the four values, in the order blue,
            // green, red, alpha.
            pic.bgra = {255, 255, 255, 255};
        }
        item->CreateStatic(pic.width, pic.height, pic.bgra.data());
    }
    // Items that are now static no longer pass the test for linked ones and drop out of the list.
    Fill();
    if (document_) document_->UpdateAllViews(nullptr);
}

// --- Object Properties ---------------------------------------------------------------------
COlePropertiesDialog::COlePropertiesDialog(IQnOleClientItem* item, UINT scaleMin, UINT scaleMax, qn::ui::Dialog* parent)
    : Dialog(IDD, parent), item_(item), min_(scaleMin), max_(scaleMax) {
    SetWindowText(L"Object Properties");
    AddStatic(IDC_TYPE);
    AddStatic(IDC_SIZE);
    AddStatic(IDC_SOURCE);
    AddEdit(IDC_SCALE, L"100");
    AddCheck(IDC_RELATIVE, L"Relative to original size").SetCheck(BST_CHECKED);
    AddButton(IDC_APPLY, L"Apply");
    AddButton(IDOK, L"OK");
    AddButton(IDCANCEL, L"Cancel");
    On(IDC_APPLY, BN_CLICKED, [this] { Apply(); });
}

// Scales nothing and returns FALSE. Apply ignores the result and keeps the entered value as the
// applied scale.
BOOL COlePropertiesDialog::OnApplyScale(IQnOleClientItem*, int, BOOL) { return FALSE; }

BOOL COlePropertiesDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    SetDlgItemText(IDC_TYPE, TypeName(item_));
    LONG cx = 0, cy = 0;
    // The extent is in hundredths of a millimetre: 2540 by 1270 shows as 25.4 x 12.7 mm. If it
    // cannot be read, the size line is left unset.
    if (item_ && SUCCEEDED(item_->GetCachedExtent(&cx, &cy)))
        SetDlgItemText(IDC_SIZE, fmt::format(L"{:.1f} x {:.1f} mm", cx / 100.0, cy / 100.0));
    SetDlgItemText(IDC_SOURCE, qn::frame::OleItemFileName(item_));
    SetDlgItemText(IDC_SCALE, std::to_wstring(applied_));
    return TRUE;
}

// Accepts a whole number within the limits, both ends included, and returns false after a message
// for anything else, leaving the applied scale as it was.
bool COlePropertiesDialog::Apply() {
    const std::wstring text = Trim(GetDlgItemText(IDC_SCALE));
    long value = -1;
    // Nine digits at most, so the largest value is 999999999, which fits a 32-bit long, and
    // std::stol cannot throw. Empty text, a sign or a decimal point, as in 12.5, fails the digit
    // test.
    bool whole = !text.empty() && text.size() <= 9;
    for (wchar_t c : text) whole = whole && c >= L'0' && c <= L'9';
    if (whole) value = std::stol(text);
    if (!whole || value < static_cast<long>(min_) || value > static_cast<long>(max_)) {
        qn::ui::MessageBoxText(fmt::format(L"Enter a scale from {} to {} per cent.", min_, max_), L"Object Properties",
                               MB_OK | MB_ICONWARNING);
        GotoDlgCtrl(IDC_SCALE);
        return false;
    }
    applied_ = static_cast<int>(value);
    OnApplyScale(item_, applied_, IsDlgButtonChecked(IDC_RELATIVE) ? TRUE : FALSE);
    return true;
}

void COlePropertiesDialog::OnOK() {
    const std::wstring text = Trim(GetDlgItemText(IDC_SCALE));
    // Text equal to the applied scale is not applied twice, so Apply followed by OK scales once.
    // The comparison is by text: with 100 applied, typing 0100 applies 100 again. Bad input keeps
    // the dialog open.
    if (text != std::to_wstring(applied_) && !Apply()) return;
    EndDialog(IDOK);
}

// --- Paste Special ------------------------------------------------------------------------

COlePasteSpecialDialog::COlePasteSpecialDialog(DWORD flags, IDataObject* data, qn::ui::Dialog* parent)
    : Dialog(IDD, parent), flags_(flags), data_(data) {
    // Takes a reference of its own, which the destructor releases. The same Release covers an
    // object that OnInitDialog gets from the clipboard.
    if (data_) data_->AddRef();
    SetWindowText(L"Paste Special");
    AddRadio(IDC_PASTE, true, L"Paste");
    AddRadio(IDC_PASTE_LINK, false, L"Paste Link");
    AddListBox(IDC_FORMATS);
    AddStatic(IDC_RESULT);
    AddButton(IDOK, L"OK");
    AddButton(IDCANCEL, L"Cancel");
    // An entry belongs to either Paste or Paste Link, so changing the button means building the
    // list again.
    On(IDC_PASTE, BN_CLICKED, [this] { Fill(); });
    On(IDC_PASTE_LINK, BN_CLICKED, [this] { Fill(); });
    On(IDC_FORMATS, LBN_SELCHANGE, [this] { UpdateResult(); });
    On(IDC_FORMATS, LBN_DBLCLK, [this] { OnOK(); });
}

COlePasteSpecialDialog::~COlePasteSpecialDialog() {
    if (data_) data_->Release();
}

void COlePasteSpecialDialog::AddFormat(CLIPFORMAT format, DWORD, const std::wstring& nameAndResult, BOOL,
                                       BOOL link) {
    Entry e;
    e.format = format;
    // The text holds the list name and the result line, divided by a line break.
    // "Object\nInserts..." gives the name Object and the rest as the result; without a break the
    // whole text serves as both.
    const auto cut = nameAndResult.find(L'\n');
    e.name = nameAndResult.substr(0, cut);
    e.result = cut == std::wstring::npos ? e.name : nameAndResult.substr(cut + 1);
    e.link = link != FALSE;
    // A default that AddStandardFormats overrides for its own entries right after adding them.
    e.selection = link ? pasteLink : pasteOther;
    entries_.push_back(std::move(e));
}

// The order of the calls is the order in the list, and Fill selects the first row, so an object is
// preferred to a bitmap when both are there.
void COlePasteSpecialDialog::AddStandardFormats(BOOL enableLink) {
    const auto embed = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(QN_CLIPFORMAT_EMBED_SOURCE));
    AddFormat(embed, TYMED_ISTORAGE, L"Object\nInserts the contents of the clipboard as an object.", TRUE, FALSE);
    // Changes the entry just added, so it must directly follow its AddFormat call.
    entries_.back().selection = pasteNormal;
    if (enableLink) {
        const auto linkSource = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Link Source"));
        AddFormat(linkSource, TYMED_ISTREAM, L"Linked object\nInserts a link to the contents of the clipboard.",
                  TRUE, TRUE);
    }
    AddFormat(CF_BITMAP, TYMED_GDI, L"Picture (Bitmap)\nInserts the contents of the clipboard as a picture.", TRUE,
              FALSE);
    entries_.back().selection = pasteStatic;
}

// Reads the class from the storage of the embedded object and looks it up among the excluded ones.
// When the data cannot be fetched or the class cannot be read, the answer is false and the entry
// stays on offer.
bool COlePasteSpecialDialog::Excluded(IDataObject* data) const {
    if (excluded_.empty()) return false;
    STGMEDIUM m;
    FORMATETC fe;
    fe.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(QN_CLIPFORMAT_EMBED_SOURCE));
    fe.tymed = TYMED_ISTORAGE;
    if (FAILED(data->GetData(&fe, &m))) return false;
    CLSID clsid{};
    const bool read = m.tymed == TYMED_ISTORAGE && m.pstg && SUCCEEDED(ReadClassStg(m.pstg, &clsid));
    // Comes after the class id has been copied out, because the storage must not be used once the
    // medium is released. It runs whether or not the class could be read.
    ReleaseStgMedium(&m);
    if (!read) return false;
    for (const CLSID& c : excluded_)
        if (c == clsid) return true;
    return false;
}

void COlePasteSpecialDialog::Fill() {
    const bool link = IsDlgButtonChecked(IDC_PASTE_LINK) != 0;
    offered_.clear();
    if (data_) {
        COleDataObject reader;
        // FALSE leaves the reference with the dialog; the reader must not release data_ when it
        // goes out of scope.
        reader.Attach(data_, FALSE);
        const auto embed = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(QN_CLIPFORMAT_EMBED_SOURCE));
        for (const Entry& e : entries_) {
            if (e.link != link || !reader.IsDataAvailable(e.format)) continue;
            // An object of an excluded class is neither embedded nor linked.
            if ((e.format == embed || e.link) && Excluded(data_)) continue;
            offered_.push_back(e);
        }
    }
    auto* list = List(IDC_FORMATS);
    list->ResetContent();
    for (const Entry& e : offered_) list->AddString(e.name);
    if (!offered_.empty()) list->SetCurSel(0);
    // The rows have been replaced, so the result line has to be derived again, also when the list
    // is now empty.
    UpdateResult();
}

void COlePasteSpecialDialog::UpdateResult() {
    const int row = List(IDC_FORMATS)->GetCurSel();
    SetDlgItemText(IDC_RESULT, row >= 0 && static_cast<std::size_t>(row) < offered_.size()
                                   ? offered_[static_cast<std::size_t>(row)].result
                                   : std::wstring());
}

BOOL COlePasteSpecialDialog::OnInitDialog() {
    Dialog::OnInitDialog();
    // The clipboard is read only if the constructor was given no data. Should there still be none,
    // the list stays empty and OnOK refuses to close the dialog.
    if (!data_) OleGetClipboard(&data_);
    // Paste Link is offered only when some link entry is there.
    bool anyLink = false;
    if (data_) {
        COleDataObject reader;
        reader.Attach(data_, FALSE);
        for (const Entry& e : entries_) anyLink = anyLink || (e.link && reader.IsDataAvailable(e.format));
    }
    Button(IDC_PASTE_LINK)->EnableWindow(anyLink);
    // The flag asking for Paste Link counts only if a link format is available; otherwise the
    // dialog starts with Paste.
    const bool link = anyLink && (flags_ & PSF_SELECTPASTELINK) != 0;
    CheckRadioButton(IDC_PASTE, IDC_PASTE_LINK, link ? IDC_PASTE_LINK : IDC_PASTE);
    // Has to follow the choice of the radio button, which decides the entries Fill offers.
    Fill();
    return TRUE;
}

void COlePasteSpecialDialog::OnOK() {
    const int row = List(IDC_FORMATS)->GetCurSel();
    if (row < 0 || static_cast<std::size_t>(row) >= offered_.size()) {
        qn::ui::MessageBoxText(L"Choose a form to paste.", L"Paste Special", MB_OK | MB_ICONWARNING);
        return;
    }
    // Stored as a copy, so the choice does not depend on offered_, which Fill clears.
    chosen_ = offered_[static_cast<std::size_t>(row)];
    EndDialog(IDOK);
}

// Call after OK. The kind of the chosen entry decides whether an object or link is tried first or
// a picture is made straight away.
BOOL COlePasteSpecialDialog::CreateItem(IQnOleClientItem* item) {
    if (!item || !data_) return FALSE;
    HRESULT hr = E_FAIL;
    if (chosen_.selection == pasteNormal || chosen_.selection == pasteLink)
        hr = qn::frame::CreateOleItemFromData(item, data_);
    // Reached with the initial E_FAIL for picture and other entries, and also when making the
    // object or link failed. A paste as an object can therefore end as a static picture and still
    // return TRUE.
    if (FAILED(hr)) hr = qn::frame::CreateStaticOleItemFromData(item, data_);
    return SUCCEEDED(hr) ? TRUE : FALSE;
}
