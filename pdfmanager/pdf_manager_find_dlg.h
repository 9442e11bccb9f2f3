// The folder dialog of the PDF manager's relocate action (template 33227): the folder a
// definition's file is in now and the folder to look for the same file name in, each
// typed or picked with the folder chooser. OK (or command 33230) reads both edits back.
#pragma once

#include <string>

#include "qn/ui/dialog.h"

namespace qn::pdfmanager {

class CPDFManagerFindDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 33227,
        IDC_CURRENT_FOLDER = 33231,
        IDC_NEW_FOLDER = 33232,
        IDC_BROWSE_CURRENT = 33228,
        IDC_BROWSE_NEW = 33229,
        IDC_FIND = 33230,
    };

    CPDFManagerFindDlg();

    std::wstring m_strCurrentFolder;   // edit 33231
    std::wstring m_strNewFolder;       // edit 33232

    BOOL OnInitDialog() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;
    void OnBrowseCurrentFolder();
    void OnBrowseNewFolder();

private:
    // The chooser's folder into the member and the edit (with a separator at its end); a
    // cancelled choice changes neither.
    void BrowseFolder(std::wstring& member, UINT edit);
};

}  // namespace qn::pdfmanager
