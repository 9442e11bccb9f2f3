/*
 * Runs a three-page wizard that calibrates a printer from a printed sheet of four lines. Page 1
 * measures the printer DC, proposes line lengths and draws the preview; page 2 compares those
 * lengths with what the user measured and puts a linear correction into the calibration object;
 * page 3 prints again or starts over. Pages 2 and 3 hold a raw pointer to page 1, which owns the
 * lengths and does the printing, so page 1 must outlive them. Page 1's OnInitDialog has to run
 * before its ReadCalibration, which scales the sizes measured there.
 */
#include "print/print_custom_dlg.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "framework/resource_guard.h"
#include "qn/comtypes.h"
#include "qn/kernel/geometry.h"
#include "qn/os/host.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

namespace {

constexpr UINT kStrNotCalibrated = 7209, kStrCalibratedOn = 7221, kStrNoPrinter = 7218;
constexpr UINT kStrDocFailed = 7207, kStrPageFailed = 7208;
constexpr UINT kStrZero1 = 7213, kStrLong1 = 7214, kStrZero2 = 7215, kStrLong2 = 7217;
constexpr UINT kStrLabels2[3] = {7210, 7211, 7212};
constexpr UINT kStrLabels3[2] = {7219, 7220};
// This order, two vertical lines and then two horizontal ones, is shared by each four-element
// array here: indexes 0 and 1 go with the height, 2 and 3 with the width.
constexpr const wchar_t* kLineNames[4] = {L"HL1", L"HL2", L"WL1", L"WL2"};
constexpr double kMaxLength = 5000;
constexpr int kPreviewMargin = 80;  // the marks around the preview rectangle

std::wstring Str(UINT id) {
    AppResourcesGuard guard;
    return qn::ui::LoadResString(id);
}

// Replaces the first %s only; a text without one comes back unchanged.
std::wstring WithName(const std::wstring& text, const wchar_t* name) {
    std::wstring out = text;
    if (auto at = out.find(L"%s"); at != std::wstring::npos) out.replace(at, 2, name);
    return out;
}

void Box(UINT id) {
    AppResourcesGuard guard;
    qn::ui::MessageBoxById(id, MB_OK);
}

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
double Round(double v) { return std::floor(v + 0.5); }

}  // namespace

// Finds the line L = f × M + (l1 - f × m1) through both length pairs and applies it on top of the
// correction already in *c, because the measured sheet was printed with that one. Starting from 1
// and 0, nominal 200 and 100 measured as 190 and 90 give f = 1, scale 1 and offset 10. *c is
// written only on success.
bool CorrectDirection(double l1, double l2, double m1, double m2, double t, CalibrationStep* c) {
    for (double v : {l1, l2, m1, m2})
        if (!std::isfinite(v) || std::fabs(v) < t) return false;
    if (std::fabs(l1 - l2) < t || std::fabs(m1 - m2) < t) return false;
    const double f = (l1 - l2) / (m1 - m2);
    const double scale = f * c->scale, offset = f * c->offset + (l1 - f * m1);
    // Swapped measurements end here: nominal 220 and 110 measured as 110 and 220 give f = -1,
    // which would turn a positive scale negative. Written as !(scale > 0), the test refuses zero
    // as well.
    if (!std::isfinite(scale) || !std::isfinite(offset) || !(scale > 0)) return false;
    c->scale = scale;
    c->offset = offset;
    return true;
}

std::wstring ValidateLineLengths(const double v[4], double ph, double pw, const std::wstring& zero,
                                 const std::wstring& tooLong) {
    std::wstring out;
    for (int i = 0; i < 4; ++i) {
        // Only an exact zero counts as missing. A length equal to the printable size still passes,
        // and a line gets at most one message.
        if (v[i] == 0) out += WithName(zero, kLineNames[i]);
        else if (v[i] > (i < 2 ? ph : pw)) out += WithName(tooLong, kLineNames[i]);
    }
    return out;
}

// The comparisons are strict, so a height on a limit takes the smaller font: 297 gives 10 and 420
// gives 20.
int TestSheetFontPoints(double h) {
    if (h > 1189) return 60;
    if (h > 841) return 50;
    if (h > 594) return 40;
    if (h > 420) return 30;
    if (h > 297) return 20;
    return 10;
}

