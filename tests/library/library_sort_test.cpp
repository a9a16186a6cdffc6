/*
 * Checks where library entries are placed and in what order, and that the search index agrees with
 * that order. Entries are built from numbered fields, given to LibrarySort directly or to a
 * LibraryIndex, whose sorted(), filter() and sections() hand out positions in entries() rather
 * than entries. The later tests change an index step by step and compare it with one built afresh
 * from the same list, so the fresh index is the reference and no long results are written down.
 * For that to work the plant list and the index must go through each change together.
 */
#include "library/library_index.h"
#include "library/library_sort.h"
#include "storage/entry_types.h"
#include "storage/plant.h"

#include <QMap>

#include <functional>

#include <gtest/gtest.h>

namespace {

// The fields are keyed by number, and number 2 is taken by the latin name. Without an id one is
// made from that name, so entries that share a name need ids of their own.
Plant entry(const QString& latin, const QMap<int, QString>& fields, const QString& kind = EntryTypes::Plant,
            const QString& id = QString())
{
    Plant p;
    p.id = id.isEmpty() ? latin + QStringLiteral("-id") : id;
    p.setField(2, latin);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        p.setField(it.key(), it.value());
    EntryTypes::setKind(p, kind);
    return p;
}

// One row of the placement table: what the entry says about itself and where it has to end up. The
// two lists become traits, so a row can leave out the fields and place an entry by traits alone.
struct PlacementCase {
    // Printed when a check fails, as all rows run within one test.
    const char* what;
    QMap<int, QString> fields;
    QStringList growthHabit;
    QStringList foliageHabit;
    const char* group;
    // Empty for a group that is not divided. "Other / Unspecified" is different: the group has
    // subgroups, but no text of the entry named one.
    const char* subgroup;
};

} // namespace

TEST(LibrarySort, NormLowersAndCollapsesSeparators)
{
    // Spaces, tabs, line breaks, hyphens and underscores all separate words, and a run of them,
    // mixed or not, becomes one space. Those at the ends are dropped.
    EXPECT_EQ(LibrarySort::_norm(QStringLiteral("  Semi-Evergreen__Tree \t\n Large ")),
              QStringLiteral("semi evergreen tree large"));
    // Lower case reaches beyond ASCII, and the no-break space U+00A0 counts as a separator like
    // any other.
    EXPECT_EQ(LibrarySort::_norm(QStringLiteral("\u00C9T\u00C9\u00A0Semi-Evergreen ")),
              QStringLiteral("\u00E9t\u00E9 semi evergreen"));
    EXPECT_EQ(LibrarySort::_norm(QStringLiteral(" -_ ")), QString());
    // One of the words is enough, and it may lie inside a longer one: "tree" is found in "street"
    // as well as in "trees".
    EXPECT_TRUE(LibrarySort::_has(QStringLiteral("street trees"), {QStringLiteral("palm"), QStringLiteral("tree")}));
    // _has compares letters as they are, so text has to go through _norm before it is searched for
    // lower-case words.
    EXPECT_FALSE(LibrarySort::_has(QStringLiteral("Tree"), {QStringLiteral("tree")}));
}

