/*
 * Drives the class grading pages with simulated clicks and keys, over real libraries and bundles
 * in temporary folders. ClassScene holds the page stack and moves through it: add a bundle, open a
 * student, open an entry, go back. Pages load in the background, so a step waits for its outcome,
 * up to a time limit, before the next one begins. Rows are numbered as shown on screen, so a sort
 * changes which student a row number means. The first test follows marks from selector to disk and
 * back; the second covers student names and sorting.
 */
#include "exchange/sync_service.h"
#include "review/class_grading_page.h"
#include "review/class_table_model.h"
#include "review/grade_marks.h"
#include "review/grading_table_view.h"
#include "review/review_models.h"
#include "review/standalone_plant_audit_page.h"
#include "review/student_grading_page.h"
#include "storage/entry_types.h"
#include "support/test_support.h"
#include "ui/file_dialogs.h"
#include "ui/page_stack.h"
#include "photos/photo_thumbnail_widget.h"

#include <QAbstractItemModelTester>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

// GoogleTest finds this by argument-dependent lookup, so it has to stand in QString's own global
// namespace. Inside the unnamed namespace below it would not be found, and failed comparisons
// would not print their text this way.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The point is in viewport coordinates, so clicks with it go to table->viewport(). The cell has to
// be scrolled into view and its column shown.
QPoint cellCentre(QTableView* table, int row, int column)
{
    return table->visualRect(table->model()->index(row, column)).center();
}

template <typename T = QWidget> T* waitFor(QWidget* root, const QString& name)
{
    T* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = root->findChild<T*>(name);
            return found && found->isVisible();
        },
        5000);
    return found;
}

// The class page over a placeholder home page, with bundles added through its button as a user would.
struct ClassScene {
    explicit ClassScene(const QString& instructorRoot)
    {
        FileDialogs::clearQueues();
        stack.resize(1100, 760);
        stack.push(new QWidget(&stack));
        page = new ClassGradingPage(instructorRoot, &stack);
        stack.push(page);
        // isVisible() is true only inside a shown window, and the wait for a student's page
        // depends on it.
        stack.show();
    }
    // The answer is queued before the click, because the click opens the dialog that takes it.
    // Success is a finished load and more rows than before, so an unreadable bundle also passes
    // once it has its row; a bundle that adds none gives false after ten seconds.
    bool add(const QString& path)
    {
        const int rows = page->table()->model()->rowCount();
        FileDialogs::queueNextOpenAnswer(path);
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("addBundleButton")), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !page->isLoading() && page->table()->model()->rowCount() > rows; }, 10000);
    }
    // Opens the student of class-table row `row` (as sorted on screen) with a click and Enter.
    StudentGradingPage* openStudent(int row)
    {
        QTableView* table = page->table();
        // The click makes the row current, and Return then opens it. `student` is set inside the
        // wait and is null while another kind of page is on top.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(table, row, ClassTableModel::FileColumn));
        QTest::keyClick(table, Qt::Key_Return);
        StudentGradingPage* student = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (student = qobject_cast<StudentGradingPage*>(stack.top())) && student->isVisible(); }, 5000);
        return student;
    }
    // Opens the check page of grading-table row `row` with a click on its "Audit" cell.
    StandalonePlantAuditPage* openEntry(StudentGradingPage* student, int row)
    {
        GradingTableView* table = student->table();
        const QModelIndex index = student->tableModel()->index(row, GradingTableModel::AuditColumn);
        // Scrolling comes first because visualRect() depends on the scroll position.
        table->scrollTo(index);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
        StandalonePlantAuditPage* audit = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // The page can be on top before its checks are filled in, so the wait also asks
                // for one finished reload.
                return (audit = qobject_cast<StandalonePlantAuditPage*>(stack.top())) && audit->completedReloads() > 0;
            },
            5000);
        return audit;
    }
    // Fatal assertions work only in functions returning void, and a failure leaves this helper,
    // not the calling test. After the click `from` is compared but not read through, as its page
    // may be gone by then.
    void back(QWidget* from)
    {
        QTest::mouseClick(from->findChild<QWidget*>(QStringLiteral("backButton")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return stack.top() != from; }, 5000));
    }

    PageStack stack;
    ClassGradingPage* page = nullptr;
};

