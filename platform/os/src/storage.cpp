// Compound-file storages as in-memory trees, read and written whole through libgsf.
#include "qn/os/storage.h"

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/comobj.h"

#include <gsf/gsf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the COM objects built on StorageRoot (storages, streams and enumerators); plain nodes and
// Root records are not in it.
std::atomic<long> g_live{0};

// Limits on what is read: bad input is refused, not followed.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;   // 2 GiB
// Loading, Write, SetSize and the helpers that move whole streams all hold to this limit, so a
// stream's length fits a ULONG wherever it is cast to one.
constexpr std::size_t kMaxStreamBytes = 0x7FFFFFFFu;          // a stream's size fits a LONG
// The root's children are handled at depth 0. A storage nested 64 levels down still loads and
// writes; one at level 65 is refused on both ways, which bounds the recursion over the tree.
constexpr int kMaxDepth = 64;
// 4,194,304. LoadChildren counts against it over the whole file, while CreateElement compares it
// with the children of a single storage.
constexpr std::size_t kMaxElements = std::size_t{1} << 22;

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// libgsf reports what it finds odd in a file through GLib's log (warnings, failed
// assertions) and carries on. While this layer reads or writes through it, a report is
// kept as a sign of damage instead of being printed; elsewhere it goes to GLib's default
// handler as before.
thread_local int t_gsfCalls = 0;
// Per thread, as is the call counter, so a report raised on one thread does not condemn a file
// another thread is loading at the same moment.
thread_local bool t_gsfComplained = false;

// GLib runs the handler on the thread that logs, so the thread's own counter tells whether the
// report came from inside a GsfCalls stretch.
void GsfLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    if (t_gsfCalls > 0) {
        t_gsfComplained = true;
        return;
    }
    g_log_default_handler(domain, level, message, data);
}

// Runs once per process; threads that arrive during the first call wait for it, so none uses
// libgsf before its types and log handlers are in place.
void EnsureGsf() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // GLib picks a handler only when its mask covers all bits of a message, the fatal and
        // recursion flags included. Without those two flags such messages would go past GsfLog.
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
        // Some of its reports carry no domain of their own.
        for (const char* domain : {static_cast<const char*>(nullptr), "libgsf", "libgsf:msole", "libgsf:utils"})
            g_log_set_handler(domain, levels, GsfLog, nullptr);
    });
}

// A stretch of calls into libgsf whose log reports are kept, not printed.
class GsfCalls {
public:
    // The flag is cleared by the outermost stretch alone. A nested GsfCalls must not wipe a report
    // that the enclosing one has yet to read.
    GsfCalls() {
        EnsureGsf();
        if (t_gsfCalls++ == 0) t_gsfComplained = false;
    }
    // Leaves the flag as it is. Complained() is to be asked while the object is alive, since the
    // next outermost stretch on this thread clears it.
    ~GsfCalls() { --t_gsfCalls; }
    GsfCalls(const GsfCalls&) = delete;
    GsfCalls& operator=(const GsfCalls&) = delete;
    bool Complained() const { return t_gsfComplained; }
};

// --- Names -------------------------------------------------------------------------------

std::size_t Utf16Length(const std::wstring& s) {
    // wchar_t holds a whole code point here, while the format counts 16-bit units: "A" followed by
    // U+1F600 gives 1 + 2 = 3.
    std::size_t n = 0;
    for (wchar_t c : s) n += (static_cast<std::uint32_t>(c) > 0xFFFF) ? 2 : 1;
    return n;
}

// Null and empty names fail. Control characters pass, because names such as
// "\x05SummaryInformation" start with one. The length is measured in UTF-16 units, as it is
// stored.
bool ValidName(const OLECHAR* name) {
    if (!name || !*name) return false;
    std::wstring s(name);
    if (Utf16Length(s) > QN_STG_MAX_NAME) return false;
    for (wchar_t c : s) {
        if (c == L'/' || c == L'\\' || c == L':' || c == L'!') return false;
        // The unsigned cast also turns negative wchar_t values into large ones, so they are
        // refused here too.
        if (static_cast<std::uint32_t>(c) > 0x10FFFF) return false;
    }
    return true;
}

// Upper-case folding as compound files compare names: ASCII, Latin-1, Greek, Cyrillic.
wchar_t Fold(wchar_t c) {
    std::uint32_t u = static_cast<std::uint32_t>(c);
    if (u >= 'a' && u <= 'z') return static_cast<wchar_t>(u - 0x20);
    // 0xE0 to 0xFE maps to 0xC0 to 0xDE. 0xF7 is the division sign, and 0xD7 is the multiplication
    // sign rather than its capital, so it stays as it is.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<wchar_t>(u - 0x20);
    // Final sigma, 0x3C2, is left alone: 0x20 below it there is no letter.
    if (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) return static_cast<wchar_t>(u - 0x20);
    if (u >= 0x430 && u <= 0x44F) return static_cast<wchar_t>(u - 0x20);
    // This Cyrillic row lies 0x50 above its capitals: 0x451 becomes 0x401. The row before it lies
    // only 0x20 above.
    if (u >= 0x450 && u <= 0x45F) return static_cast<wchar_t>(u - 0x50);
    return c;
}

// Case-insensitive comparison of a counted string with a zero-terminated one. The loop stops at
// b's terminator before reading past it, and the last test asks that b ends too: "Data" equals
// "DATA" but not "Data1".
bool SameName(const std::wstring& a, const OLECHAR* b) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == 0 || Fold(a[i]) != Fold(b[i])) return false;
    }
    return b[i] == 0;
}

std::string ToUtf8(const std::wstring& s) { return qn::ToUtf8(s); }

// Invalid sequences become U+FFFD.
std::wstring FromUtf8(const char* s) {
    std::wstring out;
    if (!s) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        std::uint32_t c = *p;
        // Number of continuation bytes the lead byte announces: 0x41 gives 0, 0xC3 gives 1, 0xE2
        // gives 2, 0xF0 gives 3. A stray continuation byte, or 0xF8 and above, gives -1 and costs
        // one U+FFFD.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) {
            out += L'\uFFFD';
            ++p;
            continue;
        }
        // Keeps the payload bits of the lead byte: five, four or three of them for 1, 2 or 3 extra
        // bytes. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        c &= extra == 0 ? 0x7F : (0x3F >> extra);
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i) {
            // The terminating zero fails this test as well, so a sequence cut off at the end does
            // not run past the string. The offending byte is not consumed and is decoded next as a
            // lead byte of its own.
            if ((p[0] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
            ++p;
        }
        out += ok && c <= 0x10FFFF ? static_cast<wchar_t>(c) : L'\uFFFD';
    }
    return out;
}

