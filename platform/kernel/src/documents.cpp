// Server, documents, sessions, selection, visual manager, templates, UI and path managers.
#include "configs.h"
#include "database_impl.h"
#include "objects.h"
#include "operations.h"

#include "qn/comapi.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace qn::kernel {
void ResetGlobals();
namespace detail {

// ---------------------------------------------------------------------------
class CCmdAccount : public KObjectRoot, public IQnCmdAccount {
public:
    // Filled by CreateCmdAccount; the interface offers only getters for them.
    std::wstring id, caption, progid;
    CLSID clsid{};
    QN_BEGIN_INTERFACE_MAP(CCmdAccount)
        QN_INTERFACE_ENTRY(IQnCmdAccount)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCmdAccount)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_CommandID(BSTR* b) override { return qn::Bstr::CopyOut(id, b); }
    HRESULT get_Caption(BSTR* b) override { return qn::Bstr::CopyOut(caption, b); }
    HRESULT get_ClassID(CLSID* c) override { return c ? (*c = clsid, S_OK) : E_POINTER; }
    HRESULT get_ProgID(BSTR* b) override { return qn::Bstr::CopyOut(progid, b); }
};

// A list of command accounts in the order they were added. Identifiers are not checked for
// duplicates on entry.
class CCmdAccountColl : public KObjectRoot, public IQnCmdAccountColl {
public:
    std::vector<ComPtr<IQnCmdAccount>> items;
    QN_BEGIN_INTERFACE_MAP(CCmdAccountColl)
        QN_INTERFACE_ENTRY(IQnCmdAccountColl)
        QN_INTERFACE_ENTRY2(IDispatch, IQnCmdAccountColl)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT FindCmdAccountByItsID(BSTR id, IQnCmdAccount** a) override {
        if (!a) return E_POINTER;
        *a = nullptr;
        const std::wstring_view want = qn::BstrView(id);
        for (auto& it : items) {
            qn::Bstr b;
            it->get_CommandID(b.Out());
            // Compares exactly, case included, and stops at the first match: of two accounts with
            // one identifier the earlier is found.
            if (b.View() == want) return give(it, a);
        }
        return S_FALSE;
    }
    HRESULT AddCmdAccount(IQnCmdAccount* a) override {
        if (!a) return E_POINTER;
        return qn::ComGuard([&] { items.emplace_back(a); });
    }
    HRESULT GetCount(LONG* n) override { return n ? (*n = static_cast<LONG>(items.size()), S_OK) : E_POINTER; }
    HRESULT GetAt(LONG i, IQnCmdAccount** a) override {
        // Valid indexes run from 0 to the count less one; with an empty list even 0 is refused.
        if (i < 0 || i >= static_cast<LONG>(items.size())) return E_INVALIDARG;
        return give(items[i], a);
    }
};

// A named list of command accounts. The interface has no setter for the name:
// CTemplate::AddEnvironment writes it directly when it creates the environment.
class CEnvironment : public KObjectRoot, public IQnEnvironment {
public:
    std::wstring name;
    // Created with the environment, so GetCmdAccounts has a list to give from the start, if only
    // an empty one.
    ComPtr<IQnCmdAccountColl> accounts{NewObject<CCmdAccountColl>()};
    QN_BEGIN_INTERFACE_MAP(CEnvironment)
        QN_INTERFACE_ENTRY(IQnEnvironment)
        QN_INTERFACE_ENTRY2(IDispatch, IQnEnvironment)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Name(BSTR* b) override { return qn::Bstr::CopyOut(name, b); }
    HRESULT GetCmdAccounts(IQnCmdAccountColl** a) override { return give(accounts, a); }
};

// What a new document starts from: configurations, environments and free extra values. A bare
// object has two empty collections; NewTemplate adds the standard configurations and the default
// environment.
class CTemplate : public KObjectRoot, public IQnTemplate {
public:
    // envs holds its members as IUnknown, which is why FindEnvironment has to find its way back to
    // CEnvironment.
    ComPtr<IQnCfgColl> configs, envs;
    VariantTable extra;
    CLSID docClsid{};
    CTemplate() {
        CreateCfgColl(&configs);
        CreateCfgColl(&envs);
    }
    QN_BEGIN_INTERFACE_MAP(CTemplate)
        QN_INTERFACE_ENTRY(IQnTemplate)
        QN_INTERFACE_ENTRY2(IDispatch, IQnTemplate)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetConfigurations(IQnCfgColl** c) override { return give(configs, c); }
    HRESULT GetEnviroments(IQnCfgColl** c) override { return give(envs, c); }
    HRESULT GetDefaultEnvironment(IQnEnvironment** e) override {
        // The same literal is used by NewTemplate and get_DefaultEnviromentID; all three must
        // agree. On a template without that environment the result is S_FALSE and null.
        return qn::ComGuard([&] { return FindEnvironment(qn::Bstr(L"ID_DFT_TMPL_DEFAULT_ENV").Get(), e); });
    }
    HRESULT FindEnvironment(BSTR name, IQnEnvironment** e) override {
        if (!e) return E_POINTER;
        *e = nullptr;
        const std::wstring_view want = qn::BstrView(name);
        for (const ComPtr<IUnknown>& u : qn::Items(envs)) {
            // Members that are not CEnvironment are passed over, since the name is read from the
            // class and not through the interface.
            auto* env = dynamic_cast<CEnvironment*>(QueryTo<IQnEnvironment>(u.Get()).Get());
            if (env && env->name == want) return give(static_cast<IQnEnvironment*>(env), e);
        }
        return S_FALSE;
    }
    // Finds or creates: asking twice for one name gives the same environment, so names stay unique
    // among those added here. S_OK does not tell which case occurred.
    HRESULT AddEnvironment(BSTR name, IQnEnvironment** e) override {
        if (!e) return E_POINTER;
        if (FindEnvironment(name, e) == S_OK) return S_OK;
        return qn::ComGuard([&] {
            ComPtr<CEnvironment> env(NewObject<CEnvironment>());
            env->name = wstr(name);
            // The collection takes its own reference, so the environment lives on after the local
            // pointer ends.
            envs->AddTail(static_cast<IQnEnvironment*>(env.Get()), nullptr);
            return give(static_cast<IQnEnvironment*>(env.Get()), e);
        });
    }
    HRESULT GetExtraData(BSTR key, VARIANT* v) override { return extra.Get(key, v); }
    HRESULT PutExtraData(BSTR key, VARIANT v) override { return extra.Put(key, v); }
    HRESULT get_DocCLSID(CLSID* c) override { return c ? (*c = docClsid, S_OK) : E_POINTER; }
    HRESULT put_DocCLSID(REFCLSID c) override { return docClsid = c, S_OK; }
    HRESULT get_DefaultEnviromentID(BSTR* id) override { return qn::Bstr::CopyOut(L"ID_DFT_TMPL_DEFAULT_ENV", id); }
};

