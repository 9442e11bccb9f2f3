// The shell's path functions with POSIX meaning, on wide strings.
//
// What a path is here:
//   - '/' and '\' both separate components: stored paths written with '\' read as
//     they were meant. Runs of separators count as one.
//   - A path is rooted when it starts with a separator (root "/") or with a drive
//     letter and a colon ("C:", root "C:/"; such a path comes from a stored drawing and
//     names nothing on this system, but it is never taken as relative). Everything else
//     is relative.
//   - Paths that these functions build use '/'. Relative paths are written "./x" and
//     "../x".
//   - Components are compared with case (POSIX names), except under a drive root, where
//     they are compared without it (such paths come from a case-blind file system).
//
// Functions that edit a path in place take it by pointer, as the shell's take a buffer.
// Each has the spelling with the W suffix as well.
#pragma once

#include <string>
#include <string_view>

#include "qn/com.h"

// The attribute that says "this path is a folder" (PathRelativePathTo); any other value
// means a file.
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

namespace qn::os {

// True unless the path is rooted (see above). The empty path is relative.
bool PathIsRelative(std::wstring_view path);

// True when both paths are rooted and have the same root ("/" for POSIX paths; the same
// drive letter, in either case, for drive paths). False when either is relative.
bool PathIsSameRoot(std::wstring_view a, std::wstring_view b);

// "." components dropped, ".." taking away the component before it (at a root it is
// dropped; at the start of a relative path it stays), separators made '/', no trailing
// separator (except the root itself). A relative path that comes to nothing is "."; the
// empty path stays empty.
std::wstring PathCanonicalize(std::wstring_view path);

// The relative path from `from` to `to`, each a folder when its attribute has
// FILE_ATTRIBUTE_DIRECTORY and a file otherwise (a file stands for the folder it is in).
// Both are canonicalised first; they must be rooted with the same root, else false and
// *out unchanged. The result starts with "./" or "../" ("." when `to` is the folder
// `from` names, ".." and "../.." when it is above it).
bool PathRelativePathTo(std::wstring* out, std::wstring_view from, DWORD fromAttr, std::wstring_view to,
                        DWORD toAttr);

// The extension: the text from the last '.' of the file name (the dot included), empty
// when the file name has no dot.
std::wstring PathFindExtension(std::wstring_view path);

// The last component (trailing separators ignored); empty for the empty path and for a
// root alone.
std::wstring PathFindFileName(std::wstring_view path);

// Leaves only the file name (PathFindFileName) in the path.
void PathStripPath(std::wstring* path);

// Takes away the last component and the separators before it, keeping a root ("/a/b" ->
// "/a", "/a" -> "/", "a" -> ""). Trailing separators are taken away with it ("/a/b/" ->
// "/a"). False when nothing was removed (an empty path or a root alone).
bool PathRemoveFileSpec(std::wstring* path);

// True when the path names an existing file or folder ('\' read as '/'). A drive path
// never exists here.
bool PathFileExists(std::wstring_view path);

// `dir` joined with `file` and canonicalised; a rooted `file` is taken alone
// (canonicalised). Empty when both are empty.
std::wstring PathCombine(std::wstring_view dir, std::wstring_view file);

// Appends `more` to the path as a relative path (its leading separators are ignored)
// and canonicalises the result. False, with the path unchanged, when `more` starts with
// a drive letter.
bool PathAppend(std::wstring* path, std::wstring_view more);

// The path as the file system takes it: UTF-8 with '\' turned into '/'.
std::string NativePath(std::wstring_view path);

// The shell's spellings with the W suffix.
inline bool PathIsRelativeW(std::wstring_view p) { return PathIsRelative(p); }
inline bool PathIsSameRootW(std::wstring_view a, std::wstring_view b) { return PathIsSameRoot(a, b); }
inline std::wstring PathCanonicalizeW(std::wstring_view p) { return PathCanonicalize(p); }
inline bool PathRelativePathToW(std::wstring* out, std::wstring_view from, DWORD fromAttr, std::wstring_view to,
                                DWORD toAttr) {
    return PathRelativePathTo(out, from, fromAttr, to, toAttr);
}
inline std::wstring PathFindExtensionW(std::wstring_view p) { return PathFindExtension(p); }
inline std::wstring PathFindFileNameW(std::wstring_view p) { return PathFindFileName(p); }
inline void PathStripPathW(std::wstring* p) { PathStripPath(p); }
inline bool PathRemoveFileSpecW(std::wstring* p) { return PathRemoveFileSpec(p); }
inline bool PathFileExistsW(std::wstring_view p) { return PathFileExists(p); }
inline std::wstring PathCombineW(std::wstring_view dir, std::wstring_view file) { return PathCombine(dir, file); }
inline bool PathAppendW(std::wstring* p, std::wstring_view more) { return PathAppend(p, more); }

}  // namespace qn::os
