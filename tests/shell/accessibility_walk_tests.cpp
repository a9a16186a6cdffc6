/*
 * Drives a Home window over a small temporary library and fails on whatever accessibilityProblems
 * reports for each page and dialog it opens. The fixture fills the library and shows the window.
 * The tests then navigate by object name with click, pick up dialogs with shownDialog, and pass
 * each root to expectNamed. Pages pushed on the stack are left through backHome, so that a later
 * wait for depth 2 can only be met by a new page. The last test needs no Home: it builds a faulty
 * page to prove that the walk reports problems at all.
 */
#include "exchange/import_review_dialog.h"
#include "exchange/sync_service.h"
#include "migration/load_library_confirm_dialog.h"
#include "migration/migration_progress_dialog.h"
#include "research/research_report_dialog.h"
#include "shell/home.h"
#include "storage/storage.h"
#include "support/accessibility_walk.h"
#include "support/test_support.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/message_dialog.h"
#include "ui/page_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Polls for up to five seconds, because a dialog may appear only once the event loop has turned.
// Returns null on a timeout; callers pass that straight to expectNamed, which turns it into a
// failure.
QDialog* shownDialog(const char* name)
{
    QDialog* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // The loop does not stop at a match, so of two visible dialogs with one name the later
            // in the list wins.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String(name) && w->isVisible())
                    found = qobject_cast<QDialog*>(w);
            return found != nullptr;
        },
        5000);
    return found;
}

// True means that a click was sent, not that it had its effect; callers wait for the page or
// dialog themselves.
bool click(QWidget* root, const char* name)
{
    QAbstractButton* button = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // Looked up again at each poll, so a button created during the wait is found too.
            button = root->findChild<QAbstractButton*>(QString::fromLatin1(name));
            return button && button->isVisible() && button->isEnabled();
        },
        5000);
    if (!button || !button->isVisible())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// A library of a few entries with photographs, shown in the home screen, walked page by page.
class AccessibilityWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        DialogHooks::clear();
        for (const char* latin : {"Acer rubrum", "Betula nigra", "Cornus florida", "Ilex opaca", "Quercus alba"}) {
            Plant plant = makePlant(lib.storage(), latin);
            // Takes everything after the first space, so "Acer rubrum" gets "rubrum tree" in field
            // 4.
            plant.setField(4, QString::fromLatin1(latin).section(u' ', 1) + " tree");
            lib.storage().save(plant, "create");
            lib.storage().addPhoto(plant, "whole", jpegPhoto(), "jpg", "Jane Grower");
            ids.append(plant.id);
        }
        // Built only after the entries and photographs are stored, so its first load can find them
        // all.
        home = std::make_unique<Home>(lib.storage(), Home::Appearance{});
        home->resize(1280, 800);
        home->show();
        // The load finishes while the event loop runs. A failure here is fatal in SetUp, so the
        // test body is not run on a half-filled window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return home->hasLoaded(); }));
    }
    void TearDown() override
    {
        // The window was built on the storage of lib, so it goes first.
        home.reset();
        DialogHooks::clear();
    }

    void expectNamed(QWidget* root, const QString& where)
    {
        // The assertion leaves only this function and the calling test goes on, which is why
        // callers still check a dialog for null before they reject it.
        ASSERT_NE(root, nullptr) << where.toStdString();
        // Content built after a load shows once the event loop has run.
        QApplication::processEvents();
        const QStringList problems = accessibilityProblems(root);
        EXPECT_TRUE(problems.isEmpty()) << where.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }

    // Depth 1 is the home screen alone. Each round waits for the depth to drop before it looks at
    // the top page again, so from depth 3 it clicks two different back buttons. A failed step ends
    // the loop instead of repeating it.
    void backHome()
    {
        while (home->pageStack()->depth() > 1) {
            const int depth = home->pageStack()->depth();
            ASSERT_TRUE(click(home->pageStack()->top(), "backButton"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageStack()->depth() < depth; }));
        }
    }

    TempLibrary lib;
    // In the order of creation, so ids[0] is Acer rubrum.
    QStringList ids;
    std::unique_ptr<Home> home;
};

} // namespace