// ---------------------------------------------------------------------------
class CSelectionSet : public KObjectRoot, public IQnSelectionSet {
public:
    ComPtr<IQnDbObjColl> coll;
    std::vector<ComPtr<IQnSelectionSink>> sinks;
    // Counts notifications, not selected objects.
    LONG changes = 0;
    CSelectionSet() { NewObjColl(std::addressof(coll)); }
    QN_BEGIN_INTERFACE_MAP(CSelectionSet)
        QN_INTERFACE_ENTRY(IQnSelectionSet)
        QN_INTERFACE_ENTRY2(IDispatch, IQnSelectionSet)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetObjColl(IQnDbObjColl** c) override { return give(coll, c); }
    HRESULT SelectionChanged() override {
        // Raised before the sinks are called, so a sink that reads the count sees the new number.
        ++changes;
        return qn::ComGuard([&] {
            // A sink may call Advise or Unadvise while it is being notified, which would upset a
            // loop over sinks itself. The copy also keeps the sinks alive, and one removed midway
            // still gets this round's call.
            auto copy = sinks;
            for (auto& s : copy) s->OnSelectionChanged(coll);
        });
    }
    HRESULT GetChangeCount(LONG* n) override { return n ? (*n = changes, S_OK) : E_POINTER; }
    // After the drawing changed through the undo stack: objects that left the drawing
    // leave the selection too (without the selected bit), and the sinks hear of it.
    void DropErased() {
        auto* list = static_cast<CObjColl*>(coll.Get());
        bool dropped = false;
        for (QnPositionNode* n = list->list_.head(); n;) {
            // Read before RemoveAt, because the node may not be used after it has been taken out.
            QnPositionNode* next = n->next;
            if (!(CObjColl::St(n) & QNSTATUS_LIVE)) {
                // Must come before RemoveAt, while the node still leads to the object.
                n->obj->ClearStatus(QNSTATUS_SELECTED);
                list->RemoveAt(n);
                dropped = true;
            }
            n = next;
        }
        // The sinks hear once however many objects were dropped, and not at all when nothing was.
        if (dropped) SelectionChanged();
    }
    HRESULT Advise(IQnSelectionSink* s) override {
        if (!s) return E_POINTER;
        // The same sink may register twice and is then called twice per change; Unadvise takes
        // away one registration at a time.
        return qn::ComGuard([&] { sinks.emplace_back(s); });
    }
    HRESULT Unadvise(IQnSelectionSink* s) override {
        for (auto it = sinks.begin(); it != sinks.end(); ++it)
            if (it->Get() == s) {
                sinks.erase(it);
                return S_OK;
            }
        // Tells the caller that the sink was not registered.
        return S_FALSE;
    }
};

// A flag that also counts how often it was set.
class CSessionFlag : public KObjectRoot, public IQnSessionFlag {
public:
    VARIANT_BOOL flag = VARIANT_FALSE;
    // Goes up on every put, even when the value stays the same.
    LONG sets = 0;
    QN_BEGIN_INTERFACE_MAP(CSessionFlag)
        QN_INTERFACE_ENTRY(IQnSessionFlag)
        QN_INTERFACE_ENTRY2(IDispatch, IQnSessionFlag)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT get_Flag(VARIANT_BOOL* f) override { return f ? (*f = flag, S_OK) : E_POINTER; }
    HRESULT put_Flag(VARIANT_BOOL f) override { return flag = f, ++sets, S_OK; }
};

