/*
 * Checks how GradeMarks keeps marks in a JSON file by comparing three views of them: what the
 * object holds in memory, the bytes on disk and what a fresh object loads. Write failures come
 * from a fault armed in FileOps at a numbered step and disarmed before the folder is read again.
 * Abrupt process ends come from a helper program that shares its list of changes with the test, so
 * the expected marks follow from the step at which it stopped.
 */
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_files.h"
#include "marks_changes.h"
#include "review/grade_marks.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Marks = QList<QPair<QString, QString>>;

struct Folder {
    QTemporaryDir dir;
    QString root() const { return dir.path(); }
    QString main() const { return root() + "/instructor-marks.json"; }
    QString previous() const { return main() + ".previous"; }
    void write(const QString& path, const QByteArray& bytes) const
    {
        QFile f(path);
        // ASSERT_TRUE leaves just this function: when the open fails, the failure is recorded and
        // the calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    Marks loaded() const
    {
        // Reads through a new object, so the result comes from disk and not from the marks the
        // tested object holds. load() also accepts the .previous file when the main one is
        // missing, so the marks alone do not show which file they came from.
        GradeMarks m(root());
        m.load();
        return m.marks();
    }
    // Every file in the folder (hidden ones too), so a leftover temporary file shows.
    QStringList files() const
    {
        return QDir(root()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST(GradeMarks, LoadAcceptsOnlyTheMarksFormat)
{
    // Text that does not parse as JSON, the empty file included, is reported as malformed; JSON
    // with the wrong format, schema or shape as invalid. In a good file single bad marks are
    // dropped: of the six in the second row, "Present" (wrong case), 3 and null go and three stay.
    const struct {
        const char* content;
        const char* error; // empty: loads
        Marks marks;
    } rows[] = {
        {R"({"format":"SorrelaneMarks","schema":1,"marks":{}})", "", {}},
        {R"({"format":"SorrelaneMarks","schema":1,"marks":{"a::field:2":"present","a::photo:whole":"Present",)"
         R"("b::field:4":"na","c::x":3,"d::y":null,"e::z":"missing"}})",
         "",
         {{"a::field:2", "present"}, {"b::field:4", "na"}, {"e::z", "missing"}}},
        {R"({"format":"SorrelaneMarks","schema":2,"marks":{}})", "Invalid instructor marks file.", {}},
        {R"({"format":"SorrelaneMarks","schema":"1","marks":{}})", "Invalid instructor marks file.", {}},
        {R"({"format":"Other","schema":1,"marks":{}})", "Invalid instructor marks file.", {}},
        {R"({"schema":1,"marks":{}})", "Invalid instructor marks file.", {}},
        {R"({"format":"SorrelaneMarks","schema":1,"marks":[]})", "Invalid instructor marks file.", {}},
        {R"([1,2])", "Invalid instructor marks file.", {}},
        {R"({"format":"SorrelaneMarks",)", "Malformed instructor marks file.", {}},
        {"", "Malformed instructor marks file.", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content);
        Folder f;
        f.write(f.main(), row.content);
        GradeMarks marks(f.root());
        marks.set(QStringLiteral("old"), QStringLiteral("field:2"), QStringLiteral("present")); // replaced by load
        // set() saves at once and has overwritten the row's content with the old mark, so the
        // content is put back for load() to read.
        f.write(f.main(), row.content);
        const QString error = failure<AppError>([&] { marks.load(); });
        if (*row.error) {
            EXPECT_EQ(error, row.error);
            // A failed load leaves no marks at all: the old one is dropped, not kept.
            EXPECT_TRUE(marks.isEmpty());
        } else {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(marks.marks(), row.marks);
        }
    }
    Folder none;
    GradeMarks absent(none.root());
    absent.load();
    EXPECT_TRUE(absent.isEmpty());
}

TEST(GradeMarks, ChangesRewriteTheFileAndKeepTheVersionBefore)
{
    Folder f;
    GradeMarks marks(f.root());
    marks.set("p1", "field:2", "present");
    EXPECT_EQ(readAll(f.main()), R"({"format":"SorrelaneMarks","schema":1,"marks":{"p1::field:2":"present"}})");
    EXPECT_EQ(f.files(), QStringList({"instructor-marks.json"}));

    marks.set("p1", "photo:whole", "missing");
    marks.set("p1", "field:2", "na"); // keeps its place
    EXPECT_EQ(readAll(f.main()),
              R"({"format":"SorrelaneMarks","schema":1,"marks":{"p1::field:2":"na","p1::photo:whole":"missing"}})");
    // The kept version is one change behind, not the state at the start: three changes were made
    // and it shows the second, with the photograph's mark already there and field:2 not yet "na".
    EXPECT_EQ(
        readAll(f.previous()),
        R"({"format":"SorrelaneMarks","schema":1,"marks":{"p1::field:2":"present","p1::photo:whole":"missing"}})");

    // An empty mark removes the entry. When the last one goes, the file stays, with an empty marks
    // object.
    marks.set("p1", "field:2", QString());
    marks.set("p1", "photo:whole", QString());
    EXPECT_EQ(readAll(f.main()), R"({"format":"SorrelaneMarks","schema":1,"marks":{}})");
    EXPECT_EQ(f.loaded(), Marks());
    EXPECT_EQ(f.files(), QStringList({"instructor-marks.json", "instructor-marks.json.previous"}));

    // An unexpected mark changes nothing.
    EXPECT_EQ(failure<InvalidArgumentError>([&] { marks.set("p1", "field:2", "Present"); }),
              "Unexpected completeness mark (mark: \"Present\").");
    EXPECT_TRUE(marks.isEmpty());
    EXPECT_EQ(readAll(f.main()), R"({"format":"SorrelaneMarks","schema":1,"marks":{}})");
}

TEST(GradeMarks, MissingMainFileFallsBackToThePreviousVersion)
{
    // What a stop between the two renames of the old scheme leaves: only the version before.
    Folder f;
    f.write(f.previous(), R"({"format":"SorrelaneMarks","schema":1,"marks":{"p1::field:2":"missing"}})");
    GradeMarks marks(f.root());
    marks.load();
    EXPECT_EQ(marks.marks(), Marks({{"p1::field:2", "missing"}}));
    // The next change writes the main file again from those marks.
    marks.set("p2", "field:4", "na");
    // The .previous file written above holds p1's mark alone, so finding p2's as well shows that
    // the change reached the disk.
    EXPECT_EQ(f.loaded(), Marks({{"p1::field:2", "missing"}, {"p2::field:4", "na"}}));
}

TEST(GradeMarks, LoadSweepsTheTemporariesOfChangesCutShort)
{
    // What a program ended in the middle of writing either file leaves, beside files that are not its own.
    Folder f;
    GradeMarks marks(f.root());
    marks.set("p1", "field:2", "missing");
    marks.set("p1", "field:4", "na");
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    // A temporary is named with a dot, the name of its target, 32 hex digits and .tmp; load()
    // removes those of both files.
    const QStringList leftovers = {".instructor-marks.json." + hex + ".tmp",
                                   ".instructor-marks.json.previous." + hex + ".tmp"};
    const QStringList others = {"instructor-marks.json.tmp", ".instructor-marks.json." + hex + ".tmp.note",
                                ".plants.sqlite." + hex + ".tmp", "notes.txt"};
    // Each file holds a valid but empty set of marks, so reading one of them in place of the real
    // file would show as lost marks below.
    for (const QString& name : leftovers + others)
        f.write(f.root() + '/' + name, R"({"format":"SorrelaneMarks","schema":1,"marks":{}})");
    marks.load();
    EXPECT_EQ(marks.marks(), Marks({{"p1::field:2", "missing"}, {"p1::field:4", "na"}}));
    QStringList expected = others + QStringList{"instructor-marks.json", "instructor-marks.json.previous"};
    expected.sort();
    QStringList actual = f.files();
    actual.sort();
    EXPECT_EQ(actual, expected);
}

TEST(GradeMarks, FaultAtAnyWriteLeavesTheOldMarksInMemoryAndOnDisk)
{
    for (const bool persistent : {false, true}) {
        // n moves the fault one step further each round until a change runs through without
        // meeting it, so the number of steps need not be known here.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(QStringLiteral("fault %1%2").arg(n).arg(persistent ? " persistent" : "").toStdString());
            Folder f;
            GradeMarks marks(f.root());
            // Two changes before the fault is armed leave both the main and the .previous file, so
            // the faulted change has a copy to keep as well as a file to replace.
            marks.set("p1", "field:2", "present");
            marks.set("p1", "photo:whole", "missing");
            const Marks before = marks.marks();
            const Marks after = {{"p1::field:2", "na"}, {"p1::photo:whole", "missing"}};
            FileOps::armFault(n, persistent);
            const QString error = failure<AppError>([&] { marks.set("p1", "field:2", "na"); });
            const bool hit = FileOps::faultWasHit();
            FileOps::disarmFault();
            const Marks onDisk = f.loaded();
            if (!hit) {
                EXPECT_EQ(error, "(no error)");
                EXPECT_EQ(marks.marks(), after);
                EXPECT_EQ(onDisk, after);
                break;
            }
            EXPECT_NE(error, "(no error)");
            // Memory shows what is on disk: the change is taken back unless it had landed before the
            // fault (the folder flush after the rename).
            EXPECT_TRUE(onDisk == before || onDisk == after);
            EXPECT_EQ(marks.marks(), onDisk);
            // The next change goes through.
            marks.set("p1", "field:2", "na");
            EXPECT_EQ(f.loaded(), after);
            EXPECT_TRUE(f.files().filter(".tmp").isEmpty()) << f.files().join(' ').toStdString();
        }
    }
}

TEST(GradeMarks, ProcessEndedAfterAnyStepLosesNoMark)
{
    // First change: one step (no earlier file to keep); each later one: copy kept, file replaced.
    const int stepCount = 1 + 2 * (int(markChanges().size()) - 1);
    // With three changes stepCount is 1 + 2 × 2 = 5. The sixth round names a step that does not
    // come, so the helper makes every change and exits with 0.
    for (int step = 1; step <= stepCount + 1; ++step) {
        SCOPED_TRACE(step);
        Folder f;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORRELANE_MARKS_CRASH_STEP"), QString::number(step));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_MARKS_CRASH_HELPER), {f.root()});
        ASSERT_TRUE(helper.waitForFinished(30000));
        const bool finished = step > stepCount;
        ASSERT_EQ(helper.exitCode(), finished ? 0 : 86) << helper.readAllStandardError().toStdString();
        // Steps 1, 3, 5 complete a change; 2 and 4 have only kept the copy of the version before.
        const int applied = finished ? int(markChanges().size()) : (step + 1) / 2;
        // Steps 1 to 5 give 1, 1, 2, 2 and 3 applied changes by the integer division, and a full
        // run gives 3. After 3 the photograph's mark alone is left, since the third change removes
        // field:2.
        EXPECT_EQ(f.loaded(), marksAfter(applied));
        if (!finished && step % 2 == 0) {
            // The kept copy equals the file it was taken from.
            EXPECT_EQ(readAll(f.previous()), readAll(f.main()));
        }
    }
}
