/*
 * Offers the three standard line widths of a paper class in a combo box and, on OK, sets the
 * chosen one as the current line width of the database's draft. The class is clamped once at
 * construction, and the same table fills the list and supplies the value on OK.
 */
#include "qn/print/lwidth_dlg.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

namespace {
constexpr double kWidths[6][3] = {{1.0, 0.5, 0.35}, {0.7, 0.35, 0.25}, {0.7, 0.35, 0.25},
                                  {0.5, 0.35, 0.25}, {0.5, 0.25, 0.18}, {0.35, 0.25, 0.18}};
constexpr const wchar_t* kClassNames[6] = {L"A0 and larger", L"A1", L"A2", L"A3", L"A4", L"Smaller than A4"};
}  // namespace

const double* QnLWidthDlg::WidthsOf(int paperClass) { return kWidths[paperClass < 0 || paperClass > 5 ? 5 : paperClass]; }

QnLWidthDlg::QnLWidthDlg(qn::ui::Dialog* parent, int paperClass)
    : Dialog(IDD, parent), class_(std::clamp(paperClass, 0, 5)) {
    SetWindowText(L"Line widths");
    AddStatic(IDC_CLASS);
    AddCombo(IDC_WIDTHS);
}

BOOL QnLWidthDlg::OnInitDialog() {
    SetDlgItemText(IDC_CLASS, kClassNames[class_]);
    auto* combo = Combo(IDC_WIDTHS);
    // Rows are added in table order, and OnOK uses the row number as the table index, so the list
    // must not be sorted or filtered. Class 3 shows 0.50, 0.35 and 0.25 mm.
    for (int i = 0; i < 3; ++i) combo->AddString(fmt::format(L"{:.2f} mm", WidthsOf(class_)[i]));
    combo->SetCurSel(0);
    return TRUE;
}

void QnLWidthDlg::OnOK() {
    const int row = Combo(IDC_WIDTHS)->GetCurSel();
    // The check keeps a missing selection from indexing outside the table; the dialog still closes
    // with IDOK then.
    if (row >= 0 && row < 3)
        if (auto draft = QueryTo<IQnDbDraft>(database_)) draft->put_CurLineWidth(WidthsOf(class_)[row]);
    EndDialog(IDOK);
}
