// The framework base classes.
#include <cmath>

#include "qn/cmdkernel/cmdkernel.h"
#include "qn/comobj.h"
#include "qn/kernel/kernel.h"
#include "qn/ui/resources.h"
#include "qn/ui/service.h"

using qn::cmd::ImmediateOption;

namespace {
// Runs a command through its life: it is initialized, given a context and a transaction, started,
// fed messages and ended, with virtual hooks called on the way. depth_ counts the guarded hooks
// under way, and a service's end or the notice to the parent is held back while it is above 0. The
// derived layers add a progress meter, highlights and drag objects, services run as child
// commands, and options written straight into the command's variables. Initialize must come before
// Start for saved state to be loaded, since it sets the key that state is kept under.
ComPtr<IUnknown> Identity(IUnknown* p) {
    ComPtr<IUnknown> id;
    if (p) p->QueryInterface(IID_IUnknown, id.ReleaseAndGetVoid());
    return id;
}
// The length comes from the BSTR itself, so zeros inside the text are kept; null gives an empty
// string.
std::wstring FromBstr(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// Makes a database object of the given kind through the class factory list and asks it for the
// wanted interface. The transaction methods treat FALSE as a sign to call the transaction directly
// instead.
template <class Itf>
BOOL MakeDbKind(LONG kind, Itf** out) {
    if (!out) return FALSE;
    *out = nullptr;
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    if (!list) return FALSE;
    ComPtr<IUnknown> obj;
    if (FAILED(list->CreateDbObject(kind, nullptr, &obj)) || !obj) return FALSE;
    return SUCCEEDED(obj->QueryInterface(QN_IID(Itf), reinterpret_cast<void**>(out))) && *out ? TRUE : FALSE;
}
}  // namespace

// The variant must be valid before SetInitParam or the destructor clears it, as VariantClear acts
// on the type it finds.
CQnCmdImplGeneral::CQnCmdImplGeneral() { VariantInit(&initV_); }

CQnCmdImplGeneral::~CQnCmdImplGeneral() {
    SysFreeString(initS_);
    VariantClear(&initV_);
}

// --- IQnTarget ---------------------------------------------------------------------
HRESULT CQnCmdImplGeneral::get_Parent(IQnTarget** parent) { return parent_.CopyTo(parent); }
// The parent receives the end notice and outgoing messages that name no target. A parent and its
// service refer to each other, and Terminate lets go of both links.
HRESULT CQnCmdImplGeneral::put_Parent(IQnTarget* parent) {
    parent_ = parent;
    return S_OK;
}
// The same child may be entered more than once; no duplicate check is made.
HRESULT CQnCmdImplGeneral::RegisterChild(IQnTarget* child) {
    if (!child) return E_POINTER;
    children_.push_back(child);
    return S_OK;
}
// Removes one entry per call, so a child registered twice needs two calls. S_FALSE says it was not
// found.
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

// Routes a message by kind: the end of a service, an option, a key, and last the filter and the
// ordinary dispatch. When the message is ignored, the caller's result is left as it was.
HRESULT CQnCmdImplGeneral::RespondMessage(IQnMessage* message, IQnTarget* source, LONG* result) {
    if (!message) return E_POINTER;
    LONG dummy = QNMSGRET_Ignore;
    if (!result) result = &dummy;
    // Messages reaching an ended, terminated or disabled command are ignored.
    if (terminated_ || state_ != QNEXESTATE_RUNNING || !enabled_) return S_OK;
    // Holds the command while its hooks run, since one of them may lead to the last outside
    // reference being released. It holds nothing when GetUnknown gives null.
    ComPtr<IUnknown> self(GetUnknown());
    LONG number = 0;
    message->get_Message(&number);
    if (number == QNMSG_SERVICE_END) {
        // The two pointers are to different interfaces and may differ for one object, so their
        // IUnknown pointers are compared, as COM's identity rule requires.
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
        // An unknown option id comes back as S_FALSE with the result untouched; a refused value
        // comes back as its error code.
        HRESULT hr = TakeOption(message);
        if (hr == S_OK) *result = QNMSGRET_Handled;
        return hr;
    }
    if (number == QNMSG_KEYDOWN) {
        WPARAM key = 0;
        message->get_wParam(&key);
        *result = QNMSGRET_Handled;
        // Escape shows why depth is raised: OnEscapeKey ends the command at depth 1, so FinishWith
        // only marks the notice, and RunPendingServiceEnd sends it once depth is 0 again.
        ++depth_;
        if (key == QNKEY_ESCAPE) OnEscapeKey();
        else OnAccelerateKey(key);
        --depth_;
        RunPendingServiceEnd();
        return S_OK;
    }
    DWORD st = 0;
    // The filter turns a message into a state for OnExecute. If it leaves 0, the message goes to
    // the ordinary dispatch instead.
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
    // Cleared first, so that a context without a document does not leave the document and database
    // of the one before.
    doc_ = nullptr;
    db_ = nullptr;
    if (context) {
        context->GetDocument(&doc_);
        if (doc_) doc_->GetDataBase(&db_);
    }
    return S_OK;
}

// Makes both copies before dropping the old values, so a failed call keeps the earlier parameters.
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
    // The plain assignment hands over what v owns, so v must not be cleared after it.
    initV_ = v;
    initW_ = wParam;
    initL_ = lParam;
    return S_OK;
}

