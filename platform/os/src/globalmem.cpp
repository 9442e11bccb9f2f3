// Global memory blocks: a table of live blocks, so that a handle is always checked.
#include "qn/os/globalmem.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Hands out memory blocks by handle and looks a handle up in one shared table before touching its
// block. GlobalAlloc enters a block under a fresh token, GlobalLock and GlobalUnlock count its
// users, and GlobalFree removes both block and token. One mutex guards the table and the counts
// but not the bytes, so callers must arrange their own access to the contents and stop using a
// block's pointer once it is freed.
struct Block {
    // Owned through a pointer, so the address GlobalLock returns stays the same when the Block
    // moves or the map rehashes.
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    long locks = 0;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<void*, Block> blocks;
};

Table& TheTable() {
    static Table* t = new Table;  // outlives every static that frees a block at exit
    return *t;
}

// The handles are the addresses of one-byte tokens, never the memory itself, so that a
// stale handle cannot be mistaken for a pointer into a block.
void* NewToken() { return new (std::nothrow) char; }

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
    if (bytes > qn::os::kMaxGlobalBytes) return nullptr;
    Block b;
    b.size = bytes;
    // A block of size 0 still gets one byte, so GlobalLock has a non-null pointer to return for
    // it.
    b.bytes.reset(new (std::nothrow) unsigned char[bytes ? bytes : 1]);
    if (!b.bytes) return nullptr;
    if (flags & GMEM_ZEROINIT) std::memset(b.bytes.get(), 0, bytes ? bytes : 1);
    void* token = NewToken();
    if (!token) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    try {
        t.blocks.emplace(token, std::move(b));
    } catch (...) {
        delete static_cast<char*>(token);
        return nullptr;
    }
    return token;
}

void* GlobalLock(HGLOBAL h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.blocks.find(h);
    if (it == t.blocks.end()) return nullptr;
    ++it->second.locks;
    return it->second.bytes.get();
}

// After two locks the first unlock returns TRUE and the second FALSE; an unknown handle also gives
// FALSE.
BOOL GlobalUnlock(HGLOBAL h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.blocks.find(h);
    if (it == t.blocks.end()) return FALSE;
    if (it->second.locks > 0) --it->second.locks;
    return it->second.locks > 0 ? TRUE : FALSE;
}

std::size_t GlobalSize(HGLOBAL h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.blocks.find(h);
    return it == t.blocks.end() ? 0 : it->second.size;
}

// Success returns null, and an unknown handle comes back as it is. The lock count is not
// consulted.
HGLOBAL GlobalFree(HGLOBAL h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.blocks.find(h);
    if (it == t.blocks.end()) return h;
    t.blocks.erase(it);
    delete static_cast<char*>(h);
    return nullptr;
}

namespace qn::os {

HGLOBAL CopyGlobalHandle(HGLOBAL h) {
    GlobalLockGuard<unsigned char> from(h);
    if (!from) return nullptr;
    const std::size_t size = from.Size();
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!copy) return nullptr;
    GlobalLockGuard<unsigned char> to(copy);
    if (!to) {
        // Without this the new block would stay in the table with nobody holding its handle.
        GlobalFree(copy);
        return nullptr;
    }
    if (size) std::memcpy(to.Get(), from.Get(), size);
    return copy;
}

long LiveGlobalBlocks() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    return static_cast<long>(t.blocks.size());
}

}  // namespace qn::os
