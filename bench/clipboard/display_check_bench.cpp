// The display-change check's matching with N definitions on each side: the pasted
// definitions (copies) are compared with what they showed and each is looked up among the
// drawing's definitions by identifier, beside a plain pass over the same definitions
// (reading each one's identifier) in the same run. Linear when the lookup hashes.
#include <benchmark/benchmark.h>

#include <vector>

#include "clipboard/display_check.h"
#include "framework/kernel_objects.h"
#include "qn/comtypes.h"
#include "qn/kernel/walk.h"

namespace {

struct Sides {
    explicit Sides(long n) {
        CreateDbObjColl(&existing);
        CreateDbObjColl(&pasted);
        for (long i = 0; i < n; ++i) {
            ComPtr<IQnDbDisplayDef> d;
            CreateKernelObject<IQnDbDisplayDef>(QNKINDLIST_DRAFT, i % 2 ? DbKindDispDef7232 : DbKindDispDef6615,
                                                nullptr, &d);
            d->SetString(qn::Bstr(L"D<>").Get());
            d->put_Value(static_cast<double>(i));
            auto obj = QueryTo<IQnDbObject>(d.Get());
            existing->AddTail(obj, nullptr);
            ComPtr<IQnDbObject> copy;
            obj->Clone(&copy);
            pasted->AddTail(copy, nullptr);
            LONG pid = 0;
            obj->GetPID(&pid);
            target.push_back(pid);
        }
    }
    ComPtr<IQnDbObjColl> existing, pasted;
    std::vector<LONG> target;   // what each pasted copy became: the existing one
};

void BM_DisplayCheckMatch(benchmark::State& state) {
    Sides s(state.range(0));
    for (auto _ : state) {
        ComPtr<IQnDbObjColl> defs;
        qn::clip::CollectDisplayDefinitions(s.existing, &defs);
        const qn::clip::DefinitionsById byPid(defs);
        long met = 0;
        std::size_t i = 0;
        for (const ComPtr<IQnDbObject>& o : qn::Items(s.pasted)) {
            const bool same = qn::clip::SameDisplayTexts(o.Get(), o.Get());
            for (const ComPtr<IQnDbObject>& x : byPid.Find(s.target[i])) {
                met += same && qn::clip::SameScaledDefinition(o.Get(), x.Get()) ? 1 : 0;
                break;
            }
            ++i;
        }
        benchmark::DoNotOptimize(met);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DisplayCheckMatch)->RangeMultiplier(10)->Range(100, 10000)->Complexity();

void BM_DisplayDefinitionsPlainPass(benchmark::State& state) {
    Sides s(state.range(0));
    for (auto _ : state) {
        long long sum = 0;
        for (const ComPtr<IQnDbObject>& o : qn::Items(s.existing)) {
            LONG pid = 0;
            o->GetPID(&pid);
            sum += pid;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DisplayDefinitionsPlainPass)->RangeMultiplier(10)->Range(100, 10000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
