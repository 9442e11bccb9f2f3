// Path functions: the case tables below, and the file system for PathFileExists.
#include "qn/os/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace qn::os;

namespace {

// A relative path never shares a root, not even with another relative path, so the first rows
// expect false for sameRoot. "C:a" is neither relative nor rooted like "/a", because its drive
// prefix already counts; a bare "C" without the colon is an ordinary relative name.
TEST(Paths, RelativeAndSameRoot) {
    struct Row {
        const wchar_t* a;
        const wchar_t* b;
        bool aRelative;
        bool sameRoot;
    } rows[] = {
        {L"", L"", true, false},
        {L"img.png", L"/d/x.nqf", true, false},
        {L"./img.png", L"./x", true, false},  // relative paths have no root
        {L"../img.png", L"/x", true, false},
        {L"/home/u/a.png", L"/opt/b.nqf", false, true},
        {L"\\stored\\a.png", L"/x", false, true},  // '\' is a separator
        {L"\\\\server\\share\\a", L"/x", false, true},
        {L"C:\\a\\b.png", L"c:/x", false, true},  // drive letters in either case
        {L"C:\\a", L"D:\\a", false, false},
        {L"C:a", L"/a", false, false},
        {L"C", L"/a", true, false},
        {L"1:\\a", L"/a", true, false},  // not a drive letter
    };
    int n = 0;
    for (const auto& r : rows) {
        // The row number advances inside the trace message, so it is zero-based and counts rows
        // only while this line stays in the loop.
        SCOPED_TRACE(::testing::Message() << "row " << n++ << ": " << r.a << " | " << r.b);
        EXPECT_EQ(PathIsRelative(r.a), r.aRelative);
        EXPECT_EQ(PathIsRelativeW(r.a), r.aRelative);
        EXPECT_EQ(PathIsSameRoot(r.a, r.b), r.sameRoot);
        // The arguments are swapped to hold the relation symmetric, which lets the table list each
        // pair once.
        EXPECT_EQ(PathIsSameRoot(r.b, r.a), r.sameRoot);
    }
}

// The expected form uses '/' throughout, an upper-case drive letter and no trailing separator
// except for the root itself. A relative path that cancels out becomes ".", while an empty one
// stays empty. In "a/b/../../../c" the first two ".." remove b and a, and the third has nothing
// left to remove, so "../c" remains.
TEST(Paths, Canonicalize) {
    struct Row {
        const wchar_t* in;
        const wchar_t* out;
    } rows[] = {
        {L"", L""},
        {L"/", L"/"},
        {L"/a/./b/../c", L"/a/c"},
        {L"/a//b///c/", L"/a/b/c"},
        {L"/../../a", L"/a"},  // ".." stops at the root
        {L"/a/b/../../..", L"/"},
        {L"\\dir\\sub\\..\\x.png", L"/dir/x.png"},
        {L"C:\\dir\\.\\sub\\..\\x.png", L"C:/dir/x.png"},
        {L"c:\\..\\x", L"C:/x"},
        {L"./x", L"x"},
        {L"a/..", L"."},
        {L"../a/../../b", L"../../b"},  // leading ".." of a relative path stays
        {L"a/b/../../../c", L"../c"},
        {L".", L"."},
        {L"a/.../b", L"a/.../b"},  // "..." is a name
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n++ << ": " << r.in);
        EXPECT_EQ(PathCanonicalize(r.in), r.out);
    }
}

