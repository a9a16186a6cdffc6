// Photo presentation at library scale.
//
// BM_Snapshot: PhotoPresentationTransfer::snapshot of 200,000 photographs in 40,000 groups of five, every
// photograph with a stored record (one group in three out of order, so the layout rewrites some), against
// sorting the same records by photograph identifier alone (BM_SortRecordsBaseline). Counter "x_sort" is
// the ratio of the two, measured in the same run.
//
// BM_ReadPhotoPresentation: PlantStorage::readPhotoPresentation for the five photographs of one entry in a
// library with 200,000 photograph rows and their presentation rows, against a query that reads only that
// entry's presentation rows (BM_ReadEntryRowsBaseline). Counter "x_entry" is the ratio; BM_ScanWholeTable
// shows how much of it is the full-table read itself.
//
// BM_ReadEntryPhotoPresentation: PlantStorage::readEntryPhotoPresentation, the read the detail page and
// the editor use, for the same entry against the same baseline; "x_entry" should stay within 2.
#include "core/ids.h"
#include "core/sqlite_db.h"
#include "photos/photo_presentation_transfer.h"
#include "support/test_support.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <random>

namespace {

constexpr int PhotoCount = 200000;
constexpr int GroupSize = 5;

struct Collection {
    QList<Photo> photos;
    QList<PhotoPresentation> records;
};

const Collection& collection()
{
    static const Collection data = [] {
        Collection c;
        c.photos.reserve(PhotoCount);
        c.records.reserve(PhotoCount);
        const QStringList& categories = PhotoCategories::all();
        QString plantId;
        for (int i = 0; i < PhotoCount; ++i) {
            const int group = i / GroupSize;
            const int position = i % GroupSize;
            if (position == 0)
                plantId = randomId();
            Photo p;
            p.id = randomId();
            p.plantId = plantId;
            p.category = categories[group % categories.size()];
            p.fileName = p.id + QStringLiteral(".jpg");
            p.updatedAt = 1700000000000000 + i;
            c.photos.append(p);
            // Every third group is stored with a gap in its orders, so it is renormalised.
            const qint64 order = group % 3 == 0 ? position * 2 : position;
            c.records.append(PhotoPresentation{p.id, order, position == 0, 1700000000000000});
        }
        std::mt19937 shuffle(11);
        std::shuffle(c.records.begin(), c.records.end(), shuffle);
        return c;
    }();
    return data;
}

QList<PhotoPresentation> sortRecords()
{
    QList<PhotoPresentation> copy = collection().records;
    std::sort(copy.begin(), copy.end(),
              [](const PhotoPresentation& a, const PhotoPresentation& b) { return a.photoId < b.photoId; });
    return copy;
}

QList<PhotoPresentation> snapshot()
{
    return PhotoPresentationTransfer::snapshot(collection().records, collection().photos);
}

void BM_SortRecordsBaseline(benchmark::State& state)
{
    collection();
    for (auto _ : state)
        benchmark::DoNotOptimize(sortRecords());
}
BENCHMARK(BM_SortRecordsBaseline)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state)
{
    collection();
    for (auto _ : state)
        benchmark::DoNotOptimize(snapshot());
    if (snapshot().size() != PhotoCount)
        state.SkipWithError("snapshot lost photographs");
    state.counters["x_sort"] = bestSeconds(snapshot) / bestSeconds(sortRecords);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

// A library with 40,000 entries of five photographs each, written straight into the tables (the image
// files are not needed to read the presentation).
struct BigLibrary {
    TempLibrary lib;
    QList<Photo> entryPhotos;
    QString entryId;

    BigLibrary()
    {
        PlantStorage& s = lib.storage();
        const Collection& c = collection();
        s.withDatabase([&](SqliteDb& db) {
            db.transaction([&] {
                db.exec("CREATE TABLE IF NOT EXISTS photo_presentation(photo_id TEXT PRIMARY KEY NOT NULL, "
                        "display_order INTEGER NOT NULL CHECK(display_order >= 0), is_primary INTEGER NOT NULL "
                        "CHECK(is_primary IN (0,1)), updated_at INTEGER NOT NULL CHECK(updated_at >= 0), FOREIGN "
                        "KEY(photo_id) REFERENCES photos(id) ON DELETE CASCADE)");
                auto plant = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, "
                                        "updated_at, updated_by, deleted) VALUES(?, ?, '', '{}', '{}', 1, 1, 'd', 0)");
                auto photo = db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at, credit, "
                                        "source) VALUES(?, ?, ?, ?, ?, '', '')");
                auto record = db.prepare("INSERT INTO photo_presentation(photo_id, display_order, is_primary, "
                                         "updated_at) VALUES(?, ?, ?, ?)");
                for (int i = 0; i < c.photos.size(); ++i) {
                    const Photo& p = c.photos[i];
                    if (i % GroupSize == 0) {
                        plant.bind(1, p.plantId).bind(2, QStringLiteral("Plant %1").arg(i));
                        plant.run();
                        plant.reset();
                    }
                    photo.bind(1, p.id).bind(2, p.plantId).bind(3, p.category).bind(4, p.fileName).bind(5, p.updatedAt);
                    photo.run();
                    photo.reset();
                }
                for (const PhotoPresentation& r : c.records) {
                    record.bind(1, r.photoId).bind(2, r.displayOrder).bind(3, qint64(r.isPrimary)).bind(4, r.updatedAt);
                    record.run();
                    record.reset();
                }
            });
        });
        entryId = c.photos[PhotoCount / 2].plantId;
        entryPhotos = s.photos(entryId);
    }
};

