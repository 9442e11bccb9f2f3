// Host messages, their log and queue, state streams, memory streams and the
// framework's kinds of the class-factory list.
#include <algorithm>
#include <cstring>
#include <deque>

#include "qn/cmdkernel/cfidinfo.h"
#include "qn/cmdkernel/cmdkernel.h"
#include "qn/comapi.h"
#include "qn/comobj.h"
#include "qn/comtypes.h"

namespace qn::cmd {

namespace {

// A message is a holder of values: a number, two integer parameters, a string, a variant and the
// target it came from. The string and the variant are copied on the way in and out, so the message
// does not depend on the caller's storage; the source is held by reference for as long as the
// message lives.
class CMessage : public ComObjectRoot, public IQnMessage {
public:
    QN_BEGIN_INTERFACE_MAP(CMessage)
        QN_INTERFACE_ENTRY(IQnMessage)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Message(LONG* n) override { return n ? (*n = number_, S_OK) : E_POINTER; }
    HRESULT put_Message(LONG n) override { number_ = n; return S_OK; }
    HRESULT get_wParam(WPARAM* w) override { return w ? (*w = w_, S_OK) : E_POINTER; }
    HRESULT put_wParam(WPARAM w) override { w_ = w; return S_OK; }
    HRESULT get_lParam(LPARAM* l) override { return l ? (*l = l_, S_OK) : E_POINTER; }
    HRESULT put_lParam(LPARAM l) override { l_ = l; return S_OK; }
    HRESULT get_sParam(BSTR* s) override {
        if (!s) return E_POINTER;
        *s = nullptr;
        // The out string is cleared before the copy is tried, so a failed allocation leaves the
        // caller with null and an error code rather than a stale pointer.
        return qn::ComGuard([&] { *s = qn::Bstr::Copy(s_.Get()).Detach(); });
    }
    HRESULT put_sParam(BSTR s) override {
        return qn::ComGuard([&] { s_ = qn::Bstr::Copy(s); });
    }
    HRESULT get_varParam(VARIANT* v) override {
        if (!v) return E_POINTER;
        // The caller's variant is treated as uninitialised memory: VariantInit overwrites it
        // without freeing, so a value already in it would be lost. Pass an empty one.
        VariantInit(v);
        return VariantCopy(v, var_.Get());
    }
    HRESULT put_varParam(VARIANT v) override {
        // The copy goes into a local first and is moved in once it has succeeded, so a failed
        // VariantCopy leaves the message's earlier value as it was.
        qn::Variant copy;
        HRESULT hr = VariantCopy(copy.Get(), &v);
        if (FAILED(hr)) return hr;
        var_ = std::move(copy);
        return S_OK;
    }
    HRESULT get_Source(IQnTarget** t) override { return source_.CopyTo(t); }
    HRESULT put_Source(IQnTarget* t) override { source_ = t; return S_OK; }

private:
    LONG number_ = 0;
    WPARAM w_ = 0;
    LPARAM l_ = 0;
    qn::Bstr s_;
    qn::Variant var_;
    ComPtr<IQnTarget> source_;
};

// The log, like the other tables here, is a function-local static: it is built on first use, so a
// caller that runs during static initialisation still finds it constructed.
MessageLogEntries& Log() {
    static MessageLogEntries log;
    return log;
}

// A queued message holds references to both targets and to the message itself, so the poster may
// release its own before the delivery.
struct Posted {
    ComPtr<IQnTarget> to;
    ComPtr<IQnMessage> msg;
    ComPtr<IQnTarget> from;
};
std::deque<Posted>& Queue() {
    static std::deque<Posted> q;
    return q;
}

// Keys are COM identity pointers (the answer to IID_IUnknown), held without a reference, so naming
// a target does not prolong its life.
std::map<IUnknown*, std::wstring>& Names() {
    static std::map<IUnknown*, std::wstring> n;
    return n;
}

MessageRecord Describe(IQnMessage* msg, IQnTarget* to, IQnTarget* from, Travel how) {
    // The record is a snapshot taken before the receiver runs, so later changes to the message do
    // not show in the log. A null message leaves the record's fields at their defaults, with the
    // travel kind and the names still filled in.
    MessageRecord r;
    r.how = how;
    if (msg) {
        msg->get_Message(&r.number);
        msg->get_wParam(&r.wParam);
        msg->get_lParam(&r.lParam);
        qn::Bstr s;
        msg->get_sParam(s.Out());
        r.sParam = s.Str();
        // For an envelope the number of the message inside is logged too; an ordinary message
        // yields no inner one and the field keeps its default.
        if (auto inner = EnvelopeInner(msg)) inner->get_Message(&r.inner);
    }
    r.to = TargetName(to);
    r.from = TargetName(from);
    return r;
}

// Logs the message (while the host logs are on): the entry's number.
std::size_t Record(IQnMessage* msg, IQnTarget* to, IQnTarget* from, Travel how) {
    if (!MessageLogEntries::Recording()) return MessageLogEntries::npos;
    return Log().Add(Describe(msg, to, from, how));
}
// The receiver's answer, on its entry unless the bounded log has dropped it meanwhile.
void Answered(std::size_t entry, HRESULT hr) {
    if (MessageRecord* r = Log().Find(entry)) r->hr = hr;
}

// Extra handlers keyed by the target's identity pointer. SetServedTarget fills the table and Serve
// consults it after the target has answered.
std::map<IUnknown*, ServeFunction>& Served() {
    static std::map<IUnknown*, ServeFunction> s;
    return s;
}

// What the host adds to a target's own answer.
HRESULT Serve(IQnTarget* to, IQnMessage* msg, HRESULT hr) {
    // A failed answer is final. The test for an empty table spares the identity query and lookup
    // when no target is served.
    if (FAILED(hr) || Served().empty()) return hr;
    ComPtr<IUnknown> id;
    // COM gives the same IUnknown pointer for an object whichever interface is asked, so this key
    // matches the one SetServedTarget stored even if that call came through another interface.
    to->QueryInterface(IID_IUnknown, id.ReleaseAndGetVoid());
    auto it = Served().find(id.Get());
    if (it == Served().end() || !it->second) return hr;
    HRESULT served = qn::ComGuard([&] {
        ServeFunction fn = it->second;   // the function may remove its own entry
        return fn(to, msg);
    });
    // A success code from the function is dropped in favour of the target's own: S_FALSE from the
    // target and S_OK from the function gives S_FALSE, while E_FAIL from the function replaces
    // either.
    return FAILED(served) ? served : hr;
}

std::map<std::wstring, std::vector<BYTE>>& States() {
    static std::map<std::wstring, std::vector<BYTE>> s;
    return s;
}

// --- memory stream -----------------------------------------------------------------
class CMemStream : public ComObjectRoot, public IStream {
public:
    QN_BEGIN_INTERFACE_MAP(CMemStream)
        QN_INTERFACE_ENTRY(IStream)
        QN_INTERFACE_ENTRY(ISequentialStream)
    QN_END_INTERFACE_MAP()
    static constexpr std::size_t kMaxSize = std::size_t{1} << 31;   // as SetSize
    // The position is independent of the size: Seek may put it past the end, and SetSize may
    // shrink the data below it. Read then delivers nothing, and Write fills the gap.
    std::vector<BYTE> data;
    std::size_t pos = 0;

    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // A read near the end is cut short: with 10 bytes, position 8 and a request for 4, two
        // bytes are copied and the result is S_FALSE. Testing the position first keeps the
        // subtraction from wrapping when it lies past the end.
        std::size_t n = pos < data.size() ? std::min<std::size_t>(cb, data.size() - pos) : 0;
        if (n) std::memcpy(pv, data.data() + pos, n);
        pos += n;
        if (read) *read = static_cast<ULONG>(n);
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (written) *written = 0;
        // Written as a subtraction so that position plus count cannot overflow; the first test has
        // to come first, or the subtraction itself would wrap.
        if (pos > kMaxSize || cb > kMaxSize - pos) return STG_E_MEDIUMFULL;
        try {
            // The data grows but is not cut, so overwriting the middle keeps the tail. With 4
            // bytes, position 6 and 2 bytes to write, it grows to 8 and bytes 4 and 5 become zero.
            if (pos + cb > data.size()) data.resize(pos + cb);
        } catch (...) {
            return STG_E_MEDIUMFULL;
        }
        if (cb) std::memcpy(data.data() + pos, pv, cb);
        pos += cb;
        if (written) *written = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newpos) override {
        // An unknown origin maps to -1, which the next test refuses; the three known origins give
        // zero or more.
        long long base = origin == STREAM_SEEK_SET ? 0
                         : origin == STREAM_SEEK_CUR ? static_cast<long long>(pos)
                         : origin == STREAM_SEEK_END ? static_cast<long long>(data.size())
                                                     : -1;
        if (base < 0) return STG_E_INVALIDFUNCTION;
        // The move is signed: from the end of a 10-byte stream, -4 gives position 6, while -11
        // gives -1 and is refused with the position unchanged. A target beyond the end is
        // accepted.
        long long to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        pos = static_cast<std::size_t>(to);
        if (newpos) newpos->QuadPart = pos;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        // The limit is tested on the 64-bit value, before the cast to size_t could cut it on a
        // 32-bit build.
        if (size.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
        try {
            data.resize(static_cast<std::size_t>(size.QuadPart));
        } catch (...) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
    HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        if (!dst) return STG_E_INVALIDPOINTER;
        // A caller may ask for far more than is left, for example the largest 64-bit count to mean
        // the rest of the stream; the count is clamped to the bytes after the position.
        std::size_t n = pos < data.size() ? std::min<std::size_t>(cb.QuadPart, data.size() - pos) : 0;
        ULONG w = 0;
        HRESULT hr = dst->Write(data.data() + pos, static_cast<ULONG>(n), &w);
        pos += n;
        if (read) read->QuadPart = n;
        if (written) written->QuadPart = w;
        return hr;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Clone(IStream** out) override {
        if (!out) return E_POINTER;
        return CreateMemoryStream(data.data(), data.size(), out);
    }
    HRESULT GetSize(ULARGE_INTEGER* size) override {
        if (!size) return E_POINTER;
        size->QuadPart = data.size();
        return S_OK;
    }
};

// --- framework kinds ---------------------------------------------------------------
class CDragObjColl : public ComObjectRoot, public IQnDragObjColl {
public:
    QN_BEGIN_INTERFACE_MAP(CDragObjColl)
        QN_INTERFACE_ENTRY(IQnDragObjColl)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT Add(IQnDragObj* o) override {
        // Refusing null here is what lets DrawAll call through the items without a test. The same
        // object may be added twice and is then drawn twice.
        if (!o) return E_POINTER;
        return qn::ComGuard([&] { items_.push_back(o); });
    }
    HRESULT Remove(IQnDragObj* o) override {
        // Removes the first entry with this interface pointer; a second one for the same object
        // stays. Erasing invalidates the iterator, hence the return straight after it. An object
        // not in the list gives S_FALSE, which still counts as success.
        for (auto i = items_.begin(); i != items_.end(); ++i)
            if (i->Get() == o) {
                items_.erase(i);
                return S_OK;
            }
        return S_FALSE;
    }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(items_.size()), S_OK) : E_POINTER; }
    HRESULT GetAt(LONG i, IQnDragObj** o) override {
        if (!o) return E_POINTER;
        *o = nullptr;
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return E_INVALIDARG;
        return items_[static_cast<std::size_t>(i)].CopyTo(o);
    }
    HRESULT RemoveAll() override {
        items_.clear();
        return S_OK;
    }
    HRESULT DrawAll(IQnGiDevice* d) override {
        return qn::ComGuard([&] {
            auto copy = items_;  // a drag object may remove itself while drawing
            // The copied list has references of its own, so an object removed during the loop
            // stays alive and is still drawn; one added meanwhile waits for the next DrawAll. The
            // result of a Draw is not looked at, so one failure does not stop the rest.
            for (auto& o : copy) o->Draw(d);
        });
    }

private:
    std::vector<ComPtr<IQnDragObj>> items_;
};

// An append-only display list with the same null and index rules as CDragObjColl; entries leave it
// together, through RemoveAll.
class CDisplayColl : public ComObjectRoot, public IQnDisplayColl {
public:
    QN_BEGIN_INTERFACE_MAP(CDisplayColl)
        QN_INTERFACE_ENTRY(IQnDisplayColl)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT Add(IQnDisplay* o) override {
        if (!o) return E_POINTER;
        return qn::ComGuard([&] { items_.push_back(o); });
    }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(items_.size()), S_OK) : E_POINTER; }
    HRESULT GetAt(LONG i, IQnDisplay** o) override {
        if (!o) return E_POINTER;
        *o = nullptr;
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return E_INVALIDARG;
        return items_[static_cast<std::size_t>(i)].CopyTo(o);
    }
    HRESULT RemoveAll() override {
        items_.clear();
        return S_OK;
    }