TEST(LibrarySort, LocatesByHabitFoliageAndExtraTexts)
{
    // The rows fix the order of the rules as well as their words. "Evergreen groundcover shrub" is
    // a ground cover because that rule comes before shrubs, and "Brush tree" lands in Grasses
    // because "rush" is found in it before "tree" is tried. A semi-evergreen ground cover is left
    // unspecified, as that group has no such subgroup and the entry must not pass for evergreen.
    const QList<PlacementCase> cases = {
        {"ground cover rule before shrub",
         {{5, "Evergreen groundcover shrub"}},
         {},
         {"Evergreen"},
         "Ground Covers",
         "Evergreen"},
        {"semi-evergreen tree", {{5, "Tree"}, {6, "Semi-evergreen"}}, {}, {}, "Trees", "Semi Evergreen"},
        {"semi-evergreen ground cover",
         {{5, "Ground cover"}, {6, "semi-evergreen"}},
         {},
         {},
         "Ground Covers",
         "Other / Unspecified"},
        {"deciduous before evergreen",
         {{5, "shrub"}, {6, "deciduous, evergreen in the south"}},
         {},
         {},
         "Shrubs",
         "Deciduous"},
        {"tree found inside a longer word", {{5, "Street planting"}}, {}, {}, "Trees", "Other / Unspecified"},
        {"habit from traits only", {}, {"Tree"}, {"Evergreen"}, "Trees", "Evergreen"},
        {"perennial without subgroup words",
         {{5, "Perennial"}, {8, "Long lived"}},
         {},
         {},
         "Perennials",
         "Other / Unspecified"},
        {"herbaceous from field 8", {{5, "Perennial"}, {8, "Herbaceous"}}, {}, {}, "Perennials", "Herbaceous"},
        {"hardy from field 9", {{5, "perennial"}, {9, "Hardy to zone 4"}}, {}, {}, "Perennials", "Hardy"},
        {"winter annual", {{5, "Winter annual"}}, {}, {}, "Annuals", "Cool Season"},
        {"warm weather annual", {{5, "annual"}, {9, "Warm_weather"}}, {}, {}, "Annuals", "Warm Season"},
        {"annual without season", {{5, "annual"}}, {}, {}, "Annuals", "Other / Unspecified"},
        {"cycad", {{5, "Cycad"}}, {}, {}, "Palms", ""},
        {"house plant with a space", {{5, "House  plant"}}, {}, {}, "Interior", ""},
        {"rush inside brush", {{5, "Brush tree"}}, {}, {}, "Grasses", ""},
        {"climbing", {{5, "Climbing rose"}}, {}, {}, "Vines", ""},
        {"nothing at all", {}, {}, {}, "Uncategorized", ""},
    };
    for (const PlacementCase& c : cases) {
        Plant p = entry(QStringLiteral("Example"), c.fields);
        // Set for every row, with an empty list where the row gives no trait, so an empty trait
        // must have no say in the placement.
        p.traits.set(QStringLiteral("Growth habit"), c.growthHabit);
        p.traits.set(QStringLiteral("Foliage habit"), c.foliageHabit);
        const LibraryPlacement place = LibrarySort::locate(p);
        EXPECT_EQ(place.group, QString::fromUtf8(c.group)) << c.what;
        EXPECT_EQ(place.subgroup, QString::fromUtf8(c.subgroup)) << c.what;
        // The order number has to be the group's position in groups(), since it is what sorting
        // goes by; a name and number that drift apart would misplace the group.
        EXPECT_EQ(place.groupOrder, LibrarySort::groups().indexOf(place.group)) << c.what;
    }
}

TEST(LibrarySort, OtherKindsGoToOtherWithTheirSubgroup)
{
    // The habit "Tree" is given on purpose: for a weed the kind decides and the habit is not
    // considered.
    const LibraryPlacement weed = LibrarySort::locate(entry("Crabgrass", {{5, "Tree"}}, EntryTypes::Weed));
    // The numbers are the positions of group and subgroup. Within "Other", diseases come first
    // with 0, then insects with 1 and weeds with 2.
    EXPECT_EQ(weed, (LibraryPlacement{9, 2, "Other", "Weeds"}));
    EXPECT_EQ(LibrarySort::locate(entry("Blight", {}, EntryTypes::Disease)),
              (LibraryPlacement{9, 0, "Other", "Diseases"}));
    EXPECT_EQ(LibrarySort::locate(entry("Borer", {}, EntryTypes::Insect)),
              (LibraryPlacement{9, 1, "Other", "Insects"}));
    Plant wrongCase = entry("Maple", {{5, "tree"}});
    // Written past setKind to get a kind in the wrong case. It does not count as a weed, so the
    // entry is placed by its habit like a plant.
    wrongCase.fields.insert(EntryTypes::KindKey, QStringLiteral("weed"));
    EXPECT_EQ(LibrarySort::locate(wrongCase).group, QStringLiteral("Trees"));
}