// Keeps what is to be drawn besides the drawing's own content: single objects under layer numbers,
// and whole collections under type numbers. DrawVisualObjs sends both to a device.
class CVisualManager : public KObjectRoot, public IQnVisualManager {
public:
    // An ordered map, so the layers are drawn from the lowest number to the highest.
    std::map<LONG, std::vector<ComPtr<IQnDisplay>>> layers;
    // One collection per number; putting another under the same number replaces it.
    std::map<LONG, ComPtr<IQnDbObjColl>> colls;
    ComPtr<IUnknown> drag, cursor;
    QN_BEGIN_INTERFACE_MAP(CVisualManager)
        QN_INTERFACE_ENTRY(IQnVisualManager)
        QN_INTERFACE_ENTRY2(IDispatch, IQnVisualManager)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT IsEmpty(LONG l, VARIANT_BOOL* e) override {
        if (!e) return E_POINTER;
        // A layer number that was never used and one that has been cleared both count as empty.
        auto it = layers.find(l);
        *e = vb(it == layers.end() || it->second.empty());
        return S_OK;
    }
    HRESULT AddVisualObj(LONG l, IQnDisplay* o) override {
        if (!o) return E_POINTER;
        // The first object for a number creates its layer; later ones are drawn after it, and
        // duplicates are kept.
        return qn::ComGuard([&] { layers[l].emplace_back(o); });
    }
    // The objects of a layer (null when it has none).
    std::vector<ComPtr<IQnDisplay>>* Layer(LONG l) {
        // Uses find and not the index operator, so asking about an unknown layer does not create
        // it.
        auto it = layers.find(l);
        return it == layers.end() ? nullptr : &it->second;
    }
    HRESULT RemoveVisualObj(LONG l, IQnDisplay* o) override {
        auto* v = Layer(l);
        if (!v) return S_FALSE;
        // Removes the first match only: an object added twice remains once.
        for (auto it = v->begin(); it != v->end(); ++it)
            if (it->Get() == o) {
                v->erase(it);
                return S_OK;
            }
        return S_FALSE;
    }
    HRESULT ClearVisualObj(LONG l) override {
        // Empties the layer but leaves its entry in the map, so a later removal loop runs over
        // nothing and still answers S_FALSE.
        if (auto* v = Layer(l)) v->clear();
        return S_OK;
    }
    HRESULT GetVisualObjCount(LONG l, LONG* n) override {
        if (!n) return E_POINTER;
        auto* v = Layer(l);
        *n = v ? static_cast<LONG>(v->size()) : 0;
        return S_OK;
    }
    HRESULT GetVisualObj(LONG l, LONG i, IQnDisplay** o) override {
        auto* v = Layer(l);
        // An unknown layer is treated like a bad index, unlike GetVisualObjCount, which reports 0
        // for it.
        if (!v || i < 0 || i >= static_cast<LONG>(v->size())) return E_INVALIDARG;
        return give((*v)[i], o);
    }
    HRESULT AddVisualObjColl(LONG t, IQnDbObjColl* c) override {
        if (!c) return E_POINTER;
        // Replaces an earlier collection of this number, whereas AddVisualObj appends. Null never
        // gets in here, so DrawVisualObjs need not test the collections.
        return qn::ComGuard([&] { colls[t] = c; });
    }
    HRESULT RemoveVisualObjColl(LONG t) override { return colls.erase(t) ? S_OK : S_FALSE; }
    HRESULT GetVisualObjColl(LONG t, IQnDbObjColl** c) override {
        auto it = colls.find(t);
        // An unknown number is not an error: the caller gets S_FALSE and null.
        if (it == colls.end()) return c ? (*c = nullptr, S_FALSE) : E_POINTER;
        return give(it->second, c);
    }
    HRESULT SetDragObjColl(IUnknown* c) override { return drag = c, S_OK; }
    HRESULT GetDragObjColl(IUnknown** c) override { return give(drag, c); }
    HRESULT SetCursor(IUnknown* c) override { return cursor = c, S_OK; }
    HRESULT GetCursor(IUnknown** c) override { return give(cursor, c); }
    // Draws the layers in ascending order and the collections after them. With layers 1 and 5 and
    // collection 0, layer 1 goes first, then 5, then the collection, so later output can cover
    // earlier. Results of single Draw calls do not stop the loop, and the drag and cursor objects
    // are not drawn here.
    HRESULT DrawVisualObjs(IQnGiDevice* d) override {
        if (!d) return E_POINTER;
        for (auto& [l, v] : layers)
            for (auto& o : v) o->Draw(d);
        for (auto& [t, c] : colls)
            for (const ComPtr<IQnDbObject>& o : qn::Items(c))
                if (o) o->Draw(d);
        return S_OK;
    }
};

// ---------------------------------------------------------------------------
class CDocument;

