/*
 * Runs the completeness inspection over a small filled library and pins what it yields: the checks
 * each kind of entry gets, how marks override them, and the exact bytes of the exported report.
 * Most tests build a library with its service, take the list of results and pick single checks out
 * of it by key. The same results then feed the percentage, table and card tests. Failure tests
 * break the report write, the photograph folder or the library itself and expect an error instead
 * of a wrong result. The last test runs the inspection inside a small thread pool.
 */
#include "core/errors.h"
#include "core/file_ops.h"
#include "review/completeness.h"
#include "review/grade_marks.h"
#include "review/review_models.h"
#include "review_fixture.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using namespace review_fixture;

// Members initialise in declaration order, so the library exists before its root goes to the marks
// and its storage to the service. The entries are filled in last, when the service already stands.
// Reordering the members would break this.
struct Checked {
    bool assets = (loadReferenceAssets(), true); // the catalogue labels, before the service takes them
    TempLibrary lib;
    GradeMarks marks{lib.root()};
    CompletenessService service{lib.storage(), marks};
    Checked() { fill(lib.storage()); }

    // Marks are read from disk here and not at construction, so a test can write the marks file
    // after building this object and still see it applied. Tests index the list by position: 0
    // weed, 1 disease, 2 plant, 3 insect.
    QList<AuditResult> all(bool withMarks)
    {
        if (withMarks)
            marks.load();
        return service.inspectAll(withMarks);
    }
};

// Returns a reference into the result, so a result passed as a temporary can be used only within
// the same expression. A missing key records a failure and lets the test go on.
const CheckField& check(const AuditResult& result, const QString& key)
{
    for (const CheckField& f : result.checkFields)
        if (f.key == key)
            return f;
    // Static, so that the reference returned for a missing key stays valid after the call.
    static const CheckField none;
    ADD_FAILURE() << "no check " << key.toStdString();
    return none;
}

// Looks at the automatic finding alone; a mark changes present() but not this list.
QStringList detectedKeys(const AuditResult& result)
{
    QStringList out;
    for (const CheckField& f : result.checkFields)
        if (f.detected)
            out.append(f.key);
    return out;
}

} // namespace

TEST(Completeness, EachKindHasItsChecksInOrder)
{
    Checked c;
    const QList<AuditResult> results = c.all(false);
    // Stops the test on a wrong count, because the lines below index the results directly.
    ASSERT_EQ(results.size(), 4);
    const struct {
        const QString& id;
        int checks;
        const char* first;
        const char* last;
    } expected[] = {{WeedId, 20, "field:2", "photo:fruit"},
                    {DiseaseId, 19, "field:2", "photo:fruit"},
                    {PlantId, 55, "field:2", "photo:fruit"},
                    {InsectId, 20, "field:2", "photo:fruit"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].id.toStdString());
        EXPECT_EQ(results[i].plant.id, expected[i].id);
        EXPECT_EQ(results[i].checkFields.size(), expected[i].checks);
        EXPECT_EQ(results[i].checkFields.first().key, expected[i].first);
        EXPECT_EQ(results[i].checkFields.last().key, expected[i].last);
    }
    // The full plant: every check detected; its sections in the catalogue's order.
    const AuditResult& plant = results[2];
    EXPECT_EQ(plant.completed(), 55);
    QStringList sections;
    // Each section is taken at its first check, so the list shows the order in which sections
    // appear.
    for (const CheckField& f : plant.checkFields)
        if (!sections.contains(f.section))
            sections.append(f.section);
    EXPECT_EQ(sections,
              QStringList({"General", "Leaves", "Bark & stems", "Flowers", "Fruit", "Propagation", "Photographs"}));
    EXPECT_EQ(check(plant, "field:2").label, "Latin Name");
    EXPECT_EQ(check(plant, "photo:bark_stem").label, "Bark / stems");

    // Kinds other than plants: their own name labels and field list, and only the photographs that count.
    const AuditResult& disease = results[1];
    EXPECT_EQ(check(disease, "field:2").label, "Disease / pathogen name");
    EXPECT_EQ(check(disease, "field:4").label, "Common disease name");
    EXPECT_EQ(check(disease, "_other_causal_organism_pathogen").section, "Details");
    EXPECT_EQ(check(disease, "photo:whole").label, "Affected plant");
    // The whole-plant file is empty, the first leaf file is gone and the second counts; spaces are no text.
    EXPECT_EQ(detectedKeys(disease),
              QStringList({"field:2", "field:4", "_other_causal_organism_pathogen", "photo:leaf"}));
    // A propagation photograph has no check.
    EXPECT_EQ(detectedKeys(results[3]), QStringList({"field:2", "field:4", "_other_host_plants"}));
    EXPECT_EQ(detectedKeys(results[0]), QStringList({"field:2", "_other_plant_family", "photo:whole"}));
}