private:
    std::vector<ComPtr<IQnDisplay>> items_;
};

// A cursor of one of the command-framework cursor kinds, with the configurations it is
// handed.
class CCursor : public ComObjectRoot, public IQnCursor {
public:
    // The kind is fixed at creation: RegisterFrameworkKinds registers one creator per cursor kind,
    // and each passes its own number.
    explicit CCursor(LONG kind) : kind_(kind) {}
    QN_BEGIN_INTERFACE_MAP(CCursor)
        QN_INTERFACE_ENTRY(IQnCursor)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetKind(LONG* k) override { return k ? (*k = kind_, S_OK) : E_POINTER; }
    HRESULT SetConfigurations(IQnCfgColl* c) override { configs_ = c; return S_OK; }
    HRESULT GetConfigurations(IQnCfgColl** c) override { return configs_.CopyTo(c); }

private:
    LONG kind_;
    ComPtr<IQnCfgColl> configs_;
};

// Fits a class to the creator signature that RegisterKindCreator takes: aggregation is refused,
// extra arguments go to the constructor, and the object comes back as IUnknown with the out
// pointer null on an early refusal.
template <class T, class... A>
HRESULT MakeUnknown(IUnknown* outer, IUnknown** out, A&&... a) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateComInstance<T>(nullptr, IID_IUnknown, reinterpret_cast<void**>(out), std::forward<A>(a)...);
}

