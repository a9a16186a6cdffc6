// Exchange bundles of a library at the readers' limits (10,000 photographs of about 300 MB, and as many
// entries as the manifest allows), each against the command-line tool doing the same work on the same
// files in the same run: export against `zip -0 -r`, inspection against `unzip -t`, and the apply that
// stages every photograph against `cp -r` followed by `sync`.
// SORRELANE_EXCHANGE_BENCH_PHOTOS scales the library (default 10000).
#include "bench_support.h"
#include "core/ids.h"
#include "exchange/sync_service.h"
#include "storage/storage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

namespace {

// An unset variable or one that is not a number reads as 0, and like a negative number it gives
// the default.
int photoCount()
{
    const int n = qEnvironmentVariableIntValue("SORRELANE_EXCHANGE_BENCH_PHOTOS");
    return n > 0 ? n : 10000;
}
// 10,000 photographs of this size make the 300 MB.
constexpr int PhotoBytes = 30000;

// The source library and its exported bundle, shared by the benchmarks. `dir` is declared first
// and so destroyed last, after the storage that works inside it.
struct Library {
    QTemporaryDir dir;
    std::unique_ptr<PlantStorage> storage;
    QString bundle;
    Library()
    {
        storage = std::make_unique<PlantStorage>(dir.path() + "/Library");
        storage->open();
        const int photos = photoCount();
        // About 20,000 entries fill the 15 MB manifest together with 10,000 photograph records.
        const int entries = std::min(20000, photos * 2);
        // The fixed seed gives the photographs the same bytes in each run.
        std::mt19937 rng(11);
        QList<QString> ids;
        SqliteDb& db = storage->db();
        // Rows and photograph files are written inside one transaction, which spares a commit for
        // each of the many inserts.
        db.transaction([&] {
            auto plant = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, "
                                    "updated_at, updated_by, deleted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
            for (int i = 0; i < entries; ++i) {
                Plant p = Plant::empty(randomId(), storage->deviceId());
                // The genus number repeats after 997 entries while the species number does not, so
                // the names stay distinct: i = 1000 gives "Genus3 species1000".
                p.setField(2, QStringLiteral("Genus%1 species%2").arg(i % 997).arg(i));
                p.setField(4, QStringLiteral("Common plant %1").arg(i));
                p.setField(5, QStringLiteral("Deciduous tree with alternate simple leaves"));
                p.traits.set("Growth habit", {"Tree"});
                plant.reset();
                bindPlantRow(plant, p);
                plant.run();
                ids.append(p.id);
            }
            auto photo = db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at, credit, "
                                    "source) VALUES(?, ?, 'whole', ?, 1, 'Bench credit', '')");
            // One buffer is refilled for each photograph; random content keeps the files different
            // and practically incompressible.
            QByteArray bytes(PhotoBytes, '\0');
            for (int i = 0; i < photos; ++i) {
                for (char& c : bytes)
                    c = char(rng());
                const QString id = randomId();
                QFile file(storage->photoDir() + "/" + id + ".jpg");
                file.open(QIODevice::WriteOnly);
                file.write(bytes);
                photo.reset();
                // Photographs are dealt out in turn. With 10,000 of them and 20,000 entries the
                // first half get one each; with 30,000, entry 0 would get numbers 0 and 20,000.
                photo.bind(1, id).bind(2, ids.at(i % ids.size())).bind(3, id + ".jpg");
                photo.run();
            }
        });
        bundle = dir.path() + "/library.tarnwick.zip";
        SyncService(*storage).exportBundle(bundle);
    }
};

// Built on the first call, which the benchmarks make before their timing loops, and then kept
// until the process ends.
Library& library()
{
    static Library lib;
    return lib;
}

// Returns the best of three runs of a command in seconds. Starting the process is part of the
// time, and the wait has no limit because large copies can outlast the default of QProcess.
double runTool(const QString& program, const QStringList& args, const QString& cwd = QString())
{
    return bestSeconds(
        [&] {
            QProcess p;
            p.setWorkingDirectory(cwd);
            p.start(program, args);
            p.waitForFinished(-1);
            return p.exitCode();
        },
        3);
}

