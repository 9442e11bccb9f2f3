/*
 * Runs the manager in two steps kept in m_nStep: step 0 shows the modal dialog, step 1 waits for
 * the insert service to end. The command finishes right after the dialog unless a new underlay was
 * asked for and the service could be registered.
 */
#include "pdf_manager.h"

#include "images/image_helpers.h"
#include "module/class_creators.h"
#include "pdf_manager_dlg.h"

namespace qn::pdfmanager {

Qarn::ERR CQnPDFManager::OnExecute() {
    switch (m_nStep) {
        case 0: return ShowManager();
        case 1:
            // The insert command this one started has ended.
            if (GetMsgState() == QNMSGSTATE_SERVICE_END) FinishCommand(0, -1);
            return Qarn::ERR_OK;
        default: FinishCommand(0, -1); return Qarn::ERR_OK;
    }
}

Qarn::ERR CQnPDFManager::ShowManager() {
    ClearSelectionAndHighlights();
    bool insert = false;
    {
        AppResourcesGuard guard;
        CPDFManagerDlg dlg;
        dlg.m_strDrawingPath = qn::images::GetDrawingFilePath(GetQnDocument());
        dlg.m_pDraft = GetDbDraft();
        dlg.m_pCommand = this;
        insert = dlg.DoModal() == IDOK && dlg.m_nInsertRequested == 1;
    }
    // A failed registration falls through to FinishCommand, so the command never waits in step 1
    // for a service that did not start.
    if (insert && RegService(kInsertKey)) {
        m_nStep = 1;
        return Qarn::ERR_OK;
    }
    FinishCommand(0, -1);
    return Qarn::ERR_OK;
}

}  // namespace qn::pdfmanager

using qn::pdfmanager::CQnPDFManager;
QN_OBJECT_CREATOR(CQnPDFManager)
