// The print dialogs the module offers to the host outside the print command (qnhost's
// "show" verb): margins, print style and watermark, each run as the print-setup dialog runs
// it. A print manager that is bound to no drawing is bound to the active document first, as
// the print command binds it before its dialog, and let go again afterwards.
#include "framework/kernel_objects.h"
#include "print/print_manager_access.h"
#include "print/print_margin_dlg.h"
#include "print/print_style_dlg.h"
#include "print/print_watermark_dlg.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/launchers.h"

namespace {

// Binds the print manager to the active document's drawing and current sheet when it is
// bound to none; true when it did (the caller ends the session afterwards).
bool BindActiveDrawing(IQnPrintManager* pm) {
    ComPtr<IQnDataBase> bound;
    if (pm->GetDataBase(&bound) == S_OK && bound) return false;
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> document;
    ComPtr<IQnDataBase> database;
    if (FAILED(qn::kernel::GetServer(&server)) || !server || FAILED(server->GetActiveDocument(&document)) ||
        !document || FAILED(document->GetDataBase(&database)) || !database)
        return false;
    auto draft = QueryTo<IQnDbDraft>(database.Get());
    ComPtr<IQnDbPaper> sheet;
    ComPtr<IQnDbObjColl> sheets;
    if (!draft || FAILED(draft->GetCurPaper(&sheet)) || !sheet || FAILED(CreateDbObjColl(&sheets))) return false;
    sheets->AddTail(sheet, nullptr);
    pm->PutDataBase(database);
    pm->PutSheetColl(sheets);
    return true;
}

template <class Run>
INT_PTR WithBoundDrawing(Run run) {
    auto pm = GetPrintManagerInterface();
    if (!pm) return -1;
    const bool bound = BindActiveDrawing(pm);
    const INT_PTR result = run(pm.Get());
    if (bound) pm->EndSession();
    return result;
}

struct PrintDialogEntries {
    PrintDialogEntries() {
        qn::ui::RegisterDialogLauncher({L"QnPrintMarginDlg", QnPrintMarginDlg::IDD, [] {
                                            const HRESULT hr = RunPrintMarginDialog(nullptr);
                                            return FAILED(hr) ? INT_PTR{-1} : hr == S_OK ? INT_PTR{IDOK} : INT_PTR{IDCANCEL};
                                        }});
        qn::ui::RegisterDialogLauncher(
            {L"CQnPrintStyleDlg", CQnPrintStyleDlg::IDD, [] { return WithBoundDrawing([](IQnPrintManager*) {
                                                                  return RunPrintStyleDialog();
                                                              }); }});
        qn::ui::RegisterDialogLauncher({L"CQnPrintWaterMark", CQnPrintWaterMark::IDD, [] {
                                            return WithBoundDrawing([](IQnPrintManager* pm) {
                                                // The printer the print manager holds stands
                                                // for the print dialog's.
                                                QnPrintDialogData data;
                                                pm->GetDevMode(&data.hDevMode);
                                                pm->GetDevNames(&data.hDevNames);
                                                return RunWatermarkDialog(&data);
                                            });
                                        }});
    }
    ~PrintDialogEntries() {
        for (const wchar_t* name : {L"QnPrintMarginDlg", L"CQnPrintStyleDlg", L"CQnPrintWaterMark"})
            qn::ui::UnregisterDialogLauncher(name);
    }
};

const PrintDialogEntries kEntries;

}  // namespace
