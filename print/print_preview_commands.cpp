// The commands of the print preview (environment "ID_DFT_TMPL_PRINTPREVIEW_ENV"): close
// (back to the print or smart-plot dialog), next and previous sheet, the preview's default
// command (cursor, right-click menu, prompt, Esc), print what the preview shows, and the
// preview tool bar switch. None keeps state of its own: every setting is the print
// manager's, and each acts once, at step 0.
#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "print/print_manager_access.h"
#include "print/print_settings_fill.h"
#include "qn/comtypes.h"
#include "qn/frame/frame.h"
#include "qn/os/window.h"

namespace qn::print {

namespace {

constexpr LONG kMsgPrint = 2074;
constexpr LONG kMsgVirtualPrintFromPreview = 3249;
constexpr LONG kMsgNextSheet = 3250;
constexpr LONG kMsgPreviousSheet = 3251;
constexpr LONG kMsgPrintFromPreview = 3252;
constexpr LONG kMsgPreviewSheetChanged = 3253;
constexpr LONG kWmRButtonUp = 517;
constexpr DWORD kStateRightButtonUp = 0xCCCCCCD7;
constexpr DWORD kStateSheetChanged = 0xCCCCCCD8;
constexpr LONG UIELEMENTTYPE_TOOLBAR = 2;
constexpr const wchar_t* kPreviewMenu = L"CMENU_DEFAULT_PRINTVIEW";
constexpr const wchar_t* kViewToolbar = L"QN_TOOLBAR_VIEW";

// Switches the UI environment back to the document template's default one; nothing
// without a document or template.
template <class Cmd>
void LeavePreviewEnvironment(Cmd& cmd) {
    IQnDocument* doc = cmd.GetQnDocument();
    ComPtr<IQnTemplate> tmpl;
    if (!doc || FAILED(doc->GetTemplate(&tmpl)) || !tmpl) return;
    qn::Bstr env;
    if (SUCCEEDED(tmpl->get_DefaultEnviromentID(env.Out()))) cmd.EnvSwitch(env.Str().c_str(), nullptr, 0);
}

// The class library's close-preview command at the application's main window.
void ClosePreviewWindow() {
    if (CWnd* main = AfxGetMainWnd()) SendMessageW(main->GetSafeHwnd(), WM_COMMAND, AFX_ID_PREVIEW_CLOSE, 0);
}

// Posts, inside a 2060 envelope, a request to run the command of a key.
template <class Cmd>
void PostRunCommand(Cmd& cmd, const wchar_t* key) {
    ComPtr<IQnMessage> run = cmd.GenMessage(MSG_RUN_COMMAND, 0, 0, qn::Bstr(key).Get());
    if (!run) return;
    qn::Variant inner = qn::Variant::FromUnknown(run.Get());
    ComPtr<IQnMessage> envelope = cmd.GenMessage(MSG_POST_ENVELOPE, 0, 0, nullptr, inner.Get());
    if (envelope) cmd.PostMessageOut(envelope);
}

}  // namespace

// ---- close ----------------------------------------------------------------------------

class CQnPrintClose : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        if (m_nStep != 0) return Qarn::ERR_OK;
        LeavePreviewEnvironment(*this);
        ClosePreviewWindow();
        // A preview smart plot opened goes back to smart plot, any other to the print command.
        const wchar_t* key = L"QN_print";
        if (auto pm = GetPrintManagerInterface()) {
            LONG state = 0;
            pm->GetSmartPreviewState(&state);
            if (state == -1) {
                key = L"QN_smartprint";
                pm->PutSmartPreviewState(0);
            }
        }
        PostRunCommand(*this, key);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    LONG m_nStep = 0;
};

// ---- next and previous sheet ---------------------------------------------------------------

template <bool Down>
class CQnPrintPaperStep : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        if (m_nStep != 0) return Qarn::ERR_OK;
        if (auto pm = GetPrintManagerInterface()) Down ? pm->NextSheet() : pm->PrevSheet();
        // One message: first sent as the step, then posted as "the sheet changed".
        if (ComPtr<IQnMessage> m = GenMessage(Down ? kMsgNextSheet : kMsgPreviousSheet)) {
            LONG result = 1;
            SendMessageOut(m, nullptr, &result);
            m->put_Message(kMsgPreviewSheetChanged);
            PostMessageOut(m);
        }
        Redraw(0);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    LONG m_nStep = 0;
};

class CQnPrintDownPaper : public CQnPrintPaperStep<true> {};
class CQnPrintUpPaper : public CQnPrintPaperStep<false> {};

// ---- the preview's default command ----------------------------------------------------------

class CQnPrintviewDefComd : public IQnCommandImpl<CQnCmdImplTool> {
public:
    Qarn::ERR OnExecute() override {
        ComPtr<IQnCursor> cursor;
        CreateCursor(CmdKindCursor33, nullptr, &cursor);
        SetCursor(cursor);
        const DWORD state = GetMsgState();
        if (state == kStateRightButtonUp) {
            wchar_t chosen[256] = {};
            TrackPopupMenu(kPreviewMenu, L"", chosen, 256, 1);   // the host runs the entry
        } else if (state == kStateSheetChanged) {
            if (auto pm = GetPrintManagerInterface()) {
                qn::Bstr prompt;
                if (SUCCEEDED(pm->GetPreviewPrompt(prompt.Out()))) PromptComment(prompt.Str().c_str(), 1, 1);
            }
        }
        return Qarn::ERR_OK;
    }