TEST(LibrarySort, CompareOrdersGroupSubgroupNameThenId)
{
    // The names are chosen to work against the expected order. By name alone "Aaa" would come
    // before "Aardvark weed" and "abelia" before "Zelkova", so those checks pass only if group and
    // subgroup are compared first.
    const Plant weed = entry("Aardvark weed", {}, EntryTypes::Weed);
    const Plant uncategorized = entry("Aaa", {});
    const Plant lowerAb = entry("abelia", {{5, "shrub"}, {6, "evergreen"}});
    const Plant upperAc = entry("Acuba", {{5, "shrub"}, {6, "evergreen"}});
    const Plant semi = entry("Zelkova", {{5, "shrub"}, {6, "semi-evergreen"}});
    // These two differ only in the case of the name and in the id, so nothing before the id can
    // decide between them.
    const Plant sameNameA = entry("Ilex", {{5, "tree"}}, EntryTypes::Plant, "a1");
    const Plant sameNameB = entry("ILEX", {{5, "tree"}}, EntryTypes::Plant, "b1");

    EXPECT_LT(LibrarySort::compare(weed, uncategorized), 0);  // "Other" before "Uncategorized"
    EXPECT_LT(LibrarySort::compare(upperAc, weed), 0);        // every plant group before "Other"
    EXPECT_LT(LibrarySort::compare(lowerAb, upperAc), 0);     // names compared ignoring case
    EXPECT_LT(LibrarySort::compare(semi, lowerAb), 0);        // "Semi Evergreen" before "Evergreen"
    EXPECT_LT(LibrarySort::compare(sameNameA, sameNameB), 0); // equal names: by id
    // The reverse call must have the opposite sign, or a sort using compare() would have no
    // consistent order to work with.
    EXPECT_GT(LibrarySort::compare(sameNameB, sameNameA), 0);
    EXPECT_EQ(LibrarySort::compare(sameNameA, sameNameA), 0);
}

TEST(LibraryIndex, SearchCoversNamesEveryFieldAndTraits)
{
    // Each searchable place holds a word of its own: the two names, a numbered field, a field with
    // a text key and a trait. A query that finds the maple thus shows which of them was searched.
    Plant maple = entry("Acer rubrum", {{5, "Tree"}, {17, "Brilliant FALL color"}});
    maple.common = QStringLiteral("Red Maple");
    maple.fields.insert(QStringLiteral("_research_sources"), QStringLiteral("[\"https://hortdocs.example/acer\"]"));
    maple.traits.set(QStringLiteral("Leaf arrangement"), {QStringLiteral("Opposite")});
    const Plant holly = entry("Ilex opaca", {{5, "Evergreen tree"}});
    // Holly is given first but "Acer rubrum" is expected first below: results come in sorted
    // order, not in the order of the list.
    const LibraryIndex index({holly, maple});

    // filter() gives positions in entries(), which are turned into latin names here so that the
    // expected lists can be read.
    auto shown = [&](const QString& text) {
        QStringList out;
        for (int i : index.filter(LibraryIndex::queryOf(text)))
            out.append(index.entries()[i].latin);
        return out;
    };
    EXPECT_EQ(shown(QString()), QStringList({"Acer rubrum", "Ilex opaca"}));
    EXPECT_EQ(shown(QStringLiteral("  RED maple ")), QStringList({"Acer rubrum"}));
    EXPECT_EQ(shown(QStringLiteral("fall color")), QStringList({"Acer rubrum"}));
    EXPECT_EQ(shown(QStringLiteral("hortdocs")), QStringList({"Acer rubrum"}));
    EXPECT_EQ(shown(QStringLiteral("opposite")), QStringList({"Acer rubrum"}));
    EXPECT_EQ(shown(QStringLiteral("tree")), QStringList({"Acer rubrum", "Ilex opaca"}));
    EXPECT_TRUE(shown(QStringLiteral("color\nbrilliant")).isEmpty()); // never across two texts
    // The latin name ends in "rubrum" and the common name starts with "Red", but a query must not
    // match where one text ends and the next begins.
    EXPECT_TRUE(shown(QStringLiteral("rubrumred")).isEmpty());
}

