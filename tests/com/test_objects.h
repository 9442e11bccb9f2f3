// Small COM classes used by the COM tests; they lock this test binary's own module.
#pragma once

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

// A minimal outer object for aggregation: holds the inner's IUnknown and forwards the
// inner's interfaces.
class COuter final : public qn::ComObjectRoot, public IUnknown {
public:
    QN_BEGIN_INTERFACE_MAP(COuter)
        QN_INTERFACE_ENTRY(IUnknown)
    QN_END_INTERFACE_MAP()
    ULONG AddRef() override { return InternalAddRef(); }
    ULONG Release() override {
        ULONG r = InternalRelease();
        if (r == 0) {
            ref_ = kDestructionGuard;
            IUnknown* inner = inner_;
            inner_ = nullptr;
            if (inner) inner->Release();
            delete this;
        }
        return r;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return inner_ ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    using IUnknown::QueryInterface;
    IUnknown* inner_ = nullptr;
    LONG Refs() const { return ref_.load(); }
};
