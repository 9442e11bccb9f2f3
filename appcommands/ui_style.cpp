// The user-interface style commands: each asks the host's main frame for a change of
// its user interface and ends in the same call.
#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"

namespace {

constexpr LONG kMsgToggleUiStyle = 2272;
constexpr LONG kMsgClassicStyle = 2281;
constexpr LONG kMsgRibbonStyle = 2282;
constexpr LONG kMsgCustomizeUi = 2289;
constexpr LONG kWmCommand = 0x0111;

// Sends one style message to the host, then ends telling the session.
template <class Cmd>
Qarn::ERR SendStyleMessage(Cmd& cmd, LONG number) {
    ComPtr<IQnMessage> message = cmd.GenMessage(number);
    if (!message) {
        cmd.FinishCommand(1, -1);
        return Qarn::ERR_FAIL;
    }
    LONG result = QNMSGRET_Ignore;
    cmd.SendMessageOut(message, nullptr, &result);
    cmd.FinishCommand(1, -1);
    return Qarn::ERR_OK;
}

}  // namespace

class CQnChangeUiStyle : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override { return SendStyleMessage(*this, kMsgToggleUiStyle); }
};
QN_OBJECT_CREATOR(CQnChangeUiStyle)

class CQnChangeUiStyleClassic : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override { return SendStyleMessage(*this, kMsgClassicStyle); }
};
QN_OBJECT_CREATOR(CQnChangeUiStyleClassic)

class CQnChangeUiStyleFluent : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override { return SendStyleMessage(*this, kMsgRibbonStyle); }
};
QN_OBJECT_CREATOR(CQnChangeUiStyleFluent)

class CQnCustomUI : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        ComPtr<IQnMessage> message = GenMessage(kMsgCustomizeUi);
        if (message) PostMessageOut(message);
        FinishCommand(0, -1);
        return message ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
};
QN_OBJECT_CREATOR(CQnCustomUI)

// The interaction style chosen by the init lParam:
//   1  ribbon style, style command of "QN_Style_Office_2013_White", view flag 0
//   2  classic style, the same style command, view flag 0
//   3  ribbon style, the same style command, view flag 1
//   4  run the options command ("QN_DFT_Option")
//   *  ribbon style, no style command, view flag 0
class CQnChangeInteractStyle : public IQnCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        const LPARAM style = GetInitLParam();
        ComPtr<IQnMessage> message = GenMessage(0);
        ComPtr<IQnServer> server;
        ComPtr<IQnUIManager> ui;
        if (IQnDocument* doc = GetQnDocument()) doc->GetServer(&server);
        if (server) server->GetUIManager(&ui);
        AppResourcesGuard guard;

        LONG number = kMsgRibbonStyle;
        bool lookUp = false;
        LONG viewFlag = 0;
        switch (style) {
        case 1: lookUp = true; break;
        case 2: number = kMsgClassicStyle; lookUp = true; break;
        case 3: lookUp = true; viewFlag = 1; break;
        case 4: number = MSG_RUN_COMMAND; break;
        default: break;
        }
        if (message && style == 4) message->put_sParam(qn::Bstr(L"QN_DFT_Option").Get());

        LONG commandId = 0;
        if (lookUp && ui) ui->GetResIDFromCmdKey(qn::Bstr(L"QN_Style_Office_2013_White").Get(), &commandId);
        if (commandId != 0) PostToMainFrame(commandId);

        if (message) {
            message->put_Message(number);
            PostMessageOut(message);
        }

        if (style == 4) {
            FinishCommand(1, -1);
            return Qarn::ERR_OK;
        }
        ComPtr<IQnDocument> active;
        if (server) server->GetActiveDocument(&active);
        if (!active) return Qarn::ERR_NOTREADY;   // the command stays as it is
        ComPtr<IQnTemplate> tmpl;
        active->GetTemplate(&tmpl);
        ForEachTemplateConfiguration(tmpl, [&](IUnknown* item) {
            if (auto cfg = QueryTo<IQnCfgInteractStyle>(item)) {
                cfg->put_ViewFlag(viewFlag);
                cfg->Apply();
            }
            return true;
        });
        FinishCommand(1, -1);
        return Qarn::ERR_OK;
    }

private:
    // WM_COMMAND with the command id (lParam 0), queued for the application's main frame.
    void PostToMainFrame(LONG commandId) {
        ComPtr<IQnTarget> frame = ComPtr<IQnTarget>::Adopt(CQnGlobalData::GetQnFrmAssembly());
        if (!frame) return;
        ComPtr<IQnMessage> command = GenMessage(kWmCommand, static_cast<WPARAM>(static_cast<ULONG>(commandId)), 0);
        if (command) PostMessageOut(command, frame);
    }
};
QN_OBJECT_CREATOR(CQnChangeInteractStyle)