TEST(LibraryIndex, SearchBeyondAsciiAndBrokenTextsStaysExact)
{
    // The multiplication sign and the accented capital are both outside ASCII; the queries below
    // use other cases, so folding has to work for such letters too.
    Plant holly = entry("Ilex \u00D7 attenuata", {{17, "\u00C9PINE-like leaves"}});
    // U+D800 is half of a surrogate pair. Standing alone it is not valid text and has no UTF-8
    // form, so it would not survive a conversion there and back.
    Plant broken = entry("Broken", {{17, QString(QChar(0xD800)) + QStringLiteral("Spiny edge")}});
    // Names keep a lone surrogate as given; a field keeps its text as the database stores it ("?").
    broken.common = QString(QChar(0xD800)) + QStringLiteral("holly");
    Plant plain = entry("Plain", {{17, "spiny"}});
    const LibraryIndex index({holly, broken, plain});
    auto shown = [&](const QString& text) {
        QStringList out;
        for (int i : index.filter(LibraryIndex::queryOf(text)))
            out.append(index.entries()[i].latin);
        return out;
    };
    EXPECT_EQ(shown(QStringLiteral("\u00D7 ATT")), QStringList({"Ilex \u00D7 attenuata"}));
    EXPECT_EQ(shown(QStringLiteral("\u00E9pine-")), QStringList({"Ilex \u00D7 attenuata"}));
    // An entry holding a lone surrogate is still found, in list order among the others.
    EXPECT_EQ(shown(QStringLiteral("spiny")), QStringList({"Broken", "Plain"}));
    // Only the common name still holds the lone surrogate, so this query finds the entry by its
    // name and not by its field.
    EXPECT_EQ(shown(QString(QChar(0xD800))), QStringList({"Broken"}));
    EXPECT_EQ(broken.field(17), QStringLiteral("?Spiny edge"));
    EXPECT_EQ(shown(QStringLiteral("?spiny")), QStringList({"Broken"}));
    // An empty query matches any entry, including one with a broken name.
    for (const Plant& p : {holly, broken, plain})
        EXPECT_TRUE(LibraryIndex::matches(p, QString()));
}

TEST(LibraryIndex, SectionsFollowSortedOrder)
{
    // Given out of order on purpose: Quercus stands before Acer in the list, but Acer has to lead
    // the deciduous trees.
    const QList<Plant> plants = {
        entry("Quercus", {{5, "tree"}, {6, "deciduous"}}), entry("Pinus", {{5, "tree"}, {6, "evergreen"}}),
        entry("Acer", {{5, "tree"}, {6, "deciduous"}}), entry("Crabgrass", {}, EntryTypes::Weed), entry("Mystery", {})};
    const LibraryIndex index(plants);
    const auto sections = index.sections(index.sorted());
    // Five entries give three sections, one for each group in use; groups without entries get
    // none.
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].group, QStringLiteral("Trees"));
    // The count covers the whole group: Acer and Quercus under "Deciduous" and Pinus under
    // "Evergreen".
    EXPECT_EQ(sections[0].count, 3);
    ASSERT_EQ(sections[0].subsections.size(), 2);
    EXPECT_EQ(sections[0].subsections[0].name, QStringLiteral("Deciduous"));
    // Subsections hold positions in entries(), so a name is reached through the index and not
    // through the plants list.
    EXPECT_EQ(index.entries()[sections[0].subsections[0].entries[0]].latin, QStringLiteral("Acer"));
    EXPECT_EQ(sections[1].group, QStringLiteral("Other"));
    EXPECT_EQ(sections[1].subsections[0].name, QStringLiteral("Weeds"));
    EXPECT_EQ(sections[2].group, QStringLiteral("Uncategorized"));
    // A group without subgroups still has one subsection, with an empty name, so its entries are
    // reached in the same way as the others.
    EXPECT_EQ(sections[2].subsections[0].name, QString());
}

