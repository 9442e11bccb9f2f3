// The desktop opener: xdg-open started with an argument vector, or the host's own opener.
#include "qn/os/shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "qn/comtypes.h"
#include "qn/os/paths.h"

extern char** environ;

namespace qn::os {

namespace {

std::mutex& OpenerMutex() {
    static std::mutex m;
    return m;
}
DesktopOpener& Installed() {
    static DesktopOpener opener;
    return opener;
}

// Starts xdg-open on the path and lets a thread of its own collect it when it exits, so
// that no finished child is left behind and the caller never waits for the desktop.
HRESULT StartXdgOpen(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return E_FAIL;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return E_FAIL;
    }
    // Nothing to read; its own process group, so that a signal meant for the host's
    // group does not reach the desktop's program.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT) return CO_E_APPNOTFOUND;
    if (rc != 0) return E_FAIL;
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the child is collected by the next wait of the process, if any.
    }
    return S_OK;
}

}  // namespace

DesktopOpener SetDesktopOpener(DesktopOpener opener) {
    std::lock_guard<std::mutex> lock(OpenerMutex());
    DesktopOpener old = std::move(Installed());
    Installed() = std::move(opener);
    return old;
}

HRESULT OpenWithDesktop(std::wstring_view path, std::wstring_view folder) {
    return qn::ComGuard([&]() -> HRESULT {
        if (path.empty()) return STG_E_FILENOTFOUND;
        std::filesystem::path p(NativePath(path));
        if (p.is_relative())
            p = (folder.empty() ? std::filesystem::current_path() : std::filesystem::path(NativePath(folder))) / p;
        std::error_code ec;
        p = std::filesystem::absolute(p, ec).lexically_normal();
        if (ec) return STG_E_FILENOTFOUND;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return STG_E_FILENOTFOUND;
        DesktopOpener opener;
        {
            std::lock_guard<std::mutex> lock(OpenerMutex());
            opener = Installed();
        }
        if (opener) return opener(p.string());
        return StartXdgOpen(p.string());
    });
}

}  // namespace qn::os

HINSTANCE ShellExecuteW(HWND, const wchar_t* verb, const wchar_t* file, const wchar_t*, const wchar_t* directory, int) {
    auto code = [](std::intptr_t v) { return reinterpret_cast<HINSTANCE>(v); };
    if (verb && *verb) {
        std::wstring v(verb);
        for (wchar_t& c : v) c = static_cast<wchar_t>(std::towlower(c));
        if (v != L"open") return code(SE_ERR_NOASSOC);
    }
    if (!file || !*file) return code(SE_ERR_FNF);
    const HRESULT hr = qn::os::OpenWithDesktop(file, directory ? std::wstring_view(directory) : std::wstring_view());
    if (hr == STG_E_FILENOTFOUND) return code(SE_ERR_FNF);
    if (FAILED(hr)) return code(SE_ERR_ACCESSDENIED);
    return code(42);
}
