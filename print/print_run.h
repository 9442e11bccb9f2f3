// What the print command and smart plot share around their dialogs: the template option
// each sets to 1 while it runs, the settings they back up before the dialog and put back
// when it is cancelled, leaving the viewport the user works in, and the command-state
// notice.
#pragma once

#include <string>

#include "framework/command_impl.h"
#include "qn/com.h"
#include "qn/print/print_manager.h"

// The document template's option the print commands set to 1 while they run (an int).
struct IQnCfgPrintOption : IDispatch {
    virtual HRESULT get_Value(LONG* value) = 0;
    virtual HRESULT put_Value(LONG value) = 0;
};
QN_DEFINE_IID(IQnCfgPrintOption, "{23F5BD5C-98AF-407B-BDAD-FF2C7E9EB8C2}")

namespace qn::print {

// Remembers the current directory and makes the standard work folder current while it
// lives (when there is one); the remembered directory is current again at its end.
class ScopedWorkFolder {
public:
    ScopedWorkFolder();
    ~ScopedWorkFolder();
    ScopedWorkFolder(const ScopedWorkFolder&) = delete;
    ScopedWorkFolder& operator=(const ScopedWorkFolder&) = delete;

private:
    std::string kept_;
};


// The settings put back when a print dialog is cancelled, in the order they are read.
struct PrintSettingsBackup {
    // Smart plot backs up all but the last (option V).
    enum Extent { kAll, kWithoutOptionV };
    double offsetX = 0, offsetY = 0;
    LONG content = 0, range = 0, styleChoice = 0, optionA = 0, optionB = 0, placement = 0, scaleMode = 0;
    LONG useStyle = 0, blackWhite = 0, copies = 1, optionA2 = 0, showMark = 0, forcePortrait = 0, watermark = 0;
    LONG optionV = 0;
};
// The offset Y is kept negated, as its get gives it, so that the put restores it.
void BackupPrintSettings(IQnPrintManager* pm, PrintSettingsBackup& backup,
                         PrintSettingsBackup::Extent extent = PrintSettingsBackup::kAll);
void RestorePrintSettings(IQnPrintManager* pm, const PrintSettingsBackup& backup,
                          PrintSettingsBackup::Extent extent = PrintSettingsBackup::kAll);

// MSG_COMMAND_STATE with lParam 0x10000, sent out through the framework.
template <class Cmd>
void SendCommandState(Cmd& cmd) {
    if (auto m = cmd.GenMessage(MSG_COMMAND_STATE, 0, 0x10000)) cmd.SendMessageOut(m);
}

// Leaves the viewport the user works in (when the database's viewport flag is -1), as one
// undo step of the viewport operation (drafting kind 96).
template <class Cmd>
void LeaveActiveViewport(Cmd& cmd, IQnDbDraft* db) {
    LONG flag = 0;
    if (!db || FAILED(db->get_ViewportOptFlag(&flag)) || flag != -1) return;
    cmd.ClearSelectionAndHighlights();
    ComPtr<IQnOptPath> path;
    ComPtr<IQnDbObject> tail;
    if (FAILED(db->GetOptPath(&path)) || !path || FAILED(path->GetTail(&tail))) return;
    auto viewport = QueryTo<IQnDbViewport>(tail.Get());
    ComPtr<IUnknown> raw;
    auto factories = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (!viewport || !factories || FAILED(factories->CreateDbObject(DbKindOptViewport, nullptr, &raw))) return;
    auto op = QueryTo<IQnDftOptViewport>(raw.Get());
    if (!op) return;
    ScopedTransaction step(cmd, 0);
    if (!step.Begun()) return;
    op->SetViewport(viewport);
    op->SetVisualManager(cmd.GetVisManager());
    op->put_DataBase(db);
    op->SetSession(cmd.GetDocumentSession());
    if (step.AddOperation(op, 0) == Qarn::ERR_OK) (void)step.Commit(0);
}

}  // namespace qn::print
