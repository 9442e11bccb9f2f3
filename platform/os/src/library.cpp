// Shared libraries over dlopen: handles are tokens in a table, so that a stale handle is
// refused rather than passed to the loader.
#include "qn/os/library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <unordered_map>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/os/paths.h"
#include "nothrow.h"

namespace {

using qn::os::detail::NoThrow;

// Maps the Windows calls for loading, finding and naming a library to the ELF loader. LoadLibraryW
// adds a counted entry to a table and FreeLibrary removes it at the last release; GetModuleHandleW
// searches the same table and may add uncounted entries, which FreeLibrary refuses. GetProcAddress
// and GetModuleFileNameW look a handle up there, and the latter also accepts an address inside a
// loaded module. One mutex guards the table, while the error text is kept per thread and set by
// LoadLibraryW alone.
struct Loaded {
    void* dl = nullptr;
    std::wstring path;
    bool owned = true;   // from LoadLibraryW (dlclose on FreeLibrary)
    // LoadLibraryW calls not yet matched by FreeLibrary; stays 0 for an entry that is not owned.
    int loads = 0;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<void*, Loaded> libs;
};
Table& T() {
    // Never deleted, so the table can still be used by destructors that run while the program
    // exits.
    static Table* t = new Table;
    return *t;
}

thread_local std::wstring tLastError;

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

// The file name without a ".dll" or ".so" ending, lower case: what names one library.
std::wstring Stem(std::wstring_view path) {
    std::wstring name = Lower(qn::os::PathFindFileName(path));
    for (const wchar_t* ext : {L".dll", L".so"}) {
        const std::size_t n = std::wcslen(ext);
        // The name must be longer than the ending, so a file called just ".dll" keeps its name.
        // "Foo.DLL" gives "foo"; "libfoo.so.1" stays whole.
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return name.substr(0, name.size() - n);
    }
    return name;
}

bool IsFile(const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

HMODULE LoadLibraryW(const wchar_t* path) {
    tLastError.clear();
    if (!path || !*path) return nullptr;
    return NoThrow<HMODULE>(nullptr, [&]() -> HMODULE {
        std::wstring p = path;
        // dlopen would look for a bare name in the system's library directories; such names are
        // refused here.
        if (p.find_first_of(L"/\\") == std::wstring::npos) {
            tLastError = L"a library is loaded only by its path";
            return nullptr;
        }
        std::string native = qn::os::NativePath(p);
        // Only when the named file does not exist is the ".so" beside it tried: "/x/foo.dll"
        // becomes "/x/foo.so".
        if (!IsFile(native) && native.size() > 4 && Lower(p.substr(p.size() - 4)) == L".dll")
            native = native.substr(0, native.size() - 4) + ".so";
        // Called without the lock, because the library's initialisers run inside dlopen and may
        // call these functions, and the mutex is not recursive. RTLD_NOW makes an unresolved
        // function fail here instead of at its first call.
        void* dl = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            const char* e = dlerror();
            tLastError = e ? qn::FromUtf8(e) : L"the library does not load";
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(T().mutex);
        for (auto& [token, lib] : T().libs)
            if (lib.dl == dl && lib.owned) {
                ++lib.loads;
                dlclose(dl);  // the table holds one reference for each library
                return token;
            }
        // The allocation serves only as an address that no other live token has.
        void* token = new char;
        T().libs.emplace(token, Loaded{dl, qn::FromUtf8(native), true, 1});
        return token;
    });
}

BOOL FreeLibrary(HMODULE module) {
    void* dl = nullptr;
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        auto it = T().libs.find(module);
        if (it == T().libs.end() || !it->second.owned) return FALSE;
        // After two loads the first call brings the count to 1 and leaves the library open.
        if (--it->second.loads > 0) return TRUE;
        dl = it->second.dl;
        T().libs.erase(it);
    }
    delete static_cast<char*>(module);
    // Runs after the lock is released, since the library's finalisers may call back into this
    // table.
    dlclose(dl);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!name) return nullptr;
    // Held through dlsym, so that FreeLibrary cannot remove the entry and close the library
    // between the lookup and the use.
    std::lock_guard<std::mutex> lock(T().mutex);
    auto it = T().libs.find(module);
    if (it == T().libs.end()) return nullptr;
    return dlsym(it->second.dl, name);
}

HMODULE GetModuleHandleW(const wchar_t* name) {
    if (!name || !*name) return nullptr;
    return NoThrow<HMODULE>(nullptr, [&]() -> HMODULE {
        const std::wstring stem = Stem(name);
        std::lock_guard<std::mutex> lock(T().mutex);
        // Directory, case and ending are ignored: "Foo.dll" finds a library loaded from
        // "/y/foo.so".
        for (auto& [token, lib] : T().libs)
            if (Stem(lib.path) == stem) return token;
        // A library the loader has: by the ".so" spelling of the name.
        std::string so = qn::ToUtf8(qn::os::PathFindFileName(name));
        if (so.size() > 4 && Lower(qn::FromUtf8(so.substr(so.size() - 4))) == L".dll") so = so.substr(0, so.size() - 4) + ".so";
        // RTLD_NOLOAD yields a handle only for a library already in the process; nothing gets
        // loaded by asking.
        void* dl = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!dl) return nullptr;
        dlclose(dl);  // RTLD_NOLOAD took a reference
        Dl_info info{};
        std::wstring path = qn::FromUtf8(so);
        if (void* sym = dlsym(dl, "_init"); sym && dladdr(sym, &info) && info.dli_fname) path = qn::FromUtf8(info.dli_fname);
        void* token = new char;
        T().libs.emplace(token, Loaded{dl, path, false, 0});
        return token;
    });
}

DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    std::wstring path;
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        if (auto it = T().libs.find(module); it != T().libs.end()) path = it->second.path;
    }
    // A handle missing from the table is tried as an address: the module with a loaded segment
    // around it supplies the name.
    if (path.empty() && module) {
        struct Search {
            void* base;
            std::string name;
        } search{module, {}};
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) -> int {
                auto* s = static_cast<Search*>(data);
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                    if (ph.p_type != PT_LOAD) continue;
                    const auto start = static_cast<std::uintptr_t>(info->dlpi_addr + ph.p_vaddr);
                    const auto base = reinterpret_cast<std::uintptr_t>(s->base);
                    if (base >= start && base < start + ph.p_memsz) {
                        s->name = info->dlpi_name ? info->dlpi_name : "";
                        // A nonzero result ends the walk over the modules.
                        return 1;
                    }
                }
                return 0;
            },
            &search);
        path = qn::FromUtf8(search.name);
    }
    if (path.empty()) return 0;
    // One place is kept for the terminator and a longer path is cut: 10 characters with size 5
    // give 4 characters, and 4 is returned.
    const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
    std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

namespace qn::os {
std::wstring LastLibraryError() { return tLastError; }
}  // namespace qn::os
