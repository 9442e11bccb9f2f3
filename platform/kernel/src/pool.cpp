#include "pool.h"

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define QN_POOL_PASSTHROUGH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_POOL_PASSTHROUGH 1
#endif
#endif

namespace qn::kernel::detail {

namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargest = 512;
constexpr std::size_t kClasses = kLargest / kGrain + 1;
constexpr std::size_t kSlab = 64 * 1024;   // slabs are aligned to their size

struct FreeBlock {
    FreeBlock* next;
};

// A slab serves one size class; its header sits at its start, so a block finds its slab
// by rounding its address down.
struct alignas(kGrain) Slab {
    Slab* prev = nullptr;   // in its class's list of slabs with room
    Slab* next = nullptr;
    FreeBlock* free = nullptr;
    char* unused = nullptr;   // blocks never handed out start here
    char* end = nullptr;
    std::uint32_t live = 0;   // blocks handed out
    std::uint32_t cls = 0;
    bool listed = false;
    bool HasRoom() const { return free || unused + cls * kGrain <= end; }
};

struct Class {
    Slab* room = nullptr;     // slabs with room, most recently used first
    std::size_t empty = 0;    // slabs of the list with no block handed out
};

struct Pool {
    Class classes[kClasses];

    void Link(Slab* s) {
        Class& c = classes[s->cls];
        s->prev = nullptr;
        s->next = c.room;
        if (c.room) c.room->prev = s;
        c.room = s;
        s->listed = true;
    }
    void Unlink(Slab* s) {
        Class& c = classes[s->cls];
        if (s->prev) s->prev->next = s->next; else c.room = s->next;
        if (s->next) s->next->prev = s->prev;
        s->prev = s->next = nullptr;
        s->listed = false;
    }
    void* Alloc(std::size_t cls) {
        Class& c = classes[cls];
        Slab* s = c.room;
        if (!s) {
            s = new (::operator new(kSlab, std::align_val_t{kSlab})) Slab();
            s->cls = static_cast<std::uint32_t>(cls);
            s->unused = reinterpret_cast<char*>(s) + sizeof(Slab);
            s->end = reinterpret_cast<char*>(s) + kSlab;
            Link(s);
            ++c.empty;
        }
        void* r;
        if (s->free) {
            r = s->free;
            s->free = s->free->next;
        } else {
            r = s->unused;
            s->unused += cls * kGrain;
        }
        if (s->live++ == 0) --c.empty;
        if (!s->HasRoom()) Unlink(s);
        return r;
    }
    void Free(void* p) {
        Slab* s = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlab - 1));
        auto* b = static_cast<FreeBlock*>(p);
        b->next = s->free;
        s->free = b;
        if (!s->listed) Link(s);
        if (--s->live == 0) {
            Class& c = classes[s->cls];
            // One empty slab per class is kept for the next blocks; the others go back.
            if (c.empty > 0) {
                Unlink(s);
                s->~Slab();
                ::operator delete(s, kSlab, std::align_val_t{kSlab});
            } else {
                ++c.empty;
            }
        }
    }
};

// Constant-initialised and never destroyed (objects may be freed during exit).
constinit Pool g_pool;
Pool& ThePool() { return g_pool; }

std::size_t ClassOf(std::size_t size) { return (size + kGrain - 1) / kGrain; }

}  // namespace

void* PoolAlloc(std::size_t size) {
#ifdef QN_POOL_PASSTHROUGH
    return ::operator new(size);
#else
    if (size == 0) size = 1;
    if (size > kLargest) return ::operator new(size);
    return ThePool().Alloc(ClassOf(size));
#endif
}

void PoolFree(void* p, std::size_t size) noexcept {
    if (!p) return;
#ifdef QN_POOL_PASSTHROUGH
    ::operator delete(p);
#else
    if (size == 0) size = 1;
    if (size > kLargest) {
        ::operator delete(p);
        return;
    }
    ThePool().Free(p);
#endif
}

}  // namespace qn::kernel::detail