// --- page 1 --------------------------------------------------------------------------------

QnPrintCustomDlgEx::QnPrintCustomDlgEx() : CPropertyPage(IDD) {
    SetWindowText(L"Printer calibration");
    for (UINT id : {IDC_PRINTER, IDC_STATUS, IDC_PRINT_HEIGHT, IDC_PRINT_WIDTH, IDC_PAPER_HEIGHT, IDC_PAPER_WIDTH})
        AddStatic(id);
    const UINT lines[4] = {IDC_HL1, IDC_HL2, IDC_WL1, IDC_WL2};
    for (int i = 0; i < 4; ++i) {
        AddEdit(lines[i]);
        // Lines are passed as 1 to 4 because 0 in m_nHighlight means that no line is highlighted.
        On(lines[i], EN_CHANGE, [this, i] { OnLengthChange(i + 1); });
    }
    auto& picture = AddPicture(IDC_PREVIEW);
    picture.width = 200;
    picture.height = 280;
    picture.onPaint = [this](qn::ui::PictureControl&) { Paint(); };
}

QnPrintCustomDlgEx::~QnPrintCustomDlgEx() = default;

void QnPrintCustomDlgEx::DoDataExchange(qn::ui::DataExchange& dx) {
    dx.Text(IDC_PRINTER, m_strLabel);
    dx.Text(IDC_STATUS, m_strStatus);
    dx.Text(IDC_PRINT_HEIGHT, m_dPrintHeight);
    dx.Text(IDC_PRINT_WIDTH, m_dPrintWidth);
    dx.Text(IDC_PAPER_HEIGHT, m_dPaperHeight);
    dx.Text(IDC_PAPER_WIDTH, m_dPaperWidth);
    const UINT lines[4] = {IDC_HL1, IDC_HL2, IDC_WL1, IDC_WL2};
    double* values[4] = {&m_dHL1, &m_dHL2, &m_dWL1, &m_dWL2};
    for (int i = 0; i < 4; ++i) {
        dx.Text(lines[i], *values[i]);
        // Zero is within the range, which leaves it to ValidateLineLengths on Next to refuse it
        // with the line's name.
        dx.MinMax(lines[i], *values[i], 0.0, kMaxLength);
    }
}

// Without a DC the page still opens after the message, with the sizes and proposed lengths at
// their initial zeros.
BOOL QnPrintCustomDlgEx::OnInitDialog() {
    if (!m_hDC) Box(kStrNoPrinter);
    m_strLabel = m_strPrinter;
    m_strStatus = Str(kStrNotCalibrated);
    if (m_hDC) {
        m_dPrintHeight = GetDeviceCaps(m_hDC, VERTSIZE);
        m_dPrintWidth = GetDeviceCaps(m_hDC, HORZSIZE);
        // The base sizes keep what the DC reports, while the m_nPhys pair is overwritten by
        // ReadCalibration with corrected values.
        m_nBaseHeight = m_nPhysHeight = GetDeviceCaps(m_hDC, PHYSICALHEIGHT);
        m_nBaseWidth = m_nPhysWidth = GetDeviceCaps(m_hDC, PHYSICALWIDTH);
        m_nLogX = GetDeviceCaps(m_hDC, LOGPIXELSX);
        m_nLogY = GetDeviceCaps(m_hDC, LOGPIXELSY);
        // A DC that reports no resolution measures nothing.
        m_dPaperHeight = m_nLogY > 0 ? Round(m_nPhysHeight / static_cast<double>(m_nLogY) * 25.4) : 0;
        // Device units become whole millimetres through the resolution: 4960 units at 600 per inch
        // give 209.97, rounded to 210.
        m_dPaperWidth = m_nLogX > 0 ? Round(m_nPhysWidth / static_cast<double>(m_nLogX) * 25.4) : 0;
    }
    // Proposes 80% and 40% of the printable size, cut down to whole tens: 287 mm gives 229.6 and
    // 114.8, hence 220 and 110. Two clearly different lengths are needed, since CorrectDirection
    // divides by the difference of their measurements. Below 25 mm the shorter line becomes 0,
    // which Next refuses.
    m_dHL1 = std::trunc(m_dPrintHeight * 0.8 / 10) * 10;
    m_dHL2 = std::trunc(m_dPrintHeight * 0.4 / 10) * 10;
    m_dWL1 = std::trunc(m_dPrintWidth * 0.8 / 10) * 10;
    m_dWL2 = std::trunc(m_dPrintWidth * 0.4 / 10) * 10;
    UpdateData(FALSE);
    UpdateData(TRUE);
    Paint();
    return TRUE;
}

