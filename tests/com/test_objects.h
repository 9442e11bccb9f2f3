// Small COM classes used by the COM tests; they lock this test binary's own module.
#pragma once

#include <atomic>
#include <stdexcept>

#include "qn/comobj.h"

struct ITestValue : IUnknown {
    virtual int Value() = 0;
};
QN_DEFINE_IID(ITestValue, "{B1E2C3D4-1111-4A2B-9C3D-0123456789AB}")

struct ITestOther : IUnknown {
    virtual int Other() = 0;
};
QN_DEFINE_IID(ITestOther, "{B1E2C3D4-2222-4A2B-9C3D-0123456789AB}")

// Live instances of the test classes, so that tests see destruction.
inline int& TestObjectsAlive() {
    static int n = 0;
    return n;
}

class CTestValue : public qn::ComObjectRoot, public ITestValue, public ITestOther {
public:
    explicit CTestValue(int v = 7, HRESULT finalHr = S_OK) : value_(v), finalHr_(finalHr) { ++TestObjectsAlive(); }
    ~CTestValue() { --TestObjectsAlive(); }
    QN_BEGIN_INTERFACE_MAP(CTestValue)
        QN_INTERFACE_ENTRY(ITestValue)
        QN_INTERFACE_ENTRY(ITestOther)
    QN_END_INTERFACE_MAP()
    HRESULT FinalConstruct() {
        if (finalHr_ == E_ABORT) throw std::runtime_error("final construct");
        return finalHr_;
    }
    int Value() override { return value_; }
    int Other() override { return -value_; }

private:
    int value_;
    HRESULT finalHr_;
};

class CThrowingCtor : public qn::ComObjectRoot, public ITestValue {
public:
    CThrowingCtor() { throw std::bad_alloc(); }
    QN_BEGIN_INTERFACE_MAP(CThrowingCtor)
        QN_INTERFACE_ENTRY(ITestValue)
    QN_END_INTERFACE_MAP()
    int Value() override { return 0; }
};

// Objects of a live counter of their own (LiveCountPolicy): they lock no module. ITestOther
// is answered through a function entry, and only while `other` is set.
inline std::atomic<long> g_countedAlive{0};
class CCounted : public qn::ComObjectRootEx<qn::LiveCountPolicy<g_countedAlive>>, public ITestValue, public ITestOther {
public:
    QN_BEGIN_INTERFACE_MAP(CCounted)
        QN_INTERFACE_ENTRY(ITestValue)
        QN_INTERFACE_ENTRY_FUNC(QN_IID(ITestOther), QueryOther)
    QN_END_INTERFACE_MAP()
    HRESULT QueryOther(REFIID, void** ppv) {
        if (!other) return S_FALSE;
        auto* o = static_cast<ITestOther*>(this);
        o->AddRef();
        *ppv = o;
        return S_OK;
    }
    int Value() override { return 1; }
    int Other() override { return 2; }
    bool other = false;
};

// A minimal outer object for aggregation: holds the inner's IUnknown and forwards the
// inner's interfaces. It locks nothing, so that the tests see the inner's lock alone.
// Made as new qn::ComObject<COuter>.
class COuter : public qn::ComObjectRootEx<qn::NoLockPolicy>, public IUnknown {
public:
    QN_BEGIN_INTERFACE_MAP(COuter)
        QN_INTERFACE_ENTRY(IUnknown)
        QN_INTERFACE_ENTRY_FUNC_BLIND(QueryInner)
    QN_END_INTERFACE_MAP()
    HRESULT QueryInner(REFIID riid, void** ppv) { return inner_ ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE; }
    void FinalRelease() {
        IUnknown* inner = inner_;
        inner_ = nullptr;
        if (inner) inner->Release();
    }
    IUnknown* inner_ = nullptr;
    LONG Refs() const { return RefCount(); }
};
