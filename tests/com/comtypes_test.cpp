/*
 * Tests the owning wrappers qn::Bstr and qn::Variant, the borrowed-string helpers and
 * qn::ComGuard. The wrapper tests follow a value through copying, detaching and adopting, and
 * check that ownership moves exactly once: a copy has its own string or reference, Detach leaves
 * the source empty, and Adopt takes over without copying. Null and empty strings must stay
 * distinct throughout.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "qn/comtypes.h"
#include "test_objects.h"

namespace {

TEST(OwnedBstr, KeepsNullAndEmptyApartAndFillsOutParameters) {
    qn::Bstr none;
    qn::Bstr empty(std::wstring_view(L""));
    EXPECT_TRUE(none.IsNull());
    ASSERT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.Length(), 0u);

    // The length is given because the text holds a NUL: measured as a C string it would end after
    // "a" with length 1 instead of 3.
    qn::Bstr copy(std::wstring_view(L"a\0b", 3));
    EXPECT_EQ(copy.Length(), 3u);
    qn::Bstr second = copy;
    EXPECT_NE(second.Get(), copy.Get());
    EXPECT_EQ(second.Str(), std::wstring(L"a\0b", 3));

    auto fill = [](BSTR* out) {
        *out = SysAllocString(L"filled");
        return S_OK;
    };
    ASSERT_EQ(fill(copy.Out()), S_OK);  // the old text is freed (leak check)
    EXPECT_EQ(copy.Str(), L"filled");
    // Detach gives up the string without freeing it, so the caller owns it until Adopt takes it
    // over. Skipping the Adopt would leak it.
    BSTR handed = copy.Detach();
    EXPECT_TRUE(copy.IsNull());
    qn::Bstr back = qn::Bstr::Adopt(handed);
    EXPECT_EQ(back.View(), L"filled");

    EXPECT_EQ(qn::Bstr::CopyOut(L"x", nullptr), E_POINTER);
    BSTR out = nullptr;
    ASSERT_EQ(qn::Bstr::CopyOut(L"xy", &out), S_OK);
    EXPECT_EQ(qn::Bstr::Adopt(out).Str(), L"xy");
    EXPECT_EQ(qn::ToWString(nullptr), L"");
}

TEST(OwnedBstr, CopiesAndViewsBorrowedStrings) {
    EXPECT_TRUE(qn::Bstr::Copy(nullptr).IsNull());
    qn::Bstr empty(std::wstring_view(L""));
    qn::Bstr emptyCopy = qn::Bstr::Copy(empty.Get());
    ASSERT_FALSE(emptyCopy.IsNull());
    EXPECT_EQ(emptyCopy.Length(), 0u);

    qn::Bstr text(std::wstring_view(L"a\0b", 3));
    qn::Bstr copy = qn::Bstr::Copy(text.Get());
    EXPECT_NE(copy.Get(), text.Get());
    EXPECT_EQ(copy.View(), std::wstring_view(L"a\0b", 3));
    EXPECT_EQ(qn::BstrView(text.Get()).size(), 3u);
    EXPECT_TRUE(qn::BstrView(nullptr).empty());
    EXPECT_EQ(qn::ToWString(text.Get()), std::wstring(L"a\0b", 3));
}

TEST(OwnedVariant, ClearsCopiesAndHandsOnItsValue) {
    ComPtr<ITestValue> obj;
    ASSERT_EQ(qn::CreateComInstance<CTestValue>(nullptr, QN_IID(ITestValue), obj.ReleaseAndGetVoid()), S_OK);
    {
        qn::Variant unk = qn::Variant::FromUnknown(obj.Get());
        qn::Variant copy = unk;
        EXPECT_EQ(copy.Type(), VT_UNKNOWN);
        EXPECT_EQ(copy->punkVal, unk->punkVal);
    }
    // Both references were released again.
    EXPECT_EQ(obj->AddRef(), 2u);
    obj->Release();

    qn::Variant s = qn::Variant::FromString(L"text");
    qn::Variant t = s;
    EXPECT_NE(t->bstrVal, s->bstrVal);
    VARIANT raw;
    VariantInit(&raw);
    t.Detach(&raw);
    EXPECT_EQ(t.Type(), VT_EMPTY);
    EXPECT_STREQ(raw.bstrVal, L"text");
    qn::Variant back = qn::Variant::Adopt(raw);
    // Adopt empties its source, so a later clear of raw could not free the string a second time.
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(back.Type(), VT_BSTR);
    EXPECT_EQ(qn::Variant::FromLong(7)->lVal, 7);
    EXPECT_EQ(qn::Variant::FromBool(true)->boolVal, VARIANT_TRUE);
}

// Exceptions must not cross a COM boundary. Only bad_alloc maps to E_OUTOFMEMORY; other
// exceptions, even a thrown int, become E_FAIL. A callable that returns nothing counts as S_OK,
// and a returned HRESULT such as S_FALSE passes through.
TEST(ComGuard, TurnsExceptionsIntoResults) {
    EXPECT_EQ(qn::ComGuard([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(qn::ComGuard([]() -> HRESULT { throw std::runtime_error("x"); }), E_FAIL);
    EXPECT_EQ(qn::ComGuard([] { throw 3; }), E_FAIL);
    EXPECT_EQ(qn::ComGuard([] {}), S_OK);
    EXPECT_EQ(qn::ComGuard([] { return S_FALSE; }), S_FALSE);
}

}  // namespace