// Its constructor runs with this file's static initialisation, so the kinds are registered without
// a call from elsewhere; what RegisterKindCreator relies on has to be usable that early.
struct AutoRegister {
    AutoRegister() { RegisterFrameworkKinds(); }
} autoRegister;

}  // namespace

HRESULT CreateMessageObject(IQnMessage** out) {
    return CreateComInstance<CMessage>(nullptr, QN_IID(IQnMessage), reinterpret_cast<void**>(out));
}

void RegisterFrameworkKinds() {
    using qn::kernel::RegisterKindCreator;
    RegisterKindCreator(QNKINDLIST_CMD, CmdKindMessage,
                        [](IUnknown* outer, IUnknown** out) { return MakeUnknown<CMessage>(outer, out); });
    RegisterKindCreator(QNKINDLIST_CMD, CmdKindDisplayColl,
                        [](IUnknown* outer, IUnknown** out) { return MakeUnknown<CDisplayColl>(outer, out); });
    RegisterKindCreator(QNKINDLIST_CMD, CmdKindDragObjColl,
                        [](IUnknown* outer, IUnknown** out) { return MakeUnknown<CDragObjColl>(outer, out); });
    RegisterKindCreator(QNKINDLIST_CMD, CmdKindClipboardIDInfo, CreateCFIDInfo);
    // The kind is captured by value because the creator is kept after the loop variable is gone.
    for (LONG k : {CmdKindCursor10, CmdKindCursor11, CmdKindCursor12, CmdKindCursor13, CmdKindCursor14,
                   CmdKindCursor30, CmdKindCursor31, CmdKindCursor33})
        RegisterKindCreator(QNKINDLIST_CMD, k,
                            [k](IUnknown* outer, IUnknown** out) { return MakeUnknown<CCursor>(outer, out, k); });
}

