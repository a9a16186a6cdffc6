// The printed portfolio of 300 entries with 900 photographs, against decoding and scaling those
// photographs alone; and grading a class of 30 bundles of 300 entries each, against reading the 30
// bundles with the bundle reader alone.
#include "bench_support.h"
#include "core/file_ops.h"
#include "exchange/bundle_reader.h"
#include "exchange/sync_service.h"
#include "review/class_grading.h"
#include "review/portfolio_pdf.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Two pairs of benchmarks, each a baseline and the full job over the same data, with the two times
// divided into a ratio counter. The data lives in two static fixtures, library() and
// classBundles(), built on first use and kept until the process ends. Each benchmark calls its
// fixture before the timed loop, so building it is not measured. The timed functions return a size
// or count, which DoNotOptimize keeps alive.
constexpr int EntryCount = 300;
// Also bounds the index into PhotoCategories::all(), so it must not exceed the number of
// categories there.
constexpr int PhotosPerEntry = 3;
constexpr int BundleCount = 30;

// Fonts need a GUI application; the benchmark runner starts none.
void guiApplication()
{
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static, not locals. The platform has to be set before the constructor reads it.
    static int argc = 1;
    static char name[] = "portfolio_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

struct Library {
    TempLibrary lib;
    QTemporaryDir out;
    QStringList bundles;
    Library()
    {
        guiApplication();
        loadReferenceAssets();
        PlantStorage& storage = lib.storage();
        // Camera-sized photographs, a few distinct ones shared out over the entries' records.
        QList<QByteArray> images;
        for (int i = 0; i < 6; ++i)
            images.append(jpegPhoto(1600 + 40 * i, 1200));
        for (int i = 0; i < EntryCount; ++i) {
            Plant p = makePlant(storage, QStringLiteral("Genus%1 species%2").arg(i % 37).arg(i));
            p.setField(4, QStringLiteral("Common plant %1").arg(i));
            for (int n : {3, 5, 6, 7, 12, 17, 21, 22, 35, 45})
                p.setField(n, QStringLiteral("Recorded text for field %1 of the entry, long enough to wrap once "
                                             "or twice on the printed page.")
                                  .arg(n));
            storage.save(p, QStringLiteral("create"));
            // Entry i takes images i, i + 1 and i + 2 modulo 6, so its photographs differ: entry 5
            // gets 5, 0 and 1.
            for (int j = 0; j < PhotosPerEntry; ++j)
                storage.addPhoto(p, PhotoCategories::all()[j], images[(i + j) % images.size()], QStringLiteral("jpg"),
                                 QStringLiteral("Student %1").arg(i),
                                 QStringLiteral("https://example.org/p/%1").arg(i));
        }
    }
};

Library& library()
{
    static Library instance;
    return instance;
}

// Each photograph decoded at the size the document prints it (the 324 × 216 point box at 300 dots per
// inch), as the export does.
size_t decodePhotos()
{
    PlantStorage& storage = library().lib.storage();
    size_t pixels = 0;
    for (const Photo& photo : storage.everyPhoto()) {
        QImageReader reader(storage.photoFile(photo));
        reader.setAutoTransform(true);
        const QSize raw = reader.size();
        // The tightest limit in points per pixel becomes a pixel ratio at 300 dots per inch. For
        // 1600 × 1200 it is min(0.2025, 0.18, 0.48) × 300 / 72 = 0.75, so 1200 × 900 is decoded.
        // The 0.48 limit alone gives 2.0, which the cap of 1.0 below turns into the photograph's
        // own size, not an enlargement.
        const double scale = std::min({324.0 / raw.width(), 216.0 / raw.height(), 72.0 / 150.0}) * 300.0 / 72.0;
        reader.setScaledSize(
            QSize(qRound(raw.width() * std::min(1.0, scale)), qRound(raw.height() * std::min(1.0, scale))));
        // The sum is in bytes of decoded image, not in pixels.
        pixels += size_t(reader.read().sizeInBytes());
    }
    return pixels;
}

// Each call writes to the same path, and reading the file back for its size is part of the time
// measured.
size_t writePortfolio()
{
    const QString path = library().out.filePath(QStringLiteral("Portfolio.pdf"));
    PortfolioPdf::write(library().lib.storage(), path, QStringLiteral("Student"), QStringLiteral("3 January 2027"), {});
    return size_t(readAll(path).size());
}

void BM_DecodePhotosBaseline(benchmark::State& state)
{
    library();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodePhotos());
}
BENCHMARK(BM_DecodePhotosBaseline)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PortfolioPdf(benchmark::State& state)
{
    library();
    for (auto _ : state)
        benchmark::DoNotOptimize(writePortfolio());
    state.counters["MB"] = double(writePortfolio()) / 1e6;
    // Both sides are timed afresh here, so the ratio does not depend on the baseline benchmark
    // having run.
    state.counters["x_decode"] = bestSeconds(writePortfolio, 2) / bestSeconds(decodePhotos, 2);
}
BENCHMARK(BM_PortfolioPdf)->Unit(benchmark::kMillisecond)->Iterations(2);

// Thirty bundles of the same 300-entry library (small photographs), as a class hands them in.
const QStringList& classBundles()
{
    static const QStringList paths = [] {
        static TempLibrary student;
        // Static because QTemporaryDir removes its folder when destroyed, while the returned paths
        // are used for the rest of the run.
        static QTemporaryDir folder;
        loadReferenceAssets();
        PlantStorage& storage = student.storage();
        for (int i = 0; i < EntryCount; ++i) {
            Plant p = makePlant(storage, QStringLiteral("Genus%1 species%2").arg(i % 37).arg(i));
            for (int n : {3, 4, 5, 6, 12, 21, 35, 45})
                p.setField(n, QStringLiteral("Text %1").arg(n));
            storage.save(p, QStringLiteral("create"));
            storage.addPhoto(p, QStringLiteral("whole"), pngBytes(32, 32, 0x112233 + unsigned(i)),
                             QStringLiteral("png"), {});
        }
        const QString first = folder.filePath(QStringLiteral("Student-00.tarnwick.zip"));
        SyncService(storage).exportBundle(first);
        const QByteArray bytes = readAll(first);
        QStringList out{first};
        // The export runs once and its bytes are copied to Student-01 up to Student-29, the number
        // padded to two digits, so the bundles have equal content.
        for (int i = 1; i < BundleCount; ++i) {
            out.append(folder.filePath(QStringLiteral("Student-%1.tarnwick.zip").arg(i, 2, 10, QChar(u'0'))));
            FileOps::writeAtomic(out.last(), bytes);
        }
        return out;
    }();
    return paths;
}

size_t readBundles()
{
    size_t entries = 0;
    for (const QString& path : classBundles())
        entries += size_t(readBundle(path, false).plants.size());
    return entries;
}

size_t gradeClass()
{
    // Created by the first call and shared by later ones, so repeated runs pass the same root.
    static TempLibrary instructor;
    return size_t(ClassGrading::gradeClass(classBundles(), instructor.root()).size());
}

void BM_ReadBundlesBaseline(benchmark::State& state)
{
    classBundles();
    for (auto _ : state)
        benchmark::DoNotOptimize(readBundles());
}
BENCHMARK(BM_ReadBundlesBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GradeClass(benchmark::State& state)
{
    classBundles();
    for (auto _ : state)
        benchmark::DoNotOptimize(gradeClass());
    state.counters["x_read"] = bestSeconds(gradeClass, 3) / bestSeconds(readBundles, 3);
}
BENCHMARK(BM_GradeClass)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
