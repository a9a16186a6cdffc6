/*
 * Tests the quiz builder, which turns plants and photographs into multiple-choice questions, and
 * the function that picks the choices. Both draw from a random generator, so most tests pass a
 * fixed seed, and claims about chance are checked over many seeds or rounds. Results are mostly
 * compared as sets or maps because the order of questions and choices is shuffled. The rules under
 * test are that a question has one right answer, that its wrong choices are really wrong, and that
 * unusable plants are left out.
 */
#include "quiz/quiz_engine.h"
#include "storage/entry_types.h"

#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Shared by plants and photographs and never reset, so identifiers stay unique within a run. Their
// values depend on which tests ran before, so tests refer to the objects and not to literal
// identifiers.
int nextId = 0;

Plant plant(const QString& latin, const QString& common, const QString& kind = EntryTypes::Plant)
{
    Plant p = Plant::empty(QStringLiteral("id%1").arg(++nextId), QStringLiteral("device"));
    p.latin = latin;
    p.common = common;
    EntryTypes::setKind(p, kind);
    return p;
}

// The category is taken as given, which lets a test use one that the program does not know.
Photo photo(const Plant& owner, const QString& category)
{
    Photo ph;
    ph.id = QStringLiteral("photo%1").arg(++nextId);
    ph.plantId = owner.id;
    ph.category = category;
    ph.fileName = ph.id + QStringLiteral(".png");
    return ph;
}

QList<QuizQuestion> quiz(const QList<QuizMode>& modes, const QList<Plant>& plants, const QList<Photo>& photos = {},
                         quint32 seed = 1, const QStringList& categories = PhotoCategories::all())
{
    // A new generator per call makes the quiz depend only on the arguments; the same seed gives
    // the same quiz again.
    QRandomGenerator random(seed);
    return buildQuiz(categories, modes, photos, plants, random);
}

QStringList prompts(const QList<QuizQuestion>& questions)
{
    QStringList out;
    for (const QuizQuestion& q : questions)
        out.append(q.prompt);
    return out;
}

// Every question must offer 2 to 4 distinct choices, exactly one of them the answer.
void expectWellFormed(const QList<QuizQuestion>& questions)
{
    for (const QuizQuestion& q : questions) {
        EXPECT_GE(q.choices.size(), 2) << q.prompt.toStdString();
        EXPECT_LE(q.choices.size(), 4) << q.prompt.toStdString();
        EXPECT_EQ(q.choices.count(q.answer), 1) << q.prompt.toStdString();
        // Counting the answer is case-sensitive and would miss a second spelling of it. Lowering
        // the choices first exposes any two that differ only in case.
        QSet<QString> lowered;
        for (const QString& c : q.choices)
            lowered.insert(c.toLower());
        EXPECT_EQ(lowered.size(), q.choices.size()) << q.prompt.toStdString();
    }
}

// Names are numbered, so no two plants share one. Without traits or photographs, these plants can
// only give questions about names.
QList<Plant> manyPlants(int count)
{
    QList<Plant> plants;
    for (int i = 0; i < count; ++i)
        plants.append(plant(QStringLiteral("Genus species%1").arg(i), QStringLiteral("Common %1").arg(i)));
    return plants;
}

} // namespace

TEST(ChoicesFor, FiltersTrimsAndKeepsTheFirstSpellingOfEachName)
{
    struct Case {
        const char* name;
        QString answer;
        QStringList options;
        QSet<QString> expected;
    };
    // In the first case four of the six options fall away as blank or equal to the answer, and the
    // two spellings of Quercus alba count once, which leaves two choices. In the third, "ILEX
    // glabra" comes first and keeps its capitals. When no wrong choice is left, the result is
    // empty and does not hold the answer alone.
    const QList<Case> cases = {
        {"blanks, the answer in any case and repeats are skipped",
         "Acer rubrum",
         {"", "   ", "acer RUBRUM", " Acer rubrum ", "Quercus alba", "QUERCUS ALBA"},
         {"Acer rubrum", "Quercus alba"}},
        {"wrong choices are trimmed", "Red maple", {"  White oak  ", "\tRed maple"}, {"Red maple", "White oak"}},
        {"first spelling met wins", "Ilex opaca", {"ILEX glabra", "Ilex glabra"}, {"Ilex opaca", "ILEX glabra"}},
        {"no wrong choice gives nothing", "Ilex opaca", {"ilex opaca", " ", ""}, {}},
    };
    for (const Case& c : cases) {
        QRandomGenerator random(7);
        const QStringList choices = choicesFor(c.answer, c.options, random);
        // The choices are shuffled, so they are compared as a set. A set hides repeats, which is
        // why the size is checked separately.
        EXPECT_EQ(QSet<QString>(choices.begin(), choices.end()), c.expected) << c.name;
        EXPECT_EQ(choices.size(), c.expected.size()) << c.name;
    }
}

