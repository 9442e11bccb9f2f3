/*
 * Checks conversion between GUIDs and text, ProgID lookup, GUID creation, UTF-8 conversion and
 * pointer encoding. One constant, kCopy, is the expected value in the GUID text tests. Parsing is
 * tried through CLSIDFromString, IIDFromString and qn::ParseGuid, which differ in their error
 * codes and in how they find the end of the text. The ProgID test writes to the shared class
 * registry and removes its key again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "qn/comapi.h"
#include "qn/registry.h"

namespace {

constexpr GUID kCopy = qn::guid("{9BACD945-0B17-4737-B79E-ACC0A4368458}");

// A heap copy sized exactly to the text, so that reading past the terminator is caught.
std::unique_ptr<wchar_t[]> Exact(const std::wstring& s) {
    // One extra element holds the terminator, so "{" gets exactly two. A spare element would let
    // an overread go unnoticed.
    auto p = std::make_unique<wchar_t[]>(s.size() + 1);
    std::copy(s.begin(), s.end(), p.get());
    p[s.size()] = 0;
    return p;
}

TEST(Guid, FormatsBracedUpperCaseAndParsesBack) {
    // A braced GUID has 38 characters, and the terminator makes 39. The returned count includes
    // the terminator, and a buffer of 38 yields 0.
    wchar_t buf[39];
    ASSERT_EQ(StringFromGUID2(kCopy, buf, 39), 39);
    EXPECT_STREQ(buf, L"{9BACD945-0B17-4737-B79E-ACC0A4368458}");
    EXPECT_EQ(StringFromGUID2(kCopy, buf, 38), 0);

    LPOLESTR s = nullptr;
    ASSERT_EQ(StringFromIID(kCopy, &s), S_OK);
    EXPECT_STREQ(s, L"{9BACD945-0B17-4737-B79E-ACC0A4368458}");
    CoTaskMemFree(s);

    GUID g{};
    EXPECT_EQ(CLSIDFromString(L"{9bacd945-0b17-4737-b79e-acc0a4368458}", &g), S_OK);
    EXPECT_EQ(g, kCopy);
    EXPECT_EQ(IIDFromString(L"{9BACD945-0B17-4737-B79E-ACC0A4368458}", &g), S_OK);
    EXPECT_EQ(g, kCopy);
}

TEST(Guid, MalformedStringsAreRejectedWithoutReadingPastTheirEnd) {
    const std::wstring bad[] = {
        L"",
        L"{",
        L"{9BACD945",
        L"{9BACD945-0B17-4737-B79E-ACC0A4368458",      // no closing brace
        L"{9BACD945-0B17-4737-B79E-ACC0A4368458}x",    // trailing text
        L"{9BACD945-0B17-4737-B79E-ACC0A436845G}",     // not hex
        L"{9BACD945-0B174737-B79E-ACC0A4368458}",      // dash missing
        L"{9BACD945-0B17-4737-B79E-ACC0A43684}",       // too short
        L"{ 9BACD945-0B17-4737-B79E-ACC0A4368458}",
        L"9BACD945-0B17-4737-B79E-ACC0A4368458",       // no braces
    };
    for (const auto& s : bad) {
        SCOPED_TRACE(qn::ToUtf8(s));
        auto text = Exact(s);
        GUID g = kCopy;
        // CLSIDFromString treats text without an opening brace as a ProgID, which is a different
        // path, so the unbraced entry is left out here. IIDFromString has no such path and must
        // reject the whole list.
        if (s.empty() || s[0] == L'{') {
            EXPECT_EQ(CLSIDFromString(text.get(), &g), CO_E_CLASSSTRING);
        }
        EXPECT_EQ(IIDFromString(text.get(), &g), E_INVALIDARG);
        EXPECT_EQ(g, kCopy) << "out-parameter changed on failure";
        EXPECT_FALSE(qn::ParseGuid(std::wstring_view(text.get(), s.size()), &g));
    }
    GUID g{};
    // A counted text ends at its size, not at a NUL inside it.
    const std::wstring nulTail(L"{9BACD945-0B17-4737-B79E-ACC0A4368458}\0x", 40);
    EXPECT_FALSE(qn::ParseGuid(std::wstring_view(nulTail), &g));
    // The literal's 38 characters plus the written NUL make 39, so the NUL is part of the counted
    // text and counts as trailing junk.
    EXPECT_FALSE(qn::ParseGuid(std::string_view("{9BACD945-0B17-4737-B79E-ACC0A4368458}\0", 39), &g));
    EXPECT_EQ(CLSIDFromString(nullptr, &g), E_INVALIDARG);
    EXPECT_EQ(IIDFromString(L"{9BACD945-0B17-4737-B79E-ACC0A4368458}", nullptr), E_INVALIDARG);
}

TEST(Guid, CLSIDFromStringAcceptsARegisteredProgIDOnly) {
    auto& reg = qn::Registry::ClassesRoot();
    reg.SetValue(L"Test.GuidProgId\\CLSID", L"", qn::GuidToString(kCopy));
    GUID g{};
    EXPECT_EQ(CLSIDFromString(L"Test.GuidProgId", &g), S_OK);
    EXPECT_EQ(g, kCopy);
    EXPECT_EQ(CLSIDFromString(L"Test.NotRegistered", &g), CO_E_CLASSSTRING);
    // The registry outlives the test, so the key is removed to keep later tests from finding this
    // ProgID.
    reg.DeleteKey(L"Test.GuidProgId");
}

TEST(Guid, CoCreateGuidIsRandomVersion4) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 200; ++i) {
        GUID g{};
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The top four bits of Data3 hold the version, 4 for random GUIDs. The top two bits of
        // Data4[0] hold the variant and must be binary 10, which masked with 0xC0 gives 0x80.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(qn::GuidToString(g));
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(Utf8, RoundTripsAndReplacesInvalidSequences) {
    // The text covers UTF-8 sequences of one, two, three and four bytes. The last character lies
    // above U+FFFF, so it needs a surrogate pair where wchar_t has 16 bits.
    std::wstring w = L"a\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(qn::FromUtf8(qn::ToUtf8(w)), w);
    EXPECT_EQ(qn::FromUtf8("a\xC3"), L"a\uFFFD");          // truncated sequence
    EXPECT_EQ(qn::FromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong
}

TEST(PointerEncoding, RoundTripsAndHidesThePointer) {
    int x = 0;
    void* e = EncodePointer(&x);
    EXPECT_NE(e, static_cast<void*>(&x));
    EXPECT_EQ(DecodePointer(e), static_cast<void*>(&x));
    // Null is encoded like any other pointer, so comparing an encoded value with null does not
    // tell whether the pointer was null.
    EXPECT_NE(EncodePointer(nullptr), nullptr);
}

}  // namespace
