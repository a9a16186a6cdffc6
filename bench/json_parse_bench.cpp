// The parser for outside data on a wide object: 80,000 members (a marks file of a large portfolio).
//
// BM_ParseWideObject: json::parse, which keeps member order, against nlohmann's unordered parser
// (nlohmann::json, a balanced tree per object) on the same text, BM_UnorderedBaseline. Counter
// "x_unordered" is the ratio measured in the same run; it stays near 1 where the ordered map's own
// insertion (a linear search per member) was quadratic. BM_ParseNarrowObjects shows the cost on many
// small entries against the same baseline.
#include "core/json.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray wideObject(int members)
{
    QByteArray out = "{";
    for (int i = 0; i < members; ++i)
        out += (i ? ",\"" : "\"") + QByteArray::number(i * 7919) + "\":{\"mark\":\"present\"}";
    return out + "}";
}

QByteArray narrowObjects(int count)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i)
        out += QByteArray(i ? "," : "") + R"({"id":")" + QByteArray::number(i) +
               R"(","latin":"Acer rubrum","fields":{"5":"Tree","6":"Deciduous","7":"Eastern North America"}})";
    return out + "]";
}

const QByteArray& wide()
{
    static const QByteArray text = wideObject(80000);
    return text;
}

const QByteArray& narrow()
{
    static const QByteArray text = narrowObjects(20000);
    return text;
}

std::size_t parseOrdered(const QByteArray& text)
{
    return json::parse(text).size();
}
std::size_t parseUnordered(const QByteArray& text)
{
    return nlohmann::json::parse(text.constBegin(), text.constEnd()).size();
}

void BM_UnorderedBaseline(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseUnordered(wide()));
}
BENCHMARK(BM_UnorderedBaseline)->Unit(benchmark::kMillisecond);

void BM_ParseWideObject(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseOrdered(wide()));
    state.counters["x_unordered"] =
        bestSeconds([] { return parseOrdered(wide()); }) / bestSeconds([] { return parseUnordered(wide()); });
}
BENCHMARK(BM_ParseWideObject)->Unit(benchmark::kMillisecond);

void BM_ParseNarrowObjects(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseOrdered(narrow()));
    state.counters["x_unordered"] =
        bestSeconds([] { return parseOrdered(narrow()); }) / bestSeconds([] { return parseUnordered(narrow()); });
}
BENCHMARK(BM_ParseNarrowObjects)->Unit(benchmark::kMillisecond);

} // namespace
