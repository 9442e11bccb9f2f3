// The standard base: services (CQnCmdImplSeries), prompts, immediate options, the
// selection configuration and menus (CQnCmdImplStd), and the tool base (CQnCmdImplTool).
#include "qn/cmdkernel/cmdkernel.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

#include <algorithm>
#include <optional>

using qn::cmd::ImmediateOption;

// --- CQnCmdImplSeries --------------------------------------------------------------
IQnCommand* CQnCmdImplSeries::RegService(const wchar_t* key) {
    IQnCmdContext* ctx = GetCmdContext();
    // A service can be started only by a running command that has a context; otherwise the answer
    // is null, as it is when the context cannot create the key.
    if (!ctx || !key || !IsRunning()) return nullptr;
    ComPtr<IQnCommand> svc;
    HRESULT hr = ctx->CreateService(qn::Bstr(key).Get(), &svc);
    if (FAILED(hr) || !svc) return nullptr;
    // The new service replaces the old one; the old one, when still running, ends first
    // (its notice no longer names the current service and is ignored).
    ComPtr<IQnCommand> old = std::move(service_);
    service_ = svc;
    DropPendingServiceEnd();
    if (old) old->Terminate();
    svc->SetCmdContext(ctx);
    svc->SetTransaction(GetTransaction());
    if (auto t = QueryTo<IQnTarget>(svc.Get())) t->put_Parent(GetIQnTarget());
    // The hook runs after the context, transaction and parent are set and before Start, so the
    // command can still set the service up while it is not yet running.
    CallHook([&] { return OnServiceStart(svc); });
    // Starting may lead back into this command and change its current service; the local reference
    // keeps this one alive through the call.
    svc->Start();
    return service_;  // borrowed: kept until the next RegService or the command's end
}

// --- CQnCmdImplStd -----------------------------------------------------------------
Qarn::ERR CQnCmdImplStd::PromptComment(UINT id, LONG flag1, LONG flag2) {
    // Id 0 stands for an empty prompt and needs no string resource.
    if (id == 0) return PromptComment(L"", flag1, flag2);
    HMODULE h = GetCurrentResourceHandle();
    auto text = qn::ui::FindResString(h ? h : qn::ui::AppResourcesHandle(), id);
    // The command's own module is searched first, then the application's resources.
    if (!text) text = qn::ui::FindResString(qn::ui::AppResourcesHandle(), id);
    qn::ui::LogEntry e;
    e.kind = qn::ui::CallKind::Prompt;
    e.stringId = id;
    e.text = text.value_or(L"");
    e.result = text ? 1 : 0;
    e.answer = text ? L"shown" : L"failed: no string " + std::to_wstring(id);
    // Recorded before the checks below, so a missing string shows in the log as a failed prompt.
    qn::ui::Service::Get().Record(e);
    if (!text) return Qarn::ERR_INVALIDARG;
    IQnCmdContext* c = GetCmdContext();
    if (!c) return Qarn::ERR_NOTREADY;
    c->Prompt(qn::Bstr(*text).Get());
    return Qarn::ERR_OK;
}

Qarn::ERR CQnCmdImplStd::PromptComment(const wchar_t* text, LONG, LONG) {
    IQnCmdContext* c = GetCmdContext();
    if (!c) return Qarn::ERR_NOTREADY;
    c->Prompt(qn::Bstr(text ? text : L"").Get());
    return Qarn::ERR_OK;
}

namespace {
// The menu's option of an id, made afresh (replacing one the menu had under that id).
ImmediateOption& PutOption(std::vector<ImmediateOption>& opts, ImmediateOption::Kind kind, UINT id) {
    // Starting from a fresh option drops limits and pointers left by another kind under the same
    // id.
    ImmediateOption fresh;
    fresh.kind = kind;
    fresh.id = id;
    for (auto& x : opts)
        if (x.id == id) return x = fresh;
    return opts.emplace_back(fresh);
}
}  // namespace

