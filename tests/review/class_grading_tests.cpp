#include "core/errors.h"
#include "core/file_ops.h"
#include "exchange/sync_service.h"
#include "review/bundle_check_source.h"
#include "review/class_grading.h"
#include "review/completeness.h"
#include "review/grade_marks.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Section percentages the student's own check gives on the library, counted here check by check.
struct Expected {
    QMap<QString, int> sections; // absent: no check of the section
    int overall = 0;
};

Expected expectedOf(PlantStorage& library)
{
    const GradeMarks none(library.root() + QStringLiteral("/no-marks"));
    const QList<AuditResult> own = CompletenessService(library, none).inspectAll(false);
    QMap<QString, QPair<int, int>> counts;
    int present = 0, total = 0;
    for (const AuditResult& r : own)
        for (const CheckField& f : r.checkFields) {
            counts[f.section].first += f.detected ? 1 : 0;
            ++counts[f.section].second;
            present += f.detected ? 1 : 0;
            ++total;
        }
    Expected e;
    // Whole percentages with halves rounded up.
    auto percent = [](int p, int t) { return int(std::floor(100.0 * p / t + 0.5)); };
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        e.sections.insert(it.key(), percent(it.value().first, it.value().second));
    e.overall = percent(present, total);
    return e;
}

class ClassGradingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        // The instructor's own library, with one entry of its own.
        Plant own = makePlant(instructor_.storage(), QStringLiteral("Quercus alba"));
        instructor_.storage().save(own, QStringLiteral("create"));

        // Student A: a plant half described with two photographs, and a disease.
        PlantStorage& a = studentA_.storage();
        Plant maple = makePlant(a, QStringLiteral("Acer rubrum"));
        maple.setField(4, QStringLiteral("Red maple"));
        maple.setField(3, QStringLiteral("Sapindaceae"));
        maple.setField(20, QStringLiteral("Green, red in autumn"));
        a.save(maple, QStringLiteral("create"));
        mapleId_ = maple.id;
        a.addPhoto(maple, QStringLiteral("whole"), pngBytes(), QStringLiteral("png"), QStringLiteral("Ana"));
        a.addPhoto(maple, QStringLiteral("leaf"), pngBytes(), QStringLiteral("png"), QStringLiteral("Ana"));
        Plant blight = makePlant(a, QStringLiteral("Erwinia amylovora"), EntryTypes::Disease);
        blight.setField(4, QStringLiteral("=Fire blight"));
        a.save(blight, QStringLiteral("create"));
        blightId_ = blight.id;
        bundleA1_ = dir_.filePath(QStringLiteral("Ana-week1.tarnwick.zip"));
        SyncService(a).exportBundle(bundleA1_);

        // Student B: every catalogue text field and every photograph.
        PlantStorage& b = studentB_.storage();
        Plant holly = makePlant(b, QStringLiteral("Ilex opaca"));
        for (int n : Catalog::textRows())
            holly.setField(n, n == 2 ? QStringLiteral("Ilex opaca") : QStringLiteral("Text %1").arg(n));
        b.save(holly, QStringLiteral("create"));
        for (const QString& category : PhotoCategories::all())
            b.addPhoto(holly, category, pngBytes(), QStringLiteral("png"), QStringLiteral("Ben"));
        bundleB_ = dir_.filePath(QStringLiteral("Ben × Müller.tarnwick.zip"));
        // Ben's export names him; Ana's, like those of earlier versions, names no one.
        SyncService(b).exportBundle(bundleB_, QStringLiteral("Ben Müller"));

        damaged_ = dir_.filePath(QStringLiteral("Cleo.tarnwick.zip"));
        QFile bad(damaged_);
        bad.open(QIODevice::WriteOnly);
        bad.write(QByteArray(4096, 'x'));
        bad.close();
    }

    // Student A's newer export: the disease deleted, the maple's family removed, a fruit photograph added.
    void exportNewerA()
    {
        PlantStorage& a = studentA_.storage();
        Plant blight = *a.byId(blightId_);
        a.erase(blight);
        Plant maple = *a.byId(mapleId_);
        maple.setField(3, QString());
        a.save(maple, QStringLiteral("update"));
        a.addPhoto(maple, QStringLiteral("fruit"), pngBytes(), QStringLiteral("png"), QStringLiteral("Ana"));
        bundleA2_ = dir_.filePath(QStringLiteral("Ana-week2.tarnwick.zip"));
        SyncService(a).exportBundle(bundleA2_);
    }

    // The position of a check among a bundle's first entry's checks.
    static qsizetype checkIndex(const StudentBundle& b, const QString& key)
    {
        const QList<CheckField>& fields = b.results.first().checkFields;
        for (qsizetype i = 0; i < fields.size(); ++i)
            if (fields[i].key == key)
                return i;
        return -1;
    }

    static void expectMatches(const StudentBundle& row, const Expected& e)
    {
        for (const QString& section : ClassGrading::sections())
            EXPECT_EQ(ClassGrading::sectionPercent(row, section), e.sections.value(section, -1))
                << row.fileName.toStdString() << " " << section.toStdString();
        EXPECT_EQ(ClassGrading::overallPercent(row), e.overall) << row.fileName.toStdString();
    }

    TempLibrary instructor_, studentA_, studentB_;
    QTemporaryDir dir_;
    QString bundleA1_, bundleA2_, bundleB_, damaged_;
    QString mapleId_, blightId_;
};

