// Extraction of a ZIP import archive by the extraction helper against `unzip` followed by `sync` on the
// same archive in the same run. Sizes (environment): SORRELANE_BENCH_PHOTOS photographs of
// SORRELANE_BENCH_PHOTO_KIB KiB each (default 10,000 × 200 KiB, about 2 GB), stored as a bundle stores
// them; needs about three times that in the temporary folder.
#include "bench_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>
#include <unistd.h>
#include <zip.h>

namespace {

// Qt returns 0 for a variable that is unset or not a number, so these cases, like zero and
// negative values, end in the fallback.
int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

struct Fixture {
    QTemporaryDir dir;
    QString archive;
    int runs = 0;
    Fixture()
    {
        archive = dir.path() + QStringLiteral("/backup.zip");
        const QString sources = dir.path() + QStringLiteral("/sources");
        QDir().mkpath(sources);
        // Random bytes from a fixed seed give the same photograph contents in each run.
        std::mt19937_64 rng(5);
        int error = 0;
        zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!zip)
            throw std::runtime_error("zip_open failed");
        // The size passed below leaves out the closing NUL. libzip reads the buffer only in
        // zip_close(), and the last argument 0 tells it not to free it, so the array must outlive
        // this block's calls; static ensures that.
        static const char manifest[] = R"({"format":"Tarnwick","schema":1,"plants":[],"photos":[]})";
        zip_file_add(zip, "manifest.json", zip_source_buffer(zip, manifest, sizeof manifest - 1, 0), 0);
        const int photos = envInt("SORRELANE_BENCH_PHOTOS", 10000);
        const qint64 bytes = qint64(envInt("SORRELANE_BENCH_PHOTO_KIB", 200)) * 1024;
        QByteArray block(int(bytes), Qt::Uninitialized);
        for (int i = 0; i < photos; ++i) {
            auto* words = reinterpret_cast<quint64*>(block.data());
            // The size is a multiple of 1024, so whole 8-byte words fill the block with no rest:
            // 200 KiB is 204,800 bytes or 25,600 words.
            for (qsizetype w = 0; w < block.size() / 8; ++w)
                words[w] = rng();
            const QString file = sources + QStringLiteral("/p%1.jpg").arg(i);
            QFile out(file);
            // A short write, as on a full disk, counts as a failure too; otherwise the archive
            // would hold truncated photographs.
            if (!out.open(QIODevice::WriteOnly) || out.write(block) != block.size())
                throw std::runtime_error("cannot write source");
            out.close();
            const QByteArray name = QStringLiteral("photos/p%1.jpg").arg(i).toLatin1();
            // This only registers the file, from offset 0 to its end (-1). Its bytes are read in
            // zip_close(), so the source must stay on disk until then.
            const zip_int64_t index = zip_file_add(zip, name.constData(),
                                                   zip_source_file(zip, QFile::encodeName(file).constData(), 0, -1), 0);
            // Stored entries need no inflating, so the benchmark measures reading, checking and
            // writing rather than decompression.
            zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        // The archive is actually written here, so errors in reading the sources or writing the
        // output show up at this point.
        if (zip_close(zip) != 0)
            throw std::runtime_error("zip_close failed");
        // The sources are no longer needed once the archive is closed. The sync after their
        // removal keeps the setup's pending writes out of the first timed run.
        QDir(sources).removeRecursively();
        ::sync();
    }
    // The counter rises with each call, so a folder name is never used twice: three rounds with
    // two folders each give out1 to out6.
    QString freshFolder()
    {
        const QString folder = dir.path() + QStringLiteral("/out%1").arg(++runs);
        QDir().mkpath(folder);
        return folder;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Waits without a time limit, since -1 turns off Qt's default of 30 seconds. A program that cannot
// start, crashes or returns a code other than 0 gives false.
bool run(const QString& program, const QStringList& args,
         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The result is in the counters. The time the library itself reports covers all three rounds
// together with the removals and syncs between them.
void BM_ZipExtraction(benchmark::State& state)
{
    Fixture& f = fixture();
    // The two are timed in turns, each on a fresh folder removed afterwards (not timed), so neither
    // profits from a drive that is emptier or less busy than the other met; the best of three each.
    double helper = 1e9, baseline = 1e9;
    // Throws when the body fails, so that an extraction that stopped early cannot be taken for a
    // fast one.
    const auto timed = [](const std::function<bool()>& body) {
        const auto start = std::chrono::steady_clock::now();
        if (!body())
            throw std::runtime_error("extraction failed");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const QString ours = f.freshFolder();
            // The helper gets the archive and the target folder through its environment and has no
            // arguments.
            helper = std::min(helper, timed([&] {
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("ZQV_X18C7_ZIP"), f.archive);
                env.insert(QStringLiteral("ZQV_X18C7_OUTPUT"), ours);
                return run(QStringLiteral(SORRELANE_ZIP_EXTRACT), {}, env);
            }));
            QDir(ours).removeRecursively();
            const QString theirs = f.freshFolder();
            // With sh -c the first argument after the script is $0 and the next $1, here the
            // archive and the folder. Passing them this way, in quotes, keeps spaces in a path
            // from splitting it. The && makes a failed unzip fail the whole command.
            baseline = std::min(baseline, timed([&] {
                return run(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("unzip -q \"$0\" -d \"$1\" && sync"), f.archive,
                            theirs});
            }));
            QDir(theirs).removeRecursively();
            ::sync();
        }
    }
    state.counters["helper_s"] = helper;
    state.counters["unzip_sync_s"] = baseline;
    // Below 1 the helper is faster: 6 s against 8 s gives 0.75.
    state.counters["ratio"] = helper / baseline;
}

} // namespace

// One iteration is enough because the body already repeats each extraction three times.
BENCHMARK(BM_ZipExtraction)->Unit(benchmark::kMillisecond)->Iterations(1);
