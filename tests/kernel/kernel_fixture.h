// Shared fixture of the kernel tests: a document on the process's server, objects made
// through the class-factory list (the test main checks that no kernel object outlives a
// test).
#pragma once

#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/os/storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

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

// The index'th member of a collection (null out of range), and how many it holds.
inline ComPtr<IQnDbObject> At(IQnDbObjColl* c, LONG i) {
    POSITION p = nullptr;
    c->FindIndex(i, &p);
    ComPtr<IQnDbObject> o;
    if (p) c->GetAt(p, &o);
    return o;
}
inline LONG CountAll(IQnDbObjColl* c) {
    LONG n = 0;
    c->GetCount(&n);
    return n;
}
inline bool IsLive(IUnknown* o) {
    VARIANT_BOOL v = VARIANT_FALSE;
    QueryTo<IQnDbObject>(o)->JudgeStatus(QNSTATUS_LIVE, &v);
    return v != VARIANT_FALSE;
}
// Appends the object, live, straight into a collection or manager (no undo step).
template <class I>
ComPtr<I> Put(IQnDbObjColl* into, const ComPtr<I>& obj) {
    auto o = QueryTo<IQnDbObject>(obj.Get());
    o->SetStatus(QNSTATUS_LIVE);
    EXPECT_EQ(into->AddTail(o, nullptr), S_OK);
    return obj;
}
// A sheet's space block as the manager of its entities, and a sheet by name.
inline ComPtr<IQnDbObjMgr> SheetSpace(IQnDbPaper* paper) {
    ComPtr<IQnDbBlockDef> def;
    paper->get_SpaceBlock(&def);
    return QueryTo<IQnDbObjMgr>(def.Get());
}
inline ComPtr<IQnDbPaper> SheetNamed(IQnDbDraft* d, const wchar_t* name) {
    ComPtr<IQnDbObjMgr> papers;
    d->GetPaperMgr(&papers);
    ComPtr<IQnDbObject> o;
    papers->FindByName(qn::Bstr(name).Get(), &o);
    return QueryTo<IQnDbPaper>(o.Get());
}

// The drawing as its native file holds it (every live object, the current settings):
// two drawings with the same bytes are the same drawing.
inline std::string DrawingBytes(IQnDataBase* db) {
    ComPtr<IStorage> stg;
    EXPECT_EQ(qn::os::CreateMemoryStorage(&stg), S_OK);
    EXPECT_EQ(db->SaveToStorage(stg), S_OK);
    std::string all;
    for (const wchar_t* name : {L"QnHeader", L"QnObjects", L"QnSettings"}) {
        ComPtr<IStream> s;
        EXPECT_EQ(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s), S_OK);
        if (!s) continue;
        ULARGE_INTEGER size{};
        s->GetSize(&size);
        std::string part(static_cast<std::size_t>(size.QuadPart), '\0');
        ULONG got = 0;
        if (!part.empty()) s->Read(part.data(), static_cast<ULONG>(part.size()), &got);
        all += part;
    }
    return all;
}

// The bytes of a stream of a storage, and a stream written anew.
inline std::vector<std::uint8_t> StreamBytes(IStorage* stg, const wchar_t* name) {
    ComPtr<IStream> st;
    EXPECT_EQ(stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &st), S_OK);
    std::vector<std::uint8_t> d;
    if (st) qn::os::ReadWholeStream(st, &d);
    return d;
}
inline void WriteStreamBytes(IStorage* stg, const wchar_t* name, const std::vector<std::uint8_t>& d) {
    ComPtr<IStream> st;
    EXPECT_EQ(stg->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &st), S_OK);
    ULONG w = 0;
    if (st) st->Write(d.data(), static_cast<ULONG>(d.size()), &w);
}
inline std::uint32_t U32At(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void PutU32At(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A sheet record as a file before version 4 holds it: without the icon-at-origin flag
// and the place of the current coordinate system, the 8 bytes before the space block's
// reference (the last u32 of the payload). The record (24 bytes of head, then the
// payload) is changed in place.
inline void SheetRecordBeforeVersion4(std::vector<std::uint8_t>& record) {
    ASSERT_GE(record.size(), 24u + 12u);
    record.erase(record.end() - 12, record.end() - 4);
    PutU32At(&record[20], static_cast<std::uint32_t>(record.size() - 24));
}
// The objects stream of a file of this version as an earlier one holds it (sheet records
// without what version 4 added to them).
inline std::vector<std::uint8_t> ObjectsBeforeVersion4(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at + 24 <= body.size();) {
        const std::size_t size = 24 + U32At(&body[at + 20]);
        std::vector<std::uint8_t> r(body.begin() + static_cast<std::ptrdiff_t>(at),
                                    body.begin() + static_cast<std::ptrdiff_t>(at + size));
        if (U32At(&r[0]) == static_cast<std::uint32_t>(DbKindPaper)) SheetRecordBeforeVersion4(r);
        out.insert(out.end(), r.begin(), r.end());
        at += size;
    }
    return out;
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
