// The host's command loop: the command context, the host (main frame) target and the
// session runner.
#include "qn/cmdkernel/host.h"

#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/comtypes.h"
#include "qn/os/window.h"

namespace qn::cmd {

// What the host does with a message that reaches one of its targets: envelopes (2058
// sent, 2060 posted) give their inner message to the same target, run requests (2049)
// wait for the running command to end. Envelopes are unwrapped at most a few levels
// deep, and one that carries itself is refused.
static HRESULT ServeHostMessage(Host* host, IQnTarget* self, IQnMessage* m, std::vector<std::wstring>* runs) {
    LONG number = 0;
    m->get_Message(&number);
    // Both envelope kinds are handled first, because the message that matters is the inner one,
    // which then comes back to the same target as a message of its own.
    if (number == MSG_SEND_ENVELOPE || number == MSG_POST_ENVELOPE) {
        static int depth = 0;
        ComPtr<IQnMessage> inner = EnvelopeInner(m);
        if (!inner) return E_INVALIDARG;
        ComPtr<IUnknown> a, b;
        // COM promises one stable pointer per object only for IUnknown, so both sides are compared
        // through it. Without this check an envelope holding itself would be unwrapped again and
        // again.
        inner->QueryInterface(IID_IUnknown, a.ReleaseAndGetVoid());
        m->QueryInterface(IID_IUnknown, b.ReleaseAndGetVoid());
        if (a == b) return E_INVALIDARG;
        // A posted envelope is only queued here, so it adds no stack depth and the counter below
        // is not involved.
        if (number == MSG_POST_ENVELOPE) return PostMessageTo(self, inner, self);
        // The counter is static, so nested sends count together whichever target they go through.
        // Sixteen nested envelopes pass; the seventeenth finds depth at 16 and is refused.
        if (depth >= 16) return E_INVALIDARG;
        ++depth;
        HRESULT hr = SendMessageTo(self, inner, self);
        --depth;
        return hr;
    }
    // These numbers need a live host. Once the host has detached itself from the target they fall
    // through to the plain S_OK at the end.
    if (host && (number == 2061 || number == 2074 || (number >= 3249 && number <= 3253)))
        return host->ServePrint(number, m);
    if (number == MSG_RUN_COMMAND && host && runs) {
        return qn::ComGuard([&] {
            qn::Bstr s;
            m->get_sParam(s.Out());
            std::wstring key = s.Str();
            // The key is checked now so that the sender gets the refusal, not a later RunPending.
            // Registered keys and tool service keys pass; a ProgID or class id, which CreateByName
            // would accept, does not unless it is itself registered as a key.
            if (!host->IsKnownKey(key) && !IsToolServiceKey(key)) return E_INVALIDARG;
            // The command is only noted here. RunPending starts it later, once nothing is running,
            // so a command can request its successor from inside its own call.
            runs->push_back(key);
            return S_OK;
        });
    }
    // Any other number is accepted without action.
    return S_OK;
}

// The context every command of the host gets. As a target it stands for the main frame.
class CmdContextImpl : public ComObjectRoot, public IQnCmdContext, public IQnTarget {
public:
    // IDispatch can be reached through both base interfaces, so its entry names the one that
    // answers.
    QN_BEGIN_INTERFACE_MAP(CmdContextImpl)
        QN_INTERFACE_ENTRY(IQnCmdContext)
        QN_INTERFACE_ENTRY(IQnCmdBase)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCmdContext)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Parent(IQnTarget** p) override { return target.CopyTo(p); }
    // The place in the target tree is fixed: the parent is the frame target, and attempts to
    // change it or to register children succeed without effect.
    HRESULT put_Parent(IQnTarget*) override { return S_OK; }
    HRESULT RegisterChild(IQnTarget*) override { return S_OK; }
    HRESULT UnregisterChild(IQnTarget*) override { return S_OK; }
    HRESULT EnableTarget() override { return S_OK; }
    HRESULT DisableTarget() override { return S_OK; }
    HRESULT RespondMessage(IQnMessage* m, IQnTarget* source, LONG* result) override {
        if (!m) return E_POINTER;
        if (!target) return E_UNEXPECTED;
        // The local reference keeps the frame alive for the whole call, even if handling the
        // message leads to the context's target being cleared.
        ComPtr<IQnTarget> frame = target;
        return frame->RespondMessage(m, source, result);
    }
    // A plain back pointer without ownership. The Host destructor sets it to null, since a command
    // may hold the context longer than the host lives; CreateService tests it for that reason.
    Host* host = nullptr;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnTarget> target;
    ComPtr<IUnknown> cursor;
    ComPtr<IXYZ> polarPos;
    double polarDir = 0;
    // The latest prompt; the list below it keeps the whole sequence, repeats included.
    std::wstring prompt;
    std::vector<std::wstring> prompts;
    bool dynInput = false;
    LONG accMenu = 0;
    ComPtr<IQnDbObjColl> shared;
    ComPtr<IQnProgressMeter> meter;

