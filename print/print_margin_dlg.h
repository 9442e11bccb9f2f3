// The print margins dialog: the margins-on switch and the four margins (mm) the print
// manager keeps. The print-setup dialog opens it from its tools menu (RunPrintMarginDialog).
#pragma once

#include "qn/com.h"
#include "qn/ui/dialog.h"

class QnPrintMarginDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 33563,
        IDC_MARGINS_ON = 33564,
        IDC_MARGIN1 = 33565,
        IDC_MARGIN2 = 33566,
        IDC_MARGIN3 = 33567,
        IDC_MARGIN4 = 33568,
    };
    // The margins the dialog accepts (mm).
    static constexpr double kMinMargin = 0;
    static constexpr double kMaxMargin = 100;
    static bool InRange(double margin) { return margin >= kMinMargin && margin <= kMaxMargin; }

    explicit QnPrintMarginDlg(qn::ui::Dialog* parent = nullptr);

    // Set by the caller before DoModal, read after it.
    int m_nMarginsOn = 0;
    double m_dMargin1 = 0;
    double m_dMargin2 = 0;
    double m_dMargin3 = 0;
    double m_dMargin4 = 0;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

private:
    double& Margin(int index);
    void EnableMargins();
    void OnMarginsOnClicked();
    void OnMarginKillFocus(int index);
};

// The caller's side: the print manager's margins-on value and four margins into the
// dialog; on OK with every margin in 0 .. 100 both are put back (S_OK); otherwise nothing
// is put (S_FALSE). E_UNEXPECTED without a print manager.
HRESULT RunPrintMarginDialog(qn::ui::Dialog* parent = nullptr);
