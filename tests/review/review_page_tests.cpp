/*
 * Drives the review, audit and grading pages through a real home window with simulated clicks and
 * keys, then checks labels, models, stored marks, the exported report and the log against a small
 * library with known contents. A test opens the home window, opens the student or instructor
 * review page from it, unlocks that page where marks are needed, goes on to an audit page and
 * comes back through the page stack. The fixture's library and window are shared by the helpers,
 * while notices are counted in static hooks. Pages load and save through the event loop, so the
 * helpers wait for a state before the next step relies on it.
 */
#include "core/diagnostics_log.h"
#include "entry/plant_editor_page.h"
#include "photos/photo_thumbnail_widget.h"
#include "review/class_grading_page.h"
#include "review/grade_marks.h"
#include "review/grading_table_view.h"
#include "review/instructor_password_dialog.h"
#include "review/review_card_list_view.h"
#include "review/review_models.h"
#include "review/standalone_plant_audit_page.h"
#include "review/standalone_review_page.h"
#include "review_fixture.h"
#include "shell/home.h"
#include "storage/storage.h"
#include "support/sideways_photo.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the global
// namespace, where QString lives. Moved into the unnamed namespace below, it would not be found
// and failed comparisons would no longer print readable text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace review_fixture;

// Helpers that return a value record failures with EXPECT and may return null, because
// GoogleTest's ASSERT macros compile only in functions returning void. An ASSERT inside a void
// helper ends that helper but not the test that called it.
class ReviewPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        // The hooks are static and so outlive a single test; clearing them keeps one test's
        // notices and settings out of the next.
        DialogHooks::clear();
    }

    // Pass false for an empty library or for one the test has filled itself; fill() would add its
    // four entries to whatever is there.
    void openHome(bool filled = true)
    {
        // Filling comes before Home is built, so its first load already finds the entries.
        if (filled)
            fill(lib_.storage());
        home_ = std::make_unique<Home>(lib_.storage(), Home::Appearance{});
        home_->resize(1280, 860);
        home_->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return home_->hasLoaded(); }, 5000));
        // openReview() clicks its button next, and click() accepts only a visible one.
        home_->selectTab(Home::SettingsTabIndex);
    }

    // The page is read from the top of the stack straight after the click, so Home has to push it
    // while handling that click. Returns null, with a failure recorded, when another kind of page
    // is on top; callers check this before going on.
    StandaloneReviewPage* openReview(bool instructor)
    {
        click(home_.get(), instructor ? "instructorGradingButton" : "studentReviewButton");
        auto* page = qobject_cast<StandaloneReviewPage*>(home_->pageStack()->top());
        EXPECT_NE(page, nullptr);
        if (page) {
            waitLoaded(page);
        }
        return page;
    }

    // Needed after each step that makes the page load again, such as locking or coming back from
    // an audit page; the models may still hold the earlier content until then.
    static void waitLoaded(StandaloneReviewPage* page)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isLoading(); }, 10000));
    }

    // Searches the whole subtree and needs both the object name and the type T to match. A missing
    // widget is recorded as a failure and returned as null.
    template <typename T = QWidget> static T* find(QWidget* root, const QString& name)
    {
        T* widget = root->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    // Waits up to five seconds for a button that is present, visible and enabled, then clicks it.
    // The result of the wait is dropped because the two assertions after it tell a missing button
    // from a hidden or disabled one.
    static void click(QWidget* root, const char* name)
    {
        // Widgets of rebuilt content are shown once the event loop has run.
        QAbstractButton* button = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // Looked up again on each poll, so a button that is replaced while content is
                // rebuilt does not leave an old pointer behind.
                button = root->findChild<QAbstractButton*>(QString::fromLatin1(name));
                return button && button->isVisible() && button->isEnabled();
            },
            5000);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A missing label gives an empty string as well as a recorded failure, so the caller's
    // comparison can still run.
    static QString text(QWidget* root, const QString& name)
    {
        auto* label = find<QLabel>(root, name);
        return label ? label->text() : QString();
    }

    // `before` must be the notice count taken before the action that raises the notice. Taken
    // afterwards, it would already include that notice and the wait would run out. With a count of
    // 2 before the action, the wait ends when the count reaches 3.
    QString waitNotice(int before)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return DialogHooks::noticeCount() > before; }, 10000));
        return DialogHooks::lastNotice();
    }

    // Types `password` into the Instructor Mode dialog as a user would and presses Enter or Unlock.
    void typePassword(StandaloneReviewPage* page, const QString& password, bool enter = false)
    {
        click(page, "unlockButton");
        InstructorPasswordDialog* dialog = nullptr;
        // The dialog is searched from the window, not from the page, so it is found whichever
        // widget in the window is its parent.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                dialog = home_->findChild<InstructorPasswordDialog*>("instructorPasswordDialog");
                return dialog && dialog->isVisible();
            },
            5000));
        EXPECT_EQ(dialog->windowTitle(), "Instructor Mode");
        EXPECT_EQ(text(dialog, "passwordPromptLabel"), "Enter instructor password");
        auto* edit = find<QLineEdit>(dialog, "instructorPasswordEdit");
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, password);
        if (enter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            click(dialog, "passwordUnlockButton");
    }

    // Returns with the page unlocked and loaded. With the default password it also cancels the
    // prompt that follows, so a test about that prompt has to call typePassword() instead.
    void unlock(StandaloneReviewPage* page, const QString& password = QStringLiteral("Gorvex"))
    {
        typePassword(page, password);
        // Both conditions are needed: the page loads again with the marks after unlocking, and the
        // table is not ready while that load runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->isUnlocked() && !page->isLoading(); }, 10000));
        // Another password brings no prompt, and waiting for one would fail after five seconds.
        if (password == QLatin1String("Gorvex"))
            dismissOwnPasswordPrompt();
    }

    // The dialog that asks for a password of the instructor's own after an unlock with the default.
    InstructorPasswordDialog* waitOwnPasswordPrompt()
    {
        InstructorPasswordDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The prompt has the same object name as the dialog behind the page's change
                // password button, so this lookup alone does not tell which of the two ways opened
                // it.
                dialog = home_->findChild<InstructorPasswordDialog*>("changePasswordDialog");
                return dialog && dialog->isVisible();
            },
            5000));
        return dialog;
    }
    // Gives null for a hidden dialog too, so one that is closed but not yet deleted counts as
    // gone.
    InstructorPasswordDialog* visibleChangeDialog() const
    {
        auto* dialog = home_->findChild<InstructorPasswordDialog*>("changePasswordDialog");
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    // Cancelling leaves the default password in force, so the same test can unlock with it again.
    void dismissOwnPasswordPrompt()
    {
        InstructorPasswordDialog* dialog = waitOwnPasswordPrompt();
        ASSERT_NE(dialog, nullptr);
        click(dialog, "passwordCancelButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return visibleChangeDialog() == nullptr; }, 5000));
    }

    // Gives the display texts of the columns before AuditColumn: the name, six section counts and
    // the percentage, at positions 0 to 7. The weed with the fixture's marks gives "Digitaria
    // sanguinalis", "2/2", four times "0/0", "1/5" and "20%".
    QStringList tableRow(StandaloneReviewPage* page, int row)
    {
        QStringList out;
        for (int col = 0; col < GradingTableModel::AuditColumn; ++col)
            out.append(page->tableModel()->index(row, col).data().toString());
        return out;
    }

    StandalonePlantAuditPage* openAuditFromTable(StandaloneReviewPage* page, int row)
    {
        auto* table = find<GradingTableView>(page, "gradeTable");
        const QModelIndex index = page->tableModel()->index(row, GradingTableModel::AuditColumn);
        // The cell must be scrolled into view before its rectangle is taken; otherwise the click
        // could land outside the viewport.
        table->scrollTo(index);
        // Item views take mouse events on their viewport, and visualRect() is in viewport
        // coordinates, so the click goes there and not to the table itself.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
        return waitAudit();
    }

    // Unlike the table helper this one does not scroll, so the centre of the card has to lie in
    // the visible part of the list already.
    StandalonePlantAuditPage* openAuditFromCard(StandaloneReviewPage* page, int row)
    {
        auto* list = find<ReviewCardListView>(page, "reviewCardList");
        const QRect rect = list->visualRect(page->cardModel()->index(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        return waitAudit();
    }

    // The audit page has to be on top of the stack when this is called. One completed reload means
    // that its checks have been filled in.
    StandalonePlantAuditPage* waitAudit()
    {
        auto* audit = qobject_cast<StandalonePlantAuditPage*>(home_->pageStack()->top());
        EXPECT_NE(audit, nullptr);
        if (audit) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return audit->completedReloads() > 0; }, 5000));
        }
        return audit;
    }

    // Chooses a mark in a check's selector by typing its first letter, as a keyboard user would.
    static void chooseMark(StandalonePlantAuditPage* audit, const QString& checkKey, char letter)
    {
        // Taken before the key press, so that the wait below sees a reload caused by this choice
        // and not an earlier one. The wait needs a reload even when the mark cannot be saved or
        // the entry is gone, which two tests rely on.
        const int reloads = audit->completedReloads();
        auto* combo = find<QComboBox>(audit, checkWidgetName(checkKey, "MarkComboBox"));
        ASSERT_NE(combo, nullptr);
        combo->setFocus();
        // A combo box selects the entry that starts with the typed letter: M gives "Missing", N
        // "N/A", P "Present" and A "Auto".
        QTest::keyClick(combo, letter);
        ASSERT_TRUE(QTest::qWaitFor([&] { return audit->completedReloads() > reloads && !audit->isBusy(); }, 5000));
    }

    // Pages lower in the stack have a button of the same name, so the search starts at the page to
    // be left. It serves the review page, the audit page and the editor alike.
    static void goBack(QWidget* page) { click(page, "backButton"); }

    // Declared before home_ and therefore destroyed after it: Home is built on this library's
    // storage and must not outlive it.
    TempLibrary lib_;
    std::unique_ptr<Home> home_;
};

} // namespace