// The stored form: the three integer fields low byte first, Data4 as it stands. Data1 0x00020906
// becomes 06 09 02 00. Shifts keep the result the same on hosts of either byte order.
void GuidToBytes(const CLSID& g, std::uint8_t b[16]) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(g.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(g.Data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(g.Data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
}

CLSID GuidFromBytes(const std::uint8_t b[16]) {
    // Zeroed first because Data1 is built up by OR-ing bytes in. The result is the exact inverse
    // of GuidToBytes.
    CLSID g{};
    for (int i = 0; i < 4; ++i) g.Data1 |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    g.Data2 = static_cast<std::uint16_t>(b[4] | (b[5] << 8));
    g.Data3 = static_cast<std::uint16_t>(b[6] | (b[7] << 8));
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
}

// `other` is the answer for error numbers with no storage code of their own, so each caller passes
// what fits its operation: not found when opening, write fault when writing.
HRESULT HrFromErrno(int e, HRESULT other) {
    switch (e) {
        case ENOENT: return STG_E_FILENOTFOUND;
        case ENOTDIR: return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS: return STG_E_ACCESSDENIED;
        case ENOSPC: return STG_E_MEDIUMFULL;
        default: return other;
    }
}

// The path must not be null. The conversion allocates and may throw, so callers keep it inside a
// try block or ComGuard.
std::string PathToUtf8(const OLECHAR* path) { return ToUtf8(std::wstring(path)); }

// --- The tree ------------------------------------------------------------------------------

struct Node {
    // A storage uses clsid, stateBits and children; a stream uses data. Nodes are held by shared
    // pointers, so one taken out of the tree lives on as long as an open object refers to it.
    bool isStorage = false;
    bool removed = false;  // destroyed, reverted or its root released
    std::wstring name;
    CLSID clsid{};
    DWORD stateBits = 0;
    std::vector<std::uint8_t> data;
    std::vector<std::shared_ptr<Node>> children;

    // Linear search without regard to case; n must not be null. CreateElement and RenameElement
    // keep names unique under this comparison within one storage.
    std::shared_ptr<Node> Find(const OLECHAR* n) const {
        for (const auto& c : children)
            if (SameName(c->name, n)) return c;
        return nullptr;
    }
};

using NodePtr = std::shared_ptr<Node>;

// Marks the whole subtree, because a stream or storage may be open on a node far below. Those
// objects then answer STG_E_REVERTED. Nothing is freed here; the last shared pointer does that.
void MarkRemoved(Node& n, int depth = 0) {
    n.removed = true;
    if (depth > kMaxDepth) return;
    for (auto& c : n.children) MarkRemoved(*c, depth + 1);
}

// The copy shares nothing with the source, and its `removed` flags start out false even when the
// source was already marked. Commit and Revert depend on both.
NodePtr DeepCopy(const Node& n, int depth = 0) {
    auto c = std::make_shared<Node>();
    c->isStorage = n.isStorage;
    c->name = n.name;
    c->clsid = n.clsid;
    c->stateBits = n.stateBits;
    c->data = n.data;
    if (depth <= kMaxDepth)
        for (const auto& ch : n.children) c->children.push_back(DeepCopy(*ch, depth + 1));
    return c;
}

// What every object opened from one root shares.
struct Root {
    // Revert puts a new tree here, so code that needs the current one must go through the Root and
    // not keep an old pointer.
    NodePtr tree;
    std::string path;  // empty: memory
    bool writable = false;
    bool transacted = false;
    bool deleteOnRelease = false;
    // Set by changes that reach the file. The root storage's destructor writes only when it is
    // set, so a file that was opened and merely read is not rewritten.
    bool dirty = false;
    // Set when the root storage object goes away. Streams and sub-storages may outlive it and
    // still hold this record, and they see from here that they are stale.
    bool closed = false;
    NodePtr committed;  // transacted: the tree as of the last commit
};
using RootPtr = std::shared_ptr<Root>;

// --- Reading -------------------------------------------------------------------------------

struct LoadState {
    // One LoadState is passed through the whole recursion, so the counts and limits apply to the
    // file and not to a single storage.
    std::size_t elements = 0;
    std::size_t bytes = 0;
    std::size_t limit = 0;  // no more stream bytes than the file holds
};

// Depth-first load of one storage. A node is attached to its parent only after its own contents
// have loaded. On failure the partly built tree is left to the caller, which discards it.
HRESULT LoadChildren(GsfInfile* in, Node& into, int depth, LoadState& st) {
    if (depth > kMaxDepth) return STG_E_DOCFILECORRUPT;
    int n = gsf_infile_num_children(in);
    if (n < 0) return STG_E_DOCFILECORRUPT;
    for (int i = 0; i < n; ++i) {
        // Counted before the child is opened, and without the root, so that the total can be
        // compared with CheckDirectory's.
        if (++st.elements > kMaxElements) return STG_E_DOCFILECORRUPT;
        GsfInput* child = gsf_infile_child_by_index(in, i);
        if (!child) return STG_E_DOCFILECORRUPT;
        auto node = std::make_shared<Node>();
        node->name = FromUtf8(gsf_infile_name_by_index(in, i));
        if (node->name.empty()) {  // a name libgsf could not read
            g_object_unref(child);
            return STG_E_DOCFILECORRUPT;
        }
        HRESULT hr = S_OK;
        // A child may be a GsfInfile and still be a stream; the child count decides. Below zero
        // means a stream, while zero is an empty storage and must stay one.
        if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
            node->isStorage = true;
            if (GSF_IS_INFILE_MSOLE(child)) {
                std::uint8_t id[16];
                if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child), id)) node->clsid = GuidFromBytes(id);
            }
            hr = LoadChildren(GSF_INFILE(child), *node, depth + 1, st);
        } else {
            gsf_off_t size = gsf_input_size(child);
            // Written as a subtraction so that no sum can overflow; st.bytes never exceeds
            // st.limit, so the difference does not wrap. With a 10,000-byte file and 6,000 bytes
            // taken, a stream of 4,000 passes and one of 4,001 is damage.
            if (size < 0 || static_cast<std::uint64_t>(size) > kMaxStreamBytes ||
                static_cast<std::uint64_t>(size) > st.limit - st.bytes) {
                hr = STG_E_DOCFILECORRUPT;
            } else {
                st.bytes += static_cast<std::size_t>(size);
                // Caught here and not left to the caller, so that the child is released below
                // before the error is returned.
                try {
                    node->data.resize(static_cast<std::size_t>(size));
                } catch (const std::bad_alloc&) {
                    hr = STG_E_INSUFFICIENTMEMORY;
                }
                std::size_t done = 0;
                // Reads 64 KiB at a time: 150,000 bytes take 65,536, 65,536 and 18,928. After a
                // failed allocation hr keeps the loop from starting.
                while (SUCCEEDED(hr) && done < node->data.size()) {
                    std::size_t chunk = std::min<std::size_t>(node->data.size() - done, 1 << 16);
                    if (!gsf_input_read(child, chunk, node->data.data() + done)) hr = STG_E_DOCFILECORRUPT;
                    done += chunk;
                }
            }
        }
        g_object_unref(child);
        if (FAILED(hr)) return hr;
        into.children.push_back(std::move(node));
    }
    return S_OK;
}

// libgsf skips directory entries it cannot use (a stream larger than the file, say) and
// reads the rest; a file like that is damaged, not smaller. So the directory is walked
// here first: every entry reachable from the root must be sound, and libgsf must then
// deliver exactly that many elements.
std::uint32_t Le32(const std::uint8_t* p) {
    // Put together byte by byte, so p needs no alignment and the host's byte order does not
    // matter.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// An entry's name: 1 to 31 UTF-16 units and the terminating zero, which the length (in
// bytes) counts, with surrogates in pairs. A name that fills all 32 units has no
// terminator, and one with a lone surrogate has no UTF-8 form (libgsf hands it out
// empty): readers that keep either hand out a name no writer can store again.
bool SoundEntryName(const std::uint8_t* e, unsigned nameBytes) {
    // The lower bound of 4 bytes is one unit plus its terminator; an odd length cannot be a row of
    // 16-bit units.
    if ((nameBytes & 1) || nameBytes < 4 || nameBytes > 2 * (QN_STG_MAX_NAME + 1)) return false;
    // A length of 10 bytes gives 4 units of name, and unit(4) must then be the zero.
    const unsigned units = nameBytes / 2 - 1;
    auto unit = [&](unsigned i) { return static_cast<unsigned>(e[2 * i] | (e[2 * i + 1] << 8)); };
    for (unsigned i = 0; i < units; ++i) {
        const unsigned u = unit(i);
        if (u == 0) return false;  // a zero inside the name
        if (u >= 0xDC00 && u <= 0xDFFF) return false;  // a low surrogate alone
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The bound on i + 1 keeps the terminator from being taken for the second half of a
            // pair. D83D DE00 passes; D83D at the end of the name does not.
            if (i + 1 >= units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) return false;
            ++i;  // the pair's second half
        }
    }
    return unit(units) == 0;
}