// The reference is to the live log, so its contents change as further messages travel.
const MessageLogEntries& MessageLog() { return Log(); }
void ClearMessageLog() { Log().Clear(); }

std::wstring TargetName(IQnTarget* t) {
    // Names are tried in order: one given by SetTargetName, then a command's id, then the plain
    // words for a command or another target. A null target gives an empty name.
    if (!t) return L"";
    ComPtr<IUnknown> id;
    t->QueryInterface(IID_IUnknown, id.ReleaseAndGetVoid());
    auto it = Names().find(id.Get());
    if (it != Names().end()) return it->second;
    if (auto cmd = QueryTo<IQnCommand>(t)) {
        ComPtr<IQnCmdAccount> acc;
        cmd->GetCmdAccount(&acc);
        if (acc) {
            qn::Bstr key;
            acc->get_CommandID(key.Out());
            // A command with no account or with an empty id falls through to the general word
            // below.
            if (key.Length() > 0) return key.Str();
        }
        return L"command";
    }
    return L"target";
}

void SetTargetName(IQnTarget* t, std::wstring name) {
    if (!t) return;
    ComPtr<IUnknown> id;
    t->QueryInterface(IID_IUnknown, id.ReleaseAndGetVoid());
    // The identity pointer is only a key; names of released targets are never read
    // back through it, and a new object at the same address gets its own name.
    if (name.empty()) Names().erase(id.Get());
    else Names()[id.Get()] = std::move(name);
}