TEST(Completeness, MarksOverrideSingleChecksOnlyWhenApplied)
{
    Checked c;
    writeMarks(c.lib.root());
    const QList<AuditResult> plain = c.all(false);
    const QList<AuditResult> marked = c.all(true);
    // The mark leaves the automatic finding in place and changes only what counts: field:12 is
    // still detected but no longer present, which takes the plant from 55 to 54.
    const CheckField& missing = check(marked[2], "field:12");
    EXPECT_TRUE(missing.detected);
    EXPECT_FALSE(missing.present());
    EXPECT_EQ(missing.mark, "missing");
    EXPECT_EQ(marked[2].completed(), 54);
    // The opposite case: an undetected photograph marked as not applicable counts as present.
    const CheckField& na = check(marked[1], "photo:whole");
    EXPECT_FALSE(na.detected);
    EXPECT_TRUE(na.present());
    EXPECT_TRUE(na.isNA());
    EXPECT_TRUE(check(marked[0], "field:4").present());
    // Without marks the automatic results stand.
    for (const AuditResult& r : plain)
        for (const CheckField& f : r.checkFields)
            EXPECT_TRUE(f.mark.isEmpty());
    EXPECT_EQ(plain[2].completed(), 55);
    // inspect of one entry agrees with inspectAll.
    const AuditResult single = c.service.inspect(*c.lib.storage().byId(PlantId), true);
    EXPECT_EQ(single.completed(), 54);
    EXPECT_EQ(single.checkFields.size(), 55);
}

// Identifiers from another device's bundle may hold "::" themselves: a mark belongs to the entry whose
// identifier, "::" and check key make its key exactly, in the table, on the audit page and in the report.
TEST(Completeness, MarksOfEntriesWhoseIdentifierHoldsTheSeparator)
{
    loadReferenceAssets();
    TempLibrary lib;
    // The identifiers are chosen to collide. The first one's mark key is "device::0001::field:2":
    // cut at the first separator it would fall to "device", and as a whole it equals the third
    // identifier. The fourth starts with the separator, so the same cut would leave an empty
    // identifier.
    const QStringList ids = {QStringLiteral("device::0001"), QStringLiteral("device"),
                             QStringLiteral("device::0001::field:2"), QStringLiteral("::lead")};
    for (const QString& id : ids) {
        // The colons are removed from a copy, so the identifier keeps them while the name becomes
        // "Acer device0001", as the report line below expects.
        Plant p = makePlant(lib.storage(), QStringLiteral("Acer ") + QString(id).remove(u':'), EntryTypes::Plant);
        p.id = id;
        lib.storage().save(p, QStringLiteral("create"));
    }
    GradeMarks marks(lib.root());
    marks.set(ids[0], QStringLiteral("field:2"), QStringLiteral("missing"));
    marks.set(ids[3], QStringLiteral("photo:whole"), QStringLiteral("na"));
    marks.load();
    CompletenessService service(lib.storage(), marks);
    const QList<AuditResult> results = service.inspectAll(true);
    ASSERT_EQ(results.size(), 4);
    // Gathers every mark shown on any entry, so one that lands on the wrong entry is seen as well
    // as one that is lost.
    QHash<QString, QStringList> marked;
    for (const AuditResult& r : results)
        for (const CheckField& f : r.checkFields)
            if (!f.mark.isEmpty())
                marked[r.plant.id].append(f.key + u'=' + f.mark);
    EXPECT_EQ(marked.value(ids[0]), QStringList({"field:2=missing"}));
    EXPECT_EQ(marked.value(ids[3]), QStringList({"photo:whole=na"}));
    EXPECT_TRUE(marked.value(ids[1]).isEmpty());
    EXPECT_TRUE(marked.value(ids[2]).isEmpty());
    const AuditResult single = service.inspect(*lib.storage().byId(ids[0]), true);
    EXPECT_FALSE(check(single, "field:2").present());
    EXPECT_TRUE(check(single, "field:2").detected);
    const QByteArray report = CompletenessService::csvBytes(results);
    // The status follows the mark while the next column keeps the automatic finding, hence
    // "Missing" beside "true".
    EXPECT_TRUE(report.contains("\"device::0001\",\"Acer device0001\",\"\",\"General\",\"Latin Name\",\"Missing\","
                                "\"true\",\"missing\"\n"))
        << report.left(400).toStdString();
}

