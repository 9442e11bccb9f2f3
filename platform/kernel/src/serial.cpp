#include "serial.h"

namespace qn::kernel::detail {

void Writer::ref(IQnDbObject* o) {
    if (!o || !ctx) {
        u32(0);
        return;
    }
    auto it = ctx->index.find(o);
    u32(it == ctx->index.end() ? 0 : it->second);
}

IQnDbObject* Reader::ref() {
    std::uint32_t i = u32();
    if (!ok() || i == 0) return nullptr;
    if (!ctx || i > ctx->objects.size()) {
        fail();
        return nullptr;
    }
    return ctx->objects[i - 1];
}

}  // namespace qn::kernel::detail