// The working state of one document: undo stack, selection, highlight, visual objects, device and
// current command. It is also a message target that records what arrives, and SessionMessages
// reads that record.
class CSession : public KObjectRoot, public IQnSession, public IQnDftSession, public IQnTarget {
public:
    IQnDocument* doc = nullptr;  // not held: the document holds the session
    ComPtr<IQnOperationStack> stack;
    ComPtr<CSelectionSet> selection{NewObject<CSelectionSet>()};
    ComPtr<IQnDbObjColl> highlight;
    ComPtr<CSessionFlag> flag{NewObject<CSessionFlag>()};
    ComPtr<CVisualManager> visual{NewObject<CVisualManager>()};
    ComPtr<IQnGiDevice> device;
    ComPtr<IUnknown> grip;
    ComPtr<IQnCommand> command;
    ComPtr<IQnTarget> parent;
    // Held references, in the order of registration.
    std::vector<ComPtr<IQnTarget>> children;
    bool enabled = true;
    std::vector<ReceivedMessage> log;
    // The observer captures a counted pointer to the selection and not the session itself. The
    // stack can be handed out and outlive the session; it then still reaches a valid selection,
    // and no ring of references arises between stack and session.
    CSession() {
        NewOperationStack(&stack);
        NewObjColl(std::addressof(highlight));
        // The selection follows every undo, redo and commit (what left the drawing leaves it).
        SetStackObserver(stack, [sel = ComPtr<CSelectionSet>(selection)] { sel->DropErased(); });
    }
    QN_BEGIN_INTERFACE_MAP(CSession)
        QN_INTERFACE_ENTRY(IQnSession)
        QN_INTERFACE_ENTRY(IQnDftSession)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY2(IDispatch, IQnSession)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetDocument(IQnDocument** d) override { return give(doc, d); }
    HRESULT GetOperationStack(IQnOperationStack** s) override { return give(stack, s); }
    HRESULT CreateTransaction(IQnTransaction** t) override {
        // Stays null when the document has gone or has no database yet; the transaction is then
        // requested with a null database.
        ComPtr<IQnDataBase> db;
        if (doc) doc->GetDataBase(&db);
        return NewTransaction(stack, db, t);
    }
    HRESULT GetTarget(IQnTarget** t) override { return give(static_cast<IQnTarget*>(this), t); }
    HRESULT GetCurrentCommand(IQnCommand** c) override { return give(command, c); }
    HRESULT SetCurrentCommand(IQnCommand* c) override { return command = c, S_OK; }
    HRESULT GetSelectionSet(IQnSelectionSet** s) override { return give(static_cast<IQnSelectionSet*>(selection.Get()), s); }
    HRESULT GetHighlightColl(IQnDbObjColl** c) override { return give(highlight, c); }
    HRESULT GetSessionFlag(IQnSessionFlag** f) override { return give(static_cast<IQnSessionFlag*>(flag.Get()), f); }
    HRESULT GetVisualManager(IQnVisualManager** m) override {
        return give(static_cast<IQnVisualManager*>(visual.Get()), m);
    }
    HRESULT GetGiDevice(IQnGiDevice** d) override { return give(device, d); }
    HRESULT SetGiDevice(IQnGiDevice* d) override { return device = d, S_OK; }
    HRESULT GetCurrentGrip(IUnknown** g) override { return give(grip, g); }
    HRESULT SetCurrentGrip(IUnknown* g) override { return grip = g, S_OK; }
    // IQnTarget: records what it receives.
    HRESULT get_Parent(IQnTarget** p) override { return give(parent, p); }
    HRESULT put_Parent(IQnTarget* p) override { return parent = p, S_OK; }
    HRESULT RegisterChild(IQnTarget* c) override {
        if (!c) return E_POINTER;
        // Not checked for duplicates: a child registered twice has to be unregistered twice.
        return qn::ComGuard([&] { children.emplace_back(c); });
    }
    HRESULT UnregisterChild(IQnTarget* c) override {
        for (auto it = children.begin(); it != children.end(); ++it)
            if (it->Get() == c) {
                children.erase(it);
                return S_OK;
            }
        return S_FALSE;
    }
    HRESULT EnableTarget() override { return enabled = true, S_OK; }
    HRESULT DisableTarget() override { return enabled = false, S_OK; }
    HRESULT RespondMessage(IQnMessage* m, IQnTarget*, LONG* result) override {
        if (!m) return E_POINTER;
        return qn::ComGuard([&] {
            // Copies the message field by field, so the record does not depend on the message
            // object afterwards. The sender is not recorded.
            ReceivedMessage r{};
            m->get_Message(&r.number);
            m->get_wParam(&r.wParam);
            m->get_lParam(&r.lParam);
            qn::Bstr s;
            m->get_sParam(s.Out());
            r.sParam = s.Str();
            log.push_back(std::move(r));
            // Set after the record is stored, so a message is not reported as handled if storing
            // it throws. Callers may pass null when they need no answer.
            if (result) *result = QNMSGRET_Handled;
        });
    }
};

// Joins a database, a session and a template under one path name. It holds all three, while its
// link to the server and the session's link back to it are plain pointers that have to be cleared
// when either end goes.
class CDocument : public KObjectRoot, public IQnDocument {
public:
    // Cleared by CloseDocument and ResetServer, since callers may keep the document longer than
    // the server does.
    IQnServer* server = nullptr;  // not held
    ComPtr<IQnDataBase> db;
    ObjectPtr<CSession> session{NewObject<CSession>()};
    ComPtr<IQnTemplate> tmpl;
    std::wstring path;
    CDocument() { session->doc = this; }
    // Someone may still hold the session; its GetDocument must not hand out a destroyed document.
    ~CDocument() { session->doc = nullptr; }
    QN_BEGIN_INTERFACE_MAP(CDocument)
        QN_INTERFACE_ENTRY(IQnDocument)
        QN_INTERFACE_ENTRY2(IDispatch, IQnDocument)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetServer(IQnServer** s) override { return give(server, s); }
    HRESULT GetDataBase(IQnDataBase** d) override { return give(db, d); }
    HRESULT SetDataBase(IQnDataBase* d) override { return db = d, S_OK; }
    HRESULT GetSession(IQnSession** s) override { return give(static_cast<IQnSession*>(session.Get()), s); }
    HRESULT GetTemplate(IQnTemplate** t) override { return give(tmpl, t); }
    HRESULT GetPathName(BSTR* p) override { return qn::Bstr::CopyOut(path, p); }
    HRESULT SetPathName(BSTR p) override {
        return qn::ComGuard([&] { path = wstr(p); });
    }
    HRESULT SaveAs(BSTR p) override {
        if (!db) return E_UNEXPECTED;
        HRESULT hr = db->Save(p);
        // The path name changes only after the save has succeeded, so a failed save leaves the
        // document under its old name.
        if (FAILED(hr)) return hr;
        HRESULT named = SetPathName(p);
        // Passes on the save's own success code, not merely S_OK, unless storing the name failed.
        return FAILED(named) ? named : hr;
    }
    HRESULT Open(BSTR p) override {
        if (!db) return E_UNEXPECTED;
        HRESULT hr = db->Load(p);
        if (SUCCEEDED(hr)) {
            // The undo steps refer to the content just replaced. They are cleared only after a
            // successful load, so a refused file leaves undo as it was.
            session->stack->Clear();
            HRESULT named = SetPathName(p);
            if (FAILED(named)) return named;
        }
        return hr;
    }
};

