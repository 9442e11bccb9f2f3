// The HKEY_CLASSES_ROOT tree of the process: keys with case-insensitive names, each
// with a default value and named string values. Paths are relative to the root, with
// '\' between key names ("CLSID\{...}\InprocServer32"). Value name "" is the default.
//
// It can be saved to and loaded from a text file in the .reg style:
//
//     Qn Registry 1
//
//     [HKEY_CLASSES_ROOT\CLSID\{9BACD945-0B17-4737-B79E-ACC0A4368458}]
//     @="QnEditCopy Class"
//     "AppID"="{...}"
//
// Strings are UTF-8 with \\ and \" escaped. Loading is all or nothing: a malformed line
// is an error naming its line number and the registry keeps what it held.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qn/com.h"

namespace qn {

struct CaseInsensitiveLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class Registry {
public:
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The process-wide HKEY_CLASSES_ROOT.
    static Registry& ClassesRoot();

    bool KeyExists(const std::wstring& path) const;
    // Creates the key and any missing parents. E_INVALIDARG for an empty path, an
    // empty key name inside it or a key name with a line break.
    HRESULT CreateKey(const std::wstring& path);
    // Sets a value, creating the key when needed.
    HRESULT SetValue(const std::wstring& path, const std::wstring& name, const std::wstring& value);
    std::optional<std::wstring> GetValue(const std::wstring& path, const std::wstring& name = L"") const;
    // S_FALSE when there was nothing to delete.
    HRESULT DeleteValue(const std::wstring& path, const std::wstring& name);
    // Deletes the key with everything below it; S_FALSE when it did not exist.
    HRESULT DeleteKey(const std::wstring& path);
    std::vector<std::wstring> SubKeys(const std::wstring& path) const;
    std::vector<std::wstring> ValueNames(const std::wstring& path) const;  // "" first when set
    void Clear();
    bool Empty() const;

    // Text form (see above).
    std::string ToText() const;
    // Replaces the content; on failure the content is unchanged and *error names the line.
    HRESULT FromText(const std::string& text, std::string* error = nullptr);
    HRESULT SaveToFile(const std::string& file, std::string* error = nullptr) const;
    // A missing file is STG_E_FILENOTFOUND.
    HRESULT LoadFromFile(const std::string& file, std::string* error = nullptr);

    struct Key;

private:
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<Key> root_;
};

}  // namespace qn