TEST(ChoicesFor, TakesThreeWrongChoicesAtRandomAndShufflesTheAnswerIn)
{
    const QStringList options = {"A", "B", "C", "D", "E", "F"};
    QSet<QString> offered;
    QSet<int> answerPositions;
    // Created outside the loop so that the rounds continue one random sequence; a new generator
    // with the same seed would repeat the first round.
    QRandomGenerator random(3);
    for (int round = 0; round < 200; ++round) {
        const QStringList choices = choicesFor(QStringLiteral("Z"), options, random);
        ASSERT_EQ(choices.size(), 4);
        EXPECT_EQ(choices.count(QStringLiteral("Z")), 1);
        answerPositions.insert(int(choices.indexOf(QStringLiteral("Z"))));
        for (const QString& c : choices)
            offered.insert(c);
    }
    // Six wrong options and the answer make 7.
    EXPECT_EQ(offered.size(), 7); // every wrong option gets its turn, not only the first three
    // The answer must turn up at each of the four positions, or its place would give it away.
    EXPECT_EQ(answerPositions.size(), 4);
}

TEST(BuildQuiz, OnePlantGivesOnlyTraitQuestions)
{
    Plant maple = plant(QStringLiteral("Acer rubrum"), QStringLiteral("Red maple"));
    // Naming and picture questions need a second name as a wrong choice, and this library has
    // none. The trait question works because its three wrong choices do not come from other
    // plants.
    maple.traits.set(QStringLiteral("Growth habit"), {"Tree"});
    const QList<Photo> photos = {photo(maple, QStringLiteral("whole"))};
    const QList<QuizQuestion> questions = quiz(allQuizModes(), {maple}, photos);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0].prompt, QStringLiteral("Which growth habit is recorded for Acer rubrum?"));
    EXPECT_EQ(questions[0].answer, QStringLiteral("Tree"));
    EXPECT_EQ(questions[0].choices.size(), 4);
    EXPECT_FALSE(questions[0].photo.has_value());
}

TEST(BuildQuiz, SharedNamesLeaveTheirQuestionsOut)
{
    // Two common names that differ only in case and blanks are one name; so are two Latin spellings.
    const QList<Plant> plants = {
        plant(QStringLiteral("Acer rubrum"), QStringLiteral("Maple")),
        plant(QStringLiteral("Acer saccharum"), QStringLiteral("  maple ")),
        plant(QStringLiteral("Quercus alba"), QStringLiteral("White oak")),
        plant(QStringLiteral("quercus ALBA "), QStringLiteral("Oak of the south")),
    };
    // "Maple" stands for two different Latin names, so a question asking for its Latin name would
    // have two right answers. The two oak names each lead to a single Latin name and stay.
    const QStringList latin = prompts(quiz({QuizMode::latin}, plants));
    EXPECT_EQ(QSet<QString>(latin.begin(), latin.end()),
              (QSet<QString>{"Which Latin name matches White oak?", "Which Latin name matches Oak of the south?"}));
    // The other way round, the two spellings of Quercus alba are one name with two common names,
    // so that question is dropped. The two Acer names each have one common name, even though it is
    // the same one.
    const QStringList common = prompts(quiz({QuizMode::common}, plants));
    EXPECT_EQ(QSet<QString>(common.begin(), common.end()),
              (QSet<QString>{"Which common name is recorded for Acer rubrum?",
                             "Which common name is recorded for Acer saccharum?"}));
}

TEST(BuildQuiz, QuestionsUseTheStoredNamesAndTheFirstSpellingAmongTheChoices)
{
    // More names than the sampler lists in full, so both ways of drawing wrong choices are exercised.
    for (int count : {4, 14}) {
        // Leaves room for the two hollies: 4 plants hold 3 distinct Latin names, and 14 plants
        // hold 13.
        QList<Plant> plants = manyPlants(count - 2);
        plants.append(plant(QStringLiteral("Ilex opaca"), QStringLiteral("American holly")));
        plants.append(plant(QStringLiteral("ILEX OPACA"), QStringLiteral("Holly")));
        for (quint32 seed = 1; seed <= 40; ++seed) {
            const QList<QuizQuestion> questions = quiz({QuizMode::latin}, plants, {}, seed);
            expectWellFormed(questions);
            for (const QuizQuestion& q : questions) {
                // The later spelling may appear only where it is the stored name being asked for.
                // As a wrong choice, the name must be shown in the spelling met first.
                EXPECT_FALSE(q.choices.contains(QStringLiteral("ILEX OPACA")) &&
                             q.answer != QStringLiteral("ILEX OPACA"))
                    << q.prompt.toStdString();
                if (q.prompt == QStringLiteral("Which Latin name matches American holly?")) {
                    EXPECT_EQ(q.answer, QStringLiteral("Ilex opaca"));
                }
            }
        }
    }
}

