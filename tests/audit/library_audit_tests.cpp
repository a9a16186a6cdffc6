/*
 * Checks a library audit that takes queued entries one at a time through research, compares the
 * answer with the stored entry and leaves a JSON report for it. Most cases prepare a queue, and
 * sometimes a progress file, in a temporary library, call LibraryAudit::run with a FakeResearch
 * whose hooks they can replace, and then read the files back. The name and comparison cases call
 * the static functions directly and need no library folder. The test clock and the armed file
 * fault outlive a single call, so a test that sets one has to clear it again. The last group is
 * compiled only when a helper program is configured, and checks recovery after that program dies
 * in the middle of an audit.
 */
#include "audit/audit_fixture.h"
#include "audit/library_audit.h"
#include "core/clock.h"
#include "core/file_ops.h"
#include "core/platform_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Gives each test its own library root, removed together with the QTemporaryDir member, so no
// queue, progress or report carries over between tests.
class LibraryAuditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The plain TEST cases that compare entries have no fixture and must make this call
        // themselves.
        loadReferenceAssets();
        root = dir.path();
        // The folder has to exist before the helpers below write into it, because some tests store
        // a queue or report without a run having come first.
        FileOps::makeDirectories(LibraryAudit::reportDir(root));
    }
    // Runs even when a test leaves early through an ASSERT or an exception, so an armed fault
    // cannot strike the file operations of a later test.
    void TearDown() override { FileOps::disarmFault(); }

    // Writes the queue file directly and leaves the progress file alone, so each test decides
    // which earlier counts, if any, the run finds. The order of the list is the order of
    // processing.
    void writeQueue(const QList<AuditTask>& tasks)
    {
        Json array = Json::array();
        for (const AuditTask& t : tasks)
            array.push_back(t.toJson());
        FileOps::writeAtomic(LibraryAudit::queueFile(root), json::compactUtf8(array));
    }
    // Takes any JSON, including an empty object or counts that disagree with the queue, which is
    // how tests stage an interrupted run.
    void writeProgress(const Json& progress)
    {
        FileOps::writeAtomic(LibraryAudit::progressFile(root), json::compactUtf8(progress));
    }
    // Parses the bytes on disk rather than going through LibraryAudit, so a check sees member
    // order and exact values as stored.
    Json readJson(const QString& path) { return json::parse(readAll(path)); }

    QTemporaryDir dir;
    // The helpers read this on each call, so a test may point it at another folder, as the write
    // fault test does in every round.
    QString root;
};

// Reduces a queue to one string per task so that content and order are checked together. A task
// without a plant is shown by its skip reason.
QStringList ids(const QList<AuditTask>& tasks)
{
    QStringList out;
    for (const AuditTask& t : tasks)
        out.append(t.plant ? t.plant->id : t.skipReason);
    return out;
}

