/*
 * Drives the Home widget, and in one test the whole TarnwickApp, the way a user does: real clicks
 * and key presses go to child widgets found by object name, and the result is read back from
 * visible widgets, Home's accessors and the stored library. A test first fills a temporary library
 * where it needs entries, then builds and shows the window, and then acts. Library reads, page
 * changes and dialogs finish through the event loop, so steps are joined by waits on a condition.
 * The theme, the queued dialog answers and the global thread pool are shared by the whole process,
 * so some tests clear, drain or restore them.
 */
#include "audit/audit_session.h"
#include "audit/library_audit.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "core/platform_files.h"
#include "exchange/sync_service.h"
#include "library/library_list_model.h"
#include "photos/photo_intake.h"
#include "research/research_flow_view.h"
#include "research/research_home_state.h"
#include "shell/home.h"
#include "shell/tarnwick_app.h"
#include "storage/storage.h"
#include "support/accessible_names.h"
#include "support/scroll_content.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/navigation_bar.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Reads the title from the label itself, so tests compare what the user sees rather than the tab
// index. The label must exist under home, because its text is read directly.
QString pageTitle(QWidget* home)
{
    return home->findChild<QLabel*>("pageTitleLabel")->text();
}

// Finds the button anywhere below root, so the root decides which one is meant when several pages
// carry the same name, as with "backButton". The fatal assertion needs a void function and leaves
// this helper alone: the calling test goes on after the failure is recorded.
void click(QWidget* root, const char* name)
{
    auto* w = root->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton);
}

// Opens a second PlantStorage on the library's folder, separate from the one lib.storage() gives,
// because TarnwickApp takes ownership of the storage it runs on.
std::unique_ptr<PlantStorage> openStorage(const TempLibrary& lib)
{
    auto storage = std::make_unique<PlantStorage>(lib.root());
    storage->open();
    return storage;
}
} // namespace

// Walks through the navigation bar and checks that the tab index, the title and the hidden back
// button agree after each click.
TEST(HomeFrame, NavigationSelectsTabsAndTitles)
{
    TempLibrary lib;
    Home home(lib.storage(), {});
    home.resize(1280, 720);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    EXPECT_EQ(pageTitle(&home), "Plant Library");
    // The library comes last because its title is the one shown at the start: clicked first, its
    // step would pass even if the button did nothing.
    const struct {
        const char* button;
        int tab;
        const char* title;
    } steps[] = {{"identifyNavButton", 1, "Identify a Plant"},
                 {"quizNavButton", 2, "Quiz"},
                 {"settingsNavButton", 3, "Settings"},
                 {"libraryNavButton", 0, "Plant Library"}};
    for (const auto& s : steps) {
        click(&home, s.button);
        EXPECT_EQ(home.currentTab(), s.tab);
        EXPECT_EQ(pageTitle(&home), s.title);
        EXPECT_FALSE(home.findChild<QToolButton*>("homeBackButton")->isVisible());
    }
    auto* logo = home.findChild<QLabel*>("logoLabel");
    EXPECT_EQ(logo->accessibleName(), "Sorrelane logo");
    EXPECT_EQ(logo->size(), QSize(32, 32));
    EXPECT_TRUE(home.authorize(true));
}

// Two entries and three photographs give two plants but one thumbnail: the entry with two "whole"
// photographs shows one of them, and the entry with just a "leaf" photograph gets none.
TEST(HomeFrame, RefreshLoadsEntriesAndWholePlantThumbnails)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant withPhoto = makePlant(s, "Acer rubrum");
    s.save(withPhoto, "create");
    Plant leafOnly = makePlant(s, "Betula nigra");
    s.save(leafOnly, "create");
    // This Photo is kept because its id is the one expected in the thumbnails; the second "whole"
    // photograph exists so that there is something to choose between.
    const Photo older = s.addPhoto(withPhoto, "whole", pngBytes(), "png", "");
    s.addPhoto(withPhoto, "whole", pngBytes(), "png", "");
    s.addPhoto(leafOnly, "leaf", pngBytes(), "png", "");
    Home home(s, {});
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    EXPECT_EQ(home.plants().size(), 2);
    ASSERT_EQ(home.thumbnails().size(), 1);
    EXPECT_EQ(home.thumbnails().value(withPhoto.id).id, older.id); // with no stored order the oldest is primary
}