// The result depends on where the walk starts: a directory is the starting folder itself, while a
// file stands for the folder holding it. From "/home/u/d/e" as a directory, four steps up reach
// the root, giving "../../../../opt/a.png". Different roots or a relative start are refused.
TEST(Paths, RelativePathTo) {
    constexpr DWORD D = FILE_ATTRIBUTE_DIRECTORY, F = FILE_ATTRIBUTE_NORMAL;
    struct Row {
        const wchar_t* from;
        DWORD fromAttr;
        const wchar_t* to;
        DWORD toAttr;
        bool ok;
        const wchar_t* out;
    } rows[] = {
        {L"/home/u/drawings", D, L"/home/u/drawings/img/a.png", F, true, L"./img/a.png"},
        {L"/home/u/drawings/house.nqf", F, L"/home/u/drawings/a.png", F, true, L"./a.png"},
        {L"/home/u/drawings/house.nqf", F, L"/home/u/pics/a.png", F, true, L"../pics/a.png"},
        {L"/home/u/d/e", D, L"/opt/a.png", F, true, L"../../../../opt/a.png"},
        {L"/home/u", D, L"/home/u", D, true, L"."},
        {L"/home/u/d", D, L"/home/u", D, true, L".."},
        {L"/home/u/d/e", D, L"/home", D, true, L"../../.."},
        {L"/", D, L"/a.png", F, true, L"./a.png"},
        {L"/home/u/./d/../d", D, L"/home/u/d/x", F, true, L"./x"},  // both canonicalised
        {L"\\home\\u\\house.nqf", F, L"/home/u/x.pdf", F, true, L"./x.pdf"},
        {L"/home/U", D, L"/home/u/x", F, true, L"../u/x"},  // POSIX names keep their case
        {L"C:\\Work\\house.nqf", F, L"c:\\work\\img\\a.png", F, true, L"./img/a.png"},  // drive paths do not
        {L"C:\\work\\house.nqf", F, L"D:\\work\\a.png", F, false, L"untouched"},
        {L"/home/u", D, L"C:\\a.png", F, false, L"untouched"},
        {L"drawings", D, L"drawings/a.png", F, false, L"untouched"},
        {L"", D, L"/a", F, false, L"untouched"},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n++ << ": " << r.from << " -> " << r.to);
        // Seeded with the text the refused rows expect, so a call that fails after writing to its
        // output is caught.
        std::wstring out = L"untouched";
        EXPECT_EQ(PathRelativePathTo(&out, r.from, r.fromAttr, r.to, r.toAttr), r.ok);
        EXPECT_EQ(out, r.out);
        if (r.ok && std::wstring(r.out) != L".") {
            // The result leads back to the target from the folder it started from.
            std::wstring folder = r.from;
            // Without this a start file would be treated as a folder: "./a.png" appended to
            // "/home/u/drawings/house.nqf" would land below house.nqf instead of beside it.
            if (!(r.fromAttr & FILE_ATTRIBUTE_DIRECTORY)) PathRemoveFileSpec(&folder);
            std::wstring back = folder;
            ASSERT_TRUE(PathAppend(&back, out));
            // Drive paths match without regard to case, so the way back keeps the start folder's
            // "Work" where the target says "work", and an exact comparison would fail. For them
            // only the success of the append is checked.
            if (folder.rfind(L"C:", 0) != 0) {
                EXPECT_EQ(back, PathCanonicalize(r.to));
            }
        }
    }
}

// Unlike canonicalising, cutting the last name leaves the remaining separators as they were
// written, so "C:\out" keeps its backslash. A root keeps its separator, and a trailing separator
// is ignored when the last name is sought: "/a/b/" yields "b" and "/a".
TEST(Paths, FileNameExtensionAndRemoveFileSpec) {
    struct Row {
        const wchar_t* in;
        const wchar_t* fileName;
        const wchar_t* extension;
        // False only where there is no name to cut, as in "/" and the empty path; a lone "a"
        // reports true and leaves an empty folder.
        bool removed;
        const wchar_t* folder;
    } rows[] = {
        {L"/home/u/house.nqf", L"house.nqf", L".nqf", true, L"/home/u"},
        {L"C:\\out\\house_1.pdf", L"house_1.pdf", L".pdf", true, L"C:\\out"},
        {L"C:\\house.DWG", L"house.DWG", L".DWG", true, L"C:\\"},
        {L"C:house.dxf", L"house.dxf", L".dxf", true, L"C:"},
        {L"/a.b/c", L"c", L"", true, L"/a.b"},  // a dot in a folder name is no extension
        {L"/a/archive.tar.gz", L"archive.tar.gz", L".gz", true, L"/a"},
        {L"/a/.hidden", L".hidden", L".hidden", true, L"/a"},
        {L"/a/name.", L"name.", L".", true, L"/a"},
        {L"/a/b/", L"b", L"", true, L"/a"},
        {L"/a", L"a", L"", true, L"/"},
        {L"//a", L"a", L"", true, L"/"},
        {L"/", L"", L"", false, L"/"},
        {L"a", L"a", L"", true, L""},
        {L"a\\b", L"b", L"", true, L"a"},
        {L"", L"", L"", false, L""},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n++ << ": " << r.in);
        EXPECT_EQ(PathFindFileName(r.in), r.fileName);
        EXPECT_EQ(PathFindExtension(r.in), r.extension);
        std::wstring p = r.in;
        EXPECT_EQ(PathRemoveFileSpec(&p), r.removed);
        EXPECT_EQ(p, r.folder);
        // PathRemoveFileSpec edited the string in place, so the input is restored before the next
        // in-place call.
        p = r.in;
        PathStripPath(&p);
        EXPECT_EQ(p, r.fileName);
    }
}

