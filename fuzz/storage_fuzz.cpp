// libFuzzer target: compound-file images from anywhere open cleanly or fail cleanly, and
// whatever opens can be walked, read and written back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qn/os/storage.h"

namespace {

void Walk(IStorage* stg, int depth) {
    if (depth > 80) __builtin_trap();  // nesting is bounded by the reader
    std::vector<qn::os::StorageElement> els;
    if (FAILED(qn::os::ListElements(stg, &els))) return;
    for (const auto& e : els) {
        if (e.name.empty() || e.name.size() > QN_STG_MAX_NAME) continue;
        if (e.type == STGTY_STORAGE) {
            ComPtr<IStorage> sub;
            if (stg->OpenStorage(e.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub) == S_OK)
                Walk(sub, depth + 1);
        } else {
            ComPtr<IStream> s;
            std::vector<std::uint8_t> bytes;
            if (stg->OpenStream(e.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s) == S_OK)
                qn::os::ReadWholeStream(s, &bytes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ComPtr<IStorage> root;
    if (FAILED(qn::os::OpenMemoryStorage(data, size, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root))) {
        if (root) __builtin_trap();  // a failure hands out nothing
        return 0;
    }
    Walk(root, 0);
    std::vector<std::uint8_t> image;
    if (SUCCEEDED(qn::os::GetStorageBytes(root, &image))) {
        ComPtr<IStorage> again;
        if (FAILED(qn::os::OpenMemoryStorage(image.data(), image.size(), STGM_READ, &again))) __builtin_trap();
    }
    return 0;
}
