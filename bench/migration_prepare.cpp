// prepare of a standalone library with 10,000 photographs (about 2 GB) against the work it must do at
// the least, measured in the same run: `cp -r` of the same tree, `sync`, and `sha256sum` of the source,
// of the copy and of the source once more. Also the peak memory prepare adds (files are streamed).
// SORRELANE_BENCH_PHOTOS and SORRELANE_BENCH_PHOTO_KB change the size.
#include "bench_support.h"

#include "core/file_tree.h"
#include "core/ids.h"
#include "core/sqlite_db.h"
#include "migration/standalone_library_migration.h"
#include "storage/plant.h"
#include "storage/storage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <random>

namespace {

// An unset, non-numeric, zero or negative variable gives the fallback, so the sizes built from it
// are at least 1.
int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// The temporary directory belongs to this struct, so the generated library lasts as long as the
// Source object and is removed with it.
struct Source {
    QTemporaryDir dir;
    QString library;
    qint64 bytes = 0;
    Source()
    {
        const int photos = envInt("SORRELANE_BENCH_PHOTOS", 10000);
        const int kilobytes = envInt("SORRELANE_BENCH_PHOTO_KB", 200);
        library = dir.path() + "/usb/Library";
        PlantStorage storage(library);
        storage.open();
        SqliteDb& db = storage.db();
        // The fixed seed gives the photographs the same bytes on every run.
        std::mt19937_64 rng(11);
        // One buffer serves every photograph. It can start uninitialised because each pass
        // overwrites it whole: its size is a multiple of 1024, so the 8-byte words leave no tail.
        QByteArray block(kilobytes * 1024, Qt::Uninitialized);
        // A single transaction covers all rows; otherwise SQLite would commit after each insert.
        db.transaction([&] {
            auto plant = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, "
                                    "updated_at, updated_by, deleted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
            auto photo = db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at, credit, "
                                    "source) VALUES(?, ?, ?, ?, ?, 'Bench', '')");
            QString plantId;
            for (int i = 0; i < photos; ++i) {
                // A new plant starts at photographs 0, 50, 100 and so on, so 10,000 photographs
                // give 200 plants, and plantId is set before the first photograph needs it.
                if (i % 50 == 0) {
                    Plant p = Plant::empty(randomId(), storage.deviceId());
                    p.setField(2, QStringLiteral("Genus%1 species").arg(i));
                    plant.reset();
                    bindPlantRow(plant, p);
                    plant.run();
                    plantId = p.id;
                }
                const QString id = randomId();
                const QString name = id + QStringLiteral(".jpg");
                photo.reset();
                photo.bind(1, id).bind(2, plantId).bind(3, QStringLiteral("whole")).bind(4, name).bind(5, qint64(i));
                photo.run();
                // Fresh random words for each file: 200 KB is 204,800 bytes, or 25,600 words.
                auto* words = reinterpret_cast<quint64*>(block.data());
                for (qsizetype w = 0; w < block.size() / 8; ++w)
                    words[w] = rng();
                QFile f(library + "/photos/" + name);
                f.open(QIODevice::WriteOnly);
                f.write(block);
                bytes += block.size();
            }
        });
        // Closing comes before sync, so that whatever is still unwritten reaches the disk here and
        // is not charged to the first sync in the baseline.
        storage.close();
        QProcess::execute("sync", {});
    }
};

Source& source()
{
    static Source s;
    return s;
}

// Takes the first number after the field name, which must include its colon: "VmRSS:   5120 kB"
// gives 5120. A missing field gives -1.
qint64 statusKb(const char* field)
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void BM_PrepareAgainstCopySyncAndHashes(benchmark::State& state)
{
    Source& src = source();
    QTemporaryDir work;
    // Shared by both lambdas, so no directory name is used twice; cp -r into an existing directory
    // would nest the copy inside it.
    int pass = 0;
    qint64 addedKb = 0;
    auto prepare = [&] {
        const QString tx = work.path() + QStringLiteral("/QEL_StandaloneMigration_%1").arg(++pass);
        QDir().mkpath(tx);
        // Peak memory is measured from here (clear_refs 5 resets the high-water mark).
        QFile clear("/proc/self/clear_refs");
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        // QFile buffers the write, so closing is what delivers the reset before VmRSS is read.
        clear.close();
        const qint64 rssBefore = statusKb("VmRSS:");
        const StandaloneMigrationResult r = StandaloneLibraryMigration::prepare(tx + "/candidate", src.library);
        // Read before the tree is removed. The high-water mark keeps the peak even after prepare
        // has freed its memory, and the largest rise of all passes is kept.
        addedKb = std::max(addedKb, statusKb("VmHWM:") - rssBefore);
        FileOps::removeTree(tx);
        return r.photoCount;
    };
    auto baseline = [&] {
        const QString copy = work.path() + QStringLiteral("/cp-%1").arg(++pass);
        const QString script = QStringLiteral(
            "set -e; cp -r \"$1\" \"$2\"; sync; cd \"$1\"; find . -type f -print0 | xargs -0 sha256sum >/dev/null; "
            "cd \"$2\"; find . -type f -print0 | xargs -0 sha256sum >/dev/null; "
            "cd \"$1\"; find . -type f -print0 | xargs -0 sha256sum >/dev/null");
        // The second "bash" becomes $0, which makes the library $1 and the copy $2. Both must be
        // absolute, as the script changes directory between them.
        const int code = QProcess::execute("bash", {"-c", script, "bash", src.library, copy});
        FileOps::removeTree(copy);
        return code;
    };
    double prepared = 0, copied = 0;
    for (auto _ : state) {
        copied = bestSeconds(baseline, 2);
        prepared = bestSeconds(prepare, 2);
        // Only prepare's time is reported; the baseline runs in the same iteration and would
        // otherwise be counted.
        state.SetIterationTime(prepared);
    }
    state.counters["GB"] = double(src.bytes) / 1e9;
    state.counters["prepare_s"] = prepared;
    state.counters["baseline_s"] = copied;
    state.counters["x_baseline"] = prepared / copied;
    state.counters["peak_added_MB"] = double(addedKb) / 1024.0;
}
BENCHMARK(BM_PrepareAgainstCopySyncAndHashes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
