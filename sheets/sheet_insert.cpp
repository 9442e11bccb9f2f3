// CQnInsPaperFromFile: a layout sheet of another drawing file becomes a new sheet of
// the drawing, as one undoable merge with the new sheet's tab.
#include "sheet_insert.h"

#include "module/class_creators.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "sheet_objects.h"
#include "qn/kernel/walk.h"
#include "qn/os/storage.h"
#include "qn/os/window.h"
#include "sheet_operations.h"
#include "sheet_rules.h"

namespace qn::sheets {

// Lists the sheets of another drawing file with a preview and merges the chosen one into the
// current drawing. LoadSheetsFromFile reads the file into a temporary database, Choose keeps the
// picked sheet and its extents, and OnPaint draws it. The OK button runs PrepareMerge, which
// strips the temporary database down to that sheet; the command's Insert then records the merge
// and the new tab in one transaction. The dialog object has to outlive the merge, because it holds
// the source database.
CFileMergeSelDlg::CFileMergeSelDlg() : Dialog(IDD) {
    AddEdit(IDC_PATH);
    AddButton(IDC_BROWSE);
    AddListBox(IDC_SHEETS);
    auto& preview = AddPicture(IDC_PREVIEW);
    preview.onPaint = [this](qn::ui::PictureControl&) { OnPaint(); };
    On(IDC_BROWSE, BN_CLICKED, [this] { OnBrowse(); });
    On(IDC_SHEETS, LBN_SELCHANGE, [this] { OnSelChange(); });
    On(IDC_SHEETS, LBN_DBLCLK, [this] { OnDoubleClick(); });
}

CFileMergeSelDlg::~CFileMergeSelDlg() {
    // The callback captures this dialog, so it is cut off before the members that OnPaint uses are
    // released.
    if (auto* preview = Picture(IDC_PREVIEW)) preview->onPaint = nullptr;
    m_pTempDb.Reset();
    m_pPathMng.Reset();
    m_pChosen.Reset();
    m_pBox.Reset();
    m_pDevice.Reset();
}

void CFileMergeSelDlg::DoDataExchange(qn::ui::DataExchange& dx) { dx.Text(IDC_PATH, m_strPath); }

BOOL CFileMergeSelDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    auto* preview = Picture(IDC_PREVIEW);
    // The device draws straight into the picture control's window. If it cannot be created or
    // initialised, m_pDevice ends up null and OnPaint returns early: the preview stays blank, but
    // sheets can still be chosen and inserted.
    if (SUCCEEDED(CreateKernelObject(QNKINDLIST_SUPPORT, SupportKindGiDevice, nullptr, &m_pDevice)) && m_pDevice &&
        SUCCEEDED(m_pDevice->DefaultInitialize(GetDC(preview->GetSafeHwnd()), preview->GetSafeHwnd()))) {
        // The rectangle starts at 0, 0, so its right and bottom are the control's size: a picture
        // of 200 by 150 gives the camera a viewport of 0, 0, 200, 150.
        m_rcPreview = RECT{0, 0, preview->width, preview->height};
        ComPtr<IQnGiCamera> camera;
        if (SUCCEEDED(m_pDevice->GetActiveCamera(&camera)) && camera)
            camera->SetViewport(0, 0, m_rcPreview.right - m_rcPreview.left, m_rcPreview.bottom - m_rcPreview.top);
    } else {
        m_pDevice = nullptr;
    }
    LoadSheetsFromFile();
    UpdateData(FALSE);
    return TRUE;
}

