/*
 * Reads the line-based text description of a type library into a TypeLibInfo, and writes that
 * record to the registry or takes it out again. Parsing splits each line into words, and the first
 * word picks how the rest is read. Registration and removal build their keys from the same library
 * id and version text, so a library must be removed with the values it was registered under. The
 * working functions sit in unnamed namespaces and are reached through three entry points that run
 * them inside ComGuard.
 */
#include "qn/typelib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "qn/comapi.h"
#include "qn/comtypes.h"

namespace qn {

namespace {
// The well-known Automation proxy/stub class, written below as the marshaller of dual interfaces
// only.
constexpr GUID kAutomationMarshaller = qn::guid("{00020424-0000-0000-C000-000000000046}");

// A quote counts only at the start of a word, and the word keeps its quotes so that callers can
// tell quoted text from a bare word: helpstring "My lib" gives two words, the second still quoted.
// There is no escape for a quote inside the text. No word is ever empty.
std::vector<std::string> Words(const std::string& line, bool* ok) {
    std::vector<std::string> out;
    std::size_t i = 0;
    *ok = true;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '"') {
            std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                *ok = false;
                return out;
            }
            out.push_back(line.substr(i, end - i + 1));
            i = end + 1;
            continue;
        }
        std::size_t end = line.find_first_of(" \t", i);
        if (end == std::string::npos) end = line.size();
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    return out;
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10. The whole
// string must be consumed, and *v is left alone on failure.
bool ParseNumber(const std::string& s, long long* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    long long x = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end) return false;
    *v = x;
    return true;
}

// Lower-case hexadecimal without leading zeros: 1033 becomes "409", and 0 becomes "0".
std::wstring LcidKey(LCID lcid) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%x", static_cast<unsigned>(lcid));
    return buf;
}
}  // namespace

// The pointer leads into the coclasses vector, so it lasts only until that vector changes.
const TypeLibInfo::CoClass* TypeLibInfo::FindCoClass(REFCLSID clsid) const {
    for (const auto& c : coclasses)
        if (IsEqualCLSID(c.clsid, clsid)) return &c;
    return nullptr;
}

std::wstring TypeLibInfo::Version() const { return std::to_wstring(major) + L"." + std::to_wstring(minor); }

namespace {

// Everything is gathered in a local record and moved to *out at the end, so a refused text leaves
// *out as it was. A repeated library, uuid, version, lcid or helpstring line replaces the earlier
// value, while interfaces, coclasses and enums add up.
HRESULT ParseText(const std::string& text, TypeLibInfo* out, std::string* error) {
    auto fail = [error](int line, const std::string& what) {
        if (error) *error = "line " + std::to_string(line) + ": " + what;
        return E_INVALIDARG;
    };
    if (!out) return E_POINTER;
    TypeLibInfo lib;
    bool haveName = false, haveUuid = false;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // getline leaves the '\r' of a CRLF ending, which would otherwise stick to the last word
        // and make "dual" fail to match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool ok;
        auto w = Words(line, &ok);
        if (!ok) return fail(n, "unterminated quoted text");
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& kw = w[0];
        if (kw == "library") {
            if (w.size() != 2) return fail(n, "library takes one name");
            lib.name = FromUtf8(w[1]);
            haveName = true;
        } else if (kw == "uuid") {
            if (w.size() != 2 || !ParseGuid(w[1], &lib.libid)) return fail(n, "malformed library uuid");
            haveUuid = true;
        } else if (kw == "version") {
            unsigned maj = 0, min = 0;
            char tail = 0;
            // The trailing %c catches leftovers: "1.2" converts two fields and passes, "1.2b"
            // converts three and "1" only one, so both are refused.
            if (w.size() != 2 || std::sscanf(w[1].c_str(), "%u.%u%c", &maj, &min, &tail) != 2 || maj > 0xFFFF ||
                min > 0xFFFF)
                return fail(n, "malformed version (major.minor)");
            lib.major = static_cast<WORD>(maj);
            lib.minor = static_cast<WORD>(min);
        } else if (kw == "lcid") {
            long long v;
            if (w.size() != 2 || !ParseNumber(w[1], &v) || v < 0 || v > 0xFFFFFFFFLL) return fail(n, "malformed lcid");
            lib.lcid = static_cast<LCID>(v);
        } else if (kw == "helpstring") {
            if (w.size() != 2 || w[1].size() < 2 || w[1][0] != '"') return fail(n, "helpstring takes one quoted text");
            lib.helpString = FromUtf8(w[1].substr(1, w[1].size() - 2));
        } else if (kw == "interface") {
            TypeLibInfo::Interface itf;
            if (w.size() < 3 || w.size() > 4 || !ParseGuid(w[2], &itf.iid))
                return fail(n, "interface takes a name, an identifier and optionally 'dual'");
            if (w.size() == 4) {
                if (w[3] != "dual") return fail(n, "unknown interface attribute '" + w[3] + "'");
                itf.dual = true;
            }
            itf.name = FromUtf8(w[1]);
            lib.interfaces.push_back(std::move(itf));
        } else if (kw == "coclass") {
            TypeLibInfo::CoClass c;
            if (w.size() < 3 || !ParseGuid(w[2], &c.clsid)) return fail(n, "coclass takes a name and an identifier");
            c.name = FromUtf8(w[1]);
            // Interface names are kept as text without being looked up, so a coclass line may
            // precede the interfaces it names.
            for (std::size_t i = 3; i < w.size(); ++i) c.interfaces.push_back(FromUtf8(w[i]));
            lib.coclasses.push_back(std::move(c));
        } else if (kw == "enum") {
            TypeLibInfo::Enum e;
            if (w.size() < 2) return fail(n, "enum takes a name");
            e.name = FromUtf8(w[1]);
            for (std::size_t i = 2; i < w.size(); ++i) {
                auto eq = w[i].find('=');
                long long v;
                // Name, sign and value must form one word: "A=0x10" stores 16 under A, while "A =
                // 1" splits into three words and is refused.
                if (eq == std::string::npos || eq == 0 || !ParseNumber(w[i].substr(eq + 1), &v))
                    return fail(n, "enum member must be NAME=value");
                e.members.emplace_back(FromUtf8(w[i].substr(0, eq)), static_cast<LONG>(v));
            }
            lib.enums.push_back(std::move(e));
        } else {
            return fail(n, "unknown keyword '" + kw + "'");
        }
    }
    if (!haveName || !haveUuid) return fail(n, "a library needs a name and a uuid");
    *out = std::move(lib);
    return S_OK;
}

