// What the print command and smart plot share around their dialogs: the template option
// each sets to 1 while it runs, the settings they back up before the dialog and put back
// when it is cancelled, leaving the viewport the user works in, and the command-state
// notice.
#pragma once

#include <string>

#include <functional>
#include <optional>

#include "framework/command_impl.h"
#include "print/print_manager_access.h"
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

// What a print command changes for the time of its run and puts back at its end: the
// drafting database's view state (-1 becomes 0, with the command-state notice) and the
// template option (set to 1).
class PrintRunSwitches {
public:
    template <class Cmd>
    void Begin(Cmd& cmd) {
        if (IQnDbDraft* db = cmd.GetDbDraft()) {
            db->get_ViewState(&viewState_);
            if (viewState_ == -1) {
                db->put_ViewState(0);
                SendCommandState(cmd);
            }
        }
        option_ = cmd.template FindTemplateConfiguration<IQnCfgPrintOption>();
        if (option_) {
            option_->get_Value(&savedOption_);
            option_->put_Value(1);
        }
    }
    template <class Cmd>
    void End(Cmd& cmd) {
        if (IQnDbDraft* db = cmd.GetDbDraft(); db && viewState_ == -1) {
            LONG now = 0;
            db->get_ViewState(&now);
            if (now != -1) {
                db->put_ViewState(-1);
                SendCommandState(cmd);
            }
        }
        if (option_) option_->put_Value(savedOption_);
    }

private:
    LONG viewState_ = 0;
    ComPtr<IQnCfgPrintOption> option_;
    LONG savedOption_ = 1;
};

// One print job of a window of the drawing (smart plot's per-frame jobs): the database
// and the sheets handed over, the standard work folder current, a new renderer, mode 2,
// page range 3 and the window; message 2074 with the sheets, whose sParam is the output
// file `fileFor` gives when a virtual printer prints (no job when it gives none), sent.
template <class Cmd>
void SendWindowJob(Cmd& cmd, IQnPrintManager* pm, IQnDbObjColl* sheets, double minX, double minY, double maxX,
                   double maxY, const std::function<std::optional<std::wstring>()>& fileFor) {
    pm->PutDataBase(cmd.GetDataBase());
    pm->PutSheetColl(sheets);
    ScopedWorkFolder work;
    ComPtr<IQnPrintRenderer> renderer;
    if (SUCCEEDED(::CreatePrintRenderer(&renderer))) pm->PutRenderer(renderer);
    pm->PutMode(2);
    pm->PutPageRange(3);
    pm->PutWindow(minX, minY, maxX, maxY);
    qn::Variant carried = qn::Variant::FromUnknown(sheets);
    ComPtr<IQnMessage> print = cmd.GenMessage(2074, 0, 0, nullptr, carried.Get());
    if (!print) return;
    LONG isVirtual = 0;
    pm->GetVirtualPrinter(&isVirtual);
    if (isVirtual == 1) {
        auto file = fileFor();
        if (!file) return;
        print->put_sParam(qn::Bstr(*file).Get());
    }
    LONG result = 1;
    cmd.SendMessageOut(print, nullptr, &result);
}

}  // namespace qn::print