void CFileMergeSelDlg::LoadSheetsFromFile() {
    // An empty path leaves list, choice and database as they are.
    if (m_strPath.empty()) return;
    auto* list = List(IDC_SHEETS);
    // The rows are dropped together with the database, because their item data are bare pointers
    // to sheets it holds. Everything is cleared before the new file is tried, so a file that
    // cannot be read leaves an empty list and no choice, which Insert treats as nothing to merge.
    list->ResetContent();
    m_pChosen.Reset();
    m_pBox.Reset();
    m_pTempDb.Reset();
    ComPtr<IQnDbDraft> temp;
    if (FAILED(CreateDbDraft(&temp)) || !temp) return;
    temp->Init();
    // The native drawing is a compound file; anything else is no drawing this host reads.
    if (::StgIsStorageFile(m_strPath.c_str()) != S_OK ||
        FAILED(temp->Load(qn::Bstr(m_strPath).Get())))
        return;
    // Set only after a successful load, so a non-null m_pTempDb means that a drawing was read.
    m_pTempDb = temp;
    ComPtr<IQnDbObjMgr> sheets;
    if (FAILED(m_pTempDb->GetPaperMgr(&sheets)) || !sheets) return;
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(sheets, QNSTATUS_LIVE)) {
        auto sheet = QueryTo<IQnDbPaper>(o.Get());
        if (!sheet) continue;
        qn::Bstr name;
        sheet->get_Name(name.Out());
        const int row = list->AddString(name.Str());
        list->SetItemData(row, reinterpret_cast<UINT_PTR>(sheet.Get()));   // the database holds it
    }
    if (list->GetCount() > 0) list->SetCurSel(0);
    // SetCurSel sends no LBN_SELCHANGE, so the first row has to be chosen explicitly; -1 stands
    // for an empty list.
    Choose(list->GetCount() > 0 ? 0 : -1);
}

void CFileMergeSelDlg::Choose(int row) {
    auto* list = List(IDC_SHEETS);
    // An index outside the list, such as the -1 of a list box without selection, gives a null
    // choice.
    m_pChosen = row >= 0 && row < list->GetCount() ? reinterpret_cast<IQnDbPaper*>(list->GetItemData(row)) : nullptr;
    if (!m_pChosen) return;
    ComPtr<IBox> box;
    if (SUCCEEDED(m_pChosen->GetExtents(&box)) && box) m_pBox = box;
}

void CFileMergeSelDlg::OnBrowse() {
    AppResourcesGuard guard;
    qn::ui::FileRequest request;
    request.open = true;
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.filter = qn::ui::LoadResString(kStrDrawingFilter);
    request.filterIndex = 1;
    request.title = qn::ui::LoadResString(kStrInsertTitle);
    qn::ui::FileResult result;
    // Cancelling keeps the earlier path, sheets and preview.
    if (!qn::ui::ChooseFile(request, &result) || result.paths.empty()) return;
    m_strPath = result.paths.front();
    LoadSheetsFromFile();
    // Shows the new path in the edit box, even when the file gave no sheets.
    UpdateData(FALSE);
    if (auto* preview = Picture(IDC_PREVIEW)) preview->Invalidate();
}

void CFileMergeSelDlg::OnSelChange() {
    Choose(List(IDC_SHEETS)->GetCurSel());
    if (auto* preview = Picture(IDC_PREVIEW)) preview->Invalidate();
}