TEST(BuildQuiz, TraitQuestionsOfferOnlyUnrecordedValuesAsWrongChoices)
{
    Plant holly = plant(QStringLiteral("Ilex opaca"), QStringLiteral("American holly"));
    // Any of the three colors can be the answer. The other two must then not be offered, since
    // they would be right as well.
    holly.traits.set(QStringLiteral("Flower color"), {"White", "Green", "Yellow"});
    holly.traits.set(QStringLiteral("Light"), {"Full sun", "Partial shade", "Full shade"}); // fully recorded
    holly.traits.set(QStringLiteral("Foliage habit"), {"Evergreen"});
    QSet<QString> answers;
    for (quint32 seed = 1; seed <= 60; ++seed) {
        const QList<QuizQuestion> questions = quiz({QuizMode::traits}, {holly}, {}, seed);
        EXPECT_LE(questions.size(), 2); // at most two traits per plant
        expectWellFormed(questions);
        for (const QuizQuestion& q : questions) {
            // With all its values recorded, this trait has no wrong choice left, so it can never
            // become a question.
            EXPECT_NE(q.prompt, QStringLiteral("Which light is recorded for Ilex opaca?"));
            if (q.prompt == QStringLiteral("Which flower color is recorded for Ilex opaca?")) {
                answers.insert(q.answer);
                const QStringList recorded = holly.traits.value(QStringLiteral("Flower color"));
                for (const QString& c : q.choices)
                    EXPECT_TRUE(c == q.answer || !recorded.contains(c)) << c.toStdString();
            } else {
                EXPECT_EQ(q.prompt, QStringLiteral("Which foliage habit is recorded for Ilex opaca?"));
                // Three choices mean that this trait has only two other values to offer; the
                // question is asked with fewer than four choices.
                EXPECT_EQ(q.choices.size(), 3);
            }
        }
    }
    // The answer is drawn from the recorded values and is not fixed to the first; over 60 seeds
    // each one must occur.
    EXPECT_EQ(answers, (QSet<QString>{"White", "Green", "Yellow"}));
}

TEST(BuildQuiz, PictureQuestionsOnlyForLivePlantsAndSelectedCategories)
{
    const Plant maple = plant(QStringLiteral("Acer rubrum"), QStringLiteral("Red maple"));
    const Plant oak = plant(QStringLiteral("Quercus alba"), QStringLiteral("White oak"));
    Plant gone = plant(QStringLiteral("Pinus taeda"), QStringLiteral("Loblolly pine"));
    gone.deleted = true;
    const Plant blight = plant(QStringLiteral("Erwinia amylovora"), QStringLiteral("Fire blight"), EntryTypes::Disease);
    // A Latin name of blanks only counts as no name, so the photograph of this plant gives no
    // question.
    const Plant unnamed = plant(QStringLiteral("  "), QStringLiteral("Nameless"));
    const QList<Plant> plants = {maple, oak, gone, blight, unnamed};
    // Only the first two can be used. The third and the last have categories that are not
    // selected, and the others belong to a deleted plant, a disease and a plant without a Latin
    // name.
    const QList<Photo> photos = {photo(maple, "whole"),     photo(oak, "bark_stem"), photo(maple, "leaf"),
                                 photo(gone, "whole"),      photo(blight, "whole"),  photo(unnamed, "whole"),
                                 photo(oak, "odd_category")};
    const QList<QuizQuestion> questions =
        quiz({QuizMode::pictures}, plants, photos, 5, {QStringLiteral("whole"), QStringLiteral("bark_stem")});
    expectWellFormed(questions);
    // Keyed by photograph, so the shuffled order of the questions does not matter.
    QMap<QString, QString> byPhoto;
    for (const QuizQuestion& q : questions) {
        ASSERT_TRUE(q.photo.has_value());
        byPhoto.insert(q.photo->id, q.prompt + QStringLiteral(" → ") + q.answer);
        // Only names of the pool are offered.
        EXPECT_EQ(QSet<QString>(q.choices.begin(), q.choices.end()), (QSet<QString>{"Acer rubrum", "Quercus alba"}));
    }
    EXPECT_EQ(byPhoto, (QMap<QString, QString>{
                           {photos[0].id, "Identify this plant from its whole plant. → Acer rubrum"},
                           {photos[1].id, "Identify this plant from its bark / stems. → Quercus alba"},
                       }));

    // The only Latin name of the library has no wrong choice.
    EXPECT_TRUE(quiz({QuizMode::pictures}, {maple, gone, blight}, photos).isEmpty());
}

