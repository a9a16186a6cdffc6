// Fingerprinting and verified copying of a library generation, and hashing one large file, each
// against the command-line tools doing the same work on the same files in the same run:
//   find | xargs -P<cores> sha256sum;  cp -r + sync + one parallel sha256sum pass;  openssl dgst;
// and the first two against OpenSSL's SHA-256 on as many threads as the program uses, reading the
// same files in 1 MiB chunks (the program's chunk), from a listing made beforehand (sha256sum uses no
// SHA instructions, so it is no floor):  hash every file (x_openssl_threads);  copy every file while
// hashing it, flush the copy, drop its cached pages, hash it again from the drive and flush the copy's
// folders (x_openssl_threads), and the same copy with one flush of the whole file system after the
// last file instead of one per file (x_openssl_threads_syncfs, the tighter floor).
// The OpenSSL ratios are medians over SORRELANE_BENCH_REPEATS repetitions (default 7); each repetition
// times the program and its floors one right after the other, in rotating order, so a load on the
// machine meets all alike, and the ratio is taken within the repetition (the lowest and highest
// beside it). Cache state is the same for all: the generation read is warm (it was just written or
// read, as a generation the program fingerprints or copies has been: an extraction, a copy or the
// fingerprint before it, and a cold read would measure the drive rather than the program), and every
// copy lands in a fresh folder after the previous one was removed and everything flushed.
// Sizes (environment): SORRELANE_BENCH_PHOTOS photographs of SORRELANE_BENCH_PHOTO_KIB KiB each
// (default 10,000 × about 200 KiB, about 2 GB) and one file of SORRELANE_BENCH_BIG_MIB MiB (default 2048);
// the whole run takes about four minutes and needs about 6 GB in the temporary folder.
#include "bench_support.h"

#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/parallel_for.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <openssl/evp.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

// An unset or non-numeric variable reads as 0, so it gets the fallback, as do zero and negative
// values.
int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// Writes in blocks of at most 1 MiB, refilled from rng before each write, so large files don't
// repeat a block. A size of 2.5 MiB takes three writes: 1, 1 and 0.5 MiB. A smaller file gets a
// block of exactly its own size.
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

// Everything lives under dir, so the generation, the large file and any copy placed beside them go
// when the QTemporaryDir is destroyed.
struct Fixture {
    QTemporaryDir dir;
    QString generation;
    QString big;
    Fixture()
    {
        // The fixed seed gives the same contents on every run with the same sizes. All files draw
        // from this one generator, so changing their order or sizes changes the bytes of those
        // that follow.
        std::mt19937_64 rng(11);
        generation = dir.path() + QStringLiteral("/ZQV_X12_bench");
        QDir().mkpath(generation + QStringLiteral("/photos"));
        writeRandom(generation + QStringLiteral("/plants.sqlite"), 8 << 20, rng);
        const int photos = envInt("SORRELANE_BENCH_PHOTOS", 10000);
        const qint64 photoBytes = qint64(envInt("SORRELANE_BENCH_PHOTO_KIB", 200)) * 1024;
        // Sizes step down by 1 KiB over a cycle of seven: with 200 KiB photographs, i = 0 gives
        // 200 KiB, i = 6 gives 194 and i = 7 gives 200 again.
        for (int i = 0; i < photos; ++i)
            writeRandom(generation + QStringLiteral("/photos/photo_%1.jpg").arg(i, 5, 10, QLatin1Char('0')),
                        photoBytes - (i % 7) * 1024, rng);
        big = dir.path() + QStringLiteral("/big.bin");
        // The widening comes before the shift because the default 2048 << 20 is 2^31, one more
        // than a 32-bit int can hold. The sync afterwards keeps the fixture's pending writes from
        // running into the measurements.
        writeRandom(big, qint64(envInt("SORRELANE_BENCH_BIG_MIB", 2048)) << 20, rng);
        ::sync();
    }
};

// Built on the first call and shared by the three benchmarks. Each calls it ahead of its timing
// loop, so the setup isn't measured.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Waits without a time limit, and gives true only if the shell started, ended normally and
// returned 0.
bool shell(const QString& script)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString cores()
{
    return QString::number(std::max(1u, std::thread::hardware_concurrency()));
}