    // IQnCmdBase: the context itself is not a command.
    HRESULT SetTransaction(IQnTransaction*) override { return S_OK; }
    HRESULT Start() override { return S_OK; }
    HRESULT End() override { return S_OK; }
    HRESULT Active(VARIANT_BOOL) override { return S_OK; }
    // There is no account to give, so the caller gets null and S_FALSE, which still passes a
    // SUCCEEDED test.
    HRESULT GetCmdAccount(IQnCmdAccount** a) override {
        if (!a) return E_POINTER;
        *a = nullptr;
        return S_FALSE;
    }
    HRESULT GetExecuteState(LONG* s) override { return s ? (*s = QNEXESTATE_RUNNING, S_OK) : E_POINTER; }
    HRESULT GetMessageState(DWORD* s) override { return s ? (*s = QNMSGSTATE_NONE, S_OK) : E_POINTER; }
    HRESULT GetCmdEndDetail(LONG* d) override { return d ? (*d = 0, S_OK) : E_POINTER; }

    HRESULT GetDocument(IQnDocument** d) override { return doc.CopyTo(d); }
    HRESULT GetTarget(IQnTarget** t) override { return target.CopyTo(t); }
    HRESULT GetCursor(IUnknown** c) override { return cursor.CopyTo(c); }
    HRESULT SetCursor(IUnknown* c) override { cursor = c; return S_OK; }
    HRESULT GetPolarBasePos(IXYZ** p) override { return polarPos.CopyTo(p); }
    HRESULT GetPolarBaseDir(double* r) override { return r ? (*r = polarDir, S_OK) : E_POINTER; }
    HRESULT SetPolarBase(IXYZ* p, double r) override {
        // The old point goes first, so a null p or a failed Clone leaves no point rather than the
        // previous one. The clone keeps later changes to the caller's point from moving the base.
        // The direction is stored in either case.
        polarPos = nullptr;
        if (p) p->Clone(&polarPos);
        polarDir = r;
        return S_OK;
    }
    HRESULT InvalidatePolarBase() override {
        polarPos = nullptr;
        polarDir = 0;
        return S_OK;
    }
    HRESULT Prompt(BSTR text) override {
        return qn::ComGuard([&] {
            prompt = qn::ToWString(text);
            prompts.push_back(prompt);
        });
    }
    HRESULT GetPrompt(BSTR* t) override { return qn::Bstr::CopyOut(prompt, t); }
    HRESULT ShowDynamicInput(VARIANT_BOOL s) override { dynInput = s != VARIANT_FALSE; return S_OK; }
    HRESULT IsDynamicInputShown(VARIANT_BOOL* s) override { return s ? (*s = dynInput ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER; }
    HRESULT SetAccMenu(LONG id) override { accMenu = id; return S_OK; }
    HRESULT GetAccMenu(LONG* id) override { return id ? (*id = accMenu, S_OK) : E_POINTER; }
    HRESULT GetSharedSelection(IQnDbObjColl** c) override {
        if (!c) return E_POINTER;
        *c = nullptr;
        // The collection is created on first request and then kept, so all commands using this
        // context see the same selection. If creation fails, shared stays null and the next call
        // tries again.
        if (!shared) {
            ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
            ComPtr<IUnknown> u;
            if (list && SUCCEEDED(list->CreateDbObject(DbKindObjColl, nullptr, &u)) && u)
                shared = QueryTo<IQnDbObjColl>(u.Get());
        }
        return shared ? shared.CopyTo(c) : E_UNEXPECTED;
    }
    HRESULT CreateService(BSTR key, IQnCommand** service) override {
        if (!service) return E_POINTER;
        *service = nullptr;
        if (!host || !key) return E_UNEXPECTED;
        // The host creates the service and also keeps it in its own list, which is how Chain finds
        // it and Finish terminates it. ComGuard is there because building the key string may
        // throw.
        return qn::ComGuard([&] { return host->MakeService(qn::ToWString(key), service); });
    }
    HRESULT GetProgressMeter(IQnProgressMeter** m) override { return meter.CopyTo(m); }
};

// The host's main-frame target: the parent of top-level commands. It serves envelopes
// and run-command requests and keeps what it received.
class HostTargetImpl : public ComObjectRoot, public IQnTarget {
public:
    QN_BEGIN_INTERFACE_MAP(HostTargetImpl)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    Host* host = nullptr;
    // Messages in order of arrival, recorded before they are served, so refused ones appear too. A
    // sent envelope is followed by an entry for its inner message.
    std::vector<Host::Received> received;

