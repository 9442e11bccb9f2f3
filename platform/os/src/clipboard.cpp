// The clipboard over a clipboard folder shared by the user's processes.
//
// Files of the folder:
//   formats            registered names, one a line (UTF-8), in the order first registered
//   lock               held (flock) by the process that has the clipboard open
//   current            the generation record, replaced (temporary file, rename) at Close
//   g<generation>/     one file per format, named by the format's number in hex
//
// "current": "QNCB", version, generation (u64), owner process (u32), format count
// (u32), owner window (u64), owner host (u16 length + UTF-8), then per format: number
// (u32), medium (u32), size (u64), FNV-1a hash of the data (u64); last the FNV-1a hash
// of everything before it (u64). All little-endian.
// A format file: "QNCF", version, generation (u64), number (u32), medium (u32), then the
// data. A reader checks the file against the record: header, length and hash.
#include "qn/os/clipboard.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/registry.h"
#include "qn/os/files.h"
#include "qn/os/host.h"
#include "qn/os/utf16.h"

namespace qn::os {

namespace {

// The same number goes into the record and into the header of each format file, so raising it
// makes both kinds of existing file unreadable to this code. An old record then counts as damaged,
// and the next writer starts a new generation past the folders already there.
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 24;  // a format file's header
// The sum of the fixed fields: 4 (magic) + 4 (version) + 8 (generation) + 4 (process) + 4 (count)
// + 8 (window) + 2 (host length) = 34. DecodeRecord reads at offsets that follow from this order,
// so a new field changes both.
constexpr std::size_t kRecordFixed = 34;  // the record before the host name
constexpr std::size_t kRecordEntry = 24;
constexpr std::size_t kMaxHost = 255;
// The trailing 8 are the record's own hash. This bounds what LoadRecord reads into memory, so it
// must cover the largest record EncodeRecord can build.
constexpr std::size_t kMaxRecordBytes = kRecordFixed + kMaxHost + kMaxClipboardFormats * kRecordEntry + 8;
constexpr std::size_t kSlots = QN_CF_REGISTERED_LAST - QN_CF_REGISTERED_FIRST + 1;
// Room for one line per slot at the longest name: up to 4 UTF-8 bytes a character plus the line
// end. A larger file is refused by Refresh before its bytes are read.
constexpr std::size_t kMaxRegistryBytes = kSlots * (kMaxClipboardFormatName * 4 + 1);
constexpr std::size_t kDropFilesHeader = 20;  // DROPFILES: pFiles, pt.x, pt.y, fNC, fWide
constexpr std::size_t kChunk = 1 << 16;

// --- Little-endian fields and the hash ------------------------------------------------------

void Put32(std::vector<std::uint8_t>* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<std::uint8_t>* b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t Get32(const std::uint8_t* p) {
    // Each byte is widened before its shift. A plain uint8_t would be promoted to a signed int,
    // and a top byte of 0x80 or more shifted by 24 would not fit in it.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | std::uint64_t(Get32(p + 4)) << 32; }

// FNV-1a kept as a running state, so data added in pieces gives the same hash as data added at
// once: "ab" then "c" ends where "abc" does. SetStreamData relies on this, since its hash is later
// compared with one taken over the whole data.
struct Fnv {
    std::uint64_t h = 0xCBF29CE484222325ull;
    void Add(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    }
};
std::uint64_t Hash(const void* data, std::size_t n) {
    Fnv f;
    f.Add(data, n);
    return f.h;
}

// Reads exactly n bytes or fails; reaching the end of the file early is a failure too. pread
// leaves the descriptor's own position alone, so a format can be read again and again from one
// open file.
bool ReadAt(int fd, void* buf, std::size_t n, std::uint64_t offset) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
    }
    return true;
}

// --- The folder -------------------------------------------------------------------------------

std::string DefaultFolder() {
    if (const char* env = std::getenv("QN_CLIPBOARD_DIR"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') return std::string(xdg) + "/qn-clipboard";
    return "/tmp/qn-clipboard-" + std::to_string(::geteuid());
}

// Makes the missing folders of the path, each with mode 0700.
void MakeFolders(const std::string& path) {
    // For "/a/b" this makes "/a" at i = 2 and "/a/b" at i = 4; starting at 1 skips the root.
    // Results of mkdir are ignored because existing parents fail with EEXIST, and ClipboardFolder
    // looks at the finished path afterwards.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string prefix = path.substr(0, i);
            if (!prefix.empty() && prefix.back() != '/') ::mkdir(prefix.c_str(), 0700);
        }
    }
}

// Fixed width, so 10 becomes "g000000000000000a", which is 17 characters. ParseGenerationName
// accepts just this form.
std::string GenerationName(std::uint64_t g) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "g%016llx", static_cast<unsigned long long>(g));
    return buf;
}

// The strict inverse of GenerationName: uppercase digits, shorter numbers and other names in the
// folder are refused, which keeps the cleanup in Commit away from files such as "formats" and
// "lock". The output is written only on success.
bool ParseGenerationName(const char* name, std::uint64_t* g) {
    if (name[0] != 'g' || std::strlen(name) != 17) return false;
    std::uint64_t v = 0;
    for (int i = 1; i < 17; ++i) {
        char c = name[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | static_cast<unsigned>(d);
    }
    *g = v;
    return true;
}

// At least four hex digits, so format 13 is stored as "000d". Reader and writer both build the
// name here, and a format has one file per generation.
std::string FormatFileName(UINT format) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x", format);
    return buf;
}

// Removes a folder of this clipboard and the files in it.
void RemoveFolderFiles(const std::string& dir, bool andFolder) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            const std::string p = dir + "/" + e->d_name;
            // An entry that cannot be unlinked may be a folder, so rmdir is tried next; that
            // removes it only when it is empty. Failures are not reported, and an entry that stays
            // also makes the final rmdir of the folder fail.
            if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
        }
        ::closedir(d);
    }
    if (andFolder) ::rmdir(dir.c_str());
}

// --- Registered names -------------------------------------------------------------------------