HRESULT SendMessageTo(IQnTarget* to, IQnMessage* msg, IQnTarget* from, LONG* result) {
    if (!to || !msg) return E_POINTER;
    // The entry is made before the target runs, so messages it sends while answering come after it
    // in the log; Answered adds the result once the call is back.
    std::size_t entry = MessageLogEntries::npos;
    HRESULT logged = qn::ComGuard([&] { entry = Record(msg, to, from, Travel::Sent); });
    // A message that could not be logged is not sent at all, so the target has seen nothing when
    // this error comes back.
    if (FAILED(logged)) return logged;
    LONG r = QNMSGRET_Ignore;
    // The target may drop the last outside reference to itself or to the message while it answers,
    // and Serve uses both afterwards; these two references keep them alive until the return.
    ComPtr<IQnTarget> keep(to);
    ComPtr<IQnMessage> keepMsg(msg);
    HRESULT hr = Serve(to, msg, to->RespondMessage(msg, from, &r));
    Answered(entry, hr);
    // Written on failure too; a target that sets no result leaves QNMSGRET_Ignore here.
    if (result) *result = r;
    return hr;
}

void SetServedTarget(IQnTarget* t, ServeFunction serve) {
    if (!t) return;
    ComPtr<IUnknown> id;
    t->QueryInterface(IID_IUnknown, id.ReleaseAndGetVoid());
    // The table takes no reference to the target, so an entry stays until an empty function is
    // passed for the same target.
    if (serve) Served()[id.Get()] = std::move(serve);
    else Served().erase(id.Get());
}

HRESULT PostMessageTo(IQnTarget* to, IQnMessage* msg, IQnTarget* from) {
    if (!to || !msg) return E_POINTER;
    return qn::ComGuard([&] {
        // A posted message is logged twice, here as Posted and in DeliverPosted as Delivered; the
        // answer goes on the second entry.
        Record(msg, to, from, Travel::Posted);
        Queue().push_back({to, msg, from});
    });
}

