// A whole ZIP import with activation (open the job, prepare the backup and the imported candidate,
// activate) on a disposable library, counting the bytes the import feeds to SHA-256 against the least
// its steps must hash, and its wall time against `sha256sum` of the same files in the same run.
// Sizes (environment, read by this benchmark only): SORRELANE_BENCH_PHOTOS photographs in the library
// and as many incoming in the archive (default 2,000 + 2,000), of SORRELANE_BENCH_PHOTO_KIB KiB each
// (default 96); needs about nine times the photographs' bytes in the temporary folder.
//
// The least an import must hash. Names: Z backup.zip, M manifest.json, P the incoming photographs (all
// selected here: every incoming entry is new), D the library's plants.sqlite, Lp its photographs, K
// its disposable marker, D' the imported candidate's plants.sqlite once merged, J the swap journal.
// Every distinct state of a file's content is hashed once and every new copy is read back once:
//   opening the job      Z (archive before extraction; after it, the same unchanged file)
//                        M + P (the extracted manifest and photographs, each inspected)
//                        D + Lp (the library inspection and its generation inventory share them)
//   the backup           D + Lp (each copy read back)
//   the imported copy    D + Lp (the materialised copy read back, before the merge rewrites D)
//                        P (each imported photograph's copy read back) + D' (the merged database)
//   activation           D' + Lp + P (the verified copy into the transaction root)
//   the swap             D' + Lp + P + K (the verified copy into next/) + K (the library's marker) + J
// Re-inspections, re-fingerprints and the folder renames of the swap leave contents as they were, so
// they add nothing:  minimum = Z + M + 4P + 5Lp + 3D + 3D' + 2K + J.
#include "bench_support.h"
#include "exchange_test_support.h"
#include "support/test_support.h"

#include "core/hashing.h"
#include "core/json.h"
#include "generation/generation_files.h"
#include "import/import_caller.h"
#include "import/zip_import.h"
#include "storage/storage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

QByteArray randomBytes(std::mt19937_64& rng, qint64 size)
{
    QByteArray block(int(size), Qt::Uninitialized);
    auto* words = reinterpret_cast<quint64*>(block.data());
    for (qsizetype w = 0; w < block.size() / 8; ++w)
        words[w] = rng();
    return block;
}

qint64 fileBytes(const QString& path)
{
    return QFileInfo(path).size();
}

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

void writeNew(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::NewOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a fixture file");
}

struct Run {
    QTemporaryDir dir;
    std::unique_ptr<PlantStorage> storage;
    QString archiveFolder;
    QString archive;
    qint64 libraryPhotoBytes = 0;
    qint64 databaseBytes = 0;
    qint64 markerBytes = 0;

    Run(int photos, qint64 photoBytes, std::mt19937_64& rng)
    {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        Generation::setSystemTempFolderForTesting(dir.path());
        const QString root = Generation::systemTempFolder() + QStringLiteral("/ZQV_X12_bench");
        QDir().mkpath(root + QStringLiteral("/photos"));
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const Generation::MarkedRole& role = Generation::disposableLibraryRole();
        writeNew(root + u'/' + role.markerName, role.markerContent.toUtf8());
        storage = std::make_unique<PlantStorage>(root);
        storage->open();
        QList<Plant> plants;
        for (int i = 0; i < photos; ++i)
            plants.append(makePlant(*storage, QStringLiteral("Local species %1").arg(i)));
        storage->withDatabase([&](SqliteDb& db) {
            insertPlantRows(db, plants);
            db.transaction([&] {
                auto st = db.prepare(
                    "INSERT INTO photos(id, plant_id, category, file_name, updated_at) VALUES(?, ?, 'whole', ?, 1)");
                for (int i = 0; i < photos; ++i) {
                    const QString name = QStringLiteral("local_%1.jpg").arg(i);
                    writeNew(root + QStringLiteral("/photos/") + name, randomBytes(rng, photoBytes));
                    st.reset();
                    st.bind(1, PlantStorage::randomId()).bind(2, plants[i].id).bind(3, name).run();
                }
            });
        });
        storage->close();
        storage = std::make_unique<PlantStorage>(root);
        storage->open();

        QList<Plant> incoming;
        QList<Json> records;
        QList<CraftedEntry> entries;
        for (int i = 0; i < photos; ++i) {
            Plant plant = bundlePlant(PlantStorage::randomId(), QStringLiteral("Incoming species %1").arg(i));
            const QString name = QStringLiteral("in_%1.jpg").arg(i);
            records.append(photoJson(PlantStorage::randomId(), plant.id, name));
            incoming.append(plant);
            entries.append({(QStringLiteral("photos/") + name).toLatin1(), randomBytes(rng, photoBytes)});
        }
        entries.prepend({"manifest.json", json::compactUtf8(manifestJson(incoming, records)), true});
        archiveFolder = Generation::createMarkedFolder(Generation::zipArchiveRole());
        archive = archiveFolder + QStringLiteral("/backup.zip");
        writeZip(archive, entries);
        libraryPhotoBytes = folderBytes(root + QStringLiteral("/photos"));
        databaseBytes = fileBytes(root + QStringLiteral("/plants.sqlite"));
        markerBytes = fileBytes(root + u'/' + role.markerName);
    }
    ~Run()
    {
        storage.reset();
        Generation::setSystemTempFolderForTesting(QString());
    }
};

