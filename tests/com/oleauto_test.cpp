/*
 * Tests the automation types BSTR, VARIANT and SAFEARRAY, mainly for who owns what. Putting an
 * element into an array or copying a VARIANT duplicates strings and nested arrays and adds a
 * reference to interfaces, so source and copy are freed separately. Where COM objects take part,
 * the test drops its own reference last and then expects TestObjectsAlive to be 0, which catches
 * both lost and surplus releases. Locked arrays must refuse destruction and replacement.
 */
#include <gtest/gtest.h>

#include "qn/oleauto.h"
#include "test_objects.h"

namespace {

TEST(Bstr, NullAndEmptyDifferAndLengthIsStored) {
    BSTR empty = SysAllocString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    BSTR withNull = SysAllocStringLen(L"a\0b", 3);
    EXPECT_EQ(SysStringLen(withNull), 3u);
    EXPECT_EQ(withNull[3], L'\0');
    BSTR ab = SysAllocString(L"AB");
    // The order agrees with plain character codes: "A" (65) comes before "a" (97), so the first
    // character already decides. With 1 as the last argument case is ignored, and "AB" equals
    // "ab".
    EXPECT_EQ(VarBstrCmp(ab, withNull, 0, 0), VARCMP_LT);
    EXPECT_EQ(VarBstrCmp(nullptr, empty, 0, 0), VARCMP_EQ);
    BSTR lower = SysAllocString(L"ab");
    EXPECT_EQ(VarBstrCmp(ab, lower, 0, 1), VARCMP_EQ);
    EXPECT_EQ(VarBstrCmp(ab, lower, 0, 0), VARCMP_LT);
    for (BSTR b : {empty, withNull, ab, lower}) SysFreeString(b);
    SysFreeString(nullptr);
}

TEST(Variant, CopyDuplicatesStringsAndAddsReferences) {
    ComPtr<ITestValue> obj;
    ASSERT_EQ(qn::CreateComInstance<CTestValue>(nullptr, QN_IID(ITestValue), obj.ReleaseAndGetVoid()), S_OK);
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(L"text");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_STREQ(b.bstrVal, L"text");
    VariantClear(&a);

    a.vt = VT_UNKNOWN;
    a.punkVal = obj.Get();
    // VariantClear releases the pointer it finds, so a must own a reference of its own. Without
    // this call, clearing a would take away the one that obj holds.
    obj->AddRef();
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);  // clears the old BSTR of b first
    EXPECT_EQ(b.vt, VT_UNKNOWN);
    VariantClear(&a);
    VariantClear(&b);
    EXPECT_EQ(b.vt, VT_EMPTY);
    obj.Reset();
    EXPECT_EQ(TestObjectsAlive(), 0) << "a reference was lost or leaked";
}

