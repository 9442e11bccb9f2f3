// Kernel benchmarks: adding entities in one transaction, undo and redo, save and load,
// the status walk; each reports its time per object beside a plain std::vector walk
// over the same number of objects measured in the same run (save and load also beside a
// plain serialisation of the same data into memory and back). Named things (blocks,
// layers, sheets, named values) made and opened report theirs beside a plain hash-map
// insert of the same names.
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"
#include "qn/os/storage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Plain {
    double x0, y0, x1, y1;
    unsigned status;
};

// ns per element of a plain vector walk that reads every element's status.
double VectorWalkNs(size_t n) {
    std::vector<Plain> v(n, Plain{0, 0, 1, 1, 0x40000000u});
    auto t0 = std::chrono::steady_clock::now();
    unsigned long live = 0;
    for (int rep = 0; rep < 5; ++rep)
        for (auto& p : v) live += (p.status & 0x40000000u) ? 1 : 0;
    benchmark::DoNotOptimize(live);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / (5.0 * static_cast<double>(n));
}

// A two-point polyline at x (its points from (x, 0) to (x, 1)), p a point to reuse.
ComPtr<IQnDbObject> NewLine(IQnClassFactoryList* f, IXYZ* p, double x) {
    ComPtr<IUnknown> e;
    f->CreateDbObject(DbKindPolyline, nullptr, &e);
    auto pl = QueryTo<IQnPolyline>(e.Get());
    p->PutXYZ(x, 0, 0);
    pl->AddVertex(p, 0);
    p->PutXYZ(x, 1, 0);
    pl->AddVertex(p, 0);
    return QueryTo<IQnDbObject>(e.Get());
}

struct Drawing {
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnDbDraft> db;
    ComPtr<IQnSession> session;
    ComPtr<IQnOperationStack> stack;
    ComPtr<IQnClassFactoryList> f;
    Drawing() {
        qn::kernel::GetServer(&server);
        server->CreateDocument(nullptr, &doc);
        ComPtr<IQnDataBase> base;
        doc->GetDataBase(&base);
        db = QueryTo<IQnDbDraft>(base.Get());
        doc->GetSession(&session);
        session->GetOperationStack(&stack);
        f.Attach(CQnGlobalData::GetQCFL());
    }
    ~Drawing() {
        f = nullptr;
        stack = nullptr;
        session = nullptr;
        db = nullptr;
        if (server) server->CloseDocument(doc);
        doc = nullptr;
        server = nullptr;
        qn::kernel::ResetServer();
    }
    ComPtr<IQnDbObjColl> Make(size_t n) {
        ComPtr<IUnknown> u;
        f->CreateDbObject(DbKindObjColl, nullptr, &u);
        auto coll = QueryTo<IQnDbObjColl>(u.Get());
        ComPtr<IUnknown> pu;
        f->CreateSupportObject(SupportKindPoint, nullptr, &pu);
        auto p = QueryTo<IXYZ>(pu.Get());
        for (size_t i = 0; i < n; ++i) coll->AddTail(NewLine(f, p, static_cast<double>(i)), nullptr);
        return coll;
    }
    void AddAll(IQnDbObjColl* coll) {
        ComPtr<IQnTransaction> t;
        session->CreateTransaction(&t);
        t->Begin(0);
        t->AddDbObjects(coll, 0);
        t->Commit(0);
    }
    ComPtr<IQnDbObjMgr> Space() {
        ComPtr<IQnDbPaper> p;
        db->GetCurPaper(&p);
        ComPtr<IQnDbBlockDef> d;
        p->get_SpaceBlock(&d);
        return QueryTo<IQnDbObjMgr>(d.Get());
    }
};

