// The host's line-width dialog: the standard line widths for a paper class (0 for A0 and
// larger papers down to 5 for papers smaller than A4), one of which becomes the drawing's
// current line width on OK.
#pragma once

#include "qn/com.h"
#include "qn/ui/dialog.h"

struct IQnDataBase;

class QnLWidthDlg : public qn::ui::Dialog {
public:
    enum : UINT { IDD = 4610, IDC_CLASS = 1000, IDC_WIDTHS = 1001 };
    // The widths of a class (mm): thick, medium, thin. Classes outside 0 .. 5 read as 5.
    static const double* WidthsOf(int paperClass);

    QnLWidthDlg(qn::ui::Dialog* parent, int paperClass);
    void SetDataBase(IQnDataBase* database) { database_ = database; }
    int PaperClass() const { return class_; }

    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    int class_;
    IQnDataBase* database_ = nullptr;  // borrowed for the dialog's run
};