// A library that cannot be read shows the failure and what to do in place of the lists, never an
// empty or stale list; "Try again" reads it once more. A closed library is not read at all.
TEST(HomeFrame, FailingReadShowsTheFailureInsteadOfTheList)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant p = makePlant(s, "Cornus florida");
    s.save(p, "create");
    Home home(s, {});
    home.resize(1000, 700);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    auto* panel = home.findChild<QWidget*>("libraryReadErrorPanel");
    auto* list = home.findChild<QWidget*>("libraryListView");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(list->isVisible());

    // Written with SQL past save(), so that a row whose fields text is not JSON gets into the
    // table. One such row fails the whole read: the sound entry is not listed either.
    s.db().exec("INSERT INTO plants VALUES('bad','Zinnia','', 'not json', '{}', 1, 1, 'd', 0)");
    int refreshes = 0;
    // Connected after the first load, so the count covers just the reads this test asks for. A
    // failed read is announced as well: it takes the count to 1, and the retry takes it to 2.
    QObject::connect(&home, &Home::refreshed, [&] { ++refreshes; });
    home.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes == 1; }));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(home.findChild<QLabel*>("libraryReadErrorLabel")->text(),
              "Format error: Malformed library entry fields.");
    EXPECT_TRUE(home.findChild<QLabel*>("libraryReadErrorAdviceLabel")->text().contains("try again"));
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(home.plants().isEmpty()) << "no stale list behind the message";
    // Leaving the library tab and coming back must not bring the list out again: the failure stays
    // in force until a later read succeeds.
    click(&home, "settingsNavButton");
    EXPECT_TRUE(home.findChild<QWidget*>("homeTabs")->isVisible()) << "settings stay usable";
    click(&home, "libraryNavButton");
    EXPECT_FALSE(list->isVisible());

    // The bad row has to go before the retry, which reads the same table again and would otherwise
    // meet the same error.
    s.db().exec("DELETE FROM plants WHERE id = 'bad'");
    click(&home, "retryLibraryReadButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes == 2; }));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(home.plants().size(), 1);
    EXPECT_EQ(home.plants()[0].latin, "Cornus florida");

    s.close();
    home.refresh();
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a read
    // started by mistake time to announce itself, and the count of 2 and the one listed plant then
    // show that the closed library left the display as it was.
    QTest::qWait(100);
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(home.plants().size(), 1);
}

// A reload asked for while a read is running is announced only once the read after it is in: what
// the running read returns may predate the change.
TEST(HomeFrame, AReloadAskedForDuringAReadAnnouncesOnlyTheReadAfterIt)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant p = makePlant(s, "Cornus florida");
    s.save(p, "create");
    Home home(s, {});
    home.resize(1000, 700);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    // Empties the pool of work from the first load, so that the next waitForDone() stands for the
    // read started by refresh() below.
    QThreadPool::globalInstance()->waitForDone();
    int refreshes = 0;
    QObject::connect(&home, &Home::refreshed, [&] { ++refreshes; });

    // The read is done on its worker but its results still wait for the event loop when the
    // library changes and a reload is asked for.
    home.refresh();
    // Blocks this thread without running its event loop: the worker finishes, but its results
    // cannot be delivered yet. Waiting with qWaitFor here would deliver them and lose the
    // situation under test.
    QThreadPool::globalInstance()->waitForDone();
    s.db().exec("INSERT INTO plants VALUES('bad','Zinnia','', 'not json', '{}', 1, 1, 'd', 0)");
    home.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes >= 1; }));
    // The two reads can be told apart by what they saw. The first found one good plant, the second
    // meets the bad row. One announcement together with the error panel and an empty list means
    // that the second read was the one announced.
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(home.findChild<QWidget*>("libraryReadErrorPanel")->isVisible());
    EXPECT_TRUE(home.plants().isEmpty());
}

// Changes the theme and accent in one app, then starts another on the same library and expects
// both choices back, in the app's state and in the checked buttons.
TEST(SettingsTab, AppearanceChangesApplyAtOnceAndSurviveARestart)
{
    TempLibrary lib;
    {
        // Lives in its own block so that the first app and its storage are gone before the second
        // app opens the same library.
        TarnwickApp app(openStorage(lib));
        app.resize(1280, 720);
        app.show();
        Home* home = app.home();
        click(home, "settingsNavButton");
        // A new library starts with the system theme and the green accent; the clicks below move
        // away from both, so the later checks cannot pass on defaults.
        EXPECT_TRUE(home->findChild<QPushButton*>("themeSystemButton")->isChecked());
        EXPECT_TRUE(home->findChild<QPushButton*>("accentGreenChip")->isChecked());
        click(home, "themeDarkButton");
        EXPECT_TRUE(currentScheme().dark);
        click(home, "accentPurpleChip");
        EXPECT_EQ(currentAccentName(), "Purple");
        EXPECT_FALSE(home->findChild<QPushButton*>("accentGreenChip")->isChecked());
        // A plain checkable button would switch itself off on a second click, so the chip has to
        // stay checked here and the accent has to stay Purple.
        click(home, "accentPurpleChip"); // choosing the current accent again changes nothing
        EXPECT_TRUE(home->findChild<QPushButton*>("accentPurpleChip")->isChecked());
        EXPECT_EQ(app.accent(), "Purple");
        for (const char* name : {"appearanceTextLabel", "editionTextLabel", "aboutSmallPrintLabel"})
            EXPECT_FALSE(home->findChild<QLabel*>(name)->text().isEmpty()) << name;
        EXPECT_EQ(home->findChild<QLabel*>("editionTextLabel")->text(),
                  "Version 0.4.8 - Offline plant portfolio. No account or network connection is required.");
        // Runs the event loop for a moment before the storage is closed, so that work queued by
        // the clicks above gets its turn while the library is still open.
        QTest::qWait(50);
        app.storage().close();
    }
    TarnwickApp again(openStorage(lib));
    again.show();
    EXPECT_EQ(again.themeMode(), ThemeMode::Dark);
    EXPECT_EQ(again.accent(), "Purple");
    EXPECT_TRUE(again.home()->findChild<QPushButton*>("themeDarkButton")->isChecked());
    EXPECT_TRUE(again.home()->findChild<QPushButton*>("accentPurpleChip")->isChecked());
    again.storage().close();
    // The theme belongs to the process, not to the app object. Without this, tests that run later
    // in the same process would start dark and purple.
    applyTheme(ThemeMode::Light, "Green");
}

