#include "exchange/sync_service.h"
#include "review/class_grading_page.h"
#include "review/class_table_model.h"
#include "review/grade_marks.h"
#include "review/student_grading_page.h"
#include "storage/entry_types.h"
#include "support/test_support.h"
#include "ui/file_dialogs.h"
#include "ui/page_stack.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QPoint cellCentre(QTableView* table, int row, int column)
{
    return table->visualRect(table->model()->index(row, column)).center();
}

TEST(ClassGradingPage, GradesAddedBundlesAndKeepsTheInstructorsMarks)
{
    loadReferenceAssets();
    TempLibrary instructor, student;
    QTemporaryDir dir;
    Plant maple = makePlant(student.storage(), QStringLiteral("Acer rubrum"));
    maple.setField(4, QStringLiteral("Red maple"));
    student.storage().save(maple, QStringLiteral("create"));
    student.storage().addPhoto(maple, QStringLiteral("whole"), pngBytes(), QStringLiteral("png"), {});
    const QString good = dir.filePath(QStringLiteral("Ana.tarnwick.zip"));
    SyncService(student.storage()).exportBundle(good);
    const QString damaged = dir.filePath(QStringLiteral("Broken.tarnwick.zip"));
    QFile bad(damaged);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("PK\x03\x04 not really");
    bad.close();
    const QMap<QString, QString> before = treeFingerprint(instructor.root());

    FileDialogs::clearQueues();
    PageStack stack;
    stack.resize(1100, 760);
    stack.push(new QWidget(&stack));
    auto* page = new ClassGradingPage(instructor.root(), &stack);
    stack.push(page);
    stack.show();
    QTableView* table = page->table();
    QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    int expectedRows = 0;
    for (const QString& path : {good, damaged}) {
        FileDialogs::queueNextOpenAnswer(path);
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("addBundleButton")), Qt::LeftButton);
        ++expectedRows;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !page->isLoading() && table->model()->rowCount() == expectedRows; }, 10000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isLoading() && table->model()->rowCount() == 2; }, 10000));
    auto* status = page->findChild<QLabel*>(QStringLiteral("classStatusLabel"));
    EXPECT_EQ(status->text(), QStringLiteral("1 student; 1 bundle could not be read."));

    // Sorted by bundle name: Ana, then Broken with its refusal.
    const int statusColumn = ClassTableModel::StatusColumn;
    EXPECT_EQ(table->model()->index(0, ClassTableModel::FileColumn).data().toString(),
              QStringLiteral("Ana.tarnwick.zip"));
    EXPECT_TRUE(table->model()->index(1, statusColumn).data().toString().startsWith(QStringLiteral("Import error: ")));
    // Sorting by the overall column puts the unreadable bundle ("—") first.
    const int overall = ClassTableModel::OverallColumn;
    QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(table->horizontalHeader()->sectionViewportPosition(overall) + 10, 5));
    EXPECT_EQ(table->model()->index(0, ClassTableModel::FileColumn).data().toString(),
              QStringLiteral("Broken.tarnwick.zip"));
    const QString before0 = table->model()->index(1, overall).data().toString();

    // The student's checks: mark the first one (the Latin name, found) missing.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(table, 1, ClassTableModel::FileColumn));
    QTest::keyClick(table, Qt::Key_Return);
    StudentGradingPage* studentPage = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (studentPage = stack.findChild<StudentGradingPage*>()) && studentPage->isVisible(); }, 5000));
    QTableView* checks = studentPage->table();
    QAbstractItemModelTester checksTester(checks->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTest::mouseClick(checks->viewport(), Qt::LeftButton, {}, cellCentre(checks, 0, 2));
    QTest::mouseClick(studentPage->findChild<QPushButton*>(QStringLiteral("markMissingButton")), Qt::LeftButton);
    EXPECT_EQ(checks->model()->index(0, 4).data().toString(), QStringLiteral("Missing"));
    GradeMarks saved(
        ClassGrading::marksFolder(instructor.root(), student.storage().deviceId(), QStringLiteral("Ana.tarnwick.zip")));
    saved.load();
    ASSERT_EQ(saved.marks().size(), 1);
    EXPECT_EQ(saved.marks().first().second, QStringLiteral("missing"));
    EXPECT_NE(table->model()->index(1, overall).data().toString(), before0);

    // Back on the class table; the library itself holds nothing new but the marks.
    QTest::mouseClick(studentPage->findChild<QWidget*>(QStringLiteral("backButton")), Qt::LeftButton);
    QMap<QString, QString> after = treeFingerprint(instructor.root());
    for (auto it = after.begin(); it != after.end();)
        it = it.key().startsWith(QStringLiteral("student-marks/")) ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
}

} // namespace
