// The settings card's export and import flows and the review dialog, driven as a user would.
#include "exchange/bundle_reader.h"
#include "exchange/change_report.h"
#include "exchange/import_review_dialog.h"
#include "exchange/library_exchange_widget.h"
#include "exchange/sync_service.h"
#include "exchange_test_support.h"
#include "shell/home_page.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Searches the whole tree below `root` by object name and gives null when nothing matches. Most
// callers dereference the result at once; one test expects the null, as proof that a button was
// not made.
template <typename T> T* child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

// Asks for a visible dialog, so one that was answered but not yet deleted is not found again. Null
// means no review is up, which lets callers use this both as the condition of a wait and as a
// check that no review appeared.
ImportReviewDialog* openReviewDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ImportReviewDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// A home screen on the settings tab with the exchange section opened.
struct Screen {
    // Brings the screen to the state in which the card can be clicked. The order matters: the
    // library must have loaded before the tab is chosen, and the section header is clicked before
    // the card's widget is looked up.
    explicit Screen(PlantStorage& storage) : home(storage, {})
    {
        home.resize(1100, 800);
        home.show();
        // An EXPECT, because GoogleTest's ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }, 5000));
        home.selectTab(Home::SettingsTabIndex);
        QTest::mouseClick(child<QToolButton>(&home, "libraryExchangeHeaderButton"), Qt::LeftButton);
        widget = child<LibraryExchangeWidget>(&home, "libraryExchangeWidget");
    }
    // Clicks a card button and waits until its flow has ended.
    bool run(const char* button, const std::function<void()>& whileRunning = {})
    {
        // The spy is made before the click, so a flow that ends while the click is still being
        // handled is counted too.
        QSignalSpy finished(widget, &LibraryExchangeWidget::flowFinished);
        QTest::mouseClick(child<QPushButton>(&home, button), Qt::LeftButton);
        // Runs after the click has returned and before the wait. The callback may spin the event
        // loop itself; an end signalled meanwhile stays counted in the spy. An ASSERT that fails
        // in the callback leaves only the callback, and the wait below still runs.
        if (whileRunning)
            whileRunning();
        // False after ten seconds without an end, so callers wrap the call in ASSERT_TRUE.
        return QTest::qWaitFor([&] { return finished.count() > 0; }, 10000);
    }
    Home home;
    // Set by the constructor once the section is open; `run` listens to its flowFinished signal.
    LibraryExchangeWidget* widget = nullptr;
};

// Adds `count` entries with `photosEach` photographs each. The first picture argument varies with
// k and the third with i, so no two photographs are made from the same arguments.
void fill(PlantStorage& s, int count, int photosEach)
{
    for (int i = 0; i < count; ++i) {
        Plant p = makePlant(s, QStringLiteral("Plantus number%1").arg(i));
        s.save(p, "create");
        for (int k = 0; k < photosEach; ++k)
            s.addPhoto(p, "whole", pngBytes(4 + k, 4, 0x102030 + unsigned(i)), "png",
                       QStringLiteral("Credit %1").arg(k));
    }
}

} // namespace