// Checks the photograph setting in three places: the check box, PhotoIntake's own reading of it
// and the value stored in the library.
TEST(SettingsTab, PhotographReductionIsStoredInTheLibraryAndShownAgain)
{
    TempLibrary lib;
    {
        Home home(lib.storage(), {});
        home.resize(1280, 720);
        home.show();
        click(&home, "settingsNavButton");
        auto* box = home.findChild<QCheckBox*>("reducePhotosCheckBox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Reduce large photographs when adding them");
        EXPECT_TRUE(box->isChecked()); // on by default
        EXPECT_TRUE(PhotoIntake::reduceSetting(lib.storage()));
        // Clicks 8 pixels from the left edge, on the box itself. A QCheckBox reacts to its
        // indicator and label but not to the empty space beside them, and the centre of a wide
        // check box can lie in that space.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_FALSE(box->isChecked());
        // The setting is stored as text, so the comparison is with the string "false" and not with
        // a boolean.
        EXPECT_EQ(lib.storage().setting(PhotoIntake::ReduceSettingKey), QString("false"));
    }
    // The first Home is already destroyed here. Reopening the library before the second one is
    // built means the unchecked box has to come from what was stored.
    lib.reopen();
    Home again(lib.storage(), {});
    again.show();
    click(&again, "settingsNavButton");
    EXPECT_FALSE(again.findChild<QCheckBox*>("reducePhotosCheckBox")->isChecked());
}

// Runs the reduction three times over one large and one small photograph: declined, accepted, and
// once more when nothing is left to do.
TEST(SettingsTab, ReducingTheLibrarysPhotographsAsksFirstAndShowsWhatItDid)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant plant = makePlant(s, QStringLiteral("Acer rubrum"));
    s.save(plant, QStringLiteral("create"));
    // Stored as it came, as before photographs were reduced on the way in.
    const QByteArray large = jpegPhoto(3200, 2400);
    const Photo photo = s.addPhoto(plant, QStringLiteral("whole"), large, QStringLiteral("jpg"), QStringLiteral("Own"));
    const Photo small =
        s.addPhoto(plant, QStringLiteral("leaf"), jpegPhoto(300, 200), QStringLiteral("jpg"), QStringLiteral("Own"));
    Home home(s, {});
    home.resize(1280, 720);
    home.show();
    click(&home, "settingsNavButton");
    auto* start = home.findChild<QPushButton*>("reduceLibraryPhotosButton");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "Reduce photographs in this library…");
    auto* status = home.findChild<QLabel*>("photoReductionStatusLabel");

    // Declining changes nothing.
    DialogHooks::queueConfirmAnswer(false);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isEnabled() && !status->isVisible(); }, 10000));
    // Compares the whole file with the bytes passed to addPhoto, which shows both that adding it
    // here stored it unreduced and that declining left it alone.
    EXPECT_EQ(readAll(s.photoFile(photo)), large);

    DialogHooks::queueConfirmAnswer(true);
    QTest::mouseClick(start, Qt::LeftButton);
    // Decoding, scaling and writing a photograph of this size takes time, so this wait is longer
    // than the default.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith("Reduced"); }, 20000));
    // The library holds two photographs, yet the total is 1: the count covers those over the
    // limit, and the 300 by 200 one is not among them.
    EXPECT_TRUE(status->text().startsWith("Reduced 1 of 1 photographs (")) << status->text().toStdString();
    EXPECT_TRUE(start->isEnabled());
    // The longer side comes down to 2560 and the shape is kept: 2560 / 3200 is 0.8, and 2400 * 0.8
    // is 1920.
    EXPECT_EQ(QImageReader(s.photoFile(photo)).size(), QSize(2560, 1920));
    // The small photograph must be untouched byte for byte. The comparison makes the picture anew,
    // which relies on jpegPhoto giving the same bytes for the same size.
    EXPECT_EQ(readAll(s.photoFile(small)), jpegPhoto(300, 200));

    // Nothing is left to reduce.
    QTest::mouseClick(start, Qt::LeftButton);
    // The photograph reduced above is now exactly 2560 pixels wide and counts as small enough, so
    // the limit itself is allowed. A reduced photograph is therefore not reduced again on the next
    // run.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return status->text() == "No photograph in this library is larger than 2560 pixels or 1.5 MB."; },
        10000));
}

