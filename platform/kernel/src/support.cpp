// The support services of qn/kernel/support.h: identifiers of a database's objects, the
// product folders, the font library on fontconfig and the PDF password manager.
#include "qn/kernel/support.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "objects.h"
#include "qn/comapi.h"
#include "qn/kernel/database.h"
#include "qn/kernel/document.h"
#include "qn/os/pdf.h"

using namespace qn::kernel::detail;

// --- identifiers -----------------------------------------------------------------------
bool PID::JudgeStatus(DWORD bits) const {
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
    return QueryTo<IUnknown>(c.db_).Get() == QueryTo<IUnknown>(db).Get();
}
}  // namespace

std::vector<PID> CPIDManager::GetPIDs() const {
    std::vector<PID> out;
    if (!db_) return out;
    ForEachCore([&](DbCore& c) {
        if (InDatabase(c, db_)) out.push_back({c.pid_, c.Self()});
    });
    std::sort(out.begin(), out.end(), [](const PID& a, const PID& b) { return a.id < b.id; });
    return out;
}

void CPIDManager::ClearAllStatus(DWORD bits) const {
    if (!db_) return;
    ForEachCore([&](DbCore& c) {
        if (InDatabase(c, db_)) c.status_ &= ~bits;
    });
}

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
    if (FAILED(paths->EnsurePath(rootKey.Get(), key.Get()))) return FALSE;
    return CopyOut(folder.Str(), buffer, size);
}

namespace qn::kernel::detail {

// --- the font library ----------------------------------------------------------------------
std::wstring Folded(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

class CFontLib : public KObjectRoot, public IQnFontLib {
public:
    QN_BEGIN_INTERFACE_MAP(CFontLib)
        QN_INTERFACE_ENTRY(IQnFontLib)
        QN_INTERFACE_ENTRY2(IDispatch, IQnFontLib)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    // The families fontconfig knows, each once, in the order of their names without case.
    CFontLib() {
        FcPattern* all = FcPatternCreate();
        FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, nullptr);
        FcFontSet* set = all && os ? FcFontList(nullptr, all, os) : nullptr;
        std::map<std::wstring, std::wstring> byFolded;
        for (int i = 0; set && i < set->nfont; ++i) {
            FcBool outline = FcFalse;
            FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline);
            FcChar8* family = nullptr;
            if (!outline || FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family)
                continue;
            std::wstring name = qn::FromUtf8(reinterpret_cast<const char*>(family));
            byFolded.emplace(Folded(name), name);
        }
        for (auto& [k, v] : byFolded) fonts_.push_back(v);
        if (set) FcFontSetDestroy(set);
        if (os) FcObjectSetDestroy(os);
        if (all) FcPatternDestroy(all);
        defaultFont_ = MatchFamily("sans-serif");
        if (defaultFont_.empty() && !fonts_.empty()) defaultFont_ = fonts_.front();
    }

    HRESULT GetFontCount(LONG cls, LONG* n) override {
        if (!n) return E_POINTER;
        *n = cls == QNFONTCLASS_OUTLINE ? static_cast<LONG>(fonts_.size()) : 0;
        return cls == QNFONTCLASS_OUTLINE || cls == QNFONTCLASS_SHAPE ? S_OK : E_INVALIDARG;
    }
    HRESULT GetFontKey(LONG cls, LONG i, BSTR* key) override {
        if (!key) return E_POINTER;
        *key = nullptr;
        if (cls != QNFONTCLASS_OUTLINE || i < 0 || i >= static_cast<LONG>(fonts_.size())) return E_INVALIDARG;
        return qn::Bstr::CopyOut(fonts_[static_cast<std::size_t>(i)], key);
    }
    // The key is the family; its display name the family as the library spells it.
    HRESULT GetDisplayName(BSTR key, BSTR* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        return qn::ComGuard([&] {
            const std::wstring* f = Find(qn::ToWString(key));
            HRESULT hr = qn::Bstr::CopyOut(f ? *f : std::wstring(), name);
            return FAILED(hr) ? hr : f ? S_OK : S_FALSE;
        });
    }
    HRESULT GetKeyOfDisplayName(BSTR name, BSTR* key) override { return GetDisplayName(name, key); }
    HRESULT GetDefaultFont(BSTR* key) override { return qn::Bstr::CopyOut(defaultFont_, key); }
    HRESULT get_SubstituteMissing(LONG* on) override { return on ? (*on = substitute_, S_OK) : E_POINTER; }
    HRESULT put_SubstituteMissing(LONG on) override {
        substitute_ = on ? 1 : 0;
        return S_OK;
    }

private:
    const std::wstring* Find(const std::wstring& key) const {
        const std::wstring k = Folded(key);
        for (auto& f : fonts_)
            if (Folded(f) == k) return &f;
        return nullptr;
    }
    // The family fontconfig gives for a pattern, when the library lists it.
    std::wstring MatchFamily(const char* what) const {
        std::wstring out;
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(what));
        if (!p) return out;
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult r;
        FcPattern* m = FcFontMatch(nullptr, p, &r);
        FcChar8* family = nullptr;
        if (m && FcPatternGetString(m, FC_FAMILY, 0, &family) == FcResultMatch && family) {
            const std::wstring* f = Find(qn::FromUtf8(reinterpret_cast<const char*>(family)));
            if (f) out = *f;
        }
        if (m) FcPatternDestroy(m);
        FcPatternDestroy(p);
        return out;
    }
    std::vector<std::wstring> fonts_;
    std::wstring defaultFont_;
    LONG substitute_ = 1;
};

// --- the PDF password manager ---------------------------------------------------------------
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
            *document = FPDF_LoadDocument(qn::ToUtf8(qn::BstrView(path)).c_str(), nullptr);
            return S_OK;   // a null handle: the file does not open (FPDF_GetLastError says why)
        });
    }
};

HRESULT CreateFontLib(IUnknown** out) {
    IQnFontLib* lib = nullptr;
    HRESULT hr = make<CFontLib>(&lib);
    *out = lib;
    return hr;
}
HRESULT CreatePdfPwdManager(IUnknown** out) {
    IQnPdfPwdManager* m = nullptr;
    HRESULT hr = make<CPdfPwdManager>(&m);
    *out = m;
    return hr;
}

}  // namespace qn::kernel::detail
