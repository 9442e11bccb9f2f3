// Small blocks for kernel objects, list nodes and vertex lists. A drawing holds millions
// of them, made and freed together (a load, a copy, a close): blocks of each size class
// (16 bytes apart, up to 512 bytes) are cut from 64 KB slabs of that class, which makes
// and frees them without the general allocator's work and keeps the objects made
// together next to each other. A slab whose blocks are all free goes back to the general
// allocator (one empty slab per class is kept). The kernel runs on one thread. Under
// AddressSanitizer every block comes from the general allocator, so that a use after
// free stays visible.
#pragma once

#include <cstddef>
#include <new>

namespace qn::kernel::detail {

void* PoolAlloc(std::size_t size);             // throws std::bad_alloc
void PoolFree(void* p, std::size_t size) noexcept;

// Class-specific allocation through the pool (for a class and what derives from it).
struct PoolAllocated {
    static void* operator new(std::size_t n) { return PoolAlloc(n); }
    static void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
        try {
            return PoolAlloc(n);
        } catch (...) {
            return nullptr;
        }
    }
    static void operator delete(void* p, std::size_t n) noexcept { PoolFree(p, n); }
};

// The pool as a standard allocator (for the vertex lists of the geometry).
template <class T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() noexcept = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(PoolAlloc(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { PoolFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PoolAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace qn::kernel::detail