TEST(ExchangeScreens, ExportSavesWhereChosenAndReportsOnlyRealOutcomes)
{
    loadReferenceAssets();
    // Queued answers are set through static calls and outlive a test; one left over would be taken
    // by the first dialog here.
    FileDialogs::clearQueues();
    TempLibrary lib;
    fill(lib.storage(), 3, 1);
    QTemporaryDir out;
    Screen screen(lib.storage());
    EXPECT_FALSE(child<QPushButton>(&screen.home, "exportBackupButton")->isHidden());

    // Cancelled: no file and no notice.
    const int notices = DialogHooks::noticeCount();
    // An empty optional stands for a user who closes the save dialog without choosing a place.
    FileDialogs::queueNextSaveAnswer(std::nullopt);
    ASSERT_TRUE(screen.run("exportBackupButton"));
    // The count is compared rather than the last text, because the last text would still be there
    // if nothing new was shown.
    EXPECT_EQ(DialogHooks::noticeCount(), notices);
    EXPECT_FALSE(screen.home.isBusy());
    // The name was offered before the answer came, so it can be checked after a cancelled export.
    EXPECT_EQ(FileDialogs::lastSuggestedName(),
              "Tarnwick-" + QDate::currentDate().toString("yyyy-MM-dd") + ".tarnwick.zip");

    // Saved: the notice comes once the verified file is in place.
    const QString target = out.path() + "/portfolio.tarnwick.zip";
    FileDialogs::queueNextSaveAnswer(target);
    // Nothing in this callback waits, so the busy state and the disabled import button must be in
    // force by the time the click returns.
    ASSERT_TRUE(screen.run("exportBackupButton", [&] {
        EXPECT_TRUE(screen.home.isBusy());
        EXPECT_FALSE(child<QPushButton>(&screen.home, "importLibraryButton")->isEnabled());
    }));
    EXPECT_EQ(DialogHooks::lastNotice(), "Export package prepared. Check the save location.");
    // Read back with the import's own reader, so the notice is checked against a package that can
    // really be imported.
    EXPECT_EQ(readBundle(target).plants.size(), 3);
    EXPECT_TRUE(child<QPushButton>(&screen.home, "importLibraryButton")->isEnabled());

    // A missing photograph is refused before the save dialog is even shown.
    const Photo photo = lib.storage().everyPhoto().first();
    // Only the file goes; its record stays in the database, which is the state the export has to
    // notice.
    QFile::remove(lib.storage().photoFile(photo));
    const int saves = FileDialogs::saveCount();
    ASSERT_TRUE(screen.run("exportBackupButton"));
    // An unchanged count shows that the save dialog was not opened. No answer was queued for it
    // either.
    EXPECT_EQ(FileDialogs::saveCount(), saves);
    // The notice is built in layers: the flow's "Export error: ", the error kind's "Bad state: ",
    // then the text of the export check with the entry's identifier.
    EXPECT_EQ(DialogHooks::lastNotice(), "Export error: Bad state: Cannot export: whole photo for " + photo.plantId +
                                             " is missing. Restore or replace it before syncing.");
    EXPECT_FALSE(screen.home.isBusy());
}

// The package carries the student's name for an instructor's class table: the one remembered for the
// portfolio's cover, cleaned. Without one the export asks nothing and the package names no one.
TEST(ExchangeScreens, AnExportCarriesTheNameRememberedForThePortfolioCover)
{
    loadReferenceAssets();
    FileDialogs::clearQueues();
    DialogHooks::clear();
    QTemporaryDir out;
    TempLibrary lib;
    fill(lib.storage(), 1, 1);
    Screen screen(lib.storage());

    // The first export runs before any name has been stored, and must still succeed without a
    // question.
    const QString unnamed = out.path() + "/unnamed.tarnwick.zip";
    FileDialogs::queueNextSaveAnswer(unnamed);
    ASSERT_TRUE(screen.run("exportBackupButton"));
    EXPECT_EQ(DialogHooks::lastNotice(), "Export package prepared. Check the save location.");
    EXPECT_EQ(readBundle(unnamed).studentName, QString());

    // Stored after the screen was built, so the export has to read the setting when it runs. The
    // text has two leading, three inner and one trailing space; the package must carry it trimmed,
    // with a single space inside.
    lib.storage().putSetting("portfolio_student_name", QStringLiteral("  Zoë   Ångström "));
    const QString named = out.path() + "/named.tarnwick.zip";
    FileDialogs::queueNextSaveAnswer(named);
    ASSERT_TRUE(screen.run("exportBackupButton"));
    EXPECT_EQ(readBundle(named).studentName, QStringLiteral("Zoë Ångström"));
    EXPECT_EQ(readBundle(named).plants.size(), 1);
}