// The marks file would change the totals if it were applied here, so the automatic figures checked
// below also show that the student page ignores it.
TEST_F(ReviewPages, StudentPageShowsAutomaticResultsOnlyAsCards)
{
    lib_.storage();
    writeMarks(lib_.root()); // marks exist but a student never sees them
    openHome();
    StandaloneReviewPage* page = openReview(false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(text(page, "reviewTitleLabel"), "Student Pre-Submission Check");
    EXPECT_EQ(text(page, "reviewNoteLabel"), "Completeness only. Botanical correctness is not automatically scored.");
    // A control may either not exist on the student page or exist hidden; both pass.
    for (const char* absent : {"unlockButton", "lockButton", "exportButton", "gradeTable"}) {
        QWidget* w = page->findChild<QWidget*>(absent);
        EXPECT_TRUE(!w || !w->isVisible()) << absent;
    }
    EXPECT_EQ(text(page, "entriesCountLabel"), "4 entries");
    // The plant gives 55 of 55 and the weed 3 of 20, which leaves 7 of 39 for the disease and the
    // insect together.
    EXPECT_EQ(text(page, "fieldsCompleteLabel"), "65/114 fields complete");
    EXPECT_FALSE(find(page, "emptyLibraryLabel")->isVisible());
    ReviewCardModel* cards = page->cardModel();
    // Rows follow library order, so 0 is the weed, 1 the disease, 2 the plant and 3 the insect;
    // the row numbers in the other tests on the filled library mean the same.
    ASSERT_EQ(cards->rowCount(), 4);
    EXPECT_EQ(cards->index(2).data().toString(), "Ilex \"Nellie R. Stevens\"");
    EXPECT_EQ(cards->index(2).data(ReviewCardModel::SubtitleRole).toString(), "55/55 present; 0 missing");
    EXPECT_EQ(cards->index(2).data(ReviewCardModel::PercentRole).toString(), "100%");
    EXPECT_EQ(cards->index(0).data(ReviewCardModel::SubtitleRole).toString(), "3/20 present; 17 missing");

    // A card opens the audit page: checks by section, no selectors and no correction.
    StandalonePlantAuditPage* audit = openAuditFromCard(page, 2);
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(text(audit, "auditTitleLabel"), "Plant Audit - Ilex \"Nellie R. Stevens\"");
    EXPECT_EQ(text(audit, "auditCountLabel"), "55/55 present");
    EXPECT_TRUE(audit->findChildren<QComboBox*>().isEmpty());
    EXPECT_EQ(audit->findChild<QPushButton*>("correctPlantButton"), nullptr);
    EXPECT_EQ(text(audit, checkWidgetName("field:12", "StatusLabel")), "Present");
    // The photographs of each category under its check.
    auto* strip = find(audit, checkWidgetName("photo:whole", "PhotoStrip"));
    // The count of one also shows that photographs which do not count are left out of the strip.
    const auto thumbnails = strip->findChildren<QAbstractButton*>("auditPhotoThumbnailButton");
    ASSERT_EQ(thumbnails.size(), 1);
    EXPECT_EQ(thumbnails[0]->size(), QSize(106, 90));
    // A thumbnail opens the photograph in the viewer.
    QTest::mouseClick(thumbnails[0], Qt::LeftButton);
    QDialog* viewer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            viewer = home_->findChild<QDialog*>("photoGalleryViewerDialog");
            return viewer && viewer->isVisible();
        },
        5000));
    viewer->reject();
    goBack(audit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->top() == page; }, 5000));
    // Enter on a card opens its audit too, once the page has reloaded.
    waitLoaded(page);
    auto* list = find<ReviewCardListView>(page, "reviewCardList");
    list->setFocus();
    // Set only after the reload, since a model reset clears a view's current index and Enter would
    // then have no card to open.
    list->setCurrentIndex(page->cardModel()->index(1));
    QTest::keyClick(list, Qt::Key_Return);
    audit = waitAudit();
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(text(audit, "auditTitleLabel"), "Plant Audit - Erwinia amylovora");
    goBack(audit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->top() == page; }, 5000));
    goBack(page);
    // A depth of 1 means that only the home content is left on the stack.
    EXPECT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->depth() == 1; }, 5000));
}

