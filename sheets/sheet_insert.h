// The dialog of CQnInsPaperFromFile: CFileMergeSelDlg reads a drawing file into a
// temporary database, lists its sheets with a preview of the chosen one, and on OK
// prepares the temporary database so that the host's merge brings in the chosen sheet
// (with what its content refers to) as a new sheet, and nothing else.
#pragma once

#include <string>

#include "framework/command_impl.h"
#include "qn/ui/dialog.h"

namespace qn::sheets {

class CFileMergeSelDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 563,
        IDC_PATH = 2462,
        IDC_BROWSE = 2466,
        IDC_SHEETS = 2470,
        IDC_PREVIEW = 2474,
    };

    CFileMergeSelDlg();
    ~CFileMergeSelDlg() override;

    void SetPathMng(IQnPathMng* paths) { m_pPathMng = paths; }
    void SetCodePage(int codePage) { m_nCodePage = codePage; }
    int GetCodePage() const { return m_nCodePage; }
    // The drawing to read (the path member), as the browse button sets it.
    void SetPath(const std::wstring& path) { m_strPath = path; }
    const std::wstring& GetPath() const { return m_strPath; }
    // The other drawing; after OK the source of the merge (null when none was read).
    IQnDbDraft* GetTempDatabase() const { return m_pTempDb.Get(); }
    IQnDbPaper* GetChosenSheet() const { return m_pChosen.Get(); }
    // The window the preview showed last (x, y, width, height).
    const double* PreviewWindow() const { return m_window; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    // Reads the file of the path member into a new temporary database and fills the
    // list; nothing for an empty path. A file that cannot be read leaves the list empty.
    void LoadSheetsFromFile();

    // The handlers (the notifications reach them through OnCommand).
    void OnBrowse();
    void OnSelChange();
    void OnDoubleClick();
    void OnPaint();

private:
    void Choose(int row);
    // Prepares the temporary database for the merge of the chosen sheet.
    void PrepareMerge();

    std::wstring m_strPath;
    RECT m_rcPreview{};
    ComPtr<IQnGiDevice> m_pDevice;
    ComPtr<IBox> m_pBox;
    ComPtr<IQnDbPaper> m_pChosen;
    ComPtr<IQnPathMng> m_pPathMng;
    int m_nCodePage = -1;
    ComPtr<IQnDbDraft> m_pTempDb;
    double m_window[4] = {0, 0, 0, 0};
};

}  // namespace qn::sheets