TEST(LibraryAuditNames, ReportNameIsUrlSafeBase64WithoutPadding)
{
    const struct {
        const char* id;
        const char* name;
    } rows[] = {
        {"abc", "YWJj.json"}, {"a", "YQ.json"},
        {"ab", "YWI.json"},   {"?>>", "Pz4-.json"},
        {"???", "Pz8_.json"}, {"0123456789abcdef0123456789abcdef", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY.json"}};
    for (const auto& row : rows)
        EXPECT_EQ(LibraryAudit::reportName(QString::fromUtf8(row.id)), QString::fromUtf8(row.name)) << row.id;
    EXPECT_EQ(LibraryAudit::reportFile(QStringLiteral("/lib"), QStringLiteral("abc")),
              QStringLiteral("/lib/library_audits/YWJj.json"));
}

TEST(LibraryAuditCompare, FindingsUpToCaseSpacingAndTrailingFullStop)
{
    loadReferenceAssets();
    // Texts that differ only in case, spacing or closing punctuation count as equal, and "Moist
    // soil;," shows that this covers semicolons and commas too. A blank researched value gives no
    // finding, even against a filled field, so research cannot propose erasing something.
    const struct {
        const char* current;
        const char* researched;
        const char* kind; // empty: no finding
    } rows[] = {
        {"Full sun", "full  SUN.", ""},
        {"  Full sun ", "Full sun", ""},
        {"Moist soil", "Moist soil;,", ""},
        {"Full sun", "Partial shade", "possible_conflict"},
        {"", "Partial shade", "missing_value"},
        {"Full sun", "   ", ""},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        Plant current = auditEntry(QStringLiteral("a"), QStringLiteral("Acer rubrum"));
        Plant researched = auditEntry(QStringLiteral("a"), QStringLiteral("Acer rubrum"));
        // Both entries are otherwise built alike, so row 6 is the only place where a finding can
        // arise.
        current.setField(6, QString::fromUtf8(row.current));
        researched.setField(6, QString::fromUtf8(row.researched));
        const QList<LibraryAuditFinding> findings = LibraryAudit::compare(current, researched);
        if (QByteArray(row.kind).isEmpty()) {
            EXPECT_TRUE(findings.isEmpty()) << row.current << " / " << row.researched;
            continue;
        }
        ASSERT_EQ(findings.size(), 1) << row.current;
        // The finding holds the trimmed text with its case intact; the looser form serves only for
        // deciding equality. The last two members stay empty because a plant row is identified by
        // its number.
        EXPECT_EQ(findings[0], (LibraryAuditFinding{6, QString::fromUtf8(row.current).trimmed(),
                                                    QString::fromUtf8(row.researched).trimmed(),
                                                    QString::fromUtf8(row.kind), QString(), QString()}));
        // Without a field key, the row number written as text identifies the finding.
        EXPECT_EQ(findings[0].selectionKey(), QStringLiteral("6"));
    }

    // The Latin name row is never proposed, whatever research returns.
    Plant current = auditEntry(QStringLiteral("a"), QStringLiteral("Acer rubrum"));
    Plant researched = auditEntry(QStringLiteral("a"), QStringLiteral("Acer saccharum"));
    EXPECT_TRUE(LibraryAudit::compare(current, researched).isEmpty());
}

TEST(LibraryAuditCompare, OtherKindsCompareTheirOwnFieldList)
{
    loadReferenceAssets();
    Plant current = auditEntry(QStringLiteral("w"), QStringLiteral("Crabgrass"), QStringLiteral("Weed"));
    // Copied before the fields are added, so the two entries differ only in what the next lines
    // insert.
    Plant researched = current;
    current.fields.insert(QStringLiteral("_other_plant_family"), QStringLiteral("Poaceae."));
    researched.fields.insert(QStringLiteral("_other_plant_family"), QStringLiteral("poaceae"));
    researched.fields.insert(QStringLiteral("_other_similar_species"), QStringLiteral("Goosegrass"));
    researched.setField(6, QStringLiteral("Full sun")); // a plant row: not part of a weed's comparison
    const QList<LibraryAuditFinding> findings = LibraryAudit::compareOther(current, researched);
    ASSERT_EQ(findings.size(), 1);
    // Only the similar species remain: "Poaceae." and "poaceae" are equal after normalizing, and
    // row 6 is not looked at for a weed. Row 0 is just a filler here, since the field key and its
    // label say which field is meant.
    EXPECT_EQ(findings[0],
              (LibraryAuditFinding{0, QString(), QStringLiteral("Goosegrass"), LibraryAudit::MissingValue,
                                   QStringLiteral("_other_similar_species"), QStringLiteral("Similar species")}));
    // The field key takes precedence over the row number, which would be 0 for each finding of
    // this sort and could not tell them apart.
    EXPECT_EQ(findings[0].selectionKey(), QStringLiteral("_other_similar_species"));
}

TEST_F(LibraryAuditTest, ResumedQueueCountsOnFromEarlierRunAndWritesOneReportPerEntry)
{
    // The clock counts microseconds. A fixed value lets the report's checkedAt be compared exactly
    // further down.
    setClockForTesting([] { return qint64(1750000000123456); });
    // The three entries cover the outcomes for row 6: no value gives a missing value, "Shade"
    // gives a conflict, and "full  sun." agrees with the fake answer after normalizing.
    Plant empty = auditEntry(QStringLiteral("id-empty"), QStringLiteral("Acer rubrum"));
    Plant differs = auditEntry(QStringLiteral("id-differs"), QStringLiteral("Acer griseum"));
    differs.setField(6, QStringLiteral("Shade"));
    Plant agrees = auditEntry(QStringLiteral("id-agrees"), QStringLiteral("Acer palmatum"));
    agrees.setField(6, QStringLiteral("full  sun."));
    // A task with a skip reason and no plant is never researched and gets no report, yet it counts
    // as processed. Its slot number 7 is out of sequence, which shows that the number is only a
    // label and does not affect the order.
    AuditTask skipped;
    skipped.slotNumber = 7;
    skipped.skipReason = QStringLiteral("Asimina triloba is not in the library; skipped");
    writeQueue({auditTask(1, empty, {QStringLiteral("leaf"), QStringLiteral("fruit")}), auditTask(2, differs), skipped,
                auditTask(3, agrees)});
    // The earlier run has 4 completed and 4 tasks are still queued, so the new total must be 4 + 4
    // = 8. The stored total of 4 is not kept.
    Json earlier = Json::object();
    earlier["batchNumber"] = 1;
    earlier["status"] = "running";
    earlier["total"] = 4;
    earlier["completed"] = 4;
    writeProgress(earlier);

    FakeResearch research;
    QStringList stages;
    QList<int> percents;
    LibraryAudit::run(
        research,
        [&](int percent, const QString& stage) {
            percents.append(percent);
            stages.append(stage);
        },
        root);
    // Done before the first assertion, because a failing ASSERT returns at once and would leave
    // the fixed clock in place for later tests.
    resetClockForTesting();

    // Each task reports twice: its label before the work and the running count after it. The count
    // starts from the 4 tasks of the earlier run, so the first one finished here is number 5.
    EXPECT_EQ(stages, (QStringList{QStringLiteral("NC CPP #1 — Acer rubrum"),
                                   QStringLiteral("Library verification: 5 / 8 plants processed"),
                                   QStringLiteral("NC CPP #2 — Acer griseum"),
                                   QStringLiteral("Library verification: 6 / 8 plants processed"),
                                   QStringLiteral("NC CPP #7 — Asimina triloba is not in the library; skipped"),
                                   QStringLiteral("Library verification: 7 / 8 plants processed"),
                                   QStringLiteral("NC CPP #3 — Acer palmatum"),
                                   QStringLiteral("Library verification: 8 / 8 plants processed")}));
    // Percentages are cut, not rounded: 5 of 8 is 62.5 and gives 62, and 7 of 8 is 87.5 and gives
    // 87. A task's label carries the percentage reached before it, so each value between the first
    // and the last appears twice.
    EXPECT_EQ(percents, (QList<int>{50, 62, 62, 75, 75, 87, 87, 100}));
    EXPECT_EQ(research.researched, (QStringList{"Acer rubrum", "Acer griseum", "Acer palmatum"}));
    // Photographs are searched only for the categories the entry lacks.
    EXPECT_EQ(research.photoRequests, (QList<QStringList>{{"leaf", "fruit"}}));

    const Json progress = readJson(LibraryAudit::progressFile(root));
    EXPECT_EQ(progress["batchNumber"], 1);
    EXPECT_EQ(progress["status"], "completed");
    EXPECT_EQ(progress["total"], 8);
    EXPECT_EQ(progress["completed"], 8);
    // The member is present even when nothing failed, holding an empty string.
    EXPECT_EQ(progress["latestFailure"], "");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}$"))
                    .match(QString::fromStdString(progress["at"].get<std::string>()))
                    .hasMatch());
    // This holds because the Json type keeps members in insertion order; a type that sorts its
    // keys would put "at" first.
    EXPECT_EQ(progress.begin().key(), "batchNumber");
    EXPECT_TRUE(LibraryAudit::queued(root).isEmpty());

    const auto emptyReport = LibraryAudit::report(root, QStringLiteral("id-empty"));
    ASSERT_TRUE(emptyReport);
    EXPECT_EQ(emptyReport->checkedAt, 1750000000123456);
    // The report remembers the entry's update stamp as it was in the queued copy.
    EXPECT_EQ(emptyReport->originalUpdatedAt, empty.updatedAt);
    EXPECT_EQ(emptyReport->taxonStatus, QStringLiteral("NC State research reported a match (verify sources)"));
    EXPECT_EQ(emptyReport->sources, QStringList{QStringLiteral("https://plants.example.edu/id-empty")});
    ASSERT_EQ(emptyReport->findings.size(), 1);
    EXPECT_EQ(emptyReport->findings[0].kind, LibraryAudit::MissingValue);
    // additions() counts the findings of the missing value kind, while conflicts(), used for the
    // next report, counts the possible conflicts.
    EXPECT_EQ(emptyReport->additions(), 1);
    ASSERT_EQ(emptyReport->photos.size(), 2);
    EXPECT_EQ(emptyReport->photos[0].category, QStringLiteral("leaf"));
    EXPECT_EQ(emptyReport->warnings,
              QStringList{QStringLiteral("Photography rights must be reviewed before "
                                         "redistribution. An unknown license is not permission.")});

    const auto differsReport = LibraryAudit::report(root, QStringLiteral("id-differs"));
    ASSERT_TRUE(differsReport);
    EXPECT_EQ(differsReport->conflicts(), 1);
    EXPECT_EQ(differsReport->findings[0].original, QStringLiteral("Shade"));
    EXPECT_TRUE(differsReport->photos.isEmpty());
    const auto agreesReport = LibraryAudit::report(root, QStringLiteral("id-agrees"));
    ASSERT_TRUE(agreesReport);
    EXPECT_TRUE(agreesReport->findings.isEmpty());

    // The report file keeps its members in the documented order.
    const Json stored = readJson(LibraryAudit::reportFile(root, QStringLiteral("id-empty")));
    QStringList keys;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    EXPECT_EQ(keys, (QStringList{"plantId", "latin", "originalUpdatedAt", "checkedAt", "taxonStatus", "entryKind",
                                 "sources", "warnings", "findings", "photos"}));
    // Three reports plus the queue and progress files, which share the folder. The skipped task
    // adds none.
    EXPECT_EQ(QDir(LibraryAudit::reportDir(root)).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 5);
}

