// Fingerprinting and verified copying of a library generation, and hashing one large file, each
// against the command-line tools doing the same work on the same files in the same run:
//   find | xargs -P<cores> sha256sum;  cp -r + sync + one parallel sha256sum pass;  openssl dgst.
// Sizes (environment): SORRELANE_BENCH_PHOTOS photographs of SORRELANE_BENCH_PHOTO_KIB KiB each
// (default 10,000 × about 200 KiB, about 2 GB) and one file of SORRELANE_BENCH_BIG_MIB MiB (default 2048);
// the whole run takes about three minutes and needs about 6 GB in the temporary folder.
#include "bench_support.h"

#include "core/file_ops.h"
#include "core/file_tree.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>
#include <thread>

namespace {

int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

void writeRandom(const QString& path, qint64 size, std::mt19937_64& rng)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write benchmark file");
    QByteArray block(int(std::min<qint64>(size, 1 << 20)), Qt::Uninitialized);
    qint64 left = size;
    while (left > 0) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i)
            words[i] = rng();
        const qint64 n = std::min<qint64>(left, block.size());
        f.write(block.constData(), n);
        left -= n;
    }
}

struct Fixture {
    QTemporaryDir dir;
    QString generation;
    QString big;
    Fixture()
    {
        std::mt19937_64 rng(11);
        generation = dir.path() + QStringLiteral("/ZQV_X12_bench");
        QDir().mkpath(generation + QStringLiteral("/photos"));
        writeRandom(generation + QStringLiteral("/plants.sqlite"), 8 << 20, rng);
        const int photos = envInt("SORRELANE_BENCH_PHOTOS", 10000);
        const qint64 photoBytes = qint64(envInt("SORRELANE_BENCH_PHOTO_KIB", 200)) * 1024;
        for (int i = 0; i < photos; ++i)
            writeRandom(generation + QStringLiteral("/photos/photo_%1.jpg").arg(i, 5, 10, QLatin1Char('0')),
                        photoBytes - (i % 7) * 1024, rng);
        big = dir.path() + QStringLiteral("/big.bin");
        writeRandom(big, qint64(envInt("SORRELANE_BENCH_BIG_MIB", 2048)) << 20, rng);
        ::sync();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

bool shell(const QString& script)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString cores() { return QString::number(std::max(1u, std::thread::hardware_concurrency())); }

// The best of `passes` runs of `run`, with `before` (untimed) ahead of each.
template <typename Before, typename Run> double bestTimed(Before&& before, Run&& run, int passes = 3)
{
    double best = 1e9;
    for (int pass = 0; pass < passes; ++pass) {
        before();
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_GenerationFingerprint(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto ours = [&] { return Generation::_x17dFingerprint(f.generation); };
    const auto tools = [&] {
        return shell(QStringLiteral("find '%1' -type f -print0 | xargs -0 -P%2 -n 64 sha256sum > /dev/null")
                         .arg(f.generation, cores()));
    };
    ours();
    tools();
    for (auto _ : state)
        benchmark::DoNotOptimize(ours());
    state.counters["x_find_xargs_sha256sum"] = bestSeconds(ours, 3) / bestSeconds(tools, 3);
}

void BM_VerifiedGenerationCopy(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString fingerprint = Generation::_x17dFingerprint(f.generation);
    const QString target = f.dir.path() + QStringLiteral("/ZQV_X12_copy");
    const auto clear = [&] {
        FileOps::removeTree(target);
        ::sync();
    };
    const auto ours = [&] { Generation::_x17dCopy(f.generation, target, fingerprint); };
    const auto tools = [&] {
        shell(QStringLiteral("cp -r '%1' '%2' && sync && find '%1' '%2' -type f -print0 | xargs -0 -P%3 -n 64 "
                             "sha256sum > /dev/null")
                  .arg(f.generation, target, cores()));
    };
    for (auto _ : state) {
        state.PauseTiming();
        clear();
        state.ResumeTiming();
        ours();
    }
    const double mine = bestTimed(clear, ours);
    const double theirs = bestTimed(clear, tools);
    clear();
    state.counters["x_cp_sync_sha256sum"] = mine / theirs;
}

void BM_SingleLargeFile(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto ours = [&] { return Generation::_x18b6HashFile(f.big); };
    const auto tools = [&] { return shell(QStringLiteral("openssl dgst -sha256 '%1' > /dev/null").arg(f.big)); };
    ours();
    for (auto _ : state)
        benchmark::DoNotOptimize(ours());
    state.counters["x_openssl_dgst"] = bestSeconds(ours, 3) / bestSeconds(tools, 3);
}

} // namespace

BENCHMARK(BM_GenerationFingerprint)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VerifiedGenerationCopy)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SingleLargeFile)->Unit(benchmark::kMillisecond)->Iterations(1);
