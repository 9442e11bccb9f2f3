// PDFInsertDlg (template 33208): the insert command's dialog. It shows the pages of the
// chosen PDF file as thumbnails three to a row for choosing one or more pages, switches to
// another file (browsing, or a file the drawing's definitions use), keeps the stored path
// absolute or relative to the drawing's folder, and takes the insertion point, scale and
// rotation angle, each typed or given on screen. The command fills its members before
// DoModal and reads them back after OK.
#pragma once

#include <string>
#include <vector>

#include "pdf/pdf_documents.h"
#include "pdf/pdf_rules.h"
#include "qn/ui/dialog.h"

struct IQnDbObjMgr;

namespace qn::pdf {

// The PDF file chooser of the insert command and its dialog's browse button: the chosen
// path, or empty when it was cancelled.
std::wstring ChoosePdfFile();

class PDFInsertDlg : public qn::ui::Dialog {
public:
    PDFInsertDlg();
    ~PDFInsertDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    // Opens the current path (nothing unless IsExistingPdfFile) and fills the page list:
    // false when no document came back (the list keeps its items).
    bool FillPageList();
    // The tooltip of a control: the whole current path for 33210, else empty.
    std::wstring TooltipText(UINT control) const;
    // The thumbnail of a page item (rendered when first asked): its index in the image
    // list, -1 when there is none.
    int ThumbnailOf(int item);
    const ThumbnailList& Thumbnails() const { return thumbs_; }
    int PageCount() const { return pageCount_; }
    FPDF_DOCUMENT Document() const { return doc_.Get(); }

    // Members the command sets and reads.
    std::wstring m_strCurrentPath;   // the file whose pages are shown (absolute)
    std::wstring m_strOpenPath;      // the file the command measures afterwards
    std::wstring m_strStoredPath;    // what a new definition stores
    std::wstring m_strComboName;
    std::wstring m_strDrawingPath;   // the drawing's file, when it has one
    int m_bPointOnScreen = 1;
    int m_bScaleOnScreen = 0;
    int m_bAngleOnScreen = 0;
    int m_bDrawingSaved = 0;
    double m_dX = 0, m_dY = 0;
    double m_dScale = kTrueScale;
    double m_dAngle = 0;
    std::vector<PageItem> m_pages;
    ComPtr<IQnDbObjMgr> m_pDefinitionManager;

private:
    void OnBrowse();
    void OnRelative();
    void OnFileComboChange();
    void OnPointOnScreen();
    void OnScaleOnScreen();
    void OnAngleOnScreen();
    void OnPageListChanged();
    void FillCombo();
    void EnableRelative(bool on);
    bool CanRelate(const std::wstring& path) const;
    void ShowCurrentPath();

    qn::ui::ComboBoxControl* combo_ = nullptr;
    qn::ui::ListViewControl* list_ = nullptr;
    ThumbnailList thumbs_;
    std::vector<int> itemImage_;   // per list item: its thumbnail (-1: not rendered yet)
    PdfDocument doc_;              // open while the dialog shows its pages (with its guard file)
    int pageCount_ = 0;
};

}  // namespace qn::pdf
