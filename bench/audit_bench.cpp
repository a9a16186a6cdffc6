// The audit's costs on screens: the detail page's reload with a report against the same reload without one,
// and one audit progress message on the home screen against a library refresh at 30,000 entries.
#include "audit/audit_session.h"
#include "audit/library_audit.h"
#include "bench_support.h"
#include "core/file_ops.h"
#include "core/sqlite_db.h"
#include "entry/plant_detail_page.h"
#include "research/research_background.h"
#include "sample_library.h"
#include "shell/home.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Two plants with six photographs each, of which only the first one listed gets a report, so the
// report is what sets their reloads apart. dir stands before root because members are initialised
// in that order and root is built from its path; its destructor removes the folder, so the library
// must outlive a storage opened on it.
struct DetailLibrary {
    QTemporaryDir dir;
    QString root;
    QString withReport, withoutReport;
    DetailLibrary() : root(dir.path() + "/Library")
    {
        PlantStorage storage(root);
        storage.open();
        const QList<Plant> plants = generateSamplePlants(2, 5, storage.deviceId());
        for (Plant p : plants) {
            storage.save(p, "create");
            // Rounds 0, 2 and 4 are filed as whole and 1, 3 and 5 as leaf, three of each for both
            // plants.
            for (int i = 0; i < 6; ++i)
                storage.addPhoto(p, i % 2 ? "leaf" : "whole", generateSamplePhoto(p, "whole", i, 320), "jpg", "Me");
        }
        const QList<Plant> stored = storage.allPlants();
        withReport = stored[0].id;
        withoutReport = stored[1].id;
        // A large report: a finding per text row, a photograph per category and many warnings.
        LibraryAuditReport report;
        report.plantId = withReport;
        report.latin = stored[0].latin;
        report.taxonStatus = "Unconfirmed";
        const QString folder = LibraryAudit::reportDir(root) + "/ai-images-1";
        FileOps::makeDirectories(folder);
        for (int row : Catalog::textRows())
            report.findings.append(
                {row, "current", "proposed value of some length", LibraryAudit::PossibleConflict, {}, {}});
        for (const QString category : {"whole", "leaf", "bark_stem", "flower", "fruit", "propagation"}) {
            const QString file = folder + "/" + category + ".jpg";
            FileOps::writeAtomic(file, generateSamplePhoto(stored[0], category, 1, 320));
            report.photos.append({category, "https://a.example/i", "https://a.example/p", "A", "CC", {}, file, "jpg"});
        }
        for (int i = 0; i < 30; ++i)
            report.warnings.append(QString("Warning line %1 about a photograph or a name.").arg(i));
        FileOps::writeAtomic(LibraryAudit::reportFile(root, withReport), json::compactUtf8(report.toJson()));
        storage.close();
    }
};

// Gives the fastest of 15 reloads of a page that is already shown and loaded, so building the page
// and its first load stay out of the figure.
double reloadSeconds(PlantStorage& storage, const QString& id)
{
    auto* page = new PlantDetailPage(storage, id);
    page->resize(1000, 800);
    page->show();
    while (page->completedReloads() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = bestSeconds(
        [&] {
            // Read before reload, so a reload that finishes within the call is counted too and the
            // wait below ends.
            const int before = page->completedReloads();
            page->reload();
            while (page->completedReloads() == before)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            return page->completedReloads();
        },
        15);
    delete page;
    return seconds;
}

void BM_DetailReloadWithReportAgainstWithout(benchmark::State& state)
{
    DetailLibrary lib;
    PlantStorage storage(lib.root);
    storage.open();
    double without = 0, with = 0;
    for (auto _ : state) {
        without = reloadSeconds(storage, lib.withoutReport);
        with = reloadSeconds(storage, lib.withReport);
    }
    state.counters["without_report_ms"] = without * 1e3;
    state.counters["with_report_ms"] = with * 1e3;
    // Above 1 the report costs time: 12 ms with it and 10 ms without give 1.2.
    state.counters["ratio"] = with / without;
    storage.close();
}

struct LargeLibrary {
    QTemporaryDir dir;
    QString root;
    LargeLibrary() : root(dir.path() + "/Library")
    {
        PlantStorage storage(root);
        storage.open();
        const QList<Plant> plants = generateSamplePlants(30000, 5, storage.deviceId());
        insertPlantRows(storage.db(), plants);
        storage.close();
    }
};

void BM_AuditProgressMessageAgainstLibraryRefresh(benchmark::State& state)
{
    LargeLibrary lib;
    PlantStorage storage(lib.root);
    storage.open();
    ResearchBackground runner(nullptr); // never started: the messages are emitted here as its thread would
    auto* home = new Home(storage, {});
    home->setResearchRunner(&runner);
    home->resize(1280, 720);
    home->show();
    while (!home->hasLoaded())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double refresh = 0, message = 0;
    int percent = 0;
    for (auto _ : state) {
        refresh = bestSeconds(
            [&] {
                bool done = false;
                // Connected before refresh, so a signal sent during the call is not missed. The
                // lambda writes to done by reference, so it must be disconnected before this pass
                // ends and done goes away.
                auto connection = QObject::connect(home, &Home::refreshed, [&] { done = true; });
                home->refresh();
                while (!done)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                QObject::disconnect(connection);
                return done;
            },
            3);
        message = bestSeconds(
            [&] {
                // Each message carries a new value, 1 to 50 over the 50 passes, so none repeats
                // the one before; the modulo turns 99 back to 0.
                percent = (percent + 1) % 100;
                Q_EMIT runner.message(
                    {{"type", "audit_progress"},
                     {"percent", percent},
                     {"stage", QString("Library verification: %1 / 100 plants processed").arg(percent)}});
                // Inside the timed part, so queued work that the message causes, such as a
                // repaint, counts towards its cost.
                QCoreApplication::processEvents();
                return home->auditSession().percent();
            },
            50);
    }
    state.counters["refresh_ms"] = refresh * 1e3;
    state.counters["message_ms"] = message * 1e3;
    state.counters["percent_of_refresh"] = 100.0 * message / refresh;
    // home was given both runner and storage, so it goes before the storage is closed and before
    // runner leaves scope.
    delete home;
    storage.close();
}

} // namespace

// One iteration is enough, since each body takes its own best of several passes; the figures to
// read are the counters, as the benchmark's own time adds up all those passes.
BENCHMARK(BM_DetailReloadWithReportAgainstWithout)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AuditProgressMessageAgainstLibraryRefresh)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the QApplication is constructed, so this must come first;
    // it replaces a value from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Needed before the benchmarks run, because DetailLibrary walks Catalog::textRows() to make
    // its findings.
    Catalog::load();
    NcCppBatches::load();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