TEST(SafeArray, VartypeAndFeaturesPerElementType) {
    // Expected element size and feature flags for a new vector of each listed type. Interface
    // arrays carry FADF_HAVEIID in place of FADF_HAVEVARTYPE, and the loop derives from that flag
    // whether SafeArrayGetIID should succeed.
    struct Case {
        VARTYPE vt;
        ULONG size;
        USHORT features;
    } cases[] = {
        {VT_I2, 2, FADF_HAVEVARTYPE},          {VT_I4, 4, FADF_HAVEVARTYPE},
        {VT_R8, 8, FADF_HAVEVARTYPE},          {VT_BOOL, 2, FADF_HAVEVARTYPE},
        {VT_BSTR, sizeof(BSTR), FADF_BSTR | FADF_HAVEVARTYPE},
        {VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN | FADF_HAVEIID},
        {VT_DISPATCH, sizeof(void*), FADF_DISPATCH | FADF_HAVEIID},
        {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT | FADF_HAVEVARTYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        SAFEARRAY* sa = SafeArrayCreateVector(c.vt, 0, 3);
        ASSERT_NE(sa, nullptr);
        EXPECT_EQ(SafeArrayGetElemsize(sa), c.size);
        EXPECT_EQ(sa->fFeatures, c.features);
        VARTYPE vt = 0;
        EXPECT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        GUID iid{};
        EXPECT_EQ(SUCCEEDED(SafeArrayGetIID(sa, &iid)), (c.features & FADF_HAVEIID) != 0);
        EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
    }
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    // An IUnknown array marked as a dispatch array reports VT_DISPATCH.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    sa->fFeatures = static_cast<USHORT>(sa->fFeatures | FADF_DISPATCH);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
    EXPECT_EQ(vt, VT_DISPATCH);
    // Puts back the flags that creation gave, so that the array is destroyed as the IUnknown array
    // it is.
    sa->fFeatures = FADF_UNKNOWN | FADF_HAVEIID;
    SafeArrayDestroy(sa);
}

TEST(SafeArray, BoundsAndElementAccessInTwoDimensions) {
    // A bound is an element count followed by a lower bound, and the upper bound is lower + count
    // - 1: 1 + 2 - 1 = 2 and -1 + 3 - 1 = 1.
    SAFEARRAYBOUND b[2] = {{2, 1}, {3, -1}};  // leftmost 1..2, rightmost -1..1
    SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, b);
    ASSERT_NE(sa, nullptr);
    LONG lo, hi;
    EXPECT_EQ(SafeArrayGetDim(sa), 2u);
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
    SafeArrayGetLBound(sa, 2, &lo);
    SafeArrayGetUBound(sa, 2, &hi);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(SafeArrayGetLBound(sa, 3, &lo), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(sa, 0, &lo), DISP_E_BADINDEX);
    for (LONG i = 1; i <= 2; ++i)
        for (LONG j = -1; j <= 1; ++j) {
            LONG idx[2] = {j, i};  // rightmost dimension first
            // Gives a different value in each cell, so a mixed-up index shows: i = 2, j = 1 stores
            // 21, while i = 1, j = -1 stores 9.
            LONG v = i * 10 + j;
            ASSERT_EQ(SafeArrayPutElement(sa, idx, &v), S_OK);
        }
    LONG idx[2] = {1, 2};
    LONG v = 0;
    EXPECT_EQ(SafeArrayGetElement(sa, idx, &v), S_OK);
    EXPECT_EQ(v, 21);
    // The first entry is the rightmost index, whose range ends at 1, so 2 is just outside. The
    // second entry is still valid.
    LONG outside[2] = {2, 2};
    EXPECT_EQ(SafeArrayGetElement(sa, outside, &v), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(sa, outside, &v), DISP_E_BADINDEX);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
    EXPECT_EQ(static_cast<LONG*>(data)[5], 21);  // last element: (2, 1)
    // SafeArrayAccessData took a lock, so destruction is refused and the array stays intact.
    // SafeArrayUnaccessData drops that lock, a further unlock has nothing to undo and fails, and
    // only then does destruction succeed.
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(sa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, StringAndInterfaceElementsAreCopiedAndReleased) {
    ComPtr<IUnknown> obj;
    ASSERT_EQ(qn::CreateComInstance<CTestValue>(nullptr, IID_IUnknown, obj.ReleaseAndGetVoid()), S_OK);
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    SAFEARRAY* units = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    BSTR s = SysAllocString(L"sheet");
    LONG i0 = 0, i1 = 1;
    // Strings and interfaces are passed as the pointer itself, not as its address, unlike the LONG
    // elements in the previous test.
    ASSERT_EQ(SafeArrayPutElement(strings, &i0, s), S_OK);
    ASSERT_EQ(SafeArrayPutElement(units, &i1, obj.Get()), S_OK);
    SysFreeString(s);  // the array holds its own copy

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(strings, &copy), S_OK);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(copy, &i0, &got), S_OK);
    EXPECT_STREQ(got, L"sheet");
    SysFreeString(got);
    SafeArrayDestroy(copy);

    ASSERT_EQ(SafeArrayCopy(units, &copy), S_OK);
    IUnknown* u = nullptr;
    ASSERT_EQ(SafeArrayGetElement(copy, &i1, &u), S_OK);
    EXPECT_EQ(u, obj.Get());
    // SafeArrayGetElement hands out a reference that the caller owns, just as the string read
    // above had to be freed by the caller.
    u->Release();
    SafeArrayDestroy(copy);
    SafeArrayDestroy(strings);
    SafeArrayDestroy(units);
    obj.Reset();
    EXPECT_EQ(TestObjectsAlive(), 0) << "array elements were not released";
}