Qarn::ERR CQnCmdImplStd::ModInit() {
    Options().clear();
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplStd::ModChoice(UINT id, LONG* value) {
    if (!value) return Qarn::ERR_INVALIDARG;
    // The option keeps the address and not the value, so the caller's variable has to outlive the
    // option's place in the menu. The same goes for the value and condition pointers of the other
    // kinds.
    PutOption(Options(), ImmediateOption::Choice, id).longValue = value;
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplStd::ModChoiceCondition(UINT id, LONG* value, const LONG* condition) {
    if (!value) return Qarn::ERR_INVALIDARG;
    ImmediateOption& o = PutOption(Options(), ImmediateOption::ChoiceCondition, id);
    o.longValue = value;
    o.condition = condition;
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplStd::ModDoubleCondition(UINT id, double* value, double minimum, double maximum,
                                            const LONG* condition) {
    // Written as a negated comparison so that a NaN bound is refused as well; equal bounds are
    // accepted.
    if (!value || !(minimum <= maximum)) return Qarn::ERR_INVALIDARG;
    ImmediateOption& o = PutOption(Options(), ImmediateOption::DoubleCondition, id);
    o.doubleValue = value;
    o.minimum = minimum;
    o.maximum = maximum;
    o.condition = condition;
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplStd::ModString(UINT id, std::wstring* value, LONG maxLength) {
    if (!value) return Qarn::ERR_INVALIDARG;
    ImmediateOption& o = PutOption(Options(), ImmediateOption::String, id);
    o.stringValue = value;
    o.maxLength = maxLength;
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplStd::ModExclusiveChoice(UINT id, LONG* value) {
    if (!value) return Qarn::ERR_INVALIDARG;
    PutOption(Options(), ImmediateOption::ExclusiveChoice, id).longValue = value;
    return Qarn::ERR_OK;
}

IUnknown* CQnCmdImplStd::GetSelectConfiguration() {
    // The first configuration of the template that answers IQnCfgSelect is kept for later calls. A
    // search that finds none is not remembered, so the next call looks again. The pointer returned
    // is borrowed.
    if (selectCfg_) return selectCfg_;
    IQnDocument* doc = GetQnDocument();
    if (!doc) return nullptr;
    ComPtr<IQnTemplate> t;
    doc->GetTemplate(&t);
    ComPtr<IQnCfgColl> cfgs;
    if (t) t->GetConfigurations(&cfgs);
    if (!cfgs) return nullptr;
    for (const ComPtr<IUnknown>& item : qn::Items(cfgs))
        if (QueryTo<IQnCfgSelect>(item.Get())) {
            selectCfg_ = item;
            break;
        }
    return selectCfg_;
}

Qarn::ERR CQnCmdImplStd::EnvSwitch(const wchar_t* environment, IUnknown*, LONG) {
    env_ = environment ? environment : L"";
    return Qarn::ERR_OK;
}

UINT CQnCmdImplStd::TrackPopupMenu(UINT menuId, LONG, LONG) {
    auto menu = qn::ui::Menu::Load(menuId);
    // Zero means either that the menu could not be loaded or that nothing was chosen.
    if (!menu) return 0;
    return qn::ui::TrackPopupMenu(*menu, TPM_RETURNCMD, menuId);
}

UINT CQnCmdImplStd::TrackPopupMenu(const wchar_t* menuName, const wchar_t* subMenu, wchar_t* buffer, LONG size,
                                   LONG) {
    // Emptied first, so the buffer holds a valid string on every early return.
    if (buffer && size > 0) buffer[0] = 0;
    if (!menuName) return 0;
    std::optional<qn::ui::MenuItem> chosen;
    if (subMenu && *subMenu) {
        // One popup of the menu, shown as a menu of its own under a name of its own.
        auto menu = qn::ui::FindNamedMenu(menuName);
        if (!menu) return 0;
        for (const auto& item : menu->Items())
            if (item.popup && item.text == subMenu) {
                const std::wstring name = std::wstring(menuName) + L"/" + subMenu;
                // The popup is registered for the length of the tracking and taken out right
                // after. Menu "Main" with popup "Edit" is shown as "Main/Edit".
                qn::ui::RegisterNamedMenu(name, item.popup);
                chosen = qn::ui::TrackNamedMenu(name);
                qn::ui::RegisterNamedMenu(name, nullptr);
                break;
            }
    } else {
        chosen = qn::ui::TrackNamedMenu(menuName);
    }
    if (!chosen) return 0;
    if (buffer && size > 0) {
        // One place is kept for the terminator: a size of 4 and the key "LINE" give "LIN". The
        // message below still carries the full key.
        const std::size_t n = std::min<std::size_t>(chosen->key.size(), static_cast<std::size_t>(size - 1));
        std::copy(chosen->key.begin(), chosen->key.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        buffer[n] = 0;
    }
    if (!chosen->key.empty()) {
        // The entry's command: the host runs it when it can.
        auto m = GenMessage(MSG_RUN_COMMAND, 0, 0, qn::Bstr(chosen->key).Get());
        // Posted rather than sent, so the chosen command is not run inside this call. If no
        // message could be made, the id is returned all the same.
        if (m) PostMessageOut(m);
    }
    return chosen->id;
}

// --- CQnCmdImplTool ----------------------------------------------------------------
Qarn::ERR CQnCmdImplTool::OnAccelerateKey(WPARAM key) {
    // Return and space have hooks of their own; other keys go to OnToolAccKey. The base hooks
    // report success and do nothing.
    if (key == QNKEY_RETURN) return OnReturn();
    if (key == QNKEY_SPACE) return OnSpaceKey();
    return OnToolAccKey(key);
}
Qarn::ERR CQnCmdImplTool::OnReturn() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplTool::OnToolAccKey(WPARAM) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplTool::OnSpaceKey() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplTool::SetToolBarID(UINT id) {
    toolbar_ = id;
    return Qarn::ERR_OK;
}