TEST_F(AccessibilityWalk, HomeTabsAreTabsAndEveryControlOnThemHasAName)
{
    for (const char* tab : {"libraryNavButton", "identifyNavButton", "quizNavButton", "settingsNavButton"}) {
        ASSERT_TRUE(click(home.get(), tab));
        expectNamed(home.get(), QString::fromLatin1(tab));
    }
    QAccessibleInterface* library =
        QAccessible::queryAccessibleInterface(home->findChild<QWidget*>("libraryNavButton"));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->role(), QAccessible::PageTab);
    EXPECT_EQ(library->text(QAccessible::Name), "Library");
    // The loop above ended on the settings tab, so that one must be selected and the library tab
    // must not.
    EXPECT_FALSE(library->state().selected);
    EXPECT_TRUE(
        QAccessible::queryAccessibleInterface(home->findChild<QWidget*>("settingsNavButton"))->state().selected);
    for (const char* choice : {"themeSystemButton", "themeDarkButton", "accentGreenChip"}) {
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(home->findChild<QWidget*>(choice));
        ASSERT_NE(item, nullptr) << choice;
        EXPECT_EQ(item->role(), QAccessible::RadioButton) << choice;
    }
}

TEST_F(AccessibilityWalk, DetailViewerAndEditorName)
{
    home->openPlant(ids[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageStack()->depth() == 2; }));
    QWidget* detail = home->pageStack()->top();
    expectNamed(detail, "detail");

    QWidget* thumbnail = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        thumbnail = detail->findChild<QWidget*>("photoThumbnailWidget");
        return thumbnail && thumbnail->isVisible();
    }));
    QTest::mouseClick(thumbnail, Qt::LeftButton);
    QDialog* viewer = shownDialog("photoGalleryViewerDialog");
    expectNamed(viewer, "viewer");
    if (viewer)
        viewer->reject();
    // Without this the detail page would still hold the depth at 2, and the wait for the editor
    // below would pass at once.
    backHome();

    home->startNewEntry();
    QDialog* choice = shownDialog("entryTypeDialog");
    expectNamed(choice, "entry type");
    // Tests the pointer first, since a failed expectNamed does not stop the test and click would
    // dereference null.
    ASSERT_TRUE(choice && click(choice, "entryTypePlantButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageStack()->depth() == 2; }));
    expectNamed(home->pageStack()->top(), "editor");
}

TEST_F(AccessibilityWalk, QuizQuestionsName)
{
    ASSERT_TRUE(click(home.get(), "quizNavButton"));
    ASSERT_TRUE(click(home.get(), "startQuizButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* question = home->findChild<QWidget*>("quizQuestionView");
        return question && question->isVisible();
    }));
    expectNamed(home.get(), "quiz question");
}

TEST_F(AccessibilityWalk, TheAddPageNames)
{
    home->showAddPage();
    expectNamed(home.get(), "add / research");
}