BOOL QnPrintCustomDlgEx::OnSetActive() {
    if (auto* sheet = GetParentSheet()) sheet->SetWizardButtons(PSWIZB_NEXT);
    // Done on each activation, so that coming back to this page picks up a correction page 2 has
    // put meanwhile.
    ReadCalibration();
    UpdateData(FALSE);
    return TRUE;
}

void QnPrintCustomDlgEx::ReadCalibration() {
    qn::Bstr name, date;
    if (m_pCalibration) {
        m_pCalibration->get_PrinterName(name.Out());
        m_pCalibration->get_DateText(date.Out());
    }
    // Back to scale 1 and offset 0 first, so that a correction read earlier does not survive when
    // the object belongs to another printer.
    m_height = m_width = CalibrationStep{};
    if (!m_pCalibration || name.Str() != m_strPrinter) {
        m_strLabel = m_strPrinter;
        m_strStatus = Str(kStrNotCalibrated);
        m_nPhysHeight = m_nBaseHeight;
        m_nPhysWidth = m_nBaseWidth;
        return;
    }
    m_pCalibration->GetHeightCorrection(&m_height.scale, &m_height.offset);
    m_pCalibration->GetWidthCorrection(&m_width.scale, &m_width.offset);
    m_strLabel = name.Str();
    m_strStatus = Str(kStrCalibratedOn) + date.Str();
    // Applied to the size the DC measures, not to the one the last reading left.
    m_nPhysHeight = static_cast<int>(std::trunc(m_nLogY * m_height.offset / 25.4 + m_nBaseHeight * m_height.scale + 0.5));
    // The offset is in millimetres and is converted to device units, while the scale has no unit.
    // With 600 units per inch, base 4960, scale 1.01 and offset 2, the sum is 47.2 + 5009.6 + 0.5,
    // cut to 5057.
    m_nPhysWidth = static_cast<int>(std::trunc(m_nLogX * m_width.offset / 25.4 + m_nBaseWidth * m_width.scale + 0.5));
}

void QnPrintCustomDlgEx::OnLengthChange(int line) {
    m_nHighlight = line;
    UpdateData(TRUE);
    if (auto* p = Picture(IDC_PREVIEW)) p->Invalidate();
}

// Returning -1 keeps the wizard on this page; 0 lets it go on.
LRESULT QnPrintCustomDlgEx::OnWizardNext() {
    if (!UpdateData(TRUE)) return -1;
    const double v[4] = {m_dHL1, m_dHL2, m_dWL1, m_dWL2};
    const std::wstring problems = ValidateLineLengths(v, m_dPrintHeight, m_dPrintWidth, Str(kStrZero1), Str(kStrLong1));
    if (!problems.empty()) {
        AppResourcesGuard guard;
        qn::ui::MessageBoxText(problems, {}, MB_OK);
        return -1;
    }
    return 0;
}

