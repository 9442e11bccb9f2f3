// Shared fixture of the kernel tests: a document on the process's server, objects made
// through the class-factory list (the test main checks that no kernel object outlives a
// test).
#pragma once

#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kt {

template <class I>
ComPtr<I> Db(LONG kind) {
    ComPtr<IQnClassFactoryList> f;
    f.Attach(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    EXPECT_EQ(f->CreateDbObject(kind, nullptr, &u), S_OK) << kind;
    return QueryTo<I>(u.Get());
}
template <class I>
ComPtr<I> Support(LONG kind) {
    ComPtr<IQnClassFactoryList> f;
    f.Attach(CQnGlobalData::GetQCFL());
    ComPtr<IUnknown> u;
    EXPECT_EQ(f->CreateSupportObject(kind, nullptr, &u), S_OK) << kind;
    return QueryTo<I>(u.Get());
}

inline ComPtr<IXYZ> Pt(double x, double y, double z = 0) {
    auto p = Support<IXYZ>(SupportKindPoint);
    p->PutXYZ(x, y, z);
    return p;
}

inline ComPtr<IQnDbEntity> Line(double x0, double y0, double x1, double y1) {
    auto e = Db<IQnDbEntity>(DbKindPolyline);
    auto pl = QueryTo<IQnPolyline>(e.Get());
    pl->AddVertex(Pt(x0, y0), 0);
    pl->AddVertex(Pt(x1, y1), 0);
    return e;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qn::kernel::GetServer(&server), S_OK);
        ASSERT_EQ(server->CreateDocument(nullptr, &doc), S_OK);
        ComPtr<IQnDataBase> base;
        doc->GetDataBase(&base);
        db = QueryTo<IQnDbDraft>(base.Get());
        ASSERT_TRUE(db);
        doc->GetSession(&session);
        session->GetOperationStack(&stack);
    }
    void TearDown() override {
        stack = nullptr;
        session = nullptr;
        db = nullptr;
        doc = nullptr;
        server = nullptr;
        qn::kernel::ResetServer();
    }
    // The current space's manager (the top of the operation path).
    ComPtr<IQnDbObjMgr> Space() {
        ComPtr<IQnOptPath> path;
        db->GetOptPath(&path);
        ComPtr<IQnDbObject> top;
        path->Top(&top);
        auto ref = QueryTo<IQnDbBlockRef>(top.Get());
        ComPtr<IQnDbBlockDef> def;
        ref->get_BlockDef(&def);
        return QueryTo<IQnDbObjMgr>(def.Get());
    }
    LONG Live(IQnDbObjColl* c) {
        LONG n = 0;
        c->GetStatusCount(QNSTATUS_LIVE, &n);
        return n;
    }
    LONG Count(LONG type) {
        LONG n = -1;
        stack->GetOperationCount(type, &n);
        return n;
    }
    ComPtr<IQnTransaction> Begin() {
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        return t;
    }
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnDbDraft> db;
    ComPtr<IQnSession> session;
    ComPtr<IQnOperationStack> stack;
};

}  // namespace kt
