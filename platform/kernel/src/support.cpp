// The support services of qn/kernel/support.h: identifiers of a database's objects, the
// product folders and the PDF password manager.
#include "qn/kernel/support.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "objects.h"
#include "qn/comapi.h"
#include "qn/kernel/database.h"
#include "qn/kernel/document.h"
#include "qn/os/paths.h"
#include "qn/os/pdf.h"

#include <unordered_map>

using namespace qn::kernel::detail;

// --- identifiers -----------------------------------------------------------------------
bool PID::JudgeStatus(DWORD bits) const {
    // Every bit asked for must be set: bits 0x3 against a status of 0x1 gives false. A null or
    // unknown id also gives false.
    DbCore* c = id ? FindPID(id) : nullptr;
    return c && (c->status_ & bits) == bits;
}

CPIDManager CPIDManager::GetDbPIDMgr(IQnDataBase* db) { return CPIDManager(db); }

PID CPIDManager::GetSelfPID(IQnDbObject* obj) {
    DbCore* c = Core(obj);
    return c ? PID{c->pid_, c->Self()} : PID{};
}

namespace {
// The database a core belongs to, compared as the database object itself.
bool InDatabase(DbCore& c, IQnDataBase* db) {
    if (!c.db_ || !db) return false;
    // One object can have different pointers for its different interfaces; COM guarantees a stable
    // pointer only for IUnknown, so both sides are reduced to that before comparing.
    return QueryTo<IUnknown>(c.db_).Get() == QueryTo<IUnknown>(db).Get();
}
}  // namespace

std::vector<PID> CPIDManager::GetPIDs() const {
    std::vector<PID> out;
    if (!db_) return out;
    // The walk can meet cores of other databases, so each one is tested.
    ForEachCore([&](DbCore& c) {
        if (InDatabase(c, db_)) out.push_back({c.pid_, c.Self()});
    });
    // Callers get ascending ids, whatever order the walk took.
    std::sort(out.begin(), out.end(), [](const PID& a, const PID& b) { return a.id < b.id; });
    return out;
}

void CPIDManager::ClearAllStatus(DWORD bits) const {
    if (!db_) return;
    ForEachCore([&](DbCore& c) {
        // Only the named bits go: 0x7 with bits 0x2 becomes 0x5.
        if (InDatabase(c, db_)) c.status_ &= ~bits;
    });
}

// The object itself may turn up among its dependents and does not count. False also stands for a
// query that failed, not only for no dependents.
bool CPIDManager::IsDependByOtherObjs(IQnDbObject* obj) const {
    auto draft = QueryTo<IQnDbDraft>(db_);
    ComPtr<IQnDbObjColl> deps;
    if (!draft || !obj || FAILED(NewObjColl(std::addressof(deps)))) return false;
    if (FAILED(draft->FillDependents(obj, QNSTATUS_LIVE, deps))) return false;
    for (const ComPtr<IQnDbObject>& o : qn::Items(deps))
        if (o && o.Get() != obj) return true;
    return false;
}

// --- folders ---------------------------------------------------------------------------
namespace {

BOOL CopyOut(const std::wstring& s, wchar_t* buffer, DWORD size) {
    // The size counts characters with the terminator, so "abc" needs 4. A text that does not fit
    // leaves the buffer untouched instead of being cut short.
    if (!buffer || size == 0 || s.size() + 1 > size) return FALSE;
    std::copy(s.begin(), s.end(), buffer);
    buffer[s.size()] = 0;
    return TRUE;
}

ComPtr<IQnPathMng> PathManager() {
    ComPtr<IQnServer> server;
    ComPtr<IQnPathMng> paths;
    if (SUCCEEDED(qn::kernel::GetServer(&server)) && server) server->GetPathMng(&paths);
    return paths;
}

}  // namespace

BOOL QnGetRootPathW(wchar_t* buffer, DWORD size) {
    auto paths = PathManager();
    qn::Bstr root;
    if (!paths || FAILED(paths->GetRootPath(root.Out()))) return FALSE;
    return CopyOut(root.Str(), buffer, size);
}

BOOL GetStdWorkPathW(wchar_t* buffer, DWORD size) {
    auto paths = PathManager();
    if (!paths) return FALSE;
    const qn::Bstr rootKey(L"QnRootLocalAppData"), key(L"QnPathWork");
    qn::Bstr folder;
    if (FAILED(paths->GetFullPath(rootKey.Get(), key.Get(), folder.Out()))) return FALSE;
    // The path is handed out only after this call succeeds. A buffer too small is found later, so
    // FALSE can come back with this step already done.
    if (FAILED(paths->EnsurePath(rootKey.Get(), key.Get()))) return FALSE;
    return CopyOut(folder.Str(), buffer, size);
}

