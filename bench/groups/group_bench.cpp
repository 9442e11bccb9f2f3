// Groups on the real kernel: n groups of 10 members each and one group of 10 n members
// (n = 10^3 and 10^4; at 10^4 that is 10^4 groups of 10 and one of 10^5), every member a
// line of the model. Measured: the create command's split of a pick by the groups that
// hold it, the manager's find (the groups holding a picked object) and the manager's
// apply (working copies compared with their groups, one renamed, recorded and undone),
// each beside a plain pass of hash-set lookups over the same memberships, so that a
// quadratic walk would show as time per member growing with n.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "group_model.h"
#include "qn/comtypes.h"
#include "qn/kernel/kernel.h"

using namespace qn::groups;

namespace {

struct Drawing {
    ComPtr<IQnServer> server;
    ComPtr<IQnDocument> doc;
    ComPtr<IQnSession> session;
    ComPtr<IQnDbDraft> draft;
    std::vector<ComPtr<IQnDbObject>> lines;
    // The memberships as plain data: the members of each group, in group order.
    std::vector<std::vector<IQnDbObject*>> members;

    explicit Drawing(std::size_t groups) {
        qn::kernel::GetServer(&server);
        if (server) server->CreateDocument(nullptr, &doc);
        ComPtr<IQnDataBase> db;
        if (doc) {
            doc->GetDataBase(&db);
            doc->GetSession(&session);
        }
        draft = db.As<IQnDbDraft>();
        if (!draft) return;
        auto cfl = ComPtr<IQnClassFactoryList>::Adopt(CQnGlobalData::GetQCFL());
        ComPtr<IQnDbPaper> paper;
        draft->GetCurPaper(&paper);
        ComPtr<IQnDbBlockDef> block;
        paper->get_SpaceBlock(&block);
        auto space = QueryTo<IQnDbObjMgr>(block.Get());
        const std::size_t count = 10 * groups;
        lines.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            ComPtr<IUnknown> u;
            cfl->CreateDbObject(DbKindPolyline, nullptr, &u);
            auto o = QueryTo<IQnDbObject>(u.Get());
            o->SetStatus(QNSTATUS_LIVE);
            space->AddTail(o, nullptr);
            lines.push_back(o);
        }
        auto mgr = GroupManager(draft);
        auto add = [&](std::size_t from, std::size_t n, const wchar_t* name) {
            auto g = NewGroup();
            auto coll = NewObjectCollection();
            std::vector<IQnDbObject*>& list = members.emplace_back();
            for (std::size_t i = from; i < from + n; ++i) {
                coll->AddTail(lines[i], nullptr);
                list.push_back(lines[i].Get());
            }
            g->put_Members(coll);
            g->put_Name(qn::Bstr(name).Get());
            auto o = QueryTo<IQnDbObject>(g.Get());
            o->SetStatus(QNSTATUS_LIVE);
            mgr->AddTail(o, nullptr);
        };
        for (std::size_t g = 0; g < groups; ++g) add(10 * g, 10, L"G");
        add(0, count, L"ALL");
    }
    ~Drawing() {
        lines.clear();
        draft = nullptr;
        session = nullptr;
        if (server && doc) server->CloseDocument(doc);
        doc = nullptr;
        server = nullptr;
        qn::kernel::ResetServer();
    }
    bool ok() const { return draft && session; }
    std::size_t Memberships() const {
        std::size_t n = 0;
        for (const auto& m : members) n += m.size();
        return n;
    }
    // Every 100th line, as a pick.
    ComPtr<IQnDbObjColl> Pick() const {
        auto coll = NewObjectCollection();
        for (std::size_t i = 0; i < lines.size(); i += 100) coll->AddTail(lines[i], nullptr);
        return coll;
    }
};

