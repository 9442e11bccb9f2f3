// Bounded whole-file reads and replacing writes.
#include "qn/os/files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qn/os/storage.h"

namespace qn::os {

// Turns file system calls into HRESULTs and keeps half-done results away from callers. A bounded
// read collects the bytes in a local vector and hands them over only on success. A replacing write
// goes through a temporary file beside the target: Open creates it, Write fills it, and Commit
// closes it and renames it over the target, while Abandon, also run by the destructor, deletes
// what was not committed. Known errno values get their own code, and others take the fallback
// given by the caller.
HRESULT HrFromFileErrno(int e, HRESULT other) {
    switch (e) {
        case ENOENT: return STG_E_FILENOTFOUND;
        case ENOTDIR: return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
        case EISDIR: return STG_E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT: return STG_E_MEDIUMFULL;
        case ENOMEM: return E_OUTOFMEMORY;
        default: return other;
    }
}

HRESULT ReadFileBounded(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes) {
    if (!bytes) return E_POINTER;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat on the open descriptor
    // then refuses it, like anything else that is not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return HrFromFileErrno(errno, STG_E_READFAULT);
    HRESULT hr = S_OK;
    struct stat sb {};
    std::vector<std::uint8_t> data;
    if (::fstat(fd, &sb) != 0) {
        hr = HrFromFileErrno(errno, STG_E_READFAULT);
    } else if (!S_ISREG(sb.st_mode)) {
        hr = STG_E_ACCESSDENIED;
    } else if (static_cast<std::uint64_t>(sb.st_size) > maxBytes) {
        hr = QN_E_FILE_TOO_LARGE;
    } else {
        try {
            data.resize(static_cast<std::size_t>(sb.st_size));
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        // The file may change while it is read: read to its end, never more than one
        // byte past the bound (which tells a file that grew too large).
        const std::size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
        // With maxBytes 100 the limit is 101: a 40-byte file that grew to 150 is read up to 101
        // and refused, while one still at 40 ends at a read of zero and is cut back to 40.
        std::size_t got = 0;
        while (SUCCEEDED(hr)) {
            if (got == data.size()) {
                if (got >= limit) break;
                try {
                    data.resize(std::min(limit, got + 65536));
                } catch (const std::bad_alloc&) {
                    hr = E_OUTOFMEMORY;
                    break;
                }
            }
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                hr = HrFromFileErrno(errno, STG_E_READFAULT);
            } else if (n == 0) {
                break;
            } else {
                got += static_cast<std::size_t>(n);
            }
        }
        if (SUCCEEDED(hr) && got > maxBytes) hr = QN_E_FILE_TOO_LARGE;
        if (SUCCEEDED(hr)) data.resize(got);
    }
    ::close(fd);
    if (SUCCEEDED(hr)) *bytes = std::move(data);
    return hr;
}

// --- ReplacingFileWriter ---------------------------------------------------------------------

ReplacingFileWriter::~ReplacingFileWriter() { Abandon(); }

HRESULT ReplacingFileWriter::Open(const std::string& path, unsigned mode, bool durable) {
    Abandon();
    if (path.empty()) return E_INVALIDARG;
    static std::atomic<unsigned> counter{0};
    path_ = path;
    durable_ = durable;
    error_ = S_OK;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The process id and the shared counter keep names apart; a leftover file of the same name
        // gives EEXIST, and the next number is tried.
        temp_ = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
        if (fd_ >= 0) return S_OK;
        if (errno != EEXIST) break;
    }
    HRESULT hr = HrFromFileErrno(errno, STG_E_WRITEFAULT);
    // Cleared so that Abandon cannot delete a file this writer did not create.
    temp_.clear();
    return hr;
}

HRESULT ReplacingFileWriter::Write(const void* data, std::size_t size) {
    if (fd_ < 0) return E_UNEXPECTED;
    // The first failure sticks: later writes and Commit return it, so a file with a gap does not
    // replace the target.
    if (FAILED(error_)) return error_;
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = HrFromFileErrno(errno, STG_E_WRITEFAULT);
            return error_;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return S_OK;
}

HRESULT ReplacingFileWriter::Commit() {
    if (fd_ < 0) return E_UNEXPECTED;
    HRESULT hr = error_;
    // Flushed before the rename, so that the target's name does not come to stand for data not yet
    // written out.
    if (SUCCEEDED(hr) && durable_ && ::fsync(fd_) != 0) hr = HrFromFileErrno(errno, STG_E_WRITEFAULT);
    if (::close(fd_) != 0 && SUCCEEDED(hr)) hr = HrFromFileErrno(errno, STG_E_WRITEFAULT);
    fd_ = -1;
    if (SUCCEEDED(hr) && ::rename(temp_.c_str(), path_.c_str()) != 0) hr = HrFromFileErrno(errno, STG_E_WRITEFAULT);
    if (FAILED(hr)) ::unlink(temp_.c_str());
    temp_.clear();
    return hr;
}

void ReplacingFileWriter::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

HRESULT WriteFileReplacing(const std::string& path, const void* data, std::size_t size, unsigned mode, bool durable) {
    ReplacingFileWriter w;
    HRESULT hr = w.Open(path, mode, durable);
    // An empty file needs no Write, so data may be null when size is 0. After a failure the
    // writer's destructor removes any temporary file left.
    if (SUCCEEDED(hr) && size > 0) hr = w.Write(data, size);
    if (SUCCEEDED(hr)) hr = w.Commit();
    return hr;
}

// Follows symbolic links. A null info makes this a plain test for existence, and on failure info
// is left as it was.
bool GetFileInfo(const std::string& path, FileInfo* info) {
    struct stat sb {};
    if (path.empty() || ::stat(path.c_str(), &sb) != 0) return false;
    if (info) {
        info->directory = S_ISDIR(sb.st_mode);
        info->size = static_cast<std::uint64_t>(sb.st_size);
        info->modified = sb.st_mtime;
    }
    return true;
}

}  // namespace qn::os
