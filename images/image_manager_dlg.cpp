/*
 * Shows the drawing's live image definitions in a grid, one row each, and lets the user toggle the
 * embedded and relative states or detach a definition. Filling copies each definition's state into
 * the cells, and later edits change the cells and the row list. OK writes changed relative paths
 * to the definitions; the caller then gets the rest by comparing the grid with the definitions
 * through the two Collect methods. That comparison needs the rows, so ReleaseRowDefinitions must
 * come after it. Grid row r always stands for rows_[r - 1], because row 0 is the header.
 */
#include "image_manager_dlg.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "framework/resource_guard.h"
#include "image_helpers.h"
#include "image_insert_dialogs.h"
#include "qn/comtypes.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"

namespace qn::images {

namespace {

// Stored as item data of the embedded cell of a row whose definition is placed somewhere; 0 there
// means it may be detached.
constexpr UINT_PTR kInUse = static_cast<UINT_PTR>(-1);

// The height grows with the display scale but never falls below 26: a scale of 1.5 gives 39, and
// 0.75 is raised to 1.0 and gives 26.
int RowHeight() { return static_cast<int>(std::lround(26 * std::max(1.0, CQnGlobalData::GetDPIScale()))); }


bool Holds(IQnDbObjColl* coll, IQnDbImage* d) {
    auto obj = QueryTo<IQnDbObject>(d);
    POSITION pos = nullptr;
    return coll && obj && coll->Find(obj, &pos) == S_OK;
}

}  // namespace

// The check is flipped before the owner is told, so the handler reads the new state and can set it
// back. The refresh comes last and shows whichever state the handler left.
bool CGridCellCheckEx::OnClick(qn::ui::GridControl& grid, int, int) {
    SetCheck(!GetCheck());
    if (qn::ui::Dialog* owner = grid.Owner()) owner->OnCommand(grid.Id(), kCheckToggled);
    grid.Refresh();
    return true;
}

CImageManagerDlg::CImageManagerDlg(qn::ui::Dialog* parent) : Dialog(IDD, parent) {
    Add<qn::ui::GridControl>(IDC_GRID).width = 640;
    auto& picture = AddPicture(IDC_PREVIEW);
    picture.SetSize(200, 150);
    picture.onPaint = [this](qn::ui::PictureControl&) { OnPaintPreview(); };
    On(IDC_GRID, NM_CLICK, [this] {
        if (auto* p = Picture(IDC_PREVIEW)) p->Invalidate();
    });
    On(IDC_GRID, NM_RCLICK, [this] { OnContextMenu(); });
    On(IDC_GRID, CGridCellCheckEx::kCheckToggled, [this] { OnCheckToggled(); });
    On(IDC_GRID, WM_GRID_CONTEXT, [this] { OnContextMenu(); });
    On(IDM_DETACH, BN_CLICKED, [this] { OnDetach(); });
}

// The paint callback captures this, so it is cut before the members it uses are destroyed.
CImageManagerDlg::~CImageManagerDlg() {
    if (auto* picture = Picture(IDC_PREVIEW)) picture->onPaint = nullptr;
    preview_.Detach();
}

// The header and rows past the end give null, which callers use as their test for a usable row.
// With three definitions, row 1 gives rows_[0], row 3 gives rows_[2], and rows 0 and 4 give null.
IQnDbImage* CImageManagerDlg::RowDefinition(int row) const {
    return row >= 1 && row <= static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row - 1)].Get() : nullptr;
}

bool CImageManagerDlg::RowCheck(int row, int col) const {
    auto* cell = dynamic_cast<CGridCellCheckEx*>(Grid()->GetCell(row, col));
    return cell && cell->GetCheck();
}

void CImageManagerDlg::SetRowCheck(int row, int col, bool on) {
    if (auto* cell = dynamic_cast<CGridCellCheckEx*>(Grid()->GetCell(row, col))) cell->SetCheck(on);
}

BOOL CImageManagerDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    preview_.Attach(Picture(IDC_PREVIEW));
    // Must run before FillImageGrid, which turns the marks into item data. Afterwards only the
    // grid knows which rows are in use.
    MarkImagesInUse();
    auto* grid = Grid();
    grid->SetColumnCount(kColumns);
    grid->SetRowCount(1);
    grid->SetFixedRowCount(1);
    {
        AppResourcesGuard guard;
        const UINT headers[kColumns] = {kStrColumnName, kStrColumnEmbedded, kStrColumnRelative, kStrColumnPath,
                                        kStrColumnRelativePath};
        for (int c = 0; c < kColumns; ++c) grid->SetItemText(0, c, qn::ui::LoadResString(headers[c]));
    }
    grid->SetRowHeight(0, RowHeight());
    FillImageGrid();
    inUse_.clear();   // the marks are only needed while filling
    grid->AutoSizeColumns();
    grid->ExpandLastColumn();
    grid->SetFocusCell(1, 0);
    if (grid->GetRowCount() > 1) grid->SetSelectedRow(1);
    OnPaintPreview();
    return TRUE;
}