// Null is accepted; TransactionBegin then makes a transaction from the document's session.
HRESULT CQnCmdImplGeneral::SetTransaction(IQnTransaction* transaction) {
    if (terminated_) return E_UNEXPECTED;
    trans_ = transaction;
    return S_OK;
}

// Runs once, as no path here sets the state back to not started. The order is OnInitialize, saved
// state, OnStart, OnFirstRun and then the first OnExecute.
HRESULT CQnCmdImplGeneral::Start() {
    if (terminated_ || state_ != QNEXESTATE_NOTSTART) return E_UNEXPECTED;
    ComPtr<IUnknown> self(GetUnknown());
    state_ = QNEXESTATE_RUNNING;
    ++depth_;
    OnInitialize();
    initializedHook_ = true;
    // Loading after OnInitialize lets saved values replace the defaults set there, and OnStart
    // already sees the result.
    if (!key_.empty()) {
        if (auto bytes = qn::cmd::GetStateStream(key_)) {
            ComPtr<IStream> s;
            if (SUCCEEDED(qn::cmd::CreateMemoryStream(bytes->data(), bytes->size(), &s))) OnLoadState(s);
        }
    }
    OnStart();
    OnFirstRun();
    --depth_;
    // One of the hooks above may have ended the command; OnExecute is then skipped.
    if (state_ == QNEXESTATE_RUNNING) ExecuteWith(QNMSGSTATE_START);
    // Sends the notice left by a hook that ended the command above, when ExecuteWith was not
    // called to do it.
    RunPendingServiceEnd();
    return S_OK;
}

// Ends a running command as interrupted; in other states it does nothing and still succeeds.
HRESULT CQnCmdImplGeneral::End() {
    if (state_ == QNEXESTATE_RUNNING) FinishWith(QNEXESTATE_END_INTERRUPT, 0);
    return S_OK;
}

HRESULT CQnCmdImplGeneral::Active(VARIANT_BOOL active) {
    if (terminated_ || state_ != QNEXESTATE_RUNNING) return S_OK;
    bool a = active != VARIANT_FALSE;
    // Only a change calls a hook, so activating twice in a row runs OnActive once.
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
// The value is that of the innermost OnExecute under way, as ExecuteWith puts the earlier one back
// when it returns.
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

// Ends a running command, calls OnTerminate while the document and context are still held, and
// only then releases them. A second call does nothing.
HRESULT CQnCmdImplGeneral::Terminate() {
    if (terminated_) return S_OK;
    // The parent may drop its last reference while being told of the end; this one keeps the
    // members valid to the last line.
    ComPtr<IUnknown> self(GetUnknown());
    if (state_ == QNEXESTATE_RUNNING) FinishWith(QNEXESTATE_END_INTERRUPT, 0);
    ++depth_;
    OnTerminate();
    --depth_;
    NotifyParent();   // terminated from inside one of our own hooks: tell the parent now
    // Set after the notice but before the service is terminated, so that a message sent by the
    // service is ignored.
    terminated_ = true;
    pendingServiceEnd_ = false;
    if (service_) {
        // Moved out first, so that service_ is already empty if the service calls back while it
        // terminates.
        ComPtr<IQnCommand> s = std::move(service_);
        s->Terminate();
    }
    // The options hold bare pointers to the command's variables, so none may remain for a later
    // message to write through.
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

// Delivers what was held back while a hook ran. It does nothing above depth 0, so the outermost
// caller does the work.
void CQnCmdImplGeneral::RunPendingServiceEnd() {
    if (depth_ == 0 && pendingNotice_) NotifyParent();
    while (depth_ == 0 && pendingServiceEnd_ && state_ == QNEXESTATE_RUNNING) {
        // Cleared before the hook, so that a service which is started and ends inside OnServiceEnd
        // can set it again and get another round.
        pendingServiceEnd_ = false;
        ++depth_;
        OnServiceEnd(service_);
        --depth_;
        ExecuteWith(QNMSGSTATE_SERVICE_END);
    }
}

// The single way out of the running state, used for a normal end, escape and interruption.
void CQnCmdImplGeneral::FinishWith(LONG state, LONG detail) {
    if (state_ != QNEXESTATE_RUNNING) return;
    ComPtr<IUnknown> self(GetUnknown());
    // Changed before any hook or service is called, so a second end from inside them returns at
    // once and messages arriving meanwhile are ignored.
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
            // Empty output keeps the state stored earlier instead of replacing it with nothing.
            if (!bytes.empty()) qn::cmd::SetStateStream(key_, std::move(bytes));
        }
    }
    --depth_;
    // Null removes all drag objects of the command. They belong to the visual layer, so the cast
    // gives null and nothing happens for a command without it.
    if (auto* vis = dynamic_cast<CQnCmdImplVisual*>(this)) vis->UnregisterDragObject(nullptr);
    // Tell the parent (the command that started this one as a service, or the host), but
    // only once the hook that ended us has returned: the parent may go on to let go of
    // us, and our document and context stay ours until that hook is over.
    pendingNotice_ = true;
    // Ended from outside, depth is 0 and the parent hears at once. Ended inside a hook, depth is
    // at least 1 and the flag waits.
    if (depth_ == 0) NotifyParent();
}

