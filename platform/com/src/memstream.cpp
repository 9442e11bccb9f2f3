/*
 * Keeps bytes in memory and offers them as an IStream. The bytes sit in a reference-counted buffer
 * that a stream shares with its clones, while the position belongs to each stream object, so a
 * write through one is seen by the others but moves only its own position. The buffer's mutex
 * guards the bytes while they are read, changed or copied. The creating functions build a buffer,
 * empty or filled from the caller's data, and pass it to a new stream; GetMemoryStreamBytes goes
 * the other way and copies the whole content out, whatever the position.
 */
#include "qn/memstream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "qn/comobj.h"
#include "qn/comtypes.h"

namespace qn {
namespace {

// Largest size a memory stream grows to (keeps a damaged length from exhausting memory).
constexpr ULONGLONG kMaxSize = ULONGLONG{1} << 32;

// Private IID that the interface map of CMemoryStream answers. GetMemoryStreamBytes uses it to
// recognise the class before it casts.
constexpr IID kMemoryStreamTag = qn::guid("{5D0B7C2E-6A1F-4E93-8C7B-2B9E4F1A6D30}");

struct Buffer {
    std::mutex mutex;
    std::vector<BYTE> bytes;
};

class CMemoryStream : public ComObjectRoot, public IStream {
public:
    explicit CMemoryStream(std::shared_ptr<Buffer> b) : buf_(std::move(b)) {}
    QN_BEGIN_INTERFACE_MAP(CMemoryStream)
        QN_INTERFACE_ENTRY(IStream)
        QN_INTERFACE_ENTRY(ISequentialStream)
        QN_INTERFACE_ENTRY_IID(kMemoryStreamTag, IStream)
    QN_END_INTERFACE_MAP()

    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        // Cleared first, so the error return below also reports zero bytes.
        if (read) *read = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(buf_->mutex);
        ULONGLONG size = buf_->bytes.size();
        // Clips the request to what is left: with size 10, position 8 and cb 5, n is 2 and the
        // result S_FALSE. A position at or past the end reads nothing.
        ULONG n = pos_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - pos_));
        if (n) std::memcpy(pv, buf_->bytes.data() + pos_, n);
        pos_ += n;
        if (read) *read = n;
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        if (written) *written = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(buf_->mutex);
        // Checked before anything changes. Seek keeps the position within the signed 64-bit range,
        // so this unsigned sum cannot wrap.
        if (pos_ + cb > kMaxSize) return STG_E_MEDIUMFULL;
        HRESULT hr = ComGuard([&] {
            // Grows only when the write passes the end. A gap left by an earlier Seek is filled
            // with zeros: size 4, position 10 and cb 2 give 12 bytes, with 4 to 9 zero.
            if (pos_ + cb > buf_->bytes.size()) buf_->bytes.resize(static_cast<std::size_t>(pos_ + cb));
        });
        if (FAILED(hr)) return hr;
        if (cb) std::memcpy(buf_->bytes.data() + pos_, pv, cb);
        pos_ += cb;
        if (written) *written = cb;
        return S_OK;
    }
    // The position may go past the end without growing the buffer; a later Write does that. A
    // failed seek leaves the position alone.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newpos) override {
        std::lock_guard<std::mutex> lock(buf_->mutex);
        long long base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<long long>(pos_); break;
        case STREAM_SEEK_END: base = static_cast<long long>(buf_->bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        long long target;
        // Rejects a sum that overflows and one before the start: with size 10, moving -3 from the
        // end gives 7, while -11 gives -1 and fails.
        if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
        pos_ = static_cast<ULONGLONG>(target);
        if (newpos) newpos->QuadPart = pos_;
        return S_OK;
    }
    // Growth adds zero bytes. The position stays put, so after shrinking it can lie past the end,
    // where Read returns nothing.
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> lock(buf_->mutex);
        return ComGuard([&] { buf_->bytes.resize(static_cast<std::size_t>(size.QuadPart)); });
    }
    HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
        if (read) read->QuadPart = 0;
        if (written) written->QuadPart = 0;
        if (!dst) return STG_E_INVALIDPOINTER;
        std::vector<BYTE> chunk;
        // The bytes are copied out under the lock, which is released before dst is called. If dst
        // were a clone, its Write would lock the same mutex, and holding it here would deadlock.
        HRESULT copied = ComGuard([&] {
            std::lock_guard<std::mutex> lock(buf_->mutex);
            ULONGLONG size = buf_->bytes.size();
            ULONGLONG n = pos_ >= size ? 0 : std::min<ULONGLONG>(cb.QuadPart, size - pos_);
            chunk.assign(buf_->bytes.begin() + static_cast<std::ptrdiff_t>(pos_),
                         buf_->bytes.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
            // The source position moves by what was read, even if writing to dst fails later.
            pos_ += n;
        });
        if (FAILED(copied)) return copied;
        if (read) read->QuadPart = chunk.size();
        // Written in pieces that a ULONG count can hold.
        constexpr std::size_t kPiece = 1u << 30;
        ULONGLONG total = 0;
        HRESULT hr = S_OK;
        for (std::size_t at = 0; at < chunk.size() && SUCCEEDED(hr);) {
            const std::size_t n = std::min(kPiece, chunk.size() - at);
            ULONG w = 0;
            hr = dst->Write(chunk.data() + at, static_cast<ULONG>(n), &w);
            total += w;
            // A destination that reports success but takes fewer bytes counts as full, which ends
            // the loop.
            if (SUCCEEDED(hr) && w != n) hr = STG_E_MEDIUMFULL;
            at += n;
        }
        if (written) written->QuadPart = total;
        return hr;
    }
    // Writes go straight to the buffer, so Commit has nothing to flush and Revert undoes nothing.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        // Passing buf_ shares the bytes instead of copying them; the clone then starts at this
        // stream's current position and moves on its own.
        HRESULT hr = CreateComInstance<CMemoryStream>(nullptr, QN_IID(IStream), reinterpret_cast<void**>(out), buf_);
        if (SUCCEEDED(hr)) {
            LARGE_INTEGER li;
            li.QuadPart = static_cast<LONGLONG>(pos_);
            (*out)->Seek(li, STREAM_SEEK_SET, nullptr);
        }
        return hr;
    }
    HRESULT GetSize(ULARGE_INTEGER* size) override {
        if (!size) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(buf_->mutex);
        size->QuadPart = buf_->bytes.size();
        return S_OK;
    }

    std::vector<BYTE> Bytes() {
        std::lock_guard<std::mutex> lock(buf_->mutex);
        return buf_->bytes;
    }