    Qarn::ERR FilterMsg(IQnMessage* message, DWORD* state) override {
        LONG number = 0;
        if (message) message->get_Message(&number);
        if (number == kWmRButtonUp && state) {
            *state = kStateRightButtonUp;
            return Qarn::ERR_OK;
        }
        if (number == kMsgPreviewSheetChanged && state) {
            *state = kStateSheetChanged;
            return Qarn::ERR_OK;
        }
        return CQnCmdImplCad::FilterMsg(message, state);
    }

    // Esc leaves the preview through the close command.
    Qarn::ERR OnEscapeKey() override {
        if (ComPtr<IQnMessage> run = GenMessage(MSG_RUN_COMMAND, 0, 0, qn::Bstr(L"QN_DFT_Print_CloseView").Get()))
            PostMessageOut(run);
        return Qarn::ERR_OK;
    }

    // The tool variant: the tool base ends the command.
    Qarn::ERR FinishCommand(LONG notify, LONG lParam) override {
        ComPtr<IQnDocument> document(GetQnDocument());
        ComPtr<IQnTarget> self(static_cast<IQnTarget*>(this));
        Qarn::ERR result = CQnCmdImplTool::EndCommand();
        if (notify) NotifySessionCommandState(document, lParam, self);
        return result;
    }
};

// ---- print what the preview shows -------------------------------------------------------------

class CQnPrintViewToPrint : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        auto pm = GetPrintManagerInterface();
        LONG smart = 0;
        if (pm) pm->GetSmartPreviewState(&smart);
        if (m_nStep != 0) return Qarn::ERR_OK;
        if (smart == -1) {
            // Smart plot's preview: close it and print its frames.
            LeavePreviewEnvironment(*this);
            ClosePreviewWindow();
            PostRunCommand(*this, L"QN_smartpreviewtoprint");
            if (pm) pm->PutSmartPreviewState(0);
            FinishCommand(0, -1);
            return Qarn::ERR_OK;
        }
        if (pm) {
            pm->PutMode(3);
            pm->PutDataBase(GetDataBase());
        }
        LeavePreviewEnvironment(*this);
        LONG isVirtual = 0;
        if (pm) pm->GetVirtualPrinter(&isVirtual);
        if (isVirtual) {
            if (ComPtr<IQnMessage> announce = GenMessage(kMsgVirtualPrintFromPreview)) {
                LONG result = 1;
                SendMessageOut(announce, nullptr, &result);
            }
            ComPtr<IQnDbObjColl> sheets;
            auto draft = QueryTo<IQnDbDraft>(GetDataBase());
            ComPtr<IQnDbObjMgr> papers;
            ComPtr<IQnDbObject> sheet;
            if (SUCCEEDED(CreateDbObjColl(&sheets)) && draft && SUCCEEDED(draft->GetPaperMgr(&papers)) && papers &&
                SUCCEEDED(papers->GetCurrentObj(&sheet)) && sheet)
                sheets->AddTail(sheet, nullptr);
            qn::Variant carried = qn::Variant::FromUnknown(sheets.Get());
            if (ComPtr<IQnMessage> print = GenMessage(kMsgPrint, 0, 0, nullptr, carried.Get())) PostMessageOut(print);
        } else {
            if (ComPtr<IQnMessage> print = GenMessage(kMsgPrintFromPreview)) PostMessageOut(print);
            ModulePrintFlags().pickWindow = false;
        }
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    LONG m_nStep = 0;
};

// ---- the preview tool bar ---------------------------------------------------------------------

class CQnPrintDefaultShowUI : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        if (m_nStep != 0) return Qarn::ERR_OK;
        ComPtr<IQnServer> server;
        ComPtr<IQnUIManager> ui;
        if (IQnDocument* doc = GetQnDocument()) doc->GetServer(&server);
        if (server) server->GetUIManager(&ui);
        if (ui) {
            qn::Bstr name(kViewToolbar);
            VARIANT_BOOL shown = VARIANT_FALSE;
            ui->IsUIElementShow(UIELEMENTTYPE_TOOLBAR, name.Get(), &shown);
            ui->ShowUIElement(UIELEMENTTYPE_TOOLBAR, name.Get(), shown != VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE);
        }
        Redraw(0);
        FinishCommand(0, -1);
        return Qarn::ERR_OK;
    }

private:
    LONG m_nStep = 0;
};

}  // namespace qn::print

using qn::print::CQnPrintClose;
using qn::print::CQnPrintDefaultShowUI;
using qn::print::CQnPrintDownPaper;
using qn::print::CQnPrintUpPaper;
using qn::print::CQnPrintviewDefComd;
using qn::print::CQnPrintViewToPrint;
QN_OBJECT_CREATOR(CQnPrintClose)
QN_OBJECT_CREATOR(CQnPrintDownPaper)
QN_OBJECT_CREATOR(CQnPrintUpPaper)
QN_OBJECT_CREATOR(CQnPrintviewDefComd)
QN_OBJECT_CREATOR(CQnPrintViewToPrint)
QN_OBJECT_CREATOR(CQnPrintDefaultShowUI)
