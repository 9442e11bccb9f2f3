/*
 * Picks out a lone selected OLE entity and recognises the application's own documents. The file
 * test goes from cheap to costly: extension, compound-file check, root class id, then header
 * stream; a storage that cannot be opened or read counts as foreign.
 */
#include "images/ole_shared.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>

#include "qn/comapi.h"
#include "qn/comtypes.h"
#include "qn/os/paths.h"
#include "qn/os/storage.h"

namespace {
// The native drawing file's header stream and its magic (docs/native-file.md).
constexpr wchar_t kHeaderStream[] = L"QnHeader";
constexpr char kHeaderMagic[8] = {'Q', 'N', 'D', 'R', 'A', 'W', 'G', '1'};
}  // namespace

ComPtr<IQnDbOleEntity> SingleSelectedOleEntity(IQnSelectionSet* selection) {
    ComPtr<IQnDbObjColl> coll;
    if (selection) selection->GetObjColl(&coll);
    LONG n = 0;
    if (!coll || FAILED(coll->GetCount(&n)) || n != 1) return nullptr;
    ComPtr<IQnDbObject> head;
    coll->GetHead(&head);
    return QueryTo<IQnDbOleEntity>(head.Get());
}

const std::array<const wchar_t*, 3>& OwnDocumentServerClassIds() {
    static const std::array<const wchar_t*, 3> ids = {
        L"{6A3E2B71-0C94-4F5E-9D2A-5B8C1E7F4A10}",  // native drawing
        L"{9E4B27D0-5C13-4A8E-B6F2-31D07A9C58E4}",  // drawing template
        L"{C3F81A6E-0B27-4D95-8E4C-7A2D59B1F036}",  // part drawing
    };
    return ids;
}

bool IsOwnDocumentServerClass(REFCLSID clsid) {
    for (const wchar_t* id : OwnDocumentServerClassIds()) {
        CLSID own{};
        // An id that fails to parse is skipped; otherwise a zeroed own could match a null clsid.
        if (SUCCEEDED(CLSIDFromString(id, &own)) && own == clsid) return true;
    }
    return false;
}

bool IsOwnDocumentFile(std::wstring_view path) {
    std::wstring ext = qn::os::PathFindExtensionW(path);
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    // The name alone decides here, so even a missing "a.NQF" counts as own.
    if (ext == L".nqf" || ext == L".qnp" || ext == L".jvk") return true;
    const std::wstring native = qn::FromUtf8(qn::os::NativePath(path));
    // A file that is not compound gives S_FALSE, which SUCCEEDED would accept.
    if (StgIsStorageFile(native.c_str()) != S_OK) return false;
    ComPtr<IStorage> root;
    if (FAILED(StgOpenStorage(native.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root)) || !root)
        return false;
    CLSID clsid{};
    if (SUCCEEDED(ReadClassStg(root, &clsid)) && IsOwnDocumentServerClass(clsid)) return true;
    ComPtr<IStream> header;
    // Structured storage requires exclusive sharing for streams opened inside a storage.
    if (FAILED(root->OpenStream(kHeaderStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &header)) || !header)
        return false;
    char magic[8] = {};
    ULONG got = 0;
    // Read can succeed with fewer bytes, so a 5-byte stream is turned down by the count before the
    // magic is compared.
    return SUCCEEDED(header->Read(magic, sizeof magic, &got)) && got == sizeof magic &&
           std::memcmp(magic, kHeaderMagic, sizeof magic) == 0;
}
