// The rules of the PDF underlay manager as plain functions: the status of a definition's
// row, the texts of its properties, where a stored path points, what each action of the
// manager changes, the folders of the relocate action, and which file the open command
// may hand to the desktop. No host objects: the dialog and the command
// (pdf_manager_dlg.cpp, pdf_manager.cpp) wire host calls to these.
//
// One rule says what a relative stored path is, everywhere: a path that is not rooted
// (qn::os::PathIsRelative: no leading separator, no drive letter). Such a path is taken
// against the folder of the drawing's file; a drawing that has no file gives it no folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn/com.h"

namespace qn::pdfmanager {

// --- string ids ------------------------------------------------------------------------
constexpr UINT kStrLoaded = 6692;
constexpr UINT kStrUnloaded = 6693;
constexpr UINT kStrNotReferenced = 6694;
constexpr UINT kStrFileNotFound = 6695;
// List columns.
constexpr UINT kStrColumnFile = 32217;
constexpr UINT kStrColumnStatus = 6687;
constexpr UINT kStrColumnPath = 32218;
// Property names, in the order the list shows them.
constexpr UINT kStrPropFileName = 6683;
constexpr UINT kStrPropStatus = 6687;
constexpr UINT kStrPropPage = 33240;
constexpr UINT kStrPropModified = 6698;
constexpr UINT kStrPropSize = 6699;
constexpr UINT kStrPropStoredPath = 6700;
constexpr UINT kStrPropResolvedPath = 6684;
// Messages of the actions.
constexpr UINT kStrDrawingNotSaved = 7691;
constexpr UINT kStrNoRelativePath = 33379;
constexpr UINT kStrChooseFileTitle = 33214;
constexpr UINT kStrRelocated = 33233;
constexpr UINT kStrNotInBothFolders = 33234;
constexpr UINT kStrOpenFailed = 33243;     // format: the error number
constexpr UINT kStrFileTooLarge = 33244;
constexpr UINT kStrNotAPdf = 33246;
constexpr UINT kStrTooFewPages = 33256;
constexpr UINT kStrChooseFolder = 33257;

// The file chooser of the replace action.
constexpr const wchar_t* kPdfDefaultExt = L"pdf(*.pdf)|*.pdf";
constexpr const wchar_t* kPdfFilter = L"PDF File(*.pdf)|*.pdf||";

// --- files -----------------------------------------------------------------------------
// A non-empty path naming an existing file (not a folder), as it stands, whose extension
// is ".pdf" in any letter case.
bool IsExistingPdfFile(const std::wstring& path);

// The part after the last separator ('/' or '\'); the whole path when it has none.
std::wstring FileNamePart(std::wstring_view path);

// --- paths -----------------------------------------------------------------------------
// Whether a stored path is taken against the drawing's folder (the one rule above).
bool IsRelativeStoredPath(std::wstring_view stored);
// The folder of the drawing's file path; empty when the drawing has no file.
std::wstring DrawingFolder(const std::wstring& drawingFile);
// A relative stored path appended to the drawing's folder and canonicalised; a rooted
// path as it stands. A relative path of a drawing that has no file stays as it stands.
std::wstring ResolveDefinitionPath(const std::wstring& stored, const std::wstring& drawingFile);

// --- the list and the properties ----------------------------------------------------------
// The status text of a row, each later rule replacing the earlier: loaded or unloaded;
// not referenced when no object refers to the definition; file not found when no file is
// at the resolved path.
UINT DefinitionStatus(bool loaded, long references, bool fileExists);
UINT LoadedText(bool loaded);

// What the file system says of the resolved file.
struct FileFacts {
    std::uint64_t size = 0;
    std::time_t modified = 0;
};
// The facts of an existing regular file; nothing otherwise.
std::optional<FileFacts> StatFile(const std::wstring& path);

// The size in units of 1024 bytes, rounded down, and "KB".
std::wstring SizeText(std::uint64_t bytes);
// The time in local time as the C library's "%c" writes it (at most 128 characters).
std::wstring ModifiedText(std::time_t when);

struct PropertyRow {
    UINT nameId = 0;
    std::wstring value;
    UINT valueId = 0;   // a value that is the text of this string id (the loaded state)
};
// What the property list shows of one definition.
struct DefinitionFacts {
    std::wstring storedPath;
    std::wstring resolvedPath;
    std::wstring pageText;
    bool loaded = false;
    std::optional<FileFacts> file;   // of the resolved path
};
// The seven properties in their order: file name (of the resolved path), loaded state
// (as a string id),
// page text, modified time, size, stored path, resolved path; time and size empty when the
// file is missing. Null: the seven names with empty values.
std::vector<PropertyRow> DefinitionProperties(const DefinitionFacts* facts);

// --- the actions -------------------------------------------------------------------------
// What one PDF-definition change operation records.
struct PdfDefChange {
    bool changeLoaded = false;
    bool newLoaded = false;
    bool changePath = false;
    std::wstring newPath;
    std::wstring oldPath;
};
// Unload: only a loaded definition.
std::optional<PdfDefChange> UnloadChange(bool loaded);
// Load: only an unloaded definition whose resolved file is an existing PDF file.
std::optional<PdfDefChange> LoadChange(bool loaded, bool fileIsPdf);

// The outcome of a path action: the change to record, or the message that refuses it
// (0 and no change: nothing to do, no message).
struct PathAction {
    std::optional<PdfDefChange> change;
    UINT message = 0;
};
// Make absolute: only a relative stored path; the resolved path, whether or not a file
// is there. A drawing without a file has no folder to resolve against: message 7691.
PathAction MakeAbsoluteAction(const std::wstring& stored, const std::wstring& drawingFile);
// Make relative: only a rooted stored path; message 7691 when the drawing's file does not
// exist, 33379 when no relative path exists (another root); else "./..." or "../...".
PathAction MakeRelativeAction(const std::wstring& stored, const std::wstring& drawingFile, bool drawingExists);
// Replace and relocate: the new path, the stored one as the old.
PdfDefChange PathChange(const std::wstring& stored, const std::wstring& newPath);

// The page number a page text holds (its leading decimal digits, as the C library reads
// an integer; 0 when there are none); a page beyond the document's count is refused.
long PageNumber(const std::wstring& pageText);
bool PageFits(const std::wstring& pageText, int pageCount);

// Relocate: the file name of the stored path and the folder it is in now (of the resolved
// path for a relative one).
struct RelocateStart {
    std::wstring name;
    std::wstring currentFolder;
};
RelocateStart RelocateStartOf(const std::wstring& stored, const std::wstring& drawingFile);
// The name in the new folder (the new path) and in the current folder (the check path).
struct RelocateTargets {
    std::wstring newPath;
    std::wstring checkPath;
};
RelocateTargets RelocateTargetsOf(const std::wstring& newFolder, const std::wstring& currentFolder,
                                  const std::wstring& name);
// A folder as the folder dialog's edits show it: with a separator at its end.
std::wstring FolderEditText(const std::wstring& folder);

// --- the open command --------------------------------------------------------------------
// The file the open command hands to the desktop for a stored path: the resolved path
// made canonical (links followed), when that is an existing regular file whose name ends
// in ".pdf" (any case). Nothing for an empty path, one that starts with "-", a relative
// path with no folder to take it against, or anything else. The menu entry is offered
// exactly when this gives a file, and the file it gives is the one opened.
std::optional<std::wstring> OpenTargetOf(const std::wstring& stored, const std::wstring& drawingFile);

}  // namespace qn::pdfmanager