// Stops at the first failed write and returns its code; values written before it stay. Coclasses
// and enums are not registered here.
HRESULT RegisterInfo(const TypeLibInfo& lib, const std::wstring& path, const std::wstring& helpDir, Registry& reg) {
    std::wstring libid = GuidToString(lib.libid);
    std::wstring base = L"TypeLib\\" + libid + L"\\" + lib.Version();
    HRESULT hr;
    if (FAILED(hr = reg.SetValue(base, L"", lib.helpString))) return hr;
    if (FAILED(hr = reg.SetValue(base + L"\\FLAGS", L"", L"0"))) return hr;
    if (FAILED(hr = reg.SetValue(base + L"\\HELPDIR", L"", helpDir))) return hr;
    // For version 1.0 and lcid 1033 the path lands under TypeLib\{libid}\1.0\409\linux64.
    if (FAILED(hr = reg.SetValue(base + L"\\" + LcidKey(lib.lcid) + L"\\linux64", L"", path))) return hr;
    for (const auto& itf : lib.interfaces) {
        std::wstring key = L"Interface\\" + GuidToString(itf.iid);
        if (FAILED(hr = reg.SetValue(key, L"", itf.name))) return hr;
        if (FAILED(hr = reg.SetValue(key + L"\\TypeLib", L"", libid))) return hr;
        if (FAILED(hr = reg.SetValue(key + L"\\TypeLib", L"Version", lib.Version()))) return hr;
        if (itf.dual && FAILED(hr = reg.SetValue(key + L"\\ProxyStubClsid32", L"", GuidToString(kAutomationMarshaller))))
            return hr;
    }
    return S_OK;
}

HRESULT UnRegisterInfo(const TypeLibInfo& lib, Registry& reg) {
    std::wstring libid = GuidToString(lib.libid);
    std::wstring key = L"TypeLib\\" + libid;
    // Tested before anything is deleted, so an unregistered version leaves the registry untouched.
    if (!reg.KeyExists(key + L"\\" + lib.Version())) return TYPE_E_LIBNOTREGISTERED;
    reg.DeleteKey(key + L"\\" + lib.Version());
    // Other versions share the library id's key, so it goes only once no subkey is left.
    if (reg.SubKeys(key).empty()) reg.DeleteKey(key);
    for (const auto& itf : lib.interfaces) {
        std::wstring ikey = L"Interface\\" + GuidToString(itf.iid);
        // Only the entries that name this library as theirs.
        auto owner = reg.GetValue(ikey + L"\\TypeLib");
        // Two strings cannot each sort before the other, so equal results mean that neither does:
        // the ids match apart from case. An interface without an owner value is left in place.
        if (owner && CaseInsensitiveLess{}(*owner, libid) == CaseInsensitiveLess{}(libid, *owner)) reg.DeleteKey(ikey);
    }
    return S_OK;
}

}  // namespace

// The entry points keep exceptions inside.
HRESULT ParseTypeLibText(const std::string& text, TypeLibInfo* out, std::string* error) {
    // The error text may be null, and is written only when the text is refused, not for a null
    // out.
    return ComGuard([&] { return ParseText(text, out, error); });
}

HRESULT RegisterTypeLibInfo(const TypeLibInfo& lib, const std::wstring& path, const std::wstring& helpDir,
                            Registry& reg) {
    return ComGuard([&] { return RegisterInfo(lib, path, helpDir, reg); });
}

HRESULT UnRegisterTypeLibInfo(const TypeLibInfo& lib, Registry& reg) {
    return ComGuard([&] { return UnRegisterInfo(lib, reg); });
}

}  // namespace qn