    HRESULT get_Parent(IQnTarget** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        return S_OK;
    }
    HRESULT put_Parent(IQnTarget*) override { return S_OK; }
    HRESULT RegisterChild(IQnTarget*) override { return S_OK; }
    HRESULT UnregisterChild(IQnTarget*) override { return S_OK; }
    HRESULT EnableTarget() override { return S_OK; }
    HRESULT DisableTarget() override { return S_OK; }
    HRESULT RespondMessage(IQnMessage* m, IQnTarget*, LONG* result) override {
        if (!m) return E_POINTER;
        LONG number = 0;
        m->get_Message(&number);
        // This return comes before the recording, so the end notice does not show up in the
        // received list and *result stays as the caller set it.
        if (number == QNMSG_SERVICE_END) return S_OK;  // the top command ended: Host::Running sees it
        WPARAM w = 0;
        LPARAM l = 0;
        m->get_wParam(&w);
        m->get_lParam(&l);
        // Copying the text and growing the list can throw, and an exception must not cross a COM
        // call. If recording fails, the message is not served either.
        HRESULT hr = qn::ComGuard([&] {
            qn::Bstr s;
            m->get_sParam(s.Out());
            received.push_back({number, s.Str(), w, l, m});
        });
        if (FAILED(hr)) return hr;
        // The result says handled even when serving then fails; the failure itself travels in the
        // return value.
        if (result) *result = QNMSGRET_Handled;
        return ServeHostMessage(host, this, m, host ? &host->pendingRuns_ : nullptr);
    }
};

// --- Host --------------------------------------------------------------------------
Host::Host(IQnDocument* doc) : doc_(doc) {
    if (doc_) doc_->GetSession(&session_);
    ComObject<CmdContextImpl>* c = nullptr;
    if (SUCCEEDED(CreateComObject(&c))) {
        c->host = this;
        c->doc = doc;
        ctxImpl_ = c;
        ctx_ = ComPtr<IQnCmdContext>::Adopt(c);
        SetTargetName(static_cast<IQnTarget*>(c), L"context");
    }
    ComObject<HostTargetImpl>* t = nullptr;
    if (SUCCEEDED(CreateComObject(&t))) {
        t->host = this;
        target_ = ComPtr<IQnTarget>::Adopt(t);
        SetTargetName(target_, L"frame");
        // Linking context and frame makes messages sent to the context arrive at the frame, and
        // gives commands the frame through GetTarget.
        if (ctxImpl_) ctxImpl_->target = target_;
    }
    RegisterEditObject(DbKindImageReference, CLSID_QnImageRefEditObject);
    RegisterEditObject(DbKindPdfReference, CLSID_QnPDFRefEditObject);
    RegisterEditObject(DbKindOleEntity, CLSID_QnOleEditObject);
    if (session_) session_->GetTarget(&sessionTarget_);
    if (sessionTarget_) {
        SetTargetName(sessionTarget_, L"session");
        // The session's target gets the same service as the frame, with run requests going into
        // the same queue, but its messages are not added to the received list. The lambda captures
        // this, so the destructor has to remove it.
        SetServedTarget(sessionTarget_, [this](IQnTarget* self, IQnMessage* m) {
            return ServeHostMessage(this, self, m, &pendingRuns_);
        });
    }
}

Host::~Host() {
    // Finish comes first because it still needs the session, the context and the targets, and
    // pumps messages through them.
    Finish();
    ClearPosted();
    // Finish returns early when there is no command, so services made through the context without
    // one are still here and need terminating.
    for (auto& s : services_) s->Terminate();
    services_.clear();
    if (target_) SetTargetName(target_, L"");
    if (sessionTarget_) {
        SetServedTarget(sessionTarget_, nullptr);
        SetTargetName(sessionTarget_, L"");
    }
    if (ctxImpl_) {
        SetTargetName(static_cast<IQnTarget*>(ctxImpl_), L"");
        // Others may still hold references to the context and the frame. Clearing the back
        // pointers keeps late calls from reaching a destroyed host, and dropping the held objects
        // releases the document and what belongs to it.
        ctxImpl_->host = nullptr;
        ctxImpl_->target = nullptr;
        ctxImpl_->doc = nullptr;
        ctxImpl_->shared = nullptr;
        ctxImpl_->meter = nullptr;
        ctxImpl_->polarPos = nullptr;
    }
    if (auto* t = static_cast<HostTargetImpl*>(target_.Get())) {
        t->host = nullptr;
        t->received.clear();
    }
}

HRESULT Host::RegisterCommand(const std::wstring& key, REFCLSID clsid, const std::wstring& progid,
                              const std::wstring& caption, CommandFactory factory) {
    if (key.empty()) return E_INVALIDARG;
    Account a{clsid, progid, std::move(factory), nullptr};
    // The account object is made before the table is touched, so a failure leaves an earlier
    // registration of this key as it was. On success a repeated key replaces the earlier entry.
    HRESULT hr = qn::kernel::CreateCmdAccount(key.c_str(), caption.c_str(), clsid, progid.c_str(), &a.account);
    if (FAILED(hr)) return hr;
    accounts_[key] = std::move(a);
    return S_OK;
}

bool Host::IsKnownKey(const std::wstring& key) const { return accounts_.count(key) != 0; }

// Resolves a name in a fixed order: tool service key, registered key, then class id or ProgID. A
// registered command whose key is also a tool service key is therefore not reached here.
HRESULT Host::CreateByName(const std::wstring& name, IQnCommand** out, IQnCmdAccount** account) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (account) *account = nullptr;
    if (IsToolServiceKey(name)) {
        if (account) qn::kernel::CreateCmdAccount(name.c_str(), L"", CLSID_NULL, L"", account);
        return CreateToolService(name, out);
    }
    const Account* acc = nullptr;
    auto it = accounts_.find(name);
    if (it != accounts_.end()) acc = &it->second;
    CLSID clsid{};
    if (!acc) {
        // A ProgID or a braced class id; an account of the same class gives its key.
        if (FAILED(CLSIDFromString(name.c_str(), &clsid)) && FAILED(CLSIDFromProgID(name.c_str(), &clsid)))
            return REGDB_E_CLASSNOTREG;
        // Finding the account by class also brings its factory into play, so a command asked for
        // by ProgID is built the same way as by key. If several accounts share the class, the last
        // one visited wins.
        for (auto& [k, a] : accounts_)
            if (a.clsid == clsid) acc = &a;
    } else {
        clsid = acc->clsid;
    }
    HRESULT hr;
    // A registered factory takes precedence; COM activation is used only without one.
    if (acc && acc->factory) hr = acc->factory(out);
    else hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QN_IID(IQnCommand), reinterpret_cast<void**>(out));
    if (FAILED(hr)) return hr;
    if (!*out) return E_UNEXPECTED;
    if (account) {
        // With no registered account, one is made on the spot with the given name serving as both
        // key and ProgID.
        if (acc && acc->account) acc->account.CopyTo(account);
        else qn::kernel::CreateCmdAccount(name.c_str(), L"", clsid, name.c_str(), account);
    }
    return S_OK;
}