// ---------------------------------------------------------------------------
class CPathMng : public KObjectRoot, public IQnPathMng {
public:
    // The folder that all returned paths start with. SetRootPath stores it without trailing
    // slashes, because the getters add their own.
    std::wstring root = L"/tmp/qn-root";
    QN_BEGIN_INTERFACE_MAP(CPathMng)
        QN_INTERFACE_ENTRY(IQnPathMng)
        QN_INTERFACE_ENTRY2(IDispatch, IQnPathMng)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    static const wchar_t* Folder(const std::wstring& key) {
        // Root keys and folder keys share one table, so Folder does not tell them apart. The
        // comparison is exact, and an unknown key gives null, which callers turn into
        // E_INVALIDARG.
        static const std::pair<const wchar_t*, const wchar_t*> table[] = {
            {L"QnPathSupport", L"Support"}, {L"QnPathFont", L"Fonts"}, {L"QnPathRes", L"Resources"},
            {L"QnPathTemp", L"Temp"},       {L"QnPathData", L"Data"},  {L"QnPathWork", L"Work"},
            {L"QnRootAppData", L"AppData"},
            {L"QnRootLocalAppData", L"LocalAppData"}};
        for (auto& [k, f] : table)
            if (key == k) return f;
        return nullptr;
    }
    HRESULT SetRootPath(BSTR r) override {
        return qn::ComGuard([&] {
            // Trailing slashes are cut: "/data/qn//" becomes "/data/qn". A lone "/" is kept, as
            // the loop stops at one character, and empty text is refused with the old root left in
            // place.
            std::wstring s = wstr(r);
            while (s.size() > 1 && s.back() == L'/') s.pop_back();
            if (s.empty()) return E_INVALIDARG;
            root = s;
            return S_OK;
        });
    }
    HRESULT GetRootPath(BSTR* r) override { return qn::Bstr::CopyOut(root, r); }
    HRESULT GetLocalFullPath(BSTR key, BSTR* p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        return qn::ComGuard([&] {
            // With the default root, the key QnPathFont gives /tmp/qn-root/Fonts. Nothing is
            // created on disk.
            const wchar_t* f = Folder(wstr(key));
            if (!f) return E_INVALIDARG;
            return qn::Bstr::CopyOut(root + L"/" + f, p);
        });
    }
    HRESULT GetFullPath(BSTR rootKey, BSTR key, BSTR* p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        return qn::ComGuard([&] {
            // Puts the root key's folder between root and target: QnRootAppData with QnPathFont
            // gives /tmp/qn-root/AppData/Fonts. Both keys must be known.
            const wchar_t* r = Folder(wstr(rootKey));
            const wchar_t* f = Folder(wstr(key));
            if (!r || !f) return E_INVALIDARG;
            return qn::Bstr::CopyOut(root + L"/" + r + L"/" + f, p);
        });
    }
    HRESULT EnsurePath(BSTR rootKey, BSTR key) override {
        return qn::ComGuard([&] {
            qn::Bstr p;
            // A null root key selects the short form without the middle folder.
            HRESULT hr = rootKey ? GetFullPath(rootKey, key, p.Out()) : GetLocalFullPath(key, p.Out());
            if (FAILED(hr)) return hr;
            std::error_code ec;
            // Creates missing parents too. A folder that already exists sets no error, so the call
            // can be repeated; the error_code form reports file system failures without throwing.
            std::filesystem::create_directories(std::filesystem::path(ToUtf8(p.Str())), ec);
            return ec ? E_FAIL : S_OK;
        });
    }
};