// Peak resident memory since the last reset, in MB (Linux: /proc/self/status VmHWM).
void resetPeakMemory()
{
    // Writing 5 sets the peak back to the memory resident now. Where the file cannot be opened,
    // the old peak stays.
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}
double peakMemoryMb()
{
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    // The value is given in kB: "VmHWM:  204800 kB" loses its label, is cut at the space to
    // 204800, and comes out as 200 MB. Without such a line the result is 0.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void BM_ExportAgainstZip(benchmark::State& state)
{
    Library& lib = library();
    const QString out = lib.dir.path() + "/export.tarnwick.zip";
    double ours = 0, memory = 0;
    for (auto _ : state) {
        resetPeakMemory();
        // Read right after the reset, the peak equals the present memory, so the later difference
        // is what the exports added and not the size of the loaded library.
        const double baseMemory = peakMemoryMb();
        ours = bestSeconds(
            [&] {
                QFile::remove(out);
                return SyncService(*lib.storage).exportBundle(out).photos;
            },
            3);
        memory = peakMemoryMb() - baseMemory;
    }
    // The shell command removes the old archive first, because zip would otherwise update it. It
    // runs in the library's root, which makes "photos" a relative path, and -0 stores without
    // compressing.
    const QString zipped = lib.dir.path() + "/zip-baseline.zip";
    const double zip =
        runTool("sh", {"-c", "rm -f '" + zipped + "' && zip -0 -r -q '" + zipped + "' photos"}, lib.storage->root());
    state.counters["export_s"] = ours;
    state.counters["zip0_s"] = zip;
    state.counters["ratio"] = ours / zip;
    state.counters["peak_growth_MB"] = memory;
}

void BM_InspectAgainstUnzipTest(benchmark::State& state)
{
    Library& lib = library();
    // The bundle is inspected against a library that holds nothing yet. Inspection leaves the
    // target ready for the next pass, so one serves all three.
    QTemporaryDir empty;
    PlantStorage target(empty.path() + "/Library");
    target.open();
    double ours = 0;
    for (auto _ : state)
        ours = bestSeconds([&] { return SyncService(target).inspect(lib.bundle).additions; }, 3);
    // With -t unzip reads each member and compares its checksum without writing files.
    const double unzip = runTool("unzip", {"-tq", lib.bundle});
    state.counters["inspect_s"] = ours;
    state.counters["unzip_t_s"] = unzip;
    state.counters["ratio"] = ours / unzip;
    target.close();
}

void BM_StagingAgainstCopyAndSync(benchmark::State& state)
{
    Library& lib = library();
    // Only the apply is timed: the fresh library and the inspection before it are not.
    double ours = 1e9;
    for (auto _ : state) {
        // Each pass needs its own library, since a second apply to the same one would meet the
        // photographs already imported.
        for (int pass = 0; pass < 2; ++pass) {
            QTemporaryDir fresh;
            PlantStorage target(fresh.path() + "/Library");
            target.open();
            SyncService sync(target);
            const ImportPreview preview = sync.inspect(lib.bundle);
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(sync.apply(preview, {}).written);
            ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            target.close();
        }
    }
    // The old copy is removed first, because cp -r into an existing directory would place "photos"
    // inside it. The closing sync makes the baseline pay for reaching the disk as well.
    const QString copy = lib.dir.path() + "/copy-baseline";
    const double cp =
        runTool("sh", {"-c", "rm -rf '" + copy + "' && cp -r photos '" + copy + "' && sync"}, lib.storage->root());
    state.counters["apply_s"] = ours;
    state.counters["cp_sync_s"] = cp;
    state.counters["ratio"] = ours / cp;
}

} // namespace

// One iteration each, as the passes are repeated inside and the results are the counters.
BENCHMARK(BM_ExportAgainstZip)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InspectAgainstUnzipTest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StagingAgainstCopyAndSync)->Iterations(1)->Unit(benchmark::kSecond);