HRESULT Host::MakeService(const std::wstring& key, IQnCommand** out) {
    ComPtr<IQnCmdAccount> acc;
    HRESULT hr = CreateByName(key, out, &acc);
    if (FAILED(hr)) return hr;
    (*out)->Initialize(acc);
    // The list keeps creation order, which Chain relies on, and holds the service until Finish or
    // the destructor lets it go.
    services_.push_back(*out);
    return S_OK;
}

HRESULT Host::Run(const std::wstring& name, const InitParams& params) {
    // Only a running command blocks a new one. One that has ended may still sit in cmd_, and it is
    // left alone if the new name cannot be created.
    if (Running()) return E_UNEXPECTED;
    ComPtr<IQnCommand> cmd;
    ComPtr<IQnCmdAccount> acc;
    HRESULT hr = CreateByName(name, &cmd, &acc);
    if (FAILED(hr)) return hr;
    return RunObject(cmd, acc, params);
}

HRESULT Host::RunObject(IQnCommand* cmd, IQnCmdAccount* account, const InitParams& params) {
    if (!cmd) return E_POINTER;
    if (Running()) return E_UNEXPECTED;
    // An ended command stays in cmd_ until it is finished, so its Terminate and its services' come
    // before the new command is set up.
    if (cmd_) Finish();
    cmd_ = cmd;
    lastState_ = QNEXESTATE_NOTSTART;
    ComPtr<IQnTransaction> trans;
    if (session_) session_->CreateTransaction(&trans);
    if (session_) session_->SetCurrentCommand(cmd);
    // The setup calls run in a fixed order and stop at the first failure: account, context,
    // transaction, parameters, and last Start, which can then count on all of them.
    HRESULT hr = cmd->Initialize(account);
    if (SUCCEEDED(hr)) hr = cmd->SetCmdContext(ctx_);
    if (SUCCEEDED(hr)) hr = cmd->SetTransaction(trans);
    if (SUCCEEDED(hr)) {
        // A null string and an empty one are different parameters for the command, so sNull
        // decides between them.
        qn::Bstr s = params.sNull ? qn::Bstr() : qn::Bstr(params.s);
        hr = cmd->SetInitParam(s.Get(), params.w, params.l, params.v);
    }
    // The parent must be set before Start, because Chain and messages to the parent depend on it
    // as soon as the command makes services.
    if (auto t = QueryTo<IQnTarget>(cmd)) t->put_Parent(target_);
    if (SUCCEEDED(hr)) hr = cmd->Start();
    // This runs after a failure as well, so queued messages are delivered and lastState_ is
    // current whatever the outcome.
    AfterCall();
    return hr;
}