private:
    std::shared_ptr<Buffer> buf_;
    // Offset of the next read or write, which may be larger than the buffer.
    ULONGLONG pos_ = 0;
};

}  // namespace

HRESULT CreateMemoryStream(IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<Buffer> b;
    HRESULT hr = ComGuard([&] { b = std::make_shared<Buffer>(); });
    if (FAILED(hr)) return hr;
    return CreateComInstance<CMemoryStream>(nullptr, QN_IID(IStream), reinterpret_cast<void**>(out), std::move(b));
}

HRESULT CreateMemoryStreamOn(const void* data, std::size_t size, IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Null data is fine with size 0 and gives an empty stream.
    if (!data && size) return E_INVALIDARG;
    if (size > kMaxSize) return STG_E_MEDIUMFULL;
    std::shared_ptr<Buffer> b;
    HRESULT hr = ComGuard([&] {
        b = std::make_shared<Buffer>();
        // The data is copied, so the caller may free its own block after the call.
        b->bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    });
    if (FAILED(hr)) return hr;
    return CreateComInstance<CMemoryStream>(nullptr, QN_IID(IStream), reinterpret_cast<void**>(out), std::move(b));
}

HRESULT GetMemoryStreamBytes(IStream* stream, std::vector<BYTE>* out) {
    if (!stream || !out) return E_POINTER;
    IStream* tagged = nullptr;
    // A stream of another class does not know the tag and ends here, before the cast below could
    // go wrong.
    if (FAILED(stream->QueryInterface(kMemoryStreamTag, reinterpret_cast<void**>(&tagged)))) return E_INVALIDARG;
    // The tag answers the object's own IStream, which is the CMemoryStream's.
    ComPtr<IStream> keep = ComPtr<IStream>::Adopt(tagged);
    return ComGuard([&] { *out = static_cast<CMemoryStream*>(tagged)->Bytes(); });
}

}  // namespace qn