int DeliverPosted() {
    int n = 0;
    // Bounded: a target that posts a message for every one it receives cannot hang the host.
    while (!Queue().empty() && n < 100000) {
        // The message is taken off the queue before the target runs, because the target may post
        // more or clear the queue; the local keeps the three references meanwhile. Messages posted
        // during delivery join the end and are handled by this same loop.
        Posted p = std::move(Queue().front());
        Queue().pop_front();
        const std::size_t entry = Record(p.msg, p.to, p.from, Travel::Delivered);
        LONG r = QNMSGRET_Ignore;
        HRESULT hr = Serve(p.to, p.msg, p.to->RespondMessage(p.msg, p.from, &r));
        Answered(entry, hr);
        ++n;
    }
    // Messages beyond the bound stay queued for the next call; the count covers those handed over,
    // whatever the targets answered.
    return n;
}

std::size_t PostedCount() { return Queue().size(); }
void ClearPosted() { Queue().clear(); }

// An envelope is a message whose variant carries another message. Null covers every other case: no
// envelope, a failed read, a variant of another type, or an object that is not a message.
ComPtr<IQnMessage> EnvelopeInner(IQnMessage* envelope) {
    if (!envelope) return nullptr;
    qn::Variant v;
    if (FAILED(envelope->get_varParam(v.Out()))) return nullptr;
    ComPtr<IQnMessage> inner;
    // The type tag has to be tested before the pointer is read, since the variant's members share
    // storage.
    if (v->vt == VT_UNKNOWN && v->punkVal) inner = QueryTo<IQnMessage>(v->punkVal);
    else if (v->vt == VT_DISPATCH && v->pdispVal) inner = QueryTo<IQnMessage>(v->pdispVal);
    return inner;
}

std::optional<std::vector<BYTE>> GetStateStream(const std::wstring& key) {
    auto it = States().find(key);
    // An absent key gives nullopt, which the caller can tell from a stream stored with no bytes. A
    // hit returns a copy.
    if (it == States().end()) return std::nullopt;
    return it->second;
}
void SetStateStream(const std::wstring& key, std::vector<BYTE> bytes) { States()[key] = std::move(bytes); }
void ClearStateStreams() { States().clear(); }

HRESULT CreateMemoryStream(const BYTE* data, std::size_t size, IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComObject<CMemStream>* s = nullptr;
    HRESULT hr = CreateComObject(&s);
    if (FAILED(hr)) return hr;
    // Adopt takes over the reference the creation gave, so the error return below releases the
    // stream.
    ComPtr<ComObject<CMemStream>> stream = ComPtr<ComObject<CMemStream>>::Adopt(s);
    hr = qn::ComGuard([&] {
        // With size 0 the data pointer is not touched and may be null; otherwise the bytes are
        // copied and the caller's buffer is free afterwards.
        if (size) stream->data.assign(data, data + size);
    });
    if (FAILED(hr)) return hr;
    *out = stream.Detach();
    return S_OK;
}

std::vector<BYTE> StreamBytes(IStream* s) {
    std::vector<BYTE> out;
    if (!s) return out;
    ULARGE_INTEGER size{};
    // The limit also makes the size fit the ULONG count that Read takes. A stream that cannot tell
    // its size gives an empty result, the same as an empty stream.
    if (FAILED(s->GetSize(&size)) || size.QuadPart > (1ull << 31)) return out;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER old{};
    LARGE_INTEGER here{};
    // A move of zero from the current position reads that position, so that the last Seek can put
    // the stream back where the caller had it.
    s->Seek(here, STREAM_SEEK_CUR, &old);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    out.resize(static_cast<std::size_t>(size.QuadPart));
    ULONG read = 0;
    if (!out.empty()) s->Read(out.data(), static_cast<ULONG>(out.size()), &read);
    // Cut to what Read delivered, so a short read leaves no zero bytes at the end.
    out.resize(read);
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(old.QuadPart);
    s->Seek(back, STREAM_SEEK_SET, nullptr);
    return out;
}

}  // namespace qn::cmd
