/*
 * Registers or unregisters COM classes from a text script of nested keys and values. Parser turns
 * the script into a tree of ScriptKey nodes, and Register or Unregister walks that tree against a
 * Registry. RunRegistrationScript ties the steps together: an installed hook may refuse the
 * script, then the whole of it is parsed, and the registry is touched last, so a syntax error
 * changes nothing there. The error text goes back in the result and is also kept per thread for
 * LastRegistrarError.
 */
#include "qn/registrar.h"

#include <cwctype>
#include <memory>
#include <mutex>
#include <vector>

#include "qn/comapi.h"

namespace qn {

namespace {

struct ScriptValue {
    std::wstring name;
    std::wstring value;
};

struct ScriptKey {
    std::wstring name;
    bool noRemove = false;
    bool forceRemove = false;
    bool hasDefault = false;
    std::wstring defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

struct Token {
    enum Kind { Word, Quoted, LBrace, RBrace, Equals, End } kind;
    std::wstring text;
    int line;
};

// Recursive descent parser with one token of lookahead in tok_. Apart from Parse, the parsing
// methods start with tok_ on the first token of their construct and leave it on the token after
// it, so the caller can test tok_ straight away.
class Parser {
public:
    Parser(const std::wstring& src, const RegistrarReplacements& repl) : src_(src), repl_(repl) {}

    bool Parse(std::vector<ScriptKey>* roots) {
        if (!Next()) return false;
        while (tok_.kind != Token::End) {
            if (tok_.kind != Token::Word) return Fail("expected a root key");
            std::wstring root = Upper(tok_.text);
            if (root != L"HKCR" && root != L"HKEY_CLASSES_ROOT")
                return Fail("root key '" + ToUtf8(tok_.text) + "' is not supported (only HKCR)");
            if (!Next()) return false;
            if (tok_.kind != Token::LBrace) return Fail("expected '{' after the root key");
            if (!Next()) return false;
            if (!ParseBody(roots, 0)) return false;
        }
        return true;
    }

    std::string error;

private:
    static std::wstring Upper(std::wstring s) {
        for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        return s;
    }

    bool Fail(const std::string& what) {
        error = "line " + std::to_string(tok_.line) + ": " + what;
        return false;
    }

    // Expands %NAME% in a token's text.
    bool Expand(std::wstring* text) {
        // The result is built apart from the input, so inserted text is not scanned again and a %
        // inside a replacement stays as it is.
        std::wstring out;
        for (std::size_t i = 0; i < text->size(); ++i) {
            wchar_t c = (*text)[i];
            if (c != L'%') {
                out += c;
                continue;
            }
            std::size_t end = text->find(L'%', i + 1);
            if (end == std::wstring::npos) return Fail("unterminated %replacement%");
            // Two percent signs in a row stand for one: in 100%% the first is at index 3 and the
            // second at 4, so one % is added and the scan goes on after index 4.
            if (end == i + 1) {
                out += L'%';
                i = end;
                continue;
            }
            std::wstring name = text->substr(i + 1, end - i - 1);
            auto it = repl_.find(name);
            if (it == repl_.end()) return Fail("unknown replacement %" + ToUtf8(name) + "%");
            out += it->second;
            i = end;
        }
        *text = std::move(out);
        return true;
    }

