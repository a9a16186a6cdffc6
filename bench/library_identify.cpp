// identify over 30,000 generated plants with a five-trait selection, against one pass over the same
// plants' trait lists that only checks each recorded value of the selected traits. BM_Identify
// reports its time relative to that pass as the counter "x_pass".
#include "library/matcher.h"
#include "sample_library.h"
#include "support/test_support.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

constexpr int PlantCount = 30000;

const QList<Plant>& plants()
{
    static const QList<Plant> list = [] {
        loadReferenceAssets();
        return generateSamplePlants(PlantCount, 77);
    }();
    return list;
}

const Traits& selection()
{
    static const Traits five = [] {
        Traits t = Traits::empty();
        t.set(QStringLiteral("Leaf arrangement"), {QStringLiteral("Opposite")});
        t.set(QStringLiteral("Leaf margin"), {QStringLiteral("Serrated")});
        t.set(QStringLiteral("Flower color"), {QStringLiteral("White"), QStringLiteral("Pink")});
        t.set(QStringLiteral("Fruit type"), {QStringLiteral("Drupe")});
        t.set(QStringLiteral("Light"), {QStringLiteral("Full sun")});
        return t;
    }();
    return five;
}

int traitPass()
{
    const Traits& selected = selection();
    int agreeing = 0;
    for (const Plant& p : plants())
        for (int t = 0; t < Traits::Count; ++t)
            if (!selected.at(t).isEmpty())
                for (const QString& v : p.traits.at(t))
                    agreeing += selected.at(t).contains(v) ? 1 : 0;
    return agreeing;
}

void BM_TraitPassBaseline(benchmark::State& state)
{
    plants();
    for (auto _ : state)
        benchmark::DoNotOptimize(traitPass());
}
BENCHMARK(BM_TraitPassBaseline)->Unit(benchmark::kMillisecond);

void BM_Identify(benchmark::State& state)
{
    plants();
    auto run = [] { return identify(plants(), selection()).size(); };
    for (auto _ : state)
        benchmark::DoNotOptimize(run());
    if (run() != 4)
        state.SkipWithError("fewer than four results");
    state.counters["x_pass"] = bestSeconds(run) / bestSeconds(traitPass);
}
BENCHMARK(BM_Identify)->Unit(benchmark::kMillisecond);

} // namespace