TEST_F(AccessibilityWalk, SettingsPagesAndSharedDialogsName)
{
    // Saved and erased again, so that the library holds a deleted entry when the recently deleted
    // page is walked.
    Plant gone = makePlant(lib.storage(), "Magnolia grandiflora");
    lib.storage().save(gone, "create");
    lib.storage().erase(gone);
    ASSERT_TRUE(click(home.get(), "settingsNavButton"));
    // The collapsed sections open, so what they hold is walked too.
    for (CollapsibleSection* section : home->findChildren<CollapsibleSection*>())
        section->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->findChild<QWidget*>("exportBackupButton")->isVisible(); }));
    expectNamed(home.get(), "settings, sections open");
    for (const char* entry : {"studentReviewButton", "instructorGradingButton", "recentlyDeletedButton"}) {
        ASSERT_TRUE(click(home.get(), entry)) << entry;
        ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageStack()->depth() == 2; }));
        expectNamed(home->pageStack()->top(), QString::fromLatin1(entry));
        // If no visible unlock button turns up within five seconds, the password dialog is skipped
        // without a failure.
        if (QString::fromLatin1(entry) == "instructorGradingButton" &&
            click(home->pageStack()->top(), "unlockButton")) {
            QDialog* password = shownDialog("instructorPasswordDialog");
            expectNamed(password, "instructor password");
            if (password)
                password->reject();
        }
        backHome();
    }

    // This relies on the call returning while the dialog is still open; the answer goes to a
    // callback that ignores it.
    confirm(home.get(), "Delete entry?", "The entry goes.", "Delete", [](bool) {});
    QDialog* question = shownDialog("confirmDialog");
    expectNamed(question, "confirmation");
    if (question)
        question->reject();
    askText(home.get(), TextPrompt{"Name", "Type a name", false}, [](std::optional<QString>) {});
    QDialog* prompt = shownDialog("textPromptDialog");
    expectNamed(prompt, "text prompt");
    if (prompt)
        prompt->reject();
    showResearchReport(home.get(), "No photograph of the bark was found.");
    QDialog* report = shownDialog("researchReportDialog");
    expectNamed(report, "research report");
    if (report)
        report->reject();

    // The USB library load's question and its progress, activation and outcome states.
    auto* load = new LoadLibraryConfirmDialog("Load the library from the USB drive?", home->window());
    // The dialog frees itself once closed, so it must not be touched after the reject below.
    load->setAttribute(Qt::WA_DeleteOnClose);
    load->open();
    expectNamed(load, "USB load confirmation");
    load->reject();
    auto* progress = new MigrationProgressDialog(home->window());
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->open();
    expectNamed(progress, "USB load progress");
    // Switches the same dialog to its failure state, which the walk before could not see.
    progress->showActivationFailed("Bad state: The copy differs.");
    expectNamed(progress, "USB load failure");
    progress->close();

    // The import review, with an incoming entry and a changed one.
    {
        // The block keeps this library and the folder of the bundle alive until the review is
        // rejected.
        TempLibrary other;
        Plant changed = makePlant(other.storage(), "Acer rubrum");
        changed.setField(4, "Swamp maple");
        other.storage().save(changed, "create");
        Plant added = makePlant(other.storage(), "Liriodendron tulipifera");
        other.storage().save(added, "create");
        QTemporaryDir out;
        SyncService(other.storage()).exportBundle(out.path() + "/other.zip");
        const ImportPreview preview = SyncService(lib.storage()).inspect(out.path() + "/other.zip");
        // An empty preview would leave the review with no entries to walk.
        ASSERT_FALSE(preview.changes.isEmpty());
        ImportReviewDialog::review(home.get(), preview, [](std::optional<QSet<QString>>) {});
        QDialog* review = shownDialog("importReviewDialog");
        expectNamed(review, "import review");
        if (review)
            review->reject();
    }

    showMessage(home.get(), "Saved", "The entry was saved.");
    QDialog* message = shownDialog("messageDialog");
    expectNamed(message, "message");
    if (message)
        message->reject();
}

// The walk itself: an icon-only button and a one-of-three choice drawn as check boxes are both reported.
TEST(AccessibilityWalkRules, AnUnnamedButtonAndAChoiceThatIsNoRadioButtonAreReported)
{
    QWidget page;
    auto* icon = new QToolButton(&page);
    icon->setObjectName("iconOnlyButton");
    icon->setIcon(QIcon(QPixmap(16, 16)));
    auto* group = new QButtonGroup(&page);
    for (const char* name : {"firstChoiceButton", "secondChoiceButton"}) {
        // The text gives each choice a name, so only its role can be reported.
        auto* choice = new QPushButton(QString::fromLatin1(name), &page);
        choice->setObjectName(name);
        choice->setCheckable(true);
        group->addButton(choice);
    }
    page.show();
    const QStringList problems = accessibilityProblems(&page);
    // One for the icon button without a name and one for each of the two choices.
    EXPECT_EQ(problems.size(), 3) << problems.join("\n").toStdString();
    EXPECT_TRUE(problems.filter("no name: iconOnlyButton").size() == 1) << problems.join("\n").toStdString();
    EXPECT_TRUE(problems.filter("not a radio button: firstChoiceButton").size() == 1);
}