TEST(BuildQuiz, HoldsAtMostTwentyQuestionsInRandomOrder)
{
    const QList<Plant> few = manyPlants(4);
    const QList<QuizQuestion> small = quiz({QuizMode::latin, QuizMode::common}, few);
    // Four plants in two modes give 8 possible questions. That is below the limit, so each of them
    // is used.
    EXPECT_EQ(small.size(), 8);
    expectWellFormed(small);
    QSet<QString> firstPrompts;
    for (quint32 seed = 1; seed <= 30; ++seed)
        firstPrompts.insert(quiz({QuizMode::latin, QuizMode::common}, few, {}, seed).first().prompt);
    // There are 8 possible first questions. Seeing more than half of them over 30 seeds shows that
    // the order is shuffled even when nothing is cut off.
    EXPECT_GT(firstPrompts.size(), 4);

    // 300 plants in two modes give 600 candidates, far more than a quiz holds.
    const QList<Plant> plants = manyPlants(300);
    const QList<QuizQuestion> large = quiz({QuizMode::latin, QuizMode::common}, plants);
    EXPECT_EQ(large.size(), MaxQuizQuestions);
    expectWellFormed(large);
    const QStringList largePrompts = prompts(large);
    // As many distinct prompts as questions means that no candidate was drawn twice.
    EXPECT_EQ(QSet<QString>(largePrompts.begin(), largePrompts.end()).size(), MaxQuizQuestions);

    // The seed decides everything; the unseeded form draws fresh quizzes.
    EXPECT_EQ(prompts(quiz(allQuizModes(), plants, {}, 11)), prompts(quiz(allQuizModes(), plants, {}, 11)));
    // Equal quizzes are possible by chance, but two ordered draws from 600 candidates will
    // practically never agree.
    EXPECT_NE(prompts(buildQuiz(PhotoCategories::all(), allQuizModes(), {}, plants)),
              prompts(buildQuiz(PhotoCategories::all(), allQuizModes(), {}, plants)));
}

TEST(BuildQuiz, NothingUsableGivesAnEmptyQuiz)
{
    Plant gone = plant(QStringLiteral("Pinus taeda"), QStringLiteral("Loblolly pine"));
    gone.deleted = true;
    gone.traits.set(QStringLiteral("Growth habit"), {"Tree"});
    // The disease is of the wrong kind. The oak is usable in itself, but it has no common name,
    // traits or photographs, so no mode finds anything to ask.
    const QList<Plant> plants = {gone, plant(QStringLiteral("Erwinia amylovora"), "Fire blight", EntryTypes::Disease),
                                 plant(QStringLiteral("Quercus alba"), QString())};
    EXPECT_TRUE(quiz(allQuizModes(), plants).isEmpty());
    // Five usable plants give nothing when no mode is chosen.
    EXPECT_TRUE(quiz({}, manyPlants(5)).isEmpty());
}

TEST(BuildQuiz, WrongNamesAreDrawnFromTheWholeLibrary)
{
    // With many names only three are offered per question; over many quizzes every other name must get its turn.
    const QList<Plant> plants = manyPlants(40);
    // Counts how often each name is offered as a wrong choice. 100 quizzes with 20 questions and 3
    // wrong choices each make 6000 offers, or 150 for each of the 40 names.
    QMap<QString, int> offered;
    for (quint32 seed = 1; seed <= 100; ++seed)
        for (const QuizQuestion& q : quiz({QuizMode::latin}, plants, {}, seed))
            for (const QString& c : q.choices)
                if (c != q.answer)
                    ++offered[c];
    // Every name must occur at least once, which a draw limited to part of the list would not
    // achieve.
    EXPECT_EQ(offered.size(), 40);
    for (auto it = offered.cbegin(); it != offered.cend(); ++it)
        EXPECT_GT(it.value(), 60) << it.key().toStdString(); // about 150 expected for each name
}
