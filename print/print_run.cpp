/*
 * Holds the non-template helpers around a print run: a scope object that switches the process's
 * current directory, and a backup and restore pair for the print manager's settings. The pair
 * works on a caller-owned struct, and both calls need the same extent and a non-null print
 * manager.
 */
#include "print/print_run.h"

#include <filesystem>

#include "qn/kernel/support.h"
#include "qn/os/paths.h"

namespace qn::print {

ScopedWorkFolder::ScopedWorkFolder() {
    std::error_code ec;
    // The error-code overload does not throw for a failed lookup; it gives an empty path, which
    // the destructor takes as nothing to return to.
    kept_ = std::filesystem::current_path(ec).string();
    wchar_t work[260] = {};
    if (GetStdWorkPathW(work, 260) && work[0]) std::filesystem::current_path(qn::os::NativePath(work), ec);
}

ScopedWorkFolder::~ScopedWorkFolder() {
    std::error_code ec;
    if (!kept_.empty()) std::filesystem::current_path(kept_, ec);
}


void BackupPrintSettings(IQnPrintManager* pm, PrintSettingsBackup& b, PrintSettingsBackup::Extent extent) {
    pm->GetOffsetX(&b.offsetX);
    double y = 0;
    pm->GetOffsetY(&y);
    b.offsetY = -y;
    pm->GetPrintContent(&b.content);
    pm->GetPageRange(&b.range);
    pm->GetStyleChoice(&b.styleChoice);
    pm->GetOptionA(&b.optionA);
    pm->GetOptionB(&b.optionB);
    pm->GetPlacement(&b.placement);
    pm->GetScaleMode(&b.scaleMode);
    pm->GetUseStyle(&b.useStyle);
    pm->GetBlackWhite(&b.blackWhite);
    pm->GetCopies(&b.copies);
    // Read a second time into its own field; the restore puts optionA2 after optionA, so this
    // value is the one that stays.
    pm->GetOptionA(&b.optionA2);
    pm->GetShowMark(&b.showMark);
    pm->GetForcePortrait(&b.forcePortrait);
    pm->GetWatermark(&b.watermark);
    if (extent == PrintSettingsBackup::kAll) pm->GetOptionV(&b.optionV);
}

void RestorePrintSettings(IQnPrintManager* pm, const PrintSettingsBackup& b, PrintSettingsBackup::Extent extent) {
    pm->PutOffsetX(b.offsetX);
    pm->PutOffsetY(b.offsetY);
    pm->PutPrintContent(b.content);
    pm->PutPageRange(b.range);
    pm->PutStyleChoice(b.styleChoice);
    pm->PutOptionA(b.optionA);
    pm->PutOptionB(b.optionB);
    pm->PutPlacement(b.placement);
    pm->PutScaleMode(b.scaleMode);
    pm->PutUseStyle(b.useStyle);
    pm->PutBlackWhite(b.blackWhite);
    pm->PutCopies(b.copies);
    pm->PutOptionA(b.optionA2);
    pm->PutShowMark(b.showMark);
    pm->PutForcePortrait(b.forcePortrait);
    pm->PutWatermark(b.watermark);
    // Restoring kAll from a backup made without option V would put the struct's initial 0.
    if (extent == PrintSettingsBackup::kAll) pm->PutOptionV(b.optionV);
}

}  // namespace qn::print
