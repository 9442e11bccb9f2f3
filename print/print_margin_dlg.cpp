/*
 * Edits a copy of the print manager's margins. RunPrintMarginDialog reads the values, sets the
 * dialog's members before DoModal, and writes them back only after OK and a range check.
 * UpdateData carries values through DoDataExchange, TRUE towards the members and FALSE towards the
 * controls, so the handlers must call it in the right direction before they read or show a margin.
 */
#include "print/print_margin_dlg.h"

#include "framework/resource_guard.h"
#include "print/print_manager_access.h"
#include "qn/comtypes.h"
#include "qn/ui/service.h"

namespace {
constexpr UINT kStrMarginRange = 5483;
// The position here is the index that Margin() takes, so both must keep the same order.
constexpr UINT kMarginIds[] = {QnPrintMarginDlg::IDC_MARGIN1, QnPrintMarginDlg::IDC_MARGIN2,
                               QnPrintMarginDlg::IDC_MARGIN3, QnPrintMarginDlg::IDC_MARGIN4};
}  // namespace

QnPrintMarginDlg::QnPrintMarginDlg(qn::ui::Dialog* parent) : Dialog(IDD, parent) {
    AddCheck(IDC_MARGINS_ON);
    for (UINT id : kMarginIds) AddEdit(id);
    On(IDC_MARGINS_ON, BN_CLICKED, [this] { OnMarginsOnClicked(); });
    for (int i = 0; i < 4; ++i) On(kMarginIds[i], EN_KILLFOCUS, [this, i] { OnMarginKillFocus(i); });
}

double& QnPrintMarginDlg::Margin(int index) {
    switch (index) {
        case 0: return m_dMargin1;
        case 1: return m_dMargin2;
        case 2: return m_dMargin3;
        default: return m_dMargin4;
    }
}

void QnPrintMarginDlg::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Check(IDC_MARGINS_ON, m_nMarginsOn);
    for (int i = 0; i < 4; ++i) dx.Text(kMarginIds[i], Margin(i));
}

void QnPrintMarginDlg::EnableMargins() {
    for (UINT id : kMarginIds)
        if (auto* edit = Edit(id)) edit->EnableWindow(m_nMarginsOn == 1);
}

BOOL QnPrintMarginDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // Works before the controls are filled, because it reads the member the caller set.
    EnableMargins();
    UpdateData(FALSE);
    return TRUE;
}

void QnPrintMarginDlg::OnMarginsOnClicked() {
    // EnableMargins looks at the member, so the new check state has to be fetched first.
    UpdateData(TRUE);
    EnableMargins();
}

void QnPrintMarginDlg::OnMarginKillFocus(int index) {
    // Taken before UpdateData overwrites the member: with 20 stored and 150 typed, the message
    // appears and 20 returns to the edit.
    const double before = Margin(index);
    UpdateData(TRUE);
    if (!InRange(Margin(index))) {
        {
            AppResourcesGuard guard;
            qn::ui::MessageBoxById(kStrMarginRange, MB_OK);
        }
        Margin(index) = before;
        UpdateData(FALSE);
    }
}

void QnPrintMarginDlg::OnOK() {
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

HRESULT RunPrintMarginDialog(qn::ui::Dialog* parent) {
    auto pm = GetPrintManagerInterface();
    if (!pm) return E_UNEXPECTED;
    return qn::ComGuard([&]() -> HRESULT {
        LONG on = 0;
        double m[4] = {0, 0, 0, 0};
        pm->GetMarginsOn(&on);
        pm->GetMargins(&m[0], &m[1], &m[2], &m[3]);
        AppResourcesGuard guard;
        QnPrintMarginDlg dlg(parent);
        dlg.m_nMarginsOn = on;
        dlg.m_dMargin1 = m[0];
        dlg.m_dMargin2 = m[1];
        dlg.m_dMargin3 = m[2];
        dlg.m_dMargin4 = m[3];
        if (dlg.DoModal() != IDOK) return S_FALSE;
        // OnOK does not test the range, so it is tested here; a single margin of 100.5 keeps all
        // the values from being put.
        for (double v : {dlg.m_dMargin1, dlg.m_dMargin2, dlg.m_dMargin3, dlg.m_dMargin4})
            if (!QnPrintMarginDlg::InRange(v)) return S_FALSE;
        pm->PutMarginsOn(dlg.m_nMarginsOn == 1 ? 1 : 0);
        pm->PutMargins(dlg.m_dMargin1, dlg.m_dMargin2, dlg.m_dMargin3, dlg.m_dMargin4);
        return S_OK;
    });
}
