// The framework base CQnCmdImplGeneral: the IQnTarget and IQnCommand bodies, the run of a
// command from Start to Terminate with the hooks it calls on the way, immediate options,
// messages out of the command, and the progress meter of CQnCmdImplCad.
//
// No exception leaves these methods: every COM body runs under qn::ComGuard, and every
// hook of the command is called through CallHook, so that a hook that throws ends the
// command (ProcessCommandException) instead of unwinding through the host.
#include <cmath>

#include "qn/cmdkernel/cmdkernel.h"
#include "qn/comobj.h"
#include "qn/kernel/kernel.h"

using qn::cmd::ImmediateOption;

namespace {
// COM promises equal pointers for one object only when both were asked for as IUnknown, so two
// targets are compared through this and not by their interface pointers.
ComPtr<IUnknown> Identity(IUnknown* p) {
    ComPtr<IUnknown> id;
    if (p) p->QueryInterface(IID_IUnknown, id.ReleaseAndGetVoid());
    return id;
}

// One level of the framework's calls into the command (depth_), left on every path.
class Nested {
public:
    // While depth_ is above 0 a hook is on the stack, and the end of a service and the notice to
    // the parent wait. Copying is barred because a copy would lower the count twice.
    explicit Nested(int& depth) : depth_(depth) { ++depth_; }
    ~Nested() { --depth_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

private:
    int& depth_;
};
}  // namespace

CQnCmdImplGeneral::CQnCmdImplGeneral() = default;
CQnCmdImplGeneral::~CQnCmdImplGeneral() = default;

// CallHook comes here when a hook throws. The failure is stored first because
// ProcessCommandException takes its end detail from it. hookThrows_ counts up instead of being a
// flag, so a caller can compare it before and after its own hooks, even when calls are nested.
Qarn::ERR CQnCmdImplGeneral::HookThrew(HRESULT failure) {
    hookFailure_ = failure;
    ++hookThrows_;
    Qarn::ERR handled = Qarn::ERR_FAIL;
    // A command's own handler that throws as well cannot keep the command going.
    if (FAILED(qn::ComGuard([&] { handled = ProcessCommandException(); }))) {
        // Does nothing if the handler had already ended the command before it threw.
        FinishWith(QNEXESTATE_END_INTERRUPT, failure);
        handled = Qarn::ERR_FAIL;
    }
    return handled;
}

// --- IQnTarget ---------------------------------------------------------------------
HRESULT CQnCmdImplGeneral::get_Parent(IQnTarget** parent) { return parent_.CopyTo(parent); }
HRESULT CQnCmdImplGeneral::put_Parent(IQnTarget* parent) {
    // This is the target that hears of the command's end, and where messages go when no other
    // target is named.
    parent_ = parent;
    return S_OK;
}
HRESULT CQnCmdImplGeneral::RegisterChild(IQnTarget* child) {
    if (!child) return E_POINTER;
    // The same child may be registered twice; each UnregisterChild then takes away one entry.
    return qn::ComGuard([&] { children_.push_back(child); });
}
HRESULT CQnCmdImplGeneral::UnregisterChild(IQnTarget* child) {
    for (auto i = children_.begin(); i != children_.end(); ++i)
        if (i->Get() == child) {
            children_.erase(i);
            return S_OK;
        }
    // A child that was not registered is no error.
    return S_FALSE;
}
HRESULT CQnCmdImplGeneral::EnableTarget() {
    enabled_ = true;
    return S_OK;
}
HRESULT CQnCmdImplGeneral::DisableTarget() {
    // The run itself is untouched; what stops is RespondMessage, which checks this flag before it
    // looks at a message.
    enabled_ = false;
    return S_OK;
}

// Service ends, options and keys have their own branches. Any other message goes to the filter
// first, and to DispatchQnMessage when the filter sets no state.
HRESULT CQnCmdImplGeneral::RespondMessage(IQnMessage* message, IQnTarget* source, LONG* result) {
    if (!message) return E_POINTER;
    LONG dummy = QNMSGRET_Ignore;
    if (!result) result = &dummy;
    // Messages reaching an ended, terminated or disabled command are ignored.
    if (terminated_ || state_ != QNEXESTATE_RUNNING || !enabled_) return S_OK;
    return qn::ComGuard([&]() -> HRESULT {
        // Holds the command for the length of the call, since a hook may lead its owner to release
        // it. It holds something only if GetUnknown has been overridden.
        ComPtr<IUnknown> self(GetUnknown());
        LONG number = 0;
        message->get_Message(&number);
        if (number == QNMSG_SERVICE_END) {
            if (!service_ || Identity(source) != Identity(service_)) return S_OK;  // not our current service
            *result = QNMSGRET_Handled;
            // The service ended while one of our own hooks was still running, for example within
            // the hook that started it. OnServiceEnd must not cut into that hook, so the end is
            // marked and RunPendingServiceEnd delivers it.
            if (depth_ > 0) {
                pendingServiceEnd_ = true;  // delivered when the running hook has returned
                return S_OK;
            }
            {
                Nested nested(depth_);
                CallHook([&] { return OnServiceEnd(service_); });
            }
            ExecuteWith(QNMSGSTATE_SERVICE_END);
            return S_OK;
        }
        if (number == QNMSG_IMENU) {
            HRESULT hr = TakeOption(message);
            // An unknown id (S_FALSE) or a refused value leaves the result as ignored, and the
            // return code tells the sender which it was.
            if (hr == S_OK) *result = QNMSGRET_Handled;
            return hr;
        }
        if (number == QNMSG_KEYDOWN) {
            WPARAM key = 0;
            message->get_wParam(&key);
            *result = QNMSGRET_Handled;
            {
                Nested nested(depth_);
                // Every key counts as handled, even when the default OnAccelerateKey does nothing
                // with it.
                if (key == QNKEY_ESCAPE) CallHook([&] { return OnEscapeKey(); });
                else CallHook([&] { return OnAccelerateKey(key); });
            }
            // If the key ended the command, the parent's notice was held back by Nested and goes
            // out here.
            RunPendingServiceEnd();
            return S_OK;
        }
        DWORD st = 0;
        const unsigned throwsBefore = hookThrows_;
        CallHook([&] { return FilterMsgEx(message, source, &st); });
        if (hookThrows_ != throwsBefore) return S_OK;   // the command has ended
        // A state set by the filter becomes the message state of an OnExecute run and the message
        // goes no further; if the filter ended the command, ExecuteWith does nothing.
        if (st != 0) {
            *result = QNMSGRET_Handled;
            ExecuteWith(st);
            return S_OK;
        }
        CallHook([&] { return DispatchQnMessage(message, source, result); });
        return S_OK;
    });
}

// --- IQnCommand --------------------------------------------------------------------
HRESULT CQnCmdImplGeneral::Initialize(IQnCmdAccount* account) {
    if (terminated_) return E_UNEXPECTED;
    return qn::ComGuard([&] {
        // The command ID is the key under which the state is stored between runs. Without an
        // account the key is empty, and nothing is loaded or saved.
        account_ = account;
        key_.clear();
        if (account) {
            qn::Bstr id;
            account->get_CommandID(id.Out());
            key_ = id.Str();
        }
    });
}

HRESULT CQnCmdImplGeneral::SetCmdContext(IQnCmdContext* context) {
    if (terminated_) return E_UNEXPECTED;
    ctx_ = context;
    // Both are cleared first, so a null context, or one that gives no document, does not leave
    // those of the previous context behind.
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
    return qn::ComGuard([&]() -> HRESULT {
        // Null and empty strings stay apart.
        qn::Bstr s = sParam ? qn::Bstr(std::wstring_view(sParam, SysStringLen(sParam))) : qn::Bstr();
        qn::Variant v;
        // The copy can fail, so it is made before any member changes: on failure the earlier
        // parameters stay whole. The caller keeps its own variant.
        HRESULT hr = VariantCopy(v.Get(), &varParam);
        if (FAILED(hr)) return hr;
        initS_ = std::move(s);
        initV_ = std::move(v);
        initW_ = wParam;
        initL_ = lParam;
        return S_OK;
    });
}

HRESULT CQnCmdImplGeneral::SetTransaction(IQnTransaction* transaction) {
    if (terminated_) return E_UNEXPECTED;
    trans_ = transaction;
    return S_OK;
}

// A command starts once: any state other than NOTSTART is refused. The order is OnInitialize,
// OnLoadState when a state is stored, OnStart, OnFirstRun, and then OnExecute with the start
// state.
HRESULT CQnCmdImplGeneral::Start() {
    if (terminated_ || state_ != QNEXESTATE_NOTSTART) return E_UNEXPECTED;
    return qn::ComGuard([&] {
        ComPtr<IUnknown> self(GetUnknown());
        // Set before the hooks, because FinishWith ignores a command that is not running; a start
        // hook could otherwise not end it.
        state_ = QNEXESTATE_RUNNING;
        {
            // The start hooks stop at one that threw (it has ended the command).
            Nested nested(depth_);
            const unsigned throwsBefore = hookThrows_;
            // Looks at throws alone. A start hook that calls EndCommand without throwing does not
            // hold back the later start hooks; the IsRunning test below then keeps OnExecute from
            // running.
            auto going = [&] { return hookThrows_ == throwsBefore; };
            CallHook([&] { return OnInitialize(); });
            initializedHook_ = true;
            if (going() && !key_.empty()) {
                if (auto bytes = qn::cmd::GetStateStream(key_)) {
                    ComPtr<IStream> s;
                    if (SUCCEEDED(qn::cmd::CreateMemoryStream(bytes->data(), bytes->size(), &s)))
                        CallHook([&] { return OnLoadState(s); });
                }
            }
            if (going()) CallHook([&] { return OnStart(); });
            if (going()) CallHook([&] { return OnFirstRun(); });
        }
        if (IsRunning()) ExecuteWith(QNMSGSTATE_START);
        // Needed even when ExecuteWith was skipped: a command that ended in a start hook still
        // owes its parent the notice.
        RunPendingServiceEnd();
    });
}

// Ending a command that is not running, or has ended already, changes nothing and succeeds.
HRESULT CQnCmdImplGeneral::End() {
    return qn::ComGuard([&] {
        if (state_ == QNEXESTATE_RUNNING) FinishWith(QNEXESTATE_END_INTERRUPT, 0);
    });
}

HRESULT CQnCmdImplGeneral::Active(VARIANT_BOOL active) {
    if (terminated_ || state_ != QNEXESTATE_RUNNING) return S_OK;
    bool a = active != VARIANT_FALSE;
    // Asking for the state it already has calls no hook, so OnActive and OnInactive are called on
    // a change.
    if (a == active_) return S_OK;
    active_ = a;
    return qn::ComGuard([&] {
        {
            Nested nested(depth_);
            if (a) CallHook([&] { return OnActive(); });
            else CallHook([&] { return OnInactive(); });
        }
        RunPendingServiceEnd();
    });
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

// May be called again and then does nothing. A running command is ended first, so OnEnd and
// OnSaveState come before OnTerminate, and all of them still find the document and the context in
// place.
HRESULT CQnCmdImplGeneral::Terminate() {
    if (terminated_) return S_OK;
    HRESULT hr = qn::ComGuard([&] {
        ComPtr<IUnknown> self(GetUnknown());
        if (state_ == QNEXESTATE_RUNNING) FinishWith(QNEXESTATE_END_INTERRUPT, 0);
        {
            Nested nested(depth_);
            CallHook([&] { return OnTerminate(); });
        }
        NotifyParent();   // terminated from inside one of our own hooks: tell the parent now
    });
    // Whatever happened above, the command lets go of everything it holds.
    terminated_ = true;
    // Cleared so that a framework call still on the stack does not deliver a service end or a
    // notice once it unwinds.
    pendingServiceEnd_ = false;
    pendingNotice_ = false;
    if (service_) {
        // Moved out of the member first, so service_ is already empty if the service calls back
        // while it terminates.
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
    return hr;
}

// --- running -----------------------------------------------------------------------
Qarn::ERR CQnCmdImplGeneral::ExecuteWith(DWORD msgState) {
    if (state_ != QNEXESTATE_RUNNING) return Qarn::ERR_OK;
    ComPtr<IUnknown> self(GetUnknown());
    // Runs can nest: if an option arrives while OnExecute works under the start state, the inner
    // run sees the option state and the outer one finds the start state again afterwards.
    DWORD saved = msgState_;
    msgState_ = msgState;
    Qarn::ERR e = Qarn::ERR_OK;
    {
        Nested nested(depth_);
        e = CallHook([&] { return OnExecute(); });  // a non-zero result leaves the command running
    }
    msgState_ = saved;
    RunPendingServiceEnd();
    return e;
}

// Called once the framework has left a hook; above depth 0 it does nothing, and the outer call
// takes care of it. The notice comes first: a command that has ended has no more use for its
// service's end.
void CQnCmdImplGeneral::RunPendingServiceEnd() {
    if (depth_ == 0 && pendingNotice_) NotifyParent();
    // A loop, because OnServiceEnd or OnExecute may start another service that ends straight away
    // and sets the mark again.
    while (depth_ == 0 && pendingServiceEnd_ && state_ == QNEXESTATE_RUNNING) {
        // Cleared before the hook runs; clearing it afterwards would lose an end that arrived in
        // the meantime.
        pendingServiceEnd_ = false;
        {
            Nested nested(depth_);
            CallHook([&] { return OnServiceEnd(service_); });
        }
        ExecuteWith(QNMSGSTATE_SERVICE_END);
    }
}

// Every way to end passes here: EndCommand, Escape, End, Terminate and a hook that threw. The
// first one decides the state and the detail, and later calls return at the guard.
void CQnCmdImplGeneral::FinishWith(LONG state, LONG detail) {
    if (state_ != QNEXESTATE_RUNNING) return;
    ComPtr<IUnknown> self(GetUnknown());
    // Changed before any hook runs, so if OnEnd calls EndCommand or throws, the command does not
    // finish a second time.
    state_ = state;
    endDetail_ = detail;
    pendingServiceEnd_ = false;
    // A service still running ends with us; its notice finds us ended and is ignored.
    if (service_) {
        LONG s = 0;
        service_->GetExecuteState(&s);
        if (s == QNEXESTATE_RUNNING) service_->End();
    }
    {
        Nested nested(depth_);
        // The state is saved after OnEnd and OnLastRun, so whatever those two change is part of
        // it.
        CallHook([&] { return OnEnd(); });
        CallHook([&] { return OnLastRun(); });
        if (!key_.empty()) {
            // A state that cannot be written whole (the hook threw, memory ran out) is
            // not kept: the next run starts from the last complete one.
            qn::ComGuard([&] {
                ComPtr<IStream> s;
                if (FAILED(qn::cmd::CreateMemoryStream(nullptr, 0, &s))) return;
                const unsigned throwsBefore = hookThrows_;
                CallHook([&] { return OnSaveState(s); });
                if (hookThrows_ != throwsBefore) return;
                auto bytes = qn::cmd::StreamBytes(s);
                // A command that writes nothing keeps the state stored by an earlier run.
                if (!bytes.empty()) qn::cmd::SetStateStream(key_, std::move(bytes));
            });
        }
    }
    // The cast gives null for a command without the visual part, which has no drag objects to take
    // down.
    if (auto* vis = dynamic_cast<CQnCmdImplVisual*>(this)) vis->UnregisterDragObject(nullptr);
    // Tell the parent (the command that started this one as a service, or the host), but
    // only once the hook that ended us has returned: the parent may go on to let go of
    // us, and our document and context stay ours until that hook is over.
    pendingNotice_ = true;
    // On Escape, for example, depth_ is 1 here: the notice waits, and RespondMessage sends it
    // through RunPendingServiceEnd after the hook. End called from outside at depth 0 sends it at
    // once.
    if (depth_ == 0) NotifyParent();
}

void CQnCmdImplGeneral::NotifyParent() {
    if (!pendingNotice_) return;
    // Cleared before sending. The parent may answer by calling Terminate, which comes here again,
    // and must not get a second notice.
    pendingNotice_ = false;
    if (!parent_) return;
    ComPtr<IUnknown> self(GetUnknown());
    ComPtr<IQnMessage> m;
    if (SUCCEEDED(qn::cmd::CreateMessageObject(&m))) {
        m->put_Message(QNMSG_SERVICE_END);
        // The parent learns from this how the command ended: normally, by Escape or interrupted.
        m->put_lParam(state_);
        // A reference of its own, because Terminate may clear parent_ while the message is being
        // handled.
        ComPtr<IQnTarget> parent = parent_;
        // The sender matters: a parent command compares it with its current service and ignores
        // the notice if they differ.
        qn::cmd::SendMessageTo(parent, m, GetIQnTarget());
    }
}

// Checks the value, writes it straight into the command's own variable, and then calls OnIMenu and
// OnExecute, which both see the new value. A refused value leaves the variable as it was.
HRESULT CQnCmdImplGeneral::TakeOption(IQnMessage* message) {
    WPARAM id = 0;
    message->get_wParam(&id);
    ImmediateOption* opt = nullptr;
    for (auto& o : options_)
        if (o.id == id) opt = &o;
    if (!opt) return S_FALSE;
    // The condition is read through its pointer at this moment, so the command can open or close
    // an option while it runs.
    if (opt->condition && *opt->condition == 0) return E_ACCESSDENIED;
    qn::Variant v;
    message->get_varParam(v.Out());
    HRESULT hr = S_OK;
    double num = 0;
    bool isNum = true;
    switch (v.Type()) {
        case VT_I2: num = v->iVal; break;
        case VT_I4: num = v->lVal; break;
        case VT_R8: num = v->dblVal; break;
        case VT_BOOL: num = v->boolVal ? 1 : 0; break;
        default: isNum = false;
    }
    switch (opt->kind) {
        case ImmediateOption::Choice:
        case ImmediateOption::ChoiceCondition:
        case ImmediateOption::ExclusiveChoice:
            // Whole numbers from 0 to 1,000,000 pass, whatever numeric type carries them: 2.0 as a
            // double is stored as 2, while 2.5 is refused because its floor is 2. NaN is refused
            // too, as it equals nothing.
            if (!isNum || num < 0 || num > 1e6 || std::floor(num) != num) hr = E_INVALIDARG;
            else *opt->longValue = static_cast<LONG>(num);
            break;
        case ImmediateOption::DoubleCondition:
            // Written as a negated "in range" so that NaN, for which every comparison is false, is
            // refused. Both limits are allowed values.
            if (!isNum || !(num >= opt->minimum && num <= opt->maximum)) hr = E_INVALIDARG;
            else *opt->doubleValue = num;
            break;
        case ImmediateOption::String:
            if (v.Type() != VT_BSTR) hr = E_INVALIDARG;
            else if (opt->maxLength > 0 && SysStringLen(v->bstrVal) > static_cast<UINT>(opt->maxLength)) hr = E_INVALIDARG;
            else *opt->stringValue = qn::ToWString(v->bstrVal);
            break;
    }
    if (FAILED(hr)) return hr;
    {
        Nested nested(depth_);
        CallHook([&] { return OnIMenu(static_cast<UINT>(id)); });
    }
    ExecuteWith(QNMSGSTATE_OPTION);
    // ExecuteWith returns early when OnIMenu has ended the command, so the notice to the parent
    // has to be sent from here.
    RunPendingServiceEnd();
    return S_OK;
}

// --- default hooks -----------------------------------------------------------------
Qarn::ERR CQnCmdImplGeneral::RespondMsgBySelf(IQnMessage* message, IQnTarget*, LONG*) {
    // Any result but ERR_OK from OnCmdMessage keeps the message from the two later hooks; the
    // result of OnCommonMessage, by contrast, is not looked at.
    if (OnCmdMessage(message) != Qarn::ERR_OK) return Qarn::ERR_FAIL;
    OnCommonMessage(message);
    return ProcessDefaultMessage(message);
}
Qarn::ERR CQnCmdImplGeneral::DispatchQnMessage(IQnMessage* message, IQnTarget* source, LONG* result) {
    return RespondMsgBySelf(message, source, result);
}
// With this default the references taken on the command itself hold nothing, and GetIQnTarget
// gives null, so messages go out without a sender.
IUnknown* CQnCmdImplGeneral::GetUnknown() { return nullptr; }
Qarn::ERR CQnCmdImplGeneral::ProcessCommandException() {
    // A command whose hook threw is in no state to go on: it ends as interrupted, with
    // the exception's HRESULT (E_OUTOFMEMORY, E_FAIL) as its end detail.
    FinishWith(QNEXESTATE_END_INTERRUPT, hookFailure_);
    return Qarn::ERR_FAIL;
}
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
    // OnEnd, OnLastRun and OnSaveState have run by the time this returns, so a hook that calls it
    // goes on in a command that is already over.
    FinishWith(QNEXESTATE_END_NORMAL, 0);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplGeneral::FilterMsgEx(IQnMessage* message, IQnTarget*, DWORD* state) {
    // An override of FilterMsgEx that does not call this base also cuts off FilterMsg.
    return FilterMsg(message, state);
}
// The state stays 0, which sends the message on to DispatchQnMessage.
Qarn::ERR CQnCmdImplGeneral::FilterMsg(IQnMessage*, DWORD*) { return Qarn::ERR_OK; }
DWORD CQnCmdImplGeneral::GetMsgState() { return msgState_; }
Qarn::ERR CQnCmdImplGeneral::OnServiceEnd(IQnCommand*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnServiceStart(IQnCommand*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnAccelerateKey(WPARAM) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnEscapeKey() {
    // Escape ends the command by default; an override that does not call this one keeps it
    // running.
    FinishWith(QNEXESTATE_END_ESC, 0);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplGeneral::OnIMenu(UINT) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnCommandLine(BSTR) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnAccMenu(UINT) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnToolBarMenu(UINT) { return Qarn::ERR_OK; }

// --- messages ----------------------------------------------------------------------
ComPtr<IQnMessage> CQnCmdImplGeneral::GenMessage(LONG number, WPARAM w, LPARAM l, BSTR s, const VARIANT* var) {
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
    // String and variant are set only when given, so a message without them keeps the values it
    // was created with.
    if (s) m->put_sParam(s);
    if (var) m->put_varParam(*var);
    m->put_Source(GetIQnTarget());
    return m;
}

HRESULT CQnCmdImplGeneral::SendMessageOut(IQnMessage* message, IQnTarget* target, LONG* result) {
    if (!message) return E_POINTER;
    // Without a target the message goes to the parent; with neither it is refused as E_UNEXPECTED,
    // as in PostMessageOut.
    IQnTarget* to = target ? target : parent_.Get();
    if (!to) return E_UNEXPECTED;
    return qn::cmd::SendMessageTo(to, message, GetIQnTarget(), result);
}

HRESULT CQnCmdImplGeneral::PostMessageOut(IQnMessage* message, IQnTarget* target) {
    if (!message) return E_POINTER;
    IQnTarget* to = target ? target : parent_.Get();
    if (!to) return E_UNEXPECTED;
    // Posting takes no result pointer, so a caller that needs the answer has to use
    // SendMessageOut.
    return qn::cmd::PostMessageTo(to, message, GetIQnTarget());
}

// The caller must not release this pointer, and gets null when the command gives no IUnknown.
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
    // Looked up on first use and kept, the context's meter before the database's. If neither has
    // one the result is null, and the next call looks again. The member holds the reference, so
    // callers do not release it.
    if (!meter_) {
        if (auto* c = GetCmdContext()) c->GetProgressMeter(&meter_);
        if (!meter_ && GetDataBase()) GetDataBase()->GetProgressMeter(&meter_);
    }
    return meter_;
}