// Chooses a mark in a check's selector by typing its first letter, as a keyboard user would.
void chooseMark(StandalonePlantAuditPage* audit, const QString& checkKey, char letter)
{
    // Read before the key press: the wait asks for a later reload with the page idle, so labels
    // read afterwards already reflect the mark. The letters used are M for Missing, N for N/A, P
    // for Present and A for Auto.
    const int reloads = audit->completedReloads();
    auto* combo = audit->findChild<QComboBox*>(checkWidgetName(checkKey, QStringLiteral("MarkComboBox")));
    ASSERT_NE(combo, nullptr) << checkKey.toStdString();
    combo->setFocus();
    QTest::keyClick(combo, letter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit->completedReloads() > reloads && !audit->isBusy(); }, 5000));
}

// A missing label gives a text such as "<no auditCountLabel>", so the comparison fails naming the
// label instead of reading through a null pointer.
QString labelText(QWidget* root, const QString& name)
{
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

// Whatever a user could type into or toggle on a page, apart from the instructor's mark selectors.
QStringList editableWidgets(QWidget* page)
{
    QStringList out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        // The casts match derived classes too, so a QDoubleSpinBox or QDateEdit counts through
        // QAbstractSpinBox. A read-only editor counts as well, as its class is tested and not its
        // state.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w))
            out.append(w->objectName());
        if (qobject_cast<QComboBox*>(w) && !w->objectName().endsWith(QLatin1String("MarkComboBox")))
            out.append(w->objectName());
    }
    return out;
}

// Works on its own copy, so the caller's map stays whole. erase() returns the next entry, which is
// why the loop header has no increment.
QMap<QString, QString> withoutStudentMarks(QMap<QString, QString> tree)
{
    for (auto it = tree.begin(); it != tree.end();)
        it = it.key().startsWith(QStringLiteral("student-marks/")) ? tree.erase(it) : std::next(it);
    return tree;
}