std::uint32_t PreferredSlot(std::wstring_view name) {
    std::uint32_t h = 0x811C9DC5u;
    for (wchar_t c : name) {
        std::uint32_t u = static_cast<std::uint32_t>(c);
        if (u >= 'A' && u <= 'Z') u += 'a' - 'A';
        for (int i = 0; i < 3; ++i) h = (h ^ ((u >> (8 * i)) & 0xFF)) * 0x01000193u;
    }
    return h % kSlots;
}

// Names are stored one a line, so a line break inside one would split it into two entries on the
// next replay and shift the numbers that follow from them.
bool ValidFormatName(std::wstring_view name) {
    return !name.empty() && name.size() <= kMaxClipboardFormatName && name.find(L'\0') == std::wstring_view::npos &&
           name.find(L'\n') == std::wstring_view::npos && name.find(L'\r') == std::wstring_view::npos;
}

// The names of one folder's "formats" file, replayed in file order: each new name takes
// its preferred slot or the next free one after it. A last line without its line end
// (a writer that died mid-line) is not counted.
struct NameTable {
    std::string folder;
    dev_t dev = 0;
    ino_t ino = 0;
    // No real file has this size, so the first Refresh always reads.
    off_t size = -1;
    std::map<std::wstring, UINT, CaseInsensitiveLess> ids;
    std::map<UINT, std::wstring> names;

    // Numbers are not stored but follow from the order of the lines, so each process that replays
    // the same file arrives at the same ones. Invalid lines and names already seen, also in
    // another case, are skipped without using up a number.
    void Replay(const std::vector<std::uint8_t>& bytes) {
        ids.clear();
        names.clear();
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const auto* start = bytes.data() + pos;
            const auto* nl = static_cast<const std::uint8_t*>(std::memchr(start, '\n', bytes.size() - pos));
            if (!nl) break;
            std::size_t len = static_cast<std::size_t>(nl - start);
            pos += len + 1;
            std::wstring name = qn::FromUtf8(std::string_view(reinterpret_cast<const char*>(start), len));
            if (!ValidFormatName(name) || ids.count(name)) continue;
            std::uint32_t slot = PreferredSlot(name);
            std::size_t probes = 0;
            // Linear probing with wrap-around: with slots 5 and 6 taken, a name preferring 5 gets
            // 7, and past the last slot the search goes on at 0. The probe count ends the loop
            // when the table is full.
            while (names.count(QN_CF_REGISTERED_FIRST + slot) && probes < kSlots) {
                slot = (slot + 1) % kSlots;
                ++probes;
            }
            if (probes == kSlots) break;  // every number taken
            UINT id = QN_CF_REGISTERED_FIRST + slot;
            // The name is copied here and moved on the next line; the other way round would put an
            // emptied name in this map.
            ids.emplace(name, id);
            names.emplace(id, std::move(name));
        }
    }

    // Brings the table up to the file open at fd (under a lock).
    bool Refresh(const std::string& dir, int fd) {
        struct stat sb {};
        if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
        // Registration only appends, so the same file at the same size holds the same names and
        // the replay is skipped. Device and inode catch a file that was deleted and made anew, and
        // the folder is compared because the environment may name another one since the last call.
        if (folder == dir && dev == sb.st_dev && ino == sb.st_ino && size == sb.st_size) return true;
        if (static_cast<std::uint64_t>(sb.st_size) > kMaxRegistryBytes) return false;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sb.st_size));
        if (!bytes.empty() && !ReadAt(fd, bytes.data(), bytes.size(), 0)) return false;
        Replay(bytes);
        folder = dir;
        dev = sb.st_dev;
        ino = sb.st_ino;
        size = sb.st_size;
        return true;
    }
};

// Guards g_names between the threads of this process; the file lock does the same between
// processes. It is taken before the file lock and held while the table is read.
std::mutex g_namesLock;
NameTable g_names;

