// Binary writer and bounded reader of the native drawing format (little-endian).
#pragma once

#include "qn/com.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

struct IQnDbObject;

namespace qn::kernel::detail {

class Writer {
public:
    std::vector<std::uint8_t> buf;
    void u8(std::uint8_t v) { buf.push_back(v); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int i = 0; i < 8; ++i) buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void str(const std::wstring& s) {  // UTF-16LE units
        u32(static_cast<std::uint32_t>(s.size()));
        for (wchar_t c : s) {
            std::uint32_t cp = static_cast<std::uint32_t>(c);
            std::uint16_t u = cp > 0xFFFF ? 0xFFFD : static_cast<std::uint16_t>(cp);
            buf.push_back(static_cast<std::uint8_t>(u));
            buf.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    }
    void ref(IQnDbObject* o);  // object reference through the save context
    struct SaveContext* ctx = nullptr;
};

// Every read checks the remaining length; a failed read sets the failure flag and
// answers zero values, so callers test ok() once at the end of a record.
class Reader {
public:
    Reader(const std::uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    size_t left() const { return n_ - at_; }
    std::uint8_t u8() {
        if (!need(1)) return 0;
        return p_[at_++];
    }
    std::uint32_t u32() {
        if (!need(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[at_++]) << (8 * i);
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    double f64() {
        if (!need(8)) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[at_++]) << (8 * i);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::wstring str() {
        std::uint32_t n = u32();
        if (!ok_ || n > left() / 2 || n > (1u << 24)) {
            fail();
            return {};
        }
        std::wstring s(n, L'\0');
        for (std::uint32_t i = 0; i < n; ++i) {
            s[i] = static_cast<wchar_t>(p_[at_] | (p_[at_ + 1] << 8));
            at_ += 2;
        }
        return s;
    }
    // A count of items each at least `minSize` bytes long.
    std::uint32_t count(size_t minSize) {
        std::uint32_t n = u32();
        if (!ok_ || (minSize && n > left() / minSize)) {
            fail();
            return 0;
        }
        return n;
    }
    IQnDbObject* ref();  // through the load context (not held), null for none
    struct LoadContext* ctx = nullptr;

private:
    bool need(size_t k) {
        if (!ok_ || left() < k) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const std::uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

struct SaveContext {
    std::unordered_map<IQnDbObject*, std::uint32_t> index;  // object -> record number + 1
};
struct LoadContext {
    std::vector<IQnDbObject*> objects;   // record number -> object (held by the database)
    std::uint32_t expected = 0;          // records in the file
    std::uint32_t version = 2;           // format version of the file
};

}  // namespace qn::kernel::detail
