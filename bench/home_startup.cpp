// From a 30,000-entry library to the first drawn library tab, against allPlants alone.
#include "bench_support.h"
#include "core/sqlite_db.h"
#include "sample_library.h"
#include "shell/home_page.h"
#include "storage/storage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct Library {
    QTemporaryDir dir;
    QString root;
    Library() : root(dir.path() + "/Library")
    {
        PlantStorage storage(root);
        storage.open();
        const QList<Plant> plants = generateSamplePlants(30000, 5, storage.deviceId());
        insertPlantRows(storage.db(), plants);
        // A few hundred whole-plant photographs so the thumbnail pass has work to do.
        int n = 0;
        for (const Plant& p : storage.allPlants()) {
            if (n++ == 300)
                break;
            storage.addPhoto(p, "whole", generateSamplePhoto(p, "whole", n, 320), "jpg", "");
        }
        storage.close();
    }
};

Library& library()
{
    static Library lib;
    return lib;
}

void BM_AllPlantsAlone(benchmark::State& state)
{
    PlantStorage storage(library().root);
    storage.open();
    for (auto _ : state)
        benchmark::DoNotOptimize(storage.allPlants().size());
    storage.close();
}

// Opening the home screen, its first paint, and the moment the loaded list is drawn.
void BM_HomeToFirstDrawnLibraryTab(benchmark::State& state)
{
    PlantStorage storage(library().root);
    storage.open();
    double firstFrameMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto* home = new Home(storage, {});
        home->resize(1280, 720);
        home->show();
        home->grab(); // the first frame: never waits for entries or thumbnails
        firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
        while (!home->hasLoaded())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        home->grab();
        state.PauseTiming();
        delete home;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["first_frame_ms"] = firstFrameMs;
    storage.close();
}

} // namespace

BENCHMARK(BM_AllPlantsAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HomeToFirstDrawnLibraryTab)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    library();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