// A definition is in use when a live placed image shows it, wherever it is (any sheet,
// any block): the drafting view's dependents of the definition.
void CImageManagerDlg::MarkImagesInUse() {
    inUse_.clear();
    for (const auto& d : LiveDefinitions(m_pDefinitionManager)) {
        LONG users = 0;
        if (auto coll = PlacementsOf(m_pDraft, d)) coll->GetCount(&users);
        if (users > 0) inUse_.push_back(d.Get());
    }
}

void CImageManagerDlg::FillImageGrid() {
    auto* grid = Grid();
    rows_ = LiveDefinitions(m_pDefinitionManager);
    grid->SetRowCount(static_cast<int>(rows_.size()) + 1);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        IQnDbImage* d = rows_[i].Get();
        grid->SetItemText(r, kName, DefinitionName(d));
        grid->SetCellType<CGridCellCheckEx>(r, kEmbedded)->SetCheck(EmbedFlag(d));
        grid->SetCellType<CGridCellCheckEx>(r, kRelative)->SetCheck(RelativeFlag(d));
        grid->SetItemText(r, kPath, DefinitionPath(d));
        grid->SetItemText(r, kRelativePath, DefinitionRelativePath(d));
        grid->SetRowHeight(r, RowHeight());
        const bool used = std::find(inUse_.begin(), inUse_.end(), d) != inUse_.end();
        grid->SetItemData(r, kEmbedded, used ? kInUse : 0);
        // A plain pointer that holds no reference; rows_ keeps the definition alive, and
        // ReleaseRowDefinitions zeroes this value when it lets the rows go.
        grid->SetItemData(r, kName, reinterpret_cast<UINT_PTR>(d));
    }
}

// Checks a toggle that has already happened and takes it back when it is refused. SetRowCheck sets
// the cell directly instead of going through OnClick, which sends the notification, so taking a
// check back does not start this handler again. The definition itself stays untouched here, so
// EmbedFlag still tells the state from before the dialog's edits.
void CImageManagerDlg::OnCheckToggled() {
    auto* grid = Grid();
    const auto [row, col] = grid->GetFocusCell();
    IQnDbImage* d = RowDefinition(row);
    if (!d || (col != kEmbedded && col != kRelative)) return;
    const bool on = RowCheck(row, col);
    const std::wstring path = grid->GetItemText(row, kPath);
    if (col == kEmbedded) {
        // Embedding takes the file's bytes: the file must be there (unless the definition
        // holds them already).
        if (on && !IsImageFile(path) && !EmbedFlag(d)) {
            ShowImageMessage(kStrEmbedFileMissing);
            SetRowCheck(row, col, false);
            grid->Refresh();
        }
        // Leaving the embedded state drops the bytes: without the file the image would be
        // gone, so ask.
        if (!on && EmbedFlag(d) && !IsImageFile(path) &&
            ShowImageMessage(kStrUnembedLosesImage, {path}, MB_YESNO | MB_ICONQUESTION) != IDYES) {
            SetRowCheck(row, col, true);
            grid->Refresh();
        }
        return;
    }
    if (on) {
        UINT refusal = 0;
        // A relative path needs a saved drawing to start from and a common root. With the drawing
        // on C: and the image on D: no relative path exists, so the check is refused.
        if (!qn::os::PathFileExists(m_strDrawingPath)) refusal = kStrDrawingNotSaved;
        else if (!qn::os::PathIsSameRoot(path, m_strDrawingPath)) refusal = kStrOtherRoot;
        if (refusal) {
            ShowImageMessage(refusal);
            SetRowCheck(row, col, false);
            grid->Refresh();
            return;
        }
        grid->SetItemText(row, kRelativePath, MakeRelativeImagePath(path, m_strDrawingPath));
    } else {
        // With the check off, the column shows the full path, and OnOK writes that text if the
        // definition was relative before.
        grid->SetItemText(row, kRelativePath, path);
    }
    grid->Refresh();
}