void Counters(benchmark::State& state, const Drawing& d) {
    state.counters["groups"] = static_cast<double>(d.members.size());
    state.counters["memberships"] = static_cast<double>(d.Memberships());
    state.counters["per_membership"] = benchmark::Counter(
        static_cast<double>(d.Memberships()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(static_cast<benchmark::IterationCount>(d.Memberships()));
}

// The baseline of the split: the groups of each member in one hash map, then the picked
// objects looked up, and the groups they touch and the free ones counted.
void BM_Split_HashBaseline(benchmark::State& state) {
    Drawing d(static_cast<std::size_t>(state.range(0)));
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
    std::vector<IQnDbObject*> picked;
    for (std::size_t i = 0; i < d.lines.size(); i += 100) picked.push_back(d.lines[i].Get());
    for (auto _ : state) {
        std::unordered_map<IQnDbObject*, std::vector<std::size_t>> groupsOf;
        for (std::size_t g = 0; g < d.members.size(); ++g)
            for (IQnDbObject* m : d.members[g]) groupsOf[m].push_back(g);
        std::unordered_set<std::size_t> touched;
        std::size_t free = 0;
        for (IQnDbObject* p : picked) {
            auto it = groupsOf.find(p);
            if (it == groupsOf.end()) ++free;
            else touched.insert(it->second.begin(), it->second.end());
        }
        benchmark::DoNotOptimize(touched.size() + free);
    }
    Counters(state, d);
}
void BM_Split_Kernel(benchmark::State& state) {
    Drawing d(static_cast<std::size_t>(state.range(0)));
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
    auto picked = d.Pick();
    for (auto _ : state) {
        PickSplit split = SplitPickedByGroups(d.draft, picked);
        benchmark::DoNotOptimize(split);
        if (!split.AllGrouped()) state.SkipWithError("the pick should lie in groups only");
    }
    Counters(state, d);
}

// Find: every group asked whether it holds the picked object.
void BM_Find_HashBaseline(benchmark::State& state) {
    Drawing d(static_cast<std::size_t>(state.range(0)));
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
    IQnDbObject* wanted = d.lines[d.lines.size() / 2].Get();
    for (auto _ : state) {
        std::size_t holding = 0;
        for (const auto& m : d.members) {
            std::unordered_set<IQnDbObject*> set(m.begin(), m.end());
            holding += set.count(wanted);
        }
        benchmark::DoNotOptimize(holding);
    }
    Counters(state, d);
}
void BM_Find_Manager(benchmark::State& state) {
    Drawing d(static_cast<std::size_t>(state.range(0)));
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
    WorkingMap map = LoadWorkingCopies(d.draft);
    auto picked = NewObjectCollection();
    picked->AddTail(d.lines[d.lines.size() / 2], nullptr);
    for (auto _ : state) {
        auto names = NamesOfGroupsHolding(map, picked);
        if (names.size() != 2) state.SkipWithError("the object lies in two groups");
        benchmark::DoNotOptimize(names);
    }
    Counters(state, d);
}

// Apply: each working copy compared with its group (same members in the same order),
// the groups kept looked up.
void BM_Apply_HashBaseline(benchmark::State& state) {
    Drawing d(static_cast<std::size_t>(state.range(0)));
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
    const auto copies = d.members;
    for (auto _ : state) {
        std::unordered_set<const void*> kept;
        for (const auto& m : copies) kept.insert(&m);
        std::size_t changed = 0;
        for (std::size_t g = 0; g < d.members.size(); ++g)
            changed += kept.count(&copies[g]) && d.members[g] != copies[g];
        benchmark::DoNotOptimize(changed);
    }
    Counters(state, d);
}
void BM_Apply_Manager(benchmark::State& state) {
    Drawing d(static_cast<std::size_t>(state.range(0)));
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
    WorkingMap map = LoadWorkingCopies(d.draft);
    map.Entries().front().copy->put_Name(qn::Bstr(L"RENAMED").Get());
    ComPtr<IQnOperationStack> stack;
    d.session->GetOperationStack(&stack);
    for (auto _ : state) {
        const auto steps = PlanManagerApply(d.draft, map);
        ComPtr<IQnTransaction> t;
        d.session->CreateTransaction(&t);
        t->Begin(0);
        for (const ApplyStep& s : steps)
            if (auto op = ChangeGroupOperation(d.draft, s.group, s.copy)) t->AddOperation(op, 0);
        t->Commit(0);
        state.PauseTiming();
        if (steps.size() != 1) state.SkipWithError("one group changed");
        stack->Undo();
        stack->Clear();
        state.ResumeTiming();
    }
    Counters(state, d);
}

// Loading the working copies (every group copied) as the manager's first run does.
void BM_LoadWorkingCopies(benchmark::State& state) {
    Drawing d(static_cast<std::size_t>(state.range(0)));
    if (!d.ok()) return state.SkipWithError("no kernel drawing");
    for (auto _ : state) {
        WorkingMap map = LoadWorkingCopies(d.draft);
        benchmark::DoNotOptimize(map.Size());
    }
    Counters(state, d);
}

#define QN_GROUP_BENCH(name) BENCHMARK(name)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
QN_GROUP_BENCH(BM_Split_HashBaseline);
QN_GROUP_BENCH(BM_Split_Kernel);
QN_GROUP_BENCH(BM_Find_HashBaseline);
QN_GROUP_BENCH(BM_Find_Manager);
QN_GROUP_BENCH(BM_Apply_HashBaseline);
QN_GROUP_BENCH(BM_Apply_Manager);
QN_GROUP_BENCH(BM_LoadWorkingCopies);

}  // namespace

BENCHMARK_MAIN();