TEST_F(ClassGradingTest, ClassTableAndReportsMatchEachStudentsOwnCheck)
{
    exportNewerA();
    const QMap<QString, QString> before = treeFingerprint(instructor_.root());
    const QList<StudentBundle> rows =
        ClassGrading::gradeClass({bundleA1_, bundleB_, damaged_, bundleA2_}, instructor_.root());

    // One row per student: the older export of A gives way to the newer one; the damaged bundle keeps
    // its row with the reader's refusal and does not stop the others.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].fileName, QStringLiteral("Ben × Müller.tarnwick.zip"));
    EXPECT_EQ(rows[0].deviceId, studentB_.storage().deviceId());
    EXPECT_EQ(rows[1].fileName, QStringLiteral("Cleo.tarnwick.zip"));
    EXPECT_TRUE(rows[1].refusal.startsWith(QStringLiteral("Import error: "))) << rows[1].refusal.toStdString();
    EXPECT_TRUE(rows[1].results.isEmpty());
    EXPECT_EQ(rows[2].fileName, QStringLiteral("Ana-week2.tarnwick.zip"));
    EXPECT_EQ(rows[2].deviceId, studentA_.storage().deviceId());
    EXPECT_EQ(rows[0].studentName, QStringLiteral("Ben Müller"));
    EXPECT_EQ(rows[2].studentName, QString());

    const Expected ben = expectedOf(studentB_.storage());
    const Expected ana = expectedOf(studentA_.storage());
    expectMatches(rows[0], ben);
    expectMatches(rows[2], ana);
    EXPECT_EQ(ben.overall, 100);
    EXPECT_LT(ana.overall, 50);

    // The per-student report is the student's own report, with a byte-order mark only for Excel.
    const GradeMarks none(studentA_.root() + QStringLiteral("/no-marks"));
    const QByteArray anaOwn =
        CompletenessService::csvBytes(CompletenessService(studentA_.storage(), none).inspectAll(false));
    EXPECT_EQ(ClassGrading::studentCsv(rows[2], false), anaOwn);
    EXPECT_EQ(ClassGrading::studentCsv(rows[2], true), QByteArray("\xEF\xBB\xBF") + anaOwn);

    // The class report: one quoted line per student, a column per section.
    QByteArray expected = "Device ID,Bundle File,Student Name";
    for (const QString& s : ClassGrading::sections())
        expected += ",\"" + s.toUtf8() + '"';
    expected += ",Overall,Error\n";
    auto line = [&](const QString& device, const QString& file, const QString& name, const Expected& e,
                    const QString& error) {
        QByteArray l = '"' + device.toUtf8() + "\",\"" + file.toUtf8() + "\",\"" + name.toUtf8() + '"';
        for (const QString& s : ClassGrading::sections())
            l += ",\"" + (e.sections.contains(s) ? QByteArray::number(e.sections.value(s)) : QByteArray()) + '"';
        l += ",\"" + (error.isEmpty() ? QByteArray::number(e.overall) : QByteArray()) + "\",\"" + error.toUtf8() +
             "\"\n";
        return l;
    };
    expected += line(studentB_.storage().deviceId(), QStringLiteral("Ben × Müller.tarnwick.zip"),
                     QStringLiteral("Ben Müller"), ben, {});
    expected += line({}, QStringLiteral("Cleo.tarnwick.zip"), {}, Expected{}, rows[1].refusal);
    expected += line(studentA_.storage().deviceId(), QStringLiteral("Ana-week2.tarnwick.zip"), {}, ana, {});
    EXPECT_EQ(QString::fromUtf8(ClassGrading::classCsv(rows, false)), QString::fromUtf8(expected));
    EXPECT_EQ(ClassGrading::classCsv(rows, true), QByteArray("\xEF\xBB\xBF") + expected);

    // Nothing of the bundles entered the instructor's library.
    EXPECT_EQ(treeFingerprint(instructor_.root()), before);
}