// OpenSSL's SHA-256 of everything `fd` reads from where it stands; false on a read error.
bool opensslDigest(int fd, char* buffer, unsigned char* digest,
                   const std::function<bool(const char*, ssize_t)>& sink = {})
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, 1 << 20);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        EVP_DigestUpdate(ctx, buffer, size_t(n));
        if (sink && !sink(buffer, n)) {
            ok = false;
            break;
        }
    }
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Every regular file under `folder`, relative to it.
std::vector<std::filesystem::path> listFiles(const QString& folder)
{
    std::vector<std::filesystem::path> files;
    const std::filesystem::path root(folder.toStdString());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), root));
    return files;
}

// Runs `work` on each file on as many threads as the program hashes with, each taking the next file.
void onHashingThreads(const std::vector<std::filesystem::path>& files,
                      const std::function<void(const std::filesystem::path&, char*)>& work)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < defaultParallelism(); ++t)
        threads.emplace_back([&] {
            std::vector<char> buffer(1 << 20);
            for (size_t i = next++; i < files.size(); i = next++)
                work(files[i], buffer.data());
        });
    for (std::thread& thread : threads)
        thread.join();
}

// The OpenSSL floor of a fingerprint: hash every file of a listing made beforehand.
bool opensslFingerprint(const QString& folder, const std::vector<std::filesystem::path>& files)
{
    const std::filesystem::path root(folder.toStdString());
    std::atomic<bool> ok{true};
    onHashingThreads(files, [&](const std::filesystem::path& file, char* buffer) {
        const int fd = ::open((root / file).c_str(), O_RDONLY | O_CLOEXEC);
        unsigned char digest[EVP_MAX_MD_SIZE];
        if (fd < 0 || !opensslDigest(fd, buffer, digest))
            ok = false;
        if (fd >= 0)
            ::close(fd);
    });
    return ok;
}

