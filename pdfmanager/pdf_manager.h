// The PDF underlay manager command CQnPDFManager: the manager dialog (CPDFManagerDlg),
// whose actions each commit one undo step of this command while the dialog is open; when
// the dialog asks for a new underlay, the command runs PDF insert as its service
// ("QN_DFT_PDF_INSERT") and ends when that ends.
#pragma once

#include "framework/command_impl.h"

namespace qn::pdfmanager {

class CQnPDFManager : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    static constexpr const wchar_t* kInsertKey = L"QN_DFT_PDF_INSERT";

    Qarn::ERR OnExecute() override;

    // What the manager dialog's actions call on the running command.
    using CQnCmdImplVisual::Redraw;

private:
    Qarn::ERR ShowManager();
    LONG m_nStep = 0;
};

}  // namespace qn::pdfmanager
