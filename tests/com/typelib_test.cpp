/*
 * Parses the text form of a type library and checks the registry keys made from it.
 * ParseTypeLibText fills a TypeLibInfo, which RegisterTypeLibInfo writes out as TypeLib and
 * Interface keys and UnRegisterTypeLibInfo takes away again. Both work on the registry they are
 * given, so nothing outside the test changes.
 */
#include <gtest/gtest.h>

#include "qn/comapi.h"
#include "qn/typelib.h"

namespace {

// Several lines turn into key names: the uuid and version give TypeLib\{...}\1.0, and lcid 0x409
// becomes the subkey 409, in hex without its prefix.
const char kLib[] = R"(# test library
library TestLib
uuid {42E10AED-68D1-4C42-B167-101468E9C475}
version 1.0
lcid 0x409
helpstring "Test 1.0 Type Library"
interface ITest {6E1B7F02-3C51-4B7D-9A0B-2F3C8D6E1A05} dual
coclass Thing {11111111-2222-3333-4444-555555555555} ITest
enum MODE MODE_A=0 MODE_B=1
)";

TEST(TypeLib, ParsesRegistersAndUnregisters) {
    qn::TypeLibInfo lib;
    std::string error;
    ASSERT_EQ(qn::ParseTypeLibText(kLib, &lib, &error), S_OK) << error;
    EXPECT_EQ(lib.name, L"TestLib");
    EXPECT_EQ(lib.lcid, 0x409u);
    ASSERT_EQ(lib.coclasses.size(), 1u);
    EXPECT_NE(lib.FindCoClass(qn::guid("{11111111-2222-3333-4444-555555555555}")), nullptr);
    ASSERT_EQ(lib.enums.size(), 1u);
    EXPECT_EQ(lib.enums[0].members[1].second, 1);

    qn::Registry r;
    // Made beforehand to show that unregistering removes the library's own key but keeps the
    // shared parent, even when that is left empty.
    r.CreateKey(L"TypeLib");
    ASSERT_EQ(qn::RegisterTypeLibInfo(lib, L"/x/libtest.so", L"/x", r), S_OK);
    const std::wstring base = L"TypeLib\\{42E10AED-68D1-4C42-B167-101468E9C475}\\1.0";
    EXPECT_EQ(r.GetValue(base), L"Test 1.0 Type Library");
    EXPECT_EQ(r.GetValue(base + L"\\409\\linux64"), L"/x/libtest.so");
    EXPECT_EQ(r.GetValue(base + L"\\HELPDIR"), L"/x");
    const std::wstring itf = L"Interface\\{6E1B7F02-3C51-4B7D-9A0B-2F3C8D6E1A05}";
    EXPECT_EQ(r.GetValue(itf + L"\\TypeLib"), L"{42E10AED-68D1-4C42-B167-101468E9C475}");
    ASSERT_EQ(qn::UnRegisterTypeLibInfo(lib, r), S_OK);
    EXPECT_FALSE(r.KeyExists(L"TypeLib\\{42E10AED-68D1-4C42-B167-101468E9C475}"));
    EXPECT_FALSE(r.KeyExists(itf));
    EXPECT_TRUE(r.KeyExists(L"TypeLib"));
    // A second removal is an error here, unlike removal by a registration script, which succeeds
    // when nothing is left.
    EXPECT_EQ(qn::UnRegisterTypeLibInfo(lib, r), TYPE_E_LIBNOTREGISTERED);
}

TEST(TypeLib, MalformedLinesAreErrorsWithTheirNumber) {
    struct Case {
        std::string text;
        int line;
    } cases[] = {
        {"library A\nuuid {bad}\n", 2},
        {"library A\nuuid {42E10AED-68D1-4C42-B167-101468E9C475}\nversion one\n", 3},
        {"library A\nhelpstring \"open\n", 2},
        {"library A\ninterface I\n", 2},
        {"library A\ncoclass C {42E10AED-68D1-4C42-B167-10146}\n", 2},
        {"library A\nenum E X\n", 2},
        {"library A\nwhatever\n", 2},
        {"library A\n", 1},  // no uuid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qn::TypeLibInfo lib;
        std::string error;
        EXPECT_EQ(qn::ParseTypeLibText(c.text, &lib, &error), E_INVALIDARG);
        EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << error;
    }
}

}  // namespace