// An open file under an flock lock; both let go together.
class LockedFile {
public:
    LockedFile(const std::string& path, int flags, int op) {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
        locked_ = fd_ >= 0 && ::flock(fd_, op) == 0;
    }
    ~LockedFile() {
        if (locked_) ::flock(fd_, LOCK_UN);
        if (fd_ >= 0) ::close(fd_);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    bool ok() const { return locked_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

// Looks under a shared lock first, so known names cost no exclusive lock, and appends under an
// exclusive one only when add is set. Returns 0 for an invalid name, an unusable folder, a failed
// write or a full table.
UINT LookUpName(std::wstring_view name, bool add) {
    if (!ValidFormatName(name)) return 0;
    std::string dir;
    if (FAILED(ClipboardFolder(&dir))) return 0;
    const std::string file = dir + "/formats";
    const std::wstring key(name);
    std::lock_guard<std::mutex> guard(g_namesLock);
    {
        // The inner scope lets this lock go before the exclusive one is asked for. flock treats
        // two opens of one file as separate holders even within a process, so keeping the shared
        // lock would make the second wait on itself.
        LockedFile shared(file, O_RDONLY, LOCK_SH);
        if (shared.ok() && g_names.Refresh(dir, shared.fd())) {
            auto it = g_names.ids.find(key);
            if (it != g_names.ids.end()) return it->second;
        }
    }
    if (!add) return 0;
    LockedFile excl(file, O_RDWR | O_CREAT | O_APPEND, LOCK_EX);
    // Between the two locks another process may have registered the same name, so the table is
    // brought up to date and searched once more. Without this the name would be appended twice.
    if (!excl.ok() || !g_names.Refresh(dir, excl.fd())) return 0;
    if (auto it = g_names.ids.find(key); it != g_names.ids.end()) return it->second;
    std::string line = qn::ToUtf8(name) + "\n";
    if (g_names.size > 0) {  // a line left without its end by a writer that died
        char last = 0;
        if (ReadAt(excl.fd(), &last, 1, static_cast<std::uint64_t>(g_names.size - 1)) && last != '\n')
            line.insert(line.begin(), '\n');
    }
    // A short write counts as failure. What it left has no line end, so Replay ignores it for now
    // and the next registration closes it off with a line end of its own.
    if (::write(excl.fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 0;
    // The file has grown, so this replays it and the new name gets its number by the same rule as
    // in other processes. It stays missing from the table when no slot was free, and then the
    // answer is 0.
    if (!g_names.Refresh(dir, excl.fd())) return 0;
    auto it = g_names.ids.find(key);
    return it == g_names.ids.end() ? 0 : it->second;
}

// --- Media ------------------------------------------------------------------------------------

bool IsRegistered(UINT f) { return f >= QN_CF_REGISTERED_FIRST && f <= QN_CF_REGISTERED_LAST; }

// The medium a standard format holds.
ClipMedium KindOf(UINT f) {
    switch (f) {
        case CF_TEXT:
        case CF_OEMTEXT: return ClipMedium::Text;
        case CF_UNICODETEXT: return ClipMedium::UnicodeText;
        case CF_BITMAP: return ClipMedium::Bitmap;
        case CF_HDROP: return ClipMedium::FileList;
        default: return ClipMedium::Bytes;
    }
}

// A registered format may hold any medium, a standard one only its own kind or plain bytes:
// CF_UNICODETEXT takes UnicodeText or Bytes but not Bitmap. The range test depends on Bytes being
// the lowest and Storage the highest enumerator. It matters because DecodeRecord casts a number
// from the file to the enum before asking here.
bool MediumAllowed(UINT f, ClipMedium m) {
    if (f == 0 || f > QN_CF_REGISTERED_LAST) return false;
    if (m < ClipMedium::Bytes || m > ClipMedium::Storage) return false;
    return m == ClipMedium::Bytes || IsRegistered(f) || m == KindOf(f);
}

HRESULT EncodeBitmap(const ClipBitmap& b, std::vector<std::uint8_t>* out) {
    if (b.width == 0 || b.height == 0 || b.width > kMaxClipboardBitmapSide || b.height > kMaxClipboardBitmapSide)
        return E_INVALIDARG;
    // Computed in 64 bits so the product cannot wrap before it is compared. A 2 by 3 bitmap needs
    // exactly 24 bytes of pixels and gives a block of 32 with its width and height in front.
    const std::uint64_t n = std::uint64_t{b.width} * b.height * 4;
    if (n + 8 > kMaxClipboardFormatBytes || b.bgra.size() != n) return E_INVALIDARG;
    out->clear();
    out->reserve(static_cast<std::size_t>(n) + 8);
    Put32(out, b.width);
    Put32(out, b.height);
    out->insert(out->end(), b.bgra.begin(), b.bgra.end());
    return S_OK;
}

HRESULT DecodeBitmap(const std::vector<std::uint8_t>& d, ClipBitmap* b) {
    if (d.size() < 8) return CLIPBRD_E_BAD_DATA;
    std::uint32_t w = Get32(d.data()), h = Get32(d.data() + 4);
    if (w == 0 || h == 0 || w > kMaxClipboardBitmapSide || h > kMaxClipboardBitmapSide) return CLIPBRD_E_BAD_DATA;
    // The length must match exactly, so a pixel loop over width and height stays within the
    // buffer. The caller's bitmap is not touched before this test has passed.
    if (d.size() - 8 != std::uint64_t{w} * h * 4) return CLIPBRD_E_BAD_DATA;
    b->width = w;
    b->height = h;
    b->bgra.assign(d.begin() + 8, d.end());
    return S_OK;
}

// Builds the block in the DROPFILES layout: header, each path with a two-byte zero, then one more
// zero that ends the list. The single path "/a" gives 20 + 4 + 2 + 2 = 28 bytes, and an empty list
// 22. On failure the output may already hold part of the block.
HRESULT EncodeFileListBlock(const std::vector<std::wstring>& paths, std::vector<std::uint8_t>* out) {
    if (paths.size() > kMaxDroppedFiles) return E_INVALIDARG;
    out->clear();
    Put32(out, kDropFilesHeader);  // pFiles
    Put32(out, 0);                 // pt.x
    Put32(out, 0);                 // pt.y
    Put32(out, 0);                 // fNC
    Put32(out, 1);                 // fWide
    for (const auto& p : paths) {
        // An empty path, or a zero inside one, would read back as the end of a name or of the
        // whole list and hide the paths after it.
        if (p.empty() || p.find(L'\0') != std::wstring::npos) return E_INVALIDARG;
        AppendUtf16Le(out, p);
        out->push_back(0);
        out->push_back(0);
        if (out->size() > kMaxClipboardFormatBytes) return E_INVALIDARG;
    }
    out->push_back(0);
    out->push_back(0);
    return S_OK;
}

HRESULT DecodeFileListBlock(const std::vector<std::uint8_t>& d, std::vector<std::wstring>* paths) {
    if (d.size() < kDropFilesHeader) return CLIPBRD_E_BAD_DATA;
    const std::uint32_t first = Get32(d.data());
    const bool wide = Get32(d.data() + 16) != 0;
    // The names start where the header says, which may be past its 20 bytes but not inside it or
    // beyond the data. Together with the test at the end of the loop this keeps at least one byte
    // left for each name.
    if (first < kDropFilesHeader || first >= d.size()) return CLIPBRD_E_BAD_DATA;
    std::vector<std::wstring> out;
    std::size_t pos = first;
    for (;;) {
        // Tested before reading, with "greater than", so that a list of exactly the maximum can
        // still read its closing empty name. One name more is caught on the next round.
        if (out.size() > kMaxDroppedFiles) return CLIPBRD_E_BAD_DATA;
        const std::uint8_t* p = d.data() + pos;
        const std::size_t left = d.size() - pos;
        std::wstring name;
        std::size_t used = 0;
        if (wide) {
            name = DecodeUtf16Le(p, left, true, &used);
            // The decoded length includes the terminator, so its last two bytes must be zero.
            // Otherwise the data ran out in the middle of a name.
            if (used < 2 || p[used - 2] != 0 || p[used - 1] != 0) return CLIPBRD_E_BAD_DATA;  // no terminator
        } else {
            const void* nul = std::memchr(p, 0, left);
            if (!nul) return CLIPBRD_E_BAD_DATA;
            used = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) + 1;
            name = qn::FromUtf8(std::string_view(reinterpret_cast<const char*>(p), used - 1));
        }
        if (name.empty()) break;  // the list's end
        out.push_back(std::move(name));
        pos += used;
        if (pos >= d.size()) return CLIPBRD_E_BAD_DATA;  // no empty name after the last
    }
    *paths = std::move(out);
    return S_OK;
}

// --- The generation record ----------------------------------------------------------------------

struct RecordEntry {
    UINT format = 0;
    ClipMedium medium = ClipMedium::Bytes;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

struct Record {
    std::uint64_t generation = 0;
    ClipOwner owner;
    std::vector<RecordEntry> entries;
};

// Writes the fields in the order whose offsets DecodeRecord reads. The host name is cut to
// kMaxHost bytes, because a longer one would make the record unreadable.
std::vector<std::uint8_t> EncodeRecord(const Record& r) {
    std::vector<std::uint8_t> b = {'Q', 'N', 'C', 'B'};
    Put32(&b, kVersion);
    Put64(&b, r.generation);
    Put32(&b, r.owner.processId);
    Put32(&b, static_cast<std::uint32_t>(r.entries.size()));
    Put64(&b, r.owner.window);
    std::string host = qn::ToUtf8(r.owner.hostName);
    if (host.size() > kMaxHost) host.resize(kMaxHost);
    b.push_back(static_cast<std::uint8_t>(host.size() & 0xFF));
    b.push_back(static_cast<std::uint8_t>(host.size() >> 8));
    b.insert(b.end(), host.begin(), host.end());
    for (const auto& e : r.entries) {
        Put32(&b, e.format);
        Put32(&b, static_cast<std::uint32_t>(e.medium));
        Put64(&b, e.size);
        Put64(&b, e.hash);
    }
    // The hash is worked out before Put64 appends to the vector, so it covers what stands before
    // it and not itself.
    Put64(&b, Hash(b.data(), b.size()));
    return b;
}

// The minimum length comes first, because the fixed offsets below are read without further tests.
// The result is built in a local, so the caller's record is unchanged on failure.
bool DecodeRecord(const std::vector<std::uint8_t>& b, Record* r) {
    if (b.size() < kRecordFixed + 8 || b.size() > kMaxRecordBytes) return false;
    if (std::memcmp(b.data(), "QNCB", 4) != 0 || Get32(b.data() + 4) != kVersion) return false;
    if (Get64(b.data() + b.size() - 8) != Hash(b.data(), b.size() - 8)) return false;
    const std::uint32_t count = Get32(b.data() + 20);
    const std::size_t hostLen = b[32] | (b[33] << 8);
    if (count > kMaxClipboardFormats || hostLen > kMaxHost) return false;
    // Count and host length are bounded above, so this sum cannot wrap. With the host "pc" and 3
    // formats it must be 34 + 2 + 72 + 8 = 116 bytes; after that the entry loop needs no bounds
    // test of its own.
    if (b.size() != kRecordFixed + hostLen + count * kRecordEntry + 8) return false;
    Record out;
    out.generation = Get64(b.data() + 8);
    out.owner.processId = Get32(b.data() + 16);
    out.owner.window = Get64(b.data() + 24);
    out.owner.hostName = qn::FromUtf8(std::string_view(reinterpret_cast<const char*>(b.data()) + kRecordFixed, hostLen));
    const std::uint8_t* p = b.data() + kRecordFixed + hostLen;
    for (std::uint32_t i = 0; i < count; ++i, p += kRecordEntry) {
        RecordEntry e;
        e.format = Get32(p);
        e.medium = static_cast<ClipMedium>(Get32(p + 4));
        e.size = Get64(p + 8);
        e.hash = Get64(p + 16);
        // Bounding the size here also bounds the buffer that reading a format allocates later. A
        // format listed twice is refused below, since both entries would name the same file.
        if (!MediumAllowed(e.format, e.medium) || e.size > kMaxClipboardFormatBytes) return false;
        for (const auto& o : out.entries)
            if (o.format == e.format) return false;
        out.entries.push_back(e);
    }
    *r = std::move(out);
    return true;
}

// S_FALSE when there is no record yet.
HRESULT LoadRecord(const std::string& dir, Record* r) {
    std::vector<std::uint8_t> bytes;
    HRESULT hr = ReadFileBounded(dir + "/current", kMaxRecordBytes, &bytes);
    if (hr == STG_E_FILENOTFOUND) {
        *r = Record{};
        // S_FALSE passes SUCCEEDED, so callers that need a record compare with S_OK or test for
        // S_FALSE themselves.
        return S_FALSE;
    }
    // A record that is too large or not a file is as unusable as a damaged one.
    if (hr == QN_E_FILE_TOO_LARGE || hr == STG_E_ACCESSDENIED) return CLIPBRD_E_BAD_DATA;
    if (FAILED(hr)) return hr;
    return DecodeRecord(bytes, r) ? S_OK : CLIPBRD_E_BAD_DATA;
}

// Its length must stay kHeaderBytes: ReadClipboard compares that many bytes with the start of the
// file, and the data is read from that offset.
std::vector<std::uint8_t> FormatHeader(std::uint64_t generation, UINT format, ClipMedium medium) {
    std::vector<std::uint8_t> h = {'Q', 'N', 'C', 'F'};
    Put32(&h, kVersion);
    Put64(&h, generation);
    Put32(&h, format);
    Put32(&h, static_cast<std::uint32_t>(medium));
    return h;
}

}  // namespace

// --- The folder ---------------------------------------------------------------------------------

HRESULT EncodeDropFiles(const std::vector<std::wstring>& paths, std::vector<std::uint8_t>* block) {
    if (!block) return E_POINTER;
    return qn::ComGuard([&] { return EncodeFileListBlock(paths, block); });
}
HRESULT DecodeDropFiles(const std::vector<std::uint8_t>& block, std::vector<std::wstring>* paths) {
    if (!paths) return E_POINTER;
    return qn::ComGuard([&] { return DecodeFileListBlock(block, paths); });
}

// Each public operation on the folder comes through here, so the folder's state is checked anew
// every time. The path is returned without trailing slashes, and callers append "/name" to it.
HRESULT ClipboardFolder(std::string* folder) {
    if (!folder) return E_POINTER;
    std::string dir = DefaultFolder();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat sb {};
    // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
    // test below. After MakeFolders the path is looked at again and not assumed, because another
    // process may have made it first.
    if (::lstat(dir.c_str(), &sb) != 0) {
        if (errno != ENOENT) return HrFromFileErrno(errno, E_FAIL);
        MakeFolders(dir);
        if (::lstat(dir.c_str(), &sb) != 0) return HrFromFileErrno(errno, E_FAIL);
    }
    // The folder must belong to this user, and neither its group nor others may write to it: mode
    // 0755 passes, 0775 does not. Anyone else able to write there could replace the files between
    // two steps.
    if (!S_ISDIR(sb.st_mode) || sb.st_uid != ::geteuid() || (sb.st_mode & 022) != 0) return E_ACCESSDENIED;
    *folder = std::move(dir);
    return S_OK;
}

UINT RegisterClipboardFormat(std::wstring_view name) { return LookUpName(name, true); }

bool ClipboardFormatName(UINT format, std::wstring* name) {
    if (!IsRegistered(format) || !name) return false;
    std::string dir;
    if (FAILED(ClipboardFolder(&dir))) return false;
    std::lock_guard<std::mutex> guard(g_namesLock);
    LockedFile shared(dir + "/formats", O_RDONLY, LOCK_SH);
    if (!shared.ok() || !g_names.Refresh(dir, shared.fd())) return false;
    auto it = g_names.names.find(format);
    if (it == g_names.names.end()) return false;
    *name = it->second;
    return true;
}

// Takes no lock: the record is replaced by a rename, so a reader gets either the old one or the
// new one whole. 0 stands for no record or an unreadable one, which fits because the first
// generation written is 1.
std::uint64_t ClipboardSequenceNumber() {
    std::string dir;
    Record r;
    if (FAILED(ClipboardFolder(&dir)) || LoadRecord(dir, &r) != S_OK) return 0;
    return r.generation;
}

// --- Reading ------------------------------------------------------------------------------------

struct ClipboardContent::Impl {
    struct Entry {
        RecordEntry rec;
        int fd = -1;
        bool damaged = false;
    };
    std::uint64_t generation = 0;
    ClipOwner owner;
    std::vector<Entry> entries;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        for (auto& e : entries)
            if (e.fd >= 0) ::close(e.fd);
    }

    const Entry* Find(UINT f) const {
        for (const auto& e : entries)
            if (e.rec.format == f) return &e;
        return nullptr;
    }

    // The data, checked against the record. `accept` is the medium the caller reads it as.
    HRESULT Data(UINT f, ClipMedium accept, std::vector<std::uint8_t>* out, ClipMedium* held = nullptr) const {
        const Entry* e = Find(f);
        if (!e) return DV_E_FORMATETC;
        if (held) *held = e->rec.medium;
        if (accept != ClipMedium::Bytes && e->rec.medium != accept && e->rec.medium != ClipMedium::Bytes)
            return DV_E_TYMED;
        // A damaged entry may have no descriptor, so it has to be turned away before ReadAt.
        if (e->damaged) return CLIPBRD_E_BAD_DATA;
        std::vector<std::uint8_t> d;
        try {
            d.resize(static_cast<std::size_t>(e->rec.size));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (!d.empty() && !ReadAt(e->fd, d.data(), d.size(), kHeaderBytes)) return CLIPBRD_E_BAD_DATA;
        // Opening the content checked only header and length. Changed data is noticed here, when
        // the format is actually read.
        if (Hash(d.data(), d.size()) != e->rec.hash) return CLIPBRD_E_BAD_DATA;
        *out = std::move(d);
        return S_OK;
    }
};

ClipboardContent::ClipboardContent() : impl_(std::make_unique<Impl>()) {}
ClipboardContent::~ClipboardContent() = default;
ClipboardContent::ClipboardContent(ClipboardContent&&) noexcept = default;
ClipboardContent& ClipboardContent::operator=(ClipboardContent&&) noexcept = default;

// A moved-from object has no impl_. The accessors answer for it as for an empty clipboard.
std::uint64_t ClipboardContent::Generation() const { return impl_ ? impl_->generation : 0; }

const ClipOwner& ClipboardContent::Owner() const {
    static const ClipOwner none;
    return impl_ ? impl_->owner : none;
}

std::vector<UINT> ClipboardContent::Formats() const {
    std::vector<UINT> f;
    if (impl_)
        for (const auto& e : impl_->entries) f.push_back(e.rec.format);
    return f;
}

bool ClipboardContent::Has(UINT format) const { return impl_ && impl_->Find(format); }

HRESULT ClipboardContent::Medium(UINT format, ClipMedium* medium) const {
    if (!medium) return E_POINTER;
    const Impl::Entry* e = impl_ ? impl_->Find(format) : nullptr;
    if (!e) return DV_E_FORMATETC;
    *medium = e->rec.medium;
    return S_OK;
}

HRESULT ClipboardContent::GetBytes(UINT format, std::vector<std::uint8_t>* bytes) const {
    if (!bytes) return E_POINTER;
    if (!impl_) return DV_E_FORMATETC;
    return impl_->Data(format, ClipMedium::Bytes, bytes);
}

HRESULT ClipboardContent::GetText(UINT format, std::string* text) const {
    if (!text) return E_POINTER;
    if (!impl_) return DV_E_FORMATETC;
    std::vector<std::uint8_t> d;
    HRESULT hr = impl_->Data(format, ClipMedium::Text, &d);
    if (FAILED(hr)) return hr;
    // The text ends at the first zero byte, so the bytes "ab", 0, "cd" give "ab". Data without a
    // zero, which a Bytes entry can hold, is taken whole.
    auto end = std::find(d.begin(), d.end(), std::uint8_t{0});
    text->assign(d.begin(), end);
    return S_OK;
}

HRESULT ClipboardContent::GetUnicodeText(UINT format, std::wstring* text) const {
    if (!text) return E_POINTER;
    if (!impl_) return DV_E_FORMATETC;
    std::vector<std::uint8_t> d;
    HRESULT hr = impl_->Data(format, ClipMedium::UnicodeText, &d);
    if (FAILED(hr)) return hr;
    if (d.size() % 2 != 0) return CLIPBRD_E_BAD_DATA;
    *text = DecodeUtf16Le(d.data(), d.size(), true);
    return S_OK;
}

HRESULT ClipboardContent::GetBitmap(UINT format, ClipBitmap* bitmap) const {
    if (!bitmap) return E_POINTER;
    if (!impl_) return DV_E_FORMATETC;
    std::vector<std::uint8_t> d;
    HRESULT hr = impl_->Data(format, ClipMedium::Bitmap, &d);
    return FAILED(hr) ? hr : DecodeBitmap(d, bitmap);
}

HRESULT ClipboardContent::GetFileList(UINT format, std::vector<std::wstring>* paths) const {
    if (!paths) return E_POINTER;
    if (!impl_) return DV_E_FORMATETC;
    std::vector<std::uint8_t> d;
    HRESULT hr = impl_->Data(format, ClipMedium::FileList, &d);
    return FAILED(hr) ? hr : DecodeFileListBlock(d, paths);
}

HRESULT ClipboardContent::GetStorage(UINT format, IStorage** storage) const {
    if (!storage) return E_POINTER;
    *storage = nullptr;
    if (!impl_) return DV_E_FORMATETC;
    std::vector<std::uint8_t> d;
    HRESULT hr = impl_->Data(format, ClipMedium::Storage, &d);
    if (FAILED(hr)) return hr;
    if (!IsStorageBytes(d.data(), d.size())) return CLIPBRD_E_BAD_DATA;
    hr = OpenMemoryStorage(d.data(), d.size(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, storage);
    // A shortage of memory is passed on, because the same data may open on a later try. Other
    // failures are reported as damaged data.
    if (hr == E_OUTOFMEMORY || hr == STG_E_INSUFFICIENTMEMORY) return hr;
    return FAILED(hr) ? CLIPBRD_E_BAD_DATA : S_OK;
}

// Fills the content with the current generation without taking the clipboard lock. A damaged
// format does not fail the call: its entry is kept and marked, so the other formats stay usable
// and only reading that one gives an error.
HRESULT ReadClipboard(ClipboardContent* content) {
    if (!content) return E_POINTER;
    // Earlier content is dropped first, so when the folder or the record cannot be read the caller
    // holds empty content and not stale formats.
    content->impl_ = std::make_unique<ClipboardContent::Impl>();
    std::string dir;
    HRESULT hr = ClipboardFolder(&dir);
    if (FAILED(hr)) return hr;
    // A writer may replace the generation while it is opened: its files then vanish,
    // and the newer record is read instead.
    for (int attempt = 0; attempt < 32; ++attempt) {
        Record rec;
        hr = LoadRecord(dir, &rec);
        if (hr == S_FALSE) return S_OK;
        if (FAILED(hr)) return hr;
        auto impl = std::make_unique<ClipboardContent::Impl>();
        impl->generation = rec.generation;
        impl->owner = rec.owner;
        const std::string gen = dir + "/" + GenerationName(rec.generation) + "/";
        bool vanished = false;
        for (const auto& re : rec.entries) {
            ClipboardContent::Impl::Entry e;
            e.rec = re;
            e.fd = ::open((gen + FormatFileName(re.format)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (e.fd < 0) {
                // Only a missing file hints at a writer that replaced the generation. Other open
                // errors leave the entry damaged without another try.
                vanished = vanished || errno == ENOENT;
                e.damaged = true;
            } else {
                std::uint8_t h[kHeaderBytes];
                struct stat sb {};
                // The order counts: the header is compared only after it was read in full, and the
                // size only after fstat succeeded. The file must be exactly header plus recorded
                // size, so a cut or lengthened file is found before its data is read.
                e.damaged = !ReadAt(e.fd, h, sizeof h, 0) ||
                            std::memcmp(h, FormatHeader(rec.generation, re.format, re.medium).data(), sizeof h) != 0 ||
                            ::fstat(e.fd, &sb) != 0 || !S_ISREG(sb.st_mode) ||
                            static_cast<std::uint64_t>(sb.st_size) != kHeaderBytes + re.size;
            }
            impl->entries.push_back(std::move(e));
        }
        content->impl_ = std::move(impl);
        if (!vanished) return S_OK;
        Record now;
        // With generation 7 read and 8 now in the record, the files were deleted by a writer and
        // the loop starts over with 8. If the record still says 7, the file is really missing and
        // a retry would find the same. After the last attempt the content stands as it is, with
        // its damaged entries.
        if (LoadRecord(dir, &now) != S_OK || now.generation == rec.generation) return S_OK;
    }
    return S_OK;
}

// --- Writing ------------------------------------------------------------------------------------

struct Clipboard::Impl {
    std::string dir;
    int lockFd = -1;
    std::uint64_t window = 0;
    bool emptied = false;
    bool dirty = false;
    ClipboardContent base;  // the content when the clipboard was opened
    bool baseOk = false;
    std::uint64_t next = 0;
    std::string staging;  // the new generation's folder, made at the first change
    std::vector<RecordEntry> pending;

    ~Impl() { Release(true); }

    // The staging folder goes while the lock is still held. Once the lock is free another writer
    // may choose the same generation number, and this would then delete its files.
    void Release(bool dropStaging) {
        if (dropStaging && !staging.empty()) RemoveFolderFiles(staging, true);
        staging.clear();
        pending.clear();
        emptied = dirty = false;
        base = ClipboardContent();
        if (lockFd >= 0) {
            ::flock(lockFd, LOCK_UN);
            ::close(lockFd);
            lockFd = -1;
        }
    }

    // The number is chosen once a session, at the first change, and later calls return early; the
    // headers of the format files written so far already carry it.
    HRESULT Staging() {
        if (!staging.empty()) return S_OK;
        next = base.Generation() + 1;
        if (!baseOk) {  // the record is damaged: go past every generation folder there is
            if (DIR* d = ::opendir(dir.c_str())) {
                while (dirent* e = ::readdir(d)) {
                    std::uint64_t g;
                    // With folders for 5 and 9 and no usable record, the new generation becomes
                    // 10, so nothing written under an earlier number is mixed with it.
                    if (ParseGenerationName(e->d_name, &g) && g >= next) next = g + 1;
                }
                ::closedir(d);
            }
        }
        std::string path = dir + "/" + GenerationName(next);
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno != EEXIST) return HrFromFileErrno(errno, CLIPBRD_E_CANT_SET);
            RemoveFolderFiles(path, false);  // left by a writer that died
        }
        staging = std::move(path);
        return S_OK;
    }

    // A format set twice keeps its first place in the order and takes the newer size and hash. The
    // file of the same name has been replaced by then.
    void AddPending(const RecordEntry& e) {
        for (auto& p : pending) {
            if (p.format == e.format) {
                p = e;
                dirty = true;
                return;
            }
        }
        pending.push_back(e);
        dirty = true;
    }

    // Writes one format file of the new generation: its header, then what `fill` writes.
    template <class Fill>
    HRESULT WriteFormat(UINT format, ClipMedium medium, Fill fill) {
        if (lockFd < 0) return CLIPBRD_E_CANT_SET;
        if (!MediumAllowed(format, medium)) return E_INVALIDARG;
        bool known = false;
        for (const auto& p : pending) known = known || p.format == format;
        // The limit counts distinct formats, so one already pending can still be replaced when the
        // list is full.
        if (!known && pending.size() >= kMaxClipboardFormats) return CLIPBRD_E_CANT_SET;
        HRESULT hr = Staging();
        if (FAILED(hr)) return hr;
        ReplacingFileWriter w;
        hr = w.Open(staging + "/" + FormatFileName(format), 0600);
        if (FAILED(hr)) return CLIPBRD_E_CANT_SET;
        const auto header = FormatHeader(next, format, medium);
        hr = w.Write(header.data(), header.size());
        RecordEntry e;
        e.format = format;
        e.medium = medium;
        if (SUCCEEDED(hr)) hr = fill(w, &e);
        if (SUCCEEDED(hr)) hr = w.Commit();
        // Bad arguments and lack of memory reach the caller as they are; the rest becomes
        // CLIPBRD_E_CANT_SET. The entry is added only after the file was committed, so a failed
        // write does not enter the record.
        if (FAILED(hr)) return hr == E_INVALIDARG || hr == E_OUTOFMEMORY ? hr : CLIPBRD_E_CANT_SET;
        AddPending(e);
        return S_OK;
    }

    HRESULT WriteBuffer(UINT format, ClipMedium medium, const void* data, std::size_t size) {
        if (size > kMaxClipboardFormatBytes || (size > 0 && !data)) return E_INVALIDARG;
        return WriteFormat(format, medium, [&](ReplacingFileWriter& w, RecordEntry* e) {
            e->size = size;
            e->hash = Hash(data, size);
            return size > 0 ? w.Write(data, size) : S_OK;
        });
    }

    // Turns the staged files into the current generation: settle the owner, carry over what was
    // not replaced, write the record, then clear away older folders. It needs the clipboard lock,
    // which Close still holds at this point.
    HRESULT Commit() {
        HRESULT hr = Staging();
        if (FAILED(hr)) return hr;
        Record r;
        r.generation = next;
        // Whoever empties the clipboard becomes its owner, as does the first to write when there
        // is no readable content. Adding formats to existing content leaves the owner as it was.
        if (emptied || base.Generation() == 0) {
            r.owner.processId = GetCurrentProcessId();
            r.owner.hostName = HostName();
            r.owner.window = window;
        } else {
            r.owner = base.Owner();
        }
        std::vector<bool> placed(pending.size(), false);
        // Example: the content holds formats 13 and 2, and 2 and 15 were set. The record then
        // lists 13 (copied), 2 (the new one in its old place) and 15 at the end. After Empty only
        // the pending formats count.
        if (!emptied) {
            // Formats of the current content stay, in their places, unless replaced.
            for (UINT f : base.Formats()) {
                auto it = std::find_if(pending.begin(), pending.end(), [&](const RecordEntry& p) { return p.format == f; });
                if (it != pending.end()) {
                    r.entries.push_back(*it);
                    placed[static_cast<std::size_t>(it - pending.begin())] = true;
                    continue;
                }
                std::vector<std::uint8_t> d;
                ClipMedium m = ClipMedium::Bytes;
                // GetBytes also checks the hash, so a broken format is left out here and does not
                // get a fresh, matching hash in the new generation.
                if (FAILED(base.Medium(f, &m)) || FAILED(base.GetBytes(f, &d))) continue;  // damaged: not carried on
                RecordEntry e;
                e.format = f;
                e.medium = m;
                e.size = d.size();
                e.hash = Hash(d.data(), d.size());
                ReplacingFileWriter w;
                const auto header = FormatHeader(next, f, m);
                hr = w.Open(staging + "/" + FormatFileName(f), 0600);
                if (SUCCEEDED(hr)) hr = w.Write(header.data(), header.size());
                if (SUCCEEDED(hr) && !d.empty()) hr = w.Write(d.data(), d.size());
                if (SUCCEEDED(hr)) hr = w.Commit();
                if (FAILED(hr)) return hr;
                r.entries.push_back(e);
            }
        }
        for (std::size_t i = 0; i < pending.size(); ++i)
            if (!placed[i]) r.entries.push_back(pending[i]);
        // WriteFormat limits only the pending formats. Together with those carried over there can
        // be more, and DecodeRecord would refuse such a record.
        if (r.entries.size() > kMaxClipboardFormats) return CLIPBRD_E_CANT_CLOSE;
        const auto bytes = EncodeRecord(r);
        // The switch to the new generation. The format files must be complete by now, since from
        // here on readers open them; until then they follow the old record to the old folder.
        hr = WriteFileReplacing(dir + "/current", bytes.data(), bytes.size(), 0600);
        if (FAILED(hr)) return hr;
        // Older generations go; readers that hold their files open keep reading them.
        const std::string keep = GenerationName(next);
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::uint64_t g;
                // Deleting comes after the new record is in place, so a reader whose files vanish
                // finds a newer generation to go to. Temporary records left by a writer that died
                // are removed too; the lock keeps another session from having one in progress.
                if (ParseGenerationName(e->d_name, &g) && keep != e->d_name) {
                    RemoveFolderFiles(dir + "/" + e->d_name, true);
                } else if (std::strncmp(e->d_name, "current.tmp-", 12) == 0) {
                    ::unlink((dir + "/" + e->d_name).c_str());
                }
            }
            ::closedir(d);
        }
        // Close calls Release(true) next, which deletes the folder named here. Without clearing
        // it, the generation just published would be removed.
        staging.clear();  // now the current generation
        return S_OK;
    }
};

Clipboard::Clipboard() : impl_(std::make_unique<Impl>()) {}
Clipboard::~Clipboard() = default;

HRESULT Clipboard::Open(std::uint64_t window) {
    Impl& m = *impl_;
    if (m.lockFd >= 0) return CLIPBRD_E_CANT_OPEN;
    if (FAILED(ClipboardFolder(&m.dir))) return CLIPBRD_E_CANT_OPEN;
    int fd = ::open((m.dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return CLIPBRD_E_CANT_OPEN;
    // Does not wait: a clipboard held elsewhere is reported at once, and retrying is up to the
    // caller. Since flock belongs to the opened file, a second Clipboard object in the same
    // process is refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return CLIPBRD_E_CANT_OPEN;
    }
    m.lockFd = fd;
    m.window = window;
    m.emptied = m.dirty = false;
    // Read after the lock is held, so no other session can replace this content before Close. A
    // damaged record does not fail Open, which lets a new generation be written over it; baseOk
    // then tells Staging to search for a free number.
    m.baseOk = SUCCEEDED(ReadClipboard(&m.base));
    return S_OK;
}

bool Clipboard::IsOpen() const { return impl_->lockFd >= 0; }

// The old content stays visible to readers until Close. Files set earlier in the session are
// deleted, but the staging folder and its number are kept for the formats set next. Marking the
// session dirty makes Close publish an empty clipboard even when nothing is set.
HRESULT Clipboard::Empty() {
    Impl& m = *impl_;
    if (m.lockFd < 0) return CLIPBRD_E_CANT_EMPTY;
    m.pending.clear();
    if (!m.staging.empty()) RemoveFolderFiles(m.staging, false);
    m.emptied = m.dirty = true;
    return S_OK;
}

HRESULT Clipboard::SetBytes(UINT format, const void* data, std::size_t size) {
    return impl_->WriteBuffer(format, ClipMedium::Bytes, data, size);
}

HRESULT Clipboard::SetText(UINT format, std::string_view text) {
    std::string d(text);
    // The terminator is part of the stored data and its size: "abc" takes 4 bytes. GetText cuts it
    // off again.
    d.push_back('\0');
    return impl_->WriteBuffer(format, ClipMedium::Text, d.data(), d.size());
}

HRESULT Clipboard::SetUnicodeText(UINT format, std::wstring_view text) {
    std::vector<std::uint8_t> d;
    AppendUtf16Le(&d, text);
    d.push_back(0);
    d.push_back(0);
    return impl_->WriteBuffer(format, ClipMedium::UnicodeText, d.data(), d.size());
}

HRESULT Clipboard::SetBitmap(UINT format, const ClipBitmap& bitmap) {
    std::vector<std::uint8_t> d;
    HRESULT hr = EncodeBitmap(bitmap, &d);
    return FAILED(hr) ? hr : impl_->WriteBuffer(format, ClipMedium::Bitmap, d.data(), d.size());
}

HRESULT Clipboard::SetFileList(UINT format, const std::vector<std::wstring>& paths) {
    std::vector<std::uint8_t> d;
    HRESULT hr = EncodeFileListBlock(paths, &d);
    return FAILED(hr) ? hr : impl_->WriteBuffer(format, ClipMedium::FileList, d.data(), d.size());
}

HRESULT Clipboard::SetStorage(UINT format, IStorage* storage) {
    if (!storage) return E_INVALIDARG;
    std::vector<std::uint8_t> d;
    HRESULT hr = GetStorageBytes(storage, &d);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY || hr == STG_E_INSUFFICIENTMEMORY ? hr : E_INVALIDARG;
    return impl_->WriteBuffer(format, ClipMedium::Storage, d.data(), d.size());
}

// Copies from the stream's present position until a read yields nothing, in chunks of 65536 bytes,
// so the data need not fit in memory at once. A short read is not taken for the end.
HRESULT Clipboard::SetStreamData(UINT format, IStream* source, ClipMedium medium) {
    if (!source) return E_INVALIDARG;
    return impl_->WriteFormat(format, medium, [&](ReplacingFileWriter& w, RecordEntry* e) {
        std::vector<std::uint8_t> chunk(kChunk);
        Fnv hash;
        std::uint64_t total = 0;
        for (;;) {
            ULONG got = 0;
            HRESULT hr = source->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got);
            if (FAILED(hr)) return hr;
            if (got == 0) break;
            if (got > chunk.size()) return E_UNEXPECTED;
            total += got;
            // Tested before the write, so the file does not grow past the limit however long the
            // stream runs. E_INVALIDARG reaches the caller unchanged through WriteFormat.
            if (total > kMaxClipboardFormatBytes) return E_INVALIDARG;
            hash.Add(chunk.data(), got);
            hr = w.Write(chunk.data(), got);
            if (FAILED(hr)) return hr;
        }
        e->size = total;
        e->hash = hash.h;
        return S_OK;
    });
}

HRESULT Clipboard::Close() {
    Impl& m = *impl_;
    if (m.lockFd < 0) return CLIPBRD_E_CANT_CLOSE;
    // A session that was only opened, without Empty or a successful Set, writes nothing and keeps
    // the sequence number. The lock is released even when Commit fails, so the caller must open
    // again before another try.
    HRESULT hr = m.dirty ? m.Commit() : S_OK;
    m.Release(true);
    return FAILED(hr) ? CLIPBRD_E_CANT_CLOSE : S_OK;
}

}  // namespace qn::os

UINT RegisterClipboardFormatW(const wchar_t* name) { return name ? qn::os::RegisterClipboardFormat(name) : 0; }

int GetClipboardFormatNameW(UINT format, wchar_t* buf, int cchMax) {
    std::wstring name;
    if (!buf || cchMax <= 0 || !qn::os::ClipboardFormatName(format, &name)) return 0;
    // cchMax counts the terminator: "Rich Text" with room for 5 gives "Rich" and returns 4. With
    // room for 1 the buffer gets an empty string and the answer is 0, the same as for an unknown
    // format.
    std::size_t n = std::min(name.size(), static_cast<std::size_t>(cchMax - 1));
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), buf);
    buf[n] = 0;
    return static_cast<int>(n);
}
