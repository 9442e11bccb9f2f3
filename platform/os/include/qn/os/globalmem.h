// Movable global memory blocks: the handles print settings travel in between the print
// dialogs, the print manager and the spooler (DEVMODE and DEVNAMES). A handle is checked
// on every call: a handle that was never handed out, or was freed, is refused (null, 0 or
// FALSE) instead of being read. Blocks are bounded by kMaxGlobalBytes.
#pragma once

#include <cstddef>

#include "qn/com.h"

using HGLOBAL = void*;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

namespace qn::os {
constexpr std::size_t kMaxGlobalBytes = std::size_t{64} << 20;
}

// A new block of `bytes` bytes (zeroed with GMEM_ZEROINIT; a block of 0 bytes is allowed);
// null when it cannot be made or is larger than kMaxGlobalBytes.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
// The block's memory, its lock count raised; null for a handle that is not live.
void* GlobalLock(HGLOBAL handle);
// Lowers the lock count; FALSE when it is 0 afterwards (or the handle is not live).
BOOL GlobalUnlock(HGLOBAL handle);
// The block's size in bytes; 0 for a handle that is not live.
std::size_t GlobalSize(HGLOBAL handle);
// Frees the block: null on success, the handle itself when it is not live.
HGLOBAL GlobalFree(HGLOBAL handle);

namespace qn::os {

// A new block of the same size holding a byte copy (GMEM_MOVEABLE | GMEM_ZEROINIT), as the
// print dialogs copy the handles they hand on; null for a handle that is not live.
HGLOBAL CopyGlobalHandle(HGLOBAL handle);

// Blocks alive now (tests check that none is left).
long LiveGlobalBlocks();

// Owns one block and frees it when it goes.
class GlobalBlock {
public:
    GlobalBlock() noexcept = default;
    explicit GlobalBlock(HGLOBAL h) noexcept : h_(h) {}
    GlobalBlock(GlobalBlock&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    GlobalBlock& operator=(GlobalBlock&& o) noexcept {
        if (this != &o) {
            Reset(o.h_);
            o.h_ = nullptr;
        }
        return *this;
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    ~GlobalBlock() { Reset(); }

    HGLOBAL Get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }
    HGLOBAL Detach() noexcept {
        HGLOBAL h = h_;
        h_ = nullptr;
        return h;
    }
    void Reset(HGLOBAL h = nullptr) noexcept {
        if (h_ && h_ != h) GlobalFree(h_);
        h_ = h;
    }

private:
    HGLOBAL h_ = nullptr;
};

// Locks a block for a scope.
template <class T>
class GlobalLockGuard {
public:
    explicit GlobalLockGuard(HGLOBAL h) noexcept : h_(h), p_(static_cast<T*>(GlobalLock(h))) {}
    ~GlobalLockGuard() {
        if (p_) GlobalUnlock(h_);
    }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    std::size_t Size() const noexcept { return GlobalSize(h_); }

private:
    HGLOBAL h_;
    T* p_;
};

}  // namespace qn::os