void Host::AfterCall() {
    // Pumping comes before the state is read because a delivered message can itself end the
    // command.
    Pump();
    if (cmd_) cmd_->GetExecuteState(&lastState_);
}

int Host::Pump() {
    // Posted host messages and window messages (the tab view's, the views' paints), until
    // neither queue holds any: delivering one may post the other.
    int n = 0;
    // The cap stops two handlers that keep posting to each other from hanging the host; what is
    // left waits for the next Pump. For example, rounds delivering 2, 1 and 0 messages end in the
    // third and return 3.
    for (int round = 0; round < 64; ++round) {
        const int delivered = DeliverPosted() + qn::os::DispatchWindowMessages();
        if (delivered == 0) break;
        n += delivered;
    }
    return n;
}

bool Host::Running() const {
    if (!cmd_) return false;
    LONG s = 0;
    cmd_->GetExecuteState(&s);
    return s == QNEXESTATE_RUNNING;
}

// Builds the list from the top command to the innermost running service in one pass. With services
// A (parent: the command), B (parent: A) and C (parent: the command), the result is command, A, B;
// C is left out because the last link is then B.
std::vector<ComPtr<IQnCommand>> Host::Chain() const {
    std::vector<ComPtr<IQnCommand>> chain;
    if (!Running()) return chain;
    chain.push_back(cmd_);
    // Services were made in order; a running service whose parent is the last link
    // extends the chain.
    for (auto& s : services_) {
        LONG st = 0;
        s->GetExecuteState(&st);
        if (st != QNEXESTATE_RUNNING) continue;
        auto t = QueryTo<IQnTarget>(s.Get());
        ComPtr<IQnTarget> parent;
        if (t) t->get_Parent(&parent);
        auto last = QueryTo<IQnTarget>(chain.back().Get());
        // Parent and last link may be different interface pointers to one object, so they are
        // compared by IUnknown identity. The test on a keeps two nulls from counting as a match.
        ComPtr<IUnknown> a, b;
        if (parent) parent->QueryInterface(IID_IUnknown, a.ReleaseAndGetVoid());
        if (last) last->QueryInterface(IID_IUnknown, b.ReleaseAndGetVoid());
        if (a && a == b) chain.push_back(s);
    }
    return chain;
}

