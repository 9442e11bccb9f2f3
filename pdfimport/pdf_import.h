// CQnPDFImport: converts chosen pages of a PDF file into drawing entities. The user
// chooses a file and, in PDFImportDlg, the pages and options; each page is converted by a
// new import engine (pdf_import_engine.h) and stored by ConvertPdfPage in one transaction
// (all pages of a run share one combine type), either at a point picked on screen with
// the page's outline following the cursor, or side by side from the drawing's origin.
#pragma once

#include <vector>

#include "framework/command_impl.h"
#include "pdf_import_dlg.h"
#include "pdf_import_engine.h"
#include "pdf_import_rules.h"

namespace qn::pdfimport {

class CQnPDFImport : public IQnDftCommandImpl<CQnCmdImplStd>, public IQnDragObjImpl<IQnDragObj> {
public:
    QN_COMMAND_MAP_THIRD(CQnPDFImport, IQnDragObj)

    CQnPDFImport();
    ~CQnPDFImport() override;
    HRESULT FinalConstruct();

    Qarn::ERR OnExecute() override;
    Qarn::ERR OnSaveState(IStream* stream) override;
    Qarn::ERR OnLoadState(IStream* stream) override;
    HRESULT Draw(IQnGiDevice* device) override;
    HRESULT Erase(IQnGiDevice* device) override;

    // The conversion of the current page (pdf_import_convert.cpp).
    void ConvertPdfPage();
    void ApplyToResults(IMatrix* matrix);
    void MergeDashedSegments(IQnDbObjColl* curves, ScopedTransaction& step);
    void JoinOpenCurves(IQnDbObjColl* curves);
    void AbsorbArcs(IQnDbObjColl* curves, IQnDbObjColl* arcs);

private:
    Qarn::ERR StepStart();
    Qarn::ERR StepConvert();
    Qarn::ERR StepPicked();
    Qarn::ERR EndWithDrag();
    // Places the page (or says it is empty); then the next page: false when none is left.
    bool PlaceAndAdvance();
    void MakeEngine();
    void DrawPdfImportPageOutline(IQnGiDevice* device);
    ComPtr<IQnLineType> ImportLineType(ScopedTransaction& step);
    // The options the dialog shows and hands back (toDialog: into the dialog).
    void ExchangeOptions(bool toDialog);

    LONG m_nStep = 0;   // 0 start, 1 convert the current page, 2 the insertion point was picked
    ComPtr<IQnPointTool> m_pPointTool;
    ComPtr<IQnDragObj> m_pDragObj;
    ComPtr<IQnDbObjColl> m_pResult[7];   // results 1 to 7
    ComPtr<IUnknown> m_pEngine;
    int m_nPagesLeft = 0;
    float m_fXOffset = 0;
    int m_nCurrentPage = 0;
    PDFImportDlg m_dlg;
    qn::Bstr m_bstrCombineType;
    float m_fScale = 1.0f;
    float m_fRotation = 0;
    float m_fPageWidth = 210, m_fPageHeight = 297;
    int m_nPickPoint = 1;
    int m_nOptionA = 1, m_nOptionB = 1, m_nOptionC = 1, m_nOptionD = 1;
    int m_nOptionE = 0;
    int m_nAsBlock = 0;
    int m_nJoinCurves = 0;
    int m_nOptionG = 0;
    int m_nMergeDashes = 0;
    int m_nOutputChoice = 0;
    ComPtr<IXYZ> m_pCursorPoint;
    double m_aPreviewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<std::wstring> m_aCreatedLineTypes;   // "PDF IMPORT" names this page made
    ComPtr<IQnLineType> m_pImportLineType;           // found once per page
};

}  // namespace qn::pdfimport