// Keeps the state of the user interface in memory: command key numbers, which elements are shown,
// and named text values per part. A part is a single bit, so one mask can select several parts to
// save, load or reset. The values can be written to a text file, one per line, and read back.
class CUIManager : public KObjectRoot, public IQnUIManager {
public:
    std::map<std::wstring, LONG> keys;
    // Holds only elements that were set; IsUIElementShow reports others as shown.
    std::map<std::pair<LONG, std::wstring>, bool> shown;
    // SetStateValue and LoadState store under single-bit keys, which the mask tests in saving and
    // resetting rely on.
    std::map<LONG, std::map<std::wstring, std::wstring>> state;  // part bit -> values
    LONG fileState = 1;
    std::vector<ReceivedMessage> log;
    ComPtr<IQnTarget> parent;
    QN_BEGIN_INTERFACE_MAP(CUIManager)
        QN_INTERFACE_ENTRY(IQnUIManager)
        QN_INTERFACE_ENTRY(IQnTarget)
        QN_INTERFACE_ENTRY2(IDispatch, IQnUIManager)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetResIDFromCmdKey(BSTR k, LONG* id) override {
        if (!id) return E_POINTER;
        *id = 0;
        return qn::ComGuard([&] {
            auto it = keys.find(wstr(k));
            // An unknown key gives S_FALSE and the number 0.
            if (it == keys.end()) return S_FALSE;
            *id = it->second;
            return S_OK;
        });
    }
    HRESULT RegisterCmdKey(BSTR k, LONG id) override {
        // Registering a key again replaces its number.
        return qn::ComGuard([&] { keys[wstr(k)] = id; });
    }
    HRESULT IsUIElementShow(LONG t, BSTR n, VARIANT_BOOL* s) override {
        if (!s) return E_POINTER;
        return qn::ComGuard([&] {
            // Looked up by type and name together, so equal names of different types do not clash.
            auto it = shown.find({t, wstr(n)});
            *s = vb(it == shown.end() ? true : it->second);
        });
    }
    HRESULT ShowUIElement(LONG t, BSTR n, VARIANT_BOOL s) override {
        return qn::ComGuard([&] { shown[{t, wstr(n)}] = s != 0; });
    }
    // Tab and newline separate fields and lines in the file, so they must not occur inside a key
    // or value. The backslash is doubled, otherwise a text that really contains a backslash
    // followed by t would come back as a tab. Working on UTF-8 bytes is fine, as no part of a
    // multi-byte character equals one of these three.
    static std::string Esc(const std::wstring& w) {
        std::string s = ToUtf8(w), r;
        for (char c : s) {
            if (c == '\\') r += "\\\\";
            else if (c == '\t') r += "\\t";
            else if (c == '\n') r += "\\n";
            else r += c;
        }
        return r;
    }
    // Reverses Esc. A backslash at the end or before any other character makes it fail, and out is
    // written only when the whole text was valid.
    static bool Unesc(const std::string& s, std::wstring* out) {
        std::string r;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\\') {
                r += s[i];
                continue;
            }
            // Steps onto the character after the backslash; the loop's own increment then passes
            // it.
            if (++i >= s.size()) return false;
            if (s[i] == '\\') r += '\\';
            else if (s[i] == 't') r += '\t';
            else if (s[i] == 'n') r += '\n';
            else return false;
        }
        *out = FromUtf8(r);
        return true;
    }
    HRESULT SaveUIState(BSTR path, LONG mask) override {
        if (!path) return E_POINTER;
        return qn::ComGuard([&] { return SaveState(path, mask); });
    }
    HRESULT SaveState(BSTR path, LONG mask) {
        // Binary mode keeps the line ends as plain newlines on every platform, which the exact
        // header test in LoadState needs.
        std::ofstream f(ToUtf8(wstr(path)), std::ios::binary | std::ios::trunc);
        if (!f) return STG_E_ACCESSDENIED;
        f << "QNUISTATE 1\n";
        for (auto& [part, vals] : state) {
            // With mask 5, parts 1 and 4 are written and part 2 is skipped.
            if (!(part & mask)) continue;
            // The part number is decimal. Part 4 with key Width and value 200 becomes 4, a tab,
            // Width, a tab, 200.
            for (auto& [k, v] : vals) f << part << '\t' << Esc(k) << '\t' << Esc(v) << '\n';
        }
        return f.good() ? S_OK : STG_E_WRITEFAULT;
    }
    HRESULT LoadUIState(BSTR path, LONG mask) override {
        if (!path) return E_POINTER;
        return qn::ComGuard([&] { return LoadState(path, mask); });
    }
    HRESULT LoadState(BSTR path, LONG mask) {
        std::ifstream f(ToUtf8(wstr(path)), std::ios::binary);
        if (!f) return STG_E_FILENOTFOUND;
        std::string line;
        // The first line must match exactly; even a carriage return at its end makes the file
        // refused.
        if (!std::getline(f, line) || line != "QNUISTATE 1") return E_FAIL;
        // The file is collected here first and reaches state only after its last line was
        // accepted, so a bad file changes nothing.
        std::map<LONG, std::map<std::wstring, std::wstring>> read;
        size_t lines = 0;
        while (std::getline(f, line)) {
            // Bounds the work and memory a file can demand: at most 1000000 lines after the
            // header, each up to 65536 bytes.
            if (++lines > 1000000 || line.size() > 65536) return E_FAIL;
            size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
            if (b == std::string::npos) return E_FAIL;
            char* end = nullptr;
            long part = std::strtol(line.c_str(), &end, 10);
            // The number must fill the whole first field, so "4x" fails, and it must be a single
            // bit: 4 & 3 is 0 and passes, 6 & 5 is 4 and is refused.
            if (end != line.c_str() + a || part <= 0 || (part & (part - 1))) return E_FAIL;
            std::wstring k, v;
            if (!Unesc(line.substr(a + 1, b - a - 1), &k) || !Unesc(line.substr(b + 1), &v)) return E_FAIL;
            // If a key occurs twice in one part, the later line wins.
            read[static_cast<LONG>(part)][k] = v;
        }
        // Each part in the mask ends up as the file has it, and is removed if the file lacks it.
        // With mask 3 and a file holding only part 1, part 1 is replaced, part 2 is erased and
        // part 4 stays.
        for (LONG bit = 1; bit != 0 && bit <= 0x40000000; bit <<= 1) {
            if (!(mask & bit)) continue;
            auto it = read.find(bit);
            if (it == read.end()) state.erase(bit);
            else state[bit] = it->second;
        }
        return S_OK;
    }
    HRESULT RestoreUIState(LONG mask) override {
        // Forgets the values of the selected parts; no file is read. erase returns the next
        // element, so the iterator stays valid.
        for (auto it = state.begin(); it != state.end();)
            it = (it->first & mask) ? state.erase(it) : std::next(it);
        return S_OK;
    }
    HRESULT GetFileUIState(LONG* f) override { return f ? (*f = fileState, S_OK) : E_POINTER; }
    HRESULT PutFileUIState(LONG f) override { return fileState = f, S_OK; }
    // Isolates the lowest set bit: 12 gives 4, 6 gives 2, and 0 stays 0.
    static LONG LowBit(LONG m) { return m & -m; }
    HRESULT GetStateValue(LONG part, BSTR n, BSTR* v) override {
        if (!v) return E_POINTER;
        *v = nullptr;
        return qn::ComGuard([&] {
            // If part has several bits, only the lowest is looked up, the same one SetStateValue
            // would have used.
            auto p = state.find(LowBit(part));
            if (p == state.end()) return S_FALSE;
            auto it = p->second.find(wstr(n));
            if (it == p->second.end()) return S_FALSE;
            return qn::Bstr::CopyOut(it->second, v);
        });
    }
    HRESULT SetStateValue(LONG part, BSTR n, BSTR v) override {
        // Zero has no lowest bit and thus names no part. Storing under one bit also keeps the
        // saved file readable, since LoadState refuses other part numbers.
        if (!LowBit(part)) return E_INVALIDARG;
        return qn::ComGuard([&] { state[LowBit(part)][wstr(n)] = wstr(v); });
    }
    HRESULT get_Parent(IQnTarget** p) override { return give(parent, p); }
    HRESULT put_Parent(IQnTarget* p) override { return parent = p, S_OK; }
    // Children and enabling are accepted without effect; only messages are recorded.
    HRESULT RegisterChild(IQnTarget*) override { return S_OK; }
    HRESULT UnregisterChild(IQnTarget*) override { return S_OK; }
    HRESULT EnableTarget() override { return S_OK; }
    HRESULT DisableTarget() override { return S_OK; }
    HRESULT RespondMessage(IQnMessage* m, IQnTarget*, LONG* result) override {
        if (!m) return E_POINTER;
        return qn::ComGuard([&] {
            // Records the number and both numeric parameters; unlike the session's record, sParam
            // stays empty.
            ReceivedMessage r{};
            m->get_Message(&r.number);
            m->get_wParam(&r.wParam);
            m->get_lParam(&r.lParam);
            log.push_back(r);
            if (result) *result = QNMSGRET_Handled;
        });
    }
};