// The two joins differ when the second part is absolute: combining lets it replace the folder,
// while appending hangs "/etc/x" below the folder and refuses a drive path, leaving the string
// unchanged. Both return canonical text, so "rel" with "../../x" becomes "../x".
TEST(Paths, CombineAndAppend) {
    struct Row {
        const wchar_t* dir;
        const wchar_t* more;
        const wchar_t* combined;
        bool appended;
        const wchar_t* append;
    } rows[] = {
        {L"/home/u/drawings", L"./img/a.png", L"/home/u/drawings/img/a.png", true, L"/home/u/drawings/img/a.png"},
        {L"/home/u/drawings/", L"../pics/a.png", L"/home/u/pics/a.png", true, L"/home/u/pics/a.png"},
        {L"\\stored\\dir", L"..\\a.png", L"/stored/a.png", true, L"/stored/a.png"},
        {L"/home/u", L"/etc/x", L"/etc/x", true, L"/home/u/etc/x"},  // append takes it as relative
        {L"/home/u", L"C:\\x", L"C:/x", false, L"/home/u"},
        {L"/home/u", L"", L"/home/u", true, L"/home/u"},
        {L"", L"a/./b", L"a/b", true, L"a/b"},
        {L"rel", L"../../x", L"../x", true, L"../x"},
        {L"", L"", L"", true, L""},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n++ << ": " << r.dir << " + " << r.more);
        EXPECT_EQ(PathCombine(r.dir, r.more), r.combined);
        std::wstring p = r.dir;
        EXPECT_EQ(PathAppend(&p, r.more), r.appended);
        EXPECT_EQ(p, r.append);
    }
}

TEST(Paths, FileExistsReadsBackslashesAsSeparators) {
    fs::path dir = fs::path(::testing::TempDir()) / "paths" / "exists";
    // Leftovers of an earlier run must go first, or a stale file could change what the rows find.
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    // The temporary stream closes at the end of this statement, so the file is on disk before any
    // row looks for it.
    std::ofstream(dir / "sub" / "a b.png") << "x";
    const std::wstring base = dir.wstring();
    struct Row {
        // Owned strings, because the paths are joined to the base folder at run time.
        std::wstring path;
        bool exists;
    } rows[] = {
        {base + L"/sub/a b.png", true},
        {base + L"\\sub\\a b.png", true},
        {base + L"/sub", true},  // a folder exists too
        {base + L"/sub/./../sub/a b.png", true},
        {base + L"/sub/missing.png", false},
        {L"", false},
        {L"C:\\sub\\a b.png", false},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n++ << ": " << r.path);
        EXPECT_EQ(PathFileExists(r.path), r.exists);
    }
    // This is pure text conversion and needs no such file: separators turn into '/' and U+00E9
    // becomes its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(NativePath(L"\\a\\b c\\\u00e9.png"), "/a/b c/\xc3\xa9.png");
}

}  // namespace
