// libFuzzer target: what another program may put on the clipboard for a paste. The first
// byte chooses the reader, the rest is its input:
//   0  the foreign-CAD form's "Contents" (DXF text) through the host's converter into a
//      new drafting database;
//   1  a native clipboard storage (a compound-file image) read as paste reads it: the
//      drawing, its identification record and the copy parameters.
// Every input reads cleanly or fails cleanly.
#include <cstddef>
#include <cstdint>

#include "clipboard/paste_reader.h"
#include "qn/comapi.h"
#include "qn/frame/dwg_convert.h"
#include "qn/memstream.h"
#include "qn/os/storage.h"

namespace {

ComPtr<IQnDbDraft> NewDatabase() {
    ComPtr<IQnClassFactoryList> list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> made;
    if (!list || FAILED(list->CreateDbObject(DbKindDraftDatabase, nullptr, &made))) __builtin_trap();
    auto db = QueryTo<IQnDbDraft>(made.Get());
    if (!db || FAILED(db->Init())) __builtin_trap();
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t* body = data + 1;
    const std::size_t n = size - 1;
    if (data[0] == 0) {
        ComPtr<IStream> s;
        if (FAILED(qn::CreateMemoryStreamOn(body, n, &s))) return 0;
        auto db = NewDatabase();
        CQnDwgConvertEx converter(L"", db);
        converter.ReadDwgFileByStream(s, 0);
    } else {
        ComPtr<IStorage> stg;
        if (FAILED(qn::os::OpenMemoryStorage(body, n, STGM_READ, &stg)) || !stg) return 0;
        ComPtr<IQnDataBase> drawing;
        ComPtr<IQnCFIDInfo> info;
        if (SUCCEEDED(qn::clip::ReadNativeStorage(stg, nullptr, &drawing, &info)) && !drawing) __builtin_trap();
        LONG process = 0, database = 0;
        double base[3];
        qn::clip::ReadOleCopyParameters(stg, &process, &database, base);
    }
    return 0;
}