void Report(benchmark::State& st, size_t n) {
    // Seconds per object (printed with an SI prefix, e.g. "95n" = 95 ns).
    st.counters["per_obj"] = benchmark::Counter(static_cast<double>(n),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
    st.counters["vector_per_obj"] = VectorWalkNs(n) * 1e-9;
}

void BM_AddInOneTransaction(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    for (auto _ : st) {
        st.PauseTiming();
        {
            Drawing d;
            auto coll = d.Make(n);
            st.ResumeTiming();
            d.AddAll(coll);
            st.PauseTiming();
        }
        st.ResumeTiming();
    }
    Report(st, n);
}

void BM_UndoRedo(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    Drawing d;
    d.AddAll(d.Make(n));
    for (auto _ : st) {
        d.stack->Undo();
        d.stack->Do();
    }
    Report(st, n);
}

// The content of one of the benchmark's polylines as plain values: the record header,
// the attributes and the vertices, as the native file holds them.
struct PlainEntity {
    std::uint32_t kind, tag, ref, status;
    std::int32_t pid;
    std::uint32_t layer, lineType;
    std::int32_t color, widthFlag;
    double width, ltScale;
    std::vector<double> xyzb;   // x, y, z and bulge of each vertex
    bool closed;
};

// ns per element of a plain serialisation of n such entities into one memory buffer and
// back into new values (each with its own vertex vector, as objects hold theirs).
double PlainSerialisationNs(size_t n) {
    std::vector<PlainEntity> in(n);
    for (size_t i = 0; i < n; ++i)
        in[i] = {124, 7, 1, 0x40000000u, static_cast<std::int32_t>(i), 1, 2, -1, 0, 0.0, 1.0,
                 {double(i), 0, 0, 0, double(i), 1, 0, 0}, false};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buf;
    auto put = [&](const void* p, size_t k) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        buf.insert(buf.end(), b, b + k);
    };
    for (const PlainEntity& e : in) {
        put(&e.kind, 4), put(&e.tag, 4), put(&e.ref, 4), put(&e.status, 4), put(&e.pid, 4);
        std::uint32_t len = 4 * 4 + 8 * 2 + 4 + static_cast<std::uint32_t>(e.xyzb.size() * 8) + 1;
        put(&len, 4);
        put(&e.layer, 4), put(&e.lineType, 4), put(&e.color, 4), put(&e.width, 8), put(&e.widthFlag, 4);
        put(&e.ltScale, 8);
        std::uint32_t count = static_cast<std::uint32_t>(e.xyzb.size() / 4);
        put(&count, 4);
        put(e.xyzb.data(), e.xyzb.size() * 8);
        std::uint8_t closed = e.closed;
        put(&closed, 1);
    }
    std::vector<PlainEntity> out(n);
    size_t at = 0;
    auto get = [&](void* p, size_t k) {
        std::memcpy(p, buf.data() + at, k);
        at += k;
    };
    for (PlainEntity& e : out) {
        std::uint32_t len = 0, count = 0;
        get(&e.kind, 4), get(&e.tag, 4), get(&e.ref, 4), get(&e.status, 4), get(&e.pid, 4), get(&len, 4);
        get(&e.layer, 4), get(&e.lineType, 4), get(&e.color, 4), get(&e.width, 8), get(&e.widthFlag, 4);
        get(&e.ltScale, 8);
        get(&count, 4);
        e.xyzb.resize(count * 4);
        get(e.xyzb.data(), count * 32);
        std::uint8_t closed = 0;
        get(&closed, 1);
        e.closed = closed != 0;
    }
    benchmark::DoNotOptimize(out.data());
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
}

// Save of the drawing into a memory storage and load into a new database (its release
// included), beside the plain serialisation of the same data.
void BM_SaveLoadMemory(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    Drawing d;
    d.AddAll(d.Make(n));
    using Clock = std::chrono::steady_clock;
    double save = 0, load = 0, release = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        ComPtr<IStorage> stg;
        qn::os::CreateMemoryStorage(&stg);
        d.db->SaveToStorage(stg);
        auto t1 = Clock::now();
        ComPtr<IUnknown> u;
        d.f->CreateDbObject(DbKindDraftDatabase, nullptr, &u);
        auto other = QueryTo<IQnDataBase>(u.Get());
        if (FAILED(other->LoadFromStorage(stg))) st.SkipWithError("load failed");
        auto t2 = Clock::now();
        other = nullptr;
        u = nullptr;
        auto t3 = Clock::now();
        save += std::chrono::duration<double>(t1 - t0).count();
        load += std::chrono::duration<double>(t2 - t1).count();
        release += std::chrono::duration<double>(t3 - t2).count();
    }
    Report(st, n);
    // The parts: save, load, and the release of the loaded drawing.
    const double per = static_cast<double>(n) * static_cast<double>(st.iterations());
    st.counters["save_per_obj"] = save / per;
    st.counters["load_per_obj"] = load / per;
    st.counters["free_per_obj"] = release / per;
    st.counters["plain_per_obj"] = PlainSerialisationNs(n) * 1e-9;
}

