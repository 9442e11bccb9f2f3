// Binary writer and bounded reader of the native drawing format (little-endian).
#pragma once

#include "qn/com.h"
#include "qn/os/utf16.h"
#include "qn/utf16.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct IQnDbObject;
struct IUnknown;

namespace qn::kernel::detail {

class DbCore;

// Values go into and out of the buffer as their little-endian bytes: copied whole on a
// little-endian host, byte by byte elsewhere.
inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

class Writer {
public:
    std::vector<std::uint8_t> buf;
    void u8(std::uint8_t v) { buf.push_back(v); }
    void u32(std::uint32_t v) { put(v); }
    void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v)); }
    void f64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        put(v);
    }
    // The count of UTF-16 units, then the units (UTF-16LE): a character beyond U+FFFF is
    // a surrogate pair (wchar_t holds one character of 32 bits).
    void str(const std::wstring& s) {
        u32(static_cast<std::uint32_t>(qn::Utf16Length(s)));
        qn::os::AppendUtf16Le(&buf, s);
    }
    // Object reference through the save context: its record number + 1, 0 for none or
    // for an object that is not saved.
    void ref(IUnknown* o);
    struct SaveContext* ctx = nullptr;

private:
    template <class U>
    void put(U v) {
        std::uint8_t b[sizeof(U)];
        if constexpr (kLittleEndianHost) {
            std::memcpy(b, &v, sizeof(U));
        } else {
            for (size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        buf.insert(buf.end(), b, b + sizeof(U));
    }
};

// Every read checks the remaining length; a failed read sets the failure flag and
// answers zero values, so callers test ok() once at the end of a record.
class Reader {
public:
    Reader(const std::uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    // Fails the read; the first reason given is kept (why()).
    void fail(const char* why = nullptr) {
        if (ok_ && why) why_ = why;
        ok_ = false;
    }
    const char* why() const { return why_ ? why_ : "the record ends before its content"; }
    // The field being read when the read failed ("attr.layer"; empty when none is known):
    // each level of the field lists puts its field's name in front.
    const std::string& where() const { return where_; }
    void within(const char* field) { where_ = where_.empty() ? std::string(field) : std::string(field) + "." + where_; }
    // A number of the record: a failure unless finite (coordinates, sizes, angles, bulges).
    double finite() {
        double d = f64();
        if (!std::isfinite(d)) fail("a number is not finite (NaN or infinite)");
        return d;
    }
    size_t left() const { return n_ - at_; }
    std::uint8_t u8() {
        if (!need(1)) return 0;
        return p_[at_++];
    }
    std::uint32_t u32() { return get<std::uint32_t>(); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    double f64() {
        std::uint64_t v = get<std::uint64_t>();
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    void skip(size_t k) {
        if (need(k)) at_ += k;
    }
    // n UTF-16 units; surrogate pairs become one character, unpaired surrogates U+FFFD.
    std::wstring str() {
        std::uint32_t n = u32();
        if (!ok_ || n > left() / 2 || n > (1u << 24)) {
            fail("a text runs past the end of its record");
            return {};
        }
        std::wstring s = qn::os::DecodeUtf16Le(p_ + at_, 2 * static_cast<size_t>(n));
        at_ += 2 * static_cast<size_t>(n);
        return s;
    }
    // A count of items each at least `minSize` bytes long.
    std::uint32_t count(size_t minSize) {
        std::uint32_t n = u32();
        if (!ok_ || (minSize && n > left() / minSize)) {
            fail("a count is larger than its record can hold");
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
    template <class U>
    U get() {
        if (!need(sizeof(U))) return 0;
        U v = 0;
        if constexpr (kLittleEndianHost) {
            std::memcpy(&v, p_ + at_, sizeof(U));
        } else {
            for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(p_[at_ + i]) << (8 * i);
        }
        at_ += sizeof(U);
        return v;
    }
    const std::uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
    const char* why_ = nullptr;
    std::string where_;
};

// A save numbers its records in the objects themselves (DbCore::saveRecord_, valid for
// the save whose number is in DbCore::saveNumber_), so references need no lookup table.
struct SaveContext {
    std::uint32_t number = 0;   // this save's number (never 0)
    // The last object a reference named, and its record (entities name few layers).
    IUnknown* lastRef = nullptr;
    std::uint32_t lastRecord = 0;
    // Numbers a record for the object (its number + 1 is what references write).
    void Enter(DbCore& c, std::uint32_t recordPlusOne);
    // The record number + 1 of an object of this save, 0 when it is not part of it.
    std::uint32_t Find(DbCore* c) const;
    static std::uint32_t NextNumber();
};
struct LoadContext {
    struct Record {
        std::uint32_t kind, tag, ref, status;
        std::uint32_t at, len;   // the payload's place in the objects stream
    };
    std::vector<Record> records;
    // Record number -> object, made when first needed (a record read, or a reference to
    // one read later); each holds one reference, which the load gives back at its end.
    std::vector<DbCore*> cores;
    std::uint32_t expected = 0;          // records in the file
    std::uint32_t version = 2;           // format version of the file
    // The object of record i, made now when it is not yet; null when it cannot be made.
    DbCore* Core(std::uint32_t i);
};

}  // namespace qn::kernel::detail