void CImageManagerDlg::OnContextMenu() {
    std::shared_ptr<qn::ui::Menu> popup;
    AppResourcesGuard guard;
    if (auto menu = qn::ui::Menu::Load(IDM_CONTEXT))
        for (const auto& item : menu->Items())
            if (item.popup) {
                popup = item.popup;
                break;
            }
    if (!popup) return;
    // TPM_RETURNCMD makes the menu return the chosen id instead of posting it, so the choice is
    // passed on by hand to the handlers set up in the constructor. Dismissing the menu returns 0
    // and does nothing.
    if (UINT chosen = qn::ui::TrackPopupMenu(*popup, TPM_RETURNCMD, IDM_CONTEXT)) OnCommand(chosen, BN_CLICKED);
}

// Only takes the row out of the dialog. The definition leaves the drawing after OK, when
// CollectDetachedDefinitions finds it without a row, so Cancel keeps it.
void CImageManagerDlg::OnDetach() {
    auto* grid = Grid();
    const int row = grid->GetFocusCell().first;
    IQnDbImage* d = RowDefinition(row);
    if (!d) return;
    if (grid->GetItemData(row, kEmbedded) == kInUse) {
        ShowImageMessage(kStrDetachInUse);
        return;
    }
    const std::wstring path = grid->GetItemText(row, kPath);
    std::wstring text, caption;
    {
        AppResourcesGuard guard;
        text = FormatMessageText(qn::ui::LoadResString(kStrDetachQuestion), {path});
        caption = qn::ui::LoadResString(kStrDetachCaption);
        if (qn::ui::MessageBoxIdText(kStrDetachQuestion, text, caption, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
    }
    grid->DeleteRow(row);
    grid->Refresh();
    // The focus moves to the row above, except that the header must not get it. Detaching row 3
    // focuses row 2; detaching row 1 focuses the new row 1 if a definition is left.
    if (row - 1 >= 1) grid->SetFocusCell(row - 1, 0);
    else if (grid->GetRowCount() > 1) grid->SetFocusCell(1, 0);
    // Has to go along with DeleteRow, or every later row would point at the wrong definition. It
    // also precedes the preview, which looks up the focused row in rows_.
    rows_.erase(rows_.begin() + (row - 1));   // the row's definition is released
    OnPaintPreview();
}

void CImageManagerDlg::OnPaintPreview() {
    if (!preview_.Attached()) return;
    preview_.Draw(RowDefinition(Grid()->GetFocusCell().first));
}

// Writes the relative path text only for rows whose check differs from the definition's flag. The
// embedded state is not written here; the command changes it through its operations.
void CImageManagerDlg::OnOK() {
    auto* grid = Grid();
    for (int r = 1; r < grid->GetRowCount(); ++r) {
        IQnDbImage* d = RowDefinition(r);
        if (d && RowCheck(r, kRelative) != RelativeFlag(d))
            d->put_RelativePath(qn::Bstr(grid->GetItemText(r, kRelativePath)).Get());
    }
    EndDialog(IDOK);
}

// Detached means live in the manager but absent from rows_, so no separate list of detached
// definitions is kept.
void CImageManagerDlg::CollectDetachedDefinitions(IQnDbObjColl* removed) const {
    if (!removed) return;
    for (const auto& d : LiveDefinitions(m_pDefinitionManager))
        if (std::none_of(rows_.begin(), rows_.end(), [&](const auto& r) { return r.Get() == d.Get(); }))
            removed->AddTail(QueryTo<IQnDbObject>(d.Get()), nullptr);
}

// Compares final states, not clicks: a check toggled twice is back at the definition's flag and is
// not collected. A definition with both states changed goes into both specific collections but
// only once into changed.
void CImageManagerDlg::CollectChangedDefinitions(IQnDbObjColl* changed, IQnDbObjColl* embedChanged,
                                                 IQnDbObjColl* relativeChanged) const {
    for (int r = 1; r <= static_cast<int>(rows_.size()); ++r) {
        IQnDbImage* d = RowDefinition(r);
        auto obj = QueryTo<IQnDbObject>(d);
        const bool embed = RowCheck(r, kEmbedded) != EmbedFlag(d);
        const bool relative = RowCheck(r, kRelative) != RelativeFlag(d);
        if (embed && embedChanged) embedChanged->AddTail(obj, nullptr);
        if (relative && relativeChanged) relativeChanged->AddTail(obj, nullptr);
        if ((embed || relative) && changed && !Holds(changed, d)) changed->AddTail(obj, nullptr);
    }
}

// Also works when the dialog was never shown, as the grid is tested first. Once it has run,
// RowDefinition gives null for every row.
void CImageManagerDlg::ReleaseRowDefinitions() {
    rows_.clear();
    if (auto* grid = Grid())
        for (int r = 1; r < grid->GetRowCount(); ++r) grid->SetItemData(r, kName, 0);
}

}  // namespace qn::images
