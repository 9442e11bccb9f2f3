// The actions of the PDF manager's dialog that change the drawing: detach, unload, load,
// make the stored path absolute or relative, replace the file, relocate it to another
// folder. Each commits one undo step of the running command at once and refreshes the
// drawing and the dialog; the PDF-definition change operation (drafting kind 224) records
// all but detach, which removes the definition and its references.
#include "framework/kernel_objects.h"
#include "framework/resource_guard.h"
#include "pdf_manager.h"
#include "pdf_manager_dlg.h"
#include "pdf_manager_find_dlg.h"
#include "pdf_manager_rules.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"
#include "qn/os/paths.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

QN_KERNEL_CREATOR(CreateDbOptPdfDef, QNKINDLIST_DRAFT, DbKindOptPdfDef, IQnDbOptPdfDef)

namespace qn::pdfmanager {

namespace {

void Message(UINT id) {
    AppResourcesGuard guard;
    qn::ui::MessageBoxById(id, MB_OK);
}

// Whether the document's pages reach the definition's page; 33256 when they do not.
bool PagesReach(const OpenedPdf& pdf, IQnDbPdfDef* d) {
    // The page text belongs to the definition and stays as it is when the file changes, so the new
    // file must have that page too.
    if (PageFits(PageTextOf(d), FPDF_GetPageCount(pdf.Document()))) return true;
    Message(kStrTooFewPages);
    return false;
}

}  // namespace

// False without a running command, without an operation object, or when the step cannot begin,
// take the operation or commit. The callers then return before Refresh, so the dialog is rebuilt
// only for a committed change.
bool CPDFManagerDlg::RecordChange(IQnDbPdfDef* definition, const PdfDefChange& change) {
    ComPtr<IQnDbOptPdfDef> op;
    if (!m_pCommand || FAILED(CreateDbOptPdfDef(&op))) return false;
    // The database, the definition, then the values in the order of the change's table.
    op->put_DataBase(m_pDraft);
    op->SetPdfDefinition(definition);
    op->SetChangeLoaded(change.changeLoaded ? VARIANT_TRUE : VARIANT_FALSE);
    // The new flag is written only when the loaded state changes, and the two paths below only
    // when the path changes, so the operation gets no value for a part it leaves alone.
    if (change.changeLoaded) op->SetNewLoaded(change.newLoaded ? VARIANT_TRUE : VARIANT_FALSE);
    op->SetChangePath(change.changePath ? VARIANT_TRUE : VARIANT_FALSE);
    if (change.changePath) {
        op->SetNewPath(qn::Bstr(change.newPath).Get());
        op->SetOldPath(qn::Bstr(change.oldPath).Get());
    }
    ScopedTransaction step(*m_pCommand, 0);
    if (!step.Begun() || step.AddOperation(op, 0) != Qarn::ERR_OK) return false;
    return step.Commit(0) == Qarn::ERR_OK;
}

void CPDFManagerDlg::UpdateReferences(IQnDbPdfDef* definition) {
    auto refs = ReferencesOf(m_pDraft, definition);
    // Live dependents that are not PDF references fail the query and are skipped.
    for (const ComPtr<IQnDbObject>& o : qn::StatusItems(refs.Get(), QNSTATUS_LIVE))
        if (auto ref = QueryTo<IQnDbPdfRef>(o.Get())) ref->Update();
}

void CPDFManagerDlg::Refresh() {
    if (m_pCommand) m_pCommand->Redraw(0);
    // This empties m_definitions and fills it again from the drawing, so a row number taken before
    // Refresh must not be used after it. The null below leaves the property list without a
    // definition.
    FillDefinitionList();
    ShowDefinitionProperties(nullptr);
}

void CPDFManagerDlg::OnDetachDefinition() {
    if (!m_pCommand) return;
    IQnDbPdfDef* d = TakeActionDefinition();
    if (!d) return;
    // The references are gathered while the definition is still in the drawing, because
    // ReferencesOf finds them through it.
    auto refs = ReferencesOf(m_pDraft, d);
    if (!refs) return;
    // Read before ReleaseFile and written back after it, so the definition is removed with the
    // flag it had, whatever releasing the file does to that flag.
    const VARIANT_BOOL loaded = IsLoaded(d) ? VARIANT_TRUE : VARIANT_FALSE;
    {
        // The block ends the transaction before Refresh, so the list is read again only once the
        // step is closed.
        ScopedTransaction step(*m_pCommand, 0);
        if (!step.Begun()) return;
        d->ReleaseFile();
        d->put_LoadedFlag(loaded);
        VARIANT_BOOL empty = VARIANT_TRUE;
        refs->IsEmpty(&empty);
        // Definition and references go in one step, so a single undo covers both. Each failed
        // removal returns before Commit.
        if (step.RemoveDbObject(QueryTo<IQnDbObject>(d), 0) != Qarn::ERR_OK) return;
        if (!empty && step.RemoveDbObjects(refs, 0) != Qarn::ERR_OK) return;
        if (step.Commit(0) != Qarn::ERR_OK) return;
    }
    Refresh();
    ClearPreview();
    UpdateData(FALSE);
}

void CPDFManagerDlg::OnUnloadDefinition() {
    IQnDbPdfDef* d = m_pCommand ? TakeActionDefinition() : nullptr;
    if (!d) return;
    auto change = UnloadChange(IsLoaded(d));
    // An empty change means there is nothing to record; no undo step is made and the list stays as
    // it is.
    if (!change || !RecordChange(d, *change)) return;
    Refresh();
}

void CPDFManagerDlg::OnLoadDefinition() {
    IQnDbPdfDef* d = m_pCommand ? TakeActionDefinition() : nullptr;
    if (!d) return;
    const std::wstring resolved = ResolveDefinitionPath(StoredPathOf(d), DatabaseFilePath());
    // A path still relative after resolving counts as no file. IsExistingPdfFile tests a path as
    // it stands, so a relative one would be looked up in the process's current folder.
    const auto change = LoadChange(IsLoaded(d), !qn::os::PathIsRelative(resolved) && IsExistingPdfFile(resolved));
    if (!change || !RecordChange(d, *change)) return;
    // The placed underlays are updated after the commit, when the definition has its new state,
    // and before Refresh redraws the drawing.
    UpdateReferences(d);
    Refresh();
}

void CPDFManagerDlg::OnMakePathAbsolute() {
    IQnDbPdfDef* d = m_pCommand ? TakeActionDefinition() : nullptr;
    if (!d) return;
    const PathAction action = MakeAbsoluteAction(StoredPathOf(d), DatabaseFilePath());
    // Message and change are tested separately, so an action can bring either one, both or
    // neither.
    if (action.message) Message(action.message);
    if (!action.change || !RecordChange(d, *action.change)) return;
    Refresh();
}

void CPDFManagerDlg::OnMakePathRelative() {
    IQnDbPdfDef* d = m_pCommand ? TakeActionDefinition() : nullptr;
    if (!d) return;
    // Saved means that the document's path, set by the command before the dialog opened, names a
    // file that exists. The base for the relative path is the database's own path.
    const bool saved = !m_strDrawingPath.empty() && qn::os::PathFileExists(m_strDrawingPath);
    const PathAction action = MakeRelativeAction(StoredPathOf(d), DatabaseFilePath(), saved);
    if (action.message) Message(action.message);
    if (!action.change || !RecordChange(d, *action.change)) return;
    Refresh();
}

void CPDFManagerDlg::OnReplaceFile() {
    // ActionRow is used here instead of TakeActionDefinition so that cancelling the file dialog
    // leaves m_pSelected unchanged.
    if (!m_pCommand || ActionRow() < 0) return;
    const int row = ActionRow();
    qn::ui::FileRequest request;
    request.open = true;
    request.defaultExt = kPdfDefaultExt;
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.filter = kPdfFilter;
    qn::ui::FileResult result;
    {
        AppResourcesGuard guard;
        request.title = qn::ui::LoadResString(kStrChooseFileTitle);
        if (!qn::ui::ChooseFile(request, &result) || result.paths.empty() || result.paths.front().empty()) return;
    }
    const std::wstring chosen = result.paths.front();
    m_pSelected = m_definitions[static_cast<std::size_t>(row)];
    IQnDbPdfDef* d = m_pSelected.Get();
    if (!d) return;
    {
        // The document is opened only to test the file and its page count. The block closes it
        // again before the change is recorded and the definition reopens its file.
        OpenedPdf pdf;
        if (!OpenDefinitionPdf(chosen, DatabaseFilePath(), &pdf)) {
            Message(kStrNotAPdf);
            return;
        }
        if (!PagesReach(pdf, d)) return;
    }
    if (!RecordChange(d, PathChange(StoredPathOf(d), chosen))) return;
    // The order matters: the path change is committed, then the definition reopens its file, and
    // only then are the references updated from it.
    d->ReopenFile();
    UpdateReferences(d);
    Refresh();
    ClearPreview();
}

void CPDFManagerDlg::OnRelocateFile() {
    IQnDbPdfDef* d = m_pCommand ? TakeActionDefinition() : nullptr;
    if (!d) return;
    const std::wstring stored = StoredPathOf(d);
    const RelocateStart start = RelocateStartOf(stored, DatabaseFilePath());
    CPDFManagerFindDlg find;
    find.m_strCurrentFolder = start.currentFolder;
    {
        AppResourcesGuard guard;
        if (find.DoModal() != IDOK) return;
        // The same dialog object is shown again until a folder is given, so an empty folder never
        // reaches RelocateTargetsOf; cancelling in any round ends the action.
        while (find.m_strNewFolder.empty()) {
            qn::ui::MessageBoxById(kStrChooseFolder, MB_OK);
            if (find.DoModal() != IDOK) return;
        }
    }
    const RelocateTargets targets = RelocateTargetsOf(find.m_strNewFolder, find.m_strCurrentFolder, start.name);
    // Both files must exist before anything changes: the one at the new place and the one
    // RelocateTargetsOf names for the check.
    if (!StatFile(targets.newPath) || !StatFile(targets.checkPath)) {
        Message(kStrNotInBothFolders);
        return;
    }
    {
        OpenedPdf pdf;
        if (!OpenDefinitionPdf(targets.newPath, DatabaseFilePath(), &pdf)) return;
        if (!PagesReach(pdf, d)) return;
    }
    // The old path recorded is the stored text read at the start, not the resolved one, so a
    // relative path is kept in the change as it was written.
    if (!RecordChange(d, PathChange(stored, targets.newPath))) return;
    d->ReopenFile();
    UpdateReferences(d);
    Refresh();
    ClearPreview();
    Message(kStrRelocated);
}

}  // namespace qn::pdfmanager
