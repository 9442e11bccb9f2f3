// The bytes of a saved drawing, for tests that damage a file on purpose: the records of
// its objects stream, little-endian reads and writes, and the file with one stream
// replaced.
#pragma once

#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/os/storage.h"
#include "kernel_fixture.h"  // StreamBytes

#include <cstdint>
#include <cstring>
#include <vector>

namespace kt {

struct RecordAt {
    std::uint32_t kind, tag;
    size_t at;   // offset of the record's header in the objects stream (the payload is 24 further)
};
inline std::uint32_t U32(const std::vector<std::uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline void Put32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutDouble(std::vector<std::uint8_t>& b, size_t at, double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::vector<RecordAt> Records(const std::vector<std::uint8_t>& body) {
    std::vector<RecordAt> out;
    for (size_t at = 0; at + 24 <= body.size(); at += 24 + U32(body, at + 20)) out.push_back({U32(body, at), U32(body, at + 4), at});
    return out;
}
// The drawing file `bytes` with its stream `name` replaced by `data`.
inline ComPtr<IStorage> WithStream(const std::vector<std::uint8_t>& bytes, const wchar_t* name,
                                   const std::vector<std::uint8_t>& data) {
    ComPtr<IStorage> s;
    if (FAILED(qn::os::OpenMemoryStorage(bytes.data(), bytes.size(), STGM_READWRITE, &s))) return nullptr;
    ComPtr<IStream> st;
    s->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &st);
    ULONG w = 0;
    if (!st || FAILED(st->Write(data.data(), static_cast<ULONG>(data.size()), &w))) return nullptr;
    return s;
}
inline ComPtr<IStorage> WithObjects(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& objects) {
    return WithStream(bytes, L"QnObjects", objects);
}
// A drawing saved in memory: the storage, its bytes, its objects stream and the records.
struct Saved {
    ComPtr<IStorage> mem;
    std::vector<std::uint8_t> bytes, body;
    std::vector<RecordAt> recs;
};
inline Saved Save(IQnDbDraft* db) {
    Saved s;
    if (FAILED(qn::os::CreateMemoryStorage(&s.mem)) || FAILED(db->SaveToStorage(s.mem)) ||
        FAILED(qn::os::GetStorageBytes(s.mem, &s.bytes)))
        return {};
    s.body = StreamBytes(s.mem, L"QnObjects");
    s.recs = Records(s.body);
    return s;
}

}  // namespace kt