// Follows a manual entry from the Add / Research page through the type choice and the editor to
// the library list, then opens and closes its detail page.
TEST(HomeFlows, AddResearchCreatesAnEntryThatTheListAndDetailPageShow)
{
    TempLibrary lib;
    loadReferenceAssets();
    Home home(lib.storage(), {});
    home.resize(1280, 720);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    click(&home, "addResearchButton");
    EXPECT_EQ(home.findChild<QLabel*>("pageTitleLabel")->text(), "Add / Research");
    QWidget* manual = home.findChild<QWidget*>("manualEntryCard");
    ASSERT_TRUE(manual && manual->isVisible());
    QTest::mouseClick(manual, Qt::LeftButton);
    QWidget* weed = nullptr;
    // The type button appears after the click has been handled, so the lookup is repeated inside
    // the wait, and the pointer it finds is used afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        weed = home.window()->findChild<QWidget*>("entryTypeWeedButton");
        return weed && weed->isVisible();
    }));
    QTest::mouseClick(weed, Qt::LeftButton);
    QLineEdit* name = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        name = home.findChild<QLineEdit*>("field2Edit");
        return name && name->isVisible();
    }));
    QTest::keyClicks(name, "Digitaria sanguinalis");
    click(&home, "saveEntryButton");
    // The new entry's editor stays open for photographs until the user goes back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.findChild<QAbstractButton*>("deleteEntryButton"); }));
    // Searches the top page alone, because pages lower in the stack can have a "backButton" too.
    click(home.pageStack()->top(), "backButton");
    // Waits for both conditions, since the page can be gone before the library has been read again
    // and plants() holds the new entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 1 && home.plants().size() == 1; }));
    const Plant saved = home.plants()[0];
    EXPECT_EQ(saved.latin, "Digitaria sanguinalis");
    EXPECT_EQ(saved.fields.value("_entry_kind"), "Weed");
    // Looks the entry up in the storage as well, so the test does not rest on Home's list alone.
    EXPECT_EQ(lib.storage().byId(saved.id)->latin, "Digitaria sanguinalis");

    home.openPlant(saved.id);
    ASSERT_EQ(home.pageStack()->depth(), 2);
    auto* back = home.pageStack()->top()->findChild<QAbstractButton*>("backButton");
    ASSERT_NE(back, nullptr);
    // Counts from just before the click: going back from a detail page has to lead to one reload,
    // which is how changes made on that page would reach the list.
    int refreshes = 0;
    QObject::connect(&home, &Home::refreshed, [&] { ++refreshes; });
    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 1 && refreshes == 1; }));
}

// Measures the empty space under the last widget of the Identify and Settings tabs, at a narrow
// and a wide window, because text that wraps changes the height of the content.
TEST(HomeFrame, ScrollingTabsEndWhereTheirLastWidgetEnds)
{
    TempLibrary lib;
    Home home(lib.storage(), {});
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    // Climbs from a widget through its parents to the nearest scroll area around it, and gives
    // null if there is none. The cast on the last line is needed because both returns must have
    // the same type for the lambda's return type to be deduced.
    const auto areaAround = [](QWidget* widget) {
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w))
                return area;
        return static_cast<QScrollArea*>(nullptr);
    };
    for (const int width : {480, 1280}) {
        home.resize(width, 640);
        click(&home, "identifyNavButton");
        auto* identify = home.findChild<QScrollArea*>("identifyScrollArea");
        EXPECT_LE(blankBelowContent(identify), 16) << width;
        click(&home, "settingsNavButton");
        QScrollArea* settings = areaAround(home.findChild<QWidget*>("settingsTab"));
        ASSERT_NE(settings, nullptr);
        EXPECT_LE(blankBelowContent(settings), 24) << width;
    }
}

// Goes through search, detail page and new entry mostly by keyboard, and expects the saved entry
// to be the current row once the list is back.
TEST(HomeFlows, KeyboardSearchOpensAndANewEntryIsSelectedWhenTheListShowsAgain)
{
    TempLibrary lib;
    loadReferenceAssets();
    for (const char* latin : {"Acer rubrum", "Betula nigra", "Cornus florida"}) {
        Plant plant = makePlant(lib.storage(), latin);
        lib.storage().save(plant, "create");
    }
    Home home(lib.storage(), {});
    home.resize(1280, 720);
    home.show();
    // Keyboard shortcuts and QApplication::focusWidget() depend on the window being active, so
    // being shown is not enough here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&home));
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    // Starts from another tab, so that Ctrl+F has to switch to the library as well as put the
    // focus in the search field.
    click(&home, "settingsNavButton");

    QTest::keyClick(&home, Qt::Key_F, Qt::ControlModifier);
    auto* search = home.findChild<QLineEdit*>("searchEdit");
    EXPECT_EQ(home.currentTab(), Home::LibraryTabIndex);
    EXPECT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(search, "Betula");
    // Down leaves the search field for the list. With "Betula" typed, the current row must be the
    // Betula nigra entry and not Acer rubrum, which was saved first.
    QTest::keyClick(search, Qt::Key_Down);
    auto* list = home.findChild<QListView*>("libraryListView");
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->currentIndex().data(LibraryListModel::LatinRole).toString(), "Betula nigra");
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 2; }));
    // Sent to whichever widget has the focus, as a real key press would be, so it also shows that
    // Escape works from where the opened page puts the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 1; }));
    // The search must be empty again before the new entry is made: "Zelkova serrata" does not
    // match "Betula" and would be filtered out of the list.
    search->clear();

    QTest::keyClick(&home, Qt::Key_N, Qt::ControlModifier);
    QDialog* choice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        choice = home.findChild<QDialog*>("entryTypeDialog");
        return choice && choice->isVisible();
    }));
    QTest::mouseClick(choice->findChild<QPushButton*>("entryTypePlantButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 2; }));
    QWidget* editor = home.pageStack()->top();
    // The text below is typed into the focused widget, so the name field must have received the
    // focus first. This also checks that the editor is ready for typing without a click.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QApplication::focusWidget() == editor->findChild<QWidget*>("field2Edit"); }));
    QTest::keyClicks(QApplication::focusWidget(), "Zelkova serrata");
    click(editor, "saveButton");
    // The delete button turns up once the entry has been saved, so it serves as the sign that it
    // is now safe to go back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->findChild<QAbstractButton*>("deleteEntryButton"); }));
    click(editor, "backButton");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->currentIndex().data(LibraryListModel::LatinRole).toString() == "Zelkova serrata"; }));
}