TEST(Completeness, ReportMatchesTheExpectedFileByteForByte)
{
    Checked c;
    writeMarks(c.lib.root());
    // What an export cut short by the program's end leaves goes with the next export.
    const QString leftover = c.lib.root() + "/.Sorrelane_Completeness.csv.0123456789abcdef0123456789abcdef.tmp";
    {
        // The inner scope closes the file before the export runs, since Windows would not let an
        // open file be removed.
        QFile partial(leftover);
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write("Plant ID,Latin");
    }
    const QString path = c.service.exportCsv(c.all(true));
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_EQ(path, c.lib.root() + "/Sorrelane_Completeness.csv");
    const QByteArray actual = readAll(path);
    const QByteArray expected = readAll(QStringLiteral(SORRELANE_REVIEW_FIXTURES "/completeness_report.csv"));
    ASSERT_FALSE(expected.isEmpty());
    // Compared as std::string so that a mismatch prints as readable text.
    EXPECT_EQ(actual.toStdString(), expected.toStdString());
    EXPECT_FALSE(actual.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(actual.contains('\r'));
}

TEST(Completeness, CellsAreQuotedAndNeverRunAsFormulas)
{
    // Quotes are doubled inside the quoted cell, and a leading =, +, -, @, tab or carriage return
    // gets an apostrophe before it. Only the first character matters: "=1+2" is changed, "Acer =x"
    // is not.
    const struct {
        const char* latin;
        const char* cell;
    } rows[] = {
        {"a\"b", "\"a\"\"b\""},        {"=1+2", "\"'=1+2\""},
        {"+SUM(A1)", "\"'+SUM(A1)\""}, {"-2", "\"'-2\""},
        {"@cmd", "\"'@cmd\""},         {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},           {"Acer, rubrum", "\"Acer, rubrum\""},
        {"Acer =x", "\"Acer =x\""},    {"Ilex × meserveae", "\"Ilex × meserveae\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.latin);
        AuditResult result;
        result.plant.id = QStringLiteral("id");
        result.plant.latin = QString::fromUtf8(row.latin);
        result.checkFields.append(
            {QStringLiteral("field:2"), QStringLiteral("Latin Name"), QStringLiteral("General"), true, QString()});
        const QByteArray bytes = CompletenessService::csvBytes({result});
        // Piece 0 is the header, so piece 1 is the only entry's line. The carriage return in one
        // of the names does not split it.
        const QByteArray line = bytes.split('\n').at(1);
        EXPECT_EQ(line.toStdString(),
                  "\"id\"," + std::string(row.cell) + ",\"\",\"General\",\"Latin Name\",\"Present\",\"true\",\"\"");
    }
    // No results still give the header line, which the write failure test uses to recognise a new
    // report.
    EXPECT_EQ(CompletenessService::csvBytes({}).toStdString(),
              "Plant ID,Latin Name,Common Name,Section,Field,Status,Actual Present,Instructor Override\n");
}

TEST(Completeness, FailedReportWriteKeepsTheEarlierReportAndReachesTheCaller)
{
    Checked c;
    const QList<AuditResult> results = c.all(false);
    const QString path = c.service.exportCsv(results);
    const QByteArray earlier = readAll(path);
    // Raises n until an export finishes without meeting the armed fault, so the write is made to
    // fail at one point after another without the test knowing how many there are.
    for (int n = 1;; ++n) {
        FileOps::armFault(n);
        QString error;
        try {
            c.service.exportCsv({});
        } catch (const AppError& e) {
            error = e.sentence();
        }
        const bool hit = FileOps::faultWasHit();
        FileOps::disarmFault();
        if (!hit)
            break;
        EXPECT_FALSE(error.isEmpty()) << n;
        const QByteArray now = readAll(path);
        // Either whole report is accepted, because a late fault may strike once the new one is in
        // place. The new one was exported from an empty list, so it has exactly one line break;
        // anything else would be a partly written file.
        EXPECT_TRUE(now == earlier || now.count('\n') == 1) << n;
    }
    // A folder where the report goes is refused with a clear error.
    TempLibrary other;
    GradeMarks noMarks(other.root());
    CompletenessService blocked(other.storage(), noMarks);
    ASSERT_TRUE(QDir().mkpath(other.root() + "/Sorrelane_Completeness.csv"));
    EXPECT_NE(failure<StateError>([&] { blocked.exportCsv({}); }), "(no error)");
}

TEST(Completeness, ReadFailuresFailTheInspection)
{
#ifdef _WIN32
    GTEST_SKIP() << "a folder link that points at itself is a POSIX symbolic link; QFile::link makes a shell "
                    "shortcut on Windows, and Wine makes no real links";
#endif
    Checked c;
    // A photograph file whose type cannot be told (its folder is a link that points at itself) is not taken
    // as absent.
    PlantStorage& storage = c.lib.storage();
    // Gives the insect a photograph, so that the inspection has a file to look up.
    storage.addPhoto(*storage.byId(InsectId), "whole", pngBytes(), "png", {});
    const QString photos = storage.photoDir();
    ASSERT_TRUE(QDir().rename(photos, photos + ".aside"));
    // Looking up any path below this link loops without end, so the system reports an error that
    // says neither that the file exists nor that it is absent.
    ASSERT_TRUE(QFile::link(photos, photos));
    EXPECT_EQ(failure<StateError>([&] { c.service.inspectAll(false); }), "A photograph file could not be checked.");
    EXPECT_EQ(failure<StateError>([&] { c.service.inspect(*storage.byId(InsectId), false); }),
              "A photograph file could not be checked.");
    // The library read fails with the storage's error.
    storage.close();
    EXPECT_THROW(c.service.inspectAll(false), AppError);
}

TEST(Completeness, APhotographReachedThroughALinkDoesNotCount)
{
#ifdef _WIN32
    GTEST_SKIP() << "QFile::link makes a shell shortcut on Windows, an ordinary file, and Wine makes no real links";
#endif
    Checked c;
    PlantStorage& storage = c.lib.storage();
    const Photo photo = storage.addPhoto(*storage.byId(InsectId), "whole", pngBytes(), "png", {});
    // Shows that the ordinary file counts, so the later false can only come from the link.
    EXPECT_TRUE(check(c.service.inspect(*storage.byId(InsectId), false), "photo:whole").detected);
    // The same bytes behind a link in the photograph's place: links are never followed.
    const QString file = storage.photoFile(photo);
    ASSERT_TRUE(QDir().rename(file, file + ".target"));
    ASSERT_TRUE(QFile::link(file + ".target", file));
    EXPECT_FALSE(check(c.service.inspect(*storage.byId(InsectId), false), "photo:whole").detected);
}

TEST(Completeness, PercentagesRoundHalvesUpInIntegers)
{
    // 3 of 8 is 37.5 and gives 38; 23 of 40 is 57.5 and gives 58, where multiplying the inexact
    // fraction 0.575 by 100 could fall just below the half. A total of 0 gives 0 instead of a
    // division by zero.
    const struct {
        int present, total, percent;
    } rows[] = {{3, 8, 38}, {23, 40, 58}, {0, 0, 0}, {1, 3, 33}, {2, 3, 67}, {1, 2, 50}, {55, 55, 100}, {0, 19, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(completenessPercent(r.present, r.total), r.percent) << r.present << "/" << r.total;
}

TEST(ReviewModels, TableAndCardsShowEachEntrysSummary)
{
    Checked c;
    writeMarks(c.lib.root());
    GradingTableModel table;
    // The testers attach while the models are empty, so they also watch the fill and the clearing
    // below. Declared after their models, they are destroyed first.
    QAbstractItemModelTester tableTester(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ReviewCardModel cards;
    QAbstractItemModelTester cardTester(&cards, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QList<AuditResult> results = c.all(true);
    table.setResults(results);
    cards.setResults(results);
    QStringList header;
    for (int col = 0; col < table.columnCount(); ++col)
        header.append(table.headerData(col, Qt::Horizontal).toString());
    EXPECT_EQ(header,
              QStringList({"Plant", "General", "Leaves", "Bark", "Flowers", "Fruit", "Photos", "Total", "Audit"}));
    auto row = [&](int r) {
        QStringList out;
        // Stops before the audit column, so a row lists eight cells against nine headers.
        for (int col = 0; col < GradingTableModel::AuditColumn; ++col)
            out.append(table.index(r, col).data().toString());
        return out;
    };
    // The weed's details count only in the total: 4 of 20 with the marked common name.
    EXPECT_EQ(row(0), QStringList({"Digitaria sanguinalis", "2/2", "0/0", "0/0", "0/0", "0/0", "1/5", "20%"}));
    // The columns add up to 51 checks; the plant's four propagation checks have no column and
    // count only in the total, 54 of 55 or 98%. General lacks one because of the mark on field:12.
    EXPECT_EQ(row(2), QStringList({"Ilex \"Nellie R. Stevens\"", "15/16", "7/7", "7/7", "8/8", "8/8", "5/5", "98%"}));
    EXPECT_FALSE(table.index(2, 1).data(GradingTableModel::CompleteRole).toBool());
    EXPECT_TRUE(table.index(2, 2).data(GradingTableModel::CompleteRole).toBool());
    EXPECT_EQ(table.index(2, 0).data(GradingTableModel::PlantIdRole).toString(), PlantId);
    EXPECT_EQ(cards.rowCount(), 4);
    EXPECT_EQ(cards.index(2).data(ReviewCardModel::SubtitleRole).toString(), "54/55 present; 1 missing");
    EXPECT_EQ(cards.index(2).data(ReviewCardModel::PercentRole).toString(), "98%");
    // The disease's 19 checks are two names, five photographs and these 12 details, of which only
    // the pathogen is filled in.
    EXPECT_EQ(sectionSummary(results[1], "Details"), "1/12");
    cards.setResults({});
    table.setResults({});
    EXPECT_EQ(cards.rowCount(), 0);
    EXPECT_EQ(table.rowCount(), 0);
}

// The review page runs the inspection as a pooled task; past a few thousand entries the library read
// spreads its decoding over threads, which must not be the pool's own.
TEST(Completeness, InspectionOfALargeLibraryFinishesAsAPooledTaskOnAOneOrTwoThreadPool)
{
    for (const int poolThreads : {1, 2}) {
        SCOPED_TRACE(poolThreads);
        // A fresh library for each pool size, so the clones of one pass do not add to the next.
        Checked c;
        const QList<AuditResult> few = c.all(false);
        ASSERT_FALSE(few.isEmpty());
        cloneEntries(c.lib.storage(), c.lib.storage().allPlants().first(), 2100);
        QList<AuditResult> results;
        // The task itself occupies a pool thread. With a pool of one, decoding work queued to that
        // pool would wait for the very thread that is waiting for it, and the test would hang.
        runAsPooledTask(poolThreads, [&] { results = c.service.inspectAll(false); });
        EXPECT_EQ(results.size(), few.size() + 2100);
    }
}
