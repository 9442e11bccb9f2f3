// The image manager's dialog (template 323): every image definition of the drawing in a
// grid (name, embedded, relative, path, relative path), a preview of the selected one,
// and a context menu that detaches definitions no placed image uses. The dialog changes
// nothing in the drawing itself: after IDOK the command reads which definitions were
// detached and which changed, and records them in one transaction.
#pragma once

#include <string>
#include <vector>

#include "image_preview.h"
#include "qn/kernel/image.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/dialog.h"
#include "qn/ui/grid.h"

namespace qn::images {

// Empty base of the image dialogs.
class QnDlgImageBase {
public:
    virtual ~QnDlgImageBase() = default;
};

// A check-box cell of the grid with one integer of its own. A click turns the check and
// tells the grid's dialog (code kCheckToggled, the grid's focus cell being the cell).
class CGridCellCheckEx : public qn::ui::GridCellCheck {
public:
    static constexpr UINT kCheckToggled = 1025;
    int GetExtra() const { return extra_; }
    void SetExtra(int v) { extra_ = v; }
    bool OnClick(qn::ui::GridControl& grid, int row, int col) override;

private:
    int extra_ = 0;
};

class CImageManagerDlg : public qn::ui::Dialog, public QnDlgImageBase {
public:
    enum : UINT {
        IDD = 323,
        IDC_GRID = 7702,
        IDC_PREVIEW = 2458,
        IDM_CONTEXT = 33011,
        IDM_DETACH = 33013,
        WM_GRID_CONTEXT = 1225,   // WM_USER + 201: the context menu at a cell
    };
    enum Column { kName = 0, kEmbedded = 1, kRelative = 2, kPath = 3, kRelativePath = 4, kColumns = 5 };

    explicit CImageManagerDlg(qn::ui::Dialog* parent = nullptr);
    ~CImageManagerDlg() override;

    std::wstring m_strDrawingPath;
    IQnDbObjMgr* m_pDefinitionManager = nullptr;   // not held: the command holds them
    IQnDbDraft* m_pDraft = nullptr;

    BOOL OnInitDialog() override;
    void OnOK() override;

    // After IDOK: the definitions no longer in the grid, and those whose embed or relative
    // check differs from the definition.
    void CollectDetachedDefinitions(IQnDbObjColl* removed) const;
    void CollectChangedDefinitions(IQnDbObjColl* changed, IQnDbObjColl* embedChanged, IQnDbObjColl* relativeChanged) const;
    // Releases the definitions the rows hold.
    void ReleaseRowDefinitions();

    // The definition of a grid row (null for the header or a row that is not there).
    IQnDbImage* RowDefinition(int row) const;
    qn::ui::GridControl* Grid() const { return Item<qn::ui::GridControl>(IDC_GRID); }

private:
    void MarkImagesInUse();
    void FillImageGrid();
    void OnCheckToggled();
    void OnContextMenu();
    void OnDetach();
    void OnPaintPreview();
    bool RowCheck(int row, int col) const;
    void SetRowCheck(int row, int col, bool on);

    std::vector<ComPtr<IQnDbImage>> rows_;   // one reference per definition row, in row order (row 1 first)
    std::vector<IQnDbImage*> inUse_;
    ImagePreview preview_;
};

}  // namespace qn::images
