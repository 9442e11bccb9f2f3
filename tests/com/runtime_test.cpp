/*
 * Exercises the COM runtime functions: looking up ProgIDs, creating objects from registered
 * servers, sharing interfaces through the global interface table, and the thread locale. These
 * functions take no registry argument. They read the process-wide ClassesRoot, so the tests set
 * their keys there and the fixture deletes them afterwards. The interface table test counts live
 * test objects to see who still holds a reference.
 */
#include <gtest/gtest.h>

#include "qn/comapi.h"
#include "qn/registry.h"
#include "test_objects.h"

namespace {

constexpr CLSID kThing = qn::guid("{11111111-2222-3333-4444-555555555555}");

class Runtime : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a broken test leaves no keys for the next one. A
    // key that was not set is no problem here, as the result is ignored.
    void TearDown() override {
        for (auto k : {L"Test.Prog", L"Test.Prog.1", L"Test.Loop", L"Test.Loop2", L"CLSID\\{11111111-2222-3333-4444-555555555555}"})
            qn::Registry::ClassesRoot().DeleteKey(k);
    }
    qn::Registry& reg = qn::Registry::ClassesRoot();
};

TEST_F(Runtime, CLSIDFromProgIDFollowsCurVer) {
    reg.SetValue(L"Test.Prog.1\\CLSID", L"", qn::GuidToString(kThing));
    reg.SetValue(L"Test.Prog\\CurVer", L"", L"Test.Prog.1");
    CLSID c{};
    ASSERT_EQ(CLSIDFromProgID(L"Test.Prog", &c), S_OK);
    EXPECT_EQ(c, kThing);
    ASSERT_EQ(CLSIDFromProgID(L"test.prog.1", &c), S_OK);
    EXPECT_EQ(CLSIDFromProgID(L"Test.Missing", &c), CO_E_CLASSSTRING);
    // A CurVer loop ends with a failure instead of hanging.
    reg.SetValue(L"Test.Loop\\CurVer", L"", L"Test.Loop2");
    reg.SetValue(L"Test.Loop2\\CurVer", L"", L"Test.Loop");
    EXPECT_EQ(CLSIDFromProgID(L"Test.Loop", &c), CO_E_CLASSSTRING);
    // The way through CurVer to Test.Prog.1 still holds; it is the CLSID text at its end that no
    // longer parses.
    reg.SetValue(L"Test.Prog.1\\CLSID", L"", L"{not a guid}");
    EXPECT_EQ(CLSIDFromProgID(L"Test.Prog", &c), CO_E_CLASSSTRING);

    reg.SetValue(L"CLSID\\{11111111-2222-3333-4444-555555555555}\\ProgID", L"", L"Test.Prog.1");
    LPOLESTR p = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kThing, &p), S_OK);
    EXPECT_STREQ(p, L"Test.Prog.1");
    // The string was allocated for the caller, who has to free it with the COM task allocator.
    CoTaskMemFree(p);
}

TEST_F(Runtime, CoCreateInstanceReportsWhyAClassCannotBeLoaded) {
    // Starts as a non-null pointer, so the null check below proves that a failed call clears the
    // output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    const std::wstring key = L"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32";
    reg.SetValue(key, L"", L"/nonexistent/libnothing.so");
    // The failures come in the order of the steps: no registered class, then a library that cannot
    // be loaded, then one that loads but offers no class objects.
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
    reg.SetValue(key, L"", L"libm.so.6");  // loads, but is no COM server
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_ERRORINDLL);
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(Runtime, GlobalInterfaceTableKeepsAndHandsOutInterfaces) {
    ComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                               git.ReleaseAndGetVoid()),
              S_OK);
    ComPtr<IUnknown> obj;
    ASSERT_EQ(qn::CreateComInstance<CTestValue>(nullptr, IID_IUnknown, obj.ReleaseAndGetVoid(), 3), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(obj.Get(), IID_IUnknown, &cookie), S_OK);
    // After this the table's reference is the one thing keeping the object alive.
    obj.Reset();
    EXPECT_EQ(TestObjectsAlive(), 1) << "the table holds a reference";
    ComPtr<ITestValue> v;
    ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, QN_IID(ITestValue), v.ReleaseAndGetVoid()), S_OK);
    EXPECT_EQ(v->Value(), 3);
    // The fetched pointer is a reference of its own. It must go before the revoke for the count to
    // reach 0 at the end.
    v.Reset();
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    EXPECT_EQ(TestObjectsAlive(), 0);
}

TEST(ThreadLocale, SystemDefaultIsTheCLocale) {
    LCID old = GetThreadLocale();
    EXPECT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), LOCALE_SYSTEM_DEFAULT);
    EXPECT_FALSE(SetThreadLocale(0x407));
    // The locale belongs to the thread, which later tests share.
    SetThreadLocale(old);
}

}  // namespace