namespace qn::kernel::detail {

// --- the PDF password manager ---------------------------------------------------------------
namespace {

constexpr int kPasswordAttempts = 3;

// Passwords that opened files, by canonical path; wiped when forgotten.
struct PasswordStore {
    // Guards both the prompt and the known passwords.
    std::mutex lock;
    qn::kernel::PdfPasswordPrompt prompt;
    std::unordered_map<std::wstring, std::string> known;
    static void Wipe(std::string& s) {
        // Writing through volatile keeps the compiler from dropping stores to a string that is
        // about to be cleared.
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
        s.clear();
    }
    // Takes no lock itself: ForgetPdfPasswords already holds it, and a std::mutex must not be
    // locked twice by one thread.
    void Forget() {
        for (auto& [path, pw] : known) Wipe(pw);
        known.clear();
    }
    ~PasswordStore() { Forget(); }
};
PasswordStore& Passwords() {
    static PasswordStore store;
    return store;
}

}  // namespace

// Holds no state of its own; all instances share the one PasswordStore, so a password typed
// through one serves the others.
class CPdfPwdManager : public KObjectRoot, public IQnPdfPwdManager {
public:
    QN_BEGIN_INTERFACE_MAP(CPdfPwdManager)
        QN_INTERFACE_ENTRY(IQnPdfPwdManager)
        QN_INTERFACE_ENTRY2(IDispatch, IQnPdfPwdManager)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL
    HRESULT OpenDocument(BSTR path, LONG, void** document) override {
        if (!document) return E_POINTER;
        *document = nullptr;
        if (!path) return E_INVALIDARG;
        return qn::ComGuard([&] {
            *document = Open(std::wstring(qn::BstrView(path)));
            return S_OK;   // a null handle: the file does not open (FPDF_GetLastError says why)
        });
    }

private:
    // Tries the file without a password, then with the remembered one, then asks the prompt up to
    // kPasswordAttempts times.
    static FPDF_DOCUMENT Open(const std::wstring& path) {
        const std::string file = qn::os::NativePath(path);
        FPDF_DOCUMENT doc = FPDF_LoadDocument(file.c_str(), nullptr);
        // Only a password error leads on to the store and the prompt; any other failure ends here.
        if (doc || FPDF_GetLastError() != FPDF_ERR_PASSWORD) return doc;
        const std::wstring key = qn::os::PathCanonicalize(path);
        PasswordStore& store = Passwords();
        qn::kernel::PdfPasswordPrompt prompt;
        {
            // Held while the remembered password is in use, so that ForgetPdfPasswords cannot wipe
            // it during the load.
            std::lock_guard<std::mutex> g(store.lock);
            if (auto it = store.known.find(key); it != store.known.end()) {
                if ((doc = FPDF_LoadDocument(file.c_str(), it->second.c_str()))) return doc;
                // The remembered password no longer opens the file, so it is dropped before the
                // user is asked.
                PasswordStore::Wipe(it->second);
                store.known.erase(it);
            }
            // Copied so that the prompt runs with the lock released; it may wait long on the user
            // or call back into functions that take the lock.
            prompt = store.prompt;
        }
        if (!prompt) return nullptr;
        for (int attempt = 1; attempt <= kPasswordAttempts; ++attempt) {
            std::wstring typed;
            // The prompt sees attempts 1, 2 and 3, and can tell a first question from a repeat.
            // Returning false gives up at once.
            if (!prompt(path, attempt, &typed)) return nullptr;
            std::string bytes = qn::ToUtf8(typed);
            for (auto& c : typed) c = 0;
            doc = FPDF_LoadDocument(file.c_str(), bytes.c_str());
            if (doc) {
                std::lock_guard<std::mutex> g(store.lock);
                // Stored only after it has opened the file, under the canonical path, so another
                // spelling of the same path can find it.
                store.known[key] = std::move(bytes);
                return doc;
            }
            PasswordStore::Wipe(bytes);
            // Another password would not cure a different error, so the remaining attempts are
            // skipped.
            if (FPDF_GetLastError() != FPDF_ERR_PASSWORD) return nullptr;
        }
        return nullptr;
    }
};

HRESULT CreatePdfPwdManager(IUnknown** out) {
    IQnPdfPwdManager* m = nullptr;
    HRESULT hr = make<CPdfPwdManager>(&m);
    *out = m;
    return hr;
}

}  // namespace qn::kernel::detail

namespace qn::kernel {
// An empty prompt turns asking off. An open that has already copied the earlier prompt finishes
// with that one.
void SetPdfPasswordPrompt(PdfPasswordPrompt prompt) {
    auto& store = detail::Passwords();
    std::lock_guard<std::mutex> g(store.lock);
    store.prompt = std::move(prompt);
}
// The prompt stays set, so the next open of a protected file asks again.
void ForgetPdfPasswords() {
    auto& store = detail::Passwords();
    std::lock_guard<std::mutex> g(store.lock);
    store.Forget();
}
}  // namespace qn::kernel