void CFileMergeSelDlg::OnDoubleClick() {
    // Chosen again from the list, so that the result matches the selected row whatever
    // notifications came before.
    Choose(List(IDC_SHEETS)->GetCurSel());
    // Straight out, as the class library's OK: the preparation of the button is not run.
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CFileMergeSelDlg::OnPaint() {
    if (!m_pBox || !m_pDevice || !m_pTempDb) return;
    VARIANT_BOOL empty = VARIANT_TRUE;
    m_pBox->IsEmpty(&empty);
    // Empty extents give no window to look through, so nothing is drawn.
    if (empty == VARIANT_TRUE) return;
    double x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
    m_pBox->GetMinPosCoord(&x1, &y1, &z1);
    m_pBox->GetMaxPosCoord(&x2, &y2, &z2);
    // Only x and y of the two corners count; the preview is a flat view and z is dropped.
    const Window2D w = SheetPreviewWindow({x1, y1, x2, y2});
    m_window[0] = w.x, m_window[1] = w.y, m_window[2] = w.w, m_window[3] = w.h;
    ComPtr<IQnGiCamera> camera;
    if (FAILED(m_pDevice->GetActiveCamera(&camera)) || !camera) return;
    camera->SetOrtho2D(w.x, w.y, w.w, w.h);
    m_pDevice->SetBkColor(0);
    m_pDevice->SetPenColor(0xFFFFFF);
    // The scene is built in the back buffer and shown by SwapBuffer in one go, so the half-drawn
    // sheet is not seen. The front buffer is selected again at the end.
    m_pDevice->SetBuffer(IBUFFER_BACK);
    m_pDevice->BeginScene();
    m_pDevice->Clear(IBUFFER_DEPTH | IBUFFER_COLOR);
    ComPtr<IQnDbObjMgr> sheets;
    // The sheet manager and the database each keep a current sheet, and both are set to the chosen
    // one. This alters the temporary database only; PrepareMerge sets both again.
    if (SUCCEEDED(m_pTempDb->GetPaperMgr(&sheets)) && sheets && m_pChosen)
        sheets->SetCurrentObj(QueryTo<IQnDbObject>(m_pChosen.Get()));
    // The chosen sheet is drawn as the other drawing's current one.
    m_pTempDb->SetCurPaper(m_pChosen);
    if (auto display = QueryTo<IQnDisplay>(m_pTempDb.Get())) display->Draw(m_pDevice);
    m_pDevice->EndScene();
    m_pDevice->SwapBuffer();
    m_pDevice->SetBuffer(IBUFFER_FRONT);
}

void CFileMergeSelDlg::OnOK() {
    // If the exchange fails the dialog stays open and the temporary database is still untouched.
    if (!UpdateData(TRUE)) return;
    // The stripping comes last, just before the dialog closes, since it takes the live status from
    // the sheets that the list and preview work with. Without a choice the dialog still ends with
    // IDOK, and Insert does the checking.
    if (m_pChosen && m_pTempDb) PrepareMerge();
    EndDialog(IDOK);
}

// Works entirely through status flags and the current sheet of the temporary database; the file on
// disk is not written.
void CFileMergeSelDlg::PrepareMerge() {
    // The chosen sheet stays alive and live: the merge brings it in as a new sheet.
    ComPtr<IQnDbPaper> chosen = m_pChosen;
    auto chosenObj = QueryTo<IQnDbObject>(chosen.Get());
    ComPtr<IQnDbObjMgr> sheets, blocks;
    m_pTempDb->GetPaperMgr(&sheets);
    m_pTempDb->GetBlockDefMgr(&blocks);
    if (!sheets || !chosenObj) return;
    // Every other sheet leaves the merge (the model sheet too: its content stays out).
    for (const ComPtr<IQnDbObject>& o : qn::Items(sheets))
        if (o.Get() != chosenObj.Get()) o->ClearStatus(QNSTATUS_LIVE);
    ComPtr<IQnOptPath> path;
    if (SUCCEEDED(m_pTempDb->GetOptPath(&path)) && path) path->RemoveAll();
    // No block definition comes in for itself: only those the chosen sheet's content
    // refers to (nested ones too) come with it.
    for (const ComPtr<IQnDbObject>& o : qn::Items(blocks)) o->ClearStatus(QNSTATUS_LIVE);
    // A new empty current sheet: its content (none) is what the merge puts into the
    // drawing's current space.
    ComPtr<IQnDbPaper> empty;
    if (FAILED(CreateKernelObject<IQnDbPaper>(QNKINDLIST_DRAFT, DbKindPaper, nullptr, &empty)) || !empty) return;
    empty->Init();
    auto emptyObj = QueryTo<IQnDbObject>(empty.Get());
    // The new sheet is made live and added to the manager before it becomes current; if adding
    // fails, the current sheet is left as it was.
    emptyObj->SetStatus(QNSTATUS_LIVE);
    if (FAILED(sheets->AddTail(emptyObj, nullptr))) return;
    sheets->SetCurrentObj(emptyObj);
    m_pTempDb->SetCurPaper(empty);
}

// ---- the command ---------------------------------------------------------------------------
class CQnInsPaperFromFile : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        AppResourcesGuard guard;
        // Stays 0 when there is no code page configuration or it cannot be read.
        int codePage = 0;
        if (auto cfg = FindTemplateConfiguration<IQnCfgCodePage>()) {
            LONG cp = 0;
            if (SUCCEEDED(cfg->get_CodePage(&cp))) codePage = static_cast<int>(cp);
        }
        CFileMergeSelDlg dlg;
        ComPtr<IQnServer> server;
        ComPtr<IQnPathMng> paths;
        if (IQnDocument* doc = GetQnDocument(); doc && SUCCEEDED(doc->GetServer(&server)) && server)
            server->GetPathMng(&paths);
        dlg.SetPathMng(paths);
        dlg.SetCodePage(codePage);
        // Insert runs while dlg is alive: it works with plain pointers to the database and the
        // sheet that the dialog holds. The redraw and the end of the command follow on Cancel too.
        if (dlg.DoModal() == IDOK) Insert(dlg);
        Redraw(0);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    void Insert(CFileMergeSelDlg& dlg) {
        IQnDbDraft* draft = GetDbDraft();
        IQnDbDraft* source = dlg.GetTempDatabase();
        IQnDbPaper* chosen = dlg.GetChosenSheet();
        // Nothing read, or nothing chosen: nothing to merge.
        if (!draft || !source || !chosen) return;
        CQnDraftTabView* tabs = qn::frame::FindDraftTabView();
        if (tabs) {
            auto* main = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
            CFrameWnd* frame = main ? main->GetActiveFrame() : nullptr;
            // A drawing view that has no sheet yet is given the drawing's current one before the
            // merge is recorded.
            if (auto* view = dynamic_cast<CQnDraftView*>(frame ? frame->GetActiveView() : nullptr); view && !view->GetQnDbPaper()) {
                ComPtr<IQnDbPaper> cur;
                draft->GetCurPaper(&cur);
                view->SetQnDbPaper(cur);
            }
        }
        // The command's init parameter serves twice: the tab label is built from it, and it is
        // passed on as the index of the new tab.
        const LONG index = static_cast<LONG>(GetInitLParam());
        const std::wstring label = InsertedTabLabel(index);
        LONG pid = 0;
        // Read from the source sheet before the merge is recorded; the tab operation receives it
        // along with the merge.
        QueryTo<IQnDbObject>(chosen)->GetPID(&pid);
        // Must be matched by EndWaitCursor below, so the code between the two has no early return.
        AfxGetApp()->BeginWaitCursor();
        {
            // The inner block ends the transaction object before the wait cursor is taken down and
            // the visual manager is touched.
            ScopedTransaction step(*this);
            ComPtr<IQnDbOptMerge> merge;
            ComPtr<IQnOperationNode> tab;
            if (step.Begun() &&
                SUCCEEDED(CreateKernelObject<IQnDbOptMerge>(QNKINDLIST_DRAFT, DbKindOptMerge, nullptr, &merge))) {
                merge->put_DataBase(GetDataBase());
                merge->SetSourceDataBase(source);
                // The new sheet's tab is recorded after the merge, so that undo takes it
                // away with the sheet and redo brings both back.
                if (step.AddOperation(merge) == Qarn::ERR_OK &&
                    SUCCEEDED(CreateInsertedTabOperation(merge, pid, label, index, &tab))) {
                    if (auto op = QueryTo<IQnDbOperation>(tab.Get())) op->put_DataBase(GetDataBase());
                    // Commit is reached only when both operations were added, so a merge without
                    // its tab is never committed.
                    if (step.AddOperation(tab) == Qarn::ERR_OK) (void)step.Commit();
                }
            }
        }
        AfxGetApp()->EndWaitCursor();
        // The session's visual manager gets a new drag-object collection.
        ComPtr<IQnVisualManager> visuals;
        // Runs whether or not the merge was committed. The present collection is replaced only
        // once a new one exists, so a failed creation leaves it in place.
        if (auto dft = QueryTo<IQnDftSession>(GetDocumentSession()); dft && SUCCEEDED(dft->GetVisualManager(&visuals)) && visuals) {
            ComPtr<IUnknown> coll;
            if (SUCCEEDED(CreateKernelObject<IUnknown>(QNKINDLIST_CMD, CmdKindDragObjColl, nullptr, &coll)) && coll)
                visuals->SetDragObjColl(coll);
        }
    }
};

}  // namespace qn::sheets

using qn::sheets::CQnInsPaperFromFile;
QN_OBJECT_CREATOR(CQnInsPaperFromFile)
