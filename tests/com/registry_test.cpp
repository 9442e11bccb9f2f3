/*
 * Checks the registry's key tree on its own, and the text form it is saved in. Keys are
 * backslash-separated paths whose names match without regard to case, and an empty value name
 * means the key's default value. Names are checked when a key or value is written, since the text
 * form holds one item to a line. Loading either takes in the whole text or reports the bad line
 * and leaves the tree as it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <locale.h>

#include "qn/registry.h"

namespace {

TEST(Registry, KeysAreCaseInsensitiveAndKeepTheirFirstSpelling) {
    qn::Registry r;
    ASSERT_EQ(r.SetValue(L"CLSID\\{AB}\\InprocServer32", L"ThreadingModel", L"Apartment"), S_OK);
    EXPECT_TRUE(r.KeyExists(L"clsid\\{ab}\\inprocserver32"));
    EXPECT_EQ(r.GetValue(L"CLSID\\{AB}\\INPROCSERVER32", L"threadingmodel"), L"Apartment");
    // The key is asked for in lower case, but the answer has the spelling it was created with.
    EXPECT_EQ(r.SubKeys(L"clsid"), std::vector<std::wstring>{L"{AB}"});
    EXPECT_FALSE(r.GetValue(L"CLSID\\{AB}").has_value()) << "no default value was set";
    EXPECT_EQ(r.CreateKey(L"a\\\\b"), E_INVALIDARG);
    EXPECT_EQ(r.CreateKey(L""), E_INVALIDARG);
    // A key name that the text form cannot hold (it would split its line in the file).
    EXPECT_EQ(r.CreateKey(L"a\nb"), E_INVALIDARG);
    // SetValue creates missing keys, so it has to refuse the same bad names as CreateKey.
    EXPECT_EQ(r.SetValue(L"CLSID\\x\ny", L"", L"v"), E_INVALIDARG);
    EXPECT_FALSE(r.KeyExists(L"a\nb"));
    EXPECT_EQ(r.DeleteKey(L"CLSID\\{AB}"), S_OK);
    // A missing key is reported with S_FALSE, which is still a success code, and deleting a key
    // leaves its parent in place.
    EXPECT_EQ(r.DeleteKey(L"CLSID\\{AB}"), S_FALSE);
    EXPECT_TRUE(r.KeyExists(L"CLSID"));
}

TEST(Registry, KeyNameMatchingDoesNotDependOnTheThreadLocale) {
    // The tree's order must not change with the caller's locale, or lookups fail and the
    // map's order breaks.
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8) GTEST_SKIP() << "no C.UTF-8 locale";
    qn::Registry r;
    ASSERT_EQ(r.CreateKey(L"Caf\u00c9"), S_OK);
    const bool inC = r.KeyExists(L"caf\u00e9");
    // This changes the calling thread's locale alone and returns the former one, which must be put
    // back before the new locale is freed.
    locale_t before = uselocale(utf8);
    const bool inUtf8 = r.KeyExists(L"caf\u00e9");
    // If matching changed with the locale, this would add a second root key beside the first, and
    // the count of 1 below would fail.
    r.CreateKey(L"caf\u00e9\\Sub");
    uselocale(before);
    freelocale(utf8);
    EXPECT_EQ(inC, inUtf8);
    EXPECT_EQ(r.SubKeys(L"").size(), 1u);
    EXPECT_TRUE(r.KeyExists(L"CAF\u00c9\\sub"));
}

TEST(Registry, SavesAndLoadsItsTextForm) {
    qn::Registry r;
    r.SetValue(L"Orvandel.QnEditCopy", L"", L"QnEditCopy \"quoted\" \\ Class");
    r.SetValue(L"Orvandel.QnEditCopy\\CLSID", L"", L"{9BACD945-0B17-4737-B79E-ACC0A4368458}");
    r.CreateKey(L"CLSID\\{X}\\Programmable");
    // The quotes, the backslash, the accented letter and the line break all need escaping or
    // encoding to survive the trip.
    r.SetValue(L"Text", L"name", L"caf\u00e9\nline");
    std::string file = ::testing::TempDir() + "/qn_registry_roundtrip.reg";
    ASSERT_EQ(r.SaveToFile(file), S_OK);
    qn::Registry back;
    ASSERT_EQ(back.LoadFromFile(file), S_OK);
    EXPECT_EQ(back.ToText(), r.ToText());
    EXPECT_TRUE(back.KeyExists(L"CLSID\\{X}\\Programmable")) << "an empty key survives";
    EXPECT_EQ(back.GetValue(L"Text", L"name"), L"caf\u00e9\nline");
    std::remove(file.c_str());
    EXPECT_EQ(back.LoadFromFile(file), STG_E_FILENOTFOUND);
}

TEST(Registry, MalformedTextNamesTheLineAndChangesNothing) {
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"Not a header\n", 1},
        {"Qn Registry 1\n[HKEY_CLASSES_ROOT\\A\n", 2},
        {"Qn Registry 1\n\n[HKEY_LOCAL_MACHINE\\A]\n", 3},
        {"Qn Registry 1\n@=\"x\"\n", 2},
        {"Qn Registry 1\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=\"unterminated\n", 3},
        {"Qn Registry 1\n[HKEY_CLASSES_ROOT\\A]\n\"n\" \"x\"\n", 3},
        {"Qn Registry 1\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\" trailing\n", 3},
        {"Qn Registry 1\n[HKEY_CLASSES_ROOT\\A]\n@=\"bad \\q escape\"\n", 3},
        {"Qn Registry 1\n[HKEY_CLASSES_ROOT\\A\\\\B]\n", 2},
        {"Qn Registry 1\n[HKEY_CLASSES_ROOT\\A]\n\"\"=\"x\"\n", 3},
        {"Qn Registry 1\n[HKEY_CLASSES_ROOT\\A]\ngarbage\n", 3},
        {"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qn::Registry r;
        r.SetValue(L"Keep", L"", L"me");
        std::string error;
        EXPECT_EQ(r.FromText(c.text, &error), E_INVALIDARG);
        EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << error;
        EXPECT_EQ(r.GetValue(L"Keep"), L"me");
    }
}

}  // namespace
