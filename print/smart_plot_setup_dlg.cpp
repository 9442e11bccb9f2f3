/*
 * Runs the smart plot setup dialog on top of the shared print setup dialog, giving it another
 * template, a settings fill and a hook. The hook offers each command to smart plot's own handlers
 * first and passes on what they leave to the shared hook, then adds its own steps to that hook's
 * result. Choices are written to the print manager as they are made, while the frame list, the
 * order and the two button flags sit in the module state. The shared print flags are borrowed for
 * the run and put back at its end.
 */
#include "print/smart_plot_setup_dlg.h"

#include "framework/resource_guard.h"
#include "print/print_manager_access.h"
#include "print/print_scale.h"
#include "print/print_settings_fill.h"
#include "print/print_setup_dlg.h"
#include "print/smart_plot_frames.h"
#include "qn/comtypes.h"
#include "qn/ui/service.h"

namespace qn::print {

namespace {

constexpr UINT kTemplate = 33301;
constexpr UINT kIdSelectAgain = 33305, kIdNumbers = 33304, kIdPreview = 2206, kIdProperties = CPrintDialog::IDC_PROPERTIES;

// Null when the window's dialog is not a CPrintDialog; the hook then returns 0 without touching
// anything.
CPrintDialog* Dlg(HWND window) { return dynamic_cast<CPrintDialog*>(qn::ui::DialogFromWindow(window)); }

// A control the template lacks is skipped.
void Enable(qn::ui::Dialog& d, UINT id, bool on) {
    if (auto* c = d.GetDlgItem(id)) c->EnableWindow(on);
}

void EnableOutput(qn::ui::Dialog& d, bool on) {
    for (UINT id : {ctl::kOutputFolder, ctl::kFileNamePart, ctl::kBrowseFolder}) Enable(d, static_cast<UINT>(id), on);
}

bool IsPdfPrinter(const std::wstring& name) { return name == VirtualPrinterFor(VirtualPrinter::Pdf).name; }

// After the print dialog's own handling of a printer choice.
void OnPrinterChosen(CPrintDialog& d, IQnPrintManager* pm) {
    const std::wstring printer = d.GetDlgItemText(CPrintDialog::IDC_PRINTER);
    const bool isVirtual = FindOfferedVirtualPrinter(printer).has_value();
    Enable(d, ctl::kCombinedJob, IsPdfPrinter(printer));
    LONG combined = 0;
    pm->GetCombinedJob(&combined);
    // The folder and name part count only for per-frame jobs to a virtual printer. With the PDF
    // printer and the combined option at 1 they are greyed; with the option at 0, or another
    // virtual printer, they are open.
    if (isVirtual) EnableOutput(d, !(IsPdfPrinter(printer) && combined == 1));
    else EnableOutput(d, false);
}

// Sorts the module's list in place, then stores order and frames together. The sort must come
// before the store, because the print manager's array is read back later in the sequence it holds.
void OnOrder(IQnPrintManager* pm, int order) {
    SmartPlotModuleState& st = ModuleSmartPlot();
    st.order = order;
    OrderFramesForPlot(st.frames, order);
    pm->PutSmartPlotOrder(order);
    StoreFramesInPrintManager(pm, st.frames);
}

void OnBrowse(qn::ui::Dialog& d, IQnPrintManager* pm) {
    std::wstring chosen;
    {
        AppResourcesGuard guard;
        qn::ui::FolderRequest req;
        qn::Bstr folder;
        pm->GetOutputFolder(folder.Out());
        req.initialDir = folder.Str();
        // A declined choice leaves the stored folder and the shown text as they were.
        if (!qn::ui::ChooseFolder(req, &chosen)) return;
    }
    const std::wstring folder = OutputFolderOf(chosen);
    if (folder.empty()) return;
    pm->PutOutputFolder(qn::Bstr(folder).Get());
    d.SetDlgItemText(ctl::kOutputFolder, folder);
}

// Flips the print manager's value instead of reading the check box: 1 becomes 0, anything else
// becomes 1. Switching it off reopens the output fields only if the chosen printer is an offered
// virtual one.
void OnCombined(CPrintDialog& d, IQnPrintManager* pm) {
    LONG combined = 0;
    pm->GetCombinedJob(&combined);
    combined = combined == 1 ? 0 : 1;
    pm->PutCombinedJob(combined);
    if (combined == 1) EnableOutput(d, false);
    else if (FindOfferedVirtualPrinter(d.GetDlgItemText(CPrintDialog::IDC_PRINTER))) EnableOutput(d, true);
}

// The smart plot's own controls; false for a command the print dialog's hook handles.
bool OnSmartCommand(CPrintDialog& d, IQnPrintManager* pm, UINT id, UINT_PTR& result) {
    SmartPlotModuleState& st = ModuleSmartPlot();
    result = 0;
    // Relies on the four order ids being consecutive: kOrder0 + 2 gives order 2.
    if (id >= static_cast<UINT>(ctl::kOrder0) && id <= static_cast<UINT>(ctl::kOrder3)) {
        OnOrder(pm, static_cast<int>(id - ctl::kOrder0));
        return true;
    }
    switch (id) {
        case kIdSelectAgain:
        case kIdNumbers:
            (id == kIdSelectAgain ? st.selectAgain : st.numbers) = true;
            // The flag is set before OK is sent, since SendMessageW returns only after OK has been
            // handled and the form's okResult reads the flag to give 4 or 5.
            SendMessageW(d.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return true;
        case ctl::kFileNamePart:
            // Only the first 255 characters are kept.
            pm->PutFileNamePart(qn::Bstr(d.GetDlgItemText(ctl::kFileNamePart).substr(0, 255)).Get());
            return true;
        case ctl::kBrowseFolder: OnBrowse(d, pm); return true;
        case ctl::kCombinedJob: OnCombined(d, pm); return true;
        default: return false;
    }
}

}  // namespace

// "/plans" becomes "/plans/", while "/plans/" and "/" come back unchanged. An empty choice stays
// empty, which OnBrowse takes as nothing to store.
std::wstring OutputFolderOf(const std::wstring& chosen) {
    std::wstring folder = chosen;
    if (folder.size() >= 2 && folder.back() != L'\\' && folder.back() != L'/') folder += L'/';
    return folder;
}

HRESULT FillSmartPlotSetupControls(qn::ui::Dialog& dialog) {
    auto pm = GetPrintManagerInterface();
    if (!pm) return E_UNEXPECTED;
    return qn::ComGuard([&]() -> HRESULT {
        SmartPlotModuleState& st = ModuleSmartPlot();
        // Has to precede the reads below, which take their values from the print manager.
        if (!st.stateLoaded) pm->InitNoState();
        PrintSettingsSnapshot snapshot;
        HRESULT hr = ReadPrintSettingsSnapshot(&snapshot);
        if (FAILED(hr)) return hr;
        SmartPlotSnapshot smart;
        LONG order = 0, combined = 0, isVirtual = 0;
        pm->GetSmartPlotOrder(&order);
        // The module's order follows the stored one, so both agree when the dialog opens.
        st.order = order;
        smart.order = order;
        qn::Bstr folder, part;
        pm->GetOutputFolder(folder.Out());
        pm->GetFileNamePart(part.Out());
        smart.outputFolder = folder.Str();
        smart.fileNamePart = part.Str();
        pm->GetCombinedJob(&combined);
        smart.combinedJob = combined;
        pm->GetVirtualPrinter(&isVirtual);
        smart.plotDriverActive = isVirtual != 0;
        smart.frameCount = static_cast<long>(st.frames.size());
        const SettingsFill fill = FillSmartPlotSettings(snapshot, smart);
        if (fill.pageRangeToPut) pm->PutPageRange(*fill.pageRangeToPut);
        ApplySettingsFill(dialog, fill);
        return ShowPrintedExtentInfo(dialog);
    });
}

UINT_PTR SmartPlotSetupHookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CPrintDialog* d = Dlg(window);
    auto pm = GetPrintManagerInterface();
    if (!d || !pm) return 0;
    UINT_PTR result = 0;
    bool handled = false;
    const HRESULT hr = qn::ComGuard([&] {
        if (message != WM_COMMAND) return;
        const UINT id = LOWORD(wParam);
        handled = OnSmartCommand(*d, pm, id, result);
    });
    // A smart command that failed ends here too and does not reach the shared hook.
    if (FAILED(hr) || handled) return result;
    if (message == WM_COMMAND && LOWORD(wParam) == kIdProperties) {
        // The PDF driver's paper editor gets no stored switch from this dialog: whatever
        // it hands back is not kept.
        LONG flag = 0, v1 = 0, v2 = 0;
        pm->GetPdfDriverFlag(&flag);
        pm->GetPdfDriverValue1(&v1);
        pm->GetPdfDriverValue2(&v2);
        result = PrintSetupHookProc(window, message, wParam, lParam);
        pm->PutPdfDriverFlag(flag);
        pm->PutPdfDriverValue1(v1);
        pm->PutPdfDriverValue2(v2);
        return result;
    }
    if (message == WM_INITDIALOG) Enable(*d, ctl::kCombinedJob, false);
    result = PrintSetupHookProc(window, message, wParam, lParam);
    qn::ComGuard([&] {
        if (message == WM_INITDIALOG) {
            d->SetDlgItemText(ctl::kFrameCount, std::to_wstring(ModuleSmartPlot().frames.size()));
            // Goes by the remembered printer, as no printer choice has been made in the dialog
            // yet.
            Enable(*d, ctl::kCombinedJob, IsPdfPrinter(ModulePrintSetup().rememberedPrinter));
        } else if (message == WM_COMMAND) {
            switch (LOWORD(wParam)) {
                case IDCANCEL:
                    // An empty list puts a null array, so a later load finds no frames. The
                    // module's own list is left alone.
                    StoreFramesInPrintManager(pm, {});
                    ModulePrintSetup().outcome = 0;
                    break;
                case CPrintDialog::IDC_PRINTER: OnPrinterChosen(*d, pm); break;
                default: break;
            }
        }
    });
    return result;
}

int ShowSmartPlotSetupDialog(SmartPlotSetupCaller& caller) {
    SmartPlotModuleState& st = ModuleSmartPlot();
    st.selectAgain = st.numbers = false;
    // The print command's flags are its own: the dialog's shared handlers may set them.
    const PrintRunFlags kept = ModulePrintFlags();
    ModulePrintFlags().rerun = false;
    ModulePrintFlags().keepCopies = true;   // the copies shown are the print manager's
    PrintSetupCaller base;
    base.document = caller.document;
    base.paperFilePath = caller.paperFilePath;
    PrintSetupForm form;
    form.templateId = kTemplate;
    form.hook = &SmartPlotSetupHookProc;
    form.fill = &FillSmartPlotSetupControls;
    // The shared outcome and this result number things the other way round: outcome 2 (print)
    // gives 1 and outcome 1 (preview) gives 2. The flags are tested first because both buttons
    // close through OK, so select again gives 4 whatever the outcome.
    form.okResult = [](PrintSetupCaller&) {
        SmartPlotModuleState& s = ModuleSmartPlot();
        const int outcome = ModulePrintSetup().outcome;
        if (s.selectAgain) return 4;
        if (s.numbers) return 5;
        return outcome == 1 ? 2 : outcome == 2 ? 1 : 0;
    };
    const int result = RunPrintSetupDialog(base, form);
    // Must be read before the kept flags are put back below, which overwrites it.
    st.rerun = ModulePrintFlags().rerun;
    st.outcome = ModulePrintSetup().outcome;
    st.selectedPrinter = ModulePrintSetup().rememberedPrinter;
    st.selectAgain = st.numbers = false;
    ModulePrintFlags() = kept;
    return result;
}

}  // namespace qn::print