// Works on the raw bytes: header, allocation table, the directory's chain of sectors, then the
// tree of entries. *elements gets the number of entries below the root and is written only on
// success.
HRESULT CheckDirectory(const std::uint8_t* d, std::size_t n, std::size_t* elements) {
    // kEnd closes a chain of sectors, kFree marks an unused one, and kNone stands for an absent
    // sibling or child. The last two share a value but occur in different fields.
    constexpr std::uint32_t kEnd = 0xFFFFFFFEu, kFree = 0xFFFFFFFFu, kNone = 0xFFFFFFFFu;
    if (n < 512) return STG_E_DOCFILECORRUPT;
    const unsigned shift = static_cast<unsigned>(d[0x1E] | (d[0x1F] << 8));
    // Sector sizes of 512 and 4096 bytes are accepted. The shift is checked before it is used,
    // since a large one would make the sizes below meaningless.
    if (shift != 9 && shift != 12) return STG_E_DOCFILECORRUPT;
    const std::size_t ssz = std::size_t{1} << shift;
    // Rounded up, with the header taking one sector. For 512-byte sectors, 2048 bytes give 3, and
    // so do 2000 bytes, where the last sector is partial and sectorAt refuses it.
    const std::size_t sectors = n > ssz ? (n - ssz + ssz - 1) / ssz : 0;  // sectors after the header
    auto sectorAt = [&](std::uint32_t s) -> const std::uint8_t* {
        // Checked before the shift, so the offset cannot overflow. Markers such as kEnd are larger
        // than any sector count here and also end as null. Sector 0 starts right after the header,
        // at offset ssz.
        if (s >= sectors) return nullptr;
        std::size_t off = (static_cast<std::size_t>(s) + 1) << shift;
        return off + ssz <= n ? d + off : nullptr;  // a partial last sector is damage
    };
    // The sectors of the allocation table: 109 in the header, the rest in a chain.
    std::vector<std::uint32_t> fat;
    const std::uint32_t fatCount = Le32(d + 0x2C);
    // The table cannot take up more sectors than the file has. This bounds the vector before a
    // count from the file makes it grow.
    if (fatCount > sectors) return STG_E_DOCFILECORRUPT;
    // The 109 slots start at 0x4C and end at 76 + 436 = 512, so the check for 512 bytes at the top
    // covers all these reads.
    for (std::uint32_t i = 0; i < 109 && fat.size() < fatCount; ++i) fat.push_back(Le32(d + 0x4C + 4 * i));
    std::uint32_t difat = Le32(d + 0x44);
    // Entered only when the table has more than 109 sectors. The guard ends a chain that runs in a
    // circle, which could otherwise go on without delivering the entries still wanted.
    for (std::size_t guard = 0; fat.size() < fatCount; ++guard) {
        const std::uint8_t* sec = sectorAt(difat);
        if (!sec || guard > sectors) return STG_E_DOCFILECORRUPT;
        // The last four bytes of such a sector name the next one in the chain, so a 512-byte
        // sector yields 127 entries and not 128.
        for (std::size_t i = 0; i + 1 < ssz / 4 && fat.size() < fatCount; ++i) fat.push_back(Le32(sec + 4 * i));
        difat = Le32(sec + ssz - 4);
    }
    const std::size_t perSector = ssz / 4;
    // Looks up the sector that follows s. With 128 entries per sector, s = 300 is slot 44 of table
    // sector 2. False means s lies outside the table or its table sector is missing.
    auto next = [&](std::uint32_t s, std::uint32_t* out) {
        std::size_t idx = s / perSector;
        if (idx >= fat.size()) return false;
        const std::uint8_t* sec = sectorAt(fat[idx]);
        if (!sec) return false;
        *out = Le32(sec + 4 * (s % perSector));
        return true;
    };
    // The directory's chain of sectors.
    std::vector<const std::uint8_t*> dir;
    std::uint32_t s = Le32(d + 0x30);
    while (s != kEnd) {
        const std::uint8_t* sec = sectorAt(s);
        // A chain longer than the file has sectors must have visited one twice, so the length test
        // catches loops.
        if (!sec || dir.size() > sectors) return STG_E_DOCFILECORRUPT;
        dir.push_back(sec);
        // s is passed by value, so the result can be stored over it. A free marker inside a chain
        // is damage; only kEnd may close it.
        if (!next(s, &s) || s == kFree) return STG_E_DOCFILECORRUPT;
    }
    // Entries are 128 bytes long: 4 to a 512-byte sector, 32 to one of 4096 bytes.
    const std::size_t count = dir.size() * (ssz / 128);
    // The chain is empty when the header's start value is already kEnd; entry(0) below would then
    // have no sector to point into.
    if (count == 0) return STG_E_DOCFILECORRUPT;
    // i must be below count. With 512-byte sectors, entry 6 is in dir[1] at offset 256.
    auto entry = [&](std::uint32_t i) { return dir[i / (ssz / 128)] + 128 * (i % (ssz / 128)); };
    // The root: its type, and no siblings (the root is alone at the top; a reader that
    // followed root siblings would meet entries twice).
    if (entry(0)[66] != 5 || Le32(entry(0) + 68) != kNone || Le32(entry(0) + 72) != kNone)
        return STG_E_DOCFILECORRUPT;
    // One flag per entry. An entry reached twice means a cycle or two parents, and both are
    // refused. The root is flagged at once, so a link back to it fails as well.
    std::vector<bool> seen(count, false);
    std::vector<std::uint32_t> todo{Le32(entry(0) + 76)};
    seen[0] = true;
    std::size_t found = 0;
    // An explicit stack in place of recursion: siblings may form a chain as long as the directory,
    // and that would become the call depth. No entry is expanded twice, so the loop ends.
    while (!todo.empty()) {
        std::uint32_t i = todo.back();
        todo.pop_back();
        if (i == kNone) continue;
        if (i >= count || seen[i]) return STG_E_DOCFILECORRUPT;  // out of range, or a cycle
        seen[i] = true;
        const std::uint8_t* e = entry(i);
        const unsigned type = e[66];
        const unsigned nameBytes = static_cast<unsigned>(e[64] | (e[65] << 8));
        // 1 is a storage and 2 a stream. Another root entry (5) or an unused one (0) that can be
        // reached from here is damage.
        if ((type != 1 && type != 2) || !SoundEntryName(e, nameBytes)) return STG_E_DOCFILECORRUPT;
        if (type == 2) {
            std::uint64_t size = Le32(e + 120);
            // The upper half of the size is taken into account only when the major version is 4;
            // for others those bytes are ignored and do not make the file fail.
            if (d[0x1A] == 4) size |= static_cast<std::uint64_t>(Le32(e + 124)) << 32;
            if (size > n) return STG_E_DOCFILECORRUPT;
        }
        ++found;
        // Siblings are followed for both types, the child link for storages alone; what a stream
        // has in that field is not looked at.
        todo.push_back(Le32(e + 68));
        todo.push_back(Le32(e + 72));
        if (type == 1) todo.push_back(Le32(e + 76));
    }
    *elements = found;
    return S_OK;
}

HRESULT LoadTree(const std::uint8_t* data, std::size_t size, NodePtr* out) {
    // The length is tested first, so empty or null data gets STG_E_INVALIDHEADER without being
    // read. "Not a compound file" thus stays apart from "a damaged one".
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return STG_E_INVALIDHEADER;
    std::size_t expected = 0;
    if (HRESULT hr = CheckDirectory(data, size, &expected); FAILED(hr)) return hr;
    // Must stay alive until Complained() is asked at the end, so that it spans the opening as well
    // as the loading.
    GsfCalls calls;
    // FALSE leaves the buffer with the caller. It has to outlive both libgsf objects, which are
    // released before returning; the nodes hold copies, so it may be freed afterwards.
    GsfInput* input = gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE);
    if (!input) return STG_E_INSUFFICIENTMEMORY;
    GError* err = nullptr;
    GsfInfile* ole = gsf_infile_msole_new(input, &err);
    // The reader keeps its own reference to the input, so ours can be dropped whether opening
    // worked or not.
    g_object_unref(input);
    if (!ole) {
        if (err) g_error_free(err);
        return STG_E_DOCFILECORRUPT;
    }
    auto root = std::make_shared<Node>();
    root->isStorage = true;
    root->name = L"Root Entry";
    std::uint8_t id[16];
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole), id)) root->clsid = GuidFromBytes(id);
    LoadState st;
    st.limit = size;
    HRESULT hr;
    // Caught here so that the reader is released before the failure is returned.
    try {
        hr = LoadChildren(ole, *root, 0, st);
    } catch (const std::bad_alloc&) {
        hr = STG_E_INSUFFICIENTMEMORY;
    }
    g_object_unref(ole);
    if (FAILED(hr)) return hr;
    // The count shows entries that libgsf dropped silently; the flag shows those it reported and
    // read anyway. *out is set only after both tests.
    if (st.elements != expected || calls.Complained()) return STG_E_DOCFILECORRUPT;
    *out = std::move(root);
    return S_OK;
}