// Replaces the stored image files with a picture that carries an orientation tag and checks the
// painted thumbnail, not only the decoded image.
TEST_F(ReviewPages, APhotographTaggedAsTurnedShowsUprightOnTheAuditPage)
{
    openHome();
    for (const Photo& photo : lib_.storage().everyPhoto()) {
        // The file is overwritten in place, so the photo records stay valid. The QFile goes out of
        // scope on each round, which flushes and closes it before a page reads it.
        QFile f(lib_.storage().photoFile(photo));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(sideways::jpeg(480, 240));
    }
    StandaloneReviewPage* page = openReview(false);
    ASSERT_NE(page, nullptr);
    StandalonePlantAuditPage* audit = openAuditFromCard(page, 2);
    ASSERT_NE(audit, nullptr);
    auto* thumb = find(audit, checkWidgetName("photo:whole", "PhotoStrip"))
                      ->findChild<PhotoThumbnailWidget*>("photoThumbnailWidget");
    ASSERT_NE(thumb, nullptr);
    // The thumbnail gets its picture after the page has loaded; grabbed sooner, it would show no
    // photograph yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumb->state() == PhotoThumbnailWidget::State::Shown; }, 5000));
    const QImage shot = thumb->grab().toImage();
    // Red lies above blue only when the orientation tag has been applied.
    EXPECT_TRUE(sideways::redAboveBlue(shot, shot.rect()));
}