void BM_StatusWalk(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    Drawing d;
    d.AddAll(d.Make(n));
    auto space = d.Space();
    for (auto _ : st) {
        POSITION p = nullptr;
        space->GetHeadStatusPosition(QNSTATUS_LIVE, &p);
        long count = 0;
        while (p) {
            IQnDbObject* o = nullptr;
            space->GetStatusNext(&p, QNSTATUS_LIVE, &o);
            o->Release();
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    Report(st, n);
}

// Retrieve of every object by identifier, then Find and RemoveItem of every object of
// the space in a scrambled order: each must stay constant per object.
void BM_RetrieveFindRemove(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    for (auto _ : st) {
        st.PauseTiming();
        {
            Drawing d;
            auto coll = d.Make(n);
            d.AddAll(coll);
            std::vector<ComPtr<IQnDbObject>> objs;
            std::vector<LONG> pids;
            POSITION p = nullptr;
            coll->GetHeadPosition(&p);
            while (p) {
                ComPtr<IQnDbObject> o;
                coll->GetNext(&p, &o);
                LONG pid = 0;
                o->GetPID(&pid);
                pids.push_back(pid);
                objs.push_back(o);
            }
            for (size_t i = 0; i + 1 < objs.size(); i += 2) std::swap(objs[i], objs[objs.size() - 1 - i]);
            auto space = d.Space();
            st.ResumeTiming();
            long found = 0;
            for (LONG pid : pids) {
                ComPtr<IQnDbObject> o;
                if (d.db->Retrieve(pid, &o) == S_OK) ++found;
            }
            for (auto& o : objs) {
                POSITION at = nullptr;
                if (space->Find(o, &at) == S_OK) ++found;
                space->RemoveItem(o);
            }
            benchmark::DoNotOptimize(found);
            if (found != static_cast<long>(2 * n)) st.SkipWithError("objects not found");
            st.PauseTiming();
        }
        st.ResumeTiming();
    }
    Report(st, n);
}

// The host's modify of a sheet holding every entity (a rename through a clone: the space
// block is copied, then merged back member by member), its undo and its redo.
void BM_ModifySheetUndoRedo(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    Drawing d;
    d.AddAll(d.Make(n));
    ComPtr<IQnDbPaper> paper;
    d.db->GetCurPaper(&paper);
    int round = 0;
    for (auto _ : st) {
        ComPtr<IQnDbObject> copy;
        paper->Clone(&copy);
        std::wstring name = L"sheet" + std::to_wstring(++round);
        QueryTo<IQnDbPaper>(copy.Get())->put_Name(qn::Bstr(name).Get());
        ComPtr<IQnTransaction> t;
        d.session->CreateTransaction(&t);
        t->Begin(0);
        t->ModifyDbObject(copy, QueryTo<IQnDbObject>(paper.Get()), 0);
        t->Commit(0);
        d.stack->Undo();
        d.stack->Do();
    }
    LONG count = 0;
    d.Space()->GetCount(&count);
    if (count != static_cast<LONG>(n)) st.SkipWithError("the sheet's members changed");
    Report(st, n);
}

// A drawing of its own holding n two-point polylines on its layer "0" in its model space.
ComPtr<IQnDbDraft> MakeSource(IQnClassFactoryList* f, size_t n) {
    ComPtr<IUnknown> u;
    f->CreateDbObject(DbKindDraftDatabase, nullptr, &u);
    auto src = QueryTo<IQnDbDraft>(u.Get());
    src->Init();
    ComPtr<IQnDbPaper> model;
    src->GetModelPaper(&model);
    ComPtr<IQnDbBlockDef> def;
    model->get_SpaceBlock(&def);
    auto space = QueryTo<IQnDbObjMgr>(def.Get());
    ComPtr<IQnAttribData> att;
    src->GetCurAttData(&att);
    ComPtr<IUnknown> pu;
    f->CreateSupportObject(SupportKindPoint, nullptr, &pu);
    auto p = QueryTo<IXYZ>(pu.Get());
    for (size_t i = 0; i < n; ++i) {
        auto o = NewLine(f, p, static_cast<double>(i));
        QueryTo<IQnDbEntity>(o.Get())->SetAttData(att);
        o->SetStatus(QNSTATUS_LIVE);
        space->AddTail(o, nullptr);
    }
    return src;
}

// The merge of a drawing of n entities into a document (one transaction), beside the
// kernel's own add of n such entities in one transaction measured in the same round:
// per_obj is the merge's, add_per_obj the add's, merge_vs_add their ratio.
void BM_MergeBesideAdd(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    double addNs = 0, mergeNs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        {
            Drawing d;
            auto coll = d.Make(n);
            auto t0 = std::chrono::steady_clock::now();
            d.AddAll(coll);
            addNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        }
        {
            Drawing d;
            auto src = MakeSource(d.f, n);
            ComPtr<IUnknown> u;
            d.f->CreateDbObject(DbKindOptMerge, nullptr, &u);
            auto op = QueryTo<IQnDbOptMerge>(u.Get());
            op->put_DataBase(d.db);
            op->SetSourceDataBase(src);
            op->put_ContentOnly(VARIANT_TRUE);
            ComPtr<IQnTransaction> t;
            d.session->CreateTransaction(&t);
            st.ResumeTiming();
            auto t0 = std::chrono::steady_clock::now();
            t->Begin(0);
            t->AddOperation(op, 0);
            t->Commit(0);
            mergeNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            st.PauseTiming();
            LONG live = 0;
            d.Space()->GetStatusCount(QNSTATUS_LIVE, &live);
            if (live != static_cast<LONG>(n)) st.SkipWithError("the merge did not bring every entity");
        }
        st.ResumeTiming();
    }
    const double rounds = static_cast<double>(st.iterations());
    Report(st, n);
    st.counters["add_per_obj"] = addNs / rounds / static_cast<double>(n) * 1e-9;
    st.counters["merge_vs_add"] = mergeNs / addNs;
}

// ---------------------------------------------------------------------------
// Named things: blocks, layers, sheets and named values made one by one the way a script
// makes them (looked up by name first, then added through the add operation), and a
// drawing of them opened (loaded, then every one looked up by name). Each is linear: its
// time per name is printed beside a plain hash-map insert of the same names (folded as
// the kernel folds them) measured in the same run.
enum Named { kBlocks, kLayers, kSheets, kValues };

std::wstring NameOf(size_t i) { return L"Name " + std::to_wstring(i); }

double HashInsertNs(size_t n) {
    auto t0 = std::chrono::steady_clock::now();
    std::unordered_map<std::wstring, size_t> m;
    for (size_t i = 0; i < n; ++i) {
        std::wstring k = NameOf(i);
        for (wchar_t& c : k) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        m.emplace(std::move(k), i);
    }
    benchmark::DoNotOptimize(m.size());
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
}

// Makes the named things of one kind in a drawing, and finds them again.
struct NamedMaker {
    Drawing& d;
    Named what;
    ComPtr<IQnDbObjMgr> table;
    ComPtr<IQnDbObject> carrier;   // the named values' entity
    qn::Bstr owner{L"bench"};
    NamedMaker(Drawing& drawing, Named w) : d(drawing), what(w) {
        if (what == kBlocks) d.db->GetBlockDefMgr(&table);
        if (what == kLayers) d.db->GetLayerMgr(&table);
        if (what == kSheets) d.db->GetPaperMgr(&table);
        if (what == kValues) {
            ComPtr<IUnknown> u;
            d.f->CreateDbObject(DbKindPolyline, nullptr, &u);
            carrier = QueryTo<IQnDbObject>(u.Get());
            Add(carrier, d.Space());
        }
    }
    void Add(IQnDbObject* o, IQnDbObjMgr* container) {
        ComPtr<IUnknown> u;
        d.f->CreateDbObject(DbKindOptAdd, nullptr, &u);
        auto op = QueryTo<IQnDbOptAdd>(u.Get());
        op->SetContainer(container);
        op->SetObject(o);
        op->put_DataBase(d.db);
        op->Do();
    }
    ComPtr<IQnDbObject> Find(const qn::Bstr& name, IQnDbDraft* in) {
        ComPtr<IQnDbObject> o;
        if (what == kValues) {
            ComPtr<IQnDbObjMgr> space;
            ComPtr<IQnDbPaper> p;
            in->GetCurPaper(&p);
            ComPtr<IQnDbBlockDef> def;
            p->get_SpaceBlock(&def);
            ComPtr<IQnDbObject> c;
            QueryTo<IQnDbObjMgr>(def.Get())->GetHead(&c);
            c->GetExtDataObj(owner.Get(), name.Get(), &o);
            return o;
        }
        ComPtr<IQnDbObjMgr> t;
        if (what == kBlocks) in->GetBlockDefMgr(&t);
        if (what == kLayers) in->GetLayerMgr(&t);
        if (what == kSheets) in->GetPaperMgr(&t);
        t->FindByName(name.Get(), &o);
        return o;
    }
    void Make(size_t i) {
        const qn::Bstr name(NameOf(i));
        if (Find(name, d.db)) return;
        ComPtr<IUnknown> u;
        if (what == kValues) {
            d.f->CreateDbObject(DbKindNamedData, nullptr, &u);
            auto v = QueryTo<IQnNamedValue>(u.Get());
            v->put_Owner(owner.Get());
            v->put_Name(name.Get());
            v->put_Kind(static_cast<LONG>(i));
            carrier->AddExtDataObj(QueryTo<IQnDbObject>(u.Get()));
            return;
        }
        const LONG kind = what == kBlocks ? DbKindBlockDef : what == kLayers ? DbKindLayer : DbKindPaper;
        d.f->CreateDbObject(kind, nullptr, &u);
        auto o = QueryTo<IQnDbObject>(u.Get());
        if (auto b = QueryTo<IQnDbBlockDef>(o.Get())) b->put_Name(name.Get());
        if (auto l = QueryTo<IQnLayer>(o.Get())) l->put_Name(name.Get());
        if (auto p = QueryTo<IQnDbPaper>(o.Get())) {
            p->Init();
            p->put_Name(name.Get());
        }
        Add(o, table);
        if (auto p = QueryTo<IQnDbPaper>(o.Get())) d.db->SetCurPaper(p);
    }
};

void ReportNames(benchmark::State& st, size_t n) {
    st.counters["per_name"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
    st.counters["hashmap_per_name"] = HashInsertNs(n) * 1e-9;
}

void BM_CreateNamed(benchmark::State& st) {
    const auto what = static_cast<Named>(st.range(0));
    const auto n = static_cast<size_t>(st.range(1));
    for (auto _ : st) {
        st.PauseTiming();
        {
            Drawing d;
            NamedMaker m(d, what);
            st.ResumeTiming();
            for (size_t i = 0; i < n; ++i) m.Make(i);
            st.PauseTiming();
        }
        st.ResumeTiming();
    }
    ReportNames(st, n);
}

void BM_OpenNamed(benchmark::State& st) {
    const auto what = static_cast<Named>(st.range(0));
    const auto n = static_cast<size_t>(st.range(1));
    Drawing d;
    NamedMaker m(d, what);
    for (size_t i = 0; i < n; ++i) m.Make(i);
    // Opened with the model sheet current (where the named values' carrier is).
    ComPtr<IQnDbPaper> model;
    d.db->GetModelPaper(&model);
    d.db->SetCurPaper(model);
    ComPtr<IStorage> stg;
    qn::os::CreateMemoryStorage(&stg);
    d.db->SaveToStorage(stg);
    std::vector<qn::Bstr> names;
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) names.emplace_back(NameOf(i));
    for (auto _ : st) {
        ComPtr<IUnknown> u;
        d.f->CreateDbObject(DbKindDraftDatabase, nullptr, &u);
        auto other = QueryTo<IQnDbDraft>(u.Get());
        if (FAILED(other->LoadFromStorage(stg))) st.SkipWithError("load failed");
        size_t found = 0;
        for (const qn::Bstr& name : names)
            if (m.Find(name, other)) ++found;
        if (found != n) st.SkipWithError("a name was not found");
        st.PauseTiming();
        other = nullptr;
        u = nullptr;
        st.ResumeTiming();
    }
    ReportNames(st, n);
}

void NamedArgs(benchmark::internal::Benchmark* b) {
    for (int what : {kBlocks, kLayers, kSheets, kValues})
        for (int n : {10000, 100000}) b->Args({what, n});
    b->ArgNames({"what", "n"});
}

}  // namespace

BENCHMARK(BM_CreateNamed)->Apply(NamedArgs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenNamed)->Apply(NamedArgs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MergeBesideAdd)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ModifySheetUndoRedo)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RetrieveFindRemove)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AddInOneTransaction)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_UndoRedo)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveLoadMemory)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StatusWalk)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