ComPtr<IQnCommand> Host::Innermost() const {
    auto c = Chain();
    return c.empty() ? nullptr : c.back();
}

HRESULT Host::Feed(const Input& input, std::wstring* error) {
    std::wstring dummy;
    if (!error) error = &dummy;
    error->clear();
    if (!Running()) {
        if (input.kind == Input::Move) return S_OK;   // nothing follows the cursor
        *error = L"no command is running";
        return E_UNEXPECTED;
    }
    // The chain holds references, so a command or service that ends while handling the input stays
    // alive until Feed returns.
    auto chain = Chain();
    HRESULT hr = E_INVALIDARG;
    if (input.kind == Input::Option) {
        // The innermost command that has the option takes it.
        bool found = false;
        // The walk goes from the innermost link outwards. S_FALSE means the target does not have
        // the option and the next one is asked; any other answer, a failure included, settles it.
        // If a service returns S_FALSE and its command E_ACCESSDENIED, the error is that the
        // option is not available now.
        for (auto i = chain.rbegin(); i != chain.rend() && !found; ++i) {
            auto t = QueryTo<IQnTarget>(i->Get());
            if (!t) continue;
            ComPtr<IQnMessage> m;
            if (FAILED(CreateMessageObject(&m))) return E_OUTOFMEMORY;
            m->put_Message(QNMSG_IMENU);
            m->put_wParam(input.optionId);
            // Text wins over the number: value is sent only when text is empty.
            const qn::Variant v =
                input.text.empty() ? qn::Variant::FromDouble(input.value) : qn::Variant::FromString(input.text);
            m->put_varParam(*v);
            LONG r = QNMSGRET_Ignore;
            hr = t->RespondMessage(m, target_, &r);
            if (hr == S_FALSE) continue;
            found = true;
            if (hr == E_ACCESSDENIED) *error = L"option " + std::to_wstring(input.optionId) + L" is not available now";
            else if (FAILED(hr)) *error = L"option " + std::to_wstring(input.optionId) + L" does not take that value";
        }
        if (!found) {
            *error = L"no running command offers option " + std::to_wstring(input.optionId);
            hr = E_INVALIDARG;
        }
        AfterCall();
        // Failures are reduced to E_INVALIDARG for the caller; the more exact reason, where there
        // is one, is in *error.
        return FAILED(hr) ? E_INVALIDARG : S_OK;
    }
    ComPtr<IQnCommand> inner = chain.back();
    // Sends a key press to the innermost command as a message from the frame; used only when that
    // command does not take tool input directly.
    auto key = [&](WPARAM code) -> HRESULT {
        ComPtr<IQnMessage> m;
        if (FAILED(CreateMessageObject(&m))) return E_OUTOFMEMORY;
        m->put_Message(QNMSG_KEYDOWN);
        m->put_wParam(code);
        LONG r = QNMSGRET_Ignore;
        auto t = QueryTo<IQnTarget>(inner.Get());
        return t ? t->RespondMessage(m, target_, &r) : E_NOINTERFACE;
    };
    // A service with this interface gets every kind of input except options, Esc and cursor moves
    // included, and decides itself what to refuse.
    if (auto tool = QueryTo<IQnToolInput>(inner.Get())) {
        qn::Bstr err;
        hr = tool->TakeInput(&input, err.Out());
        if (FAILED(hr)) *error = err.IsNull() ? L"the service cannot take this input" : err.Str();
    } else if (input.kind == Input::Move) {
        hr = S_OK;  // the cursor moves over a command that waits for something else
    } else if (input.kind == Input::Esc || input.kind == Input::Interrupt) {
        // Esc goes through the command's own key handling, which decides what it means, while
        // Interrupt calls End directly.
        hr = input.kind == Input::Esc ? key(QNKEY_ESCAPE) : inner->End();
    } else if (input.kind == Input::Enter || input.kind == Input::Space) {
        hr = key(input.kind == Input::Enter ? QNKEY_RETURN : QNKEY_SPACE);
    } else {
        *error = std::wstring(L"no service is running to take ") + InputKindName(input.kind);
        hr = E_INVALIDARG;
    }
    AfterCall();
    // The view follows the cursor: the drag previews are drawn where it is now.
    if (SUCCEEDED(hr) && input.kind == Input::Move) RedrawDrag();
    return FAILED(hr) ? E_INVALIDARG : S_OK;
}