TEST(SafeArray, VariantHoldsAndClearsAnArray) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    VARIANT c;
    VariantInit(&c);
    ASSERT_EQ(VariantCopy(&c, &v), S_OK);
    // Different arrays, so both clears below are needed and neither frees the other's data.
    EXPECT_NE(c.parray, v.parray);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(VariantClear(&c), S_OK);
}

TEST(SafeArray, CopiesKeepNullAndEmptyStringsApartAndNestedArraysDeep) {
    ComPtr<IUnknown> obj;
    ASSERT_EQ(qn::CreateComInstance<CTestValue>(nullptr, IID_IUnknown, obj.ReleaseAndGetVoid()), S_OK);
    // A VARIANT array: a null BSTR, an empty BSTR, an interface and a nested array of interfaces.
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    ASSERT_NE(outer, nullptr);
    VARIANT e;
    VariantInit(&e);
    LONG i = 0;
    e.vt = VT_BSTR;
    // A null string is a valid VT_BSTR value and owns nothing, so e can be reused below without
    // clearing it.
    e.bstrVal = nullptr;
    ASSERT_EQ(SafeArrayPutElement(outer, &i, &e), S_OK);
    e.bstrVal = SysAllocString(L"");
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(outer, &i, &e), S_OK);
    VariantClear(&e);
    e.vt = VT_UNKNOWN;
    e.punkVal = obj.Get();  // borrowed: PutElement adds its own reference
    i = 2;
    ASSERT_EQ(SafeArrayPutElement(outer, &i, &e), S_OK);
    // Overwrites the borrowed interface pointer without VariantClear, which would release a
    // reference that e never took.
    e.vt = VT_ARRAY | VT_UNKNOWN;
    // The lower bound is 5 with one element, so 5 is the only valid index, and a copy has to cope
    // with a range that does not begin at 0.
    e.parray = SafeArrayCreateVector(VT_UNKNOWN, 5, 1);
    LONG j = 5;
    ASSERT_EQ(SafeArrayPutElement(e.parray, &j, obj.Get()), S_OK);
    i = 3;
    ASSERT_EQ(SafeArrayPutElement(outer, &i, &e), S_OK);
    // The variant e still owns this array. Were it freed before the comparison, its address could
    // be reused and the check would mean nothing.
    SAFEARRAY* inner = e.parray;  // kept alive until compared below

    VARIANT v, c;
    VariantInit(&v);
    VariantInit(&c);
    v.vt = VT_ARRAY | VT_VARIANT;
    // From here v owns the outer array, and clearing v destroys it, so there is no separate
    // SafeArrayDestroy for it.
    v.parray = outer;
    ASSERT_EQ(VariantCopy(&c, &v), S_OK);
    EXPECT_NE(c.parray, outer);
    VARIANT got;
    for (LONG k = 0; k < 4; ++k) {
        ASSERT_EQ(SafeArrayGetElement(c.parray, &k, &got), S_OK);
        switch (k) {
        case 0: EXPECT_EQ(got.bstrVal, nullptr) << "a null string stays null"; break;
        case 1:
            ASSERT_NE(got.bstrVal, nullptr) << "an empty string stays a string";
            EXPECT_EQ(SysStringLen(got.bstrVal), 0u);
            break;
        case 2: EXPECT_EQ(got.punkVal, obj.Get()); break;
        case 3:
            EXPECT_EQ(got.vt, VT_ARRAY | VT_UNKNOWN);
            EXPECT_NE(got.parray, inner) << "a nested array is copied, not shared";
            break;
        }
        // The element read is an independent copy with its own string, reference or nested array,
        // so it is cleared in each round.
        VariantClear(&got);
    }
    VariantClear(&e);

    // A locked array is neither destroyed nor overwritten, and stays usable.
    SAFEARRAY* held = c.parray;
    ASSERT_EQ(SafeArrayLock(held), S_OK);
    // Copying into c would first have to destroy the array it holds. The lock forbids that, so the
    // call fails and c keeps its old pointer. VariantClear fails in the same way until the lock is
    // dropped.
    EXPECT_EQ(VariantCopy(&c, &v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(c.parray, held);
    EXPECT_EQ(VariantClear(&c), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(c.parray, held);
    ASSERT_EQ(SafeArrayUnlock(held), S_OK);
    EXPECT_EQ(VariantClear(&c), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);
    obj.Reset();
    EXPECT_EQ(TestObjectsAlive(), 0) << "a reference was lost or leaked";
}

}  // namespace