TEST_F(LibraryAuditTest, WarningsComeInTheirOrder)
{
    FakeResearch research;
    // Starts from the normal answer and overrides only the underscore fields that drive the
    // warnings.
    research.answer = [](const Plant& entry) {
        Plant out = FakeResearch::defaultAnswer(entry);
        // A value that is not a list is treated as having no sources, which leads to the first
        // expected warning instead of an error.
        out.fields.insert(QStringLiteral("_research_sources"), QStringLiteral("not a list"));
        // The padding is trimmed before the status is quoted in its warning.
        out.fields.insert(QStringLiteral("_name_status"), QStringLiteral(" synonym "));
        out.fields.insert(QStringLiteral("_accepted_name"), QStringLiteral("Acer  Rubrum var. trilobum"));
        out.fields.insert(QStringLiteral("_taxon_verification"), QStringLiteral("Not confirmed in NC State research"));
        return out;
    };
    research.photos = [](const QString&, const QStringList&, const QString&) {
        AuditPhotoSearch out;
        out.warnings = {QStringLiteral("No suitable leaf photograph found. Add one manually if available.")};
        return out;
    };
    Plant weed = auditEntry(QStringLiteral("w"), QStringLiteral("Crabgrass"), QStringLiteral("Weed"));
    // A slot number of -1 marks an entry without a slot, so its progress label starts with
    // "Library entry" instead of "NC CPP #" and a number.
    writeQueue(
        {auditTask(-1, auditEntry(QStringLiteral("p"), QStringLiteral("Acer rubrum.")), {QStringLiteral("leaf")}),
         auditTask(-1, weed, {QStringLiteral("whole")})});
    // The init capture copies the present hook before the assignment replaces it. Capturing
    // research by reference and calling its answer from inside would make the new hook call itself
    // without end.
    research.answer = [inner = research.answer](const Plant& entry) {
        Plant out = inner(entry);
        if (entry.id == QStringLiteral("w")) {
            out.fields.remove(QStringLiteral("_name_status"));
            out.fields.insert(QStringLiteral("_accepted_name"), QStringLiteral("crabgrass."));
        }
        return out;
    };
    QStringList stages;
    LibraryAudit::run(
        research, [&](int, const QString& s) { stages.append(s); }, root);
    EXPECT_EQ(stages.first(), QStringLiteral("Library entry — Acer rubrum."));

    const auto plant = LibraryAudit::report(root, QStringLiteral("p"));
    ASSERT_TRUE(plant);
    EXPECT_EQ(plant->taxonStatus, QStringLiteral("Not confirmed in NC State research"));
    EXPECT_TRUE(plant->sources.isEmpty());
    // The order is fixed: sources, name status, name conflict, taxon match, then whatever the
    // photograph search returned, and the rights notice last. The conflict text quotes both names
    // as they were given, including the double space and the final full stop.
    EXPECT_EQ(
        plant->warnings,
        (QStringList{
            QStringLiteral("No research source URLs were returned; independently check all proposals."),
            QStringLiteral("Taxonomic name status reported: synonym"),
            QStringLiteral("POTENTIAL NAME CONFLICT — current: Acer rubrum.; source-reported accepted name: Acer  "
                           "Rubrum var. trilobum. This is a suggestion only; no scientific name will be changed "
                           "automatically."),
            QStringLiteral("Research did not report a confirmed NC State taxon match."),
            QStringLiteral("No suitable leaf photograph found. Add one manually if available."),
            QStringLiteral("Photography rights must be reviewed before redistribution. An unknown license is not "
                           "permission.")}));
    // An accepted name equal up to case and a trailing full stop is no conflict.
    const auto weedReport = LibraryAudit::report(root, QStringLiteral("w"));
    ASSERT_TRUE(weedReport);
    EXPECT_EQ(weedReport->entryKind, QStringLiteral("Weed"));
    // Position 1 follows directly on the sources warning, as this entry has neither a reported
    // name status nor a conflicting name. The wording differs from the plant's because the entry
    // is a weed.
    EXPECT_EQ(weedReport->warnings[1], QStringLiteral("This disease/insect/weed identification was not confirmed."));
    // Sources, unconfirmed identification, missing photograph and rights notice; a false name
    // conflict would make it five.
    EXPECT_EQ(weedReport->warnings.size(), 4);
}