HRESULT ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return HrFromErrno(errno, STG_E_FILENOTFOUND);
    struct stat sb{};
    // Asked of the open handle and not of the path, so type and size belong to the very file that
    // is read. Directories, pipes and devices are refused.
    if (fstat(fileno(f), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        std::fclose(f);
        return STG_E_ACCESSDENIED;
    }
    if (static_cast<std::uint64_t>(sb.st_size) > kMaxFileBytes) {
        std::fclose(f);
        return STG_E_INSUFFICIENTMEMORY;
    }
    HRESULT hr = S_OK;
    try {
        bytes->resize(static_cast<std::size_t>(sb.st_size));
        // Fewer bytes than fstat announced, as when the file shrinks meanwhile, is a read fault.
        // An empty file succeeds with no bytes, and LoadTree then rejects it for its missing
        // signature.
        if (!bytes->empty() && std::fread(bytes->data(), 1, bytes->size(), f) != bytes->size()) hr = STG_E_READFAULT;
    } catch (const std::bad_alloc&) {
        hr = STG_E_INSUFFICIENTMEMORY;
    }
    std::fclose(f);
    return hr;
}

// --- Writing -------------------------------------------------------------------------------

bool WriteChildren(GsfOutfile* out, const Node& n, int depth) {
    if (depth > kMaxDepth) return false;
    for (const auto& c : n.children) {
        std::string name = ToUtf8(c->name);
        GsfOutput* child = gsf_outfile_new_child(out, name.c_str(), c->isStorage ? TRUE : FALSE);
        if (!child) return false;
        bool ok = true;
        if (c->isStorage) {
            std::uint8_t id[16];
            GuidToBytes(c->clsid, id);
            gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(child), id);
            ok = WriteChildren(GSF_OUTFILE(child), *c, depth + 1);
        } else {
            std::size_t done = 0;
            // Pieces of 1 MiB. An empty stream skips the loop but still gets its entry, since the
            // child was created above.
            while (ok && done < c->data.size()) {
                std::size_t chunk = std::min<std::size_t>(c->data.size() - done, 1 << 20);
                ok = gsf_output_write(child, chunk, c->data.data() + done);
                done += chunk;
            }
        }
        // The close stands first in the expression so that it also runs after a failed write; with
        // the operands swapped, && would skip it.
        ok = gsf_output_close(child) && ok;
        g_object_unref(child);
        if (!ok) return false;
    }
    return true;
}

// Whatever node is passed becomes the root of the new file, and its own name is not written. That
// is how a sub-storage can be turned into a file by itself.
HRESULT SerializeTree(const Node& root, std::vector<std::uint8_t>* bytes) {
    GsfCalls calls;
    GsfOutput* sink = gsf_output_memory_new();
    if (!sink) return STG_E_INSUFFICIENTMEMORY;
    GsfOutfile* ole = gsf_outfile_msole_new(sink);
    bool ok = ole != nullptr;
    if (ok) {
        std::uint8_t id[16];
        GuidToBytes(root.clsid, id);
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole), id);
        ok = WriteChildren(ole, root, 0);
        // Closed even when a child failed, with the earlier failure kept in ok.
        ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
        g_object_unref(ole);
    }
    // Closing the compound file closes its sink too.
    if (!gsf_output_is_closed(sink)) ok = gsf_output_close(sink) && ok;
    HRESULT hr = ok && !calls.Complained() ? S_OK : STG_E_WRITEFAULT;
    if (SUCCEEDED(hr)) {
        // The bytes belong to the sink, so they are copied out before it is released below.
        const guint8* p = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
        gsf_off_t n = gsf_output_size(sink);
        try {
            bytes->assign(p, p + n);
        } catch (const std::bad_alloc&) {
            hr = STG_E_INSUFFICIENTMEMORY;
        }
    }
    g_object_unref(sink);
    return hr;
}

// Written to a temporary file beside the target and renamed over it.
HRESULT WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // In the target's own directory, so the rename stays within one file system and replaces the
    // target in one step. The process id keeps two processes writing the same path from sharing a
    // temporary file.
    std::string tmp = path + ".qntmp" + std::to_string(::getpid());
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return HrFromErrno(errno, STG_E_WRITEFAULT);
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    // Saved now because fclose and remove may change errno before it is translated.
    int e = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        return HrFromErrno(e, STG_E_WRITEFAULT);
    }
    // Until this succeeds the target still has its old contents, so a failed write costs only the
    // temporary file.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        e = errno;
        std::remove(tmp.c_str());
        return HrFromErrno(e, STG_E_WRITEFAULT);
    }
    return S_OK;
}

// A storage in memory has nothing to write and succeeds. Clearing `dirty` is left to the caller.
HRESULT WriteRoot(Root& r) {
    if (r.path.empty()) return S_OK;
    std::vector<std::uint8_t> bytes;
    HRESULT hr = SerializeTree(*r.tree, &bytes);
    if (SUCCEEDED(hr)) hr = WriteFileBytes(r.path, bytes);
    return hr;
}

// --- COM objects ---------------------------------------------------------------------------

}  // namespace

// Recognises storages of this implementation.
struct IQnStorageNode : IUnknown {
    // A storage of another implementation yields null for this interface. The copying methods then
    // skip the test for copying into itself, and GetStorageBytes refuses the storage.
    virtual NodePtr GetNode() = 0;
    virtual RootPtr GetRoot() = 0;
};
QN_DEFINE_IID(IQnStorageNode, "{E86B5565-2F65-4652-BCF6-FB2F4B3D1AC6}")

// Recognises streams of this implementation.
struct IQnStreamNode : IUnknown {
    // WriteStreamBytes and ReadStreamBytes use this to reach the node's data directly and spare a
    // copy.
    virtual NodePtr GetNode() = 0;
    virtual RootPtr GetRoot() = 0;
};
QN_DEFINE_IID(IQnStreamNode, "{5B0E3C1A-8D2F-4B7E-9A61-2C4F7D8E0B93}")

namespace {

// Storage objects count in the storage layer's live counter (tests check that none is
// left); references are counted atomically.
using StorageRoot = qn::ComObjectRootEx<qn::LiveCountPolicy<g_live, std::atomic<LONG>>>;

// A new object of class C with one reference, null when it cannot be made.
template <class C, class... A>
qn::ComObject<C>* MakeObject(A&&... a) noexcept {
    qn::ComObject<C>* p = nullptr;
    // The failure code is dropped; callers in this layer answer null with E_OUTOFMEMORY. On
    // success the single reference passes to whoever gets the pointer.
    return SUCCEEDED(qn::CreateComObject(&p, std::forward<A>(a)...)) ? p : nullptr;
}

// A position over a shared node. Streams opened or cloned on the same node see each other's writes
// at once, while each keeps its own position. The Root is held to mark it dirty and to notice that
// it was closed.
class StreamImpl : public StorageRoot, public IStream, public IQnStreamNode {
public:
    StreamImpl(RootPtr root, NodePtr node, bool writable)
        : root_(std::move(root)), node_(std::move(node)), writable_(writable) {}