class CServer;
class CExternalApp : public KObjectRoot, public IQnExternalApp {
public:
    // Not held, as the server holds this object. The server's destructor clears it, so an object
    // kept longer answers with no document.
    IQnServer* server = nullptr;
    QN_BEGIN_INTERFACE_MAP(CExternalApp)
        QN_INTERFACE_ENTRY(IQnExternalApp)
        QN_INTERFACE_ENTRY2(IDispatch, IQnExternalApp)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetMainWnd(HWND* w) override { return w ? (*w = MainWindow(), S_OK) : E_POINTER; }
    // One handle for the whole process, kept in a static so that SetMainWindow works before any
    // server exists.
    static HWND& MainWindow() {
        static HWND h = nullptr;
        return h;
    }
    HRESULT GetActiveDocument(IQnDocument** d) override {
        if (!d) return E_POINTER;
        *d = nullptr;
        // Without a server the answer is S_OK with null.
        return server ? server->GetActiveDocument(d) : S_OK;
    }
    HRESULT get_ProductName(BSTR* b) override { return qn::Bstr::CopyOut(L"Qarn Draft", b); }
    HRESULT get_Version(BSTR* b) override { return qn::Bstr::CopyOut(L"1.0", b); }
};

// Owns the open documents and the path, user interface and application objects. Documents and the
// application object point back to it without holding it, so it must clear those links before it
// lets go of them.
class CServer : public KObjectRoot, public IQnServer {
public:
    std::vector<ComPtr<IQnDocument>> docs;
    // A plain pointer, valid because docs holds the document; CloseDocument and ResetServer reset
    // it along with docs. A document set from outside should therefore be one of this server's.
    IQnDocument* active = nullptr;
    ComPtr<CPathMng> paths{NewObject<CPathMng>()};
    ComPtr<CUIManager> ui{NewObject<CUIManager>()};
    ComPtr<CExternalApp> app{NewObject<CExternalApp>()};
    CServer() { app->server = this; }
    ~CServer() { app->server = nullptr; }
    QN_BEGIN_INTERFACE_MAP(CServer)
        QN_INTERFACE_ENTRY(IQnServer)
        QN_INTERFACE_ENTRY2(IDispatch, IQnServer)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT GetActiveDocument(IQnDocument** d) override { return give(active, d); }
    HRESULT SetActiveDocument(IQnDocument* d) override { return active = d, S_OK; }
    HRESULT GetUIManager(IQnUIManager** m) override { return give(static_cast<IQnUIManager*>(ui.Get()), m); }
    HRESULT GetPathMng(IQnPathMng** m) override { return give(static_cast<IQnPathMng*>(paths.Get()), m); }
    HRESULT GetExternalApp(IUnknown** a) override { return give(static_cast<IQnExternalApp*>(app.Get()), a); }
    HRESULT CreateDocument(IQnTemplate* t, IQnDocument** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return qn::ComGuard([&] { return NewDocument(t, out); });
    }
    // Builds the document completely before the server learns of it. If the database cannot be
    // created or initialised, docs and active stay as they were and the local pointer frees the
    // unfinished document.
    HRESULT NewDocument(IQnTemplate* t, IQnDocument** out) {
        ComPtr<CDocument> d(NewObject<CDocument>());
        d->server = this;
        // Without a template given, the document gets a standard one of its own.
        if (t) d->tmpl = t;
        else CreateTemplate(&d->tmpl);
        ComPtr<IUnknown> u;
        HRESULT hr = NewDraftDatabase(&u);
        if (FAILED(hr)) return hr;
        d->db = QueryTo<IQnDataBase>(u.Get());
        hr = d->db->Init();
        if (FAILED(hr)) return hr;
        docs.emplace_back(static_cast<IQnDocument*>(d.Get()));
        // The newest document becomes the active one.
        active = d.Get();
        return give(static_cast<IQnDocument*>(d.Get()), out);
    }
    HRESULT GetDocumentCount(LONG* n) override { return n ? (*n = static_cast<LONG>(docs.size()), S_OK) : E_POINTER; }
    HRESULT CloseDocument(IQnDocument* d) override {
        for (auto it = docs.begin(); it != docs.end(); ++it)
            if (it->Get() == d) {
                // Done before the erase, which may release the last reference. No other document
                // is made active in its place.
                if (active == d) active = nullptr;
                // The cast holds because NewDocument, which creates CDocument objects, is what
                // fills docs.
                auto* cd = static_cast<CDocument*>(d);
                cd->server = nullptr;
                // d may be destroyed by this line and is not used after it.
                docs.erase(it);
                return S_OK;
            }
        return S_FALSE;
    }
};