// The OpenSSL floor of a verified copy, from a listing made beforehand: copy each file while hashing
// it, flush the copy to the drive, drop its cached pages and hash it again as the drive holds it; then
// flush the folders the copies were named in. With `fileSystemFlush` every file is copied first, the
// file system flushed once (syncfs), and then every copy read back.
bool opensslVerifiedCopy(const QString& from, const QString& to, const std::vector<std::filesystem::path>& files,
                         bool fileSystemFlush)
{
    const std::filesystem::path source(from.toStdString());
    const std::filesystem::path target(to.toStdString());
    std::filesystem::create_directories(target / "photos");
    std::atomic<bool> ok{true};
    std::vector<std::array<unsigned char, 32>> digests(files.size());
    const auto index = [&](const std::filesystem::path& file) { return size_t(&file - files.data()); };
    const auto readBack = [&](const std::filesystem::path& file, char* buffer) {
        const int back = ::open((target / file).c_str(), O_RDONLY | O_CLOEXEC);
        unsigned char again[EVP_MAX_MD_SIZE];
        if (back >= 0)
            ::posix_fadvise(back, 0, 0, POSIX_FADV_DONTNEED);
        if (back < 0 || !opensslDigest(back, buffer, again) || std::memcmp(digests[index(file)].data(), again, 32) != 0)
            ok = false;
        if (back >= 0)
            ::close(back);
    };
    const int root = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    onHashingThreads(files, [&](const std::filesystem::path& file, char* buffer) {
        const int in = ::open((source / file).c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open((target / file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        unsigned char digest[EVP_MAX_MD_SIZE];
        const bool copied = in >= 0 && out >= 0 && opensslDigest(in, buffer, digest, [out](const char* d, ssize_t n) {
                                return ::write(out, d, size_t(n)) == n;
                            });
        std::memcpy(digests[index(file)].data(), digest, 32);
        if (!copied || (!fileSystemFlush && ::fdatasync(out) != 0))
            ok = false;
        for (const int fd : {in, out})
            if (fd >= 0)
                ::close(fd);
        if (!fileSystemFlush)
            readBack(file, buffer);
    });
    if (fileSystemFlush) {
        if (root < 0 || ::syncfs(root) != 0)
            ok = false;
        onHashingThreads(files, readBack);
    }
    if (root >= 0)
        ::close(root);
    // The copied names are on the drive only once their folders are flushed too.
    for (const std::filesystem::path& folder : {target / "photos", target, target.parent_path()}) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            ok = false;
        if (fd >= 0)
            ::close(fd);
    }
    return ok;
}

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A floor the program is measured against: its name in the counters ("" for the main one) and its run.
struct Floor {
    std::string name;
    std::function<void()> run;
};

// Times of the program and of each floor over the repetitions, and their ratio in each repetition.
struct Paired {
    std::vector<double> ours;
    std::vector<std::vector<double>> floors, ratios;
    void report(benchmark::State& state, const char* oursName, const std::vector<Floor>& names) const
    {
        state.counters[oursName] = median(ours) * 1e3;
        state.counters["repeats"] = double(ours.size());
        for (size_t f = 0; f < names.size(); ++f) {
            const std::string suffix = names[f].name.empty() ? std::string() : "_" + names[f].name;
            const std::vector<double>& ratio = ratios[f];
            state.counters["openssl" + suffix + "_ms"] = median(floors[f]) * 1e3;
            state.counters["x_openssl_threads" + suffix] = median(ratio);
            state.counters["x_openssl" + suffix + "_lowest"] = *std::min_element(ratio.begin(), ratio.end());
            state.counters["x_openssl" + suffix + "_highest"] = *std::max_element(ratio.begin(), ratio.end());
        }
    }
};

// Each repetition runs the program and every floor one right after the other, `before` (untimed) ahead
// of each; the order rotates, so none always meets the cache or the drive another left.
template <typename Before, typename Ours> Paired paired(Before&& before, Ours&& ours, const std::vector<Floor>& floors)
{
    const auto timed = [&](const std::function<void()>& run) {
        before();
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<std::function<void()>> runs{[&] { ours(); }};
    for (const Floor& f : floors)
        runs.push_back(f.run);
    Paired p;
    p.floors.resize(floors.size());
    p.ratios.resize(floors.size());
    const int repeats = envInt("SORRELANE_BENCH_REPEATS", 7);
    for (int r = 0; r < repeats; ++r) {
        std::vector<double> seconds(runs.size());
        for (size_t k = 0; k < runs.size(); ++k) {
            const size_t which = (k + size_t(r)) % runs.size();
            seconds[which] = timed(runs[which]);
        }
        p.ours.push_back(seconds[0]);
        for (size_t f = 0; f < floors.size(); ++f) {
            p.floors[f].push_back(seconds[f + 1]);
            p.ratios[f].push_back(seconds[0] / seconds[f + 1]);
        }
    }
    return p;
}

void BM_GenerationFingerprint(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto ours = [&] { return Generation::_x17dFingerprint(f.generation); };
    const auto tools = [&] {
        return shell(QStringLiteral("find '%1' -type f -print0 | xargs -0 -P%2 -n 64 sha256sum > /dev/null")
                         .arg(f.generation, cores()));
    };
    // The target: within 1.2× OpenSSL on the same threads and files, both reading a warm cache.
    const std::vector<std::filesystem::path> files = listFiles(f.generation);
    const auto floor = [&] {
        if (!opensslFingerprint(f.generation, files))
            throw std::runtime_error("the OpenSSL fingerprint failed");
    };
    ours();
    floor();
    tools();
    for (auto _ : state)
        benchmark::DoNotOptimize(ours());
    const std::vector<Floor> floors{{"", floor}};
    const Paired p = paired([] {}, ours, floors);
    p.report(state, "fingerprint_ms", floors);
    state.counters["x_find_xargs_sha256sum"] = median(p.ours) / bestSeconds(tools, 3);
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
    // The target: within 1.3× OpenSSL on the same threads and files.
    const std::vector<std::filesystem::path> files = listFiles(f.generation);
    // Also against the same copy flushing its file system once (syncfs) instead of every file.
    const auto floor = [&](bool fileSystemFlush) {
        return [&, fileSystemFlush] {
            if (!opensslVerifiedCopy(f.generation, target, files, fileSystemFlush))
                throw std::runtime_error("the OpenSSL copy failed");
        };
    };
    const std::vector<Floor> floors{{"", floor(false)}, {"syncfs", floor(true)}};
    const Paired p = paired(clear, ours, floors);
    const double theirs = bestTimed(clear, tools);
    clear();
    p.report(state, "copy_ms", floors);
    state.counters["x_cp_sync_sha256sum"] = median(p.ours) / theirs;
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