// Prepared again after a few entries changed (the way the home screen updates it), the index is the one
// a fresh preparation gives: the same order, placements and search results, broken texts included.
TEST(LibraryIndex, AnUpdatedIndexEqualsAFreshOne)
{
    QList<Plant> before;
    // Both habits and both foliage words occur, so the entries spread over four placements. Entry
    // 40 is an evergreen tree, for example, as 40 divides by 2 but not by 3.
    for (int i = 0; i < 2500; ++i) {
        Plant p = entry(QStringLiteral("Genus%1 species").arg(i % 97) + QString::number(i),
                        {{5, i % 3 ? "tree" : "shrub"},
                         {6, i % 2 ? "deciduous" : "evergreen"},
                         {17, QStringLiteral("leaf text %1").arg(i)}});
        p.id = QStringLiteral("id-%1").arg(i);
        before.append(p);
    }
    // Set before the copy is made, so this broken text is in both lists and has to survive an
    // update that does not touch it.
    before[10].fields.insert(QStringLiteral("17"), QString(QChar(0xD800)) + QStringLiteral("spiny"));
    // The copy is independent: the edits below leave `before` as it was, and the index is built
    // from that first.
    QList<Plant> after = before;
    after[20].latin = QStringLiteral("Aaron's beard");                               // renamed: moves up
    after[30].fields.insert(QStringLiteral("17"), QStringLiteral("spiny new text")); // text changed
    after[40].fields.insert(QStringLiteral("5"), QStringLiteral("vine"));            // group changed
    after.removeAt(50);
    Plant added = entry(QStringLiteral("Zelkova serrata"), {{5, "tree"}, {17, "spiny bark"}});
    added.id = QStringLiteral("id-new");
    after.append(added);
    Plant brokenNew = entry(QStringLiteral("Broken new"), {{17, QString(QChar(0xDC00)) + QStringLiteral("spiny")}});
    brokenNew.id = QStringLiteral("id-broken");
    // Comes last because it shifts everything from position 7 on; done earlier, the numbers 20,
    // 30, 40 and 50 would point at other entries.
    after.insert(7, brokenNew);

    LibraryIndex updated(before);
    updated.setPlants(after);
    const LibraryIndex fresh(after);
    // The placement is joined to the id, so an entry in the right position but with an outdated
    // group or subgroup still shows as a difference.
    auto ids = [](const LibraryIndex& index, const QVector<int>& shown) {
        QStringList out;
        for (int i : shown)
            out.append(index.entries()[i].id + u'|' + index.entries()[i].placement.group + u'|' +
                       index.entries()[i].placement.subgroup);
        return out;
    };
    EXPECT_EQ(ids(updated, updated.sorted()), ids(fresh, fresh.sorted()));
    // The empty query compares the full list. The others aim at the edits: "spiny" at the broken,
    // changed and added texts, "aaron" at the renamed entry and "vine" at the one that changed its
    // group.
    for (const char* query : {"", "spiny", "leaf text 12", "aaron", "genus5 ", "zelkova", "vine", "species49"})
        EXPECT_EQ(ids(updated, updated.filter(LibraryIndex::queryOf(query))),
                  ids(fresh, fresh.filter(LibraryIndex::queryOf(query))))
            << query;
    EXPECT_EQ(updated.sections(updated.sorted()).size(), fresh.sections(fresh.sorted()).size());
}

namespace {

// One change to the entry list the way the home screen makes it (the entry at `removedAt` taken out,
// then `inserted` put in at `insertedAt`), made again and again on a library of several text chunks.
struct IndexChange {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores, as googletest requires.
    const char* name;
    // Has to leave both arguments in step: the fresh index is built from `plants` as it stands
    // afterwards.
    std::function<void(QList<Plant>& plants, LibraryIndex& index)> apply;
};

// Makes a distinct entry for each number. 43 gives "Genus2 species43", a deciduous tree with the
// id "id-00043". The zeros keep ids in the order of their numbers when they are compared as text.
Plant numbered(int i)
{
    Plant p = entry(QStringLiteral("Genus%1 species").arg(i % 41) + QString::number(i),
                    {{5, i % 3 ? "tree" : "shrub"},
                     {6, i % 2 ? "deciduous" : "evergreen"},
                     {17, QStringLiteral("leaf text %1").arg(i)}});
    p.id = QStringLiteral("id-%1").arg(i, 5, 10, QChar(u'0'));
    return p;
}

// A position of -1 means that nothing is taken out or put in, and `inserted` may be null only if
// insertedAt is negative. It should point at a copy, not into `plants`, where removeAt could move
// or destroy what it points at.
void change(QList<Plant>& plants, LibraryIndex& index, int removedAt, int insertedAt, const Plant* inserted)
{
    // Equal positions mean the entry is replaced where it stands. Otherwise insertedAt counts in
    // the list from which the old entry has already been removed.
    if (removedAt >= 0 && removedAt == insertedAt) {
        plants[removedAt] = *inserted;
    } else {
        if (removedAt >= 0)
            plants.removeAt(removedAt);
        if (insertedAt >= 0)
            plants.insert(insertedAt, *inserted);
    }
    // The index is told last, as it is given the list in its changed state together with the two
    // positions.
    index.moveEntry(plants, removedAt, insertedAt);
}

// Each entry's text changed in place, longer or shorter, then the same entries searched for.
void rewrite(QList<Plant>& plants, LibraryIndex& index, const QString& common)
{
    // Covers the first and last entries, one further in, and the neighbours 255 and 256. The list
    // must hold more than 700 entries.
    for (int at : {0, 255, 256, 700, int(plants.size()) - 1}) {
        Plant p = plants[at];
        // The position is added to the text so that no two rewritten entries share a common name.
        p.common = common + QString::number(at);
        change(plants, index, at, at, &p);
    }
}

// googletest finds this by its argument type, so it must stay in the namespace of IndexChange.
// Failures then show the row's name instead of its raw bytes.
void PrintTo(const IndexChange& row, std::ostream* out)
{
    *out << row.name;
}

class IndexChangeTest : public ::testing::TestWithParam<IndexChange> {};

} // namespace