    QN_BEGIN_INTERFACE_MAP(StreamImpl)
        QN_INTERFACE_ENTRY(IStream)
        QN_INTERFACE_ENTRY(ISequentialStream)
        QN_INTERFACE_ENTRY(IQnStreamNode)
    QN_END_INTERFACE_MAP()
    NodePtr GetNode() override { return node_; }
    RootPtr GetRoot() override { return root_; }

    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        if (read) *read = 0;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        const auto& d = node_->data;
        ULONG n = 0;
        // The position may lie beyond the end after a Seek, so it is compared before subtracting.
        // With 10 bytes, position 8 and cb 5, two bytes are read. At the end the answer is S_OK
        // with 0 bytes, so callers must look at *read.
        if (pos_ < d.size()) n = static_cast<ULONG>(std::min<std::uint64_t>(cb, d.size() - pos_));
        if (n) std::memcpy(pv, d.data() + pos_, n);
        pos_ += n;
        if (read) *read = n;
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        if (written) *written = 0;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // An empty write neither fills the gap after a Seek past the end nor marks the root dirty.
        if (cb == 0) return S_OK;
        // The sum is taken in 64 bits, so a position far out plus a full ULONG does not wrap round
        // to a small number.
        if (pos_ + cb > kMaxStreamBytes) return STG_E_MEDIUMFULL;
        auto& d = node_->data;
        try {
            // Resizing fills a gap with zeros: 4 bytes of data, position 10 and a 2-byte write
            // give 12 bytes, of which 4 to 9 are zero.
            if (d.size() < pos_ + cb) d.resize(static_cast<std::size_t>(pos_ + cb));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        std::memcpy(d.data() + pos_, pv, cb);
        pos_ += cb;
        root_->dirty = true;
        if (written) *written = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newpos) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        long long base;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = static_cast<long long>(pos_); break;
            case STREAM_SEEK_END: base = static_cast<long long>(node_->data.size()); break;
            default: return STG_E_INVALIDFUNCTION;
        }
        long long p = base + move.QuadPart;
        if ((move.QuadPart > 0 && p < base) || p < 0) return STG_E_INVALIDFUNCTION;
        // A position past the end is allowed and leaves the stream's size alone; a later Write
        // fills the gap, while a Read there returns nothing.
        pos_ = static_cast<std::uint64_t>(p);
        if (newpos) newpos->QuadPart = pos_;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        if (size.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
        try {
            // Growth is filled with zeros. The position stays where it was, even when the stream
            // now ends before it.
            node_->data.resize(static_cast<std::size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        root_->dirty = true;
        return S_OK;
    }
    HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        if (read) read->QuadPart = 0;
        if (written) written->QuadPart = 0;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!dst) return STG_E_INVALIDPOINTER;
        const auto& d = node_->data;
        std::uint64_t avail = pos_ < d.size() ? d.size() - pos_ : 0;
        // cb may ask for more than there is: from position 100 of 250 bytes, a request for 1000
        // copies 150. A position past the end copies nothing.
        std::uint64_t n = std::min<std::uint64_t>(cb.QuadPart, avail);
        std::uint64_t done = 0;
        HRESULT hr = qn::ComGuard([&] {
            HRESULT wr = S_OK;
            // Copied through a buffer: dst may be this very stream.
            std::vector<std::uint8_t> buf;
            while (done < n) {
                ULONG chunk = static_cast<ULONG>(std::min<std::uint64_t>(n - done, 1 << 20));
                buf.assign(node_->data.begin() + static_cast<std::ptrdiff_t>(pos_),
                           node_->data.begin() + static_cast<std::ptrdiff_t>(pos_ + chunk));
                pos_ += chunk;
                ULONG w = 0;
                wr = dst->Write(buf.data(), chunk, &w);
                // Counts what was taken from this stream, also when the write failed; `written`
                // adds up what the destination reported. After an error the two may differ.
                done += chunk;
                if (written) written->QuadPart += w;
                if (FAILED(wr)) break;
            }
            return wr;
        });
        if (read) read->QuadPart = done;
        return hr;
    }
    // Writes go straight into the node, so a stream has nothing of its own to commit or take back.
    // Changes reach the file through the storage.
    HRESULT Commit(DWORD) override { return Check(); }
    HRESULT Revert() override { return Check(); }
    HRESULT Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        // The clone shares node and root and starts at the same position; from then on the two
        // positions move independently.
        auto* s = MakeObject<StreamImpl>(root_, node_, writable_);
        if (!s) return E_OUTOFMEMORY;
        s->pos_ = pos_;
        *out = s;
        return S_OK;
    }
    HRESULT GetSize(ULARGE_INTEGER* size) override {
        if (!size) return STG_E_INVALIDPOINTER;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        size->QuadPart = node_->data.size();
        return S_OK;
    }

protected:
    ~StreamImpl() = default;

private:
    // Shared pointers keep root and node alive, so a stale stream can still ask them and answer
    // STG_E_REVERTED instead of touching freed memory.
    HRESULT Check() const { return (root_->closed || node_->removed) ? STG_E_REVERTED : S_OK; }

    RootPtr root_;
    NodePtr node_;
    bool writable_;
    std::uint64_t pos_ = 0;
};

// What an enumeration remembers of one child. The name is a copy, so renaming or deleting the
// child later does not change a listing in progress.
struct EnumEntry {
    std::wstring name;
    DWORD type;
    ULONGLONG size;
    CLSID clsid;
    DWORD stateBits;
};

void FillStat(STATSTG* s, const std::wstring& name, DWORD type, ULONGLONG size, const CLSID& clsid, DWORD bits,
              DWORD mode, DWORD flags) {
    // Clears the fields not set below, such as the times, which are not kept.
    std::memset(s, 0, sizeof *s);
    // The receiver of the STATSTG owns this string and has to free it with SysFreeString.
    // STATFLAG_NONAME avoids the allocation.
    s->pwcsName = (flags & STATFLAG_NONAME) ? nullptr : SysAllocString(name.c_str());
    s->type = type;
    s->cbSize.QuadPart = size;
    s->grfMode = mode;
    s->clsid = clsid;
    s->grfStateBits = bits;
}

// Walks a list that is fixed at creation and shared with clones. It does not refer to the storage,
// so it goes on working after the storage has changed or closed.
class EnumImpl : public StorageRoot, public IEnumSTATSTG {
public:
    explicit EnumImpl(std::shared_ptr<const std::vector<EnumEntry>> entries) : entries_(std::move(entries)) {}

    QN_BEGIN_INTERFACE_MAP(EnumImpl)
        QN_INTERFACE_ENTRY(IEnumSTATSTG)
    QN_END_INTERFACE_MAP()
    HRESULT Next(ULONG count, STATSTG* items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items && count) return STG_E_INVALIDPOINTER;
        // With more than one item asked for and no counter, a caller could not tell how many were
        // filled in.
        if (count > 1 && !fetched) return STG_E_INVALIDPARAMETER;
        ULONG n = 0;
        while (n < count && pos_ < entries_->size()) {
            const auto& e = (*entries_)[pos_++];
            FillStat(&items[n++], e.name, e.type, e.size, e.clsid, e.stateBits, 0, STATFLAG_DEFAULT);
        }
        if (fetched) *fetched = n;
        // S_FALSE tells of a short batch. With 3 entries, Next(2) gives 2 and S_OK, the following
        // Next(2) gives 1 and S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // pos_ stays at or below the size, so the difference does not wrap. Skipping too far stops
        // at the end and returns S_FALSE.
        std::size_t left = entries_->size() - pos_;
        pos_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        auto* e = MakeObject<EnumImpl>(entries_);
        if (!e) return E_OUTOFMEMORY;
        e->pos_ = pos_;
        *out = e;
        return S_OK;
    }

protected:
    ~EnumImpl() = default;

private:
    std::shared_ptr<const std::vector<EnumEntry>> entries_;
    std::size_t pos_ = 0;
};

// The low two bits hold the access: 0 reads, 1 writes, 2 does both. 3 is no mode, and ModeValid
// refuses it.
bool ModeWrites(DWORD mode) { return (mode & 3) == STGM_WRITE || (mode & 3) == STGM_READWRITE; }
bool ModeValid(DWORD mode) { return (mode & 3) != 3; }

// Serves roots and sub-storages alike, all working directly on the one shared tree. isRoot_ picks
// out the object whose release writes the file and closes the rest, and which alone can revert.
class StorageImpl : public StorageRoot, public IStorage, public IQnStorageNode {
public:
    StorageImpl(RootPtr root, NodePtr node, bool writable, bool isRoot, DWORD mode)
        : root_(std::move(root)), node_(std::move(node)), writable_(writable), isRoot_(isRoot), mode_(mode) {}