// Visits the four tabs and a detail page and fails with the list of buttons that have no
// accessible name. The library holds one entry, so the list and the detail page have something to
// show.
TEST(HomeFrame, EveryButtonOnEveryTabHasAName)
{
    TempLibrary lib;
    loadReferenceAssets();
    Plant plant = makePlant(lib.storage(), "Acer rubrum");
    lib.storage().save(plant, "create");
    Home home(lib.storage(), {});
    home.resize(1280, 720);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    for (const char* tab : {"libraryNavButton", "identifyNavButton", "quizNavButton", "settingsNavButton"}) {
        click(&home, tab);
        EXPECT_TRUE(unnamedButtons(&home).isEmpty()) << tab << ": " << unnamedButtons(&home).join(", ").toStdString();
    }
    home.openPlant(plant.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 2; }));
    EXPECT_TRUE(unnamedButtons(home.pageStack()->top()).isEmpty())
        << unnamedButtons(home.pageStack()->top()).join(", ").toStdString();
}

// Research, a library audit and a USB load never run together: while one runs, the controls that would
// start the others are disabled, and they come back when it ends (also when it fails).
TEST(HomeBusyMarks, ALongFlowDisablesTheControlsThatStartTheOthers)
{
    TempLibrary lib;
    loadReferenceAssets();
    Home home(lib.storage(), {});
    home.resize(1280, 720);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    auto* usb = home.findChild<QAbstractButton*>("loadLibraryButton");
    auto* verify = home.findChild<QPushButton*>("startVerificationButton");
    auto* research = home.findChild<QPushButton*>("startResearchButton");
    ASSERT_TRUE(usb && verify && research);
    // The verification button can become enabled some time after the first load. Without this
    // wait, the checks for a disabled button could pass before the flow under test has had any
    // effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return verify->isEnabled(); }));

    // The flows are imitated by handing their messages straight to these two objects, so no
    // research or audit has to run.
    ResearchHomeState& state = home.research()->state();
    AuditSession& audit = home.auditSession();
    // Each case pairs a begin with the end that undoes it, so the next case starts with the three
    // controls enabled. Research and audit end with an error, which covers the failing way out.
    const struct {
        const char* flow;
        std::function<void()> begin, end;
    } cases[] = {
        {"research",
         [&] {
             state.handle({{"type", "progress"}, {"percent", 10}, {"stage", "Researching"}});
         },
         [&] {
             state.handle({{"type", "error"}, {"message", "Network error: down."}});
         }},
        {"audit",
         [&] {
             audit.handleMessage({{"type", "audit_progress"}, {"percent", 0}, {"stage", "NC CPP #1"}});
         },
         [&] {
             // The audit's error is given to the session and to the research state too; the three
             // controls are expected back after both have handled it.
             audit.handleMessage({{"type", "audit_error"}, {"message", "stopped"}});
             state.handle({{"type", "audit_error"}, {"message", "stopped"}});
         }},
        {"USB load", [&] { home.setBusy(true); }, [&] { home.setBusy(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flow);
        c.begin();
        // The flow's own control may stay as its flow decides; the others must be disabled.
        const std::string flow = c.flow;
        // The name was copied into a std::string so that this compares text; two const char
        // pointers would be compared by address. In the "audit" case, for example, the USB and
        // research controls are checked and the verification button is left out.
        if (flow != "USB load") {
            EXPECT_FALSE(usb->isEnabled());
        }
        if (flow != "audit") {
            EXPECT_FALSE(verify->isEnabled());
        }
        if (flow != "research") {
            EXPECT_FALSE(research->isEnabled());
        }
        c.end();
        EXPECT_TRUE(usb->isEnabled());
        EXPECT_TRUE(verify->isEnabled());
        EXPECT_TRUE(research->isEnabled());
    }

    // A click on the disabled verification button while research runs writes no queue.
    state.handle({{"type", "progress"}, {"percent", 10}, {"stage", "Researching"}});
    home.selectTab(Home::SettingsTabIndex);
    QTest::mouseClick(verify, Qt::LeftButton);
    // A queue file would be written after the click, if at all, so time is allowed for it before
    // its absence is checked.
    QTest::qWait(100);
    EXPECT_EQ(entryType(LibraryAudit::queueFile(lib.root())), EntryType::Absent);
}

// The settings tab scrolls exactly as far as its last entry, at a wide and at a narrow window: nothing is
// cut off and no long empty stretch follows the About entry.
TEST(SettingsTab, ScrollsToItsLastEntryAndNoFurther)
{
    TempLibrary lib;
    Home home(lib.storage(), {});
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    home.selectTab(Home::SettingsTabIndex);
    QWidget* tab = home.findChild<QWidget*>("settingsTab");
    QWidget* last = home.findChild<QWidget*>("aboutSmallPrintLabel");
    // The narrow size makes texts wrap onto more lines, so the tab has to grow in height; the wide
    // one shows that it does not keep height it has no use for.
    for (const QSize size : {QSize(1254, 705), QSize(560, 705)}) {
        SCOPED_TRACE(size.width());
        home.resize(size);
        QTest::qWait(50);
        // The lower edge of the last label in the tab's own coordinates, which do not depend on
        // how far the page is scrolled. For a tab 900 pixels high, the two checks accept values
        // from 860 to 900.
        const int bottom = last->mapTo(tab, QPoint(0, last->height())).y();
        EXPECT_LE(bottom, tab->height());
        EXPECT_LE(tab->height() - bottom, 40); // the tab's bottom margin, not a screen of nothing
    }
}

// The settings list entries read as one list: their titles start at the same place and the gaps between
// neighbours are equal.
TEST(SettingsTab, ListEntriesLineUp)
{
    TempLibrary lib;
    Home home(lib.storage(), {});
    home.resize(1254, 705);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    home.selectTab(Home::SettingsTabIndex);
    QTest::qWait(50);
    QWidget* tab = home.findChild<QWidget*>("settingsTab");
    QList<QRect> rows;
    QList<int> titleLefts;
    // Each name gives the title label by adding "TitleLabel", and most of them are the button's
    // name as well. The first is the exception: "loadLibrary" leads to "loadLibraryTitleLabel" but
    // to the button "loadLibraryButton".
    for (const char* name : {"loadLibrary", "recentlyDeletedButton", "exportPortfolioButton", "studentReviewButton",
                             "instructorGradingButton"}) {
        const QString entry = QString::fromLatin1(name) == QLatin1String("loadLibrary")
                                  ? QStringLiteral("loadLibraryButton")
                                  : QString::fromLatin1(name);
        auto* button = home.findChild<QWidget*>(entry);
        auto* title = home.findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("TitleLabel"));
        ASSERT_TRUE(button && title) << name;
        // Both positions are mapped to the tab, because widgets with different parents have
        // positions that cannot be compared directly.
        rows.append(QRect(button->mapTo(tab, QPoint(0, 0)), button->size()));
        titleLefts.append(title->mapTo(tab, QPoint(0, 0)).x());
    }
    for (int i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(titleLefts[i], titleLefts[0]) << i;
        // The first gap is the measure for the others. QRect::bottom() is top + height - 1, so the
        // difference is one more than the visible gap: a row from 0 with height 50 has bottom 49,
        // and a next row at 58 gives 9 for 8 free pixels. Both sides carry the same extra pixel.
        EXPECT_EQ(rows[i].top() - rows[i - 1].bottom(), rows[1].top() - rows[0].bottom()) << i;
    }
}

// Settings' "Recently deleted" brings a tombstone back, and the library lists it again on return.
TEST(HomeFlows, RecentlyDeletedRestoresAnEntryThatTheLibraryListsAgain)
{
    TempLibrary lib;
    loadReferenceAssets();
    Plant kept = makePlant(lib.storage(), "Acer rubrum");
    lib.storage().save(kept, "create");
    Plant gone = makePlant(lib.storage(), "Betula nigra");
    lib.storage().save(gone, "create");
    // Erasing marks the entry as deleted and keeps it: the library then lists one plant, while the
    // entry can still be found by id at the end of the test.
    lib.storage().erase(gone);
    Home home(lib.storage(), {});
    home.resize(1280, 720);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    EXPECT_EQ(home.plants().size(), 1);
    click(&home, "settingsNavButton");
    click(&home, "recentlyDeletedButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 2; }));
    QWidget* page = home.pageStack()->top();
    EXPECT_EQ(page->objectName(), "recentlyDeletedPage");
    auto* list = page->findChild<QListView*>("deletedEntriesListView");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 1; }));
    // An item view receives its mouse events on the viewport, and visualRect() is in viewport
    // coordinates, so the click goes there and not to the list widget. It selects the row that the
    // restore button acts on.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    click(page, "restoreDeletedButton");
    QDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        dialog = home.window()->findChild<QDialog*>("confirmDialog");
        return dialog && dialog->isVisible();
    }));
    // This test answers the real confirmation dialog by its button instead of queuing an answer,
    // so the dialog itself is part of the path.
    click(dialog, "confirmAcceptButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 0; }));
    click(page, "backButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.plants().size() == 2; }));
    EXPECT_FALSE(lib.storage().byId(gone.id)->deleted);
}

// Every detail page Home opens shows the entry's audit report card, the live entry's from the library list and a
// tombstone's from "Recently deleted", and the card opens the report.
TEST(HomeFlows, DetailPagesOpenedFromHomeShowTheAuditReportCard)
{
    TempLibrary lib;
    loadReferenceAssets();
    Plant live = makePlant(lib.storage(), "Acer rubrum");
    lib.storage().save(live, "create");
    Plant gone = makePlant(lib.storage(), "Betula nigra");
    lib.storage().save(gone, "create");
    lib.storage().erase(gone);
    // The folder is made first so that the report files written in the loop have a place to go.
    FileOps::makeDirectories(LibraryAudit::reportDir(lib.root()));
    // Reports are written for the live entry and the deleted one alike, under the entry's id. The
    // single finding is a missing value, which is why the card reads 0 conflicts, 1 missing value
    // and 0 photo candidates.
    for (const Plant& plant : {live, gone}) {
        LibraryAuditReport report;
        report.plantId = plant.id;
        report.latin = plant.latin;
        report.findings = {{7, QString(), "Moist soil", LibraryAudit::MissingValue, {}, {}}};
        FileOps::writeAtomic(LibraryAudit::reportFile(lib.root(), plant.id), json::compactUtf8(report.toJson()));
    }
    Home home(lib.storage(), {});
    home.resize(1280, 720);
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&home));
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    // Repeats the lookup until the card is there and visible, since it need not exist when the
    // page opens. It returns false on a timeout, so the caller decides how to fail.
    const auto cardShown = [&](QWidget* page) {
        return QTest::qWaitFor([&] {
            auto* card = page->findChild<QWidget*>("auditReportCardWidget");
            return card && card->isVisible();
        });
    };

    auto* list = home.findChild<QListView*>("libraryListView");
    QModelIndex row;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QModelIndexList found = list->model()->match(list->model()->index(0, 0), LibraryListModel::LatinRole,
                                                           "Acer rubrum", 1, Qt::MatchExactly);
        // value(0) gives an invalid index when nothing matched, so the wait simply tries again,
        // where operator[] on an empty list would not be allowed.
        row = found.value(0);
        return row.isValid();
    }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 2; }));
    QWidget* detail = home.pageStack()->top();
    ASSERT_TRUE(cardShown(detail));
    EXPECT_EQ(detail->findChild<QLabel*>("auditReportSubtitleLabel")->text(),
              "0 potential conflicts · 1 missing values · 0 photo candidates");
    QTest::mouseClick(detail->findChild<QWidget*>("auditReportCardWidget"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 3; }));
    EXPECT_EQ(home.pageStack()->top()->objectName(), "auditReportPage");
    // Closes the pages from the top down, the report and then the detail page, taking the depth
    // from 3 to 1. The detail page lies under the report, so its pointer is still good for the
    // second click.
    click(home.pageStack()->top(), "backButton");
    click(detail, "backButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 1; }));

    click(&home, "settingsNavButton");
    click(&home, "recentlyDeletedButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 2; }));
    QWidget* deleted = home.pageStack()->top();
    auto* tombstones = deleted->findChild<QListView*>("deletedEntriesListView");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tombstones->model()->rowCount() == 1; }));
    // In this list a click only selects; the separate open button below opens the page. In the
    // library list above, the click alone was enough.
    QTest::mouseClick(tombstones->viewport(), Qt::LeftButton, {},
                      tombstones->visualRect(tombstones->model()->index(0, 0)).center());
    click(deleted, "openDeletedButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.pageStack()->depth() == 3; }));
    EXPECT_TRUE(cardShown(home.pageStack()->top()));
}

