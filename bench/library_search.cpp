// One keystroke of library search over 30,000 generated entries (filtering the prepared texts and
// grouping the result), against a plain case-insensitive substring scan over the same texts. The
// keystroke benchmarks report their time relative to that scan as the counter "x_scan".
// A further benchmark drives the real library tab (search field, model reset, row layout) offscreen.
#include "library/library_index.h"
#include "library/library_tab.h"
#include "sample_library.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

constexpr int EntryCount = 30000;

const QList<Plant>& plants()
{
    static const QList<Plant> list = [] {
        loadReferenceAssets();
        return generateSamplePlants(EntryCount, 2025);
    }();
    return list;
}

const LibraryIndex& index()
{
    static const LibraryIndex prepared(plants());
    return prepared;
}

// What a user types, one keystroke at a time: a name, a word of the descriptions, a research source.
const QStringList& keystrokes()
{
    static const QStringList list = {"m",           "ma",   "map",   "mapl",     "maple", "o",          "op",
                                     "opp",         "oppo", "oppos", "e",        "ev",    "eve",        "everg",
                                     "evergreen g", "mi",   "miss",  "missouri", "zz",    "Acer rubrum"};
    return list;
}

// The baseline: every entry's texts checked with a case-insensitive substring search.
int scanCount(const QString& typed)
{
    const QString query = typed.trimmed();
    int found = 0;
    for (const Plant& p : plants()) {
        bool hit = query.isEmpty() || p.latin.contains(query, Qt::CaseInsensitive) ||
                   p.common.contains(query, Qt::CaseInsensitive);
        for (auto it = p.fields.begin(); !hit && it != p.fields.end(); ++it)
            hit = it->second.contains(query, Qt::CaseInsensitive);
        for (int t = 0; !hit && t < Traits::Count; ++t)
            for (const QString& v : p.traits.at(t))
                hit = hit || v.contains(query, Qt::CaseInsensitive);
        found += hit ? 1 : 0;
    }
    return found;
}

int keystroke(const QString& typed)
{
    const QVector<int> shown = index().filter(LibraryIndex::queryOf(typed));
    const auto sections = index().sections(shown);
    benchmark::DoNotOptimize(sections.size());
    return int(shown.size());
}

template <typename F> double secondsPerKeystroke(F&& run)
{
    // Best of three passes over the keystroke list, per keystroke.
    double best = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (const QString& k : keystrokes())
            benchmark::DoNotOptimize(run(k));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s / double(keystrokes().size()));
    }
    return best;
}

void BM_ScanBaseline(benchmark::State& state)
{
    plants();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(scanCount(keystrokes()[i++ % keystrokes().size()]));
}
BENCHMARK(BM_ScanBaseline)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state)
{
    index();
    int i = 0;
    for (auto _ : state) {
        const QString& k = keystrokes()[i++ % keystrokes().size()];
        benchmark::DoNotOptimize(keystroke(k));
    }
    // Same answers as the scan, then the ratio measured now, in this run.
    for (const QString& k : keystrokes())
        if (keystroke(k) != scanCount(k))
            state.SkipWithError("the search and the scan disagree");
    state.counters["x_scan"] = secondsPerKeystroke(keystroke) / secondsPerKeystroke(scanCount);
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// Once per data change, not per keystroke: placements, search texts and the sorted order.
void BM_PrepareIndex(benchmark::State& state)
{
    plants();
    for (auto _ : state) {
        LibraryIndex prepared(plants());
        benchmark::DoNotOptimize(prepared.sorted().data());
    }
}
BENCHMARK(BM_PrepareIndex)->Unit(benchmark::kMillisecond);

QApplication& application()
{
    static int argc = 1;
    static char name[] = "library_search";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made once and never destroyed: a static QApplication would be destroyed after main returns,
    // when Qt's own statics are gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The whole tab for one keystroke: filter, group, reset the model and lay out the rows of the view
// (only the rows on screen are painted).
void BM_TabKeystroke(benchmark::State& state)
{
    application();
    LibraryTab tab;
    tab.resize(1000, 800);
    tab.show();
    tab.setData(plants(), {}, {});
    QCoreApplication::processEvents();
    auto* search = tab.findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    int i = 0;
    auto type = [&](const QString& k) {
        search->setText(k);
        tab.grab(QRect(0, 0, 1, 1)); // forces the pending layout of the list
        return 0;
    };
    for (auto _ : state)
        type(keystrokes()[i++ % keystrokes().size()]);
    state.counters["x_scan"] = secondsPerKeystroke(type) / secondsPerKeystroke(scanCount);
}
BENCHMARK(BM_TabKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