TEST_F(LibraryAuditTest, EntryFailureMakesAFailureReportButNeverReplacesAGoodOne)
{
    Plant good = auditEntry(QStringLiteral("good"), QStringLiteral("Acer rubrum"));
    Plant fresh = auditEntry(QStringLiteral("fresh"), QStringLiteral("Acer griseum"));
    FakeResearch research;
    writeQueue({auditTask(1, good)});
    LibraryAudit::run(research, {}, root);
    const QByteArray goodBytes = readAll(LibraryAudit::reportFile(root, QStringLiteral("good")));

    // A StateError concerns one entry only: the run records it and goes on with the next task.
    research.answer = [](const Plant&) -> Plant {
        throw StateError(QStringLiteral("Taxon could not be verified. No plant was created."));
    };
    research.photos = [](const QString&, const QStringList&, const QString&) -> AuditPhotoSearch {
        throw StateError(QStringLiteral("must not be asked"));
    };
    // "fresh" is queued twice, so its second failure meets a failure report already on disk, while
    // the failure of "good" meets a successful one.
    writeQueue({auditTask(1, good, {QStringLiteral("leaf")}), auditTask(2, fresh), auditTask(3, fresh)});
    // Clears the count left by the first run. Without this the run would go on from 1 and finish
    // at 4 rather than 3.
    writeProgress(Json::object());
    LibraryAudit::run(research, {}, root);

    // Comparing bytes shows that the earlier report was not rewritten at all, not even with a new
    // check time.
    EXPECT_EQ(readAll(LibraryAudit::reportFile(root, QStringLiteral("good"))), goodBytes);
    const auto failed = LibraryAudit::report(root, QStringLiteral("fresh"));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->failed());
    EXPECT_EQ(failed->taxonStatus, QStringLiteral("Research failed"));
    EXPECT_TRUE(failed->findings.isEmpty());
    EXPECT_TRUE(failed->photos.isEmpty());
    EXPECT_TRUE(failed->sources.isEmpty());
    EXPECT_EQ(failed->warnings, QStringList{QStringLiteral("Research failed: Taxon could not be verified. No plant was "
                                                           "created. Requeue this plant to retry.")});
    const Json progress = readJson(LibraryAudit::progressFile(root));
    // Failed entries count as processed, so the batch still completes, and the failure is visible
    // only in latestFailure and the reports.
    EXPECT_EQ(progress["status"], "completed");
    EXPECT_EQ(progress["completed"], 3);
    EXPECT_EQ(progress["latestFailure"], "Acer griseum: Taxon could not be verified. No plant was created.");
}

