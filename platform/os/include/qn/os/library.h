// Shared libraries by the names the commands use: LoadLibraryW, GetProcAddress,
// FreeLibrary, GetModuleHandleW and GetModuleFileNameW over the dynamic loader.
//
// A library name that ends in ".dll" and names no file is taken as the ".so" of the same
// name (the system's spelling of a library). Libraries are loaded only by path: a name
// without a folder is looked up among the libraries already loaded, never searched for.
#pragma once

#include <string>

#include "qn/com.h"

using FARPROC = void*;

// Loads the library at a path (RTLD_NOW, RTLD_LOCAL); null when it does not load or the
// name has no folder. Each load needs its FreeLibrary.
HMODULE LoadLibraryW(const wchar_t* path);
BOOL FreeLibrary(HMODULE module);
// An exported symbol of a library loaded by LoadLibraryW or found by GetModuleHandleW.
FARPROC GetProcAddress(HMODULE module, const char* name);
// A library that is already loaded, by its file name (without regard to case; ".dll" and
// ".so" name the same library): one loaded by LoadLibraryW, else one the loader has
// (matched by its file name or soname). Null when none is. No reference is taken.
HMODULE GetModuleHandleW(const wchar_t* name);
// The path of a library: a handle from LoadLibraryW or GetModuleHandleW, or the load
// address of a loaded object (what a module keeps as its instance). Copies at most
// size - 1 characters and a terminator; returns the characters copied (0: unknown handle).
DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size);

namespace qn::os {
// The error text of the last failed LoadLibraryW on this thread.
std::wstring LastLibraryError();
}  // namespace qn::os