TEST(ExchangeScreens, ImportReviewsChangesAndAppliesOnlyWhatTheUserChose)
{
    loadReferenceAssets();
    FileDialogs::clearQueues();
    QTemporaryDir out;
    TempLibrary libA, libB;
    fill(libA.storage(), 3, 1);
    const QString bundle = out.path() + "/a.tarnwick.zip";
    // Made directly through the service, since only the import side goes through the screen in
    // this test.
    SyncService(libA.storage()).exportBundle(bundle);

    Screen screen(libB.storage());
    // Only additions: the dialog needs no choice.
    FileDialogs::queueNextOpenAnswer(bundle);
    ASSERT_TRUE(screen.run("importLibraryButton", [&] {
        // The package is read before the review appears, so the dialog is not there yet when the
        // click returns.
        ASSERT_TRUE(QTest::qWaitFor([] { return openReviewDialog() != nullptr; }, 5000));
        ImportReviewDialog* dialog = openReviewDialog();
        EXPECT_EQ(child<QLabel>(dialog, "reviewSummaryLabel")->text(),
                  "3 new shared records · 0 local-only records · 0 changed records · 3 shared photo references.");
        // With no changed record there is nothing to decide in bulk, and the button is absent
        // rather than disabled.
        EXPECT_EQ(child<QPushButton>(dialog, "useSharedForAllButton"), nullptr);
        EXPECT_TRUE(screen.home.isBusy());
        QTest::mouseClick(child<QPushButton>(dialog, "importSelectedButton"), Qt::LeftButton);
    }));
    EXPECT_EQ(DialogHooks::lastNotice(), "Synchronized 3 plant records.");
    // The home screen's own list may be refreshed after the flow has ended, hence a second wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.home.plants().size() == 3; }, 5000));

    // A changes two entries; B reviews them, takes one and keeps the other.
    QList<Plant> plants = libA.storage().allPlants();
    // Two of the three entries are edited; the third stays equal on both sides and must not be
    // counted as a change.
    for (int i = 0; i < 2; ++i) {
        plants[i].setField(5, QStringLiteral("Edited on A"));
        libA.storage().save(plants[i], "edit");
    }
    const QString second = out.path() + "/a2.tarnwick.zip";
    SyncService(libA.storage()).exportBundle(second);
    FileDialogs::queueNextOpenAnswer(second);
    ASSERT_TRUE(screen.run("importLibraryButton", [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return openReviewDialog() != nullptr; }, 5000));
        ImportReviewDialog* dialog = openReviewDialog();
        // Checks the list model's consistency while the clicks below change it. In Warning mode a
        // broken rule is logged and does not abort the run.
        QAbstractItemModelTester tester(dialog->list()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
        auto* import = child<QPushButton>(dialog, "importSelectedButton");
        // The import button stays disabled until every change has an answer: at 0 of 2 here, still
        // at 1 of 2 below, and enabled at 2 of 2.
        EXPECT_FALSE(import->isEnabled());
        ASSERT_EQ(dialog->changeCount(), 2);
        // The choices are parts of a list row, not buttons of their own, so the click goes to the
        // viewport at the centre of the rectangle the dialog reports for row 0.
        QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {},
                          dialog->choiceRect(0, ImportReviewDialog::Choice::Shared).center());
        EXPECT_EQ(dialog->choice(0), ImportReviewDialog::Choice::Shared);
        EXPECT_FALSE(import->isEnabled());
        QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {},
                          dialog->choiceRect(1, ImportReviewDialog::Choice::Keep).center());
        EXPECT_EQ(child<QLabel>(dialog, "reviewProgressLabel")->text(), "2 of 2 changed records decided.");
        ASSERT_TRUE(import->isEnabled());
        QTest::mouseClick(import, Qt::LeftButton);
    }));
    // The record that was kept is not counted, nor is the unchanged one, and the noun turns
    // singular.
    EXPECT_EQ(DialogHooks::lastNotice(), "Synchronized 1 plant record.");
    int edited = 0;
    // Each comparison adds 0 or 1, so the sum is the number of B's entries that took A's text.
    for (const Plant& p : libB.storage().allPlants())
        edited += p.field(5) == "Edited on A";
    EXPECT_EQ(edited, 1);

    // Cancel changes nothing; a file that is not a bundle says so.
    const LibraryState before = libraryState(libB.storage());
    // The same package again: B kept its own version of one entry, so there is still a difference
    // to review.
    FileDialogs::queueNextOpenAnswer(second);
    ASSERT_TRUE(screen.run("importLibraryButton", [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return openReviewDialog() != nullptr; }, 5000));
        QTest::mouseClick(child<QPushButton>(openReviewDialog(), "reviewCancelButton"), Qt::LeftButton);
    }));
    // The state includes audit rows, so a cancelled import may not even leave a trace in the log.
    EXPECT_EQ(libraryState(libB.storage()), before);
    const QString junk = out.path() + "/notes.zip";
    // The name ends in .zip but the content is plain text, so the refusal has to come from reading
    // the file.
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("these are notes, not an archive");
    f.close();
    FileDialogs::queueNextOpenAnswer(junk);
    // No callback is needed: the flow fails while reading and ends without a review.
    ASSERT_TRUE(screen.run("importLibraryButton"));
    EXPECT_EQ(DialogHooks::lastNotice(), "Import error: Format error: The file is not a readable ZIP archive.");
    EXPECT_EQ(libraryState(libB.storage()), before);
    EXPECT_FALSE(screen.home.isBusy());
}