TEST_F(ClassGradingTest, ANewerBundleKeepsTheMarksWhoseChecksStillExist)
{
    QList<StudentBundle> first = ClassGrading::gradeClass({bundleA1_}, instructor_.root());
    ASSERT_EQ(first.size(), 1);
    const QMap<QString, QString> before = treeFingerprint(instructor_.root());
    ClassGrading::setMark(first[0], instructor_.root(), mapleId_, QStringLiteral("field:5"), QStringLiteral("na"));
    ClassGrading::setMark(first[0], instructor_.root(), blightId_, QStringLiteral("field:4"),
                          QStringLiteral("missing"));
    const QString folder =
        ClassGrading::marksFolder(instructor_.root(), studentA_.storage().deviceId(), first[0].fileName);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/instructor-marks.json")));
    // Only the bundle's marks file was added to the instructor's folder.
    QMap<QString, QString> after = treeFingerprint(instructor_.root());
    for (auto it = after.begin(); it != after.end();)
        it = it.key().startsWith(QStringLiteral("student-marks/")) ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);

    // Regraded from disk, the same bundle shows its marks.
    const QList<StudentBundle> again = ClassGrading::gradeClass({bundleA1_}, instructor_.root());
    auto markOf = [](const StudentBundle& b, const QString& plantId, const QString& key) {
        for (const AuditResult& r : b.results)
            if (r.plant.id == plantId)
                for (const CheckField& f : r.checkFields)
                    if (f.key == key)
                        return f.mark;
        return QStringLiteral("(no check)");
    };
    EXPECT_EQ(markOf(again[0], mapleId_, QStringLiteral("field:5")), QStringLiteral("na"));
    EXPECT_EQ(markOf(again[0], blightId_, QStringLiteral("field:4")), QStringLiteral("missing"));

    // The newer export starts from those marks for the checks it still has; the deleted disease's are gone.
    exportNewerA();
    QList<StudentBundle> newer = ClassGrading::gradeClass({bundleA2_}, instructor_.root());
    ASSERT_EQ(newer.size(), 1);
    EXPECT_EQ(markOf(newer[0], mapleId_, QStringLiteral("field:5")), QStringLiteral("na"));
    EXPECT_EQ(markOf(newer[0], blightId_, QStringLiteral("field:4")), QStringLiteral("(no check)"));
    // A mark given on the newer bundle writes its own file with the carried-over marks.
    ClassGrading::setMark(newer[0], instructor_.root(), mapleId_, QStringLiteral("field:20"),
                          QStringLiteral("missing"));
    GradeMarks own(ClassGrading::marksFolder(instructor_.root(), studentA_.storage().deviceId(), newer[0].fileName));
    own.load();
    EXPECT_EQ(own.mark(GradeMarks::markKey(mapleId_, QStringLiteral("field:5"))), QStringLiteral("na"));
    EXPECT_EQ(own.mark(GradeMarks::markKey(mapleId_, QStringLiteral("field:20"))), QStringLiteral("missing"));
    EXPECT_EQ(own.marks().size(), 2);
    // The earlier bundle's marks are untouched.
    GradeMarks earlier(folder);
    earlier.load();
    EXPECT_EQ(earlier.marks().size(), 2);
}