// The steps build on each other: the sort fixes row 1 as Ana, and the marks set on the check page
// are then expected in both tables, on disk and in a second scene.
TEST(ClassGradingPage, AStudentsRowOpensTheGradingTableAndEntryPagesWhereOnlyMarksChange)
{
    loadReferenceAssets();
    TempLibrary instructor, student;
    QTemporaryDir dir;
    Plant maple = makePlant(student.storage(), QStringLiteral("Acer rubrum"));
    maple.setField(4, QStringLiteral("Red maple"));
    student.storage().save(maple, QStringLiteral("create"));
    // Two photographs of different size go to one check, so below there are two thumbnails while
    // the count rises by one.
    student.storage().addPhoto(maple, QStringLiteral("whole"), pngBytes(40, 30), QStringLiteral("png"), {});
    student.storage().addPhoto(maple, QStringLiteral("whole"), pngBytes(30, 40, 0x804020), QStringLiteral("png"), {});
    Plant weed = makePlant(student.storage(), QStringLiteral("Cyperus esculentus"), EntryTypes::Weed);
    student.storage().save(weed, QStringLiteral("create"));
    const QString good = dir.filePath(QStringLiteral("Ana.tarnwick.zip"));
    SyncService(student.storage()).exportBundle(good);
    const QString damaged = dir.filePath(QStringLiteral("Broken.tarnwick.zip"));
    QFile bad(damaged);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // Begins with the ZIP signature but holds no archive, so a look at the first four bytes alone
    // would not turn it away.
    bad.write("PK\x03\x04 not really");
    bad.close();
    // Taken before the class page exists, so the comparison near the end also covers what opening
    // the page and adding bundles might write.
    const QMap<QString, QString> before = treeFingerprint(instructor.root());

    ClassScene scene(instructor.root());
    QTableView* table = scene.page->table();
    QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(scene.add(good));
    ASSERT_TRUE(scene.add(damaged));
    EXPECT_EQ(labelText(scene.page, QStringLiteral("classStatusLabel")),
              QStringLiteral("1 student; 1 bundle could not be read."));
    // No bundle names its student: the column takes no room.
    EXPECT_TRUE(table->isColumnHidden(ClassTableModel::StudentColumn));

    // Sorted by bundle name: Ana, then Broken with its refusal.
    EXPECT_EQ(table->model()->index(0, ClassTableModel::FileColumn).data().toString(),
              QStringLiteral("Ana.tarnwick.zip"));
    EXPECT_TRUE(table->model()
                    ->index(1, ClassTableModel::StatusColumn)
                    .data()
                    .toString()
                    .startsWith(QStringLiteral("Import error: ")));
    // Sorting by the overall column puts the unreadable bundle ("—") first.
    const int overall = ClassTableModel::OverallColumn;
    // Ten pixels in from the section's left edge keeps clear of the border, where a press would
    // start a resize. From here on Broken is row 0 and Ana row 1.
    QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(table->horizontalHeader()->sectionViewportPosition(overall) + 10, 5));
    EXPECT_EQ(table->model()->index(0, ClassTableModel::FileColumn).data().toString(),
              QStringLiteral("Broken.tarnwick.zip"));
    const QString overallBefore = table->model()->index(1, overall).data().toString();

    // The student's grading table, as the library's own: one row per entry, by Latin name.
    StudentGradingPage* studentPage = scene.openStudent(1);
    ASSERT_NE(studentPage, nullptr);
    QAbstractItemModelTester gradeTester(studentPage->tableModel(),
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(labelText(studentPage, QStringLiteral("studentGradingTitleLabel")), QStringLiteral("Ana.tarnwick.zip"));
    EXPECT_EQ(labelText(studentPage, QStringLiteral("entriesCountLabel")), QStringLiteral("2 entries"));
    ASSERT_EQ(studentPage->tableModel()->rowCount(), 2);
    GradingTableModel* grades = studentPage->tableModel();
    EXPECT_EQ(grades->index(0, GradingTableModel::PlantColumn).data().toString(), QStringLiteral("Acer rubrum"));
    EXPECT_EQ(grades->index(1, GradingTableModel::PlantColumn).data().toString(), QStringLiteral("Cyperus esculentus"));
    // The weed has only its two names under "General" and nothing under the plant sections.
    EXPECT_EQ(grades->index(1, GradingTableModel::FirstSectionColumn + 1).data().toString(), QStringLiteral("0/0"));
    const QString mapleTotal = grades->index(0, GradingTableModel::TotalColumn).data().toString();
    EXPECT_TRUE(editableWidgets(studentPage).isEmpty()) << editableWidgets(studentPage).join(", ").toStdString();

    // The maple's check page: its checks, and its photographs under the photograph checks.
    StandalonePlantAuditPage* audit = scene.openEntry(studentPage, 0);
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(labelText(audit, QStringLiteral("auditTitleLabel")), QStringLiteral("Plant Audit - Acer rubrum"));
    // The three are field:2, field:4 and photo:whole.
    EXPECT_EQ(labelText(audit, QStringLiteral("auditCountLabel")), QStringLiteral("3/55 present"));
    EXPECT_EQ(labelText(audit, QStringLiteral("auditSourceLabel")),
              QStringLiteral("From the bundle Ana.tarnwick.zip. Read-only: only your marks are saved, in your own "
                             "library."));
    EXPECT_EQ(labelText(audit, checkWidgetName(QStringLiteral("field:2"), QStringLiteral("StatusLabel"))),
              QStringLiteral("Present"));
    EXPECT_EQ(labelText(audit, checkWidgetName(QStringLiteral("field:3"), QStringLiteral("StatusLabel"))),
              QStringLiteral("Missing"));
    QWidget* strip = audit->findChild<QWidget*>(checkWidgetName(QStringLiteral("photo:whole"), "PhotoStrip"));
    ASSERT_NE(strip, nullptr);
    const QList<PhotoThumbnailWidget*> thumbnails = strip->findChildren<PhotoThumbnailWidget*>();
    ASSERT_EQ(thumbnails.size(), 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return thumbnails[0]->state() == PhotoThumbnailWidget::State::Shown &&
                   thumbnails[1]->state() == PhotoThumbnailWidget::State::Shown;
        },
        5000));
    // Kept as a string because the widget goes with its page, and the file is looked for after
    // that. The copy has to lie outside both libraries.
    const QString copiedPhoto = thumbnails[0]->path();
    EXPECT_FALSE(copiedPhoto.startsWith(instructor.root()));
    EXPECT_FALSE(copiedPhoto.startsWith(student.root()));
    // Read-only but for the marks: no correction, nothing to type into, a mark selector per check.
    EXPECT_EQ(audit->findChild<QPushButton*>(QStringLiteral("correctPlantButton")), nullptr);
    EXPECT_TRUE(editableWidgets(audit).isEmpty()) << editableWidgets(audit).join(", ").toStdString();
    EXPECT_EQ(audit->findChildren<QComboBox*>().size(), 55);

    // Marks change what counts; "Auto" takes one back.
    chooseMark(audit, QStringLiteral("field:2"), 'M');
    EXPECT_EQ(labelText(audit, checkWidgetName(QStringLiteral("field:2"), QStringLiteral("StatusLabel"))),
              QStringLiteral("Missing - instructor mark"));
    chooseMark(audit, QStringLiteral("field:3"), 'N');
    chooseMark(audit, QStringLiteral("field:5"), 'P');
    chooseMark(audit, QStringLiteral("field:5"), 'A');
    EXPECT_EQ(labelText(audit, checkWidgetName(QStringLiteral("field:5"), QStringLiteral("StatusLabel"))),
              QStringLiteral("Missing"));
    chooseMark(audit, QStringLiteral("field:6"), 'P');
    // From 3 to 4: field:2 marked missing takes one away, field:3 as N/A adds one, field:5 is back
    // on Auto and changes nothing, and field:6 marked present adds one. N/A thus counts as met,
    // and the 55 stays.
    EXPECT_EQ(labelText(audit, QStringLiteral("auditCountLabel")), QStringLiteral("4/55 present"));
    const QString marksFolder =
        ClassGrading::marksFolder(instructor.root(), student.storage().deviceId(), QStringLiteral("Ana.tarnwick.zip"));
    // A separate object reads the marks from disk, so this proves that they were saved and not
    // just shown. field:5 has no entry, because Auto removes the mark instead of storing one.
    GradeMarks saved(marksFolder);
    saved.load();
    EXPECT_EQ(saved.marks(),
              (QList<GradeMarks::Entry>{
                  {GradeMarks::markKey(maple.id, QStringLiteral("field:2")), QStringLiteral("missing")},
                  {GradeMarks::markKey(maple.id, QStringLiteral("field:3")), QStringLiteral("na")},
                  {GradeMarks::markKey(maple.id, QStringLiteral("field:6")), QStringLiteral("present")}}));

    // Back on the grading table and the class table, both counting the marks.
    scene.back(audit);
    EXPECT_EQ(scene.stack.top(), studentPage);
    EXPECT_NE(grades->index(0, GradingTableModel::TotalColumn).data().toString(), mapleTotal);
    EXPECT_EQ(grades->index(0, GradingTableModel::TotalColumn).data().toString(), ReviewRows::percentText(4, 55));
    // Row 1 is still Ana, as the unreadable bundle's "—" keeps its place ahead of her percentage.
    EXPECT_NE(table->model()->index(1, overall).data().toString(), overallBefore);

    // Reopened, the entry page shows the marks kept.
    audit = scene.openEntry(studentPage, 0);
    ASSERT_NE(audit, nullptr);
    auto* combo = audit->findChild<QComboBox*>(checkWidgetName(QStringLiteral("field:3"), "MarkComboBox"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), QStringLiteral("N/A"));
    EXPECT_EQ(labelText(audit, checkWidgetName(QStringLiteral("field:2"), QStringLiteral("StatusLabel"))),
              QStringLiteral("Missing - instructor mark"));
    scene.back(audit);
    scene.back(studentPage);

    // The copied photographs go with the student's page; the library holds nothing new but the marks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(copiedPhoto); }, 5000));
    EXPECT_EQ(withoutStudentMarks(treeFingerprint(instructor.root())), before);

    // Opened again with a fresh class, the marks come back from the instructor's library.
    ClassScene again(instructor.root());
    // Only this bundle is added here, so Ana is row 0. The marks folder depends on the library,
    // the device and the bundle's file name, which are the same as before, so a page that shares
    // nothing with the first scene finds them.
    ASSERT_TRUE(again.add(good));
    StudentGradingPage* reopened = again.openStudent(0);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->tableModel()->index(0, GradingTableModel::TotalColumn).data().toString(),
              ReviewRows::percentText(4, 55));
}