// Draws the whole preview into an off-screen image and hands that to the picture control. It runs
// once from OnInitDialog and then from the control's paint callback, which OnLengthChange triggers
// by invalidating the control.
void QnPrintCustomDlgEx::Paint() {
    auto* picture = Picture(IDC_PREVIEW);
    if (!picture) return;
    const int W = picture->width, H = picture->height, m = kPreviewMargin;
    ComPtr<IQnGiDevice> device;
    if (FAILED(qn::gi::CreateImageDevice(W + 2 * m, H + 2 * m, &device))) return;
    // Window pixels: y grows downward; the preview rectangle R at (m, m).
    device->SetViewport(0, 0, W + 2 * m, H + 2 * m);
    // Bottom and top are passed swapped, which makes y grow downward as in the window.
    device->SetOrtho2D(0, W + 2 * m, H + 2 * m, 0);
    device->SetBackgroundColor(QnRGB(240, 240, 240));
    device->BeginScene();
    device->Clear();
    device->SetPenPixelWidth(1);
    device->SetPenColor(QnRGB(0, 0, 0));
    const double l = m, t = m, r = m + W, b = m + H;
    // The marks outside R.
    device->DrawLine(r, t, r + 20, t);
    device->DrawLine(r, b, r + 20, b);
    device->DrawLine(r, b, r, b + 20);
    device->DrawLine(l, b, l, b + 20);
    device->DrawLine(r + 10, t, r + 10, t + 70);
    device->DrawLine(r + 10, b, r + 10, b - 70);
    device->DrawLine(l, b + 10, l + 55, b + 10);
    device->DrawLine(r, b + 10, r - 60, b + 10);
    const double box[8] = {l, t, r, t, r, b, l, b};
    const LONG counts[1] = {4};
    device->FillPolygon(1, counts, box);
    // Pixels per millimetre of paper; an unknown paper size gives 0, which shrinks the lines to
    // points instead of dividing by zero.
    const double sx = m_dPaperWidth > 0 ? W / m_dPaperWidth : 0, sy = m_dPaperHeight > 0 ? H / m_dPaperHeight : 0;
    // Puts the lines at one and two thirds of the preview and centres them along their length.
    // With H = 280, paper height 297 and HL1 = 220, the line is 207.4 pixels long and runs from t
    // + 36 to t + 244.
    auto lineOf = [&](int which, double* x0, double* y0, double* x1, double* y1) {
        const double len[4] = {m_dHL1, m_dHL2, m_dWL1, m_dWL2};
        if (which < 2) {
            *x0 = *x1 = l + Round(W * (which + 1) / 3.0);
            *y0 = t + Round((H - sy * len[which]) / 2);
            *y1 = t + Round((H - sy * len[which]) / 2 + sy * len[which]);
        } else {
            *y0 = *y1 = t + Round(H * (which - 1) / 3.0);
            *x0 = l + Round((W - sx * len[which]) / 2);
            *x1 = l + Round((W - sx * len[which]) / 2 + sx * len[which]);
        }
    };
    for (int i = 0; i < 4; ++i) {
        double x0, y0, x1, y1;
        lineOf(i, &x0, &y0, &x1, &y1);
        device->SetPenColor(m_nHighlight == i + 1 ? QnRGB(255, 0, 0) : QnRGB(0, 255, 0));
        device->DrawLine(x0, y0, x1, y1);
    }
    device->EndScene();
    ComPtr<IQnGiImage> image;
    // On failure the picture and preview_ keep the last image drawn.
    if (SUCCEEDED(device->GetFrontImage(&image))) {
        preview_ = image;
        picture->bitmap = static_cast<IUnknown*>(preview_.Get());
    }
}