// What a bundle's entry pages read and write: the bundle's own entries and photographs, nothing of which
// changes, and marks in the bundle's marks file, carried over from the student's earlier bundle.
TEST_F(ClassGradingTest, ABundlesEntryPagesReadItsEntriesAndPhotographsAndWriteOnlyMarks)
{
    QList<StudentBundle> first = ClassGrading::gradeClass({bundleA1_}, instructor_.root());
    ClassGrading::setMark(first[0], instructor_.root(), mapleId_, QStringLiteral("field:5"), QStringLiteral("na"));
    exportNewerA();
    QList<StudentBundle> newer = ClassGrading::gradeClass({bundleA2_}, instructor_.root());
    ASSERT_EQ(newer.size(), 1);
    auto outsideMarks = [this] {
        QMap<QString, QString> tree = treeFingerprint(instructor_.root());
        for (auto it = tree.begin(); it != tree.end();)
            it = it.key().startsWith(QStringLiteral("student-marks/")) ? tree.erase(it) : std::next(it);
        return tree;
    };
    const QMap<QString, QString> before = outsideMarks();

    auto source = std::make_unique<BundleCheckSource>(newer[0], instructor_.root());
    EXPECT_FALSE(source->editable());
    GradeMarks marks = ClassGrading::marksOf(newer[0], instructor_.root());
    EXPECT_EQ(marks.marks(), (QList<GradeMarks::Entry>{
                                 {GradeMarks::markKey(mapleId_, QStringLiteral("field:5")), QStringLiteral("na")}}));
    // The disease was deleted in the newer export; the maple is there with the checks the class table counts.
    EXPECT_FALSE(source->entry(blightId_).has_value());
    const std::optional<Plant> maple = source->entry(mapleId_);
    ASSERT_TRUE(maple.has_value());
    const AuditResult checked = source->inspect(*maple, marks, true);
    ASSERT_EQ(newer[0].results.size(), 1);
    const AuditResult& counted = newer[0].results.first();
    ASSERT_EQ(checked.checkFields.size(), counted.checkFields.size());
    for (qsizetype i = 0; i < checked.checkFields.size(); ++i) {
        EXPECT_EQ(checked.checkFields[i].detected, counted.checkFields[i].detected) << i;
        EXPECT_EQ(checked.checkFields[i].mark, counted.checkFields[i].mark) << i;
    }

    // Its photographs, copied out of the bundle byte for byte, outside both libraries.
    const QList<Photo> photos = source->photos(mapleId_);
    ASSERT_EQ(photos.size(), 3);
    for (const Photo& p : photos) {
        const QString copy = source->photoFile(p);
        EXPECT_FALSE(copy.startsWith(instructor_.root()));
        EXPECT_FALSE(copy.startsWith(studentA_.root()));
        EXPECT_EQ(FileOps::readFile(copy, 1 << 20), FileOps::readFile(studentA_.storage().photoFile(p), 1 << 20))
            << p.category.toStdString();
    }

    // A mark writes the bundle's own file, with the mark carried over.
    source->setMark(marks, mapleId_, QStringLiteral("field:20"), QStringLiteral("missing"));
    GradeMarks own(ClassGrading::marksFolder(instructor_.root(), studentA_.storage().deviceId(), newer[0].fileName));
    own.load();
    EXPECT_EQ(own.marks(), marks.marks());
    EXPECT_EQ(own.marks().size(), 2);
    ClassGrading::applyMarks(newer[0], marks);
    EXPECT_EQ(
        newer[0].results.first().checkFields[ClassGradingTest::checkIndex(newer[0], QStringLiteral("field:20"))].mark,
        QStringLiteral("missing"));

    // The copies go with the source; a bundle changed since it was read gives no photograph, and no error.
    const QString copied = source->photoFile(photos.first());
    source.reset();
    EXPECT_FALSE(QFile::exists(copied));
    FileOps::writeAtomic(bundleA2_, QByteArray(4096, 'x'));
    BundleCheckSource changed(newer[0], instructor_.root());
    const QList<Photo> again = changed.photos(mapleId_);
    ASSERT_EQ(again.size(), 3);
    for (const Photo& p : again)
        EXPECT_FALSE(QFile::exists(changed.photoFile(p))) << p.category.toStdString();

    EXPECT_EQ(outsideMarks(), before);
}

TEST_F(ClassGradingTest, AFailedMarkWriteLeavesTheResultsAsTheyWere)
{
    QList<StudentBundle> rows = ClassGrading::gradeClass({bundleA1_}, instructor_.root());
    const QList<AuditResult> before = rows[0].results;
    FileOps::armFault(1, true);
    EXPECT_THROW(
        ClassGrading::setMark(rows[0], instructor_.root(), mapleId_, QStringLiteral("field:5"), QStringLiteral("na")),
        AppError);
    FileOps::disarmFault();
    ASSERT_EQ(rows[0].results.size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        for (qsizetype c = 0; c < before[i].checkFields.size(); ++c)
            EXPECT_EQ(rows[0].results[i].checkFields[c].mark, before[i].checkFields[c].mark);
    EXPECT_THROW(
        ClassGrading::setMark(rows[0], instructor_.root(), mapleId_, QStringLiteral("field:5"), QStringLiteral("x")),
        AppError);
}

} // namespace
