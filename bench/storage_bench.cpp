// allPlants and save on a 30,000-entry library, each against the bare SQLite work it is built on.
#include "core/ids.h"
#include "core/json.h"
#include "core/sqlite_db.h"
#include "storage/plant.h"
#include "storage/storage.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr int EntryCount = 30000;

const char* const Words[] = {"glossy",  "evergreen", "leaves",  "alternate", "serrated", "margin",  "white",
                             "flowers", "spring",    "drupe",   "red",       "fruit",    "shade",   "tolerant",
                             "moist",   "soil",      "upright", "spreading", "bark",     "furrowed"};

// Draws `words` entries from Words and joins them with single spaces and a closing full stop; zero
// words gives just ".". Each word takes one number from the shared rng, so adding or reordering
// calls changes the text of all later entries.
QString sentence(std::mt19937& rng, int words)
{
    QString out;
    for (int i = 0; i < words; ++i) {
        if (i)
            out += u' ';
        out += QString::fromLatin1(Words[rng() % std::size(Words)]);
    }
    return out + u'.';
}

// The members are destroyed in reverse order, so the storage goes before the temporary folder that
// holds its database. Keep dir declared first.
struct Library {
    QTemporaryDir dir;
    std::unique_ptr<PlantStorage> storage;
    Library()
    {
        storage = std::make_unique<PlantStorage>(dir.path() + "/Library");
        storage->open();
        // The fixed seed gives the same sentences in each run; the ids come from randomId() and do
        // not use this generator.
        std::mt19937 rng(7);
        SqliteDb& db = storage->db();
        // Bulk-load in one transaction with the same row form that save() writes.
        db.transaction([&] {
            // Prepared once and run again for each row, so the bulk load does not pay for parsing
            // the SQL 30,000 times.
            auto st = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, "
                                 "updated_at, updated_by, deleted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
            for (int i = 0; i < EntryCount; ++i) {
                Plant p = Plant::empty(randomId(), storage->deviceId());
                // The remainder spreads the entries over 997 genus names while i keeps each full
                // name distinct: i = 1000 becomes "Genus3 species1000". The sorted queries
                // therefore compare many names that share a beginning.
                p.setField(2, QStringLiteral("Genus%1 species%2").arg(i % 997).arg(i));
                p.setField(4, QStringLiteral("Common plant %1").arg(i));
                // Field 17 gets 40 words and the other 21 fields 8 each, which makes 208 words of
                // text per plant.
                for (int n : {3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 21, 22, 23, 25, 35, 36, 45, 47, 55})
                    p.setField(n, sentence(rng, n == 17 ? 40 : 8));
                p.traits.set("Growth habit", {"Shrub"});
                p.traits.set("Foliage habit", {"Evergreen"});
                p.traits.set("Flower color", {"White", "Pink"});
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so this must come before bindPlantRow().
                st.reset();
                bindPlantRow(st, p);
                st.run();
            }
        });
    }
};

// The first call builds the database and later calls return the same one, so rows written by one
// benchmark are still there for those that run after it.
Library& library()
{
    static Library lib;
    return lib;
}

// The lower bound for a full read: SQLite sorts and steps through the rows, and only the sizes of
// the two JSON texts are taken.
void BM_RawQueryOnly(benchmark::State& state)
{
    SqliteDb& db = library().storage->db();
    for (auto _ : state) {
        auto st = db.prepare("SELECT id, latin, common, fields_json, traits_json, created_at, updated_at, updated_by, "
                             "deleted FROM plants WHERE deleted = 0 ORDER BY latin COLLATE NOCASE");
        size_t bytes = 0;
        // Columns count from 0, so 3 is fields_json and 4 is traits_json.
        while (st.step())
            bytes += st.utf8View(3).size() + st.utf8View(4).size();
        benchmark::DoNotOptimize(bytes);
    }
}

// Runs the same query as BM_RawQueryOnly and also parses both JSON columns, so the difference
// between the two is the cost of parsing. What BM_AllPlants takes beyond this is the cost of
// allPlants() itself.
void BM_RawQueryAndJsonParse(benchmark::State& state)
{
    SqliteDb& db = library().storage->db();
    for (auto _ : state) {
        auto st = db.prepare("SELECT id, latin, common, fields_json, traits_json, created_at, updated_at, updated_by, "
                             "deleted FROM plants WHERE deleted = 0 ORDER BY latin COLLATE NOCASE");
        size_t members = 0;
        while (st.step()) {
            const Json fields = Json::parse(st.utf8View(3));
            const Json traits = Json::parse(st.utf8View(4));
            members += fields.size() + traits.size();
        }
        benchmark::DoNotOptimize(members);
    }
}

void BM_AllPlants(benchmark::State& state)
{
    for (auto _ : state) {
        // The list is destroyed at the end of each iteration, so freeing the plants is timed along
        // with loading them.
        const QList<Plant> plants = library().storage->allPlants();
        benchmark::DoNotOptimize(plants.size());
    }
}

// The floor for BM_Save: one transaction that replaces the plant's row and adds one audit row,
// with both statements prepared anew each time. The audit table grows by a row per iteration.
void BM_BareSave(benchmark::State& state)
{
    PlantStorage& s = *library().storage;
    // Loaded before the loop so that the full read is not timed; first() needs a list that is not
    // empty, which the bulk load provides.
    Plant p = s.allPlants().first();
    SqliteDb& db = s.db();
    for (auto _ : state) {
        db.transaction([&] {
            auto st = db.prepare("INSERT OR REPLACE INTO plants(id, latin, common, fields_json, traits_json, "
                                 "created_at, updated_at, updated_by, deleted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
            bindPlantRow(st, p);
            st.run();
            auto audit = db.prepare("INSERT INTO audit(plant_id, event, at, details) VALUES(?, ?, ?, ?)");
            audit.bind(1, p.id).bind(2, QStringLiteral("edit")).bind(3, p.updatedAt).bind(4, QStringLiteral("{}"));
            audit.run();
        });
    }
}

// Saves one plant again and again with the same "edit" event that BM_BareSave writes, so the two
// times can be compared directly.
void BM_Save(benchmark::State& state)
{
    PlantStorage& s = *library().storage;
    Plant p = s.allPlants().first();
    for (auto _ : state)
        s.save(p, QStringLiteral("edit"));
}

void BM_RandomId(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(randomId());
}

void BM_TraitsClean(benchmark::State& state)
{
    // Parsed once outside the loop. The input mixes plain lists with a repeated value, a
    // one-letter value, a number among strings and a bare string in place of a list, so more than
    // the simplest path is exercised.
    const Json input = Json::parse(R"({"Growth habit":["Shrub","Tree","Shrub"],"Leaf shape":["Ovate","x",3],
                                       "Flower color":["White","Pink"],"Light":"Full sun"})");
    for (auto _ : state)
        benchmark::DoNotOptimize(Traits::clean(input));
}

} // namespace

BENCHMARK(BM_RawQueryOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawQueryAndJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllPlants)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
// Without a Unit() the library reports nanoseconds, which suits calls this short.
BENCHMARK(BM_RandomId);
BENCHMARK(BM_TraitsClean);