// After each kind of single-entry change, repeated until chunks of the search text split or empty,
// the index equals one prepared afresh from the changed list: the same order, sections and search
// results, and the entries after a changed text are still found by theirs.
TEST_P(IndexChangeTest, EqualsAFreshIndex)
{
    QList<Plant> plants;
    // Three chunks' worth of entries and 17 more, so the list is not a whole number of chunks.
    for (int i = 0; i < 3 * LibraryIndex::ChunkEntries + 17; ++i)
        plants.append(numbered(i));
    LibraryIndex index(plants);
    // The index is built before the change and only updated by it; building it afterwards would
    // leave nothing to compare.
    GetParam().apply(plants, index);

    const LibraryIndex fresh(plants);
    auto ids = [](const LibraryIndex& in, const QVector<int>& shown) {
        QStringList out;
        for (int i : shown)
            out.append(in.entries()[i].id + u'|' + in.entries()[i].placement.group + u'|' +
                       in.entries()[i].placement.subgroup);
        return out;
    };
    // Stops the test here if the order is already wrong, since each search below would then fail
    // for the same reason.
    ASSERT_EQ(ids(index, index.sorted()), ids(fresh, fresh.sorted()));
    // The queries serve all rows, so many of them find nothing in a given row. Then both indexes
    // must agree on an empty result, which also catches old text that was left behind.
    for (const char* query : {"", "leaf text 1", "leaf text 700", "leaf text 0", "species", "genus7 ", "spiny",
                              "longer common name", "short", "zelkova", "aaron", "vine", "?x"})
        EXPECT_EQ(ids(index, index.filter(LibraryIndex::queryOf(query))),
                  ids(fresh, fresh.filter(LibraryIndex::queryOf(query))))
            << query;
    EXPECT_EQ(index.sections(index.sorted()).size(), fresh.sections(fresh.sorted()).size());
}

