// Decoding one large photograph (about 20 MB of JPEG, 6000 x 4000) for the viewer: at the size the viewer
// shows it (PhotoImageLoader::decode with the image area's bounds, which lets the JPEG decoder scale while
// decoding) against reading the whole picture (BM_DecodeFullBaseline). Counter "x_full" is the ratio; the
// decode runs on a worker thread either way, so this is how long a step to an undecoded photograph waits.
#include "photos/photo_image_loader.h"

#include "bench_support.h"
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

const QString& largeJpeg()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = 0xff000000u | (random.generate() & 0x00ffffffu);
        }
        const QString file = dir.filePath(QStringLiteral("large.jpg"));
        image.save(file, "JPEG", 88);
        return file;
    }();
    return path;
}

const QSize ViewerArea(868, 458); // the image area of the 900-unit viewer

QImage decodeFull()
{
    return QImageReader(largeJpeg()).read();
}
QImage decodeShown()
{
    return PhotoImageLoader::decode(largeJpeg(), ViewerArea).image;
}

void BM_DecodeFullBaseline(benchmark::State& state)
{
    largeJpeg();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeFull());
    state.counters["file_MB"] = double(QFileInfo(largeJpeg()).size()) / (1 << 20);
}
BENCHMARK(BM_DecodeFullBaseline)->Unit(benchmark::kMillisecond);

void BM_DecodeAtShownSize(benchmark::State& state)
{
    largeJpeg();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeShown());
    if (decodeShown().width() > ViewerArea.width())
        state.SkipWithError("decoded larger than shown");
    state.counters["x_full"] = bestSeconds(decodeShown, 3) / bestSeconds(decodeFull, 3);
}
BENCHMARK(BM_DecodeAtShownSize)->Unit(benchmark::kMillisecond);

} // namespace
