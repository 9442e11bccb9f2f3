/*
 * Exercises the life of COM objects made by qn::CreateComInstance and of factories made by
 * qn::CreateCachedClassFactory: reference counts, identity, aggregation and clean-up after a
 * failed creation. The tests share two process-wide numbers, the module lock count and
 * TestObjectsAlive, and read them before and after releasing what they made. Several checks expect
 * an absolute 0, so a test that leaves a reference behind also upsets the tests that run after it.
 * Raw pointers stand where the result of Release matters, ComPtr elsewhere.
 */
#include <gtest/gtest.h>

#include "qn/testing/live_counters.h"
#include "test_objects.h"

namespace {

// Runs during static initialisation, so both counters are registered before the first test starts.
// The braces in long{...} make a narrowing conversion a compile error.
const bool kCountersRegistered = [] {
    qn::testing::RegisterLiveCounter("test binary module lock count", [] { return long{qn::ThisModule().GetLockCount()}; });
    qn::testing::RegisterLiveCounter("test objects alive", [] { return long{TestObjectsAlive()}; });
    return true;
}();

TEST(ComObject, PlainObjectLocksTheModuleForItsLife) {
    ASSERT_TRUE(kCountersRegistered);
    LONG before = qn::ThisModule().GetLockCount();
    // Kept raw so that the last Release can be checked for 0. That works only if the second
    // interface, which counts on the same object, is reset first.
    ITestValue* v = nullptr;
    ASSERT_EQ(qn::CreateComInstance<CTestValue>(nullptr, QN_IID(ITestValue), reinterpret_cast<void**>(&v), 5), S_OK);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), before + 1);
    EXPECT_EQ(v->Value(), 5);
    ComPtr<ITestOther> other = QueryTo<ITestOther>(v);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Other(), -5);
    // Identity: IUnknown from either interface is the same pointer.
    EXPECT_EQ(QueryTo<IUnknown>(v).Get(), QueryTo<IUnknown>(other.Get()).Get());
    other.Reset();
    EXPECT_EQ(v->Release(), 0u);
    EXPECT_EQ(TestObjectsAlive(), 0);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), before);
}

TEST(ComObject, CreatorFailuresDestroyTheObject) {
    // A non-null start value proves that the failed call itself wrote null to the out-parameter.
    // The extra arguments after &p reach the object: E_FAIL comes back unchanged, while E_ABORT
    // provokes an exception that is reported as E_OUTOFMEMORY.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(qn::CreateComInstance<CTestValue>(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(qn::CreateComInstance<CTestValue>(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(qn::CreateComInstance<CTestValue>(nullptr, IID_IUnknown, &p, 1, E_FAIL), E_FAIL);
    EXPECT_EQ(qn::CreateComInstance<CTestValue>(nullptr, IID_IUnknown, &p, 1, E_ABORT), E_OUTOFMEMORY)
        << "an exception in FinalConstruct";
    EXPECT_EQ(qn::CreateComInstance<CThrowingCtor>(nullptr, IID_IUnknown, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(TestObjectsAlive(), 0);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), 0);
}

TEST(ComObject, AggregatedObjectDelegatesToItsOuter) {
    // A new ComObject has no reference yet, so AddRef brings the count to 1. The later checks
    // build on that: 2 with v held, 3 with o as well, and 0 from the final Release once both are
    // reset.
    auto* outer = new qn::ComObject<COuter>;
    outer->AddRef();
    // With an outer object only IUnknown may be asked.
    void* p = nullptr;
    EXPECT_EQ(qn::CreateComInstance<CTestValue>(outer, QN_IID(ITestValue), &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // The inner's own IUnknown goes straight into the outer's field, through which the outer
    // answers for ITestValue below.
    ASSERT_EQ(qn::CreateComInstance<CTestValue>(outer, IID_IUnknown, reinterpret_cast<void**>(&outer->inner_), 9), S_OK);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), 1);  // the aggregate (the test outer locks nothing)

    // The inner's own IUnknown is not the outer's.
    EXPECT_NE(static_cast<IUnknown*>(outer), outer->inner_);
    ComPtr<ITestValue> v = QueryTo<ITestValue>(static_cast<IUnknown*>(outer));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Value(), 9);
    EXPECT_EQ(outer->Refs(), 2) << "the inner interface must count on the outer object";
    // IUnknown asked of an inner interface is the outer's identity.
    EXPECT_EQ(QueryTo<IUnknown>(v.Get()).Get(), static_cast<IUnknown*>(outer));
    ComPtr<ITestOther> o = QueryTo<ITestOther>(v.Get());
    ASSERT_TRUE(o);
    EXPECT_EQ(outer->Refs(), 3);
    o.Reset();
    v.Reset();
    EXPECT_EQ(outer->Release(), 0u);
    EXPECT_EQ(TestObjectsAlive(), 0);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), 0);
}

