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
constexpr std::size_t kColours = 32;       // places of a slab's count, kColourStep apart
constexpr std::size_t kColourStep = 64;

// A free block, on its class's list (the last freed first).
struct FreeBlock {
    FreeBlock* prev;
    FreeBlock* next;
};

// A slab serves one size class; it counts its blocks in use in a header near its start,
// at an offset that depends on the slab's address (headers at the same place in every
// slab would all compete for the same cache lines). A block finds the header from its
// own address; blocks are cut after the header.
struct SlabHeader {
    std::uint32_t live;
};

char* BaseOf(const void* p) { return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlab - 1)); }
SlabHeader* HeaderOf(char* base) {
    const std::size_t colour = (reinterpret_cast<std::uintptr_t>(base) / kSlab) % kColours;
    return reinterpret_cast<SlabHeader*>(base + colour * kColourStep);
}
char* FirstBlock(char* base, std::size_t size) {
    const auto header = reinterpret_cast<char*>(HeaderOf(base)) + sizeof(SlabHeader) - base;
    return base + (header + size - 1) / size * size;
}

struct Class {
    FreeBlock* free = nullptr;
    char* next = nullptr;   // the current slab's blocks never handed out start here
    char* end = nullptr;

    void Push(FreeBlock* b) {
        b->prev = nullptr;
        b->next = free;
        if (free) free->prev = b;
        free = b;
    }
    void Unlink(FreeBlock* b) {
        if (b->prev) b->prev->next = b->next; else free = b->next;
        if (b->next) b->next->prev = b->prev;
    }
    void* Alloc(std::size_t size) {
        if (FreeBlock* b = free) {
            free = b->next;
            if (free) free->prev = nullptr;
            ++HeaderOf(BaseOf(b))->live;
            return b;
        }
        if (next + size > end) {
            char* base = static_cast<char*>(::operator new(kSlab, std::align_val_t{kSlab}));
            HeaderOf(base)->live = 0;
            next = FirstBlock(base, size);
            end = base + kSlab;
        }
        void* r = next;
        next += size;
        ++HeaderOf(BaseOf(r))->live;
        return r;
    }
    void Free(void* p, std::size_t size) noexcept {
        char* base = BaseOf(p);
        Push(static_cast<FreeBlock*>(p));
        if (--HeaderOf(base)->live != 0 || base == end - kSlab) return;
        // Every block of a slab that is not the current one is free: the slab goes back.
        for (char* b = FirstBlock(base, size); b + size <= base + kSlab; b += size) Unlink(reinterpret_cast<FreeBlock*>(b));
        ::operator delete(base, std::align_val_t{kSlab});  // unsized: clang has no sized delete by default
    }
};

struct Pool {
    Class classes[kClasses];
};
// Made on first use and never destroyed (objects may be freed during exit).
Pool* g_pool = nullptr;
Pool& ThePool() {
    if (!g_pool) g_pool = new Pool();
    return *g_pool;
}

std::size_t ClassOf(std::size_t size) { return (size + kGrain - 1) / kGrain; }

}  // namespace

void* PoolAlloc(std::size_t size) {
#ifdef QN_POOL_PASSTHROUGH
    return ::operator new(size);
#else
    if (size == 0) size = 1;
    if (size > kLargest) return ::operator new(size);
    const std::size_t cls = ClassOf(size);
    return ThePool().classes[cls].Alloc(cls * kGrain);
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
    const std::size_t cls = ClassOf(size);
    ThePool().classes[cls].Free(p, cls * kGrain);
#endif
}

}  // namespace qn::kernel::detail