TEST_F(LibraryAuditTest, ServiceWideFailureStopsTheRunKeepingTheQueueHeadAndEarlierReports)
{
    const QList<AuditTask> tasks = {auditTask(1, auditEntry(QStringLiteral("a"), QStringLiteral("Acer rubrum"))),
                                    auditTask(2, auditEntry(QStringLiteral("b"), QStringLiteral("Acer griseum"))),
                                    auditTask(3, auditEntry(QStringLiteral("c"), QStringLiteral("Acer palmatum")))};
    writeQueue(tasks);
    FakeResearch research;
    // ResearchServiceError stands for trouble that would hit every entry alike. Unlike StateError
    // it leaves run() as an exception and makes no failure report for the entry being worked on.
    research.answer = [](const Plant& entry) {
        if (entry.id == QStringLiteral("b"))
            throw ResearchServiceError(QStringLiteral("Research API returned HTTP 401."));
        return FakeResearch::defaultAnswer(entry);
    };
    EXPECT_EQ(failure<ResearchServiceError>([&] { LibraryAudit::run(research, {}, root); }),
              QStringLiteral("Research API returned HTTP 401."));
    // A task leaves the queue only after it is dealt with, so "b" stays at the head and will be
    // tried again.
    EXPECT_EQ(ids(LibraryAudit::queued(root)), (QStringList{"b", "c"}));
    EXPECT_TRUE(LibraryAudit::report(root, QStringLiteral("a")));
    EXPECT_FALSE(LibraryAudit::report(root, QStringLiteral("b")));
    const Json progress = readJson(LibraryAudit::progressFile(root));
    // The status stays "running" after the exception, with the one finished entry counted, so the
    // next run can tell that the batch is incomplete.
    EXPECT_EQ(progress["status"], "running");
    EXPECT_EQ(progress["completed"], 1);
    EXPECT_EQ(progress["total"], 3);

    // Resuming goes on from the kept head and ends at the same total.
    research.answer = {};
    // An empty hook brings back the default answer. The total is again completed plus queued, 1 +
    // 2 = 3, so stopping and resuming does not inflate it.
    LibraryAudit::run(research, {}, root);
    EXPECT_EQ(readJson(LibraryAudit::progressFile(root))["completed"], 3);
    EXPECT_EQ(readJson(LibraryAudit::progressFile(root))["total"], 3);
    EXPECT_TRUE(LibraryAudit::report(root, QStringLiteral("c")));
}