// Follows one page from locked to unlocked and back, with marks on disk from the start, so the
// same figures can be compared in both states.
TEST_F(ReviewPages, InstructorUnlocksMarksAndLocksAgain)
{
    lib_.storage();
    writeMarks(lib_.root());
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(text(page, "reviewTitleLabel"), "Instructor Grading");
    EXPECT_TRUE(find(page, "unlockButton")->isVisible());
    EXPECT_FALSE(find(page, "exportButton")->isVisible());
    EXPECT_TRUE(find(page, "reviewCardList")->isVisible());
    // The marks file already says "missing" for one of the plant's fields; 100% shows that it has
    // no effect while the page is locked.
    EXPECT_EQ(page->cardModel()->index(2).data(ReviewCardModel::PercentRole).toString(), "100%");

    // A wrong password (wrong case) keeps every mark hidden.
    int notices = DialogHooks::noticeCount();
    typePassword(page, "gorvex");
    EXPECT_EQ(waitNotice(notices), "Instructor remains locked.");
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_TRUE(find(page, "reviewCardList")->isVisible());

    // Cancel changes nothing.
    click(page, "unlockButton");
    auto* dialog = home_->findChild<InstructorPasswordDialog*>("instructorPasswordDialog");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog && dialog->isVisible(); }, 5000));
    click(dialog, "passwordCancelButton");
    EXPECT_FALSE(page->isUnlocked());

    // The right one, confirmed with Enter: the table with the marks applied.
    typePassword(page, "Gorvex", true);
    // Waited for here and not in unlock(), which confirms with the button; this pass covers the
    // Enter key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isUnlocked() && !page->isLoading(); }, 10000));
    dismissOwnPasswordPrompt();
    EXPECT_TRUE(find(page, "gradeTable")->isVisible());
    EXPECT_FALSE(find(page, "reviewCardList")->isVisible());
    EXPECT_TRUE(find(page, "exportButton")->isVisible());
    EXPECT_FALSE(find(page, "unlockButton")->isVisible());
    // One field marked missing leaves 54 of 55, which is 98%. The six section columns add up to 50
    // of 51, so four further checks count in the percentage without a column of their own.
    EXPECT_EQ(tableRow(page, 2),
              QStringList({"Ilex \"Nellie R. Stevens\"", "15/16", "7/7", "7/7", "8/8", "8/8", "5/5", "98%"}));
    // A weed has no leaf, bark, flower or fruit sections; its details count in the total only.
    EXPECT_EQ(tableRow(page, 0),
              QStringList({"Digitaria sanguinalis", "2/2", "0/0", "0/0", "0/0", "0/0", "1/5", "20%"}));
    // From 65, the plant's "missing" takes one away, while the disease's "na" and the weed's
    // "present" add one each: 65 - 1 + 1 + 1 = 66. A check marked "na" counts as complete and
    // stays in the total of 114.
    EXPECT_EQ(text(page, "fieldsCompleteLabel"), "66/114 fields complete");

    // Locking returns to the cards without marks.
    click(page, "lockButton");
    waitLoaded(page);
    EXPECT_FALSE(page->isUnlocked());
    EXPECT_TRUE(find(page, "reviewCardList")->isVisible());
    EXPECT_EQ(page->cardModel()->index(2).data(ReviewCardModel::PercentRole).toString(), "100%");
    EXPECT_EQ(text(page, "fieldsCompleteLabel"), "65/114 fields complete");
}