// Ctrl+1 to Ctrl+4 choose the tabs in the navigation bar's order, and only while the home frame is on top.
TEST(HomeFrame, CtrlDigitsChooseTheTabs)
{
    TempLibrary lib;
    Home home(lib.storage(), {});
    home.resize(1280, 720);
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&home));
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    const struct {
        Qt::Key key;
        int tab;
        const char* title;
    } keys[] = {{Qt::Key_4, Home::SettingsTabIndex, "Settings"},
                {Qt::Key_2, Home::IdentifyTabIndex, "Identify a Plant"},
                {Qt::Key_3, Home::QuizTabIndex, "Quiz"},
                {Qt::Key_1, Home::LibraryTabIndex, "Plant Library"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.title);
        // The key goes to the focused widget, as from a real keyboard, and to the frame itself
        // when nothing has the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &home, k.key, Qt::ControlModifier);
        EXPECT_EQ(home.currentTab(), k.tab);
        EXPECT_EQ(pageTitle(&home), k.title);
        EXPECT_EQ(home.findChild<NavigationBar*>()->currentIndex(), k.tab);
    }
    // With a page over the frame the keys belong to that page.
    home.openRecentlyDeleted();
    ASSERT_EQ(home.pageStack()->depth(), 2);
    QTest::keyClick(home.pageStack()->top(), Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(home.currentTab(), Home::LibraryTabIndex);
}