BigLibrary& bigLibrary()
{
    static BigLibrary library;
    return library;
}

QList<PhotoPresentation> readPresentation()
{
    BigLibrary& big = bigLibrary();
    return big.lib.storage().readPhotoPresentation(big.entryPhotos);
}

// The rows of one entry only, parsed the same way.
QList<PhotoPresentation> readEntryRows()
{
    BigLibrary& big = bigLibrary();
    return big.lib.storage().withDatabase([&](SqliteDb& db) {
        auto st = db.prepare("SELECT m.* FROM photo_presentation m INNER JOIN photos p ON p.id=m.photo_id "
                             "WHERE p.plant_id=?");
        st.bind(1, big.entryId);
        const auto columns = PhotoPresentation::Columns::of(st);
        QList<PhotoPresentation> out;
        while (st.step())
            out.append(PhotoPresentation::fromRow(st, columns));
        return out;
    });
}

// The floor of reading the whole table: step through every row and touch nothing.
void BM_ScanWholeTable(benchmark::State& state)
{
    BigLibrary& big = bigLibrary();
    for (auto _ : state) {
        const int rows = big.lib.storage().withDatabase([](SqliteDb& db) {
            auto st = db.prepare("SELECT * FROM photo_presentation");
            int n = 0;
            while (st.step())
                ++n;
            return n;
        });
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ScanWholeTable)->Unit(benchmark::kMicrosecond);

void BM_ReadEntryRowsBaseline(benchmark::State& state)
{
    bigLibrary();
    for (auto _ : state)
        benchmark::DoNotOptimize(readEntryRows());
}
BENCHMARK(BM_ReadEntryRowsBaseline)->Unit(benchmark::kMicrosecond);

void BM_ReadPhotoPresentation(benchmark::State& state)
{
    bigLibrary();
    for (auto _ : state)
        benchmark::DoNotOptimize(readPresentation());
    if (readPresentation().size() != GroupSize || readEntryRows().size() != GroupSize)
        state.SkipWithError("the entry's presentation is incomplete");
    state.counters["x_entry"] = bestSeconds(readPresentation) / bestSeconds(readEntryRows);
}
BENCHMARK(BM_ReadPhotoPresentation)->Unit(benchmark::kMicrosecond);

QList<PhotoPresentation> readEntryPresentation()
{
    BigLibrary& big = bigLibrary();
    return big.lib.storage().readEntryPhotoPresentation(big.entryId, big.entryPhotos);
}

void BM_ReadEntryPhotoPresentation(benchmark::State& state)
{
    bigLibrary();
    for (auto _ : state)
        benchmark::DoNotOptimize(readEntryPresentation());
    if (readEntryPresentation() != readPresentation())
        state.SkipWithError("the per-entry read disagrees with the whole-table read");
    state.counters["x_entry"] = bestSeconds(readEntryPresentation) / bestSeconds(readEntryRows);
}
BENCHMARK(BM_ReadEntryPhotoPresentation)->Unit(benchmark::kMicrosecond);

} // namespace