// Sends the end state as lParam with this command as the source, which the parent compares with
// its current service.
void CQnCmdImplGeneral::NotifyParent() {
    if (!pendingNotice_) return;
    // Lowered before sending, so that a Terminate called by the parent during the message does not
    // send it again.
    pendingNotice_ = false;
    if (!parent_) return;
    ComPtr<IUnknown> self(GetUnknown());
    ComPtr<IQnMessage> m;
    if (SUCCEEDED(qn::cmd::CreateMessageObject(&m))) {
        m->put_Message(QNMSG_SERVICE_END);
        m->put_lParam(state_);
        // The parent may terminate this command in reply, which empties parent_, so the call goes
        // through a reference of its own.
        ComPtr<IQnTarget> parent = parent_;
        qn::cmd::SendMessageTo(parent, m, GetIQnTarget());
    }
}

// Finds the option by id, checks its condition and value, writes the value to the command's
// variable, and then calls OnIMenu and OnExecute. A refused value changes nothing and calls
// neither.
HRESULT CQnCmdImplGeneral::TakeOption(IQnMessage* message) {
    WPARAM id = 0;
    message->get_wParam(&id);
    ImmediateOption* opt = nullptr;
    for (auto& o : options_)
        if (o.id == id) opt = &o;
    if (!opt) return S_FALSE;
    // The condition is read now, through its pointer, so the command can switch the option on and
    // off after registering it. A null pointer sets no condition.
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
        // Other types, text included, do not count as numbers; no conversion is tried.
        default: isNum = false;
    }
    switch (opt->kind) {
        case ImmediateOption::Choice:
        case ImmediateOption::ChoiceCondition:
        case ImmediateOption::ExclusiveChoice:
            // Takes whole numbers from 0 to 1000000: 3.0 is stored as 3, while 2.5 and -1 are
            // refused. NaN fails too, because it is unequal to its own floor.
            if (!isNum || num < 0 || num > 1e6 || std::floor(num) != num) hr = E_INVALIDARG;
            else *opt->longValue = static_cast<LONG>(num);
            break;
        case ImmediateOption::DoubleCondition:
            // Both limits are allowed: with 0.5 to 10, the value 10 is stored and 10.5 refused.
            // Testing for "not inside" also refuses NaN.
            if (!isNum || !(num >= opt->minimum && num <= opt->maximum)) hr = E_INVALIDARG;
            else *opt->doubleValue = num;
            break;
        case ImmediateOption::String:
            if (v.vt != VT_BSTR) hr = E_INVALIDARG;
            else if (opt->maxLength > 0 && SysStringLen(v.bstrVal) > static_cast<UINT>(opt->maxLength)) hr = E_INVALIDARG;
            else *opt->stringValue = FromBstr(v.bstrVal);
            break;
    }
    // Safe to clear only here, after FromBstr has copied the text out of the variant.
    VariantClear(&v);
    if (FAILED(hr)) return hr;
    ++depth_;
    OnIMenu(static_cast<UINT>(id));
    --depth_;
    // Returns at once when OnIMenu has ended the command; the call below then sends the waiting
    // notice.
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
// With this default the command holds no reference to itself during hooks, and its messages have
// no source. A command used as a service needs an override, or its parent cannot match the end
// notice to it.
IUnknown* CQnCmdImplGeneral::GetUnknown() { return nullptr; }
// Called from inside the catch block, so an override can rethrow within its own try to learn the
// type. It must not let an exception out, or depth_ would stay raised.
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
// May be called from within a hook. The end hooks run at once and the rest of the calling hook
// still follows; the parent is told only afterwards.
Qarn::ERR CQnCmdImplGeneral::EndCommand() {
    FinishWith(QNEXESTATE_END_NORMAL, 0);
    return Qarn::ERR_OK;
}
// Passes on to the simpler FilterMsg, so a command overrides this one only when it needs the
// source.
Qarn::ERR CQnCmdImplGeneral::FilterMsgEx(IQnMessage* message, IQnTarget*, DWORD* state) {
    return FilterMsg(message, state);
}
// Leaves the state at 0, so without an override messages reach the ordinary dispatch.
Qarn::ERR CQnCmdImplGeneral::FilterMsg(IQnMessage*, DWORD*) { return Qarn::ERR_OK; }
DWORD CQnCmdImplGeneral::GetMsgState() { return msgState_; }
Qarn::ERR CQnCmdImplGeneral::OnServiceEnd(IQnCommand*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnServiceStart(IQnCommand*) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnAccelerateKey(WPARAM) { return Qarn::ERR_OK; }
// Escape ends the command by default; an override that does not call this keeps it running.
Qarn::ERR CQnCmdImplGeneral::OnEscapeKey() {
    FinishWith(QNEXESTATE_END_ESC, 0);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplGeneral::OnIMenu(UINT) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnCommandLine(BSTR) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnAccMenu(UINT) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplGeneral::OnToolBarMenu(UINT) { return Qarn::ERR_OK; }
BOOL CQnCmdImplGeneral::GenerateAddOption(IQnDbOptAdd** op) { return MakeDbKind(DbKindOptAdd, op); }
BOOL CQnCmdImplGeneral::GenerateRemoveOption(IQnDbOptRemove** op) { return MakeDbKind(DbKindOptRemove, op); }
BOOL CQnCmdImplGeneral::GenerateModifyOption(IQnDbOptModify** op) { return MakeDbKind(DbKindOptModify, op); }

// --- transactions --------------------------------------------------------------------
bool CQnCmdImplGeneral::InTransaction() const {
    if (!trans_) return false;
    VARIANT_BOOL a = VARIANT_FALSE;
    trans_->IsActive(&a);
    return a != VARIANT_FALSE;
}

// Tries the transaction already held first, then one made by the document's session.
Qarn::ERR CQnCmdImplGeneral::TransactionBegin(LONG flags) {
    if (terminated_) return Qarn::ERR_NOTREADY;
    if (InTransaction()) return Qarn::ERR_FAIL;  // one step at a time
    if (trans_ && SUCCEEDED(trans_->Begin(flags))) return Qarn::ERR_OK;
    // No transaction from the host, or one that cannot begin again: a new one of the session.
    ComPtr<IQnSession> session;
    if (!doc_ || FAILED(doc_->GetSession(&session)) || !session) return Qarn::ERR_NOTREADY;
    ComPtr<IQnTransaction> t;
    if (FAILED(session->CreateTransaction(&t)) || !t || FAILED(t->Begin(flags))) return Qarn::ERR_FAIL;
    // Replaced only after the new one has begun, so a failure leaves the earlier transaction in
    // place.
    trans_ = t;
    return Qarn::ERR_OK;
}

Qarn::ERR CQnCmdImplGeneral::TransactionAddDbObject(IQnDbObject* obj, LONG flags, SHORT where) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    // Only -1 goes through an add operation bound to the command's database. Other values are
    // handed to the transaction with the object, as the operation built here has no place for
    // them.
    if (where == -1) {
        ComPtr<IQnDbOptAdd> op;
        if (GenerateAddOption(&op) && op) {
            op->put_DataBase(db_);
            op->SetObject(obj);
            return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
        }
    }
    return SUCCEEDED(trans_->AddDbObject(obj, flags, where)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

// Enters the whole collection as one operation; the direct call serves when that operation cannot
// be made.
Qarn::ERR CQnCmdImplGeneral::TransactionAddDbObjects(IQnDbObjColl* objs, LONG flags) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptAdd> op;
    if (GenerateAddOption(&op) && op) {
        op->put_DataBase(db_);
        op->SetObjColl(objs);
        return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
    return SUCCEEDED(trans_->AddDbObjects(objs, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

// The removal is an operation bound to the command's database, or the direct call when no such
// operation can be made.
Qarn::ERR CQnCmdImplGeneral::TransactionRemoveDbObject(IQnDbObject* obj, LONG flags) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptRemove> op;
    if (GenerateRemoveOption(&op) && op) {
        op->put_DataBase(db_);
        op->SetObject(obj);
        return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
    return SUCCEEDED(trans_->RemoveDbObject(obj, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

// As for a single object, but one operation carries the whole collection.
Qarn::ERR CQnCmdImplGeneral::TransactionRemoveDbObjects(IQnDbObjColl* objs, LONG flags) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptRemove> op;
    if (GenerateRemoveOption(&op) && op) {
        op->put_DataBase(db_);
        op->SetObjColl(objs);
        return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
    return SUCCEEDED(trans_->RemoveDbObjects(objs, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

Qarn::ERR CQnCmdImplGeneral::TransactionModifyDbObject(IQnDbObject* copy, IQnDbObject* stored, LONG flags) {
    if (!copy || !stored) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbOptModify> op;
    if (GenerateModifyOption(&op) && op) {
        op->put_DataBase(db_);
        // The stored object comes first here, while this method and ModifyDbObject take the copy
        // first. Swapping them would still compile.
        op->AddPair(stored, copy);
        return SUCCEEDED(trans_->AddOperation(op, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
    }
    return SUCCEEDED(trans_->ModifyDbObject(copy, stored, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

Qarn::ERR CQnCmdImplGeneral::TransactionUnLoadImage(IQnDbObjColl* objs, LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->UnLoadImage(objs, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
Qarn::ERR CQnCmdImplGeneral::TransactionAddOperation(IQnOperationNode* node, LONG flags) {
    if (!node) return Qarn::ERR_INVALIDARG;
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->AddOperation(node, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
Qarn::ERR CQnCmdImplGeneral::TransactionSetCombineType(BSTR type, LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->SetCombineType(type, flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
// The transaction is kept after a commit. The next TransactionBegin tries it again and falls back
// to a new one if it refuses.
Qarn::ERR CQnCmdImplGeneral::TransactionCommit(LONG flags) {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->Commit(flags)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
// Like a commit, this leaves trans_ set for the next TransactionBegin to try.
Qarn::ERR CQnCmdImplGeneral::TransactionAbort() {
    if (!InTransaction()) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(trans_->Abort()) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}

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

// Without a target the message goes to the parent; with neither, the call fails.
HRESULT CQnCmdImplGeneral::SendMessageOut(IQnMessage* message, IQnTarget* target, LONG* result) {
    if (!message) return E_POINTER;
    IQnTarget* to = target ? target : parent_.Get();
    if (!to) return E_UNEXPECTED;
    return qn::cmd::SendMessageTo(to, message, GetIQnTarget(), result);
}

// Chooses the target as SendMessageOut does but takes no result, since the message is posted
// rather than sent.
HRESULT CQnCmdImplGeneral::PostMessageOut(IQnMessage* message, IQnTarget* target) {
    if (!message) return E_POINTER;
    IQnTarget* to = target ? target : parent_.Get();
    if (!to) return E_UNEXPECTED;
    return qn::cmd::PostMessageTo(to, message, GetIQnTarget());
}

// Null when GetUnknown is not overridden or the object does not offer the interface.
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

// --- CQnCmdImplVisual --------------------------------------------------------------
namespace {
// Null without a document, or when its session does not offer the drafting interface.
ComPtr<IQnDftSession> DftSession(IQnDocument* doc) {
    if (!doc) return nullptr;
    ComPtr<IQnSession> s;
    doc->GetSession(&s);
    return QueryTo<IQnDftSession>(s.Get());
}
}  // namespace

// Looked up on first use and then kept; while none is found, each call tries again. The caller
// borrows the pointer.
IQnVisualManager* CQnCmdImplVisual::GetVisManager() {
    if (!vis_)
        if (auto s = DftSession(GetQnDocument())) s->GetVisualManager(&vis_);
    return vis_;
}
IQnGiDevice* CQnCmdImplVisual::GetGiDevice() {
    if (!device_)
        if (auto s = DftSession(GetQnDocument())) s->GetGiDevice(&device_);
    return device_;
}
// Marks the device dirty in any case, but asks for an update at once only when mode is not 0.
Qarn::ERR CQnCmdImplVisual::Redraw(LONG mode) {
    ++redraws_;
    if (IQnGiDevice* d = GetGiDevice()) {
        d->MakeDirty(TRUE);
        if (mode) d->Update();
    }
    return Qarn::ERR_OK;
}
// A highlight is kept in two places, the session's collection and layer 1 of the visual manager;
// both are changed together so that they agree.
Qarn::ERR CQnCmdImplVisual::HighlightDbObject(IQnDbObject* obj, LONG on) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    auto s = DftSession(GetQnDocument());
    if (!s) return Qarn::ERR_NOTREADY;
    ComPtr<IQnDbObjColl> high;
    s->GetHighlightColl(&high);
    IQnVisualManager* vis = GetVisManager();
    if (on) {
        POSITION p = nullptr;
        // Looked for first, so that highlighting twice does not enter the object twice in the
        // collection.
        if (high && high->Find(obj, &p) != S_OK) high->AddTail(obj, nullptr);
        if (vis) vis->AddVisualObj(1, obj);
    } else {
        if (high) high->RemoveItem(obj);
        if (vis) vis->RemoveVisualObj(1, obj);
    }
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::HighlightDbObjects(IQnDbObjColl* objs, LONG on) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    POSITION p = nullptr;
    objs->GetHeadPosition(&p);
    while (p) {
        ComPtr<IQnDbObject> o;
        // Stops on an error, as the position may not have moved and the loop could then run
        // forever.
        if (FAILED(objs->GetNext(&p, &o))) break;
        if (o) HighlightDbObject(o, on);
    }
    return Qarn::ERR_OK;
}
// Handles go to layer 2, apart from the highlights in layer 1, so that either can be cleared
// without the other.
Qarn::ERR CQnCmdImplVisual::HandleObject(IQnDisplay* obj, LONG on) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    IQnVisualManager* vis = GetVisManager();
    if (!vis) return Qarn::ERR_NOTREADY;
    if (on) vis->AddVisualObj(2, obj);
    else vis->RemoveVisualObj(2, obj);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::HandleObjects(IQnDisplayColl* objs, LONG on) {
    if (!objs) return Qarn::ERR_INVALIDARG;
    LONG n = 0;
    objs->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IQnDisplay> d;
        if (SUCCEEDED(objs->GetAt(i, &d)) && d) HandleObject(d, on);
    }
    return Qarn::ERR_OK;
}
// Keeps the object in the command's own list and shares it with the visual manager. Registering it
// again succeeds without a second entry.
Qarn::ERR CQnCmdImplVisual::RegisterDragObject(IQnDragObj* obj) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    for (auto& d : drags_)
        if (d.Get() == obj) return Qarn::ERR_OK;
    drags_.push_back(obj);
    if (IQnVisualManager* vis = GetVisManager()) {
        ComPtr<IUnknown> u;
        vis->GetDragObjColl(&u);
        auto coll = QueryTo<IQnDragObjColl>(u.Get());
        // The manager may have no collection yet; the first registration then makes one and gives
        // it over.
        if (!coll) {
            ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
            ComPtr<IUnknown> made;
            if (list && SUCCEEDED(list->CreateCmdObject(CmdKindDragObjColl, nullptr, &made)) && made) {
                coll = QueryTo<IQnDragObjColl>(made.Get());
                if (coll) vis->SetDragObjColl(coll);
            }
        }
        if (coll) coll->Add(obj);
    }
    return Qarn::ERR_OK;
}
// Null removes every drag object of this command, as FinishWith asks for; objects registered by
// others stay in the manager's collection.
Qarn::ERR CQnCmdImplVisual::UnregisterDragObject(IQnDragObj* obj) {
    std::vector<ComPtr<IQnDragObj>> gone;
    for (auto i = drags_.begin(); i != drags_.end();) {
        if (!obj || i->Get() == obj) {
            // Kept here because erasing from drags_ may drop the last reference, and the pointer
            // is still needed for the manager's collection.
            gone.push_back(*i);
            i = drags_.erase(i);
        } else {
            ++i;
        }
    }
    if (gone.empty()) return Qarn::ERR_OK;
    if (vis_ || GetQnDocument()) {
        if (IQnVisualManager* vis = GetVisManager()) {
            ComPtr<IUnknown> u;
            vis->GetDragObjColl(&u);
            if (auto coll = QueryTo<IQnDragObjColl>(u.Get()))
                for (auto& g : gone) coll->Remove(g);
        }
    }
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::CursorOn() {
    cursorOn_ = true;
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplVisual::CursorOff() {
    cursorOn_ = false;
    return Qarn::ERR_OK;
}
// This clears only the manager's layer; for layer 1 the session's highlight collection is not
// touched here.
Qarn::ERR CQnCmdImplVisual::ClearVisualObject(LONG layer) {
    IQnVisualManager* vis = GetVisManager();
    if (!vis) return Qarn::ERR_NOTREADY;
    vis->ClearVisualObj(layer);
    return Qarn::ERR_OK;
}
// Draws straight on the device and does not add the object to the visual manager.
Qarn::ERR CQnCmdImplVisual::DrawDbObject(IQnDbObject* obj) {
    if (!obj) return Qarn::ERR_INVALIDARG;
    IQnGiDevice* d = GetGiDevice();
    if (!d) return Qarn::ERR_NOTREADY;
    return SUCCEEDED(obj->Draw(d)) ? Qarn::ERR_OK : Qarn::ERR_FAIL;
}
Qarn::ERR CQnCmdImplVisual::SetCursor(IUnknown* cursor) {
    if (auto* c = GetCmdContext()) c->SetCursor(cursor);
    if (IQnVisualManager* vis = GetVisManager()) vis->SetCursor(cursor);
    return Qarn::ERR_OK;
}

// --- CQnCmdImplSeries --------------------------------------------------------------
IQnCommand* CQnCmdImplSeries::RegService(const wchar_t* key) {
    IQnCmdContext* ctx = GetCmdContext();
    if (!ctx || !key || !IsRunning()) return nullptr;
    BSTR k = SysAllocString(key);
    ComPtr<IQnCommand> svc;
    HRESULT hr = ctx->CreateService(k, &svc);
    SysFreeString(k);
    if (FAILED(hr) || !svc) return nullptr;
    // The new service replaces the old one; the old one, when still running, ends first
    // (its notice no longer names the current service and is ignored).
    ComPtr<IQnCommand> old = std::move(service_);
    service_ = svc;
    // A waiting end belongs to the old service; left in place, it would be delivered as the end of
    // the new one.
    DropPendingServiceEnd();
    if (old) old->Terminate();
    // Context, transaction and parent must be set before Start, because the service may run to its
    // end inside that call and then needs the parent for its notice. It shares this command's
    // transaction.
    svc->SetCmdContext(ctx);
    svc->SetTransaction(GetTransaction());
    if (auto t = QueryTo<IQnTarget>(svc.Get())) t->put_Parent(GetIQnTarget());
    OnServiceStart(svc);
    svc->Start();
    return service_;  // borrowed: kept until the next RegService or the command's end
}

// --- CQnCmdImplStd -----------------------------------------------------------------
Qarn::ERR CQnCmdImplStd::PromptComment(UINT id, LONG flag1, LONG flag2) {
    if (id == 0) return PromptComment(L"", flag1, flag2);
    HMODULE h = GetCurrentResourceHandle();
    auto text = qn::ui::FindResString(h ? h : qn::ui::AppResourcesHandle(), id);
    if (!text) text = qn::ui::FindResString(qn::ui::AppResourcesHandle(), id);
    qn::ui::LogEntry e;
    e.kind = qn::ui::CallKind::Prompt;
    e.stringId = id;
    e.text = text.value_or(L"");
    e.result = text ? 1 : 0;
    e.answer = text ? L"shown" : L"failed: no string " + std::to_wstring(id);
    // Recorded before the checks below, so that a missing text or context still leaves an entry.
    qn::ui::Service::Get().Record(e);
    if (!text) return Qarn::ERR_INVALIDARG;
    IQnCmdContext* c = GetCmdContext();
    if (!c) return Qarn::ERR_NOTREADY;
    BSTR b = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    c->Prompt(b);
    SysFreeString(b);
    return Qarn::ERR_OK;
}

// Null text is shown as an empty prompt.
Qarn::ERR CQnCmdImplStd::PromptComment(const wchar_t* text, LONG, LONG) {
    IQnCmdContext* c = GetCmdContext();
    if (!c) return Qarn::ERR_NOTREADY;
    BSTR b = SysAllocString(text ? text : L"");
    c->Prompt(b);
    SysFreeString(b);
    return Qarn::ERR_OK;
}

namespace {
// Replaces an option with the same id instead of adding it again, so each id stands for one option
// when TakeOption searches.
void PutOption(std::vector<ImmediateOption>& opts, ImmediateOption o) {
    for (auto& x : opts)
        if (x.id == o.id) {
            x = o;
            return;
        }
    opts.push_back(o);
}
}  // namespace

// Starts the option list afresh; registrations made before it are lost.
Qarn::ERR CQnCmdImplStd::ModInit() {
    Options().clear();
    return Qarn::ERR_OK;
}
// Stores only the pointer, into which TakeOption later writes. The variable must live until the
// options are cleared.
Qarn::ERR CQnCmdImplStd::ModChoice(UINT id, LONG* value) {
    if (!value) return Qarn::ERR_INVALIDARG;
    ImmediateOption o;
    o.kind = ImmediateOption::Choice;
    o.id = id;
    o.longValue = value;
    PutOption(Options(), o);
    return Qarn::ERR_OK;
}
// The condition is kept as a pointer too and read when the option arrives, so it must live as long
// as the value.
Qarn::ERR CQnCmdImplStd::ModChoiceCondition(UINT id, LONG* value, const LONG* condition) {
    if (!value) return Qarn::ERR_INVALIDARG;
    ImmediateOption o;
    o.kind = ImmediateOption::ChoiceCondition;
    o.id = id;
    o.longValue = value;
    o.condition = condition;
    PutOption(Options(), o);
    return Qarn::ERR_OK;
}
Qarn::ERR CQnCmdImplStd::ModDoubleCondition(UINT id, double* value, double minimum, double maximum,
                                            const LONG* condition) {
    // Written this way round, the test refuses NaN limits as well as a minimum above the maximum.
    if (!value || !(minimum <= maximum)) return Qarn::ERR_INVALIDARG;
    ImmediateOption o;
    o.kind = ImmediateOption::DoubleCondition;
    o.id = id;
    o.doubleValue = value;
    o.minimum = minimum;
    o.maximum = maximum;
    o.condition = condition;
    PutOption(Options(), o);
    return Qarn::ERR_OK;
}
// The maximum length is tested when text arrives, not against what the variable holds now.
Qarn::ERR CQnCmdImplStd::ModString(UINT id, std::wstring* value, LONG maxLength) {
    if (!value) return Qarn::ERR_INVALIDARG;
    ImmediateOption o;
    o.kind = ImmediateOption::String;
    o.id = id;
    o.stringValue = value;
    o.maxLength = maxLength;
    PutOption(Options(), o);
    return Qarn::ERR_OK;
}
// TakeOption checks this kind just as it checks a plain choice; only the kind stored differs.
Qarn::ERR CQnCmdImplStd::ModExclusiveChoice(UINT id, LONG* value) {
    if (!value) return Qarn::ERR_INVALIDARG;
    ImmediateOption o;
    o.kind = ImmediateOption::ExclusiveChoice;
    o.id = id;
    o.longValue = value;
    PutOption(Options(), o);
    return Qarn::ERR_OK;
}

// Searches the template's configurations for the first that offers the selection interface and
// keeps it, so later calls skip the search. The pointer is borrowed.
IUnknown* CQnCmdImplStd::GetSelectConfiguration() {
    if (selectCfg_) return selectCfg_;
    IQnDocument* doc = GetQnDocument();
    if (!doc) return nullptr;
    ComPtr<IQnTemplate> t;
    doc->GetTemplate(&t);
    ComPtr<IQnCfgColl> cfgs;
    if (t) t->GetConfigurations(&cfgs);
    if (!cfgs) return nullptr;
    POSITION p = nullptr;
    cfgs->GetHeadPosition(&p);
    while (p) {
        ComPtr<IUnknown> item;
        // A failed step ends the search, since the position may not have moved on.
        if (FAILED(cfgs->GetNext(&p, &item))) break;
        if (auto sel = QueryTo<IQnCfgSelect>(item.Get())) {
            selectCfg_ = item;
            break;
        }
    }
    return selectCfg_;
}

// Only the name is kept, with null as empty; the other two arguments are not used.
Qarn::ERR CQnCmdImplStd::EnvSwitch(const wchar_t* environment, IUnknown*, LONG) {
    env_ = environment ? environment : L"";
    return Qarn::ERR_OK;
}

// Gives 0 when the menu cannot be loaded. TPM_RETURNCMD asks for the chosen id as the return value
// instead of a message.
UINT CQnCmdImplStd::TrackPopupMenu(UINT menuId, LONG, LONG) {
    auto menu = qn::ui::Menu::Load(menuId);
    if (!menu) return 0;
    return qn::ui::TrackPopupMenu(*menu, TPM_RETURNCMD, menuId);
}

// --- CQnCmdImplTool ----------------------------------------------------------------
Qarn::ERR CQnCmdImplTool::OnReturn() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplTool::OnToolAccKey(WPARAM) { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplTool::OnSpaceKey() { return Qarn::ERR_OK; }
Qarn::ERR CQnCmdImplTool::SetToolBarID(UINT id) {
    toolbar_ = id;
    return Qarn::ERR_OK;
}