// Holds the one server of the process; it stays empty until GetServer first needs it.
static ComPtr<IQnServer>& TheServer() {
    static ComPtr<IQnServer> s;
    return s;
}

}  // namespace detail

using namespace detail;

HRESULT GetServer(IQnServer** s) {
    if (!s) return E_POINTER;
    *s = nullptr;
    return qn::ComGuard([&] {
        // The server is made on the first call, and again on the first call after ResetServer.
        if (!TheServer()) TheServer() = ComPtr<IQnServer>(static_cast<IQnServer*>(NewObject<CServer>()));
        return give(TheServer(), s);
    });
}

void SetMainWindow(HWND window) { CExternalApp::MainWindow() = window; }

void ResetServer() {
    if (auto* s = static_cast<CServer*>(TheServer().Get())) {
        // Callers may still hold documents, so their links to the server are cut before it is
        // released.
        for (auto& d : s->docs) static_cast<CDocument*>(d.Get())->server = nullptr;
        s->docs.clear();
        s->active = nullptr;
    }
    // Drops this reference only; a server that a caller still holds lives on, without documents.
    TheServer() = nullptr;
    ResetGlobals();
}

HRESULT CreateCmdAccount(const wchar_t* id, const wchar_t* caption, REFCLSID clsid, const wchar_t* progid,
                         IQnCmdAccount** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&] {
        ComPtr<CCmdAccount> a(NewObject<CCmdAccount>());
        // A std::wstring cannot be built from a null pointer, so missing texts become empty ones.
        a->id = id ? id : L"";
        a->caption = caption ? caption : L"";
        a->clsid = clsid;
        a->progid = progid ? progid : L"";
        *out = a.Detach();
    });
}

// Fills a template with one configuration of each standard sort and the default environment. The
// template reaches the caller only at the end, by Detach, so a throw on the way frees it and
// leaves out untouched.
static HRESULT NewTemplate(IQnTemplate** out) {
    ComPtr<CTemplate> t(NewObject<CTemplate>());
    // Appends at the tail, so the order of the blocks below is the order in which
    // GetConfigurations lists them.
    auto addCfg = [&](IUnknown* c) { t->configs->AddTail(c, nullptr); };
    ComPtr<IQnCfgDraft> d;
    CreateCfgDraft(&d);
    addCfg(d);
    ComPtr<IQnCfgSwitch> sw;
    CreateCfgSwitch(&sw);
    addCfg(sw);
    ComPtr<IQnCfgSelect> sel;
    CreateCfgSelect(&sel);
    addCfg(sel);
    ComPtr<IQnCfgInteractStyle> is;
    CreateCfgInteractStyle(&is);
    addCfg(is);
    ComPtr<IQnCfgUcsIcon> ui;
    CreateCfgUcsIcon(&ui);
    addCfg(ui);
    ComPtr<IQnCfgFileAttribute> fa;
    CreateCfgFileAttribute(&fa);
    addCfg(fa);
    ComPtr<IQnCfgGroupSelect> gs;
    CreateCfgGroupSelect(&gs);
    addCfg(gs);
    ComPtr<IQnCfgCodePage> cp;
    CreateCfgCodePage(&cp);
    addCfg(cp);
    ComPtr<IQnEnvironment> env;
    // Uses the name that GetDefaultEnvironment searches for. The pointer returned in env is not
    // needed further and is released at the end.
    t->AddEnvironment(qn::Bstr(L"ID_DFT_TMPL_DEFAULT_ENV").Get(), &env);
    *out = t.Detach();
    return S_OK;
}

HRESULT CreateTemplate(IQnTemplate** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return qn::ComGuard([&] { return NewTemplate(out); });
}

// Returns a copy of the log, so the caller can keep it while the session goes on recording. A
// session of another class, or null, gives an empty list.
std::vector<ReceivedMessage> SessionMessages(IQnSession* s) {
    if (auto* c = dynamic_cast<CSession*>(s)) return c->log;
    return {};
}
void ClearSessionMessages(IQnSession* s) {
    // Clears the session's own log and not copies taken earlier; other implementations of
    // IQnSession are ignored.
    if (auto* c = dynamic_cast<CSession*>(s)) c->log.clear();
}

}  // namespace qn::kernel
