// The shell's path functions with POSIX meaning.
#include "qn/os/paths.h"

#include <vector>

#include <sys/stat.h>

#include "qn/comapi.h"
#include "qn/registry.h"

namespace qn::os {

namespace {

bool IsSep(wchar_t c) { return c == L'/' || c == L'\\'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool HasDrive(std::wstring_view p) { return p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == L':'; }

// A path split into its root and its components (empty components dropped).
struct Split {
    enum class Root { None, Slash, Drive } root = Root::None;
    wchar_t drive = 0;  // upper case
    // These are views into the string given to SplitPath, so that string must outlive the Split.
    std::vector<std::wstring_view> parts;

    std::wstring RootText() const {
        switch (root) {
            case Root::Slash: return L"/";
            case Root::Drive: return std::wstring{drive, L':', L'/'};
            default: return {};
        }
    }
};

// The path c:\a//b becomes root Drive, letter C and the parts a and b. C:a and C:/a split alike,
// since a drive is a root with or without a separator after it.
Split SplitPath(std::wstring_view p) {
    Split s;
    std::size_t i = 0;
    if (HasDrive(p)) {
        s.root = Split::Root::Drive;
        s.drive = static_cast<wchar_t>(p[0] >= L'a' ? p[0] - (L'a' - L'A') : p[0]);
        i = 2;
    } else if (!p.empty() && IsSep(p[0])) {
        s.root = Split::Root::Slash;
    }
    while (i < p.size()) {
        while (i < p.size() && IsSep(p[i])) ++i;
        std::size_t start = i;
        while (i < p.size() && !IsSep(p[i])) ++i;
        if (i > start) s.parts.push_back(p.substr(start, i - start));
    }
    return s;
}

// "." dropped; ".." takes the component before it, is dropped at a root and kept at the
// start of a relative path.
void Normalize(Split* s) {
    std::vector<std::wstring_view> out;
    for (auto part : s->parts) {
        if (part == L".") continue;
        if (part == L"..") {
            // A kept ".." must not be cancelled by the next one: ../a/../.. keeps the first, adds
            // and removes a, then keeps the last and ends as ../.. again.
            if (!out.empty() && out.back() != L"..") {
                out.pop_back();
            } else if (s->root == Split::Root::None) {
                out.push_back(part);
            }
            continue;
        }
        out.push_back(part);
    }
    s->parts = std::move(out);
}

std::wstring Join(const Split& s) {
    std::wstring r = s.RootText();
    for (std::size_t i = 0; i < s.parts.size(); ++i) {
        // RootText already ends in a slash, so a separator before the first part would double it.
        if (i > 0) r += L'/';
        r += s.parts[i];
    }
    return r;
}

bool SameComponent(std::wstring_view a, std::wstring_view b, bool ignoreCase) {
    if (!ignoreCase) return a == b;
    if (a.size() != b.size()) return false;
    CaseInsensitiveLess less;
    std::wstring x(a), y(b);
    return !less(x, y) && !less(y, x);
}

// The end of the root at the start of p (0 for a relative path).
std::size_t RootEnd(std::wstring_view p) {
    // Counts in the original text, not in parts, so that PathRemoveFileSpec can cut the string in
    // place.
    std::size_t i = 0;
    if (HasDrive(p)) i = 2;
    while (i < p.size() && IsSep(p[i])) ++i;
    return i;
}

}  // namespace

bool PathIsRelative(std::wstring_view path) { return !(HasDrive(path) || (!path.empty() && IsSep(path[0]))); }

bool PathIsSameRoot(std::wstring_view a, std::wstring_view b) {
    Split x = SplitPath(a), y = SplitPath(b);
    // Two relative paths share no root either, so PathRelativePathTo refuses them.
    if (x.root == Split::Root::None || x.root != y.root) return false;
    return x.root != Split::Root::Drive || x.drive == y.drive;
}

std::wstring PathCanonicalize(std::wstring_view path) {
    if (path.empty()) return {};
    Split s = SplitPath(path);
    Normalize(&s);
    // A path such as a/.. cancels to nothing; the dot keeps it usable and distinct from empty
    // input.
    if (s.root == Split::Root::None && s.parts.empty()) return L".";
    return Join(s);
}

bool PathRelativePathTo(std::wstring* out, std::wstring_view from, DWORD fromAttr, std::wstring_view to,
                        DWORD toAttr) {
    if (!out || !PathIsSameRoot(from, to)) return false;
    Split f = SplitPath(from), t = SplitPath(to);
    Normalize(&f);
    Normalize(&t);
    // Steps are counted from the folder that holds a file. Normalize has to run first, so that the
    // part removed is a real name and not a dot.
    if (!(fromAttr & FILE_ATTRIBUTE_DIRECTORY) && !f.parts.empty()) f.parts.pop_back();
    (void)toAttr;  // a file and a folder are reached by the same path
    const bool ignoreCase = f.root == Split::Root::Drive;
    std::size_t common = 0;
    while (common < f.parts.size() && common < t.parts.size() &&
           SameComponent(f.parts[common], t.parts[common], ignoreCase))
        ++common;
    std::wstring r;
    // From the file /a/b/f to /a/c/g, the parts a, b and a, c, g share one: one step up and then
    // the rest give ../c/g. From the folder /a to /a/b nothing goes up and the result is ./b.
    const std::size_t ups = f.parts.size() - common;
    for (std::size_t i = 0; i < ups; ++i) r += i == 0 ? L".." : L"/..";
    if (ups == 0) r = L".";
    for (std::size_t i = common; i < t.parts.size(); ++i) {
        r += L'/';
        r += t.parts[i];
    }
    *out = std::move(r);
    return true;
}

std::wstring PathFindExtension(std::wstring_view path) {
    // The scan stops after the last separator or the drive's colon, so a dot in a folder name does
    // not count: a.b/c has no extension.
    std::size_t start = path.size();
    while (start > 0 && !IsSep(path[start - 1]) && !(start == 2 && HasDrive(path))) --start;
    std::wstring_view name = path.substr(start);
    std::size_t dot = name.rfind(L'.');
    return dot == std::wstring_view::npos ? std::wstring() : std::wstring(name.substr(dot));
}

// Trailing separators are ignored, so /a/b/ gives b; a root alone gives an empty string.
std::wstring PathFindFileName(std::wstring_view path) {
    Split s = SplitPath(path);
    return s.parts.empty() ? std::wstring() : std::wstring(s.parts.back());
}

void PathStripPath(std::wstring* path) {
    if (path) *path = PathFindFileName(*path);
}

bool PathRemoveFileSpec(std::wstring* path) {
    if (!path) return false;
    std::wstring_view p = *path;
    const std::size_t root = RootEnd(p);
    std::size_t end = p.size();
    while (end > root && IsSep(p[end - 1])) --end;  // trailing separators
    if (end == root) return false;                  // empty, or a root alone
    while (end > root && !IsSep(p[end - 1])) --end;  // the last component
    while (end > root && IsSep(p[end - 1])) --end;   // the separators before it
    // A root written with several separators keeps one.
    std::size_t keep = end;
    // //a keeps one slash, C:/a keeps C:/ and C:a, which has no separator, keeps C: alone. A
    // relative name with no folder leaves an empty string and still counts as success.
    if (end == root && root > 0) keep = HasDrive(p) ? (root > 2 ? 3 : 2) : 1;
    path->resize(keep);
    return true;
}

bool PathFileExists(std::wstring_view path) {
    // A path with a drive is answered as absent without asking the system. Folders count as
    // existing too.
    if (path.empty() || HasDrive(path)) return false;
    struct stat sb {};
    return ::stat(NativePath(path).c_str(), &sb) == 0;
}

std::wstring PathCombine(std::wstring_view dir, std::wstring_view file) {
    // An absolute file replaces dir; one with a drive counts as absolute even without a separator,
    // as in C:x.
    if (!PathIsRelative(file) || dir.empty()) return PathCanonicalize(file);
    if (file.empty()) return PathCanonicalize(dir);
    std::wstring joined(dir);
    joined += L'/';
    joined += file;
    return PathCanonicalize(joined);
}

bool PathAppend(std::wstring* path, std::wstring_view more) {
    // Leading separators are removed next, or PathCombine would take more as absolute and drop the
    // path: /a with /b gives /a/b.
    if (!path || HasDrive(more)) return false;
    while (!more.empty() && IsSep(more.front())) more.remove_prefix(1);
    *path = PathCombine(*path, more);
    return true;
}

std::string NativePath(std::wstring_view path) {
    // Replacing single bytes after the conversion works because no byte of a multi-byte UTF-8
    // character equals a backslash.
    std::string s = qn::ToUtf8(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace qn::os
