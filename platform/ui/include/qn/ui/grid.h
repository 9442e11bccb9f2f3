// The grid control of the drafting controls: rows and columns of cells, the first rows
// fixed (the header), a focus cell, row heights and column widths. A cell is a text cell
// or a cell of a class the dialog gives it (a check-box cell, a cell of the dialog's own
// class derived from one): the grid owns its cells.
//
// What the user does (Dialog::UserClickCell, Dialog::UserRightClickCell): a click moves
// the focus to the cell, lets the cell act on it (GridCell::OnClick: a check cell turns
// its check) and then tells the dialog NM_CLICK; a right-click moves the focus and tells
// it NM_RCLICK. Header rows take no clicks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qn/ui/dialog.h"

namespace qn::ui {

class GridControl;

class GridCell {
public:
    virtual ~GridCell() = default;
    const std::wstring& GetText() const { return text_; }
    void SetText(std::wstring t) { text_ = std::move(t); }
    UINT_PTR GetData() const { return data_; }
    void SetData(UINT_PTR d) { data_ = d; }
    // Whether the text can be edited in place (a check cell refuses).
    virtual bool IsEditable() const { return true; }
    // A left click on the cell at (row, col); true when the cell acted on it.
    virtual bool OnClick(GridControl& grid, int row, int col);

private:
    std::wstring text_;
    UINT_PTR data_ = 0;
};

// A check-box cell: a click turns the check.
class GridCellCheck : public GridCell {
public:
    bool GetCheck() const { return check_; }
    void SetCheck(bool on) { check_ = on; }
    bool IsEditable() const override { return false; }
    bool OnClick(GridControl& grid, int row, int col) override;

private:
    bool check_ = false;
};

class GridControl : public Control {
public:
    explicit GridControl(UINT id) : Control(ControlKind::Grid, id) {}

    // Sizes. New cells are text cells; cells beyond a smaller size go.
    void SetColumnCount(int n);
    int GetColumnCount() const { return columns_; }
    void SetRowCount(int n);
    int GetRowCount() const { return static_cast<int>(rows_.size()); }
    void SetFixedRowCount(int n) { fixedRows_ = n < 0 ? 0 : n; }
    int GetFixedRowCount() const { return fixedRows_; }
    bool DeleteRow(int row);   // false for a row that is not there

    // Cells (null, "" or false for a cell that is not there).
    GridCell* GetCell(int row, int col) const;
    bool SetItemText(int row, int col, const std::wstring& text);
    std::wstring GetItemText(int row, int col) const;
    bool SetItemData(int row, int col, UINT_PTR data);
    UINT_PTR GetItemData(int row, int col) const;
    // Makes the cell one of class Cell (keeping its text and data); null when the cell is
    // not there.
    template <class Cell>
    Cell* SetCellType(int row, int col) {
        auto made = std::make_unique<Cell>();
        Cell* raw = made.get();
        return SetCell(row, col, std::move(made)) ? raw : nullptr;
    }
    bool SetCell(int row, int col, std::unique_ptr<GridCell> cell);

    // Row heights and column widths in pixels.
    bool SetRowHeight(int row, int pixels);
    int GetRowHeight(int row) const;
    bool SetColumnWidth(int col, int pixels);
    int GetColumnWidth(int col) const;
    // Widens the last column to the grid's width; sizes the columns to their texts.
    void ExpandLastColumn();
    void AutoSizeColumns();
    int width = 400;

    // The focus cell ((-1, -1): none) and the selected row (-1: none).
    void SetFocusCell(int row, int col);
    std::pair<int, int> GetFocusCell() const { return focus_; }
    void SetSelectedRow(int row) { selectedRow_ = row; }
    int GetSelectedRow() const { return selectedRow_; }

    // Repaints (the count of repaints asked for).
    void Refresh() { ++refreshes_; }
    int RefreshCount() const { return refreshes_; }

private:
    struct Row {
        std::vector<std::unique_ptr<GridCell>> cells;
        int height = 20;
    };
    bool Has(int row, int col) const {
        return row >= 0 && row < GetRowCount() && col >= 0 && col < columns_;
    }
    std::vector<Row> rows_;
    std::vector<int> widths_;
    int columns_ = 0;
    int fixedRows_ = 0;
    std::pair<int, int> focus_{-1, -1};
    int selectedRow_ = -1;
    int refreshes_ = 0;
};

}  // namespace qn::ui
