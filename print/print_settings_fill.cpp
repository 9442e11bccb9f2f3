/*
 * Moves the print settings between the print manager and a setup dialog, leaving the rules to the
 * functions of print_scale.h. FillScaleList is the full path: the manager's values go into a
 * snapshot, FillPrintSettings turns that into a state for the controls, ApplySettingsFill sets
 * them, and ShowPrintedExtentInfo adds the extent texts. The handlers for the scale combo and the
 * fit text go through the same manager for single values. The run flags and the drawing paper name
 * are statics shared with the dialog code.
 */
#include "print/print_settings_fill.h"

#include "framework/resource_guard.h"
#include "print/print_manager_access.h"
#include "qn/comtypes.h"
#include "qn/kernel/frame.h"
#include "qn/kernel/kernel.h"

namespace qn::print {

namespace {

// The standard paper of an extent from the mechanical module's paper-size helper (a
// drawing frame given the two sizes as its offsets); nothing without it.
std::optional<StandardPaper> StandardPaperOf(double first, double second) {
    // Adopt takes over the reference that GetQCFL hands out. Each step that fails ends in nothing,
    // and DescribePrintedExtent then falls back to A4 and the number 0, so the extent texts can be
    // shown without the mechanical module.
    auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (!factories) return std::nullopt;
    ComPtr<IUnknown> made;
    if (FAILED(factories->CreateModuleObject(qn::Bstr(QN_MECHANICAL_FACTORY).Get(), MechKindPaperHelper, nullptr,
                                             &made)) ||
        !made)
        return std::nullopt;
    auto helper = QueryTo<IQnDrawingFrame>(made.Get());
    if (!helper || FAILED(helper->put_FirstOffset(first)) || FAILED(helper->put_SecondOffset(second)))
        return std::nullopt;
    qn::Bstr name;
    LONG number = 0;
    if (FAILED(helper->GetStandardPaper(name.Out(), &number))) return std::nullopt;
    return StandardPaper{name.Str(), static_cast<int>(number)};
}

}  // namespace

PrintRunFlags& ModulePrintFlags() {
    static PrintRunFlags flags;
    return flags;
}

std::wstring& ModuleDrawingPaperName() {
    static std::wstring name;
    return name;
}

void ApplySettingsFill(qn::ui::Dialog& dialog, const SettingsFill& fill) {
    if (fill.appendScaleList)
        if (auto* combo = dialog.Combo(ctl::kScale))
            for (const wchar_t* entry : kScaleList) combo->AddString(entry);
    // The map is ordered by control id, so the controls are set in rising id order and not in the
    // order the fill named them.
    for (const auto& [id, state] : fill.controls) {
        qn::ui::Control* control = dialog.GetDlgItem(static_cast<UINT>(id));
        if (!control) continue;
        if (state.text) control->SetWindowText(*state.text);
        if (state.check)
            if (auto* button = dynamic_cast<qn::ui::ButtonControl*>(control)) button->SetCheck(*state.check);
        if (state.enabled) control->EnableWindow(*state.enabled);
        if (state.shown) control->ShowWindow(*state.shown);
    }
}

HRESULT ReadPrintSettingsSnapshot(PrintSettingsSnapshot* s) {
    if (!s) return E_POINTER;
    auto pm = GetPrintManagerInterface();
    if (!pm) return E_UNEXPECTED;
    return qn::ComGuard([&] {
        // The snapshot keeps the values as `long`.
        auto Get = [&](HRESULT (IQnPrintManager::*get)(LONG*), long& out) {
            // Seeded with the field's present value and stored only after success: a get that
            // fails leaves the default, such as 1 for the copies.
            LONG v = static_cast<LONG>(out);
            if (SUCCEEDED((pm.Get()->*get)(&v))) out = v;
        };
        pm->GetOffsetX(&s->offsetX);
        pm->GetOffsetY(&s->offsetY);
        Get(&IQnPrintManager::GetPrintContent, s->printContent);
        Get(&IQnPrintManager::GetPageRange, s->pageRange);
        Get(&IQnPrintManager::GetOptionB, s->optionB);
        Get(&IQnPrintManager::GetPlacement, s->placement);
        Get(&IQnPrintManager::GetScaleMode, s->scaleMode);
        Get(&IQnPrintManager::GetBlackWhite, s->blackWhite);
        Get(&IQnPrintManager::GetCopies, s->copies);
        Get(&IQnPrintManager::GetOptionA, s->optionA);
        Get(&IQnPrintManager::GetUseStyle, s->useStyle);
        Get(&IQnPrintManager::GetStyleChoice, s->styleChoice);
        Get(&IQnPrintManager::GetForcePortrait, s->forcePortrait);
        Get(&IQnPrintManager::GetWatermark, s->watermark);
        Get(&IQnPrintManager::GetOptionV, s->optionV);
        Get(&IQnPrintManager::GetVirtualPrinter, s->virtualPrinter);
        Get(&IQnPrintManager::GetShowMark, s->showMark);
        qn::Bstr name;
        pm->GetStyleName(name.Out());
        s->styleName = name.Str();
        pm->GetCustomScale(&s->customScale);
        double fit = 1.0;
        // Only S_OK counts as a set scale; S_FALSE or a failure leaves fitScale empty, and 1.0 is
        // used.
        if (pm->GetFitScale(&fit) == S_OK) s->fitScale = fit;
        const PrintRunFlags& flags = ModulePrintFlags();
        s->keepCopies = flags.keepCopies;
        s->pickWindow = flags.pickWindow;
    });
}

HRESULT FillScaleList(qn::ui::Dialog& dialog) {
    auto pm = GetPrintManagerInterface();
    if (!pm) return E_UNEXPECTED;
    return qn::ComGuard([&]() -> HRESULT {
        // The snapshot below must see the initialised values, so this comes first.
        if (!ModulePrintFlags().stateLoaded) pm->InitNoState();
        PrintSettingsSnapshot snapshot;
        HRESULT hr = ReadPrintSettingsSnapshot(&snapshot);
        if (FAILED(hr)) return hr;
        const SettingsFill fill = FillPrintSettings(snapshot);
        // The puts come before ShowPrintedExtentInfo, which asks the manager for the extent again.
        if (fill.copiesToPut) pm->PutCopies(*fill.copiesToPut);
        if (fill.pageRangeToPut) pm->PutPageRange(*fill.pageRangeToPut);
        ApplySettingsFill(dialog, fill);
        return ShowPrintedExtentInfo(dialog);
    });
}

HRESULT RefreshFitScaleText(qn::ui::Dialog& dialog, HGLOBAL devMode, HGLOBAL devNames) {
    auto pm = GetPrintManagerInterface();
    if (!pm) return E_UNEXPECTED;
    return qn::ComGuard([&]() -> HRESULT {
        LONG mode = 0;
        pm->GetScaleMode(&mode);
        if (mode != 0) return S_FALSE;
        // The print manager owns what it is handed: copies, the dialog keeps its own.
        if (HGLOBAL copy = qn::os::CopyGlobalHandle(devMode); copy && FAILED(pm->PutDevMode(copy))) GlobalFree(copy);
        // Ownership passes only when the put succeeds: a refused copy is freed here, while freeing
        // one that was taken would pull the handle from under the manager.
        if (HGLOBAL copy = qn::os::CopyGlobalHandle(devNames); copy && FAILED(pm->PutDevNames(copy))) GlobalFree(copy);
        // Asked after both puts, so that the manager answers with the dialog's present printer and
        // paper in hand.
        double fit = 1.0;
        std::optional<double> scale;
        if (pm->GetFitScale(&fit) == S_OK) scale = fit;
        dialog.SetDlgItemText(ctl::kScale, FitScaleText(scale));
        return S_OK;
    });
}

HRESULT ShowPrintedExtentInfo(qn::ui::Dialog& dialog) {
    auto pm = GetPrintManagerInterface();
    if (!pm) return E_UNEXPECTED;
    return qn::ComGuard([&] {
        // The sizes start as 297 by 210, so a get that writes nothing still gives usable texts:
        // 297mm, 210mm and a ratio of 297 / 210 = 1.41.
        double x = 0, y = 0, first = 297, second = 210;
        pm->GetPrintedExtent(&x, &y, &first, &second, 1);
        const PrintedExtentInfo info = DescribePrintedExtent(first, second, StandardPaperOf(first, second), CMT::GetTol());
        pm->PutPaperWidth(static_cast<LONG>(info.paperWidth));
        ModuleDrawingPaperName() = info.paperName;
        dialog.SetDlgItemText(2993, info.paperName);
        dialog.SetDlgItemText(2995, info.number);
        dialog.SetDlgItemText(2946, info.firstSize);
        dialog.SetDlgItemText(2947, info.secondSize);
        dialog.SetDlgItemText(2949, info.ratio);
    });
}

HRESULT OnScaleKillFocus(qn::ui::Dialog& dialog) {
    auto pm = GetPrintManagerInterface();
    if (!pm) return E_UNEXPECTED;
    return qn::ComGuard([&]() -> HRESULT {
        const TypedScale typed = ParseTypedScale(dialog.GetDlgItemText(ctl::kScale));
        // 1:2.5 gives 1 / 2.5 = 0.4. The manager may still refuse an accepted scale; replacement
        // is filled only for refused texts, so 1:1 is then spelled out below.
        if (typed.accepted && SUCCEEDED(pm->PutCustomScale(typed.scale))) return S_OK;
        dialog.SetDlgItemText(ctl::kScale, typed.accepted ? std::wstring(L"1:1") : typed.replacement);
        return S_FALSE;
    });
}

void OnScaleEditChange(qn::ui::Dialog& dialog) {
    const std::wstring text = dialog.GetDlgItemText(ctl::kScale).substr(0, 99);
    // Nothing is written when the text may stay, so the caret keeps its place and a text longer
    // than the 99 characters examined is not cut.
    if (auto kept = FilterScaleEdit(text)) dialog.SetDlgItemText(ctl::kScale, *kept);
}

}  // namespace qn::print