TEST_F(LibraryAuditTest, EmptyQueueTouchesNothingAndAMalformedQueueFailsTheRun)
{
    FakeResearch research;
    LibraryAudit::run(research, {}, root);
    // With neither a queue nor earlier progress, the run must not even create a progress file.
    EXPECT_EQ(entryType(LibraryAudit::progressFile(root)), EntryType::Absent);
    // A run interrupted after emptying its queue but before counting the last task is finished off.
    Json lagging = Json::object();
    lagging["status"] = "running";
    lagging["total"] = 4;
    lagging["completed"] = 3;
    writeProgress(lagging);
    LibraryAudit::run(research, {}, root);
    EXPECT_EQ(LibraryAudit::status(root)["status"], "completed");
    EXPECT_EQ(LibraryAudit::status(root)["completed"], 4);

    // In turn: not an array, an element that is not an object, a plant id of the wrong type, and
    // text cut off in the middle.
    const char* malformed[] = {"{}", "[1]", "[{\"plant\":{\"id\":5}}]", "[{\"slotNumber\":1"};
    for (const char* text : malformed) {
        FileOps::writeAtomic(LibraryAudit::queueFile(root), QByteArray(text));
        EXPECT_THROW(LibraryAudit::run(research, {}, root), FormatError) << text;
        // The unreadable queue stays byte for byte as it was, so a failed run does not discard the
        // waiting work.
        EXPECT_EQ(readAll(LibraryAudit::queueFile(root)), QByteArray(text));
    }
    // The same fake served every run above, so this also shows that a malformed queue is rejected
    // before anything is researched.
    EXPECT_TRUE(research.researched.isEmpty());
}

TEST_F(LibraryAuditTest, EveryWriteFaultLeavesWholeFilesAndAResumableQueue)
{
    const QList<AuditTask> tasks = {
        auditTask(1, auditEntry(QStringLiteral("a"), QStringLiteral("Acer rubrum")), {QStringLiteral("leaf")}),
        auditTask(2, auditEntry(QStringLiteral("b"), QStringLiteral("Acer griseum")))};
    // Round n makes the n-th file operation of the run fail. The loop has no fixed end, since the
    // number of operations depends on the implementation; it stops at the first round that
    // finishes without reaching its fault.
    for (int n = 1;; ++n) {
        QTemporaryDir fresh;
        root = fresh.path();
        FileOps::makeDirectories(LibraryAudit::reportDir(root));
        writeQueue(tasks);
        FakeResearch research;
        // Armed only after the folder and queue exist, so the count covers the run's own
        // operations and the preparation cannot fail.
        FileOps::armFault(n);
        try {
            // Whether the fault escapes as an exception depends on which operation it strikes, so
            // both outcomes are accepted and only the state on disk is judged.
            LibraryAudit::run(research, {}, root);
        } catch (const AppError&) {
        }
        // Must come before the checks and the second run, which need working file operations. The
        // record of whether the fault was hit is still readable after disarming.
        FileOps::disarmFault();
        const bool hit = FileOps::faultWasHit();
        // Whatever was written is whole, and the next run finishes the queue with every report.
        const QList<AuditTask> left = LibraryAudit::queued(root);
        EXPECT_LE(left.size(), 2);
        for (const QString& id : {QStringLiteral("a"), QStringLiteral("b")}) {
            // A report may be absent at this point, but one that exists must be readable; a
            // half-written file would fail here.
            if (entryType(LibraryAudit::reportFile(root, id)) != EntryType::Absent) {
                EXPECT_TRUE(LibraryAudit::report(root, id)) << n;
            }
        }
        FakeResearch again;
        LibraryAudit::run(again, {}, root);
        // Two tasks and at most one repeat. An entry is researched again when the fault struck
        // after its research but before its removal from the queue was stored.
        EXPECT_LE(research.researched.size() + again.researched.size(), 3) << n;
        EXPECT_TRUE(LibraryAudit::report(root, QStringLiteral("a"))) << n;
        EXPECT_TRUE(LibraryAudit::report(root, QStringLiteral("b"))) << n;
        EXPECT_TRUE(LibraryAudit::queued(root).isEmpty()) << n;
        EXPECT_EQ(readJson(LibraryAudit::progressFile(root))["status"], "completed") << n;
        if (!hit)
            break;
        // Stops the test if faults keep being hit without end, which would otherwise loop forever.
        ASSERT_LT(n, 100);
    }
}