    QN_BEGIN_INTERFACE_MAP(StorageImpl)
        QN_INTERFACE_ENTRY(IStorage)
        QN_INTERFACE_ENTRY(IQnStorageNode)
    QN_END_INTERFACE_MAP()

    NodePtr GetNode() override { return node_; }
    RootPtr GetRoot() override { return root_; }

    HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        NodePtr n;
        HRESULT hr = CreateElement(name, mode, false, &n);
        if (FAILED(hr)) return hr;
        // Opened writable without another test, since CreateElement has refused modes that do not
        // write.
        auto* s = MakeObject<StreamImpl>(root_, n, true);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }
    HRESULT OpenStream(const OLECHAR* name, void*, DWORD mode, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        NodePtr n;
        HRESULT hr = OpenElement(name, mode, false, &n);
        if (FAILED(hr)) return hr;
        // The same stream may be open several times, each object with rights from its own mode;
        // all share the node.
        auto* s = MakeObject<StreamImpl>(root_, n, ModeWrites(mode));
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }
    HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStorage** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        NodePtr n;
        HRESULT hr = CreateElement(name, mode, true, &n);
        if (FAILED(hr)) return hr;
        auto* s = MakeObject<StorageImpl>(root_, n, true, false, mode);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }
    HRESULT OpenStorage(const OLECHAR* name, IStorage*, DWORD mode, SNB, DWORD, IStorage** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        NodePtr n;
        HRESULT hr = OpenElement(name, mode, true, &n);
        if (FAILED(hr)) return hr;
        auto* s = MakeObject<StorageImpl>(root_, n, ModeWrites(mode), false, mode);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }

    HRESULT CopyTo(DWORD iidCount, const IID* iids, SNB exclude, IStorage* dest) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!dest) return STG_E_INVALIDPOINTER;
        if (iidCount && !iids) return STG_E_INVALIDPOINTER;
        // These switches, like the exclusion list, apply to the direct children only. A
        // sub-storage that is copied brings all its contents along.
        bool noStreams = false, noStorages = false;
        for (DWORD i = 0; i < iidCount; ++i) {
            if (iids[i] == IID_IStream) noStreams = true;
            if (iids[i] == IID_IStorage) noStorages = true;
        }
        // Copying into its own subtree would add to the very tree being walked. For a storage of
        // another implementation `mine` is null and the test does not apply.
        if (auto mine = QueryTo<IQnStorageNode>(dest); mine && IsWithin(*mine->GetNode(), *node_))
            return STG_E_ACCESSDENIED;  // into itself or below itself
        // The first change to the destination, made before any child is copied, so one that
        // refuses writing fails here.
        HRESULT hr = dest->SetClass(node_->clsid);
        if (FAILED(hr)) return hr;
        return qn::ComGuard([&] {
            auto children = node_->children;  // copy: dest may be a sibling that changes
            for (const auto& c : children) {
                if (Excluded(c->name, exclude)) continue;
                if (c->isStorage ? noStorages : noStreams) continue;
                HRESULT copied = CopyElement(*c, dest, c->name.c_str(), 0);
                // The first failure ends the copy; the children copied by then stay in the
                // destination.
                if (FAILED(copied)) return copied;
            }
            return S_OK;
        });
    }
    HRESULT MoveElementTo(const OLECHAR* name, IStorage* dest, const OLECHAR* newName, DWORD flags) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!dest) return STG_E_INVALIDPOINTER;
        if (!ValidName(name) || !ValidName(newName)) return STG_E_INVALIDNAME;
        if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
        if (flags == STGMOVE_MOVE && !writable_) return STG_E_ACCESSDENIED;
        NodePtr n = node_->Find(name);
        if (!n) return STG_E_FILENOTFOUND;
        // A storage cannot be moved or copied into itself or one of its descendants.
        if (auto mine = QueryTo<IQnStorageNode>(dest); mine && IsWithin(*mine->GetNode(), *n))
            return STG_E_ACCESSDENIED;
        // Without this, creating the target would replace the source with an empty element, and a
        // move would then delete that. Names are compared without case, so moving "data" to "DATA"
        // in place succeeds and changes nothing.
        if (auto mine = QueryTo<IQnStorageNode>(dest); mine && mine->GetNode() == node_ && SameName(n->name, newName))
            return S_OK;  // onto itself
        HRESULT hr = qn::ComGuard([&] { return CopyElement(*n, dest, newName, 0); });
        if (FAILED(hr)) return hr;
        // The source goes only after the whole copy has succeeded. Objects still open on it then
        // answer STG_E_REVERTED; they do not follow to the new place.
        return flags == STGMOVE_MOVE ? DestroyElement(name) : S_OK;
    }

    HRESULT Commit(DWORD) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!root_->writable) return S_OK;
        return qn::ComGuard([&] {
            // Writes the whole tree, also when called on a sub-storage. `dirty` is cleared only
            // after the write succeeded, so after a failure a root in direct mode tries again on
            // release.
            HRESULT hr = WriteRoot(*root_);
            if (FAILED(hr)) return hr;
            root_->dirty = false;
            // Becomes the state that the next Revert returns to.
            if (root_->transacted) root_->committed = DeepCopy(*root_->tree);
            return S_OK;
        });
    }
    HRESULT Revert() override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!root_->transacted || !root_->committed) return S_OK;
        if (!isRoot_) return S_OK;  // sub-storages write through to their root
        return qn::ComGuard([&] {
            // A copy, so that the committed tree remains for another Revert. It is made before
            // anything is changed: if memory runs out, the current tree is still whole.
            NodePtr copy = DeepCopy(*root_->committed);
            // Streams and sub-storages opened before the revert point into the old tree and become
            // stale with it.
            MarkRemoved(*root_->tree);
            root_->tree = std::move(copy);
            // This object must move to the new tree as well; its old node has just been marked,
            // and Check would refuse all further calls.
            node_ = root_->tree;
            root_->dirty = false;
        });
    }
    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        // The children are recorded now, so the enumerator is unaffected by later changes. Sizes
        // are given for streams; storages report 0.
        std::shared_ptr<std::vector<EnumEntry>> v;
        try {
            v = std::make_shared<std::vector<EnumEntry>>();
            for (const auto& c : node_->children)
                v->push_back({c->name, c->isStorage ? STGTY_STORAGE : STGTY_STREAM,
                              c->isStorage ? 0 : c->data.size(), c->clsid, c->stateBits});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        auto* e = MakeObject<EnumImpl>(std::move(v));
        if (!e) return E_OUTOFMEMORY;
        *out = e;
        return S_OK;
    }
    HRESULT DestroyElement(const OLECHAR* name) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!ValidName(name)) return STG_E_INVALIDNAME;
        if (!writable_) return STG_E_ACCESSDENIED;
        auto& ch = node_->children;
        for (auto it = ch.begin(); it != ch.end(); ++it) {
            if (SameName((*it)->name, name)) {
                // Marked before the erase, which drops the tree's reference and invalidates the
                // iterator.
                MarkRemoved(**it);
                ch.erase(it);
                root_->dirty = true;
                return S_OK;
            }
        }
        return STG_E_FILENOTFOUND;
    }
    HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!ValidName(oldName) || !ValidName(newName)) return STG_E_INVALIDNAME;
        if (!writable_) return STG_E_ACCESSDENIED;
        NodePtr n = node_->Find(oldName);
        if (!n) return STG_E_FILENOTFOUND;
        NodePtr other = node_->Find(newName);
        // Finding the element itself is no conflict, which allows a change of case alone, "data"
        // to "DATA". Open objects stay valid, since the node remains the same.
        if (other && other != n) return STG_E_FILEALREADYEXISTS;
        return qn::ComGuard([&] {
            n->name = newName;
            root_->dirty = true;
        });
    }
    HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override {
        return Check();  // times are not kept
    }
    HRESULT SetClass(REFCLSID clsid) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        node_->clsid = clsid;
        root_->dirty = true;
        return S_OK;
    }
    HRESULT SetStateBits(DWORD bits, DWORD mask) override {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!writable_) return STG_E_ACCESSDENIED;
        // Bits outside the mask keep their value: old 1010, bits 0101 and mask 0011 give 1000 |
        // 0001 = 1001. The root is not marked dirty, since there is nothing to write.
        node_->stateBits = (node_->stateBits & ~mask) | (bits & mask);  // kept in memory only
        return S_OK;
    }
    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (flags > STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        return qn::ComGuard([&] {
            std::wstring name = node_->name;
            // The root of a file reports its path as its name; a root in memory keeps "Root
            // Entry", and a sub-storage its own name.
            if (isRoot_ && !root_->path.empty()) name = FromUtf8(root_->path.c_str());
            FillStat(stat, name, STGTY_STORAGE, 0, node_->clsid, node_->stateBits, mode_, flags);
        });
    }

