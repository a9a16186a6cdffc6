// Reducing photographs: on intake and library-wide, each against the bare decode and encode it needs.
//
// BM_BareDecodeEncode: QImageReader with setScaledSize to 2560 px (and the orientation applied) plus a
// QImageWriter JPEG encode at the same quality, of one 12-megapixel JPEG. BM_IntakeReduce:
// PhotoIntake::prepare of the same bytes; counter "x_bare" is its time over the baseline's in the same run
// (the completeness scan, the metadata pass and the header read should add next to nothing).
// BM_LibraryReduction: LibraryPhotoReduction::reduce over SORRELANE_BENCH_PHOTOS photographs (default 200;
// 2,000 for the full figure) of SORRELANE_BENCH_SIDE px on the long side (default 4000) in a temporary
// library, against the same decode and encode of the same files on a QThreadPool of as many threads
// (counter "x_pool"); one pass each, as the reduction changes the library it runs on.
#include "bench_support.h"

#include "core/parallel_for.h"
#include "photos/library_photo_reduction.h"
#include "photos/photo_intake.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// A photograph-like picture: gradients with fine detail, so the encoder has work to do.
QByteArray phonePhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 28);
            line[x] = qRgb((x * 255 / width + n) & 0xFF, (y * 255 / height + n) & 0xFF, ((x + y) / 8 + n) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(92);
    writer.write(image);
    // An EXIF block with orientation 6, as a phone held upright writes it.
    const QByteArray tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    app1.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF)).append(payload);
    return bytes.left(2) + app1 + bytes.mid(2);
}

const QByteArray& twelveMegapixels()
{
    static const QByteArray bytes = phonePhoto(4000, 3000);
    return bytes;
}

qsizetype bareDecodeEncode(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer in(&copy);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(PhotoIntake::DecodeLimitMegabytes);
    const QSize size = reader.size();
    reader.setScaledSize(size.scaled(PhotoIntake::MaxLongSide, PhotoIntake::MaxLongSide, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(PhotoIntake::ReducedQuality);
    writer.write(image);
    return out.size();
}

qsizetype intake(const QByteArray& bytes)
{
    return PhotoIntake::prepare(bytes, QStringLiteral("jpg"), true).bytes.size();
}

void BM_BareDecodeEncode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareDecodeEncode(twelveMegapixels()));
}
BENCHMARK(BM_BareDecodeEncode)->Unit(benchmark::kMillisecond);

void BM_IntakeReduce(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(intake(twelveMegapixels()));
    state.counters["x_bare"] = bestSeconds([] { return intake(twelveMegapixels()); }) /
                               bestSeconds([] { return bareDecodeEncode(twelveMegapixels()); });
}
BENCHMARK(BM_IntakeReduce)->Unit(benchmark::kMillisecond);

void BM_LibraryReduction(benchmark::State& state)
{
    const int count = envInt("SORRELANE_BENCH_PHOTOS", 200);
    const int side = envInt("SORRELANE_BENCH_SIDE", 4000);
    const int threads = defaultParallelism();
    const QByteArray photo = phonePhoto(side, side * 3 / 4);
    for (auto _ : state) {
        state.PauseTiming();
        TempLibrary lib;
        PlantStorage& storage = lib.storage();
        Plant plant = makePlant(storage, QStringLiteral("Acer rubrum"));
        storage.save(plant, QStringLiteral("create"));
        QStringList files;
        for (int i = 0; i < count; ++i)
            files.append(storage.photoFile(
                storage.addPhoto(plant, QStringLiteral("leaf"), photo, QStringLiteral("jpg"), QStringLiteral("Own"))));
        const auto candidates = LibraryPhotoReduction::survey(storage).candidates;

        // The baseline: the same files read, decoded and encoded on a pool of as many threads.
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        const auto poolStart = std::chrono::steady_clock::now();
        QtConcurrent::map(&pool, files, [](const QString& path) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(bareDecodeEncode(file.readAll()));
        }).waitForFinished();
        const double poolSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - poolStart).count();
        state.ResumeTiming();

        std::atomic<bool> cancel{false};
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = LibraryPhotoReduction::reduce(storage, candidates, cancel, {}, threads);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.reduced != count)
            state.SkipWithError("not every photograph was reduced");
        state.counters["x_pool"] = seconds / poolSeconds;
        state.counters["threads"] = threads;
    }
}
BENCHMARK(BM_LibraryReduction)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