// Follows a mark through the three places it has to reach: the check on the audit page, the marks
// file and the table on the page below.
TEST_F(ReviewPages, MarkingOnTheAuditPageChangesTheCheckTheFileAndTheTable)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    unlock(page);
    StandalonePlantAuditPage* audit = openAuditFromTable(page, 2);
    ASSERT_NE(audit, nullptr);
    auto* icon = find<QLabel>(audit, checkWidgetName("field:12", "IconLabel"));
    EXPECT_TRUE(icon->property("present").toBool());
    // "Auto" stands for a check without a mark, where the automatic result applies.
    EXPECT_EQ(find<QComboBox>(audit, checkWidgetName("field:12", "MarkComboBox"))->currentText(), "Auto");

    chooseMark(audit, "field:12", 'M');
    // Looked up again and not taken from `icon`, because the reload after a mark may have replaced
    // the widgets.
    EXPECT_FALSE(find<QLabel>(audit, checkWidgetName("field:12", "IconLabel"))->property("present").toBool());
    EXPECT_EQ(text(audit, checkWidgetName("field:12", "StatusLabel")), "Missing - instructor mark");
    EXPECT_EQ(find<QComboBox>(audit, checkWidgetName("field:12", "MarkComboBox"))->currentText(), "Missing");
    EXPECT_EQ(text(audit, "auditCountLabel"), "54/55 present");
    // A separate object reads the file, so the check does not depend on what the pages hold in
    // memory. It keeps what it last loaded and needs another load() after each later change.
    GradeMarks onDisk(lib_.root());
    onDisk.load();
    EXPECT_EQ(onDisk.mark(GradeMarks::markKey(PlantId, "field:12")), "missing");

    chooseMark(audit, "photo:fruit", 'N');
    EXPECT_EQ(text(audit, checkWidgetName("photo:fruit", "StatusLabel")), "N/A - instructor mark");
    // "N/A" counts as present, so the icon stays in that state although no photograph is being
    // asked for.
    EXPECT_TRUE(find<QLabel>(audit, checkWidgetName("photo:fruit", "IconLabel"))->property("present").toBool());

    // Back on the table the entry's percentage has dropped.
    goBack(audit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->top() == page && !page->isLoading(); }, 10000));
    EXPECT_EQ(tableRow(page, 2).at(1), "15/16");
    // Still 54 of 55: the fruit photograph was present before and its "N/A" counts the same, so
    // only the field marked missing lowers the figure.
    EXPECT_EQ(tableRow(page, 2).at(7), "98%");

    // "Auto" removes the mark again.
    audit = openAuditFromTable(page, 2);
    ASSERT_NE(audit, nullptr);
    chooseMark(audit, "field:12", 'A');
    EXPECT_EQ(text(audit, checkWidgetName("field:12", "StatusLabel")), "Present");
    onDisk.load();
    // A check without a mark reads as an empty string. The next line makes sure that removing this
    // mark has left the entry's other one alone.
    EXPECT_EQ(onDisk.mark(GradeMarks::markKey(PlantId, "field:12")), QString());
    EXPECT_EQ(onDisk.mark(GradeMarks::markKey(PlantId, "photo:fruit")), "na");
}

// Choosing a mark keeps the page where the instructor is reading: the selector's brief disabling while the
// mark is saved must not hand the focus to a widget further down and scroll there.
TEST_F(ReviewPages, MarkingKeepsTheAuditPageScrolledWhereItWas)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    unlock(page);
    StandalonePlantAuditPage* audit = openAuditFromTable(page, 2);
    ASSERT_NE(audit, nullptr);
    home_->activateWindow();
    // Without an active window the application has no focus widget, and the focus checks at the
    // end could not work.
    ASSERT_TRUE(QTest::qWaitForWindowActive(home_.get()));
    QScrollBar* bar = find<QScrollArea>(audit, "auditScrollArea")->verticalScrollBar();
    // The page must be taller than its view; if everything fitted, the scroll position could not
    // change and the test would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    chooseMark(audit, "field:5", 'M');
    EXPECT_EQ(text(audit, checkWidgetName("field:5", "StatusLabel")), "Missing - instructor mark");
    EXPECT_EQ(bar->value(), 0);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Compared by name, since the reload may have put a new selector in place of the one that was
    // used.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), checkWidgetName("field:5", "MarkComboBox"));
}

// A mark that could not be saved must not stay on the page, or the instructor would take it as
// recorded.
TEST_F(ReviewPages, FailedMarkWriteIsReportedAndNotShown)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    unlock(page);
    StandalonePlantAuditPage* audit = openAuditFromTable(page, 2);
    ASSERT_NE(audit, nullptr);
    // A folder where the marks file goes makes every write fail.
    ASSERT_TRUE(QDir().mkpath(lib_.root() + "/instructor-marks.json"));
    const int notices = DialogHooks::noticeCount();
    // chooseMark() waits for a reload here too; that reload is what puts the selector back to
    // "Auto" and the status back to "Present".
    chooseMark(audit, "field:12", 'M');
    EXPECT_TRUE(waitNotice(notices).startsWith("Unable to save mark: ")) << DialogHooks::lastNotice().toStdString();
    EXPECT_EQ(text(audit, checkWidgetName("field:12", "StatusLabel")), "Present");
    EXPECT_EQ(find<QComboBox>(audit, checkWidgetName("field:12", "MarkComboBox"))->currentText(), "Auto");
}

TEST_F(ReviewPages, ExportSavesTheReportOrSaysWhyNot)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    unlock(page);
    int notices = DialogHooks::noticeCount();
    click(page, "exportButton");
    const QString path = lib_.root() + "/Sorrelane_Completeness.csv";
    EXPECT_EQ(waitNotice(notices), "Report saved: " + QDir::toNativeSeparators(path));
    // The number fits one heading line and one line for each of the library's 114 checks, with a
    // line break after the last.
    EXPECT_EQ(readAll(path).count('\n'), 115);

    // The first report has to go before a folder can take its name; with the folder there, the
    // second export cannot open its file.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    notices = DialogHooks::noticeCount();
    click(page, "exportButton");
    EXPECT_TRUE(waitNotice(notices).startsWith("Export failed: ")) << DialogHooks::lastNotice().toStdString();
}

