/*
 * Checks how trait values are read out of free text in numbered plant fields. _phrase() decides
 * whether a phrase stands alone in a text, and inferTraits() uses the field texts to add values to
 * a starting set of traits. The tests cover the word boundaries, which field feeds which trait,
 * the order of the values, skipped placeholders and the preservation of existing values.
 */
#include "library/trait_inference.h"

#include <QMap>

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Field numbers become decimal text keys, so 12 is stored under "12".
FieldMap fieldsOf(const QMap<int, QString>& values)
{
    FieldMap fields;
    for (auto it = values.begin(); it != values.end(); ++it)
        fields.insert(QString::number(it.key()), it.value());
    return fields;
}

// Runs the whole inference and returns a single trait, so an empty list means that nothing was
// inferred for it and nothing was there at the start.
QStringList inferred(const QMap<int, QString>& values, const QString& trait, const Traits& start = Traits::empty())
{
    return inferTraits(fieldsOf(values), start).value(trait);
}

} // namespace

TEST(TraitInference, PhraseNeedsNonLetterOrEndOnBothSides)
{
    struct Case {
        const char* text;
        const char* phrase;
        bool match;
    };
    // Only a to z count as letters here: a digit, a hyphen or "ÿ" next to the phrase is a
    // boundary. "Red" fails because matching is case-sensitive, so texts must be lowered
    // beforehand. "xtree tree" needs the search to go on after a first hit that fails the boundary
    // check.
    const Case cases[] = {
        {"a deciduous tree", "tree", true},
        {"trees line the street", "tree", false},
        {"tree-like", "tree", true},
        {"dark blue-black", "black", true},
        {"reddish", "red", false},
        {"2red", "red", true},
        {"Red", "red", false},
        {"xtree tree", "tree", true},
        {"needle-like leaves", "needle-like", true},
        {"a.b", "a.b", true},
        {"axb", "a.b", false},
        {"ÿtree", "tree", true},
        {"", "tree", false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString phrase = QString::fromUtf8(c.phrase);
        EXPECT_EQ(_phrase(text, phrase), c.match) << c.text << " / " << c.phrase;
        // The rule is stated as a pattern; the scan must agree with it.
        const QRegularExpression pattern(QStringLiteral("(^|[^a-z])") + QRegularExpression::escape(phrase) +
                                         QStringLiteral("([^a-z]|$)"));
        // Escaping keeps the dot in "a.b" literal; as a pattern it would also accept "axb".
        EXPECT_EQ(_phrase(text, phrase), pattern.match(text).hasMatch()) << c.text << " / " << c.phrase;
    }
}

TEST(TraitInference, EachTraitReadsOnlyItsOwnField)
{
    const QMap<int, QString> leaves = {{22, "Leaves opposite and simple"}};
    EXPECT_EQ(inferred(leaves, "Leaf arrangement"), QStringList({"Opposite"}));
    // "simple" is in the text, but complexity is read from field 21, not from 22.
    EXPECT_TRUE(inferred(leaves, "Leaf complexity").isEmpty());

    const QMap<int, QString> habit = {{5, "A deciduous tree or large shrub"}};
    EXPECT_EQ(inferred(habit, "Growth habit"), QStringList({"Shrub", "Tree"})); // phrase-table order
    // "deciduous" in the growth habit field does not count as foliage.
    EXPECT_TRUE(inferred(habit, "Foliage habit").isEmpty());

    // One field can feed two traits, each picking out its own words; "needle-like" is recorded as
    // "Needle".
    const QMap<int, QString> shape = {{21, "Simple, ovate to needle-like"}};
    EXPECT_EQ(inferred(shape, "Leaf complexity"), QStringList({"Simple"}));
    EXPECT_EQ(inferred(shape, "Leaf shape"), QStringList({"Ovate", "Needle"}));
}

TEST(TraitInference, VocabularyTraitsUseLowerCaseValuesInVocabularyOrder)
{
    // Blue comes first in the text but second in the result, and the hyphen separates the two
    // words.
    EXPECT_EQ(inferred({{45, "Dark BLUE-black drupes"}}, "Fruit color"), QStringList({"Black", "Blue"}));
    EXPECT_TRUE(inferred({{36, "Reddish"}}, "Flower color").isEmpty());
    // "reddish" gives no Red, since a letter follows "red"; only the separate word counts.
    EXPECT_EQ(inferred({{36, "reddish with pink"}}, "Flower color"), QStringList({"Pink"}));
    EXPECT_EQ(inferred({{35, "Spring, sometimes again in fall"}}, "Flower season"), QStringList({"Spring", "Fall"}));
    // The plural is recognised and recorded as the singular value.
    EXPECT_EQ(inferred({{47, "Berries"}}, "Fruit type"), QStringList({"Berry"}));
    EXPECT_TRUE(inferred({{47, "Other"}}, "Fruit type").isEmpty()); // "Other" has no phrase row here
    // "Part sun" is recorded as partial shade, and no "Full sun" appears, because "full" belongs
    // to "shade".
    EXPECT_EQ(inferred({{12, "Part sun to full shade"}}, "Light"), QStringList({"Partial shade", "Full shade"}));
}

TEST(TraitInference, PlaceholderTextsAreSkippedOnlyWhenExact)
{
    EXPECT_TRUE(inferred({{12, "N/A"}}, "Light").isEmpty());
    EXPECT_TRUE(inferred({{12, "UNKNOWN"}}, "Light").isEmpty());
    EXPECT_TRUE(inferred({{12, " n/a"}}, "Light").isEmpty()); // not skipped, but matches nothing
    // A leading space is a boundary like any other, so the phrase is still found.
    EXPECT_EQ(inferred({{12, " full sun"}}, "Light"), QStringList({"Full sun"}));
}

TEST(TraitInference, KeepsExistingValuesAndNeverRepeats)
{
    Traits start = Traits::empty();
    start.set(QStringLiteral("Light"), {QStringLiteral("Full shade")});
    start.set(QStringLiteral("Soil moisture"), {QStringLiteral("Wet")});
    start.set(QStringLiteral("Growth habit"), {QStringLiteral("Tree")});
    const Traits result = inferTraits(fieldsOf({{12, "Full sun only"}, {5, "Tree or shrub"}}), start);
    // Existing values stay in front and new ones are appended.
    EXPECT_EQ(result.value("Light"), QStringList({"Full shade", "Full sun"}));
    // Tree is already present and is not added again. From an empty start the same words would
    // give Shrub before Tree.
    EXPECT_EQ(result.value("Growth habit"), QStringList({"Tree", "Shrub"}));
    EXPECT_EQ(result.value("Soil moisture"), QStringList({"Wet"}));

    EXPECT_EQ(inferTraits(FieldMap(), start), start);
    // Fields 2 and 17 feed no trait, so even clear trait words there leave the start unchanged.
    const FieldMap unrelated = fieldsOf({{2, "Acer"}, {17, "opposite leaves, full sun"}});
    EXPECT_EQ(inferTraits(unrelated, start), start);
}
