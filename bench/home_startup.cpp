// The start path of the program (root application, storage, home screen, first frame, list shown) and
// the way back from a detail page after a save, each beside a same-run floor: the raw SQLite scan of
// the plants table, and saving that one entry alone.
#include "bench_support.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "core/sqlite_db.h"
#include "entry/plant_detail_page.h"
#include "sample_library.h"
#include "shell/home.h"
#include "shell/tarnwick_app.h"
#include "storage/storage.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <vector>
#ifdef SORRELANE_HAS_SIMDJSON
#include <simdjson.h>
#endif

namespace {

struct Library {
    QTemporaryDir dir;
    QString root;
    explicit Library(int entries) : root(dir.path() + "/Library")
    {
        PlantStorage storage(root);
        storage.open();
        const QList<Plant> plants = generateSamplePlants(entries, 5, storage.deviceId());
        insertPlantRows(storage.db(), plants);
        // A few hundred whole-plant photographs so the thumbnail pass has work to do.
        int n = 0;
        for (const Plant& p : plants) {
            if (n++ == 300)
                break;
            storage.addPhoto(p, "whole", generateSamplePhoto(p, "whole", n, 320), "jpg", "");
        }
        storage.close();
    }
    double megabytes() const { return double(QFileInfo(root + "/plants.sqlite").size()) / 1e6; }
};

Library& library(int entries)
{
    static std::map<int, std::unique_ptr<Library>> made;
    auto& slot = made[entries];
    if (!slot)
        slot = std::make_unique<Library>(entries);
    return *slot;
}

// Every column of every row of the plants table, read as allPlants reads them, nothing decoded.
double rawScanSeconds(const QString& root)
{
    SqliteDb db;
    db.open(root + "/plants.sqlite", SqliteDb::Mode::ReadOnly);
    const double seconds = bestSeconds([&] {
        auto st = db.prepare("SELECT id, latin, common, fields_json, traits_json, created_at, updated_at, "
                             "updated_by, deleted FROM plants WHERE deleted = 0 ORDER BY latin COLLATE NOCASE");
        qint64 bytes = 0;
        while (st.step())
            bytes += qint64(st.utf8View(3).size() + st.utf8View(4).size() + st.utf8View(1).size());
        return bytes;
    });
    db.close();
    return seconds;
}

// The same scan with simdjson's parse of both JSON columns of every row and a walk over their members,
// on one thread: what a library read cannot beat by much. Zero where the build has no simdjson.
double scanAndParseSeconds(const QString& root)
{
#ifdef SORRELANE_HAS_SIMDJSON
    SqliteDb db;
    db.open(root + "/plants.sqlite", SqliteDb::Mode::ReadOnly);
    simdjson::dom::parser parser;
    std::string padded;
    const auto walk = [&](std::string_view text) {
        padded.assign(text);
        padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
        simdjson::dom::object object;
        if (parser.parse(padded.data(), text.size(), false).get_object().get(object) != simdjson::SUCCESS)
            return size_t(0);
        size_t bytes = 0;
        for (const simdjson::dom::key_value_pair member : object) {
            bytes += member.key.size();
            if (member.value.is_string())
                bytes += std::string_view(member.value.get_string().value_unsafe()).size();
            else if (member.value.is_array()) {
                const simdjson::dom::array list = member.value.get_array().value_unsafe();
                for (const simdjson::dom::element e : list)
                    bytes += e.is_string() ? std::string_view(e.get_string().value_unsafe()).size() : 0;
            }
        }
        return bytes;
    };
    const double seconds = bestSeconds([&] {
        auto st = db.prepare("SELECT id, latin, common, fields_json, traits_json, created_at, updated_at, "
                             "updated_by, deleted FROM plants WHERE deleted = 0 ORDER BY latin COLLATE NOCASE");
        size_t bytes = 0;
        while (st.step())
            bytes += walk(st.utf8View(3)) + walk(st.utf8View(4)) + st.utf8View(1).size();
        return bytes;
    });
    db.close();
    return seconds;
#else
    (void)root;
    return 0;
#endif
}

// This process's resident memory (Linux), for the figure beside the database file's size.
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void waitUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_AllPlants(benchmark::State& state)
{
    Library& lib = library(int(state.range(0)));
    PlantStorage storage(lib.root);
    storage.open();
    for (auto _ : state)
        benchmark::DoNotOptimize(storage.allPlants().size());
    const double all = bestSeconds([&] { return storage.allPlants().size(); }, 3);
    storage.close();
    const double scan = rawScanSeconds(lib.root);
    const double scanAndParse = scanAndParseSeconds(lib.root);
    state.counters["all_plants_ms"] = all * 1e3;
    state.counters["raw_scan_ms"] = scan * 1e3;
    state.counters["x_raw_scan"] = all / scan;
    // The target: within 3× the scan with simdjson's parse of the same columns.
    if (scanAndParse > 0) {
        state.counters["scan_simdjson_ms"] = scanAndParse * 1e3;
        state.counters["x_scan_simdjson"] = all / scanAndParse;
    }
    state.counters["database_MB"] = lib.megabytes();
}

// The real start path: the root application on a freshly opened storage, shown; the first frame, then
// the moment the list is drawn with the entries.
void BM_StartToListShown(benchmark::State& state)
{
    Library& lib = library(int(state.range(0)));
    double firstFrame = 0, listShown = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto storage = std::make_unique<PlantStorage>(lib.root);
        storage->open();
        QWidget window;
        window.resize(1280, 720);
        auto* app = new TarnwickApp(std::move(storage), &window);
        app->resize(1280, 720);
        window.show();
        window.grab(); // the first frame: never waits for entries or thumbnails
        firstFrame = double(timer.nsecsElapsed()) / 1e9;
        waitUntil([&] { return app->home()->hasLoaded() && !app->home()->plants().isEmpty(); });
        window.grab();
        listShown = double(timer.nsecsElapsed()) / 1e9;
        state.PauseTiming();
        waitUntil([&] { return !app->home()->isLoading(); });
        app->storage().close();
        delete app;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const double scan = rawScanSeconds(lib.root);
    state.counters["first_frame_ms"] = firstFrame * 1e3;
    state.counters["list_shown_ms"] = listShown * 1e3;
    state.counters["raw_scan_ms"] = scan * 1e3;
    // The target: the list within 2× the scan plus 0.3 s.
    state.counters["list_vs_target"] = listShown / (2 * scan + 0.3);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Open a detail page, save the entry, go back until the list shows the change; against that same save,
// timed alone just before the way back, in every round. Medians over the rounds: save_ms is the save,
// back_updated_ms runs from the back action until the lists hold the change, back_ms until the closed
// page is deleted and the 1280×720 frame painted, paint_ms is the painting alone. The second argument 1 renames the
// entry's Latin name, so it moves to another place in the list; 0 changes its common name, which keeps its place.
void BM_BackFromADetailPageAfterASave(benchmark::State& state)
{
    Library& lib = library(int(state.range(0)));
    const bool moves = state.range(1) != 0;
    auto storage = std::make_unique<PlantStorage>(lib.root);
    storage->open();
    PlantStorage& s = *storage;
    QWidget window;
    window.resize(1280, 720);
    auto* app = new TarnwickApp(std::move(storage), &window);
    app->resize(1280, 720);
    window.show();
    Home& home = *app->home();
    waitUntil([&] { return home.hasLoaded() && !home.isLoading(); });
    QThreadPool::globalInstance()->waitForDone();
    const double residentAfterStart = residentMegabytes();
    Plant entry = home.plants().value(home.plants().size() / 2);
    const QString latin = entry.latin;
    static int round = 0; // names stay new across repetitions on the same library
    std::vector<double> saves, updates, backs, paints;
    for (auto _ : state) {
        home.openPlant(entry.id);
        auto* page = qobject_cast<PlantDetailPage*>(home.pageStack()->top());
        waitUntil([&] { return page->completedReloads() > 0; });
        ++round;
        if (moves) // to the far end of the order and back, a new name each time
            entry.latin = round % 2 ? QStringLiteral("Aaa round %1").arg(round) : latin + QString::number(round);
        else
            entry.common = QStringLiteral("Round %1").arg(round);
        QElapsedTimer timer;
        timer.start();
        s.save(entry, "update");
        saves.push_back(double(timer.nsecsElapsed()) / 1e6);
        int refreshes = 0;
        const auto connection = QObject::connect(&home, &Home::refreshed, [&] { ++refreshes; });
        QElapsedTimer back;
        back.start();
        page->leave();
        waitUntil([&] { return refreshes > 0 && !home.isLoading(); });
        const double updated = double(back.nsecsElapsed()) / 1e6;
        QObject::disconnect(connection);
        // The closed page goes before the frame is painted, as in the program's event loop (a loop of
        // processEvents never runs deferred deletions; and grab() would lay out the page left behind,
        // which the window's own painting never does).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double closed = double(back.nsecsElapsed()) / 1e6;
        window.grab();
        const double painted = double(back.nsecsElapsed()) / 1e6;
        updates.push_back(updated);
        backs.push_back(painted);
        paints.push_back(painted - closed);
    }
    const double save = median(saves);
    state.counters["save_ms"] = save;
    state.counters["back_updated_ms"] = median(updates);
    state.counters["back_ms"] = median(backs);
    state.counters["paint_ms"] = median(paints);
    // The target: back within 2× the save, as far as the lists are concerned and with the frame painted.
    state.counters["back_updated_vs_save"] = median(updates) / save;
    state.counters["back_vs_save"] = median(backs) / save;
    // After the round trips (one per iteration) and a moment for the workers to free the old lists.
    QThreadPool::globalInstance()->waitForDone();
    state.counters["rss_after_start_MB"] = residentAfterStart;
    state.counters["rss_MB"] = residentMegabytes();
    state.counters["database_MB"] = lib.megabytes();
    // The target: within 3× the database file, after start and after the round trips.
    state.counters["x_database_after_start"] = residentAfterStart / lib.megabytes();
    state.counters["x_database"] = state.counters["rss_MB"] / lib.megabytes();
    state.counters["full_reloads"] = home.fullReloadCount();
    s.close();
    delete app;
}

} // namespace

BENCHMARK(BM_AllPlants)->Arg(1000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartToListShown)->Arg(1000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BackFromADetailPageAfterASave)
    ->ArgsProduct({{1000, 30000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

int main(int argc, char** argv)
{
    limitAllocatorArenas(defaultParallelism()); // as the program does at startup
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