// Starting an export or an import disables its buttons; the settings page stays where the user scrolled it,
// rather than jumping to wherever the keyboard would have gone next.
TEST(HomeFrame, SettingsKeepTheirPlaceWhenATransferStarts)
{
    TempLibrary lib;
    Plant p = makePlant(lib.storage(), "Cornus florida");
    lib.storage().save(p, "create");
    Home home(lib.storage(), {});
    home.resize(800, 600);
    home.show();
    QApplication::setActiveWindow(&home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    home.selectTab(Home::SettingsTabIndex);
    click(&home, "libraryExchangeHeaderButton");
    auto* scroll = home.findChild<QScrollArea*>("settingsTabScrollArea");
    ASSERT_NE(scroll, nullptr);
    auto* exportButton = home.findChild<QPushButton*>("exportBackupButton");
    // Lets the layout take in the click on the section header before scrolling, since the scroll
    // range depends on the height of the content.
    QApplication::processEvents();
    scroll->ensureWidgetVisible(exportButton, 0, 0);
    QApplication::processEvents();
    const int place = scroll->verticalScrollBar()->value();
    // The page must really be scrolled: at 0, a jump to the top could not be told from staying in
    // place.
    ASSERT_GT(place, 0);
    FileDialogs::clearQueues();
    // An empty answer stands for a cancelled save dialog, so the export ends without a file. The
    // queues are cleared first because they are shared by the process and could hold answers from
    // an earlier test.
    FileDialogs::queueNextSaveAnswer(std::nullopt);
    // The counter also runs across tests, so the wait below looks for an increase over this value.
    const int asked = FileDialogs::saveCount();
    QTest::mouseClick(exportButton, Qt::LeftButton);
    // Checked right after the click, with no events processed in between: the button has to be
    // disabled within the click itself.
    EXPECT_FALSE(exportButton->isEnabled());
    QApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), place);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileDialogs::saveCount() > asked && exportButton->isEnabled(); }, 10000));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), place);
    // Disabling a focused widget takes the focus away from it, so the button has to be given the
    // focus back when the transfer ends.
    EXPECT_EQ(QApplication::focusWidget(), exportButton);
}

