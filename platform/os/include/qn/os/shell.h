// The desktop opener: an existing file handed to the program the desktop keeps for its
// type, the way the shell's "open" verb hands a document to its program. On this system
// that is xdg-open, started with an argument vector (no shell ever reads the path) in a
// process of its own that is not waited for.
//
// What is opened is always an existing regular file, named by an absolute path: a path
// can never read as an option of the opener, nor name a program to run. A host that must
// not start programs (qnhost, tests) installs an opener of its own, which gets the path
// instead and answers for the call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qn/com.h"

// The shell's show commands (accepted and not used: the desktop's program decides).
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// What ShellExecuteW answers at or below 32 (a failure).
constexpr int SE_ERR_FNF = 2;           // the file does not exist
constexpr int SE_ERR_ACCESSDENIED = 5;  // the opener refused or could not start
constexpr int SE_ERR_NOASSOC = 31;      // no opener for the verb (only "open" is known)

// The opener's program could not be started (not installed).
constexpr HRESULT CO_E_APPNOTFOUND = static_cast<HRESULT>(0x800401F5u);

namespace qn::os {

// Gets the absolute native (UTF-8) path of the existing file to open; answers for the
// open.
using DesktopOpener = std::function<HRESULT(const std::string& path)>;

// Installs the host's opener (null: xdg-open again) and returns the one it replaces.
DesktopOpener SetDesktopOpener(DesktopOpener opener);

// Opens a file with the desktop's program for it. The path is a stored path ('\' reads
// as a separator); a relative one is taken against `folder` when given, else the current
// folder. STG_E_FILENOTFOUND when no regular file is there (nothing is started); the
// installed opener's answer; otherwise S_OK once xdg-open was started (what it then does
// is the desktop's business), CO_E_APPNOTFOUND when it is not installed, E_FAIL when it
// could not be started.
HRESULT OpenWithDesktop(std::wstring_view path, std::wstring_view folder = {});

}  // namespace qn::os

// The shell's call: verb null or "open" (any letter case) opens the file through
// OpenWithDesktop, relative to `directory` when given; parameters are not handed on (a
// document takes none). A value above 32 on success; SE_ERR_FNF, SE_ERR_NOASSOC for
// another verb, SE_ERR_ACCESSDENIED when the opener refused or could not start.
HINSTANCE ShellExecuteW(HWND window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                        const wchar_t* directory, int show);