TEST_F(LibraryAuditTest, AReplacedReportTakesItsPhotographsWithIt)
{
    const Plant entry = auditEntry(QStringLiteral("id-a"), QStringLiteral("Acer rubrum"));
    FakeResearch research;
    // Audits the same entry afresh and returns the folder holding its photograph, or an empty
    // string if there is none. It uses EXPECT because ASSERT returns without a value and will not
    // compile in a lambda that returns one; hence the repeated check in the return statement.
    auto audit = [&] {
        writeQueue({auditTask(1, entry, {QStringLiteral("leaf")})});
        LibraryAudit::run(research, {}, root, nullptr);
        const auto made = LibraryAudit::report(root, entry.id);
        EXPECT_TRUE(made && made->photos.size() == 1);
        return made && !made->photos.isEmpty() ? QFileInfo(made->photos[0].file).absolutePath() : QString();
    };
    const QString first = audit();
    ASSERT_EQ(entryType(first), EntryType::Directory);
    const QString second = audit();
    // Each audit puts its photographs in a new folder, and the old one is gone once the new report
    // has taken its place.
    EXPECT_NE(second, first);
    EXPECT_EQ(entryType(second), EntryType::Directory);
    EXPECT_EQ(entryType(first), EntryType::Absent);
    // Looks for leftovers of any run: exactly one image folder may remain, the one the current
    // report refers to.
    EXPECT_EQ(QDir(LibraryAudit::reportDir(root)).entryList({"ai-images-*"}, QDir::Dirs),
              QStringList{QFileInfo(second).fileName()});
}