// The import turns busy once its file dialog has answered, while that dialog's window is still in front:
// everything the busy home disables passes the remembered focus on inside an inactive window, and the
// settings page stays where it was when the window is active again.
TEST(HomeFrame, SettingsKeepTheirPlaceWhenAnImportStartsBehindItsFileDialog)
{
    TempLibrary lib;
    // The bundle comes from a second library, so the import has an entry that the first library
    // lacks.
    TempLibrary other;
    Plant p = makePlant(other.storage(), "Cornus florida");
    other.storage().save(p, "create");
    // Removes its folder when destroyed; declared at the level of the test, it keeps the bundle in
    // place while the import reads it.
    QTemporaryDir out;
    const QString bundle = out.path() + "/other.tarnwick.zip";
    SyncService(other.storage()).exportBundle(bundle);
    Home home(lib.storage(), {});
    home.resize(800, 600);
    home.show();
    QApplication::setActiveWindow(&home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }));
    home.selectTab(Home::SettingsTabIndex);
    click(&home, "libraryExchangeHeaderButton");
    auto* scroll = home.findChild<QScrollArea*>("settingsTabScrollArea");
    auto* importButton = home.findChild<QPushButton*>("importLibraryButton");
    QApplication::processEvents();
    scroll->ensureWidgetVisible(importButton, 0, 0);
    QApplication::processEvents();
    const int place = scroll->verticalScrollBar()->value();
    ASSERT_GT(place, 0);

    // Makes the import button the widget whose focus the home window remembers. Once another
    // window is active, disabling the button moves that remembered focus, which is the situation
    // under test.
    importButton->setFocus();
    auto* front = new QWidget; // the file dialog
    front->resize(300, 200);
    front->show();
    QApplication::setActiveWindow(front);
    ASSERT_TRUE(QTest::qWaitForWindowActive(front));
    FileDialogs::clearQueues();
    FileDialogs::queueNextOpenAnswer(bundle);
    // click() triggers the button directly, which suits a button whose window is behind another
    // one.
    importButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !importButton->isEnabled(); }));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), place);
    // The window has no parent to delete it, and it has to be gone before the home window is made
    // active again.
    delete front;
    QApplication::setActiveWindow(&home);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&home));
    QApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), place);
    // The review follows; cancelled, the page is still where it was and the buttons are back.
    QDialog* review = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                    review = d;
            return review != nullptr;
        },
        10000));
    // Cancelling the review ends the import; the button coming back afterwards shows that the busy
    // state is lifted on this way out too.
    review->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return importButton->isEnabled(); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), place);
}
