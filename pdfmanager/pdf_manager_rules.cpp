/*
 * Turns a stored path, the drawing's file path and a few plain facts into display texts, change
 * records or message ids. Path decisions start from IsRelativeStoredPath, and
 * ResolveDefinitionPath builds on it to give the path that the make-absolute, relocate and open
 * functions work with. IsExistingPdfFile, StatFile and OpenTargetOf ask the file system; the
 * change builders just fill records and leave applying them to the caller. No state is kept
 * between calls, so the functions can be called in any order.
 */
#include "pdf_manager_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "images/image_rules.h"
#include "qn/os/paths.h"
#include "qn/comapi.h"

namespace qn::pdfmanager {

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool HasPdfExtension(std::wstring_view path) {
    return qn::images::EqualNoCase(qn::os::PathFindExtension(path), L".pdf");
}

}  // namespace

// --- files -----------------------------------------------------------------------------
bool IsExistingPdfFile(const std::wstring& path) {
    if (path.empty() || !HasPdfExtension(path)) return false;
    std::error_code ec;
    // The error_code overload makes a failed lookup answer false instead of throwing.
    return std::filesystem::is_regular_file(qn::os::NativePath(path), ec);
}

std::wstring FileNamePart(std::wstring_view path) {
    // With no separator, npos selects the whole path; a path ending in a separator gives an empty
    // name.
    const std::size_t cut = path.find_last_of(L"/\\");
    return std::wstring(cut == std::wstring_view::npos ? path : path.substr(cut + 1));
}

// --- paths -----------------------------------------------------------------------------
bool IsRelativeStoredPath(std::wstring_view stored) { return qn::os::PathIsRelative(stored); }

std::wstring DrawingFolder(const std::wstring& drawingFile) {
    if (drawingFile.empty()) return {};
    std::wstring folder = drawingFile;
    qn::os::PathRemoveFileSpec(&folder);
    return folder;
}

std::wstring ResolveDefinitionPath(const std::wstring& stored, const std::wstring& drawingFile) {
    if (!IsRelativeStoredPath(stored)) return stored;
    std::wstring folder = DrawingFolder(drawingFile);
    if (folder.empty()) return stored;
    // With stored "../ref/a.pdf" and drawing "/p/dwg/x.dwg", the folder "/p/dwg" becomes
    // "/p/dwg/../ref/a.pdf" and then "/p/ref/a.pdf". A failed append returns the stored text, so
    // callers can still get a relative path.
    if (!qn::os::PathAppend(&folder, stored)) return stored;
    return qn::os::PathCanonicalize(folder);
}

// --- the list and the properties ----------------------------------------------------------
UINT LoadedText(bool loaded) { return loaded ? kStrLoaded : kStrUnloaded; }

UINT DefinitionStatus(bool loaded, long references, bool fileExists) {
    UINT status = LoadedText(loaded);
    if (references < 1) status = kStrNotReferenced;
    if (!fileExists) status = kStrFileNotFound;
    return status;
}

