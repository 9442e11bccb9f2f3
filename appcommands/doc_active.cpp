// The command the host runs when a drawing document is activated or deactivated. On
// activation it lets the host bring the document's three-dimensional elements up to
// date through the service "QN_DFT_Update3DElement", when one of the template's
// environments has the view-update command; on deactivation it does nothing.
#include "framework/command_impl.h"
#include "module/class_creators.h"
#include "qn/comtypes.h"

class CQnDftDocActive : public IQnDftCommandImpl<CQnCmdImplStd> {
public:
    Qarn::ERR OnExecute() override {
        BSTR param = GetInitStringParam();
        if (param && qn::BstrView(param) == L"Deactive") {
            FinishCommand(0, -1);
            ModInit();
            return Qarn::ERR_OK;
        }
        if (step_ == 0) {
            ModInit();
            if (!TemplateHasViewUpdate()) {
                FinishCommand(0, -1);
                return Qarn::ERR_OK;
            }
            IQnCommand* service = RegService(L"QN_DFT_Update3DElement");
            if (!service) {
                // The service could not be made: nothing will end it, so end here.
                FinishCommand(0, -1);
                return Qarn::ERR_FAIL;
            }
            updateService_ = service;
            step_ = 1;
            return Qarn::ERR_OK;
        }
        if (step_ == 1 && GetMsgState() == QNMSGSTATE_SERVICE_END) {
            LONG state = QNEXESTATE_NOTSTART;
            if (updateService_) updateService_->GetExecuteState(&state);
            if (state != QNEXESTATE_END_ESC) styleMatch_ = 0;
            FinishCommand(0, -1);
            ModInit();
        }
        return Qarn::ERR_OK;
    }

private:
    // Whether an environment of the document template has the account
    // "QN_DFT_ViewUpdate" (the first environment that has it ends the walk).
    bool TemplateHasViewUpdate() {
        ComPtr<IQnTemplate> tmpl;
        if (IQnDocument* doc = GetQnDocument()) doc->GetTemplate(&tmpl);
        if (!tmpl) return false;
        ComPtr<IQnCfgColl> envs;
        if (FAILED(tmpl->GetEnviroments(&envs)) || !envs) return false;
        const qn::Bstr key(L"QN_DFT_ViewUpdate");
        bool found = false;
        for (const ComPtr<IUnknown>& item : qn::Items(envs)) {
            auto env = QueryTo<IQnEnvironment>(item.Get());
            ComPtr<IQnCmdAccountColl> accounts;
            if (env) env->GetCmdAccounts(&accounts);
            ComPtr<IQnCmdAccount> account;
            if (accounts) accounts->FindCmdAccountByItsID(key.Get(), &account);
            if ((found = account != nullptr)) break;
        }
        return found;
    }

    ComPtr<IQnCommand> updateService_;
    LONG styleMatch_ = 0;
    int step_ = 0;
};
QN_OBJECT_CREATOR(CQnDftDocActive)