bool QnPrintCustomDlgEx::PrintTestSheet() {
    if (!m_hDC) {
        Box(kStrNoPrinter);
        return false;
    }
    DOCINFOW info;
    info.lpszDocName = L"CDC::StartDoc() Code Fragment";
    if (StartDocW(m_hDC, &info) <= 0) {
        Box(kStrDocFailed);
        return false;
    }
    if (StartPage(m_hDC) <= 0) {
        Box(kStrPageFailed);
        // The document is already open at this point, so the job has to be cancelled before
        // leaving.
        AbortDoc(m_hDC);
        return false;
    }
    HPEN pen = CreatePen(PS_SOLID, 9, QnRGB(255, 0, 0));
    // CreatePointFont takes tenths of a point, hence the factor 10.
    HFONT font = CreatePointFontW(TestSheetFontPoints(m_dPaperHeight) * 10, L"System", m_hDC);
    HGDIOBJ oldPen = SelectObject(m_hDC, pen);
    HGDIOBJ oldFont = SelectObject(m_hDC, font);
    // Device units per millimetre, from the corrected physical size over the uncorrected paper
    // size. This is how a stored correction reaches the printed lines: a larger m_nPhysWidth
    // stretches the horizontal ones.
    const double kx = m_dPaperWidth > 0 ? m_nPhysWidth / m_dPaperWidth : 0;
    const double ky = m_dPaperHeight > 0 ? m_nPhysHeight / m_dPaperHeight : 0;
    auto X = [&](double mm) { return static_cast<int>(mm * kx); };
    auto Y = [&](double mm) { return static_cast<int>(mm * ky); };
    const double Pw = m_dPrintWidth, Ph = m_dPrintHeight;
    const double len[4] = {m_dHL1, m_dHL2, m_dWL1, m_dWL2};
    for (int i = 0; i < 4; ++i) {
        const std::wstring label = fmt::format(L"{}", static_cast<int>(len[i]));
        if (i < 2) {
            // With a printable height of 287 and a length of 220, the ends are 33.5 and 253.5,
            // rounded to 34 and 254, so the line stays 220 long.
            const double x = Round(Pw * (i + 1) / 3), y0 = Round((Ph - len[i]) / 2), y1 = Round((Ph - len[i]) / 2 + len[i]);
            MoveToEx(m_hDC, X(x), Y(y0), nullptr);
            LineTo(m_hDC, X(x), Y(y1));
            TextOutW(m_hDC, X(x) + 30, (Y(y0) + Y(y1)) / 2, label.c_str(), static_cast<int>(label.size()));
        } else {
            const double y = Round(Ph * (i - 1) / 3), x0 = Round((Pw - len[i]) / 2), x1 = Round((Pw - len[i]) / 2 + len[i]);
            MoveToEx(m_hDC, X(x0), Y(y), nullptr);
            LineTo(m_hDC, X(x1), Y(y));
            TextOutW(m_hDC, (X(x0) + X(x1)) / 2, Y(y) + 30, label.c_str(), static_cast<int>(label.size()));
        }
    }
    EndPage(m_hDC);
    EndDoc(m_hDC);
    SelectObject(m_hDC, oldFont);
    SelectObject(m_hDC, oldPen);
    DeleteObject(font);
    DeleteObject(pen);
    DeleteObject(oldFont);
    DeleteObject(oldPen);
    return true;
}

// --- page 2 --------------------------------------------------------------------------------

QnPrintCustomCheckDlgEx::QnPrintCustomCheckDlgEx(QnPrintCustomDlgEx* first) : CPropertyPage(IDD), m_pFirst(first) {
    SetWindowText(L"Printer calibration");
    for (UINT id : {IDC_LABEL1, IDC_LABEL2, IDC_LABEL3}) AddStatic(id);
    for (UINT id : {IDC_HL1, IDC_HL2, IDC_WL1, IDC_WL2}) AddEdit(id);
    AddButton(IDC_PRINT, L"Print test sheet");
    On(IDC_PRINT, BN_CLICKED, [this] {
        // The sheet is printed by page 1 with its own lengths, not with the measurements typed
        // here.
        m_pFirst->SetPrinterDC(m_hDC);
        m_pFirst->PrintTestSheet();
    });
}

void QnPrintCustomCheckDlgEx::DoDataExchange(qn::ui::DataExchange& dx) {
    const UINT ids[4] = {IDC_HL1, IDC_HL2, IDC_WL1, IDC_WL2};
    for (int i = 0; i < 4; ++i) {
        dx.Text(ids[i], m_dMeasured[i]);
        dx.MinMax(ids[i], m_dMeasured[i], 0.0, kMaxLength);
    }
}

BOOL QnPrintCustomCheckDlgEx::OnInitDialog() {
    const UINT labels[3] = {IDC_LABEL1, IDC_LABEL2, IDC_LABEL3};
    for (int i = 0; i < 3; ++i) SetDlgItemText(labels[i], Str(kStrLabels2[i]));
    return TRUE;
}

