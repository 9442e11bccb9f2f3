// GUID text, random GUIDs, task memory, pointer encoding and UTF-8 conversion.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "qn/comapi.h"

// A request for zero bytes is raised to one, so a null result means that malloc failed and not
// that nothing was asked for.
void* CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb ? cb : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

namespace {

constexpr wchar_t kHex[] = L"0123456789ABCDEF";

// Each group has a fixed width and keeps its leading zeros, so the length is the same for every
// GUID: 8 + 4 + 4 + 4 + 12 digits, four dashes and two braces make 38.
void Format(REFGUID g, wchar_t* out) {  // 38 characters and a terminator
    wchar_t* p = out;
    auto put = [&p](std::uint64_t v, int digits) {
        // The highest digit goes first: for v = 0x1A2B and 4 digits the shifts are 12, 8, 4 and 0,
        // which gives 1, A, 2, B.
        for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 0xF];
    };
    *p++ = L'{';
    put(g.Data1, 8);
    *p++ = L'-';
    put(g.Data2, 4);
    *p++ = L'-';
    put(g.Data3, 4);
    *p++ = L'-';
    // Data4 is written byte by byte, its first two bytes as the fourth group and the other six as
    // the last, so byte order plays no part here.
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    *p++ = L'-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    *p++ = L'}';
    *p = 0;
}

// Takes the whole 32-bit character value, so a wide character is not cut down to something that
// looks like a digit. Returns -1 for anything that is not a hex digit.
int HexValue(std::uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Parses the braced form from a character source that is read one character at a time,
// in order, so a string that ends early stops the parse at its terminator.
template <class Get>
bool ParseBraced(Get get, GUID* out) {
    // An x accepts a hex digit in either case, and the other characters must match exactly. There
    // are 32 of them, which is what fills nibbles.
    static constexpr char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    std::uint8_t nibbles[32];
    int n = 0;
    for (int i = 0; i < 38; ++i) {
        std::uint32_t c = 0;
        if (!get(i, &c)) return false;
        if (kPattern[i] == 'x') {
            int v = HexValue(c);
            if (v < 0) return false;
            nibbles[n++] = static_cast<std::uint8_t>(v);
        } else if (c != static_cast<std::uint32_t>(kPattern[i])) {
            return false;
        }
    }
    std::uint32_t end = 1;
    // For a null-terminated string this reads s[38], which is within the string because the 38
    // characters before it were all matched and none was the terminator.
    if (get(38, &end) && end != 0) return false;  // something after the closing brace
    // Joins count nibbles, high one first: 4, 0, 1, 2 becomes 0x4012. Nibbles 0 to 7 make Data1, 8
    // to 11 Data2, 12 to 15 Data3, and 16 to 31 the eight bytes of Data4.
    auto take = [&nibbles](int from, int count) {
        std::uint64_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
        return v;
    };
    // The result goes to the caller only after the whole text has matched, so a rejected text
    // leaves *out as it was.
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(take(0, 8));
    g.Data2 = static_cast<std::uint16_t>(take(8, 4));
    g.Data3 = static_cast<std::uint16_t>(take(12, 4));
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
    *out = g;
    return true;
}

bool ParseNullTerminated(LPCOLESTR s, GUID* out) {
    // get(i) is only called for increasing i and only after s[i-1] was not the terminator.
    return ParseBraced(
        [s](int i, std::uint32_t* c) {
            *c = static_cast<std::uint32_t>(s[i]);
            // A terminator is accepted only at index 38, just after the closing brace; an earlier
            // one ends the parse as a failure.
            return *c != 0 || i == 38;
        },
        out);
}

}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR buf, int cchMax) {
    // The count includes the terminator. A buffer that is too small gets nothing written and the
    // result is 0.
    if (!buf || cchMax < 39) return 0;
    Format(guid, buf);
    return 39;
}

// The caller owns the string and releases it with CoTaskMemFree.
HRESULT StringFromIID(REFIID iid, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
    Format(iid, *out);
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* out) { return StringFromIID(clsid, out); }

