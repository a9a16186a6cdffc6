/*
 * Checks how identify() ranks plants against selected traits. Small plants are built from trait
 * maps, scored, and compared by order, score and the lists of agreeing and conflicting traits. A
 * score is the weight of the agreeing traits as a percentage of the weight of all selected traits;
 * ties fall back to the Latin name. Weeds and deleted entries stay out even when they would match
 * fully.
 */
#include "library/matcher.h"
#include "storage/entry_types.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

// The Latin name is written straight to the member the ranking sorts by, and traits not named in
// the map stay unrecorded, which the ranking treats differently from a conflicting value.
Plant withTraits(const QString& latin, const QMap<QString, QStringList>& traits,
                 const QString& kind = EntryTypes::Plant)
{
    Plant p;
    p.id = latin + QStringLiteral("-id");
    p.latin = latin;
    for (auto it = traits.begin(); it != traits.end(); ++it)
        p.traits.set(it.key(), it.value());
    EntryTypes::setKind(p, kind);
    return p;
}

Traits select(const QMap<QString, QStringList>& values)
{
    Traits t = Traits::empty();
    for (auto it = values.begin(); it != values.end(); ++it)
        t.set(it.key(), it.value());
    return t;
}

// Keeps the order of the results, so comparing the returned list checks the ranking itself.
QStringList names(const QList<MatchResult>& results)
{
    QStringList out;
    for (const MatchResult& r : results)
        out.append(r.plant.latin);
    return out;
}

} // namespace

TEST(Identify, NothingSelectedGivesNoResults)
{
    const QList<Plant> plants = {withTraits("Acer", {{"Light", {"Full sun"}}})};
    // An empty selection has no weight to take a percentage of, so the result is an empty list
    // rather than plants at 0.
    EXPECT_TRUE(identify(plants, Traits::empty()).isEmpty());
}

TEST(Identify, WeightsCoverageAndConflicts)
{
    // Leaf arrangement weighs 5 and light 1, so the full score is 6 and arrangement alone gives
    // 500 / 6, about 83.3.
    const Traits selection = select({{"Leaf arrangement", {"Opposite"}}, {"Light", {"Full sun"}}});
    const QList<Plant> plants = {
        withTraits("Neither", {{"Growth habit", {"Tree"}}}),
        withTraits("Shade opposite", {{"Leaf arrangement", {"Opposite"}}, {"Light", {"Partial shade"}}}),
        withTraits("Opposite only", {{"Leaf arrangement", {"Opposite"}}}),
        withTraits("Sunny alternate", {{"Leaf arrangement", {"Alternate"}}, {"Light", {"Full sun"}}}),
        withTraits("Weed match", {{"Leaf arrangement", {"Opposite"}}, {"Light", {"Full sun"}}}, EntryTypes::Weed),
        withTraits("Unranked", {}),
    };
    const QList<MatchResult> results = identify(plants, selection);
    // The weed would score 100 but is left out. Of the five plants remaining, "Neither" and
    // "Unranked" both agree on nothing, and "Neither" comes first by name.
    ASSERT_EQ(results.size(), 4);
    // Equal score and weight: by Latin name, upper case before lower case.
    EXPECT_EQ(names(results), QStringList({"Opposite only", "Shade opposite", "Sunny alternate", "Neither"}));
    EXPECT_NEAR(results[0].score, 500.0 / 6, 1e-9);
    EXPECT_EQ(results[0].matched, QStringList({"Leaf arrangement"}));
    EXPECT_TRUE(results[0].missed.isEmpty()); // light not recorded: no conflict
    EXPECT_NEAR(results[1].score, 500.0 / 6, 1e-9);
    EXPECT_EQ(results[1].matchedWeight, 5);
    // The recorded shade value is a conflict and is listed, yet it costs no points: the score
    // equals that of the plant with no light recorded.
    EXPECT_EQ(results[1].missed, QStringList({"Light"}));
    EXPECT_EQ(matchPercentText(results[1].score), QStringLiteral("83%"));
    EXPECT_NEAR(results[2].score, 100.0 / 6, 1e-9);
    EXPECT_EQ(results[2].missed, QStringList({"Leaf arrangement"}));
    EXPECT_EQ(results[3].score, 0.0); // fills the fourth place
}

TEST(Identify, AnySelectedValueOfATraitAgreesOnce)
{
    // Flower color weighs 3 and fruit type 4. Red and White are alternatives within one trait, so
    // agreeing on either earns the 3 once.
    const Traits selection = select({{"Flower color", {"Red", "White"}}, {"Fruit type", {"Pome"}}});
    const QList<Plant> plants = {withTraits("Malus", {{"Flower color", {"White"}}, {"Fruit type", {"Pome"}}}),
                                 withTraits("rosa", {{"Flower color", {"Pink", "Red"}}}),
                                 withTraits("Deleted", {{"Flower color", {"Red"}}, {"Fruit type", {"Pome"}}})};
    QList<Plant> input = plants;
    // This entry would also reach 100, so only the deleted flag keeps it out.
    input[2].deleted = true;
    const QList<MatchResult> results = identify(input, selection);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].plant.latin, QStringLiteral("Malus"));
    EXPECT_EQ(results[0].score, 100.0);
    EXPECT_EQ(results[0].matchedWeight, 7);
    EXPECT_EQ(results[0].matched, QStringList({"Flower color", "Fruit type"}));
    // Only the color agrees: 3 of 7, about 42.9.
    EXPECT_NEAR(results[1].score, 300.0 / 7, 1e-9);
}

TEST(Identify, EqualScoresOrderByLatinCodeUnits)
{
    const Traits selection = select({{"Leaf arrangement", {"Opposite"}}, {"Leaf complexity", {"Simple"}}});
    const QList<Plant> plants = {withTraits("beta", {{"Leaf complexity", {"Simple"}}}),
                                 withTraits("Zeta", {{"Leaf arrangement", {"Opposite"}}}),
                                 withTraits("alpha", {{"Leaf arrangement", {"Opposite"}}})};
    // "Z" is code unit 90 and "a" is 97, so Zeta precedes alpha; a comparison that ignores case
    // would reverse them.
    EXPECT_EQ(names(identify(plants, selection)), QStringList({"Zeta", "alpha", "beta"}));
}

TEST(Identify, PercentRoundsHalvesAwayFromZero)
{
    // Rounding halves to the even number would give 62 here.
    EXPECT_EQ(matchPercentText(62.5), QStringLiteral("63%"));
    EXPECT_EQ(matchPercentText(83.333), QStringLiteral("83%"));
    EXPECT_EQ(matchPercentText(0), QStringLiteral("0%"));
    EXPECT_EQ(matchPercentText(100), QStringLiteral("100%"));
    EXPECT_EQ(traitWeight(QStringLiteral("Leaf margin")), 4);
    // An unlisted trait name falls back to weight 1.
    EXPECT_EQ(traitWeight(QStringLiteral("Not a trait")), 1);
}