HRESULT Host::Finish() {
    if (!cmd_) return S_FALSE;
    // Moving cmd_ out first makes Running false and a nested Finish a no-op while the command
    // terminates.
    ComPtr<IQnCommand> cmd = std::move(cmd_);
    // The state is read before Terminate so that lastState_ keeps how the command ended.
    cmd->GetExecuteState(&lastState_);
    HRESULT hr = cmd->Terminate();
    if (session_) {
        ComPtr<IQnCommand> cur;
        session_->GetCurrentCommand(&cur);
        // The session entry is cleared only if it still names this command; another one set
        // meanwhile is kept.
        if (cur.Get() == cmd.Get()) session_->SetCurrentCommand(nullptr);
    }
    // Messages posted during termination are delivered while the services still exist; only then
    // are those terminated and released.
    Pump();
    for (auto& s : services_) s->Terminate();
    services_.clear();
    return hr;
}

HRESULT Host::RunPending() {
    if (Running() || pendingRuns_.empty()) return S_FALSE;
    std::wstring key = pendingRuns_.front();
    // The request is removed before it runs, so one that fails is not tried again. Each call
    // starts at most one command, the oldest request first.
    pendingRuns_.erase(pendingRuns_.begin());
    if (cmd_) Finish();
    return Run(key);
}

IQnCmdContext* Host::Context() const { return ctx_; }
IQnTarget* Host::Target() const { return target_; }
const std::vector<Host::Received>& Host::HostMessages() const {
    // The cast relies on target_ being the HostTargetImpl made in the constructor. The returned
    // reference is to the live list, which grows as messages arrive.
    return static_cast<HostTargetImpl*>(target_.Get())->received;
}
std::wstring Host::CurrentPrompt() const { return ctxImpl_ ? ctxImpl_->prompt : L""; }
void Host::SetProgressMeter(IQnProgressMeter* meter) {
    if (ctxImpl_) ctxImpl_->meter = meter;
}
const std::vector<std::wstring>& Host::Prompts() const {
    // The static empty list gives the returned reference something lasting to point to when the
    // context could not be created.
    static const std::vector<std::wstring> none;
    return ctxImpl_ ? ctxImpl_->prompts : none;
}

}  // namespace qn::cmd