// Each row runs as a test of its own on a newly built list and index, so a row does not depend on
// the ones before it.
INSTANTIATE_TEST_SUITE_P(
    LibraryIndex, IndexChangeTest,
    ::testing::Values(IndexChange{"TextsGrowInPlace",
                                  [](QList<Plant>& plants, LibraryIndex& index) {
                                      rewrite(plants, index,
                                              QStringLiteral("A much longer common name than any before it "));
                                  }},
                      IndexChange{"TextsShrinkInPlace",
                                  [](QList<Plant>& plants, LibraryIndex& index) {
                                      // Makes the texts long first, so that the second rewrite is
                                      // a real shortening and not the first common name these
                                      // entries get.
                                      rewrite(plants, index,
                                              QStringLiteral("A much longer common name than any before it "));
                                      rewrite(plants, index, QStringLiteral("Short"));
                                  }},
                      IndexChange{"RenamesMoveEntriesUpAndDown",
                                  [](QList<Plant>& plants, LibraryIndex& index) {
                                      for (int round = 0; round < 40; ++round) {
                                          // Steps of 97 spread the renames over the list. Round 1
                                          // turns entry 97 into "Aaron's beard 1", which moves to
                                          // the front of its subgroup, and round 2 turns entry 194
                                          // into "Zelkova 2", which moves to the end.
                                          const int at = (round * 97) % int(plants.size());
                                          Plant p = plants[at];
                                          p.latin = round % 2 ? QStringLiteral("Aaron's beard %1").arg(round)
                                                              : QStringLiteral("Zelkova %1").arg(round);
                                          change(plants, index, at, at, &p);
                                      }
                                  }},
                      IndexChange{"GroupsChange",
                                  [](QList<Plant>& plants, LibraryIndex& index) {
                                      // All three are multiples of 3 and therefore shrubs, so each
                                      // one leaves its group for the vines.
                                      for (int at : {3, 300, 600}) {
                                          Plant p = plants[at];
                                          p.fields.insert(QStringLiteral("5"), QStringLiteral("vine"));
                                          change(plants, index, at, at, &p);
                                      }
                                  }},
                      IndexChange{"DeletionsEmptyAChunk",
                                  [](QList<Plant>& plants, LibraryIndex& index) {
                                      // The first chunk's entries by list order are the ones sorting first.
                                      for (int n = 0; n < LibraryIndex::ChunkEntries + 40; ++n) {
                                          // Read again in each round: a deletion shifts the
                                          // positions behind it, and another entry sorts first
                                          // afterwards.
                                          const int entryAt = index.sorted()[0];
                                          change(plants, index, entryAt, -1, nullptr);
                                      }
                                      // Also takes the last entry of the list, which leaves 2 *
                                      // ChunkEntries - 24 entries.
                                      change(plants, index, int(plants.size()) - 1, -1, nullptr);
                                  }},
                      IndexChange{"RestoresFillAChunkUntilItSplits",
                                  [](QList<Plant>& plants, LibraryIndex& index) {
                                      for (int n = 0; n < 3 * LibraryIndex::ChunkEntries; ++n) {
                                          // Numbering from 5000 keeps the new ids apart from those
                                          // of the entries already in the list.
                                          Plant p = numbered(5000 + n);
                                          // The shared beginning makes these entries sort next to
                                          // each other within their subgroups, so they crowd into
                                          // the same places instead of spreading out.
                                          p.latin = QStringLiteral("Genus7 species restored %1").arg(n);
                                          // Even rounds append and odd rounds insert at the front,
                                          // which shifts the position of every entry the index
                                          // already knows.
                                          change(plants, index, -1, n % 2 ? 0 : int(plants.size()), &p);
                                      }
                                  }},
                      IndexChange{"EverythingDeletedThenOneAdded",
                                  [](QList<Plant>& plants, LibraryIndex& index) {
                                      // Taking the middle entry each time empties the list from
                                      // the inside; with one entry left the position is 0.
                                      while (!plants.isEmpty())
                                          change(plants, index, int(plants.size()) / 2, -1, nullptr);
                                      Plant p = numbered(9000);
                                      // The index has no entries at this point, so the new one has
                                      // no neighbour to be placed beside.
                                      change(plants, index, -1, 0, &p);
                                  }},
                      IndexChange{"TextsBreakAndMendInPlace",
                                  [](QList<Plant>& plants, LibraryIndex& index) {
                                      for (int at : {10, 400}) {
                                          Plant p = plants[at];
                                          // A lone surrogate in the common name, which keeps it as
                                          // given, turns a whole text into a broken one in place.
                                          p.common = QString(QChar(0xD800)) + QStringLiteral("x spiny");
                                          change(plants, index, at, at, &p);
                                      }
                                      // Only entry 10 is mended and 400 stays broken, so the index
                                      // ends with both kinds and must search both correctly.
                                      Plant p = plants[10];
                                      p.common = QStringLiteral("Mended spiny");
                                      change(plants, index, 10, 10, &p);
                                  }}),
    [](const ::testing::TestParamInfo<IndexChange>& row) { return std::string(row.param.name); });
