// Whole-file reads with a size bound, and writes that replace a file in one step: the
// content goes to a temporary file beside the target, which is renamed over it once
// complete, so a reader sees the old file or the new one, never a part. Paths are
// native (UTF-8, '/' separators; qn::os::NativePath makes one from a stored path).
//
// Errors are HRESULTs: STG_E_FILENOTFOUND (missing), STG_E_PATHNOTFOUND (a folder on
// the way is missing), STG_E_ACCESSDENIED (no right, or not a regular file),
// STG_E_MEDIUMFULL, STG_E_READFAULT / STG_E_WRITEFAULT (other input/output errors) and
// QN_E_FILE_TOO_LARGE (more bytes than the caller's bound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "qn/com.h"

// A file larger than the reader accepts (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)).
constexpr HRESULT QN_E_FILE_TOO_LARGE = static_cast<HRESULT>(0x800700DFu);

namespace qn::os {

// The HRESULT for an errno value of a failed file call; `other` for the rest.
HRESULT HrFromFileErrno(int e, HRESULT other);

// The whole content of a regular file (symbolic links are followed) when it has at most
// maxBytes bytes. *bytes is written only on success.
HRESULT ReadFileBounded(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes);

// Writes a file through a temporary beside it ("<path>.tmp-<pid>-<n>", created
// exclusively, never through a link). Commit renames it over the target; a writer
// destroyed (or a process killed) before Commit leaves the target as it was. The new
// file gets `mode` (less the umask); with `durable` its data reaches the disk before
// the rename.
class ReplacingFileWriter {
public:
    ReplacingFileWriter() = default;
    ~ReplacingFileWriter();
    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    HRESULT Open(const std::string& path, unsigned mode = 0644, bool durable = false);
    HRESULT Write(const void* data, std::size_t size);
    HRESULT Commit();
    // Removes the temporary file; the target stays as it was.
    void Abandon();

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool durable_ = false;
    HRESULT error_ = S_OK;
};

// One ReplacingFileWriter pass over a buffer.
HRESULT WriteFileReplacing(const std::string& path, const void* data, std::size_t size, unsigned mode = 0644,
                           bool durable = false);

// What the file system says of a path (symbolic links followed).
struct FileInfo {
    bool directory = false;
    std::uint64_t size = 0;
    std::time_t modified = 0;  // seconds since the epoch
};
bool GetFileInfo(const std::string& path, FileInfo* info);

}  // namespace qn::os