    bool Next() {
        while (pos_ < src_.size()) {
            wchar_t c = src_[pos_];
            if (c == L'\n') {
                ++line_;
                ++pos_;
            } else if (std::iswspace(static_cast<wint_t>(c))) {
                ++pos_;
            } else {
                break;
            }
        }
        tok_.line = line_;
        tok_.text.clear();
        if (pos_ >= src_.size()) {
            tok_.kind = Token::End;
            return true;
        }
        wchar_t c = src_[pos_];
        if (c == L'\'') {
            ++pos_;
            while (true) {
                if (pos_ >= src_.size()) return Fail("unterminated quoted string");
                wchar_t q = src_[pos_];
                if (q == L'\n') return Fail("quoted string runs past the end of the line");
                if (q == L'\'') {
                    // A doubled quote is one literal quote: 'it''s' gives it's.
                    if (pos_ + 1 < src_.size() && src_[pos_ + 1] == L'\'') {
                        tok_.text += L'\'';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                tok_.text += q;
                ++pos_;
            }
            tok_.kind = Token::Quoted;
            // Expansion runs after the closing quote is found, so a quote inside a replacement
            // cannot end the string.
            return Expand(&tok_.text);
        }
        // Words run to the next white space ("{GUID}" is a word; a lone "{" is a brace).
        while (pos_ < src_.size()) {
            wchar_t w = src_[pos_];
            // A quote also ends a word, so s'x' reads as the word s and the string x. An equals
            // sign does not: =s is a single word, so = has to stand apart from the s.
            if (std::iswspace(static_cast<wint_t>(w)) || w == L'\'') break;
            tok_.text += w;
            ++pos_;
        }
        // Tested before Expand, so a replacement that yields a brace or = stays a word and cannot
        // change the structure.
        if (tok_.text == L"{" || tok_.text == L"}" || tok_.text == L"=") {
            tok_.kind = tok_.text == L"{" ? Token::LBrace : tok_.text == L"}" ? Token::RBrace : Token::Equals;
            return true;
        }
        tok_.kind = Token::Word;
        return Expand(&tok_.text);
    }

    bool IsName() const { return tok_.kind == Token::Word || tok_.kind == Token::Quoted; }

    // "= s 'value'" after a key or a val name.
    bool ParseStringValue(std::wstring* value) {
        if (!Next()) return false;  // past '='
        if (tok_.kind != Token::Word || (tok_.text != L"s" && tok_.text != L"S"))
            return Fail("only string values ('s') are supported");
        if (!Next()) return false;
        if (tok_.kind != Token::Quoted) return Fail("expected a quoted string value");
        *value = tok_.text;
        return Next();
    }

    // Entries until the closing brace; the current token is the first entry.
    bool ParseBody(std::vector<ScriptKey>* keys, int depth) {
        while (true) {
            if (tok_.kind == Token::End) return Fail("missing '}'");
            if (tok_.kind == Token::RBrace) return Next();
            // Values directly under the root have no key to belong to. A key that is itself called
            // val must be quoted, since a quoted token is not taken as the keyword.
            if (tok_.kind == Token::Word && tok_.text == L"val") return Fail("'val' outside of a key body");
            if (!ParseOneKey(keys, depth)) return false;
        }
    }

    bool ParseKeyBody(ScriptKey* key, int depth) {
        std::vector<ScriptKey> subkeys;
        while (true) {
            if (tok_.kind == Token::Word && tok_.text == L"val") {
                if (!Next()) return false;
                if (!IsName()) return Fail("expected a value name after 'val'");
                ScriptValue v;
                v.name = tok_.text;
                if (!Next()) return false;
                if (tok_.kind != Token::Equals) return Fail("expected '=' after the value name");
                if (!ParseStringValue(&v.value)) return false;
                key->values.push_back(std::move(v));
                continue;
            }
            if (tok_.kind == Token::RBrace || tok_.kind == Token::End || IsName()) {
                // Collect one key entry at a time through ParseBody's loop body.
                if (tok_.kind == Token::RBrace) {
                    key->subkeys = std::move(subkeys);
                    return Next();
                }
                if (tok_.kind == Token::End) return Fail("missing '}'");
                std::vector<ScriptKey> one;
                if (!ParseOneKey(&one, depth)) return false;
                for (auto& k : one) subkeys.push_back(std::move(k));
                continue;
            }
            return Fail("expected a key, 'val' or '}'");
        }
    }

    bool ParseOneKey(std::vector<ScriptKey>* keys, int depth) {
        // Root entries have depth 0 and each nested body adds 1, so 33 levels pass and the 34th
        // fails. This bounds the recursion here and, since they walk the same tree, in Register
        // and Unregister.
        if (depth > 32) return Fail("keys nested too deeply");
        ScriptKey key;
        while (tok_.kind == Token::Word && (tok_.text == L"NoRemove" || tok_.text == L"ForceRemove")) {
            (tok_.text == L"NoRemove" ? key.noRemove : key.forceRemove) = true;
            if (!Next()) return false;
        }
        if (key.noRemove && key.forceRemove) return Fail("a key cannot be both NoRemove and ForceRemove");
        if (!IsName()) return Fail("expected a key name");
        key.name = tok_.text;
        // Checked after expansion. A backslash would split the name into several levels once it is
        // joined into a path.
        if (key.name.empty() || key.name.find(L'\\') != std::wstring::npos) return Fail("invalid key name");
        if (!Next()) return false;
        if (tok_.kind == Token::Equals) {
            key.hasDefault = true;
            if (!ParseStringValue(&key.defaultValue)) return false;
        }
        if (tok_.kind == Token::LBrace) {
            if (!Next()) return false;
            if (!ParseKeyBody(&key, depth + 1)) return false;
        }
        keys->push_back(std::move(key));
        return true;
    }

    // References, not copies: the script and the replacements must outlive the parser.
    const std::wstring& src_;
    const RegistrarReplacements& repl_;
    std::size_t pos_ = 0;
    int line_ = 1;
    Token tok_{Token::End, L"", 1};
};

// Writes a key before its subkeys and stops at the first failure, leaving what was already written
// in place. Each registry call locks on its own, so other threads can see a half-registered tree.
HRESULT Register(const ScriptKey& k, const std::wstring& parent, Registry& reg) {
    std::wstring path = parent.empty() ? k.name : parent + L"\\" + k.name;
    // Clears old values and subkeys so that nothing from an earlier registration survives. A
    // missing key is no obstacle, as DeleteKey then returns S_FALSE and CreateKey follows.
    if (k.forceRemove) reg.DeleteKey(path);
    HRESULT hr = reg.CreateKey(path);
    if (FAILED(hr)) return hr;
    if (k.hasDefault && FAILED(hr = reg.SetValue(path, L"", k.defaultValue))) return hr;
    for (const auto& v : k.values)
        if (FAILED(hr = reg.SetValue(path, v.name, v.value))) return hr;
    for (const auto& s : k.subkeys)
        if (FAILED(hr = Register(s, path, reg))) return hr;
    return S_OK;
}

// Undoes Register depth first. With NoRemove CLSID holding ForceRemove {GUID}, the {GUID} subtree
// goes as a whole and CLSID stays with its other subkeys.
void Unregister(const ScriptKey& k, const std::wstring& parent, Registry& reg) {
    std::wstring path = parent.empty() ? k.name : parent + L"\\" + k.name;
    if (!reg.KeyExists(path)) return;
    if (k.forceRemove) {
        reg.DeleteKey(path);
        return;
    }
    for (const auto& s : k.subkeys) Unregister(s, path, reg);
    // Comes after the subkeys, so a NoRemove key still loses the script's subkeys but keeps its
    // own values.
    if (k.noRemove) return;
    for (const auto& v : k.values) reg.DeleteValue(path, v.name);
    // Subkeys that the script does not name keep the key alive; values left in it do not.
    if (reg.SubKeys(path).empty()) reg.DeleteKey(path);
}

// One message per thread, so a failure on one thread does not overwrite another's.
thread_local std::string tLastError;
std::mutex gHookMutex;
RegistrarScriptHook gHook;

}  // namespace

const std::string& LastRegistrarError() { return tLastError; }

void SetRegistrarScriptHook(RegistrarScriptHook hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gHook = std::move(hook);
}

RegistrarResult RunRegistrationScript(const std::wstring& scriptIn, const RegistrarReplacements& replacements,
                                      bool doRegister, Registry& registry) {
    RegistrarResult result;
    std::wstring script = scriptIn;
    RegistrarScriptHook hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        // The hook is copied here and called without the lock, so it may itself call
        // SetRegistrarScriptHook without a deadlock.
        hook = gHook;
    }
    if (hook) {
        HRESULT hr = hook(script, doRegister);
        if (FAILED(hr)) {
            result.hr = hr;
            result.error = "refused by the script hook";
            tLastError = result.error;
            return result;
        }
    }
    std::vector<ScriptKey> keys;
    Parser parser(script, replacements);
    if (!parser.Parse(&keys)) {
        result.hr = DISP_E_EXCEPTION;
        result.error = parser.error;
        tLastError = result.error;
        return result;
    }
    if (doRegister) {
        for (const auto& k : keys) {
            result.hr = Register(k, L"", registry);
            if (FAILED(result.hr)) {
                result.error = "cannot write key " + ToUtf8(k.name);
                break;
            }
        }
    } else {
        for (const auto& k : keys) Unregister(k, L"", registry);
    }
    // Also reached on success, where it replaces the message of an earlier failure on this thread.
    tLastError = result.error;
    return result;
}

}  // namespace qn