BOOL QnPrintCustomCheckDlgEx::OnSetActive() {
    if (auto* sheet = GetParentSheet()) sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    // What page 1 hands over on Next.
    m_dPrintHeight = m_pFirst->m_dPrintHeight;
    m_dPrintWidth = m_pFirst->m_dPrintWidth;
    m_dNominal[0] = m_pFirst->m_dHL1;
    m_dNominal[1] = m_pFirst->m_dHL2;
    m_dNominal[2] = m_pFirst->m_dWL1;
    m_dNominal[3] = m_pFirst->m_dWL2;
    // Page 2 works on copies of the correction the sheet was printed with; page 1 sees a new one
    // only by reading the calibration object again.
    m_height = m_pFirst->m_height;
    m_width = m_pFirst->m_width;
    m_hDC = m_pFirst->m_hDC;
    // The edits start at the nominal lengths. Leaving them untouched gives f = 1 and no shift, so
    // the correction keeps its values but is still put with a new date.
    std::copy(std::begin(m_dNominal), std::end(m_dNominal), m_dMeasured);
    UpdateData(FALSE);
    return TRUE;
}

LRESULT QnPrintCustomCheckDlgEx::OnWizardNext() {
    if (!UpdateData(TRUE)) return -1;
    const std::wstring problems =
        ValidateLineLengths(m_dMeasured, m_dPrintHeight, m_dPrintWidth, Str(kStrZero2), Str(kStrLong2));
    if (!problems.empty()) {
        AppResourcesGuard guard;
        qn::ui::MessageBoxText(problems, {}, MB_OK);
        return -1;
    }
    const double t = CMT::GetTol();
    // Equal measurements of one direction say the sheet was not measured: nothing is put.
    if (std::fabs(m_dMeasured[0] - m_dMeasured[1]) < t || std::fabs(m_dMeasured[2] - m_dMeasured[3]) < t) return 0;
    // Each direction is tried by itself. One that fails keeps its previous correction, which is
    // put again together with the new one below.
    const bool h = CorrectDirection(m_dNominal[0], m_dNominal[1], m_dMeasured[0], m_dMeasured[1], t, &m_height);
    const bool w = CorrectDirection(m_dNominal[2], m_dNominal[3], m_dMeasured[2], m_dMeasured[3], t, &m_width);
    // Nothing to store when neither direction gave a correction.
    if ((h || w) && m_pCalibration) {
        const qn::os::LocalTime now = qn::os::CurrentLocalTime();
        // The fields are not padded, so a time of 9:04:07 is stored as 9:4:7.
        const std::wstring date = fmt::format(L"{}/{}/{} {}:{}:{}", now.year, now.month, now.day, now.hour, now.minute,
                                              now.second);
        m_pCalibration->put_PrinterName(qn::Bstr(m_strPrinter).Get());
        m_pCalibration->put_DateText(qn::Bstr(date).Get());
        m_pCalibration->PutHeightCorrection(m_height.scale, m_height.offset);
        m_pCalibration->PutWidthCorrection(m_width.scale, m_width.offset);
        corrected_ = true;
    }
    return 0;
}

// --- page 3 --------------------------------------------------------------------------------

QnPrintCustomFinishDlgEx::QnPrintCustomFinishDlgEx(QnPrintCustomDlgEx* first) : CPropertyPage(IDD), m_pFirst(first) {
    SetWindowText(L"Printer calibration");
    AddStatic(IDC_LABEL1);
    AddStatic(IDC_LABEL2);
    AddButton(IDC_PRINT_AGAIN, L"Print again");
    AddButton(IDC_RESTART, L"Calibrate again");
    On(IDC_PRINT_AGAIN, BN_CLICKED, [this] {
        m_pFirst->SetPrinterDC(m_hDC);
        // Has to come before printing, so that the new sheet uses the correction page 2 has just
        // put.
        m_pFirst->ReadCalibration();
        m_pFirst->PrintTestSheet();
    });
    On(IDC_RESTART, BN_CLICKED, [this] {
        if (auto* sheet = GetParentSheet()) sheet->SetActivePage(m_pFirst);
        m_pFirst->SetPrinterDC(m_hDC);
    });
}

BOOL QnPrintCustomFinishDlgEx::OnInitDialog() {
    SetDlgItemText(IDC_LABEL1, Str(kStrLabels3[0]));
    SetDlgItemText(IDC_LABEL2, Str(kStrLabels3[1]));
    return TRUE;
}

BOOL QnPrintCustomFinishDlgEx::OnSetActive() {
    if (auto* sheet = GetParentSheet()) sheet->SetWizardButtons(PSWIZB_FINISH);
    m_hDC = m_pFirst->m_hDC;
    return TRUE;
}
