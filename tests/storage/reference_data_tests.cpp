/*
 * Checks the field label catalog and the NC CPP species list, both with the shipped data and with
 * generated JSON. Two builders turn out JSON that is right but for one chosen property; the tests
 * feed it to loadFromText, then look at the error type and at what the table still answers. Both
 * tables are static state shared by the tests of the process, so a test loads the shipped data
 * before it relies on it, or puts it back at its end.
 */
#include "core/errors.h"
#include "core/json.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"

#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

namespace {
QByteArray catalogText(int count, const QString& second = "Latin Name")
{
    Json a = Json::array();
    for (int i = 1; i <= count; ++i)
        a.push_back(i == 2 ? second.toStdString() : "Field " + std::to_string(i));
    return json::compactUtf8(a);
}

// numberOf maps a position to the number written there, while the names keep following the
// position. A test can thus reorder, skip or repeat numbers and still tell which entry ended up
// under which one.
QByteArray courseList(const std::function<int(int)>& numberOf, int count = 267)
{
    Json entries = Json::array();
    for (int i = 1; i <= count; ++i)
        entries.push_back({{"number", numberOf(i)},
                           {"scientificName", "Species " + std::to_string(i)},
                           {"commonName", "Common " + std::to_string(i)},
                           {"section", "Trees"}});
    return json::compactUtf8(Json{{"entries", entries}});
}
} // namespace

TEST(Catalog, ShippedAssetLoadsWithFieldTwoAsLatinName)
{
    Catalog::load();
    EXPECT_EQ(Catalog::label(2), "Latin Name");
    EXPECT_EQ(Catalog::label(56), "Care and Propagation Notes");
    EXPECT_EQ(Catalog::textRows().size(), 50);
    EXPECT_FALSE(Catalog::textRows().contains(18));
    EXPECT_EQ(Catalog::photoCategoryOfRow(43), "fruit");
}

TEST(Catalog, MalformedAssetsFailAndKeepThePreviousLabels)
{
    Catalog::load();
    const struct {
        QByteArray text;
        bool state; // state error (the field mapping message) rather than a format error
    } cases[] = {{catalogText(55), true},
                 {catalogText(57), true},
                 {catalogText(56, "Latin name"), true},
                 {"not json", false},
                 {"[\"a\", 2]", false},
                 {"{\"labels\":[]}", false}};
    for (const auto& c : cases) {
        try {
            Catalog::loadFromText(c.text);
            ADD_FAILURE() << c.text.constData();
        } catch (const StateError& e) {
            EXPECT_TRUE(c.state);
            EXPECT_EQ(e.sentence(), "Original Fernholt field mapping is invalid.");
        } catch (const FormatError&) {
            EXPECT_FALSE(c.state);
        }
    }
    // The case with "Latin name" differs from the shipped label only in one letter's case, so it
    // would show here if a failed load had replaced the table.
    EXPECT_EQ(Catalog::label(2), "Latin Name");
}

TEST(NcCppBatches, ShippedListHas267DistinctRealEntries)
{
    NcCppBatches::load();
    const QList<NcCppEntry> all = NcCppBatches::entries();
    ASSERT_EQ(all.size(), 267);
    QSet<QString> names;
    for (const NcCppEntry& e : all) {
        EXPECT_FALSE(e.scientificName.trimmed().isEmpty());
        EXPECT_FALSE(e.commonName.trimmed().isEmpty());
        // Lower-cased, so two names that differ only in case count as one and bring the total
        // below 267.
        names.insert(e.scientificName.toLower());
    }
    EXPECT_EQ(names.size(), 267);
}

TEST(NcCppBatches, NumberingMustBeComplete)
{
    // Position 267 gets number 268 - 267 = 1, so entry(1) has to find the last element: lookup
    // goes by number, not by position.
    NcCppBatches::loadFromText(courseList([](int i) { return 268 - i; })); // any order
    EXPECT_EQ(NcCppBatches::entry(1)->scientificName, "Species 267");
    // Each mapping spoils position 5 alone: 0 is below the range, 268 is above it, and 6 repeats
    // its neighbour and leaves 5 out.
    const std::function<int(int)> broken[] = {
        [](int i) { return i == 5 ? 0 : i; },
        [](int i) { return i == 5 ? 268 : i; },
        [](int i) { return i == 5 ? 6 : i; },
    };
    for (const auto& numberOf : broken) {
        try {
            NcCppBatches::loadFromText(courseList(numberOf));
            ADD_FAILURE();
        } catch (const StateError& e) {
            EXPECT_EQ(e.sentence(), "NC CPP reference list is incomplete or has duplicate numbering.");
        }
    }
    // The numbers 1 to 266 have no gap or repeat, yet the list is one entry short.
    EXPECT_THROW(NcCppBatches::loadFromText(courseList([](int i) { return i; }, 266)), StateError);
    EXPECT_THROW(NcCppBatches::loadFromText(R"({"entries":[{"number":"1"}]})"), FormatError);
    EXPECT_EQ(NcCppBatches::entry(1)->scientificName, "Species 267"); // failed loads keep the table
    // Puts the shipped list back for tests that run later in the same process.
    NcCppBatches::load();
}
