// Building a study session over a large history (30,000 entries, 100,000 stored cards, half of them due) against
// the bare SQLite query that reads the due cards: the session should cost at most twice that query.
#include "bench_support.h"
#include "quiz/study_deck.h"
#include "quiz/study_store.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int EntryCount = 30000;
constexpr int StoredCards = 100000;
constexpr qint64 Day = qint64(86400) * 1000000;
constexpr qint64 Now = qint64(1'800'000'000) * 1000000;

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<StudyLibrary> library;
    std::unique_ptr<StudyStore> store;
};

Fixture& fixture()
{
    static Fixture f = [] {
        Fixture out;
        QList<Plant> plants;
        QList<Photo> photos;
        plants.reserve(EntryCount);
        for (int i = 0; i < EntryCount; ++i) {
            Plant p = Plant::empty(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), QStringLiteral("device"));
            p.setField(2, QStringLiteral("Genus%1 species%2").arg(i / 7).arg(i));
            p.setField(3, QStringLiteral("Family%1").arg(i / 70));
            p.setField(4, QStringLiteral("Common name %1").arg(i));
            plants.append(p);
            // Two photographed categories for two entries in three, one for the rest: 110,000 possible cards.
            for (const QString& category : i % 3 ? QStringList{"whole", "leaf"} : QStringList{"whole"}) {
                Photo ph;
                ph.id = QStringLiteral("p%1%2").arg(i).arg(category);
                ph.plantId = p.id;
                ph.category = category;
                ph.fileName = ph.id + QStringLiteral(".jpg");
                photos.append(ph);
            }
        }
        out.library = std::make_unique<StudyLibrary>(plants, photos);
        const QString root = out.dir.path();
        {
            StudyStore create(root);
        }
        SqliteDb db;
        db.open(QDir(root).filePath(StudyFileName));
        db.transaction([&] {
            SqliteStatement insert = db.prepare(
                "INSERT INTO cards(entry_id, kind, stability, difficulty, due_at, last_review_at, first_review_at, "
                "reviews, lapses, last_grade) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 3, 0, 3)");
            int stored = 0;
            // The first entries' cards are stored, so the new ones lie at the far end of the library.
            for (int i = 0; i < out.library->entries().size() && stored < StoredCards; ++i) {
                for (const QString& kind : out.library->cardKinds(i)) {
                    if (stored == StoredCards)
                        break;
                    // Due times spread over a month either side of now: half are due.
                    const qint64 due = Now + (qint64(stored * 7919 % 60) - 30) * Day + stored % 1000;
                    insert.reset();
                    insert.bind(1, out.library->entries()[i].id)
                        .bind(2, kind)
                        .bindReal(3, 10.5)
                        .bindReal(4, 5.2)
                        .bind(5, due)
                        .bind(6, due - 10 * Day)
                        .bind(7, due - 40 * Day)
                        .run();
                    ++stored;
                }
            }
        });
        db.close();
        out.store = std::make_unique<StudyStore>(root);
        return out;
    }();
    return f;
}

void BM_StudySession(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto dueQuery = [&] { return f.store->dueCards(Now).size(); };
    const auto session = [&] {
        const StudySessionPlan plan =
            planStudySession(*f.library, {}, f.store->allCards(), f.store->newCardsSince(studyDayStart(Now)), 20, Now);
        return plan.cards.size();
    };
    for (auto _ : state) {
        const double baseline = bestSeconds(dueQuery);
        const double built = bestSeconds(session);
        state.counters["due_query_ms"] = baseline * 1000;
        state.counters["session_ms"] = built * 1000;
        state.counters["ratio"] = built / baseline;
    }
}
BENCHMARK(BM_StudySession)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