protected:
    // Releasing the root ends the life of everything opened from it. A sub-storage leaves no
    // trace, its changes being in the shared tree already.
    ~StorageImpl() {
        if (!isRoot_) return;
        Root& r = *root_;
        // In transacted mode whatever was not committed is dropped here. The result of the write
        // cannot be returned from a destructor, so a caller that needs to know must call Commit
        // first.
        if (!r.closed && r.writable && !r.transacted && r.dirty) qn::ComGuard([&] { return WriteRoot(r); });
        // Comes after the write, so that the write does not bring the file back.
        if (r.deleteOnRelease && !r.path.empty()) ::unlink(r.path.c_str());
        r.closed = true;
        MarkRemoved(*r.tree);
    }

private:

    HRESULT Check() const { return (root_->closed || node_->removed) ? STG_E_REVERTED : S_OK; }

    // Compares nodes by address, so equal names in different trees do not count. A node lies
    // within itself, which covers copying a storage onto itself.
    static bool IsWithin(const Node& candidate, const Node& top, int depth = 0) {
        if (&candidate == &top) return true;
        if (depth > kMaxDepth) return false;
        for (const auto& c : top.children)
            if (c->isStorage && IsWithin(candidate, *c, depth + 1)) return true;
        return false;
    }

    static bool Excluded(const std::wstring& name, SNB exclude) {
        if (!exclude) return false;
        // The list ends at a null pointer; at most 4096 names are looked at.
        for (int i = 0; exclude[i] && i < 4096; ++i)
            if (SameName(name, exclude[i])) return true;
        return false;
    }

    // Goes through the destination's interface, so any implementation of IStorage can receive the
    // copy. kMode holds STGM_CREATE, so an element of the same name is replaced.
    static HRESULT CopyElement(const Node& n, IStorage* dest, const OLECHAR* name, int depth) {
        if (depth > kMaxDepth) return STG_E_DOCFILECORRUPT;
        constexpr DWORD kMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        if (n.isStorage) {
            ComPtr<IStorage> sub;
            HRESULT hr = dest->CreateStorage(name, kMode, 0, 0, &sub);
            if (FAILED(hr)) return hr;
            hr = sub->SetClass(n.clsid);
            if (FAILED(hr)) return hr;
            auto children = n.children;
            for (const auto& c : children) {
                hr = CopyElement(*c, sub, c->name.c_str(), depth + 1);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        }
        ComPtr<IStream> s;
        HRESULT hr = dest->CreateStream(name, kMode, 0, 0, &s);
        if (FAILED(hr)) return hr;
        std::vector<std::uint8_t> copy = n.data;  // n may be the stream just replaced
        ULONG w = 0;
        // The cast loses nothing, as streams are held to kMaxStreamBytes. An empty stream is
        // complete once it has been created.
        return copy.empty() ? S_OK : s->Write(copy.data(), static_cast<ULONG>(copy.size()), &w);
    }

    HRESULT CreateElement(const OLECHAR* name, DWORD mode, bool storage, NodePtr* out) {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!ValidName(name)) return STG_E_INVALIDNAME;
        if (!ModeValid(mode) || (mode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
        // Both must allow writing: the storage itself and the mode asked for the new element.
        if (!writable_ || !ModeWrites(mode)) return STG_E_ACCESSDENIED;
        auto& ch = node_->children;
        auto it = std::find_if(ch.begin(), ch.end(), [&](const NodePtr& c) { return SameName(c->name, name); });
        // The match is by name alone. With STGM_CREATE a new stream can take the place of a
        // storage of that name, and all its contents go with it.
        if (it != ch.end() && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        NodePtr n;
        try {
            n = std::make_shared<Node>();
            n->isStorage = storage;
            n->name = name;
            if (it != ch.end()) {
                // By now the new node is complete, so running out of memory while building it
                // leaves the old element untouched. The replacement takes over the old one's place
                // in the order.
                MarkRemoved(**it);
                *it = n;
            } else {
                if (ch.size() >= kMaxElements) return STG_E_MEDIUMFULL;
                ch.push_back(n);
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        root_->dirty = true;
        *out = std::move(n);
        return S_OK;
    }

    HRESULT OpenElement(const OLECHAR* name, DWORD mode, bool storage, NodePtr* out) {
        if (HRESULT hr = Check(); FAILED(hr)) return hr;
        if (!ValidName(name)) return STG_E_INVALIDNAME;
        if (!ModeValid(mode) || (mode & (STGM_CREATE | STGM_CONVERT))) return STG_E_INVALIDFLAG;
        // Opening for reading is possible in a read-only storage; an element cannot be given more
        // rights than the storage it is opened from.
        if (ModeWrites(mode) && !writable_) return STG_E_ACCESSDENIED;
        NodePtr n = node_->Find(name);
        // A stream asked for as a storage, or the reverse, counts as not found.
        if (!n || n->isStorage != storage) return STG_E_FILENOTFOUND;
        *out = std::move(n);
        return S_OK;
    }

    RootPtr root_;
    // Fixed for a sub-storage; a root's changes when it reverts.
    NodePtr node_;
    bool writable_;
    bool isRoot_;
    // Kept for Stat to report; the rights were worked out from it at creation.
    DWORD mode_;
};

HRESULT MakeRoot(NodePtr tree, std::string path, DWORD mode, IStorage** out) {
    auto root = std::make_shared<Root>();
    root->tree = std::move(tree);
    root->path = std::move(path);
    root->writable = ModeWrites(mode);
    root->transacted = (mode & STGM_TRANSACTED) != 0;
    root->deleteOnRelease = (mode & STGM_DELETEONRELEASE) != 0;
    // Taken at opening, so Revert has a state to return to before the first Commit. It doubles the
    // memory held for the tree, and is therefore made in transacted mode only.
    if (root->transacted) root->committed = DeepCopy(*root->tree);
    auto* s = MakeObject<StorageImpl>(root, root->tree, root->writable, true, mode);
    if (!s) return E_OUTOFMEMORY;
    *out = s;
    return S_OK;
}

NodePtr EmptyTree() {
    auto n = std::make_shared<Node>();
    n->isStorage = true;
    n->name = L"Root Entry";
    return n;
}

}  // namespace

HRESULT StgCreateDocfile(const OLECHAR* path, DWORD mode, DWORD, IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!ModeValid(mode)) return STG_E_INVALIDFLAG;
    if (!ModeWrites(mode)) return STG_E_INVALIDFLAG;
    try {
        // No path means a storage in memory: the empty path in its Root keeps WriteRoot and the
        // destructor away from the disk.
        if (!path) return MakeRoot(EmptyTree(), {}, mode, out);
        if (!*path) return STG_E_INVALIDNAME;
        std::string p = PathToUtf8(path);
        struct stat sb{};
        if (::stat(p.c_str(), &sb) == 0 && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        NodePtr tree = EmptyTree();
        // An empty compound file is written at once, so a bad path or missing rights show up here
        // and not on release, and the file exists before the first commit.
        std::vector<std::uint8_t> bytes;
        HRESULT hr = SerializeTree(*tree, &bytes);
        if (SUCCEEDED(hr)) hr = WriteFileBytes(p, bytes);
        // The target need not exist, so "not found" when writing means that its directory is
        // missing.
        if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? STG_E_PATHNOTFOUND : hr;
        return MakeRoot(std::move(tree), std::move(p), mode, out);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT StgOpenStorage(const OLECHAR* path, IStorage*, DWORD mode, SNB, DWORD, IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!path) return STG_E_INVALIDNAME;
    if (!ModeValid(mode) || (mode & (STGM_CREATE | STGM_CONVERT))) return STG_E_INVALIDFLAG;
    try {
        std::string p = PathToUtf8(path);
        std::vector<std::uint8_t> bytes;
        // The file is read whole and closed again. What others do to it afterwards is not seen,
        // and a later commit replaces it entirely.
        HRESULT hr = ReadFileBytes(p, &bytes);
        if (FAILED(hr)) return hr;
        NodePtr tree;
        hr = LoadTree(bytes.data(), bytes.size(), &tree);
        if (FAILED(hr)) return hr;
        return MakeRoot(std::move(tree), std::move(p), mode, out);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT StgIsStorageFile(const OLECHAR* path) {
    if (!path) return STG_E_INVALIDNAME;
    std::string p;
    if (HRESULT hr = qn::ComGuard([&] { p = PathToUtf8(path); }); FAILED(hr)) return hr;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return HrFromErrno(errno, STG_E_FILENOTFOUND);
    std::uint8_t head[sizeof kSignature] = {};
    std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // Looks at the signature alone, so S_OK does not promise that the file will open. A file
    // shorter than eight bytes gives S_FALSE, which SUCCEEDED accepts, so callers must compare
    // with S_OK.
    return qn::os::IsStorageBytes(head, n) ? S_OK : S_FALSE;
}

HRESULT ReadClassStg(IStorage* storage, CLSID* clsid) {
    if (!storage || !clsid) return E_INVALIDARG;
    STATSTG st;
    // Without the name there is no string in st to free.
    HRESULT hr = storage->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    *clsid = st.clsid;
    return S_OK;
}

HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid) {
    if (!storage) return E_INVALIDARG;
    return storage->SetClass(clsid);
}

namespace qn::os {

HRESULT CreateMemoryStorage(IStorage** out) {
    return StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, out);
}

HRESULT OpenMemoryStorage(const void* data, std::size_t size, DWORD mode, IStorage** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!data && size) return STG_E_INVALIDPOINTER;
    if (!ModeValid(mode)) return STG_E_INVALIDFLAG;
    if (size > kMaxFileBytes) return STG_E_INSUFFICIENTMEMORY;
    try {
        NodePtr tree;
        // The tree holds copies, so the caller may free the buffer after this. Changes are not
        // written back to it; GetStorageBytes delivers the new contents.
        HRESULT hr = LoadTree(static_cast<const std::uint8_t*>(data), size, &tree);
        if (FAILED(hr)) return hr;
        return MakeRoot(std::move(tree), {}, mode, out);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

HRESULT GetStorageBytes(IStorage* storage, std::vector<std::uint8_t>* bytes) {
    if (!storage || !bytes) return E_POINTER;
    auto mine = QueryTo<IQnStorageNode>(storage);
    if (!mine) return E_INVALIDARG;
    RootPtr root = mine->GetRoot();
    NodePtr node = mine->GetNode();
    if (root->closed || node->removed) return STG_E_REVERTED;
    try {
        // Takes the tree as it stands, uncommitted changes included, and leaves `dirty` alone. A
        // sub-storage comes out as a compound file of its own.
        return SerializeTree(*node, bytes);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

bool IsStorageBytes(const void* data, std::size_t size) {
    return data && size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

HRESULT CreateMemoryStream(const void* data, std::size_t size, IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!data && size) return E_POINTER;
    if (size > kMaxStreamBytes) return E_OUTOFMEMORY;
    try {
        // A Root without a path whose tree is a single stream node. No storage object belongs to
        // it, so it is never closed, and the data lives until the last stream on it is released.
        auto root = std::make_shared<Root>();
        root->tree = std::make_shared<Node>();
        root->writable = true;
        if (size) root->tree->data.assign(static_cast<const std::uint8_t*>(data),
                                          static_cast<const std::uint8_t*>(data) + size);
        auto* s = MakeObject<StreamImpl>(root, root->tree, true);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ReadWholeStream(IStream* stream, std::vector<std::uint8_t>* bytes) {
    if (!stream || !bytes) return E_POINTER;
    ULARGE_INTEGER size{};
    HRESULT hr = stream->GetSize(&size);
    if (FAILED(hr)) return hr;
    if (size.QuadPart > kMaxStreamBytes) return E_OUTOFMEMORY;
    LARGE_INTEGER zero{};
    // The whole stream is read wherever its position was; afterwards the position lies behind the
    // bytes read.
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    try {
        bytes->resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ULONG read = 0;
    if (!bytes->empty()) {
        hr = stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read);
        if (FAILED(hr)) return hr;
    }
    // Cut to what actually arrived, in case the stream gave less than its stated size.
    bytes->resize(read);
    return S_OK;
}

HRESULT WriteStreamBytes(IStorage* storage, const OLECHAR* name, std::vector<std::uint8_t>&& bytes) {
    if (!storage || !name) return E_POINTER;
    ComPtr<IStream> s;
    HRESULT hr = storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s);
    if (FAILED(hr)) return hr;
    if (auto n = QueryTo<IQnStreamNode>(s.Get())) {
        // Putting the vector in place goes round StreamImpl::Write, so the size limit and the
        // dirty mark must be seen to here.
        if (bytes.size() > kMaxStreamBytes) return STG_E_MEDIUMFULL;
        n->GetNode()->data = std::move(bytes);
        n->GetRoot()->dirty = true;
        return S_OK;
    }
    size_t off = 0;
    while (off < bytes.size()) {
        // Another implementation's stream gets pieces of at most 1 GiB, so that each length fits a
        // ULONG. A piece accepted only in part counts as a write fault.
        ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - off, 1u << 30));
        ULONG written = 0;
        if (FAILED(hr = s->Write(bytes.data() + off, chunk, &written))) return hr;
        if (written != chunk) return STG_E_WRITEFAULT;
        off += chunk;
    }
    return S_OK;
}

HRESULT ReadStreamBytes(IStorage* storage, const OLECHAR* name, std::shared_ptr<const std::vector<std::uint8_t>>* bytes) {
    if (!storage || !name || !bytes) return E_POINTER;
    ComPtr<IStream> s;
    HRESULT hr = storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
    if (FAILED(hr)) return hr;
    if (auto n = QueryTo<IQnStreamNode>(s.Get())) {
        // The pointer handed out shares ownership of the node but points at its data: no copy is
        // made, and the bytes outlive stream and storage. Later writes to the same stream show
        // through it.
        NodePtr node = n->GetNode();
        *bytes = std::shared_ptr<const std::vector<std::uint8_t>>(node, &node->data);
        return S_OK;
    }
    try {
        auto copy = std::make_shared<std::vector<std::uint8_t>>();
        // Another implementation's bytes can only be had by copying, so here the result is
        // independent of the stream.
        if (FAILED(hr = ReadWholeStream(s, copy.get()))) return hr;
        *bytes = std::move(copy);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ListElements(IStorage* storage, std::vector<StorageElement>* elements) {
    if (!storage || !elements) return E_POINTER;
    ComPtr<IEnumSTATSTG> e;
    HRESULT hr = storage->EnumElements(0, nullptr, 0, &e);
    if (FAILED(hr)) return hr;
    elements->clear();
    return qn::ComGuard([&] {
        STATSTG st;
        ULONG got = 0;
        // One item at a time; S_FALSE at the end, or a failure, stops the loop.
        while (e->Next(1, &st, &got) == S_OK && got == 1) {
            // Takes over the string that Next allocated, so it is freed on each turn, also when
            // push_back throws.
            qn::Bstr name = qn::Bstr::Adopt(st.pwcsName);
            elements->push_back({name.Str(), st.type});
        }
    });
}

long LiveStorageObjects() { return g_live.load(); }

}  // namespace qn::os