TEST(ExchangeScreens, ReviewDialogChoosesForThousandsOfChangesAtOnce)
{
    ImportPreview preview;
    // Identifiers follow the row numbers, id0 to id1999, so that row 1999 can be matched with
    // "id1999" at the end.
    for (int i = 0; i < 2000; ++i) {
        Plant p = bundlePlant(QStringLiteral("id%1").arg(i), QStringLiteral("Plant %1").arg(i));
        preview.plants.append(p);
        preview.changes.append({p.id, p.latin, {{"Common name", "old", "new"}}});
    }
    for (int i = 0; i < 45; ++i) {
        preview.newPlants.append(bundlePlant(QStringLiteral("n%1").arg(i), QStringLiteral("New plant %1").arg(i)));
        // The count is a field of its own beside the list, so a preview made by hand has to keep
        // the two in step.
        ++preview.additions;
    }
    QWidget window;
    window.resize(1000, 900);
    window.show();
    std::optional<QSet<QString>> result;
    // Needed beside `result`, because an empty optional is both its starting value and the answer
    // of a cancelled review.
    bool answered = false;
    ImportReviewDialog::review(&window, preview, [&](std::optional<QSet<QString>> r) {
        result = std::move(r);
        answered = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([] { return openReviewDialog() != nullptr; }, 5000));
    ImportReviewDialog* dialog = openReviewDialog();
    // The dialog keeps this height in a window 900 high, however many records it lists.
    EXPECT_EQ(dialog->height(), 540);
    auto* import = child<QPushButton>(dialog, "importSelectedButton");
    QTest::mouseClick(child<QPushButton>(dialog, "keepDeviceForAllButton"), Qt::LeftButton);
    // Keeping everything is a full set of decisions that approves nothing; the next click on the
    // other bulk button must override all of them.
    EXPECT_TRUE(dialog->approved().isEmpty());
    QTest::mouseClick(child<QPushButton>(dialog, "useSharedForAllButton"), Qt::LeftButton);
    EXPECT_EQ(dialog->approved().size(), 2000);
    // The keyboard chooses for the current card too.
    dialog->list()->setFocus();
    // The last row of the model has to be the last change, which the check of choice 1999 relies
    // on.
    dialog->list()->setCurrentIndex(dialog->list()->model()->index(dialog->list()->model()->rowCount() - 1, 0));
    QTest::keyClick(dialog->list(), Qt::Key_K);
    EXPECT_EQ(dialog->choice(1999), ImportReviewDialog::Choice::Keep);
    QTest::mouseClick(import, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    ASSERT_TRUE(result.has_value());
    // 2000 approved in bulk, less the one taken back with the K key.
    EXPECT_EQ(result->size(), 1999);
    EXPECT_FALSE(result->contains("id1999"));
}

TEST(ExchangeScreens, EscapeCancelsTheReviewAndAClickOutsideDoesNot)
{
    ImportPreview preview;
    preview.changes.append({"id1", "Acer rubrum", {{"Common name", "Red maple", "Swamp maple"}}});
    QWidget window;
    window.resize(900, 700);
    window.show();
    int answers = 0;
    // Starts with a value, so an empty optional at the end can only have come from the callback.
    std::optional<QSet<QString>> result = QSet<QString>{"unset"};
    ImportReviewDialog::review(&window, preview, [&](std::optional<QSet<QString>> r) {
        result = std::move(r);
        ++answers;
    });
    ASSERT_TRUE(QTest::qWaitFor([] { return openReviewDialog() != nullptr; }, 5000));
    // A point near the window's corner, outside the dialog. The review must stay open and
    // unanswered.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_NE(openReviewDialog(), nullptr);
    EXPECT_EQ(answers, 0);
    QTest::keyClick(openReviewDialog(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }, 5000));
    // Cancelling gives no set at all, which differs from an empty set, the answer of a user who
    // keeps every record.
    EXPECT_FALSE(result.has_value());
}

// At 800 × 600 the records get most of the dialog; a single change is counted as one record; each
// difference is named once, a photograph by its category rather than its identifier; and the keys
// that choose are written where the user reads them and work without a click first.
TEST(ExchangeScreens, ReviewDialogAtEightHundredBySixHundredShowsItsRecordsNamesAndKeys)
{
    loadReferenceAssets();
    Plant local = bundlePlant("id1", "Acer rubrum");
    local.setField(4, "Red maple");
    // Copied before the edit, so the two versions differ in field 4 alone.
    Plant incoming = local;
    incoming.setField(4, "Swamp maple");
    Photo mine;
    mine.id = "c93164a6d1e2f3a4b5c6d7e8f9a0b1c2";
    mine.plantId = local.id;
    mine.category = "whole";
    mine.fileName = "a.jpg";
    mine.updatedAt = 1;
    Photo theirs = mine;
    // Same identifier, file and category; the later time alone must make the photograph count as a
    // difference.
    theirs.updatedAt = 2;
    ImportPreview preview;
    preview.plants.append(incoming);
    preview.changes.append(
        {incoming.id, incoming.latin, describeChanges(local, incoming, {{mine.id, mine}}, {{theirs.id, theirs}})});
    QStringList labels;
    for (const FieldDifference& d : preview.changes.first().differences)
        labels.append(d.label);
    // Fields come before photographs, and the category "whole" appears under its readable title.
    EXPECT_EQ(labels, QStringList({"Common name", "Photo: Whole plant"}));

    QWidget window;
    window.resize(800, 600);
    window.show();
    ImportReviewDialog::review(&window, preview, [](std::optional<QSet<QString>>) {});
    ASSERT_TRUE(QTest::qWaitFor([] { return openReviewDialog() != nullptr; }, 5000));
    ImportReviewDialog* dialog = openReviewDialog();
    EXPECT_EQ(child<QLabel>(dialog, "reviewSummaryLabel")->text(),
              "0 new shared records · 0 local-only records · 1 changed record · 0 shared photo references.");
    EXPECT_EQ(child<QLabel>(dialog, "reviewProgressLabel")->text(), "0 of 1 changed record decided.");
    EXPECT_GE(dialog->list()->height(), 280);
    auto* keys = child<QLabel>(dialog, "reviewKeysHintLabel");
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(keys->isVisible());
    EXPECT_TRUE(keys->text().contains("S use shared version") && keys->text().contains("K keep this device"));
    EXPECT_TRUE(child<QPushButton>(dialog, "useSharedForAllButton")->toolTip().contains("press S"));
    // No click first: the first change is the current record.
    QTest::keyClick(dialog->list(), Qt::Key_S);
    EXPECT_EQ(dialog->choice(0), ImportReviewDialog::Choice::Shared);
    EXPECT_EQ(child<QLabel>(dialog, "reviewProgressLabel")->text(), "1 of 1 changed record decided.");
    dialog->reject();
}

// "Export / backup" of a library one package cannot hold offers the split export, and once accepted
// writes every package and names each in its notice; declining writes nothing.
TEST(ExchangeScreens, ExportOffersSeveralPackagesForALibraryOnePackageCannotHold)
{
    loadReferenceAssets();
    FileDialogs::clearQueues();
    DialogHooks::clear();
    TempLibrary lib;
    fill(lib.storage(), 6, 2);
    qint64 largestEntry = 0;
    for (const Plant& p : lib.storage().allPlants(true)) {
        qint64 entry = 0;
        for (const Photo& photo : lib.storage().photos(p.id))
            entry += QFileInfo(lib.storage().photoFile(photo)).size();
        largestEntry = std::max(largestEntry, entry);
    }
    // Twice the largest entry: any entry fits into a package whole, and six entries of nearly
    // equal size go two by two into three packages. Declared before the screen, so the lowered
    // limit outlasts it.
    const SyncServiceTestAccess smallPackages(largestEntry * 2);
    QTemporaryDir out;
    Screen screen(lib.storage());
    auto offer = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "confirmDialog" && w->isVisible())
                return w;
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires.
        return static_cast<QWidget*>(nullptr);
    };

    // Declined: no save dialog, no file.
    const int saves = FileDialogs::saveCount();
    ASSERT_TRUE(screen.run("exportBackupButton", [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return offer() != nullptr; }, 5000));
        EXPECT_TRUE(child<QLabel>(offer(), "confirmMessageLabel")->text().contains("exported as 3 packages"));
        QTest::mouseClick(child<QPushButton>(offer(), "confirmCancelButton"), Qt::LeftButton);
    }));
    // The offer comes before the save dialog, so declining it leaves the count unchanged.
    EXPECT_EQ(FileDialogs::saveCount(), saves);
    EXPECT_TRUE(QDir(out.path()).isEmpty());

    // Accepted: three packages, each named in the notice, each naming the student.
    FileDialogs::queueNextSaveAnswer(out.path() + "/portfolio.tarnwick.zip");
    lib.storage().putSetting("portfolio_student_name", QStringLiteral("Ana Lima"));
    ASSERT_TRUE(screen.run("exportBackupButton", [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return offer() != nullptr; }, 5000));
        auto* accept = child<QPushButton>(offer(), "confirmAcceptButton");
        EXPECT_EQ(accept->text(), "Export 3 packages");
        QTest::mouseClick(accept, Qt::LeftButton);
    }));
    // Hidden files are listed too, so a temporary file left behind would break the comparison.
    const QStringList files = QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // The part number goes before the whole ".tarnwick.zip" ending, and no file with the chosen
    // name itself is written.
    EXPECT_EQ(files, QStringList({"portfolio-1-of-3.tarnwick.zip", "portfolio-2-of-3.tarnwick.zip",
                                  "portfolio-3-of-3.tarnwick.zip"}));
    EXPECT_EQ(DialogHooks::lastNotice(),
              QStringLiteral("3 export packages prepared in %1: %2. Import each of them on the other device.")
                  .arg(QDir::toNativeSeparators(out.path()), files.join(", ")));
    int plants = 0;
    for (const QString& file : files) {
        const BundleContents part = readBundle(out.path() + "/" + file);
        plants += int(part.plants.size());
        EXPECT_EQ(part.studentName, QStringLiteral("Ana Lima")) << file.toStdString();
    }
    EXPECT_EQ(plants, 6);
    EXPECT_FALSE(screen.home.isBusy());
}