// The file is written after the locked page has loaded and before the unlock, so the load that
// follows the unlock is the one that meets it.
TEST_F(ReviewPages, InvalidMarksFileIsThePagesError)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    QFile file(lib_.root() + "/instructor-marks.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // This is well-formed JSON, so the rejection comes from checking the content and not from
    // parsing.
    file.write(R"({"format":"SorrelaneMarks","schema":2,"marks":{}})");
    // Closing flushes the text to disk before the page reads it.
    file.close();
    typePassword(page, "Gorvex");
    // The password is still accepted: an unreadable marks file is shown as a load error on the
    // unlocked page and does not keep it locked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isUnlocked() && !page->isLoading(); }, 10000));
    dismissOwnPasswordPrompt();
    auto* error = find<QLabel>(page, "reviewErrorLabel");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Format error: Invalid instructor marks file.");
    EXPECT_FALSE(find(page, "gradeTable")->isVisible());
}

TEST_F(ReviewPages, CorrectOpensTheEditorAndTheAuditReloadsAfterIt)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    unlock(page);
    StandalonePlantAuditPage* audit = openAuditFromTable(page, 0); // the weed
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(text(audit, "auditCountLabel"), "3/20 present");
    click(audit, "correctPlantButton");
    auto* editor = qobject_cast<PlantEditorPage*>(home_->pageStack()->top());
    ASSERT_NE(editor, nullptr);
    // The audit page stays busy as long as the editor lies above it, and the waits below use this
    // to tell when the reload after editing is over.
    EXPECT_TRUE(audit->isBusy());
    // The editor names an input after its field key with "Edit" appended; the same key without it
    // names the check on the audit page.
    QWidget* input = find(editor, "_other_growth_habit_life_cycleEdit");
    ASSERT_NE(input, nullptr);
    input->setFocus();
    QTest::keyClicks(input, "Summer annual");
    click(editor, "saveEntryButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->top() == audit && !audit->isBusy(); }, 10000));
    EXPECT_EQ(text(audit, "auditCountLabel"), "4/20 present");
    EXPECT_EQ(text(audit, checkWidgetName("_other_growth_habit_life_cycle", "StatusLabel")), "Present");
    // Leaving the editor without saving frees the page as well.
    click(audit, "correctPlantButton");
    editor = qobject_cast<PlantEditorPage*>(home_->pageStack()->top());
    ASSERT_NE(editor, nullptr);
    // The page underneath cannot be left while its editor is open; otherwise the editor would come
    // back to a page that is gone.
    EXPECT_FALSE(find(audit, "backButton")->isEnabled());
    goBack(editor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->top() == audit && !audit->isBusy(); }, 10000));
    EXPECT_TRUE(find(audit, "backButton")->isEnabled());
    EXPECT_EQ(text(audit, "auditCountLabel"), "4/20 present");
    // The table shows it after returning.
    goBack(audit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->top() == page && !page->isLoading(); }, 10000));
    // One more field makes 4 of 20, which is 20%; before the correction it was 3 of 20, or 15%.
    EXPECT_EQ(tableRow(page, 0).at(7), "20%");
}

TEST_F(ReviewPages, DeletedEntryIsReportedOnItsAuditPage)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    unlock(page);
    StandalonePlantAuditPage* audit = openAuditFromTable(page, 3);
    ASSERT_NE(audit, nullptr);
    // Copied first, because the entry is erased through this object. Dereferencing is fine here
    // since fill() has just saved an insect with this identifier.
    Plant insect = *lib_.storage().byId(InsectId);
    // Erased behind the audit page's back: it still shows the old checks, so a mark can be chosen
    // and the reload afterwards finds no entry.
    lib_.storage().erase(insect);
    chooseMark(audit, "field:2", 'P');
    EXPECT_EQ(text(audit, "auditErrorLabel"), "Bad state: Plant no longer exists.");
}

TEST_F(ReviewPages, PasswordChangeNeedsTheSameNewPasswordTwice)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    unlock(page);
    click(page, "changePasswordButton");
    InstructorPasswordDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = home_->findChild<InstructorPasswordDialog*>("changePasswordDialog");
            return dialog && dialog->isVisible();
        },
        5000));
    auto* first = find<QLineEdit>(dialog, "newPasswordEdit");
    auto* second = find<QLineEdit>(dialog, "repeatPasswordEdit");
    EXPECT_EQ(first->echoMode(), QLineEdit::Password);
    EXPECT_EQ(second->echoMode(), QLineEdit::Password);
    QTest::keyClicks(first, "Laurel 7");
    QTest::keyClicks(second, "Laurel 8");
    click(dialog, "passwordChangeButton");
    // A mismatch keeps the dialog open, so the passwords can be typed again without starting over.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(text(dialog, "passwordErrorLabel"), "The two passwords do not match.");
    // Only the second field is typed again. This works because the dialog empties that field after
    // a mismatch and keeps the first; otherwise it would now hold "Laurel 8Laurel 7".
    QTest::keyClicks(second, "Laurel 7");
    const int notices = DialogHooks::noticeCount();
    click(dialog, "passwordChangeButton");
    EXPECT_EQ(waitNotice(notices), "Instructor password changed.");
    // The stored setting must not contain the typed password in readable form.
    EXPECT_FALSE(lib_.storage().setting("instructor_password_verifier")->contains("Laurel"));

    click(page, "lockButton");
    waitLoaded(page);
    const int before = DialogHooks::noticeCount();
    // Once a password of the instructor's own is set, the default one no longer unlocks the page.
    typePassword(page, "Gorvex");
    EXPECT_EQ(waitNotice(before), "Instructor remains locked.");
    unlock(page, "Laurel 7");
    EXPECT_TRUE(page->isUnlocked());
}

