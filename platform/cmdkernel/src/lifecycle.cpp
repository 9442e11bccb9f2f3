// The framework base CQnCmdImplGeneral: the IQnTarget and IQnCommand bodies, the run of a
// command from Start to Terminate with the hooks it calls on the way, immediate options,
// messages out of the command, and the progress meter of CQnCmdImplCad.
#include <cmath>

#include "qn/cmdkernel/cmdkernel.h"
#include "qn/comobj.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

using qn::cmd::ImmediateOption;

namespace {
ComPtr<IUnknown> Identity(IUnknown* p) {
    ComPtr<IUnknown> id;
    if (p) p->QueryInterface(IID_IUnknown, id.ReleaseAndGetVoid());
    return id;
}
std::wstring FromBstr(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
}  // namespace

CQnCmdImplGeneral::CQnCmdImplGeneral() { VariantInit(&initV_); }

CQnCmdImplGeneral::~CQnCmdImplGeneral() {
    SysFreeString(initS_);
    VariantClear(&initV_);
}

// --- IQnTarget ---------------------------------------------------------------------
HRESULT CQnCmdImplGeneral::get_Parent(IQnTarget** parent) { return parent_.CopyTo(parent); }
HRESULT CQnCmdImplGeneral::put_Parent(IQnTarget* parent) {
    parent_ = parent;
    return S_OK;
}
HRESULT CQnCmdImplGeneral::RegisterChild(IQnTarget* child) {
    if (!child) return E_POINTER;
    children_.push_back(child);
    return S_OK;
}
HRESULT CQnCmdImplGeneral::UnregisterChild(IQnTarget* child) {
    for (auto i = children_.begin(); i != children_.end(); ++i)
        if (i->Get() == child) {
            children_.erase(i);
            return S_OK;
        }
    return S_FALSE;
}
HRESULT CQnCmdImplGeneral::EnableTarget() {
    enabled_ = true;
    return S_OK;
}
HRESULT CQnCmdImplGeneral::DisableTarget() {
    enabled_ = false;
    return S_OK;
}

HRESULT CQnCmdImplGeneral::RespondMessage(IQnMessage* message, IQnTarget* source, LONG* result) {
    if (!message) return E_POINTER;
    LONG dummy = QNMSGRET_Ignore;
    if (!result) result = &dummy;
    // Messages reaching an ended, terminated or disabled command are ignored.
    if (terminated_ || state_ != QNEXESTATE_RUNNING || !enabled_) return S_OK;
    ComPtr<IUnknown> self(GetUnknown());
    LONG number = 0;
    message->get_Message(&number);
    if (number == QNMSG_SERVICE_END) {
        if (!service_ || Identity(source) != Identity(service_)) return S_OK;  // not our current service
        *result = QNMSGRET_Handled;
        if (depth_ > 0) {
            pendingServiceEnd_ = true;  // delivered when the running hook has returned
            return S_OK;
        }
        OnServiceEnd(service_);
        ExecuteWith(QNMSGSTATE_SERVICE_END);
        return S_OK;
    }
    if (number == QNMSG_IMENU) {
        HRESULT hr = TakeOption(message);
        if (hr == S_OK) *result = QNMSGRET_Handled;
        return hr;
    }
    if (number == QNMSG_KEYDOWN) {
        WPARAM key = 0;
        message->get_wParam(&key);
        *result = QNMSGRET_Handled;
        ++depth_;
        if (key == QNKEY_ESCAPE) OnEscapeKey();
        else OnAccelerateKey(key);
        --depth_;
        RunPendingServiceEnd();
        return S_OK;
    }
    DWORD st = 0;
    FilterMsgEx(message, source, &st);
    if (st != 0) {
        *result = QNMSGRET_Handled;
        ExecuteWith(st);
        return S_OK;
    }
    DispatchQnMessage(message, source, result);
    return S_OK;
}

// --- IQnCommand --------------------------------------------------------------------
HRESULT CQnCmdImplGeneral::Initialize(IQnCmdAccount* account) {
    if (terminated_) return E_UNEXPECTED;
    account_ = account;
    key_.clear();
    if (account) {
        BSTR id = nullptr;
        account->get_CommandID(&id);
        key_ = FromBstr(id);
        SysFreeString(id);
    }
    return S_OK;
}

HRESULT CQnCmdImplGeneral::SetCmdContext(IQnCmdContext* context) {
    if (terminated_) return E_UNEXPECTED;
    ctx_ = context;
    doc_ = nullptr;
    db_ = nullptr;
    if (context) {
        context->GetDocument(&doc_);
        if (doc_) doc_->GetDataBase(&db_);
    }
    return S_OK;
}

HRESULT CQnCmdImplGeneral::SetInitParam(BSTR sParam, WPARAM wParam, LPARAM lParam, VARIANT varParam) {
    if (terminated_) return E_UNEXPECTED;
    BSTR s = sParam ? SysAllocStringLen(sParam, SysStringLen(sParam)) : nullptr;
    if (sParam && !s) return E_OUTOFMEMORY;
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = VariantCopy(&v, &varParam);
    if (FAILED(hr)) {
        SysFreeString(s);
        return hr;
    }
    SysFreeString(initS_);
    initS_ = s;
    VariantClear(&initV_);
    initV_ = v;
    initW_ = wParam;
    initL_ = lParam;
    return S_OK;
}

HRESULT CQnCmdImplGeneral::SetTransaction(IQnTransaction* transaction) {
    if (terminated_) return E_UNEXPECTED;
    trans_ = transaction;
    return S_OK;
}

HRESULT CQnCmdImplGeneral::Start() {
    if (terminated_ || state_ != QNEXESTATE_NOTSTART) return E_UNEXPECTED;
    ComPtr<IUnknown> self(GetUnknown());
    state_ = QNEXESTATE_RUNNING;
    ++depth_;
    OnInitialize();
    initializedHook_ = true;
    if (!key_.empty()) {
        if (auto bytes = qn::cmd::GetStateStream(key_)) {
            ComPtr<IStream> s;
            if (SUCCEEDED(qn::cmd::CreateMemoryStream(bytes->data(), bytes->size(), &s))) OnLoadState(s);
        }
    }
    OnStart();
    OnFirstRun();
    --depth_;
    if (state_ == QNEXESTATE_RUNNING) ExecuteWith(QNMSGSTATE_START);
    RunPendingServiceEnd();
    return S_OK;
}

HRESULT CQnCmdImplGeneral::End() {
    if (state_ == QNEXESTATE_RUNNING) FinishWith(QNEXESTATE_END_INTERRUPT, 0);
    return S_OK;
}

HRESULT CQnCmdImplGeneral::Active(VARIANT_BOOL active) {
    if (terminated_ || state_ != QNEXESTATE_RUNNING) return S_OK;
    bool a = active != VARIANT_FALSE;
    if (a == active_) return S_OK;
    active_ = a;
    ++depth_;
    if (a) OnActive();
    else OnInactive();
    --depth_;
    RunPendingServiceEnd();
    return S_OK;
}

HRESULT CQnCmdImplGeneral::GetCmdAccount(IQnCmdAccount** account) { return account_.CopyTo(account); }
HRESULT CQnCmdImplGeneral::GetExecuteState(LONG* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}
HRESULT CQnCmdImplGeneral::GetMessageState(DWORD* state) {
    if (!state) return E_POINTER;
    *state = msgState_;
    return S_OK;
}
HRESULT CQnCmdImplGeneral::GetCmdEndDetail(LONG* detail) {
    if (!detail) return E_POINTER;
    *detail = endDetail_;
    return S_OK;
}

HRESULT CQnCmdImplGeneral::Terminate() {
    if (terminated_) return S_OK;
    ComPtr<IUnknown> self(GetUnknown());
    if (state_ == QNEXESTATE_RUNNING) FinishWith(QNEXESTATE_END_INTERRUPT, 0);
    ++depth_;
    OnTerminate();
    --depth_;
    NotifyParent();   // terminated from inside one of our own hooks: tell the parent now
    terminated_ = true;
    pendingServiceEnd_ = false;
    if (service_) {
        ComPtr<IQnCommand> s = std::move(service_);
        s->Terminate();
    }
    options_.clear();
    children_.clear();
    parent_ = nullptr;
    trans_ = nullptr;
    db_ = nullptr;
    doc_ = nullptr;
    ctx_ = nullptr;
    return S_OK;
}

// --- running -----------------------------------------------------------------------
Qarn::ERR CQnCmdImplGeneral::ExecuteWith(DWORD msgState) {
    if (state_ != QNEXESTATE_RUNNING) return Qarn::ERR_OK;
    ComPtr<IUnknown> self(GetUnknown());
    DWORD saved = msgState_;
    msgState_ = msgState;
    ++depth_;
    Qarn::ERR e = Qarn::ERR_OK;
    try {
        e = OnExecute();  // a non-zero result leaves the command running
    } catch (...) {
        e = ProcessCommandException();
    }
    --depth_;
    msgState_ = saved;
    RunPendingServiceEnd();
    return e;
}

void CQnCmdImplGeneral::RunPendingServiceEnd() {
    if (depth_ == 0 && pendingNotice_) NotifyParent();
    while (depth_ == 0 && pendingServiceEnd_ && state_ == QNEXESTATE_RUNNING) {
        pendingServiceEnd_ = false;
        ++depth_;
        OnServiceEnd(service_);
        --depth_;
        ExecuteWith(QNMSGSTATE_SERVICE_END);
    }
}

void CQnCmdImplGeneral::FinishWith(LONG state, LONG detail) {
    if (state_ != QNEXESTATE_RUNNING) return;
    ComPtr<IUnknown> self(GetUnknown());
    state_ = state;
    endDetail_ = detail;
    pendingServiceEnd_ = false;
    // A service still running ends with us; its notice finds us ended and is ignored.
    if (service_) {
        LONG s = 0;
        service_->GetExecuteState(&s);
        if (s == QNEXESTATE_RUNNING) service_->End();
    }
    ++depth_;
    OnEnd();
    OnLastRun();
    if (!key_.empty()) {
        ComPtr<IStream> s;
        if (SUCCEEDED(qn::cmd::CreateMemoryStream(nullptr, 0, &s))) {
            OnSaveState(s);
            auto bytes = qn::cmd::StreamBytes(s);
            if (!bytes.empty()) qn::cmd::SetStateStream(key_, std::move(bytes));
        }
    }
    --depth_;
    if (auto* vis = dynamic_cast<CQnCmdImplVisual*>(this)) vis->UnregisterDragObject(nullptr);
    // Tell the parent (the command that started this one as a service, or the host), but
    // only once the hook that ended us has returned: the parent may go on to let go of
    // us, and our document and context stay ours until that hook is over.
    pendingNotice_ = true;
    if (depth_ == 0) NotifyParent();
}

void CQnCmdImplGeneral::NotifyParent() {
    if (!pendingNotice_) return;
    pendingNotice_ = false;
    if (!parent_) return;
    ComPtr<IUnknown> self(GetUnknown());
    ComPtr<IQnMessage> m;
    if (SUCCEEDED(qn::cmd::CreateMessageObject(&m))) {
        m->put_Message(QNMSG_SERVICE_END);
        m->put_lParam(state_);
        ComPtr<IQnTarget> parent = parent_;
        qn::cmd::SendMessageTo(parent, m, GetIQnTarget());
    }
}

HRESULT CQnCmdImplGeneral::TakeOption(IQnMessage* message) {
    WPARAM id = 0;
    message->get_wParam(&id);
    ImmediateOption* opt = nullptr;
    for (auto& o : options_)
        if (o.id == id) opt = &o;
    if (!opt) return S_FALSE;
    if (opt->condition && *opt->condition == 0) return E_ACCESSDENIED;
    VARIANT v;
    VariantInit(&v);
    message->get_varParam(&v);
    HRESULT hr = S_OK;
    double num = 0;
    bool isNum = true;
    switch (v.vt) {
        case VT_I2: num = v.iVal; break;
        case VT_I4: num = v.lVal; break;
        case VT_R8: num = v.dblVal; break;
        case VT_BOOL: num = v.boolVal ? 1 : 0; break;
        default: isNum = false;
    }
    switch (opt->kind) {
        case ImmediateOption::Choice:
        case ImmediateOption::ChoiceCondition:
        case ImmediateOption::ExclusiveChoice:
            if (!isNum || num < 0 || num > 1e6 || std::floor(num) != num) hr = E_INVALIDARG;
            else *opt->longValue = static_cast<LONG>(num);
            break;
        case ImmediateOption::DoubleCondition:
            if (!isNum || !(num >= opt->minimum && num <= opt->maximum)) hr = E_INVALIDARG;
            else *opt->doubleValue = num;
            break;
        case ImmediateOption::String:
            if (v.vt != VT_BSTR) hr = E_INVALIDARG;
            else if (opt->maxLength > 0 && SysStringLen(v.bstrVal) > static_cast<UINT>(opt->maxLength)) hr = E_INVALIDARG;
            else *opt->stringValue = FromBstr(v.bstrVal);
            break;
    }
    VariantClear(&v);
    if (FAILED(hr)) return hr;
    ++depth_;
    OnIMenu(static_cast<UINT>(id));
    --depth_;
    ExecuteWith(QNMSGSTATE_OPTION);
    RunPendingServiceEnd();
    return S_OK;
}

// --- default hooks -----------------------------------------------------------------
Qarn::ERR CQnCmdImplGeneral::RespondMsgBySelf(IQnMessage* message, IQnTarget*, LONG*) {
    if (OnCmdMessage(message) != Qarn::ERR_OK) return Qarn::ERR_FAIL;
    OnCommonMessage(message);
    return ProcessDefaultMessage(message);
}
Qarn::ERR CQnCmdImplGeneral::DispatchQnMessage(IQnMessage* message, IQnTarget* source, LONG* result) {
    return RespondMsgBySelf(message, source, result);
}
IUnknown* CQnCmdImplGeneral::GetUnknown() { return nullptr; }
Qarn::ERR CQnCmdImplGeneral::ProcessCommandException() { return Qarn::ERR_FAIL; }
Qarn::ERR CQnCmdImplGeneral::OnCmdMessage(IQnMessage*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::ProcessDefaultMessage(IQnMessage*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnStart() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnFirstRun() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnLoadState(IStream*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnInitialize() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnEnd() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnLastRun() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnSaveState(IStream*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnTerminate() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnInactive() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::BackupRunInfo() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnActive() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::ResetRunInfo() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnCommonMessage(IQnMessage*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::RunFunction(LONG) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::EndCommand() {
    FinishWith(QNEXESTATE_END_NORMAL, 0);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplGeneral::FilterMsgEx(IQnMessage* message, IQnTarget*, DWORD* state) {
    return FilterMsg(message, state);
}
Qarn::ERR CQnCmdImplGeneral::FilterMsg(IQnMessage*, DWORD*) { return Qarn::ERR_OK; }
DWORD CQnCmdImplGeneral::GetMsgState() { return msgState_; }
Qarn::ERR CQnCmdImplGeneral::OnServiceEnd(IQnCommand*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnServiceStart(IQnCommand*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnAccelerateKey(WPARAM) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnEscapeKey() {
    FinishWith(QNEXESTATE_END_ESC, 0);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplGeneral::OnIMenu(UINT) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnCommandLine(BSTR) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnAccMenu(UINT) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnToolBarMenu(UINT) { return Qarn::ERR_OK; }

// --- messages ----------------------------------------------------------------------
IQnMessage* CQnCmdImplGeneral::GenMessage(LONG number, WPARAM w, LPARAM l, BSTR s, const VARIANT* var) {
    ComPtr<IQnMessage> m;
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (list) {
        ComPtr<IUnknown> u;
        if (SUCCEEDED(list->CreateCmdObject(CmdKindMessage, nullptr, &u)) && u) m = QueryTo<IQnMessage>(u.Get());
    }
    if (!m && FAILED(qn::cmd::CreateMessageObject(&m))) return nullptr;
    if (!m) return nullptr;
    m->put_Message(number);
    m->put_wParam(w);
    m->put_lParam(l);
    if (s) m->put_sParam(s);
    if (var) m->put_varParam(*var);
    m->put_Source(GetIQnTarget());
    return m.Detach();
}

HRESULT CQnCmdImplGeneral::SendMessageOut(IQnMessage* message, IQnTarget* target, LONG* result) {
    if (!message) return E_POINTER;
    IQnTarget* to = target ? target : parent_.Get();
    if (!to) return E_UNEXPECTED;
    return qn::cmd::SendMessageTo(to, message, GetIQnTarget(), result);
}

HRESULT CQnCmdImplGeneral::PostMessageOut(IQnMessage* message, IQnTarget* target) {
    if (!message) return E_POINTER;
    IQnTarget* to = target ? target : parent_.Get();
    if (!to) return E_UNEXPECTED;
    return qn::cmd::PostMessageTo(to, message, GetIQnTarget());
}

IQnTarget* CQnCmdImplGeneral::GetIQnTarget() {
    IUnknown* u = GetUnknown();
    if (!u) return nullptr;
    IQnTarget* t = nullptr;
    if (FAILED(u->QueryInterface(QN_IID(IQnTarget), reinterpret_cast<void**>(&t))) || !t) return nullptr;
    t->Release();  // borrowed: the command outlives every use of its own target
    return t;
}

// --- CQnCmdImplCad -----------------------------------------------------------------
IQnProgressMeter* CQnCmdImplCad::GetProgressMeter() {
    if (!meter_) {
        if (auto* c = GetCmdContext()) c->GetProgressMeter(&meter_);
        if (!meter_ && GetDataBase()) GetDataBase()->GetProgressMeter(&meter_);
    }
    return meter_;
}
