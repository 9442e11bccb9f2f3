// The clipboard identification info (command-framework kind 9): its properties and its
// record in a stream (qn/cmdkernel/cfidinfo.h).
#include "qn/cmdkernel/cfidinfo.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qn/comobj.h"
#include "qn/comtypes.h"
#include "qn/utf16.h"
#include "qn/kernel/kernel.h"
#include "qn/os/utf16.h"

namespace qn::cmd {

namespace {

// Keeps one identification record in memory and moves it to and from a stream. Save writes a
// 12-byte head, made of the magic and the body size, and then a body of three counted texts, the
// process id, the base point, the window rectangle and the view plane, all little-endian. Load
// reads the same order back through Reader into a fresh Record and replaces the held one only when
// every field was good. The field order is thus shared by Save and Load and must change in both
// together.
constexpr char kMagic[8] = {'Q', 'N', 'C', 'F', 'I', 'D', '0', '1'};
// The largest record: three texts at their limit and the fixed fields.
constexpr ULONG kFixedBytes = 4 + 3 * 8 + 4 * 4 + 4 * 8;
// Each text adds a 4-byte count and 2 bytes per UTF-16 unit, so the limit is 76 fixed bytes + 12
// for the counts + 6 times the text limit. Load checks a size from the stream against it before
// allocating.
constexpr ULONG kMaxRecordBytes = kFixedBytes + 3 * (4 + 2 * kMaxCFIDInfoText);

// The values of a new object until they are set or loaded. Being one struct, they can be replaced
// by Load in a single move.
struct Record {
    std::wstring ip = L"127.0.0.1";
    std::wstring product, version;
    ULONG pid = 0;
    double base[3] = {0, 0, 0};
    LONG wnd[4] = {0, 0, 0, 0};
    double plane[4] = {0, 0, 0, 0};
};

// Shifting rather than copying memory fixes the byte order whatever the machine's: 0x0102 becomes
// 02 01 00 00.
void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Stores the bit pattern of the double, so that a value comes back from Load exactly as it was
// saved.
void PutDouble(std::vector<std::uint8_t>& b, double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
// The count ahead of the text is in UTF-16 units, not bytes: "AB" gives the count 2 and then 4
// bytes.
void PutText(std::vector<std::uint8_t>& b, const std::wstring& s) {
    std::vector<std::uint8_t> units;
    qn::os::AppendUtf16Le(&units, s);
    PutU32(b, static_cast<std::uint32_t>(units.size() / 2));
    b.insert(b.end(), units.begin(), units.end());
}

// Reads the fields of a record out of its bytes, every read checked.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool U32(std::uint32_t* v) {
        // at_ never passes n_, so the subtraction cannot wrap below zero; a short buffer fails
        // without moving at_.
        if (n_ - at_ < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) *v |= std::uint32_t{p_[at_ + i]} << (8 * i);
        at_ += 4;
        return true;
    }
    bool Double(double* d) {
        if (n_ - at_ < 8) return false;
        std::uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u |= std::uint64_t{p_[at_ + i]} << (8 * i);
        at_ += 8;
        std::memcpy(d, &u, sizeof u);
        // Refuses NaN and infinities, as the setters do, so a loaded record keeps the same rule as
        // one filled by hand.
        return std::isfinite(*d);
    }
    bool Text(std::wstring* s) {
        std::uint32_t units = 0;
        // The unit limit is tested before the count is doubled and compared with what is left, so
        // an oversized count is refused before any text is decoded.
        if (!U32(&units) || units > kMaxCFIDInfoText || n_ - at_ < std::size_t{units} * 2) return false;
        *s = qn::os::DecodeUtf16Le(p_ + at_, std::size_t{units} * 2);
        at_ += std::size_t{units} * 2;
        return true;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

bool Finite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// A stream may report success after taking fewer bytes than asked; that counts as a full medium
// here.
HRESULT WriteAll(IStream* s, const void* data, ULONG size) {
    ULONG done = 0;
    HRESULT hr = s->Write(data, size, &done);
    if (FAILED(hr)) return hr;
    return done == size ? S_OK : STG_E_MEDIUMFULL;
}

// A short read is a failure, since a record cut off early cannot be used.
HRESULT ReadAll(IStream* s, void* data, ULONG size) {
    ULONG done = 0;
    HRESULT hr = s->Read(data, size, &done);
    if (FAILED(hr)) return hr;
    return done == size ? S_OK : E_FAIL;
}

class CCFIDInfo : public ComObjectRoot, public IQnCFIDInfo {
public:
    QN_BEGIN_INTERFACE_MAP(CCFIDInfo)
        QN_INTERFACE_ENTRY(IQnCFIDInfo)
        QN_INTERFACE_ENTRY(IDispatch)
    QN_END_INTERFACE_MAP()
    QN_IDISPATCH_NOTIMPL

    HRESULT get_IPAddress(BSTR* a) override { return qn::Bstr::CopyOut(r_.ip, a); }
    HRESULT put_IPAddress(BSTR a) override { return SetText(a, &r_.ip); }
    HRESULT get_ProcessID(ULONG* id) override { return id ? (*id = r_.pid, S_OK) : E_POINTER; }
    HRESULT put_ProcessID(ULONG id) override { return r_.pid = id, S_OK; }
    HRESULT get_ProductName(BSTR* n) override { return qn::Bstr::CopyOut(r_.product, n); }
    HRESULT put_ProductName(BSTR n) override { return SetText(n, &r_.product); }
    HRESULT get_ProdoctVersion(BSTR* v) override { return qn::Bstr::CopyOut(r_.version, v); }
    HRESULT put_ProdoctVersion(BSTR v) override { return SetText(v, &r_.version); }
    HRESULT get_BasePoint(IXYZ** p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        // The point is made through the class factory list on each call, so the caller gets an
        // object of its own; changing it does not change the record.
        auto list = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        if (!list) return E_UNEXPECTED;
        ComPtr<IUnknown> made;
        HRESULT hr = list->CreateSupportObject(SupportKindPoint, nullptr, &made);
        if (FAILED(hr)) return hr;
        auto point = QueryTo<IXYZ>(made.Get());
        if (!point) return E_NOINTERFACE;
        point->PutXYZ(r_.base[0], r_.base[1], r_.base[2]);
        *p = point.Detach();
        return S_OK;
    }
    HRESULT put_BasePoint(IXYZ* p) override {
        if (!p) return E_POINTER;
        double x = 0, y = 0, z = 0;
        HRESULT hr = p->GetXYZ(&x, &y, &z);
        if (FAILED(hr)) return hr;
        // Checked before anything is stored, so a refused point leaves the old one whole.
        if (!Finite(x, y, z)) return E_INVALIDARG;
        r_.base[0] = x, r_.base[1] = y, r_.base[2] = z;
        return S_OK;
    }
    HRESULT GetWndRect(LONG* l, LONG* t, LONG* r, LONG* b) override {
        if (!l || !t || !r || !b) return E_POINTER;
        *l = r_.wnd[0], *t = r_.wnd[1], *r = r_.wnd[2], *b = r_.wnd[3];
        return S_OK;
    }
    HRESULT SetWndRect(LONG l, LONG t, LONG r, LONG b) override {
        r_.wnd[0] = l, r_.wnd[1] = t, r_.wnd[2] = r, r_.wnd[3] = b;
        return S_OK;
    }
    HRESULT GetViewPlaneRect(double* x, double* y, double* w, double* h) override {
        if (!x || !y || !w || !h) return E_POINTER;
        *x = r_.plane[0], *y = r_.plane[1], *w = r_.plane[2], *h = r_.plane[3];
        return S_OK;
    }
    HRESULT SetViewPlaneRect(double x, double y, double w, double h) override {
        if (!Finite(x, y, w) || !std::isfinite(h)) return E_INVALIDARG;
        r_.plane[0] = x, r_.plane[1] = y, r_.plane[2] = w, r_.plane[3] = h;
        return S_OK;
    }

    HRESULT Save(IStream* s) override {
        if (!s) return E_POINTER;
        // Growing the vectors can throw, and an exception must not leave a COM method, so the work
        // runs inside the guard.
        return qn::ComGuard([&]() -> HRESULT {
            std::vector<std::uint8_t> body;
            PutText(body, r_.ip);
            PutText(body, r_.product);
            PutText(body, r_.version);
            PutU32(body, r_.pid);
            for (double d : r_.base) PutDouble(body, d);
            for (LONG v : r_.wnd) PutU32(body, static_cast<std::uint32_t>(v));
            for (double d : r_.plane) PutDouble(body, d);
            std::vector<std::uint8_t> head(kMagic, kMagic + sizeof kMagic);
            // The body is built first because its size goes into the head, which is written ahead
            // of it.
            PutU32(head, static_cast<std::uint32_t>(body.size()));
            HRESULT hr = WriteAll(s, head.data(), static_cast<ULONG>(head.size()));
            return FAILED(hr) ? hr : WriteAll(s, body.data(), static_cast<ULONG>(body.size()));
        });
    }
    HRESULT Load(IStream* s) override {
        if (!s) return E_POINTER;
        return qn::ComGuard([&]() -> HRESULT {
            std::uint8_t head[12];
            if (FAILED(ReadAll(s, head, sizeof head)) || std::memcmp(head, kMagic, sizeof kMagic) != 0) return E_FAIL;
            std::uint32_t size = 0;
            Reader(head + 8, 4).U32(&size);
            // The lower bound counts only the fixed fields; a body too short for its texts is
            // caught by Reader.
            if (size < kFixedBytes || size > kMaxRecordBytes) return E_FAIL;
            std::vector<std::uint8_t> body(size);
            if (FAILED(ReadAll(s, body.data(), size))) return E_FAIL;
            Reader in(body.data(), body.size());
            Record r;
            std::uint32_t pid = 0, wnd[4] = {};
            // After the first field that fails, ok stays false and the remaining reads are
            // skipped, so one test at the end is enough.
            bool ok = in.Text(&r.ip) && in.Text(&r.product) && in.Text(&r.version) && in.U32(&pid);
            for (double& d : r.base) ok = ok && in.Double(&d);
            for (std::uint32_t& v : wnd) ok = ok && in.U32(&v);
            for (double& d : r.plane) ok = ok && in.Double(&d);
            if (!ok) return E_FAIL;
            r.pid = pid;
            // The rectangle travels as unsigned words; the cast brings negative coordinates back,
            // so FFFFFFFF is -1 again.
            for (int i = 0; i < 4; ++i) r.wnd[i] = static_cast<LONG>(wnd[i]);
            r_ = std::move(r);
            return S_OK;
        });
    }

private:
    // Text over the limit is refused and the old value stays, which keeps each saved text within
    // what Reader accepts.
    static HRESULT SetText(BSTR text, std::wstring* into) {
        if (qn::Utf16Length(qn::BstrView(text)) > kMaxCFIDInfoText) return E_INVALIDARG;
        return qn::ComGuard([&] { *into = qn::ToWString(text); });
    }
    Record r_;
};

}  // namespace

// The object cannot be part of an aggregate, so an outer object is refused; out is null on that
// path.
HRESULT CreateCFIDInfo(IUnknown* outer, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateComInstance<CCFIDInfo>(nullptr, IID_IUnknown, reinterpret_cast<void**>(out));
}

}  // namespace qn::cmd
