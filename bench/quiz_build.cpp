// buildQuiz over a large library (30,000 plants, 100,000 photographs) against one pass that only copies the
// same two lists: the quiz should cost a small multiple of reading its input once.
#include "quiz/quiz_engine.h"
#include "storage/entry_types.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int PlantCount = 30000;
constexpr int PhotoCount = 100000;

struct Library {
    QList<Plant> plants;
    QList<Photo> photos;
};

// Built on the first call and shared afterwards; the benchmarks call it before their loops, which
// keeps the building out of the timings.
const Library& library()
{
    static const Library lib = [] {
        Library out;
        QRandomGenerator random(42);
        out.plants.reserve(PlantCount);
        for (int i = 0; i < PlantCount; ++i) {
            // The identifier is the index as 32 hexadecimal digits padded with zeros, so it is
            // unique and the same on each run: entry 255 ends in "ff".
            Plant p = Plant::empty(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), QStringLiteral("device"));
            // Seven neighbours share a genus, for example entries 14 to 20 are all "Genus2", while
            // the species part stays unique.
            p.setField(2, QStringLiteral("Genus%1 species%2").arg(i / 7).arg(i));
            // Every fiftieth common name is shared, as real libraries have a few.
            p.setField(4, QStringLiteral("Common name %1").arg(i % 50 == 0 ? 0 : i));
            // The three draws are independent and may hit the same trait twice, so a plant can
            // have fewer than three different traits set.
            for (int t = 0; t < 3; ++t) {
                const int trait = int(random.bounded(Traits::Count));
                const QStringList& allowed = Traits::allowed(trait);
                p.traits.set(trait, {allowed[int(random.bounded(quint32(allowed.size())))]});
            }
            p.setField(5, QStringLiteral("Some catalogue text for field five of entry %1").arg(i));
            if (i % 100 == 0)
                EntryTypes::setKind(p, EntryTypes::Weed);
            // Entries 0, 97, 194 and so on are marked deleted, 310 in all. They stay in the list,
            // so buildQuiz receives them too.
            p.deleted = i % 97 == 0;
            out.plants.append(p);
        }
        out.photos.reserve(PhotoCount);
        const QStringList& categories = PhotoCategories::all();
        for (int j = 0; j < PhotoCount; ++j) {
            Photo ph;
            ph.id = QStringLiteral("p%1").arg(j, 31, 16, QLatin1Char('0'));
            // The owner is drawn from all plants, deleted ones included, so plants have uneven
            // numbers of photographs and some photographs belong to a deleted entry.
            ph.plantId = out.plants[int(random.bounded(PlantCount))].id;
            ph.category = categories[j % categories.size()];
            ph.fileName = ph.id + QStringLiteral(".jpg");
            ph.credit = QStringLiteral("Photographer %1").arg(j % 300);
            out.photos.append(ph);
        }
        return out;
    }();
    return lib;
}

// Copying a QList as a whole would only share its data, so the items are appended one at a time to
// visit each of them. Reserving first keeps regrowth out of the measurement.
void BM_CopyListsBaseline(benchmark::State& state)
{
    const Library& lib = library();
    for (auto _ : state) {
        QList<Plant> plants;
        plants.reserve(lib.plants.size());
        for (const Plant& p : lib.plants)
            plants.append(p);
        QList<Photo> photos;
        photos.reserve(lib.photos.size());
        for (const Photo& ph : lib.photos)
            photos.append(ph);
        benchmark::DoNotOptimize(plants.data());
        benchmark::DoNotOptimize(photos.data());
    }
}
BENCHMARK(BM_CopyListsBaseline)->Unit(benchmark::kMillisecond);

void BM_BuildQuiz(benchmark::State& state, QList<QuizMode> modes)
{
    const Library& lib = library();
    // Seeded once outside the loop: successive iterations draw different quizzes, but the sequence
    // starts from the same point in each run.
    QRandomGenerator random(7);
    for (auto _ : state) {
        QList<QuizQuestion> quiz = buildQuiz(PhotoCategories::all(), modes, lib.photos, lib.plants, random);
        // A shorter quiz would mean less work and a flattering time, so it is reported as an
        // error.
        if (quiz.size() != MaxQuizQuestions)
            state.SkipWithError("the quiz is not full");
        benchmark::DoNotOptimize(quiz.data());
    }
}
// The three captures run the same function over the same library and differ only in the modes, so
// their times can be compared directly.
BENCHMARK_CAPTURE(BM_BuildQuiz, allModes, allQuizModes())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildQuiz, namesOnly, QList<QuizMode>{QuizMode::latin, QuizMode::common})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildQuiz, picturesOnly, QList<QuizMode>{QuizMode::pictures})->Unit(benchmark::kMillisecond);

} // namespace