// The creator that the factories below call. It passes no constructor value, so its objects carry
// the default, which the factory test sees as 7.
HRESULT CreateTestValue(IUnknown* outer, REFIID riid, void** ppv) {
    return qn::CreateComInstance<CTestValue>(outer, riid, ppv);
}

TEST(ClassFactory, CachedFactoryHoldsNoLockForTheCacheReference) {
    IUnknown* cache = nullptr;
    ASSERT_EQ(qn::CreateCachedClassFactory(&CreateTestValue, IID_IUnknown, reinterpret_cast<void**>(&cache)), S_OK);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), 0) << "the cache's own reference locks nothing";
    {
        // The lock follows the step from one reference to two, not the number of references: the
        // cache alone gives 0, f gives 1, and f2 leaves it at 1. The created object then adds its
        // own lock for 2, and after its release LockServer(TRUE) brings the count from 1 to 2
        // again.
        ComPtr<IClassFactory> f = QueryTo<IClassFactory>(cache);
        ASSERT_TRUE(f);
        EXPECT_EQ(qn::ThisModule().GetLockCount(), 1) << "a reference handed out locks the module";
        ComPtr<IClassFactory> f2 = f;
        EXPECT_EQ(qn::ThisModule().GetLockCount(), 1);

        ComPtr<ITestValue> v;
        EXPECT_EQ(f->CreateInstance(nullptr, QN_IID(ITestValue), nullptr), E_POINTER);
        // The cache serves merely as some non-null outer. Asking for anything but IUnknown with an
        // outer is refused before aggregation matters.
        EXPECT_EQ(f->CreateInstance(cache, QN_IID(ITestValue), v.ReleaseAndGetVoid()), CLASS_E_NOAGGREGATION);
        ASSERT_EQ(f->CreateInstance(nullptr, QN_IID(ITestValue), v.ReleaseAndGetVoid()), S_OK);
        EXPECT_EQ(v->Value(), 7);
        EXPECT_EQ(qn::ThisModule().GetLockCount(), 2);
        v.Reset();

        EXPECT_EQ(f->LockServer(TRUE), S_OK);
        EXPECT_EQ(qn::ThisModule().GetLockCount(), 2);
        EXPECT_EQ(f->LockServer(FALSE), S_OK);
    }
    EXPECT_EQ(qn::ThisModule().GetLockCount(), 0);
    EXPECT_EQ(cache->Release(), 0u);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), 0);
}

TEST(ClassFactory, CachedFactoryAskedForAnInterfaceItLacksIsDestroyedOnce) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(qn::CreateCachedClassFactory(&CreateTestValue, QN_IID(ITestValue), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(qn::CreateCachedClassFactory(&CreateTestValue, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), 0);
}

TEST(ComObject, LiveCountPolicyCountsInItsCounterAndLocksNoModule) {
    auto* c = new qn::ComObject<CCounted>;
    // The ComPtr owns the object and c only borrows it to reach its fields. After the last Reset c
    // dangles, so the final check reads the global counter instead.
    ComPtr<ITestValue> v(c);
    EXPECT_EQ(g_countedAlive.load(), 1);
    EXPECT_EQ(qn::ThisModule().GetLockCount(), 0);
    // A function entry that answers S_FALSE lets the map go on (and finds nothing here).
    EXPECT_FALSE(QueryTo<ITestOther>(v.Get()));
    c->other = true;
    ComPtr<ITestOther> o = QueryTo<ITestOther>(v.Get());
    ASSERT_TRUE(o);
    EXPECT_EQ(o->Other(), 2);
    EXPECT_EQ(c->RefCount(), 2);
    o.Reset();
    v.Reset();
    EXPECT_EQ(g_countedAlive.load(), 0);
}

}  // namespace
