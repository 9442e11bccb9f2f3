/*
 * Keeps a grid's cells, row heights, column widths, focus and selected row. SetColumnCount and
 * SetRowCount give each row columns_ cells and fill new slots with plain GridCell objects, and
 * SetCell refuses null, so the code can dereference a cell once its indexes pass. Item calls go
 * through GetCell, whose null for a place outside the grid becomes false from a setter and an
 * empty value or 0 from a getter.
 */
#include "qn/ui/grid.h"

#include <algorithm>

namespace qn::ui {

bool GridCell::OnClick(GridControl&, int, int) { return false; }

bool GridCellCheck::OnClick(GridControl& grid, int, int) {
    check_ = !check_;
    grid.Refresh();
    return true;
}

void GridControl::SetColumnCount(int n) {
    columns_ = std::max(0, n);
    // Columns that stay keep their width and new ones start at 100; widths_ must stay as long as
    // columns_, since the width methods check indexes against columns_ alone.
    widths_.resize(static_cast<std::size_t>(columns_), 100);
    for (Row& r : rows_) {
        r.cells.resize(static_cast<std::size_t>(columns_));
        for (auto& c : r.cells)
            if (!c) c = std::make_unique<GridCell>();
    }
}

void GridControl::SetRowCount(int n) {
    rows_.resize(static_cast<std::size_t>(std::max(0, n)));
    for (Row& r : rows_) {
        r.cells.resize(static_cast<std::size_t>(columns_));
        for (auto& c : r.cells)
            if (!c) c = std::make_unique<GridCell>();
    }
    // Runs after the resize, so GetRowCount is already the new count; an index past the end is
    // dropped, not moved to the last row.
    if (focus_.first >= GetRowCount()) focus_ = {-1, -1};
    if (selectedRow_ >= GetRowCount()) selectedRow_ = -1;
}

bool GridControl::DeleteRow(int row) {
    if (row < 0 || row >= GetRowCount()) return false;
    rows_.erase(rows_.begin() + row);
    // Focus and selection follow their rows: with row 5 selected, deleting row 2 leaves 4
    // selected, while deleting row 5 itself clears the selection.
    if (focus_.first == row) focus_ = {-1, -1};
    else if (focus_.first > row) --focus_.first;
    if (selectedRow_ == row) selectedRow_ = -1;
    else if (selectedRow_ > row) --selectedRow_;
    return true;
}

GridCell* GridControl::GetCell(int row, int col) const {
    return Has(row, col) ? rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(col)].get() : nullptr;
}

bool GridControl::SetItemText(int row, int col, const std::wstring& text) {
    GridCell* c = GetCell(row, col);
    if (!c) return false;
    c->SetText(text);
    return true;
}

std::wstring GridControl::GetItemText(int row, int col) const {
    GridCell* c = GetCell(row, col);
    return c ? c->GetText() : std::wstring();
}

bool GridControl::SetItemData(int row, int col, UINT_PTR data) {
    GridCell* c = GetCell(row, col);
    if (!c) return false;
    c->SetData(data);
    return true;
}

UINT_PTR GridControl::GetItemData(int row, int col) const {
    GridCell* c = GetCell(row, col);
    return c ? c->GetData() : 0;
}

bool GridControl::SetCell(int row, int col, std::unique_ptr<GridCell> cell) {
    if (!Has(row, col) || !cell) return false;
    auto& slot = rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(col)];
    // Text and data move to the new cell before the old one is destroyed, which ends any pointer
    // GetCell gave for this place.
    cell->SetText(slot->GetText());
    cell->SetData(slot->GetData());
    slot = std::move(cell);
    return true;
}

bool GridControl::SetRowHeight(int row, int pixels) {
    if (row < 0 || row >= GetRowCount() || pixels < 0) return false;
    rows_[static_cast<std::size_t>(row)].height = pixels;
    return true;
}

int GridControl::GetRowHeight(int row) const {
    return row >= 0 && row < GetRowCount() ? rows_[static_cast<std::size_t>(row)].height : 0;
}

bool GridControl::SetColumnWidth(int col, int pixels) {
    if (col < 0 || col >= columns_ || pixels < 0) return false;
    widths_[static_cast<std::size_t>(col)] = pixels;
    return true;
}

int GridControl::GetColumnWidth(int col) const {
    return col >= 0 && col < columns_ ? widths_[static_cast<std::size_t>(col)] : 0;
}

void GridControl::ExpandLastColumn() {
    if (columns_ == 0) return;
    int used = 0;
    for (int c = 0; c + 1 < columns_; ++c) used += widths_[static_cast<std::size_t>(c)];
    // Widths 100, 100, 100 in a width of 500 give the last column 300; it is not shrunk when the
    // others already fill the space.
    widths_.back() = std::max(widths_.back(), width - used);
}

void GridControl::AutoSizeColumns() {
    // About seven pixels a character and a margin; a check cell is as wide as its box.
    for (int c = 0; c < columns_; ++c) {
        // The floor for empty or short columns: one character gives 19, so 24 stands, while ten
        // give 82.
        int w = 24;
        for (const Row& r : rows_) {
            const GridCell& cell = *r.cells[static_cast<std::size_t>(c)];
            w = std::max(w, static_cast<int>(cell.GetText().size()) * 7 + 12);
        }
        widths_[static_cast<std::size_t>(c)] = w;
    }
}

void GridControl::SetFocusCell(int row, int col) {
    focus_ = Has(row, col) ? std::pair{row, col} : std::pair{-1, -1};
}

}  // namespace qn::ui
