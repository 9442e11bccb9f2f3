// Structured storage: compound files (storages holding streams and sub-storages, each
// storage with a class id) on disk and in memory. Native drawing files, the clipboard's
// "QarnClipboardData" and "Embed Source" data are such storages.
//
// The calls keep the shapes the host's callers know (reserved arguments included). What
// this implementation does:
//   - A storage is an in-memory tree, read whole when a file or buffer is opened and
//     written whole (to a temporary file renamed over the target) on Commit of a
//     file-backed storage, and on the final Release of the root of a storage opened in
//     direct mode for writing. STGM_TRANSACTED storages write only on Commit; Revert
//     goes back to the last commit.
//   - Element names are 1 to 31 UTF-16 units without '/', '\\', ':' or '!'; other names
//     fail with STG_E_INVALIDNAME. Names are matched without regard to case.
//   - Share and priority flags are accepted and not enforced; an element may be open
//     more than once, all openings see the same data. Elements of a released root, and
//     elements destroyed while open, answer STG_E_REVERTED.
//   - Damaged input fails with STG_E_INVALIDHEADER (not a compound file) or
//     STG_E_DOCFILECORRUPT (a compound file whose structure cannot be read); sizes, counts
//     and nesting are bounded.
//   - Stat's name is a BSTR the caller owns (take it with qn::Bstr::Adopt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "qn/com.h"
#include "qn/oleauto.h"

// Storage results not in com.h.
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT STG_E_UNKNOWN = static_cast<HRESULT>(0x800300FDu);

// Access and creation modes.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_SIMPLE = 0x08000000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;

constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGC_OVERWRITE = 1;
constexpr DWORD STGC_ONLYIFCURRENT = 2;

constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;

constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

// The longest element name in UTF-16 units.
constexpr std::size_t QN_STG_MAX_NAME = 31;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct STATSTG {
    BSTR pwcsName;  // null with STATFLAG_NONAME; the caller owns it (qn::Bstr::Adopt)
    DWORD type;     // STGTY_*
    ULARGE_INTEGER cbSize;
    FILETIME mtime, ctime, atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

using SNB = OLECHAR**;

struct IEnumSTATSTG : IUnknown {
    virtual HRESULT Next(ULONG count, STATSTG* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumSTATSTG** out) = 0;
};
QN_DEFINE_IID(IEnumSTATSTG, "{0000000D-0000-0000-C000-000000000046}")
constexpr IID IID_IEnumSTATSTG = QN_IID(IEnumSTATSTG);

struct IStorage : IUnknown {
    virtual HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                 IStream** out) = 0;
    virtual HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                               IStream** out) = 0;
    virtual HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                  IStorage** out) = 0;
    virtual HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                                DWORD reserved, IStorage** out) = 0;
    // Copies every element (and the class id) into dest, replacing elements of the same
    // name; iidExclude and exclude may name interfaces/elements to leave out.
    virtual HRESULT CopyTo(DWORD iidExcludeCount, const IID* iidExclude, SNB exclude, IStorage* dest) = 0;
    virtual HRESULT MoveElementTo(const OLECHAR* name, IStorage* dest, const OLECHAR* newName,
                                  DWORD flags) = 0;  // flags: STGMOVE_*
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out) = 0;
    virtual HRESULT DestroyElement(const OLECHAR* name) = 0;
    virtual HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) = 0;
    virtual HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* ctime, const FILETIME* atime,
                                    const FILETIME* mtime) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};
QN_DEFINE_IID(IStorage, "{0000000B-0000-0000-C000-000000000046}")
constexpr IID IID_IStorage = QN_IID(IStorage);

constexpr DWORD STGMOVE_MOVE = 0;
constexpr DWORD STGMOVE_COPY = 1;

// A new compound file at path (UTF-8 on disk). Without STGM_CREATE an existing file is
// STG_E_FILEALREADYEXISTS; with it the file is replaced. A null path makes a storage in
// memory. The file exists (empty) when the call returns.
HRESULT StgCreateDocfile(const OLECHAR* path, DWORD mode, DWORD reserved, IStorage** out);
// Opens a compound file: STG_E_FILENOTFOUND, STG_E_INVALIDHEADER, STG_E_DOCFILECORRUPT.
HRESULT StgOpenStorage(const OLECHAR* path, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                       IStorage** out);
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND.
HRESULT StgIsStorageFile(const OLECHAR* path);
HRESULT ReadClassStg(IStorage* storage, CLSID* clsid);
HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid);

namespace qn::os {

// Memory-backed storages (the clipboard carries storages as bytes).
HRESULT CreateMemoryStorage(IStorage** out);
// Reads a compound file image; the storage is writable unless mode says STGM_READ, and
// does not change the buffer.
HRESULT OpenMemoryStorage(const void* data, std::size_t size, DWORD mode, IStorage** out);
// The compound-file image of any storage of this implementation (a sub-storage gives a
// file with that storage as its root). E_INVALIDARG for a storage from elsewhere.
HRESULT GetStorageBytes(IStorage* storage, std::vector<std::uint8_t>* bytes);
// True when the bytes start with the compound-file signature.
bool IsStorageBytes(const void* data, std::size_t size);

// A stream in memory, starting with a copy of data (may be null with size 0).
HRESULT CreateMemoryStream(const void* data, std::size_t size, IStream** out);
// The whole content of a stream (from the start; the position is left at the end).
HRESULT ReadWholeStream(IStream* stream, std::vector<std::uint8_t>* bytes);

// Streams without a copy, for large streams (the native drawing files):
// WriteStreamBytes creates (or replaces) stream `name` with bytes as its content, taken
// over as they are by a storage of this implementation; ReadStreamBytes gives the
// content of stream `name`, the stream's own bytes for a storage of this implementation
// (valid while nothing changes that stream), a copy for another storage.
HRESULT WriteStreamBytes(IStorage* storage, const OLECHAR* name, std::vector<std::uint8_t>&& bytes);
HRESULT ReadStreamBytes(IStorage* storage, const OLECHAR* name, std::shared_ptr<const std::vector<std::uint8_t>>* bytes);

// Names of the elements of a storage in enumeration order, with their types.
struct StorageElement {
    std::wstring name;
    DWORD type;  // STGTY_*
};
HRESULT ListElements(IStorage* storage, std::vector<StorageElement>* elements);

// Storages, streams and enumerators alive (for leak checks).
long LiveStorageObjects();

}  // namespace qn::os