HRESULT IIDFromString(LPCOLESTR s, IID* out) {
    if (!s || !out) return E_INVALIDARG;
    return ParseNullTerminated(s, out) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(LPCOLESTR s, CLSID* out) {
    if (!s || !out) return E_INVALIDARG;
    // The first character decides: an opening brace means GUID text, and anything else, the empty
    // string included, is looked up as a ProgID. Either failure comes back as CO_E_CLASSSTRING,
    // with *out unchanged.
    if (s[0] == L'{') return ParseNullTerminated(s, out) ? S_OK : CO_E_CLASSSTRING;
    CLSID c{};
    HRESULT hr = CLSIDFromProgID(s, &c);
    if (FAILED(hr)) return CO_E_CLASSSTRING;
    *out = c;
    return S_OK;
}

HRESULT CoCreateGuid(GUID* out) {
    if (!out) return E_INVALIDARG;
    *out = qn::NewGuid();
    return S_OK;
}

namespace qn {

std::wstring GuidToString(REFGUID guid) {
    wchar_t buf[39];
    Format(guid, buf);
    return std::wstring(buf, 38);
}

std::string GuidToUtf8(REFGUID guid) { return ToUtf8(GuidToString(guid)); }

bool ParseGuid(std::wstring_view s, GUID* out) {
    if (s.size() != 38) return false;  // a NUL inside the text is not its end
    return ParseBraced(
        [s](int i, std::uint32_t* c) {
            // With the size fixed at 38, index 38 is the one position past the end; it answers 0,
            // which ParseBraced takes as the end of the text.
            if (static_cast<std::size_t>(i) >= s.size()) {
                *c = 0;
                return i == 38;
            }
            *c = static_cast<std::uint32_t>(s[i]);
            return true;
        },
        out);
}

bool ParseGuid(std::string_view s, GUID* out) {
    if (s.size() != 38) return false;  // a NUL inside the text is not its end
    return ParseBraced(
        [s](int i, std::uint32_t* c) {
            if (static_cast<std::size_t>(i) >= s.size()) {
                *c = 0;
                return i == 38;
            }
            *c = static_cast<unsigned char>(s[i]);
            return true;
        },
        out);
}

GUID NewGuid() {
    static std::mutex m;
    static std::random_device rd;  // /dev/urandom (or the CPU's generator) on Linux
    std::uint32_t w[4];
    {
        // The generator is shared by the whole process, so threads take turns drawing the four
        // words.
        std::lock_guard<std::mutex> lock(m);
        for (auto& x : w) x = rd();
    }
    GUID g{};
    std::memcpy(&g, w, sizeof g);
    // The top four bits become 4 and the rest stay random: 0xABCD turns into 0x4BCD.
    g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
    // The top two bits become binary 10, so this byte ends up between 0x80 and 0xBF. With the
    // version bits fixed too, 122 random bits remain.
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return g;
}

std::string ToUtf8(std::wstring_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<std::uint32_t>(s[i]);
        // Text that came in as UTF-16 may still hold surrogate pairs: join them.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) {
            auto lo = static_cast<std::uint32_t>(s[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra ++i then steps over the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        // Whatever is still a surrogate here had no partner. It is replaced by U+FFFD, as is a
        // value beyond Unicode, so the output stays valid UTF-8.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring FromUtf8(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        // Continuation bytes must all be present and have the form 10xxxxxx; each adds six bits to
        // c.
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) {
                ok = false;
                break;
            }
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        // Smallest code point that needs 0, 1, 2 or 3 extra bytes. A lower value is an overlong
        // form: C0 80 decodes to 0, below 0x80, and is refused.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<wchar_t>(0xFFFD);
            // Only the lead byte is skipped, so decoding resumes at the very next byte and a good
            // character after a broken sequence survives: E2 82 41 gives U+FFFD, U+FFFD, A.
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}

}  // namespace qn

// ---------------------------------------------------------------------------
namespace {
std::uintptr_t PointerCookie() {
    // Drawn once, on first use, and constant afterwards; a pointer encoded earlier could not be
    // decoded if it changed.
    static const std::uintptr_t cookie = [] {
        GUID g = qn::NewGuid();
        std::uintptr_t c = 0;
        std::memcpy(&c, &g, sizeof c);
        return c | 1;  // never zero, so an encoded null is not null
    }();
    return cookie;
}
}  // namespace

// XOR with the same cookie undoes itself, which is why both functions have the same body. Encoded
// values have meaning only inside the process that made them.
void* EncodePointer(void* p) { return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) ^ PointerCookie()); }
void* DecodePointer(void* p) { return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) ^ PointerCookie()); }
