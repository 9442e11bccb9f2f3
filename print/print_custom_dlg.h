// The printer calibration wizard's three pages: a test sheet of two vertical and two
// horizontal lines of known length (page 1, with a preview), the lengths the user measured
// on the printed sheet, from which a linear correction per direction is computed and put
// into the host's calibration object (page 2), and the end (page 3). The print-setup
// dialog makes the sheet, the printer DC and the calibration object, and saves the object
// to "PrinterCustom.xml" when the wizard ends with Finish and page 2 put a correction.
#pragma once

#include <string>

#include "qn/com.h"
#include "qn/kernel/gi.h"
#include "qn/os/printdc.h"
#include "qn/print/calibration.h"
#include "qn/ui/propsheet.h"

// The correction of one direction from two nominal and two measured lengths: f = (L1 -
// L2) / (M1 - M2), scale := f × scale, offset := f × offset + (L1 - f × M1). Nothing when
// a length, |L1 - L2| or |M1 - M2| is below the tolerance (the direction keeps its
// correction: equal measurements would divide by zero).
struct CalibrationStep {
    double scale = 1.0;
    double offset = 0.0;
};
bool CorrectDirection(double l1, double l2, double m1, double m2, double tolerance, CalibrationStep* c);

// Validation of the four lengths (HL1, HL2, WL1, WL2) against the printable size: the
// texts of the zero string and of the too-long string, each formatted with the line's
// name, joined; empty when all are valid.
std::wstring ValidateLineLengths(const double lengths[4], double printableHeight, double printableWidth,
                                 const std::wstring& zeroText, const std::wstring& longText);

// The point size of the test sheet's labels by the paper's height (mm).
int TestSheetFontPoints(double paperHeightMm);

class QnPrintCustomDlgEx : public CPropertyPage {
public:
    enum : UINT {
        IDD = 4055,
        IDC_PRINTER = 3058, IDC_STATUS = 3087,
        IDC_PRINT_HEIGHT = 3070, IDC_PRINT_WIDTH = 3071, IDC_PAPER_HEIGHT = 3089, IDC_PAPER_WIDTH = 3091,
        IDC_HL1 = 1628, IDC_HL2 = 2551, IDC_WL1 = 1766, IDC_WL2 = 3001,
        IDC_PREVIEW = 3085,
    };
    QnPrintCustomDlgEx();
    ~QnPrintCustomDlgEx() override;

    void SetPrinterDC(HDC dc) { m_hDC = dc; }
    void SetCalibration(IQnPrinterCalibration* c) { m_pCalibration = c; }
    void SetPrinterName(const std::wstring& name) { m_strPrinter = name; }

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    // Re-reads the stored calibration: this printer's correction applied to the sheet's
    // physical size (measured from the DC, so that re-reading never compounds).
    void ReadCalibration();
    // Prints the test sheet on the DC with the page's values; false when the job or the
    // page could not be started (the message has been shown).
    bool PrintTestSheet();
    // The preview as last drawn (null before the first paint).
    IQnGiImage* PreviewImage() const { return preview_.Get(); }
    void Paint();

    // Values (millimetres unless said otherwise).
    std::wstring m_strLabel, m_strStatus;
    double m_dPrintHeight = 0, m_dPrintWidth = 0;
    double m_dPaperHeight = 0, m_dPaperWidth = 0;
    double m_dHL1 = 0, m_dHL2 = 0, m_dWL1 = 0, m_dWL2 = 0;
    int m_nPhysHeight = 0, m_nPhysWidth = 0;      // device units, corrected
    int m_nBaseHeight = 0, m_nBaseWidth = 0;      // device units, as the DC measures
    int m_nLogX = 0, m_nLogY = 0;
    CalibrationStep m_height, m_width;
    int m_nHighlight = 0;
    HDC m_hDC = nullptr;
    IQnPrinterCalibration* m_pCalibration = nullptr;
    std::wstring m_strPrinter;

private:
    void OnLengthChange(int line);
    ComPtr<IQnGiImage> preview_;
};

class QnPrintCustomCheckDlgEx : public CPropertyPage {
public:
    enum : UINT {
        IDD = 4060,
        IDC_LABEL1 = 3095, IDC_LABEL2 = 3079, IDC_LABEL3 = 3093,
        IDC_HL1 = 3072, IDC_HL2 = 3075, IDC_WL1 = 3073, IDC_WL2 = 3077,
        IDC_PRINT = 2620,
    };
    explicit QnPrintCustomCheckDlgEx(QnPrintCustomDlgEx* first);
    void SetCalibration(IQnPrinterCalibration* c) { m_pCalibration = c; }
    void SetPrinterName(const std::wstring& name) { m_strPrinter = name; }

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    // True once Next has put a correction into the calibration object.
    bool Corrected() const { return corrected_; }

    double m_dNominal[4] = {};   // HL1, HL2, WL1, WL2 from page 1
    double m_dMeasured[4] = {};
    double m_dPrintHeight = 0, m_dPrintWidth = 0;
    CalibrationStep m_height, m_width;
    HDC m_hDC = nullptr;
    IQnPrinterCalibration* m_pCalibration = nullptr;
    std::wstring m_strPrinter;
    QnPrintCustomDlgEx* m_pFirst;

private:
    bool corrected_ = false;
};

class QnPrintCustomFinishDlgEx : public CPropertyPage {
public:
    enum : UINT { IDD = 4063, IDC_LABEL1 = 3081, IDC_LABEL2 = 3083, IDC_PRINT_AGAIN = 2619, IDC_RESTART = 2655 };
    explicit QnPrintCustomFinishDlgEx(QnPrintCustomDlgEx* first);
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    HDC m_hDC = nullptr;
    QnPrintCustomDlgEx* m_pFirst;
};