TEST(ClassGradingPage, TheStudentColumnShowsWhenABundleNamesItsStudentAndSortsByName)
{
    loadReferenceAssets();
    TempLibrary instructor;
    QTemporaryDir dir;
    ClassScene scene(instructor.root());
    QTableView* table = scene.page->table();
    // File names, student names and the order of adding (c, b, a, d) all disagree, so a list
    // sorted by the wrong key shows. By code point "É" comes after "z", so Émile ahead of zoë
    // proves that accents are set aside.
    const struct {
        const char* file;
        const char* name;
    } students[] = {{"b.tarnwick.zip", "zoë Ångström"},
                    {"c.tarnwick.zip", ""},
                    {"a.tarnwick.zip", "Émile Zola"},
                    {"d.tarnwick.zip", "Ana Lima"}};
    std::vector<std::unique_ptr<TempLibrary>> libraries;
    for (const auto& s : students) {
        libraries.push_back(std::make_unique<TempLibrary>());
        Plant p = makePlant(libraries.back()->storage(), QStringLiteral("Ilex opaca"));
        libraries.back()->storage().save(p, QStringLiteral("create"));
        SyncService(libraries.back()->storage())
            .exportBundle(dir.filePath(QString::fromUtf8(s.file)), QString::fromUtf8(s.name));
    }
    // Added first and alone, to see the column hidden before the named bundles bring it in.
    ASSERT_TRUE(scene.add(dir.filePath(QStringLiteral("c.tarnwick.zip"))));
    // One bundle without a name: still graded, and no column for names.
    EXPECT_TRUE(table->isColumnHidden(ClassTableModel::StudentColumn));
    // The Latin name is the one check present, as no other field and no photograph is added.
    EXPECT_EQ(table->model()->index(0, ClassTableModel::OverallColumn).data().toString(),
              ReviewRows::percentText(1, 55));
    for (const char* file : {"b.tarnwick.zip", "a.tarnwick.zip", "d.tarnwick.zip"})
        ASSERT_TRUE(scene.add(dir.filePath(QString::fromUtf8(file))));
    ASSERT_FALSE(table->isColumnHidden(ClassTableModel::StudentColumn));

    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            out.append(table->model()->index(r, c).data().toString());
        return out;
    };
    // Shown sorted by name, without regard to case or accents; the bundle without a name first.
    EXPECT_EQ(column(ClassTableModel::StudentColumn), QStringList({"—", "Ana Lima", "Émile Zola", "zoë Ångström"}));
    QHeaderView* header = table->horizontalHeader();
    // Sorting by file first makes the next click on the student column a new choice, which starts
    // ascending. The click after that is on the same column and turns the order round.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(ClassTableModel::FileColumn) + 10, 5));
    EXPECT_EQ(column(ClassTableModel::FileColumn),
              QStringList({"a.tarnwick.zip", "b.tarnwick.zip", "c.tarnwick.zip", "d.tarnwick.zip"}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(ClassTableModel::StudentColumn) + 10, 5));
    EXPECT_EQ(column(ClassTableModel::StudentColumn).first(), QStringLiteral("—"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(ClassTableModel::StudentColumn) + 10, 5));
    EXPECT_EQ(column(ClassTableModel::StudentColumn), QStringList({"zoë Ångström", "Émile Zola", "Ana Lima", "—"}));

    // A named student's page is titled with the name.
    StudentGradingPage* page = scene.openStudent(1);
    // Row 1 of the descending order is Émile, whose bundle is a.tarnwick.zip.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(labelText(page, QStringLiteral("studentGradingTitleLabel")), QStringLiteral("Émile Zola"));
    StandalonePlantAuditPage* audit = scene.openEntry(page, 0);
    ASSERT_NE(audit, nullptr);
    // With a name in the bundle the source line carries both file and student; the first test sees
    // it without one.
    EXPECT_EQ(labelText(audit, QStringLiteral("auditSourceLabel")),
              QStringLiteral("From the bundle a.tarnwick.zip of Émile Zola. Read-only: only your marks are saved, in "
                             "your own library."));
}

} // namespace
