// The PDF underlay manager's dialog (template 32216): every PDF definition of the drawing
// in list 33236 (file name, status, stored path), a preview of the selected definition's
// page in window 33237, its properties in a property list laid over placeholder 2872, and
// the context menu 32219 with the actions. The actions that change the drawing
// (pdf_manager_actions.cpp) commit at once, each one undo step of the running command.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qn/kernel/gi.h"
#include "qn/kernel/kernel.h"
#include "qn/kernel/pdf.h"
#include "qn/os/pdf.h"
#include "qn/ui/dialog.h"
#include "qn/ui/proplist.h"

namespace qn::pdfmanager {

class CQnPDFManager;
struct PdfDefChange;

// A definition's stored path, its page text and its loaded flag (empty, false for null).
std::wstring StoredPathOf(IQnDbPdfDef* definition);
std::wstring PageTextOf(IQnDbPdfDef* definition);
bool IsLoaded(IQnDbPdfDef* definition);
// The live objects of the drawing that refer to the definition (its placed underlays), in
// a new collection; null without a drafting database or a collection.
ComPtr<IQnDbObjColl> ReferencesOf(IQnDbDraft* draft, IQnDbPdfDef* definition);

// The property list of the manager: the UI kit's list with the running command, the
// definition it shows and the drafting database.
class CPropListCtrl : public qn::ui::PropertyListControl {
public:
    explicit CPropListCtrl(UINT id) : PropertyListControl(id) {}
    ~CPropListCtrl() override;

    CQnPDFManager* m_pCommand = nullptr;
    ComPtr<IQnDbPdfDef> m_pShownDefinition;
    ComPtr<IQnDbDraft> m_pDraft;
};

// A PDF document opened for the manager, with the file held open beside it while the
// document lives; both are closed when it goes, whichever way the caller leaves.
class OpenedPdf {
public:
    OpenedPdf() = default;
    ~OpenedPdf() { Close(); }
    OpenedPdf(const OpenedPdf&) = delete;
    OpenedPdf& operator=(const OpenedPdf&) = delete;
    FPDF_DOCUMENT Document() const { return document_; }
    void Close();

private:
    friend bool OpenDefinitionPdf(const std::wstring&, const std::wstring&, OpenedPdf*);
    FPDF_DOCUMENT document_ = nullptr;
    std::FILE* file_ = nullptr;
    long long size_ = 0;
};

// Opens the PDF at a stored path (resolved against the drawing's file first) through the
// PDF password manager: false, with no message, when the resolved path is not an existing
// ".pdf" file; messages 33243 (with the error number) and 33244 when the file cannot be
// read or is 4 GB or more; false with no message of its own when the manager gives no
// document.
bool OpenDefinitionPdf(const std::wstring& storedPath, const std::wstring& drawingFile, OpenedPdf* out);

class CPDFManagerDlg : public qn::ui::Dialog {
public:
    enum : UINT {
        IDD = 32216,
        IDC_PLACEHOLDER = 2872,
        IDC_LIST = 33236,
        IDC_PREVIEW = 33237,
        IDC_PROPLIST = 0xFFFFFFFFu,
        IDM_CONTEXT = 32219,
        ID_INSERT_NEW = 33259,
        ID_OPEN = 33235,
        ID_DETACH = 33220,
        ID_UNLOAD = 33221,
        ID_LOAD = 33222,
        ID_MAKE_ABSOLUTE = 33223,
        ID_MAKE_RELATIVE = 33224,
        ID_REPLACE = 33225,
        ID_RELOCATE = 33226,
    };
    // The system's button-face colour: the preview with no page.
    static constexpr COLORREF kButtonFace = 0x00F0F0F0;

    CPDFManagerDlg();
    ~CPDFManagerDlg() override;

    CQnPDFManager* m_pCommand = nullptr;
    CPropListCtrl* m_pPropList = nullptr;         // made in OnInitDialog; the dialog owns it
    ComPtr<IQnDbDraft> m_pDraft;
    std::vector<ComPtr<IQnDbPdfDef>> m_definitions;   // row index = index
    ComPtr<IQnDbPdfDef> m_pSelected;
    std::wstring m_strDrawingPath;
    int m_nInsertRequested = 0;

    BOOL OnInitDialog() override;
    void FillDefinitionList();
    void ShowDefinitionProperties(IQnDbPdfDef* definition);

    void OnListItemChanged();
    void OnListRightClick();
    void OnOpenFile();
    void OnInsertNew();
    void OnDetachDefinition();
    void OnUnloadDefinition();
    void OnLoadDefinition();
    void OnMakePathAbsolute();
    void OnMakePathRelative();
    void OnReplaceFile();
    void OnRelocateFile();

    qn::ui::ListViewControl* List() const { return ListView(IDC_LIST); }
    // The drafting database's file path (the base of relative paths); empty without one.
    std::wstring DatabaseFilePath() const;

private:
    // The row an action works on: the row right-clicked while its menu's command runs,
    // else the list's selection mark; -1 when that is no row of the definitions.
    int ActionRow() const;
    // Selected definition := the definition of the action's row; null when there is none.
    IQnDbPdfDef* TakeActionDefinition();
    void DrawPreview(IQnDbPdfDef* definition);
    void ClearPreview();
    void Present(const std::vector<BYTE>& argb, LONG w, LONG h);
    // One PDF-definition change operation in one undo step of the command; true when it
    // was committed.
    bool RecordChange(IQnDbPdfDef* definition, const PdfDefChange& change);
    void UpdateReferences(IQnDbPdfDef* definition);
    void Refresh();
    int m_nContextRow = -1;
    ComPtr<IQnGiDevice> m_pPreviewDevice;   // on the preview window, made on first use
};

}  // namespace qn::pdfmanager
