/*
 * Carries object references through a drawing's save and load as record numbers plus one, with 0
 * for none. On save, Enter stamps each core and Find trusts only stamps of its own save, so an
 * object must be entered before a reference to it is written.
 */
#include "serial.h"

#include "kinds/kind_table.h"
#include "objects.h"

namespace qn::kernel::detail {

void SaveContext::Enter(DbCore& c, std::uint32_t recordPlusOne) {
    c.saveNumber_ = number;
    c.saveRecord_ = recordPlusOne;
}

std::uint32_t SaveContext::Find(DbCore* c) const {
    return c && number && c->saveNumber_ == number ? c->saveRecord_ : 0;
}

std::uint32_t SaveContext::NextNumber() {
    static std::uint32_t last = 0;
    // After 4294967295 comes 1, since Find takes number 0 as no save.
    if (++last == 0) ++last;
    return last;
}

void Writer::ref(IUnknown* o) {
    if (!o || !ctx) return u32(0);
    if (o != ctx->lastRef) {
        ctx->lastRef = o;
        ctx->lastRecord = ctx->Find(Core(o));
    }
    u32(ctx->lastRecord);
}

IQnDbObject* Reader::ref() {
    std::uint32_t i = u32();
    if (!ok() || i == 0) return nullptr;
    // A stored 1 names cores[0].
    DbCore* c = ctx && i <= ctx->cores.size() ? ctx->Core(i - 1) : nullptr;
    if (!c) {
        fail("a reference names no record of the file");
        return nullptr;
    }
    return c->Self();
}

DbCore* LoadContext::Core(std::uint32_t i) {
    if (i >= cores.size()) return nullptr;
    if (!cores[i] && i < records.size()) {
        const KindEntry* e = FindDbKind(static_cast<LONG>(records[i].kind));
        if (!e || !e->createCore || FAILED(e->createCore(&cores[i]))) cores[i] = nullptr;
    }
    return cores[i];
}

}  // namespace qn::kernel::detail
