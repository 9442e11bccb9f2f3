// libFuzzer target: registry files, registration scripts, type-library descriptions and
// GUID strings from anywhere are read cleanly or refused cleanly, never read past their
// end, and whatever is accepted survives its own round trip.
//
// The first byte chooses the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qn/comapi.h"
#include "qn/registrar.h"
#include "qn/registry.h"
#include "qn/typelib.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void RegistryText(const std::string& text) {
    qn::Registry reg;
    reg.SetValue(L"Kept", L"", L"before");
    std::string error;
    if (FAILED(reg.FromText(text, &error))) {
        // A refused file leaves the registry as it was and names a line.
        Check(reg.GetValue(L"Kept") == std::wstring(L"before"));
        Check(error.rfind("line ", 0) == 0);
        return;
    }
    // What was read is written out and read back unchanged.
    const std::string once = reg.ToText();
    qn::Registry back;
    Check(SUCCEEDED(back.FromText(once)));
    Check(back.ToText() == once);
}

void Script(const std::string& text) {
    const qn::RegistrarReplacements repl = {{L"MODULE", L"/lib/liborvandel.so"},
                                            {L"APPID", L"{9B02DC41-A4B9-4C4B-8D15-2911B33E7FEA}"}};
    const std::wstring script = qn::FromUtf8(text);
    qn::Registry reg;
    reg.SetValue(L"Kept", L"", L"before");
    auto res = qn::RunRegistrationScript(script, repl, true, reg);
    if (res.hr == DISP_E_EXCEPTION) {
        // A syntax error writes nothing.
        Check(res.error.rfind("line ", 0) == 0);
        Check(reg.SubKeys(L"").size() == 1);
        return;
    }
    // Registering twice is the same as once; removing runs on whatever is there.
    const std::string once = reg.ToText();
    qn::RunRegistrationScript(script, repl, true, reg);
    if (SUCCEEDED(res.hr)) Check(reg.ToText() == once);
    qn::RunRegistrationScript(script, repl, false, reg);
    qn::Registry back;
    Check(SUCCEEDED(back.FromText(reg.ToText())));
}

void TypeLib(const std::string& text) {
    qn::TypeLibInfo lib;
    std::string error;
    if (FAILED(qn::ParseTypeLibText(text, &lib, &error))) {
        Check(error.rfind("line ", 0) == 0);
        return;
    }
    qn::Registry reg;
    Check(SUCCEEDED(qn::RegisterTypeLibInfo(lib, L"/lib/liborvandel.so", L"/lib", reg)));
    Check(qn::UnRegisterTypeLibInfo(lib, reg) == S_OK);
}

void GuidText(const std::uint8_t* data, std::size_t size) {
    // A terminated copy of exactly the input, so reading past the terminator is caught.
    std::vector<OLECHAR> wide(size + 1, 0);
    for (std::size_t i = 0; i < size; ++i) wide[i] = static_cast<OLECHAR>(data[i]);
    GUID a{}, b{};
    const bool okIid = IIDFromString(wide.data(), &a) == S_OK;
    const bool okView = qn::ParseGuid(std::string_view(reinterpret_cast<const char*>(data), size), &b);
    Check(okView == qn::ParseGuid(std::wstring_view(wide.data(), size), &b));
    if (std::memchr(data, 0, size) == nullptr) Check(okIid == okView);
    if (okIid) {
        // The registry form reads back to the same identifier.
        wchar_t text[39];
        Check(StringFromGUID2(a, text, 39) == 39);
        GUID c{};
        Check(IIDFromString(text, &c) == S_OK && c == a);
    }
    CLSID clsid{};
    if (size && data[0] == '{') {
        HRESULT hr = CLSIDFromString(wide.data(), &clsid);
        Check(hr == S_OK || hr == CO_E_CLASSSTRING);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: RegistryText(rest); break;
    case 1: Script(rest); break;
    case 2: TypeLib(rest); break;
    default: GuidText(data + 1, size - 1); break;
    }
    return 0;
}