// Every file the import had to hash, as it lies on disk afterwards, for the sha256sum baseline.
QStringList hashedFiles(const QString& temp, const QString& archive)
{
    QStringList files{archive};
    QDirIterator it(temp, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QFileInfo(path).fileName();
        if (name == QLatin1String("plants.sqlite") || name == QLatin1String("manifest.json") ||
            QFileInfo(path).absolutePath().endsWith(QLatin1String("/photos")))
            files.append(path);
    }
    return files;
}

double sha256sumSeconds(const QStringList& files)
{
    const auto start = std::chrono::steady_clock::now();
    // As many processes as the import has hashing threads, each over its share of the files.
    const int jobs = std::max(1, std::min(16, QThread::idealThreadCount()));
    QList<QProcess*> running;
    for (int j = 0; j < jobs; ++j) {
        QStringList share;
        for (qsizetype i = j; i < files.size(); i += jobs)
            share.append(files[i]);
        auto* p = new QProcess;
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(QStringLiteral("sha256sum"), share);
        running.append(p);
    }
    for (QProcess* p : running) {
        if (!p->waitForFinished(-1) || p->exitCode() != 0)
            throw std::runtime_error("sha256sum failed");
        delete p;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ZipImportWithActivation(benchmark::State& state)
{
    loadReferenceAssets();
    setExtractionProgramForTesting(QStringLiteral(SORRELANE_ZIP_EXTRACT));
    const int photos = envInt("SORRELANE_BENCH_PHOTOS", 2000);
    const qint64 photoBytes = qint64(envInt("SORRELANE_BENCH_PHOTO_KIB", 96)) * 1024;
    std::mt19937_64 rng(11);
    double hashed = 0, minimum = 0, importSeconds = 0, baselineSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Run run(photos, photoBytes, rng);
        state.ResumeTiming();
        resetHashedFileBytes();
        const auto start = std::chrono::steady_clock::now();
        const X18C9ImportJob job = openDisposableImportJob(*run.storage, run.archiveFolder);
        const R19RecoveryResult result = completeDisposableImportJob(
            *run.storage, {}, [](const X18C7PreparedImport&) { return true; }, job);
        importSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        hashed = double(hashedFileBytes());
        state.PauseTiming();
        if (result != R19RecoveryResult::candidate)
            throw std::runtime_error("the import did not activate");
        const qint64 z = fileBytes(run.archive);
        const qint64 m = fileBytes(job.preview.backupFolder + QStringLiteral("/manifest.json"));
        const qint64 p = job.preview.mediaBytes;
        const qint64 d = run.databaseBytes;
        const qint64 merged = fileBytes(job.importOutput + QStringLiteral("/candidate/plants.sqlite"));
        const QString transaction = R19DisposableAtomicSwap::applicationTransactionRoot(run.storage->root());
        const qint64 j = fileBytes(transaction + QStringLiteral("/R19_Transaction/journal.json"));
        minimum = double(z + m + 4 * p + 5 * run.libraryPhotoBytes + 3 * d + 3 * merged + 2 * run.markerBytes + j);
        baselineSeconds = sha256sumSeconds(hashedFiles(Generation::systemTempFolder(), run.archive));
        state.ResumeTiming();
    }
    setExtractionProgramForTesting(QString());
    state.counters["hashed_MiB"] = hashed / 1048576.0;
    state.counters["minimum_MiB"] = minimum / 1048576.0;
    state.counters["hashed_over_minimum"] = hashed / minimum;
    state.counters["import_s"] = importSeconds;
    state.counters["sha256sum_s"] = baselineSeconds;
    state.counters["import_over_sha256sum"] = importSeconds / baselineSeconds;
}

} // namespace

BENCHMARK(BM_ZipImportWithActivation)->Unit(benchmark::kMillisecond)->Iterations(1);