// The default password is printed in the instructions: until the instructor has one of their own, every
// unlock with it asks for one. Cancel keeps the default.
TEST_F(ReviewPages, UnlockWithTheDefaultAsksForAPasswordOfTheInstructorsOwn)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    // Not unlock(), which would cancel the very prompt this test looks at.
    typePassword(page, "Gorvex");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isUnlocked() && !page->isLoading(); }, 10000));
    InstructorPasswordDialog* dialog = waitOwnPasswordPrompt();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(text(dialog, "passwordIntroLabel").contains("default password"))
        << text(dialog, "passwordIntroLabel").toStdString();
    // The prompt says that the default password is in use but must not spell it out on the screen.
    EXPECT_FALSE(text(dialog, "passwordIntroLabel").contains("Gorvex"));
    click(dialog, "passwordCancelButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleChangeDialog() == nullptr; }, 5000));
    EXPECT_TRUE(page->isUnlocked());
    EXPECT_TRUE(find(page, "gradeTable")->isVisible());
    // No stored verifier means that the default still applies, which is why the next unlock asks
    // again.
    EXPECT_FALSE(lib_.storage().setting("instructor_password_verifier").has_value());

    // The next unlock asks again; this time a password of the instructor's own is set.
    click(page, "lockButton");
    waitLoaded(page);
    typePassword(page, "Gorvex");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isUnlocked() && !page->isLoading(); }, 10000));
    dialog = waitOwnPasswordPrompt();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(find<QLineEdit>(dialog, "newPasswordEdit"), "Laurel 7");
    QTest::keyClicks(find<QLineEdit>(dialog, "repeatPasswordEdit"), "Laurel 7");
    const int notices = DialogHooks::noticeCount();
    click(dialog, "passwordChangeButton");
    EXPECT_EQ(waitNotice(notices), "Instructor password changed.");
    EXPECT_TRUE(lib_.storage().setting("instructor_password_verifier").has_value());

    // Unlocking with the instructor's own password asks nothing more.
    click(page, "lockButton");
    waitLoaded(page);
    typePassword(page, "Laurel 7");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isUnlocked() && !page->isLoading(); }, 10000));
    EXPECT_EQ(visibleChangeDialog(), nullptr);
}

// Escape and Alt+Left leave the review and audit pages as their back buttons do; the audit page stays
// while a mark is being saved.
TEST_F(ReviewPages, EscapeAndAltLeftLeaveThePagesLikeBack)
{
    openHome();
    // The first pair fixes the element type, which lets the second be written as plain braces.
    // Each round starts from the home window with a new, locked review page.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Left, Qt::AltModifier}}) {
        // Adds the key code to failure messages, since both rounds run the same lines.
        SCOPED_TRACE(key);
        StandaloneReviewPage* page = openReview(true);
        ASSERT_NE(page, nullptr);
        auto* back = find<QToolButton>(page, "backButton");
        EXPECT_EQ(back->accessibleName(), "Back");
        unlock(page);
        StandalonePlantAuditPage* audit = openAuditFromTable(page, 2);
        ASSERT_NE(audit, nullptr);
        EXPECT_EQ(find<QToolButton>(audit, "backButton")->accessibleName(), "Back");
        // The password dialogs had the keyboard; the window takes it back.
        home_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(home_.get()));
        auto* combo = find<QComboBox>(audit, checkWidgetName("field:12", "MarkComboBox"));
        // The key is sent from a selector inside the page on purpose: the shortcut has to work
        // while a child widget has the focus, not only the page itself.
        combo->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == combo; }, 5000));
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->top() == page && !page->isLoading(); }, 10000));
        // The same check one level down, from the table, which handles arrow keys itself and still
        // must let Alt+Left leave the page.
        find(page, "gradeTable")->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == find(page, "gradeTable"); }, 5000));
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return home_->pageStack()->depth() == 1; }, 5000));
    }
}

// At 800 px the names column is narrow; names of one species that differ only in their cultivar must
// still look different, and the full name is the cell's tooltip.
TEST_F(ReviewPages, GradingTableKeepsLongNamesApartInANarrowWindow)
{
    // In library order.
    const QStringList names = {"Acer palmatum var. dissectum 'Crimson Queen'", "Acer palmatum var. dissectum 'Garnet'",
                               "Acer palmatum var. dissectum 'Inaba-shidare'"};
    for (const QString& name : names) {
        Plant plant = makePlant(lib_.storage(), name);
        lib_.storage().save(plant, QStringLiteral("create"));
    }
    // The library already holds the three names; the fixture's entries would break the row count
    // and the order expected below.
    openHome(false);
    // Resized before the review page opens, so its table is laid out at the narrow width from the
    // start.
    home_->resize(800, 600);
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    unlock(page);
    auto* table = find<GradingTableView>(page, "gradeTable");
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isVisible() && page->tableModel()->rowCount() == 3; }, 5000));
    // Every column in view without scrolling sideways.
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    QList<QImage> cells;
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = page->tableModel()->index(row, GradingTableModel::PlantColumn);
        EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), names[row]);
        // The painted cells are compared because shortening happens when a cell is drawn; the
        // model's texts differ in any case.
        cells.append(table->viewport()->grab(table->visualRect(index)).toImage());
    }
    // All three pairs are compared, as two names could look alike while the third differs.
    EXPECT_NE(cells[0], cells[1]);
    EXPECT_NE(cells[0], cells[2]);
    EXPECT_NE(cells[1], cells[2]);
}

