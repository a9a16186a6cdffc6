// The completeness review of a 30,000-entry library with 100,000 photographs, against reading the same
// entries and photograph records and looking at each photograph file once; and the grading report,
// against writing its bytes in one buffered write.
#include "bench_support.h"
#include "core/ids.h"
#include "core/sqlite_db.h"
#include "review/completeness.h"
#include "review/grade_marks.h"
#include "storage/entry_types.h"
#include "storage/plant.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int EntryCount = 30000;
constexpr int PhotoCount = 100000;

// marks is built from the storage's root and declared after lib, so it is destroyed before the
// library. lib is mutable because the const accessors hand out a non-const storage.
struct Library {
    mutable TempLibrary lib;
    std::unique_ptr<GradeMarks> marks;
    Library()
    {
        loadReferenceAssets();
        PlantStorage& storage = lib.storage();
        marks = std::make_unique<GradeMarks>(storage.root());
        const QStringList& categories = PhotoCategories::all();
        SqliteDb& db = storage.db();
        db.transaction([&] {
            auto plantRow = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, "
                                       "updated_at, updated_by, deleted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
            auto photoRow = db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at, credit, "
                                       "source) VALUES(?, ?, ?, ?, 1, 'Class', '')");
            // Runs on across entries. Each three entries own 4 + 3 + 3 = 10 photographs, so 30,000
            // entries reach the limit of 100,000 exactly at the last one.
            int photo = 0;
            for (int i = 0; i < EntryCount; ++i) {
                Plant p = Plant::empty(randomId(), storage.deviceId());
                p.setField(2, QStringLiteral("Genus%1 species%2").arg(i % 997).arg(i));
                p.setField(4, QStringLiteral("Common plant %1").arg(i));
                // One entry in ten gets another kind, and the index is never 0: entry 7 takes kind
                // 2, entry 17 kind 3 and entry 27 kind 1.
                if (i % 10 == 7)
                    EntryTypes::setKind(p, EntryTypes::all()[1 + i % 3]);
                // Only these fields get text; those not listed keep whatever Plant::empty and
                // setKind left in them.
                for (int n : {3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 21, 22, 23, 25, 35, 36, 45, 47, 55})
                    p.setField(n, QStringLiteral("Recorded text for field %1 of the entry.").arg(n));
                plantRow.reset();
                bindPlantRow(plantRow, p);
                plantRow.run();
                // 100,000 photographs over 30,000 entries: three or four each, some empty, some gone.
                const int own = (i % 3 == 0) ? 4 : 3;
                // Consecutive categories keep the photographs of one entry apart: entry 4 uses
                // indexes 4, 5 and 0. The list must have at least six categories.
                for (int j = 0; j < own && photo < PhotoCount; ++j, ++photo) {
                    const QString name = randomId() + QStringLiteral(".png");
                    photoRow.reset();
                    photoRow.bind(1, randomId()).bind(2, p.id).bind(3, categories[(i + j) % 6]).bind(4, name);
                    photoRow.run();
                    // The row is already stored, so skipping here leaves a record whose file is
                    // missing: photographs 0, 17, 34 and so on.
                    if (photo % 17 == 0)
                        continue;
                    QFile file(storage.photoDir() + u'/' + name);
                    file.open(QIODevice::WriteOnly);
                    // The file has been created by now, so skipping the write leaves it at zero
                    // bytes. Photograph 39 is empty, while 221, divisible by both 13 and 17, was
                    // skipped above and has no file at all.
                    if (photo % 13 != 0)
                        file.write("photo");
                }
            }
        });
    }
    // Builds a new service on each call over the same storage and marks, so a pass does not reuse
    // the service object of the one before.
    CompletenessService service() const { return CompletenessService(lib_storage(), *marks); }
    PlantStorage& lib_storage() const { return lib.storage(); }
};

Library& library()
{
    static Library instance;
    return instance;
}

// Every entry, every photograph record, and one look at each photograph file.
size_t rawReads()
{
    PlantStorage& storage = library().lib_storage();
    const QList<Plant> plants = storage.allPlants();
    size_t counted = size_t(plants.size());
    const QString folder = storage.photoDir() + u'/';
    for (const Photo& photo : storage.everyPhoto()) {
        struct stat st;
        // One stat call answers both questions: it fails for a missing file, and the size rules
        // out an empty one. encodeName turns the path into the bytes that the system call expects.
        if (::stat(QFile::encodeName(folder + photo.fileName).constData(), &st) == 0 && st.st_size > 0)
            ++counted;
    }
    return counted;
}

size_t inspectAll()
{
    const QList<AuditResult> results = library().service().inspectAll(false);
    return size_t(results.size());
}

void BM_RawReadsBaseline(benchmark::State& state)
{
    library();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawReads());
}
BENCHMARK(BM_RawReadsBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InspectAll(benchmark::State& state)
{
    library();
    for (auto _ : state)
        benchmark::DoNotOptimize(inspectAll());
    // One more pass outside the timing checks that there is a result for each entry, since a
    // review that dropped some would look faster than it is.
    if (inspectAll() != EntryCount)
        state.SkipWithError("entries missing from the review");
    state.counters["x_raw"] = bestSeconds(inspectAll, 3) / bestSeconds(rawReads, 3);
}
BENCHMARK(BM_InspectAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// Inspected once and then kept, so both CSV benchmarks work from the same results and later calls
// cost nothing.
const QList<AuditResult>& results()
{
    static const QList<AuditResult> all = library().service().inspectAll(false);
    return all;
}

// The report's bytes written to a new file in one write, flushed to disk like the report.
size_t bufferedWrite(const QByteArray& bytes)
{
    // The old file is removed first, so each pass creates a new one instead of overwriting blocks
    // already allocated.
    const QByteArray path = QFile::encodeName(library().lib_storage().root() + QStringLiteral("/baseline.csv"));
    ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t written = 0;
    // write may accept fewer bytes than asked for, so the loop continues from where it stopped. An
    // error ends it, and the caller gets the short count; if open failed, the first write fails
    // too and the result is 0.
    while (written < size_t(bytes.size())) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size()) - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    ::fsync(fd);
    ::close(fd);
    return written;
}

void BM_CsvBufferedWriteBaseline(benchmark::State& state)
{
    // The bytes are prepared before the loop, so the baseline times the writing alone and not the
    // formatting of the report.
    const QByteArray bytes = CompletenessService::csvBytes(results());
    for (auto _ : state)
        benchmark::DoNotOptimize(bufferedWrite(bytes));
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_CsvBufferedWriteBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportCsv(benchmark::State& state)
{
    const CompletenessService service = library().service();
    auto exportReport = [&] { return service.exportCsv(results()); };
    for (auto _ : state)
        benchmark::DoNotOptimize(exportReport());
    // Reads a finished report back so that the baseline writes the very same bytes. The ratio then
    // shows what exportCsv costs beyond putting its output on the disk.
    const QByteArray bytes = readAll(exportReport());
    auto baseline = [&] { return bufferedWrite(bytes); };
    state.counters["x_write"] = bestSeconds(exportReport, 3) / bestSeconds(baseline, 3);
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