TEST_F(LibraryAuditTest, ReportReadingDropsWhatDoesNotBelong)
{
    const QString audits = LibraryAudit::reportDir(root);
    // Only "ai-images-" followed by digits is accepted as an image folder, so the one ending in
    // "x" is there to be refused, as is the folder outside the report directory.
    FileOps::makeDirectories(audits + QStringLiteral("/ai-images-17"));
    FileOps::makeDirectories(audits + QStringLiteral("/ai-images-x"));
    FileOps::makeDirectories(root + QStringLiteral("/elsewhere"));
    const QByteArray png = pngBytes();
    const QString good = audits + QStringLiteral("/ai-images-17/leaf.png");
    const QString badFolder = audits + QStringLiteral("/ai-images-x/flower.png");
    const QString outside = root + QStringLiteral("/elsewhere/fruit.png");
    const QString link = audits + QStringLiteral("/ai-images-17/whole.png");
    for (const QString& path : {good, badFolder, outside})
        FileOps::writeAtomic(path, png);
#ifndef _WIN32
    // On Windows QFile::link makes a shell shortcut, an ordinary file, and Wine makes no real links:
    // there the row stands for one more missing photograph.
    QFile::link(outside, link);
#endif

    LibraryAuditReport r;
    r.plantId = QStringLiteral("p");
    r.latin = QStringLiteral("Acer rubrum");
    auto photo = [](const QString& category, const QString& file) {
        return ResearchPhoto{category, {}, {}, {}, {}, {}, file, QStringLiteral("png")};
    };
    // Two of the seven survive. Flower, fruit, whole and bark_stem fail on their files: wrong
    // folder name, outside the report folder, a link leading outside, and no such file. Roots
    // names the same good file as leaf, so it is the category that is refused. Propagation reaches
    // that file through "..", which is resolved before the folder is judged.
    r.photos = {
        photo(QStringLiteral("leaf"), good),
        photo(QStringLiteral("flower"), badFolder),
        photo(QStringLiteral("fruit"), outside),
        photo(QStringLiteral("whole"), link),
        photo(QStringLiteral("bark_stem"), audits + QStringLiteral("/ai-images-17/gone.png")),
        photo(QStringLiteral("roots"), good),
        photo(QStringLiteral("propagation"), audits + QStringLiteral("/ai-images-17/../ai-images-17/leaf.png"))};
    // Only the row 6 finding fits a plant report. Rows 2 and 18 cannot be proposed, and the
    // "_other_" key belongs to entries of other kinds.
    r.findings = {{6, {}, QStringLiteral("Sun"), LibraryAudit::MissingValue, {}, {}},
                  {2, {}, QStringLiteral("Other name"), LibraryAudit::PossibleConflict, {}, {}},
                  {0, {}, QStringLiteral("x"), LibraryAudit::MissingValue, QStringLiteral("_other_plant_family"), {}},
                  {18, {}, QStringLiteral("photo row"), LibraryAudit::MissingValue, {}, {}}};
    Json stored = r.toJson();
    // Removing these two members shows that they are optional when reading: they fall back to
    // "Unconfirmed" and "Plant". The kind matters for the findings as well, since it decides which
    // of them belong.
    stored.erase("taxonStatus");
    stored.erase("entryKind");
    // The number in the middle is dropped while its neighbours are kept, so one bad element does
    // not spoil the list or the report.
    stored["sources"] = Json::parse(R"(["https://a.example", 5, "https://b.example"])");
    FileOps::writeAtomic(LibraryAudit::reportFile(root, QStringLiteral("p")), json::compactUtf8(stored));

    const auto read = LibraryAudit::report(root, QStringLiteral("p"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->taxonStatus, QStringLiteral("Unconfirmed"));
    EXPECT_EQ(read->entryKind, QStringLiteral("Plant"));
    EXPECT_EQ(read->sources, (QStringList{"https://a.example", "https://b.example"}));
    ASSERT_EQ(read->photos.size(), 2);
    EXPECT_EQ(read->photos[0].file, good);
    EXPECT_EQ(read->photos[1].category, QStringLiteral("propagation"));
    ASSERT_EQ(read->findings.size(), 1);
    EXPECT_EQ(read->findings[0].row, 6);

    // Missing, malformed and incomplete reports give nothing.
    EXPECT_FALSE(LibraryAudit::report(root, QStringLiteral("absent")));
    // Text that is not JSON, JSON of the wrong shape, and an object lacking required members. Each
    // yields an empty result rather than an exception.
    const char* broken[] = {"not json", "[]", R"({"findings":[{"row":6,"original":"","kind":"missing_value"}]})"};
    for (const char* text : broken) {
        FileOps::writeAtomic(LibraryAudit::reportFile(root, QStringLiteral("q")), QByteArray(text));
        EXPECT_FALSE(LibraryAudit::report(root, QStringLiteral("q"))) << text;
    }
}

} // namespace

#ifdef SORRELANE_AUDIT_CRASH_HELPER
#include <QProcess>

namespace {

// A program killed at any point of an audit resumes with at most the interrupted entry repeated, and every
// report on disk is whole.
TEST(LibraryAuditCrash, KilledAtAnyPointResumesWithAtMostOneEntryRepeated)
{
    loadReferenceAssets();
    const QList<AuditTask> tasks = {
        auditTask(1, auditEntry(QStringLiteral("a"), QStringLiteral("Acer rubrum")), {QStringLiteral("leaf")}),
        auditTask(2, auditEntry(QStringLiteral("b"), QStringLiteral("Acer griseum"))),
        auditTask(3, auditEntry(QStringLiteral("c"), QStringLiteral("Acer palmatum")))};
    // Each k makes the helper stop at a different point of the audit, in a new library so that
    // rounds do not affect one another.
    for (int k = 1; k <= 6; ++k) {
        QTemporaryDir dir;
        const QString root = dir.path();
        // Uses the real entry point instead of a hand-written queue, so batch number 4 is recorded
        // and can be checked after recovery.
        LibraryAudit::startQueue(root, tasks, 4);
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AUDIT_CRASH_AT"), QString::number(k));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_AUDIT_CRASH_HELPER), {root});
        ASSERT_TRUE(helper.waitForFinished(60000));
        // Exit code 3 is the helper's sign that it stopped at the requested point. Any other code
        // would mean that this round did not exercise an interruption.
        EXPECT_EQ(helper.exitCode(), 3) << k;

        for (const QString& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            if (entryType(LibraryAudit::reportFile(root, id)) != EntryType::Absent) {
                EXPECT_TRUE(LibraryAudit::report(root, id)) << k;
            }
        FakeResearch again;
        LibraryAudit::run(again, {}, root);
        // The helper logs one line per researched entry. Splitting after the final newline leaves
        // an empty last element, so two logged entries give three parts, hence the "- 1" below.
        const QList<QByteArray> before = readAll(root + QStringLiteral("/research.log")).split('\n');
        // Research calls before and after the kill together may exceed the three tasks by one, the
        // entry in progress when the helper died.
        EXPECT_LE(qsizetype(before.size() - 1 + again.researched.size()), tasks.size() + 1) << k;
        for (const QString& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            EXPECT_TRUE(LibraryAudit::report(root, id)) << k;
        const Json progress = LibraryAudit::status(root);
        EXPECT_EQ(progress["status"], "completed") << k;
        EXPECT_EQ(progress["batchNumber"], 4) << k;
        EXPECT_TRUE(LibraryAudit::queued(root).isEmpty()) << k;
    }
}

} // namespace
#endif
