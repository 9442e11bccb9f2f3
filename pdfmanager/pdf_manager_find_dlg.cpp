/*
 * Both browse buttons run through BrowseFolder, which updates one folder member and its edit
 * together, while DoDataExchange ties typed text to the same two members.
 */
#include "pdf_manager_find_dlg.h"

#include "framework/resource_guard.h"
#include "pdf_manager_rules.h"
#include "qn/ui/service.h"

namespace qn::pdfmanager {

CPDFManagerFindDlg::CPDFManagerFindDlg() : Dialog(IDD) {
    AddEdit(IDC_CURRENT_FOLDER);
    AddEdit(IDC_NEW_FOLDER);
    AddButton(IDC_BROWSE_CURRENT);
    AddButton(IDC_BROWSE_NEW);
    AddButton(IDC_FIND);
    On(IDC_BROWSE_CURRENT, BN_CLICKED, [this] { OnBrowseCurrentFolder(); });
    On(IDC_BROWSE_NEW, BN_CLICKED, [this] { OnBrowseNewFolder(); });
    On(IDC_FIND, BN_CLICKED, [this] { OnOK(); });
}

BOOL CPDFManagerFindDlg::OnInitDialog() {
    AppResourcesGuard guard;
    UpdateData(FALSE);
    return TRUE;
}

void CPDFManagerFindDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Text(IDC_CURRENT_FOLDER, m_strCurrentFolder);
    dx.Text(IDC_NEW_FOLDER, m_strNewFolder);
}

void CPDFManagerFindDlg::OnBrowseCurrentFolder() { BrowseFolder(m_strCurrentFolder, IDC_CURRENT_FOLDER); }
void CPDFManagerFindDlg::OnBrowseNewFolder() { BrowseFolder(m_strNewFolder, IDC_NEW_FOLDER); }

void CPDFManagerFindDlg::BrowseFolder(std::wstring& member, UINT edit) {
    AppResourcesGuard guard;
    std::wstring folder;
    // A cancelled chooser and an empty result both leave here, before the member or the edit is
    // touched.
    if (!qn::ui::ChooseFolder(qn::ui::FolderRequest{}, &folder) || folder.empty()) return;
    // The member keeps the folder as chosen while the edit gets a closing separator, so picking
    // /a/b stores "/a/b" but shows "/a/b/".
    member = folder;
    SetDlgItemText(edit, FolderEditText(folder));
}

}  // namespace qn::pdfmanager
