// PDFImportDlg: the PDF import command's dialog (template 33270): the pages of the chosen
// file for choosing one or more, the size of the page selected last, browsing for another
// file, and the import options the command hands in and reads back.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qn/os/pdf.h"
#include "pdf_import_rules.h"
#include "qn/ui/dialog.h"

namespace qn::pdfimport {

// Control and string ids of the dialog and the command.
constexpr UINT IDD_PDF_IMPORT = 33270;
constexpr UINT IDC_PDFIMP_FILENAME = 33272;
constexpr UINT IDC_PDFIMP_PATH = 33273;
constexpr UINT IDC_PDFIMP_BROWSE = 2071;
constexpr UINT IDC_PDFIMP_PAGES = 33274;
constexpr UINT IDC_PDFIMP_PICKPOINT = 33275;
constexpr UINT IDC_PDFIMP_OPTION_A = 33276;
constexpr UINT IDC_PDFIMP_OPTION_B = 33277;
constexpr UINT IDC_PDFIMP_OPTION_C = 33278;
constexpr UINT IDC_PDFIMP_OPTION_D = 33279;
constexpr UINT IDC_PDFIMP_ASBLOCK = 33280;
constexpr UINT IDC_PDFIMP_JOIN = 33281;
constexpr UINT IDC_PDFIMP_OPTION_G = 33282;
constexpr UINT IDC_PDFIMP_OPTION_E = 33283;
constexpr UINT IDC_PDFIMP_MERGE = 33284;
constexpr UINT IDC_PDFIMP_ROTATION = 33285;
constexpr UINT IDC_PDFIMP_OUTPUT = 33286;        // first of two radio buttons
constexpr UINT IDC_PDFIMP_OUTPUT_BLACK = 33287;
constexpr UINT IDC_PDFIMP_SMALL = 33295;
constexpr UINT IDC_PDFIMP_PAGESIZE = 33320;
constexpr UINT IDC_PDFIMP_SCALE = 1623;

constexpr UINT kStrPdfImportTitle = 33214;
constexpr UINT kStrPdfOpenFailed = 33243;
constexpr UINT kStrPdfTooLarge = 33244;
constexpr UINT kStrNotPdfFile = 33246;
constexpr UINT kStrScaleNotPositive = 33262;
constexpr UINT kStrPageEmpty = 33296;
constexpr UINT kStrNoPageSelected = 33322;
constexpr UINT kStrImportingPages = 33325;
constexpr UINT kStrInsertionPoint = 5888;

class PDFImportDlg : public qn::ui::Dialog {
public:
    PDFImportDlg();
    ~PDFImportDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qn::ui::DataExchange& dx) override;

    // Opens the path's document through the password manager (guard file kept open).
    void OpenImportPdf();
    // Reopens the document and makes one list item per page; false without a document.
    bool FillImportPageList();
    void CloseDocument();

    std::wstring m_strPath;
    int m_nOptionA = 1, m_nOptionB = 1, m_nOptionC = 1, m_nOptionD = 1;
    int m_nOptionE = 0;
    int m_nAsBlock = 0;
    int m_nJoinCurves = 0;
    int m_nOptionG = 0;
    int m_nMergeDashes = 0;
    int m_nSmallThumbnails = 1;
    double m_fScale = 1.0;
    float m_fRotation = 0;
    int m_nPickPoint = 1;
    float m_fPageWidth = 210, m_fPageHeight = 297;
    int m_nOutputChoice = 0;
    int m_nCurrentPage = 0;
    int m_nPageCount = 0;
    FPDF_DOCUMENT m_hDocument = nullptr;
    std::vector<std::pair<float, float>> m_aPageSizes;   // points
    std::vector<int> m_aChosenPages;

private:
    void OnBrowse();
    void OnOptionA();
    void OnPageSelectionChanged();
    void OnThumbnailSize();
    void ShowPageSize();

    std::FILE* m_pFile = nullptr;
    long long m_nFileSize = 0;
};

}  // namespace qn::pdfimport