TEST_F(ReviewPages, EmptyLibraryAndBusyHome)
{
    openHome(false);
    // While a library flow runs, the entries open nothing.
    home_->setBusy(true);
    // click() needs an enabled button, so a busy home window keeps its entries enabled and ignores
    // the click.
    click(home_.get(), "instructorGradingButton");
    EXPECT_EQ(home_->pageStack()->depth(), 1);
    home_->setBusy(false);

    StandaloneReviewPage* page = openReview(false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(text(page, "entriesCountLabel"), "0 entries");
    EXPECT_EQ(text(page, "fieldsCompleteLabel"), "0/0 fields complete");
    EXPECT_TRUE(find(page, "emptyLibraryLabel")->isVisible());
    EXPECT_EQ(text(page, "emptyLibraryLabel"), "The plant library is empty.");
}

// The diagnostics log of an instructor session holds what was shown, never a password or its verifier.
TEST_F(ReviewPages, TheLogOfAnInstructorSessionHoldsNeitherPasswordNorVerifier)
{
    const QString logs = DiagnosticsLog::logFolderOf(lib_.root());
    // Opened before the home window, so the log covers the session from its beginning.
    DiagnosticsLog::openLog(logs);
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    const int before = DialogHooks::noticeCount();
    // The rejected attempt matters too: what was typed wrongly must not reach the log either, and
    // the search below ignores case to catch it.
    typePassword(page, "gorvex");
    EXPECT_EQ(waitNotice(before), "Instructor remains locked.");
    typePassword(page, "Gorvex");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isUnlocked() && !page->isLoading(); }, 10000));
    InstructorPasswordDialog* dialog = waitOwnPasswordPrompt();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(find<QLineEdit>(dialog, "newPasswordEdit"), "Laurel 7");
    QTest::keyClicks(find<QLineEdit>(dialog, "repeatPasswordEdit"), "Laurel 7");
    const int changed = DialogHooks::noticeCount();
    click(dialog, "passwordChangeButton");
    EXPECT_EQ(waitNotice(changed), "Instructor password changed.");
    click(page, "lockButton");
    waitLoaded(page);
    typePassword(page, "Laurel 7");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isUnlocked() && !page->isLoading(); }, 10000));
    // The log is closed before its files are read, so nothing of the session is left unwritten.
    DiagnosticsLog::closeLog();

    const QString verifier = lib_.storage().setting("instructor_password_verifier").value_or(QString());
    // Makes sure that there is a stored verifier to search for; without one the search at the end
    // would say nothing about it.
    ASSERT_FALSE(verifier.isEmpty());
    QString all;
    for (const QString& name : QDir(logs).entryList(QDir::Files)) {
        QFile file(logs + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        all += QString::fromUtf8(file.readAll());
    }
    // These two lines prove that the log recorded the session. An empty log would pass the search
    // for secrets below without showing anything.
    EXPECT_TRUE(all.contains(" shown: Instructor remains locked.\n")) << all.toStdString();
    EXPECT_TRUE(all.contains(" shown: Instructor password changed.\n")) << all.toStdString();
    // The last two parts of the verifier, split at "$", are searched for on their own as well, so
    // a log holding just one of them fails too. From "a$b$c" these would be "c" and "b".
    for (const QString& secret : {QStringLiteral("Gorvex"), QStringLiteral("Laurel 7"), verifier,
                                  verifier.section(u'$', -1), verifier.section(u'$', -2, -2)})
        EXPECT_FALSE(all.contains(secret, Qt::CaseInsensitive)) << secret.toStdString();
}

namespace {
// "Grade student bundles…" is the instructor's: shown only while unlocked, and it opens the class page.
TEST_F(ReviewPages, GradeStudentBundlesOpensOnlyWhenUnlocked)
{
    openHome();
    StandaloneReviewPage* page = openReview(true);
    ASSERT_NE(page, nullptr);
    auto* grade = find<QPushButton>(page, QStringLiteral("gradeBundlesButton"));
    ASSERT_NE(grade, nullptr);
    // The button exists while the page is locked and is merely hidden, so the same pointer can be
    // found before the unlock.
    EXPECT_FALSE(grade->isVisible());
    unlock(page);
    click(page, "gradeBundlesButton");
    // Checks the type of the page on top, since a deeper stack alone would not show which page the
    // button opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<ClassGradingPage*>(home_->pageStack()->top()); }, 5000));
}
} // namespace