std::optional<FileFacts> StatFile(const std::wstring& path) {
    // A path that is not rooted names no file of a drawing: the process's own folder is
    // no base for it.
    if (path.empty() || qn::os::PathIsRelative(path)) return std::nullopt;
    struct stat st {};
    // stat follows links, so a link to a regular file yields the facts of its target.
    if (::stat(qn::os::NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileFacts{static_cast<std::uint64_t>(st.st_size), st.st_mtime};
}

// Integer division drops the remainder: 1023 bytes show as "0KB" and 2047 as "1KB".
std::wstring SizeText(std::uint64_t bytes) { return fmt::format(L"{}KB", bytes / 1024); }

std::wstring ModifiedText(std::time_t when) {
    std::tm local {};
    if (!localtime_r(&when, &local)) return {};
    wchar_t text[128];
    // wcsftime returns 0 when the text does not fit and leaves the buffer unspecified; building
    // the string from n then gives an empty text.
    const std::size_t n = std::wcsftime(text, sizeof text / sizeof text[0], L"%c", &local);
    return std::wstring(text, n);
}

std::vector<PropertyRow> DefinitionProperties(const DefinitionFacts* facts) {
    // The assignments below address rows by index, so this order and those indexes must change
    // together.
    std::vector<PropertyRow> rows{{kStrPropFileName, {}}, {kStrPropStatus, {}},     {kStrPropPage, {}},
                                  {kStrPropModified, {}}, {kStrPropSize, {}},       {kStrPropStoredPath, {}},
                                  {kStrPropResolvedPath, {}}};
    if (!facts) return rows;
    rows[0].value = FileNamePart(facts->resolvedPath);
    // This is the loaded state alone; unlike DefinitionStatus, it does not reflect a missing file
    // or a lack of references.
    rows[1].valueId = LoadedText(facts->loaded);
    rows[2].value = facts->pageText;
    if (facts->file) {
        rows[3].value = ModifiedText(facts->file->modified);
        rows[4].value = SizeText(facts->file->size);
    }
    rows[5].value = facts->storedPath;
    rows[6].value = facts->resolvedPath;
    return rows;
}

// --- the actions -------------------------------------------------------------------------
std::optional<PdfDefChange> UnloadChange(bool loaded) {
    if (!loaded) return std::nullopt;
    PdfDefChange c;
    // The flag is what separates an unload from a record that leaves the loaded state alone, since
    // newLoaded is false in both.
    c.changeLoaded = true;
    c.newLoaded = false;
    return c;
}

std::optional<PdfDefChange> LoadChange(bool loaded, bool fileIsPdf) {
    if (loaded || !fileIsPdf) return std::nullopt;
    PdfDefChange c;
    c.changeLoaded = true;
    c.newLoaded = true;
    return c;
}

PdfDefChange PathChange(const std::wstring& stored, const std::wstring& newPath) {
    PdfDefChange c;
    c.changePath = true;
    c.newPath = newPath;
    c.oldPath = stored;
    return c;
}

PathAction MakeAbsoluteAction(const std::wstring& stored, const std::wstring& drawingFile) {
    PathAction a;
    if (!IsRelativeStoredPath(stored)) return a;
    // Tested before resolving, because ResolveDefinitionPath would return the stored path
    // unchanged and the change would record a path replaced by itself.
    if (DrawingFolder(drawingFile).empty()) {
        a.message = kStrDrawingNotSaved;
        return a;
    }
    a.change = PathChange(stored, ResolveDefinitionPath(stored, drawingFile));
    return a;
}

PathAction MakeRelativeAction(const std::wstring& stored, const std::wstring& drawingFile, bool drawingExists) {
    PathAction a;
    if (IsRelativeStoredPath(stored)) return a;
    if (!drawingExists || drawingFile.empty()) {
        a.message = kStrDrawingNotSaved;
        return a;
    }
    std::wstring relative;
    // The directory attribute makes the whole base count as a folder; from "/p/dwg" to
    // "/p/ref/a.pdf" the result is "../ref/a.pdf".
    if (!qn::os::PathRelativePathTo(&relative, DrawingFolder(drawingFile), FILE_ATTRIBUTE_DIRECTORY, stored,
                                    FILE_ATTRIBUTE_NORMAL)) {
        a.message = kStrNoRelativePath;
        return a;
    }
    a.change = PathChange(stored, relative);
    return a;
}

long PageNumber(const std::wstring& pageText) {
    // As the C library's integer reading: blanks, a sign, then digits.
    std::size_t i = 0;
    while (i < pageText.size() && std::iswspace(pageText[i])) ++i;
    bool negative = false;
    // The increment steps past the sign in the same expression that tests it, so the digit loop
    // starts on the next character.
    if (i < pageText.size() && (pageText[i] == L'+' || pageText[i] == L'-')) negative = pageText[i++] == L'-';
    long value = 0;
    // Held at a bound far beyond any document's pages, so that no text overflows it.
    constexpr long kBound = 1000000000;
    // "12a" gives 1, then 1 * 10 + 2 = 12, and stops at the letter. The bound is applied after
    // each digit, so the product never starts from more than 1000000000.
    for (; i < pageText.size() && pageText[i] >= L'0' && pageText[i] <= L'9'; ++i)
        value = std::min(kBound, value * 10 + (pageText[i] - L'0'));
    return negative ? -value : value;
}

// The last page itself fits: with a count of 5, "5" passes and "6" does not.
bool PageFits(const std::wstring& pageText, int pageCount) { return PageNumber(pageText) <= pageCount; }

RelocateStart RelocateStartOf(const std::wstring& stored, const std::wstring& drawingFile) {
    RelocateStart s;
    s.name = FileNamePart(stored);
    // For stored "ref/a.pdf" and drawing "/p/x.dwg" this holds "/p/ref/a.pdf" until the file name
    // is cut off below, leaving "/p/ref".
    s.currentFolder = IsRelativeStoredPath(stored) ? ResolveDefinitionPath(stored, drawingFile) : stored;
    qn::os::PathRemoveFileSpec(&s.currentFolder);
    return s;
}

RelocateTargets RelocateTargetsOf(const std::wstring& newFolder, const std::wstring& currentFolder,
                                  const std::wstring& name) {
    // Both members start as bare folders and have the name appended in place.
    RelocateTargets t{newFolder, currentFolder};
    qn::os::PathAppend(&t.newPath, name);
    qn::os::PathAppend(&t.checkPath, name);
    return t;
}

std::wstring FolderEditText(const std::wstring& folder) {
    // An empty folder stays empty, as a lone separator would name the root.
    if (folder.empty() || IsSeparator(folder.back())) return folder;
    return folder + L'/';
}

// --- the open command --------------------------------------------------------------------
std::optional<std::wstring> OpenTargetOf(const std::wstring& stored, const std::wstring& drawingFile) {
    // The dash is tested on the stored text, since resolving would put the drawing's folder in
    // front of it.
    if (stored.empty() || stored.front() == L'-') return std::nullopt;
    const std::wstring resolved = ResolveDefinitionPath(stored, drawingFile);
    if (qn::os::PathIsRelative(resolved)) return std::nullopt;
    std::error_code ec;
    // canonical fails for a missing file. Links are followed before the extension test, so a link
    // "a.pdf" to "b.txt" is refused.
    const std::filesystem::path canonical = std::filesystem::canonical(qn::os::NativePath(resolved), ec);
    if (ec || !std::filesystem::is_regular_file(canonical, ec) || ec) return std::nullopt;
    const std::wstring target = qn::FromUtf8(canonical.string());
    // An empty target has no extension and stops at the first test, so front() is not reached for
    // it.
    if (!HasPdfExtension(target) || target.front() != L'/') return std::nullopt;
    return target;
}

}  // namespace qn::pdfmanager