// The room the backup and the staged photographs need is asked about before the review: the user is
// never asked to decide records for an import that cannot be made.
TEST(ExchangeScreens, AnImportTheDriveHasNoRoomForIsRefusedBeforeTheReview)
{
    loadReferenceAssets();
    FileDialogs::clearQueues();
    QTemporaryDir out;
    TempLibrary libA, libB;
    fill(libA.storage(), 2, 1);
    const QString bundle = out.path() + "/a.tarnwick.zip";
    SyncService(libA.storage()).exportBundle(bundle);
    // Installed after A's export, so it bears on the import alone. Whatever path is asked about,
    // 4096 bytes are reported free.
    const SyncServiceTestAccess fullDrive(-1, [](const QString&) { return qint64(4096); });
    Screen screen(libB.storage());
    const LibraryState before = libraryState(libB.storage());
    FileDialogs::queueNextOpenAnswer(bundle);
    // The flow ends by itself: no review waits for the user.
    ASSERT_TRUE(screen.run("importLibraryButton"));
    EXPECT_EQ(openReviewDialog(), nullptr);
    // Only the beginning is compared; the rest of the message is left open.
    EXPECT_TRUE(DialogHooks::lastNotice().startsWith(
        "Import error: Bad state: There is not enough room on the library's drive to import"))
        << DialogHooks::lastNotice().toStdString();
    EXPECT_EQ(libraryState(libB.storage()), before);
    // The library state leaves out backups/, so that directory needs its own check: the refusal
    // must come before the backup is begun.
    EXPECT_FALSE(QFileInfo::exists(libB.storage().root() + "/backups"));
}
