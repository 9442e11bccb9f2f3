/*
 * Keeps a registry as an in-memory tree of named keys with string values and converts it to and
 * from a text form. Paths are split at backslashes and walked from the root by Find, which looks
 * up, or Create, which adds what is missing; names compare without regard to case. Work on the
 * live tree happens under the registry's mutex. Loading parses into a separate tree and swaps it
 * in at the end, and saving goes through a temporary file, so a failure keeps the old state.
 */
#include "qn/registry.h"

#include <locale.h>
#include <wctype.h>

#include <cwctype>
#include <fstream>
#include <sstream>

#include "qn/comapi.h"
#include "qn/comtypes.h"

namespace qn {

namespace {
// Case folding with one fixed locale: the tree's order must not follow the calling
// thread's locale (registration switches it), or lookups would fail and the map's
// order would break.
locale_t FoldLocale() {
    // Built once and never freed. Without C.UTF-8 on the system the plain C locale takes over; if
    // that fails too, Fold returns characters unchanged and names become case-sensitive.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}
wint_t Fold(wchar_t c) {
    static const locale_t loc = FoldLocale();
    return loc ? towlower_l(static_cast<wint_t>(c), loc) : static_cast<wint_t>(c);
}
}  // namespace

// Compares folded characters, then length: neither of CLSID and clsid is less than the other, so a
// map treats them as one key, and App sorts before App.1 because 3 is less than 5.
bool CaseInsensitiveLess::operator()(const std::wstring& a, const std::wstring& b) const {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        wint_t ca = Fold(a[i]);
        wint_t cb = Fold(b[i]);
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

// One node of the tree. It owns its subkeys, so erasing it from the parent's map destroys
// everything below it. Nodes live on the heap, so pointers to other keys stay valid while the maps
// change.
struct Registry::Key {
    std::wstring name;  // as first written
    std::map<std::wstring, std::wstring, CaseInsensitiveLess> values;
    std::map<std::wstring, std::unique_ptr<Key>, CaseInsensitiveLess> subkeys;

    std::unique_ptr<Key> Clone() const {
        auto k = std::make_unique<Key>();
        k->name = name;
        k->values = values;
        for (const auto& [n, s] : subkeys) k->subkeys.emplace(n, s->Clone());
        return k;
    }
};

namespace {

constexpr char kHeader[] = "Qn Registry 1";
constexpr char kRootName[] = "HKEY_CLASSES_ROOT";

bool SplitPath(const std::wstring& path, std::vector<std::wstring>* parts) {
    parts->clear();
    if (path.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find(L'\\', start);
        std::wstring part = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // A name with a line break could not be written to the text form.
        if (part.empty() || part.find(L'\n') != std::wstring::npos) return false;
        parts->push_back(std::move(part));
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

// Works on UTF-8 bytes, where a backslash, quote or line break byte cannot be part of a longer
// character. C:\a is written as "C:\\a", and a line break becomes \n because FromText reads one
// entry per line.
std::string Quote(const std::wstring& s) {
    std::string out = "\"";
    for (char c : ToUtf8(s)) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Reads a quoted string starting at text[*pos] == '"'; *pos ends after the closing quote.
bool Unquote(const std::string& text, std::size_t* pos, std::wstring* out) {
    // Works on a copy of the position, so on failure *pos and *out keep their old contents.
    // Escapes that Quote does not produce are refused.
    std::size_t i = *pos;
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
    std::string raw;
    while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\') {
            if (i + 1 >= text.size()) return false;
            char e = text[i + 1];
            if (e == '\\' || e == '"') raw += e;
            else if (e == 'n') raw += '\n';
            else return false;
            i += 2;
        } else {
            raw += text[i++];
        }
    }
    if (i >= text.size()) return false;
    *pos = i + 1;
    *out = FromUtf8(raw);
    return true;
}

// Writes a key and then its subkeys. A key that has subkeys but no values gets no line of its own,
// because reading a child's path creates it again; an empty key without subkeys must be written or
// it would be lost.
void Emit(const Registry::Key& k, const std::string& path, std::string* out) {
    if (!k.values.empty() || k.subkeys.empty()) {
        *out += "[" + path + "]\n";
        auto def = k.values.find(L"");
        if (def != k.values.end()) *out += "@=" + Quote(def->second) + "\n";
        for (const auto& [n, v] : k.values)
            if (!n.empty()) *out += Quote(n) + "=" + Quote(v) + "\n";
        *out += "\n";
    }
    for (const auto& [n, s] : k.subkeys) Emit(*s, path + "\\" + ToUtf8(s->name), out);
}

}  // namespace

Registry::Registry() : root_(std::make_unique<Key>()) {}
// Defined here because unique_ptr needs the complete Key type to destroy it.
Registry::~Registry() = default;

Registry& Registry::ClassesRoot() {
    static Registry* r = new Registry;  // lives to the end of the process
    return *r;
}

// Returns null for a malformed or empty path as well as for a missing key. The pointer goes into
// the tree, so a caller working on the live tree must hold the mutex for as long as it uses it.
static Registry::Key* Find(Registry::Key* root, const std::wstring& path) {
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return nullptr;
    Registry::Key* k = root;
    for (const auto& p : parts) {
        auto it = k->subkeys.find(p);
        if (it == k->subkeys.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}

// Splits the whole path before adding anything, so a malformed path creates no part of it. Keys
// that exist are reused and keep their first spelling.
static Registry::Key* Create(Registry::Key* root, const std::wstring& path) {
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return nullptr;
    Registry::Key* k = root;
    for (const auto& p : parts) {
        auto it = k->subkeys.find(p);
        if (it == k->subkeys.end()) {
            auto nk = std::make_unique<Registry::Key>();
            nk->name = p;
            it = k->subkeys.emplace(p, std::move(nk)).first;
        }
        k = it->second.get();
    }
    return k;
}

bool Registry::KeyExists(const std::wstring& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Find(root_.get(), path) != nullptr;
}

HRESULT Registry::CreateKey(const std::wstring& path) {
    return ComGuard([&] {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return Create(root_.get(), path) ? S_OK : E_INVALIDARG;
    });
}

HRESULT Registry::SetValue(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
    return ComGuard([&] {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Adds missing keys on the way, so a value can be set without CreateKey.
        Key* k = Create(root_.get(), path);
        if (!k) return E_INVALIDARG;
        k->values[name] = value;
        return S_OK;
    });
}

std::optional<std::wstring> Registry::GetValue(const std::wstring& path, const std::wstring& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Key* k = Find(root_.get(), path);
    if (!k) return std::nullopt;
    auto it = k->values.find(name);
    if (it == k->values.end()) return std::nullopt;
    return it->second;
}

HRESULT Registry::DeleteValue(const std::wstring& path, const std::wstring& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Key* k = Find(root_.get(), path);
    if (!k) return S_FALSE;
    return k->values.erase(name) ? S_OK : S_FALSE;
}

// Removes the key with all its subkeys. It walks to the parent, because the parent's map owns the
// key: for A\B\C it stops at B and erases C.
HRESULT Registry::DeleteKey(const std::wstring& path) {
    return ComGuard([&]() -> HRESULT {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::vector<std::wstring> parts;
        if (!SplitPath(path, &parts)) return E_INVALIDARG;
        std::wstring leaf = parts.back();
        parts.pop_back();
        Key* parent = root_.get();
        for (const auto& p : parts) {
            auto it = parent->subkeys.find(p);
            if (it == parent->subkeys.end()) return S_FALSE;
            parent = it->second.get();
        }
        return parent->subkeys.erase(leaf) ? S_OK : S_FALSE;
    });
}

std::vector<std::wstring> Registry::SubKeys(const std::wstring& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::wstring> out;
    // An empty path means the root here, although Find refuses it; this is how the top-level keys
    // can be listed.
    const Key* k = path.empty() ? root_.get() : Find(root_.get(), path);
    if (k)
        for (const auto& [n, s] : k->subkeys) out.push_back(s->name);
    return out;
}

std::vector<std::wstring> Registry::ValueNames(const std::wstring& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::wstring> out;
    const Key* k = Find(root_.get(), path);
    if (k)
        for (const auto& [n, v] : k->values) out.push_back(n);
    return out;
}

void Registry::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    root_ = std::make_unique<Key>();
}

bool Registry::Empty() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Values need no test, since SetValue refuses the empty path and so the root has none.
    return root_->subkeys.empty();
}

std::string Registry::ToText() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string out = std::string(kHeader) + "\n\n";
    for (const auto& [n, s] : root_->subkeys) Emit(*s, std::string(kRootName) + "\\" + ToUtf8(s->name), &out);
    return out;
}

// Reads what ToText writes: the header, then key lines, each followed by its values. A repeated
// key line adds to the same key, and a repeated value name replaces the earlier value.
HRESULT Registry::FromText(const std::string& text, std::string* error) {
    return ComGuard([&]() -> HRESULT {
        auto fail = [error](int line, const std::string& what) {
            if (error) *error = "line " + std::to_string(line) + ": " + what;
            return E_INVALIDARG;
        };
        auto fresh = std::make_unique<Key>();
        Key* current = nullptr;
        std::istringstream in(text);
        std::string line;
        int lineNo = 0;
        bool sawHeader = false;
        while (std::getline(in, line)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t b = line.find_first_not_of(" \t");
            if (b == std::string::npos) continue;
            std::size_t e = line.find_last_not_of(" \t");
            std::string t = line.substr(b, e - b + 1);
            if (t[0] == ';' || t[0] == '#') continue;
            if (!sawHeader) {
                if (t != kHeader) return fail(lineNo, "expected the header \"" + std::string(kHeader) + "\"");
                sawHeader = true;
                continue;
            }
            if (t[0] == '[') {
                if (t.back() != ']') return fail(lineNo, "key line without a closing ']'");
                std::wstring path = FromUtf8(t.substr(1, t.size() - 2));
                std::wstring root = FromUtf8(kRootName);
                // The length test comes first and keeps path[root.size()] in range.
                if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != L'\\')
                    return fail(lineNo, "key outside HKEY_CLASSES_ROOT");
                // HKEY_CLASSES_ROOT has 17 characters, so for HKEY_CLASSES_ROOT\CLSID the
                // substring from 18 is CLSID. With nothing after the backslash Create gets an
                // empty path and returns null.
                current = Create(fresh.get(), path.substr(root.size() + 1));
                if (!current) return fail(lineNo, "empty key name in path");
                continue;
            }
            if (!current) return fail(lineNo, "value outside of a key");
            std::wstring name;
            std::size_t pos = 0;
            if (t[0] == '@') {
                pos = 1;
            } else if (t[0] == '"') {
                if (!Unquote(t, &pos, &name)) return fail(lineNo, "malformed value name");
                if (name.empty()) return fail(lineNo, "empty value name (use @ for the default value)");
            } else {
                return fail(lineNo, "expected a key, a value or a comment");
            }
            if (pos >= t.size() || t[pos] != '=') return fail(lineNo, "expected '=' after the value name");
            ++pos;
            std::wstring value;
            if (!Unquote(t, &pos, &value)) return fail(lineNo, "malformed string value");
            if (pos != t.size()) return fail(lineNo, "text after the value");
            current->values[name] = value;
        }
        if (!sawHeader) return fail(lineNo + 1, "missing header \"" + std::string(kHeader) + "\"");
        // Parsing ran without the lock, which is needed just for the swap, so readers see the old
        // tree or the new one and no mixture.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        root_ = std::move(fresh);
        return S_OK;
    });
}

HRESULT Registry::SaveToFile(const std::string& file, std::string* error) const {
    return ComGuard([&]() -> HRESULT {
        std::string text = ToText();
        // The temporary file sits beside the target, so the rename stays in one directory and
        // replaces the old file in one step.
        std::string tmp = file + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out) {
                if (error) *error = "cannot write " + tmp;
                return STG_E_ACCESSDENIED;
            }
            out << text;
            // Buffered data may not reach the file before this point, so the write is judged after
            // the flush. The end of the block then closes the file before the rename.
            if (!out.flush()) {
                if (error) *error = "cannot write " + tmp;
                return STG_E_WRITEFAULT;
            }
        }
        if (std::rename(tmp.c_str(), file.c_str()) != 0) {
            std::remove(tmp.c_str());
            if (error) *error = "cannot replace " + file;
            return STG_E_ACCESSDENIED;
        }
        return S_OK;
    });
}

HRESULT Registry::LoadFromFile(const std::string& file, std::string* error) {
    return ComGuard([&]() -> HRESULT {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            if (error) *error = "cannot open " + file;
            return STG_E_FILENOTFOUND;
        }
        std::ostringstream ss;
        // An empty file yields empty text, which FromText refuses for its missing header.
        ss << in.rdbuf();
        HRESULT hr = FromText(ss.str(), error);
        if (FAILED(hr) && error) *error = file + ": " + *error;
        return hr;
    });
}

}  // namespace qn
