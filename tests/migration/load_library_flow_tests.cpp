// "Load Library from USB" driven as a user drives it, on the home screen over a real library: the
// settings entry, the folder picker's answer, the progress dialog and its Cancel, the confirmation
// with the verified counts, the blocked notice, and the end of the application after activation.
#include "core/file_tree.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"
#include "migration/load_library_entry_widget.h"
#include "shell/home.h"
#include "shell/module_main.h"
#include "shell/startup_sequence.h"
#include "shell/tarnwick_app.h"
#include "source_library.h"
#include "storage/storage.h"
#include "support/test_support.h"
#include "tree_snapshot.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

// Null means either that no such window exists or that it is hidden, so a dialog that was closed
// but not yet deleted counts as gone.
QWidget* shownDialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}

// Lists folders only, so a plain file with a matching name is not counted. An empty list is how
// the tests prove that a prepared copy was removed.
QStringList transactions(const QString& appDir)
{
    return QDir(appDir).entryList({"QEL_StandaloneMigration_*"}, QDir::Dirs | QDir::Hidden);
}

// The folder of the executable: a temporary folder, or a small drive of its own mounted there.
struct AppFolder {
    QTemporaryDir dir;
    bool mounted = false;
    QString appDir() const { return dir.path(); }
    QString root() const { return dir.path() + "/Library"; }
    // Mounts a tmpfs of `bytes` over the (empty) folder; false without the permission to.
    bool mount(qint64 bytes)
    {
        // A drive of qint64(48) << 20 bytes gives the option "size=50331648". When the mount
        // fails, the plain temporary folder stays in use and mounted remains false.
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
        return mounted;
    }
    // This body runs before the member dir is destroyed, so the drive is detached before
    // QTemporaryDir deletes the folder it was mounted on. MNT_DETACH lets the unmount succeed even
    // if a file there is still open.
    ~AppFolder()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
};

// The application over Library/ in a temporary folder, with a USB library beside it at usb/.
struct Flow {
    AppFolder lib;
    std::unique_ptr<TarnwickApp> app;
    // -1 means that the application has not been told to end; the tests see 0 after a successful
    // activation and 1 after a failed one.
    int exitCode = -1;
    QString stepAtExit; // what the progress dialog showed when the application was told to end
    QMap<QString, QString> before;

    // `driveBytes` > 0 puts the executable's folder on a drive of that size (skipped without the
    // permission to mount one).
    explicit Flow(bool withSource = true, qint64 driveBytes = 0)
    {
        // Leaves app null when the drive cannot be mounted, so a test that asks for one must check
        // lib.mounted before using the other helpers. With driveBytes at 0 no mount is attempted.
        if (driveBytes > 0 && !lib.mount(driveBytes))
            return;
        loadReferenceAssets();
        // The active library has a single plant that the USB library lacks, so the plant names
        // alone tell which of the two a later start has opened.
        sourcelib::Spec active;
        active.plants = {"Cornus florida"};
        active.photos = {{"Cornus florida", "whole", "cornus.png", 10}};
        sourcelib::build(lib.root(), active);
        if (withSource)
            sourcelib::build(usb() + "/Library");
        // Taken before the storage opens, so it records the library as built and not as the
        // running application holds it.
        before = treeSnapshot(lib.root());
        auto storage = std::make_unique<PlantStorage>(lib.root());
        storage->open();
        app = std::make_unique<TarnwickApp>(std::move(storage));
        app->resize(1000, 760);
        app->show();
        app->home()->selectTab(Home::SettingsTabIndex);
        // Records the exit code instead of ending the test process, which lets a test go on
        // inspecting the application afterwards. The handler captures this Flow, so it has to be
        // replaced before the Flow is gone.
        LoadLibraryEntryWidget::setExitHandlerForTesting([this](int code) {
            exitCode = code;
            if (QWidget* d = shownDialog("migrationProgressDialog"))
                stepAtExit = d->findChild<QLabel*>("migrationStepLabel")->text();
        });
        // Notices and queued picker answers are shared between tests, so leftovers of an earlier
        // one are dropped here.
        DialogHooks::clear();
        FileDialogs::clearQueues();
    }
    // The application goes first, while its folder still exists: lib is destroyed after this body
    // and then unmounts or deletes that folder. Resetting app is harmless when the constructor
    // returned early and left it null.
    ~Flow()
    {
        app.reset();
        LoadLibraryEntryWidget::setExitHandlerForTesting({});
        FileDialogs::clearQueues();
    }
    QString usb() const { return lib.appDir() + "/usb"; }
    QAbstractButton* entry() const { return app->findChild<QAbstractButton*>("loadLibraryButton"); }
    // The answer must be queued before the click, because the click is what opens the picker that
    // takes it.
    void pick(const QUrl& url)
    {
        FileDialogs::queueNextFolderAnswer(url);
        QTest::mouseClick(entry(), Qt::LeftButton);
    }
    bool busyShown() const { return app->findChild<QWidget*>("homeBusyIndicator")->isVisible(); }
    // The end of an activation as the user sees it: the step and detail texts, then "Close Sorrelane".
    bool activationEnded() const
    {
        QWidget* d = shownDialog("migrationProgressDialog");
        return d && d->findChild<QPushButton*>("migrationCloseButton")->isVisible();
    }
    // Gives an empty text when the dialog is not on screen, so a comparison fails with a readable
    // message instead of dereferencing null.
    QString progressText(const char* label) const
    {
        QWidget* d = shownDialog("migrationProgressDialog");
        return d ? d->findChild<QLabel*>(label)->text() : QString();
    }
    // Needs the dialog on screen, since the lookup is not checked; call it after activationEnded()
    // has returned true.
    void closeAfterActivation() const
    {
        QTest::mouseClick(shownDialog("migrationProgressDialog")->findChild<QPushButton*>("migrationCloseButton"),
                          Qt::LeftButton);
    }
    // Also true before a load has begun. The wait works because the click marks the home screen
    // busy before it returns, so the condition turns true again once the run is over.
    bool settled() const { return !app->home()->isBusy() && entry()->isEnabled(); }
};

} // namespace

// Follows one load from the picker to the restart: the copy is prepared, the question is answered,
// the folders are swapped, the user closes the window, and a new startup over the same folder must
// open the USB library.
TEST(LoadLibraryFlow, PickConfirmActivateAndTheNextStartOpensTheMigratedLibrary)
{
    Flow flow;
    ASSERT_NE(flow.entry(), nullptr);
    EXPECT_EQ(flow.entry()->text(), "Load Library from USB");
    EXPECT_EQ(flow.app->findChild<QLabel*>("loadLibrarySubtitleLabel")->text(),
              "Copy and verify the USB library, then safely activate it on this device. The original USB library "
              "and previous library on this computer are retained.");
    // Taken before the pick, so the comparison at the end covers the whole load and shows that the
    // USB folder was left unchanged.
    const auto sourceBefore = treeSnapshot(flow.usb());
    flow.pick(QUrl::fromLocalFile(flow.usb())); // the drive root
    // Checked without running the event loop, so the screen must be locked by the time the click
    // returns; otherwise a second click could start another load.
    EXPECT_TRUE(flow.app->home()->isBusy());
    EXPECT_FALSE(flow.entry()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([] { return shownDialog("loadLibraryConfirmDialog") != nullptr; }, 20000));
    QWidget* dialog = shownDialog("loadLibraryConfirmDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("loadLibraryConfirmTitleLabel")->text(), "Load Existing Plant Library?");
    const QString body = dialog->findChild<QLabel*>("loadLibraryConfirmBodyLabel")->text();
    // The line break at the end of each text pins the whole number: without it "Photographs: 5"
    // would also match 50. The three plants include the deleted one that the restarted library
    // lists below.
    for (const char* line : {"Plants (including deleted records): 3\n", "Photographs: 5\n",
                             "Photo order/primary records: 5\n", "External audit reports: 1\n",
                             "Instructor grading marks: 2\n", "Settings: 1\n", "Additional preserved files: 7\n"})
        EXPECT_TRUE(body.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(body.startsWith("The selected USB library has been copied and verified."));
    // The transaction folder exists before the user accepts, because the verified copy is already
    // in it. Its name is chosen at run time, so the expected backup path is built from what is
    // found on disk.
    const QStringList prepared = transactions(flow.lib.appDir());
    ASSERT_EQ(prepared.size(), 1);
    const QString backup = QDir::toNativeSeparators(flow.lib.appDir() + u'/' + prepared[0] + "/previous");
    EXPECT_TRUE(body.endsWith("\n\nThe current library on this computer will be retained as a recoverable backup in " +
                              backup +
                              ". Sorrelane will close after activation. Reopen the application to use the loaded "
                              "library."))
        << body.toStdString();
    EXPECT_FALSE(body.contains("QEL will") || body.contains("phone"));
    // The question replaces the progress dialog, but the home screen stays busy while it is open.
    EXPECT_TRUE(flow.busyShown());
    EXPECT_EQ(shownDialog("migrationProgressDialog"), nullptr);

    QTest::mouseClick(dialog->findChild<QPushButton*>("loadLibraryAcceptButton"), Qt::LeftButton);
    // The user reads where the previous library is kept before the application ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.activationEnded(); }, 10000));
    // The swap is complete here, yet the application has not been told to end; that comes with the
    // close button, which yields code 0.
    EXPECT_EQ(flow.exitCode, -1);
    EXPECT_EQ(flow.progressText("migrationStepLabel"), "The USB library is now the library on this computer.");
    EXPECT_EQ(flow.progressText("migrationDetailLabel"), "The previous library is kept as a recoverable backup in " +
                                                             backup + ". Reopen Sorrelane to use the loaded library.");
    flow.closeAfterActivation();
    EXPECT_EQ(flow.exitCode, 0);
    // The handler only recorded the code, so the application object is still alive and can be
    // asked whether its database was closed.
    EXPECT_FALSE(flow.app->storage().databaseOpen());
    EXPECT_EQ(treeSnapshot(flow.usb()), sourceBefore);
    const QStringList txs = transactions(flow.lib.appDir());
    ASSERT_EQ(txs.size(), 1);
    // The former library must have moved as a whole: its tree under previous/ equals the snapshot
    // taken when it was built.
    EXPECT_EQ(treeSnapshot(flow.lib.appDir() + u'/' + txs[0] + "/previous"), flow.before);

    // The old application is destroyed first, so that the startup below is the only user of the
    // folder.
    flow.app.reset();
    setExecutableDirectoryForTesting(flow.lib.appDir());
    StartupOutcome next = runStartupSequence();
    // Reset before the assertion that follows, because a failing ASSERT returns at once and would
    // leave the setting in place for later tests.
    setExecutableDirectoryForTesting(QString());
    ASSERT_FALSE(next.blocked()) << next.decision.message.toStdString();
    QStringList names;
    // Passing true includes deleted entries, and the list is sorted so that the check does not
    // depend on the storage's order. Finding these names and not "Cornus florida" shows that the
    // USB library is now the active one.
    for (const Plant& plant : next.storage->allPlants(true))
        names.append(plant.latin);
    names.sort();
    EXPECT_EQ(names, QStringList({"Acer rubrum", "Deleted entry", "Ilex opaca"}));
    EXPECT_EQ(next.storage->everyPhoto().size(), 5);
    next.storage->close();
}

// Declining the question has to undo the preparation: the transaction folder disappears, the
// library stays open and unchanged, and the application keeps running. It also picks the Library
// folder itself where the previous test picked the drive root.
TEST(LoadLibraryFlow, CancellingTheConfirmationLeavesNothingBehind)
{
    Flow flow;
    flow.pick(QUrl::fromLocalFile(flow.usb() + "/Library")); // the Library folder itself
    ASSERT_TRUE(QTest::qWaitFor([] { return shownDialog("loadLibraryConfirmDialog") != nullptr; }, 20000));
    QTest::mouseClick(shownDialog("loadLibraryConfirmDialog")->findChild<QPushButton*>("loadLibraryCancelButton"),
                      Qt::LeftButton);
    // The removal of the prepared copy says what it is doing, and nothing can be pressed meanwhile.
    QWidget* removing = shownDialog("migrationProgressDialog");
    // Looked up right after the click, with no wait between, so the dialog must already be visible
    // when the click returns.
    ASSERT_NE(removing, nullptr);
    EXPECT_EQ(removing->findChild<QLabel*>("migrationStepLabel")->text(), "Removing the prepared copy…");
    EXPECT_FALSE(removing->findChild<QPushButton*>("migrationCancelButton")->isEnabled());
    EXPECT_FALSE(removing->findChild<QPushButton*>("migrationCloseButton")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.settled(); }, 10000));
    // Waited for separately, because settled() looks at the busy state and the button but not at
    // this dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownDialog("migrationProgressDialog") == nullptr; }, 5000));
    EXPECT_EQ(transactions(flow.lib.appDir()), QStringList());
    EXPECT_TRUE(flow.app->storage().databaseOpen());
    EXPECT_EQ(treeSnapshot(flow.lib.root()), flow.before);
    EXPECT_FALSE(flow.busyShown());
    EXPECT_EQ(flow.exitCode, -1);
}

TEST(LoadLibraryFlow, CancelDuringTheCopyStopsAndDeletesTheTransaction)
{
    Flow flow;
    {
        // Large enough that the copy is still running when Cancel is pressed.
        QFile big(flow.usb() + "/Library/notes/field-recording.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Writes 768 blocks of 1 MiB, 805306368 bytes in total. The surrounding scope closes the
        // file, so its full content is on disk before the load starts.
        const QByteArray block(1 << 20, 'r');
        for (int i = 0; i < 768; ++i)
            big.write(block);
    }
    flow.pick(QUrl::fromLocalFile(flow.usb()));
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            // The detail text stays empty until progress is reported, so waiting for it makes
            // Cancel land during the work and not before it has begun.
            QWidget* d = shownDialog("migrationProgressDialog");
            return d && !d->findChild<QLabel*>("migrationDetailLabel")->text().isEmpty();
        },
        20000));
    QWidget* progress = shownDialog("migrationProgressDialog");
    EXPECT_TRUE(progress->findChild<QLabel*>("migrationStepLabel")->text().endsWith("…"));
    EXPECT_TRUE(progress->findChild<QLabel*>("migrationDetailLabel")->text().contains(" files · "));
    QTest::mouseClick(progress->findChild<QPushButton*>("migrationCancelButton"), Qt::LeftButton);
    // The wait covers both stopping the copy and deleting what was already copied; the screen is
    // released after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.settled(); }, 30000));
    EXPECT_EQ(DialogHooks::lastNotice(), "Loading the USB library was cancelled. Nothing was changed.");
    EXPECT_EQ(shownDialog("migrationProgressDialog"), nullptr);
    // A cancelled run must not go on to ask for confirmation.
    EXPECT_EQ(shownDialog("loadLibraryConfirmDialog"), nullptr);
    EXPECT_EQ(transactions(flow.lib.appDir()), QStringList());
    EXPECT_TRUE(flow.app->storage().databaseOpen());
}

// The cases share one Flow, so each pick also proves that the refusal before it gave the button
// back.
TEST(LoadLibraryFlow, RefusalsShowTheBlockedNoticeAndLeaveNoTransaction)
{
    Flow flow;
    // Opened and closed without writing: an empty plants.sqlite-wal beside the database is enough
    // for the last case to be refused as a source still in use.
    QFile wal(flow.usb() + "/Library/plants.sqlite-wal");
    ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
    wal.close();
    const struct {
        QUrl url;
        const char* notice;
    } cases[] = {
        {QUrl::fromLocalFile(flow.usb() + "/Library/photos"),
         "Existing library load blocked: Bad state: Select the USB drive root containing Library/plants.sqlite, or "
         "select the Library folder itself."},
        {QUrl("content://com.android.externalstorage.documents/tree/primary"),
         "Existing library load blocked: Bad state: Windows directory picker returned an unsupported URI scheme: "
         "content."},
        {QUrl::fromLocalFile(flow.lib.appDir()),
         "Existing library load blocked: Bad state: The selected folder is already the active library."},
        {QUrl::fromLocalFile(flow.usb()),
         "Existing library load blocked: Bad state: Close the source application before migrating."},
    };
    // The cases are, in order, a folder without plants.sqlite, an address that is not a local
    // file, the application's own folder (whose Library/ is the active library), and the USB
    // library with the file created above.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        // Counting notices tells a new one from the text left by the previous case, which
        // lastNotice() would still return.
        const int shown = DialogHooks::noticeCount();
        flow.pick(c.url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return DialogHooks::noticeCount() > shown && flow.settled(); }, 20000));
        EXPECT_EQ(DialogHooks::lastNotice(), c.notice);
        EXPECT_EQ(transactions(flow.lib.appDir()), QStringList());
        EXPECT_EQ(treeSnapshot(flow.lib.root()), flow.before);
    }
}

// No USB library is built, since no folder is ever picked. Setting the busy state by hand stands
// in for another transfer.
TEST(LoadLibraryFlow, DisabledWhileAnotherTransferRunsAndPickerCancelChangesNothing)
{
    Flow flow(false);
    flow.app->home()->setBusy(true);
    EXPECT_FALSE(flow.entry()->isEnabled());
    flow.app->home()->setBusy(false);
    EXPECT_TRUE(flow.entry()->isEnabled());
    const int notices = DialogHooks::noticeCount();
    // An empty optional is the picker closed without a choice.
    FileDialogs::queueNextFolderAnswer(std::nullopt);
    QTest::mouseClick(flow.entry(), Qt::LeftButton);
    // Even a dismissed picker marks the screen busy at first, and the event loop then releases it.
    // Unlike cancelling a copy, this shows no notice.
    EXPECT_TRUE(flow.app->home()->isBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.settled(); }, 5000));
    EXPECT_EQ(transactions(flow.lib.appDir()), QStringList());
    EXPECT_EQ(DialogHooks::noticeCount(), notices);
}

TEST(LoadLibraryFlow, FailedActivationWritesTheReportAndEndsWithCodeOne)
{
    Flow flow;
    flow.pick(QUrl::fromLocalFile(flow.usb()));
    ASSERT_TRUE(QTest::qWaitFor([] { return shownDialog("loadLibraryConfirmDialog") != nullptr; }, 20000));
    // The verified copy is damaged while the question is on screen.
    const QString tx = flow.lib.appDir() + u'/' + transactions(flow.lib.appDir()).value(0);
    // The copy had passed verification before the question appeared, so this failure can only be
    // noticed if the activation checks the photographs again.
    ASSERT_TRUE(QFile::remove(tx + "/candidate/photos/acer_leaf_1.jpg"));
    QTest::mouseClick(shownDialog("loadLibraryConfirmDialog")->findChild<QPushButton*>("loadLibraryAcceptButton"),
                      Qt::LeftButton);
    // The window says why before the application ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.activationEnded(); }, 10000));
    EXPECT_EQ(flow.progressText("migrationStepLabel"), "The USB library was not loaded.");
    EXPECT_TRUE(flow.progressText("migrationDetailLabel")
                    .startsWith("Bad state: Migrated photograph is missing: acer_leaf_1.jpg\n\nSorrelane must close"));
    EXPECT_EQ(flow.exitCode, -1);
    // Escape must act like the close button here: it ends the application, this time with code 1.
    QTest::keyClick(shownDialog("migrationProgressDialog"), Qt::Key_Escape);
    EXPECT_EQ(flow.exitCode, 1);
    const QString report = QString::fromUtf8(readAll(tx + "/ACTIVATION_FAILURE.txt"));
    // The time varies, so just the first two digits of the year are compared.
    EXPECT_TRUE(report.startsWith("Standalone library activation failed.\nTime: 20")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("\nDetails: Bad state: Migrated photograph is missing: acer_leaf_1.jpg\n"));
    // The damage is found before the swap, so Library/ is still the original folder and not one
    // restored from previous/.
    EXPECT_EQ(treeSnapshot(flow.lib.root()), flow.before);
    // The busy mark stays: the application is ending.
    EXPECT_TRUE(flow.app->home()->isBusy());

    flow.app.reset();
    setExecutableDirectoryForTesting(flow.lib.appDir());
    StartupOutcome next = runStartupSequence();
    setExecutableDirectoryForTesting(QString());
    ASSERT_FALSE(next.blocked()) << next.decision.message.toStdString();
    // One plant is what the active library was built with; the USB library would have given more.
    EXPECT_EQ(next.storage->allPlants().size(), 1);
    next.storage->close();
}

// The drive filled while the confirmation is on screen: "Load library" says there is no room for the
// activation, keeps the library open and unchanged, and removes the prepared copy.
TEST(LoadLibraryFlow, AFullDriveAtTheConfirmationIsToldBeforeAnythingIsClosed)
{
    // The drive of 50331648 bytes must hold the active library, the USB library and the prepared
    // copy together, since all three lie under the application folder.
    Flow flow(true, qint64(48) << 20);
    // Has to come before anything that touches flow.app, which is null when the mount failed.
    if (!flow.lib.mounted)
        GTEST_SKIP() << "no permission to mount a small drive";
    flow.pick(QUrl::fromLocalFile(flow.usb()));
    ASSERT_TRUE(QTest::qWaitFor([] { return shownDialog("loadLibraryConfirmDialog") != nullptr; }, 20000));
    {
        QFile filler(flow.lib.appDir() + "/filler.bin");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 << 10, 'f');
        // Fills the drive in blocks of 65536 bytes until at most 131072 bytes are free, well under
        // the 1.0 MB the notice asks for. The flush after each block makes the next reading of
        // free space count it.
        while (freeDiskBytes(flow.lib.appDir()) > (128 << 10) && filler.write(block) == block.size())
            filler.flush();
    }
    const int notices = DialogHooks::noticeCount();
    QTest::mouseClick(shownDialog("loadLibraryConfirmDialog")->findChild<QPushButton*>("loadLibraryAcceptButton"),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DialogHooks::noticeCount() > notices && flow.settled(); }, 20000));
    const QString text = DialogHooks::lastNotice();
    // The message goes on with the space that is actually free, which varies, so only the text
    // before and after that figure is compared.
    EXPECT_TRUE(text.startsWith("Existing library load blocked: Bad state: The drive of the library on this computer "
                                "is full: activating the loaded library needs at least 1.0 MB of free space and "))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("Free some space and load the library again. Nothing was changed."))
        << text.toStdString();
    EXPECT_EQ(flow.exitCode, -1);
    // The database is still open because the room is checked before the library is closed for
    // activation.
    EXPECT_TRUE(flow.app->storage().databaseOpen());
    EXPECT_EQ(transactions(flow.lib.appDir()), QStringList());
    QFile::remove(flow.lib.appDir() + "/filler.bin");
    EXPECT_EQ(treeSnapshot(flow.lib.root()), flow.before);
    flow.app.reset();
}

// A load that the last run left unfinished without a word (a prepared copy never activated: the
// program ended at the confirmation, or the drive had no room even for the failure report) is told
// when the next start opens the library.
TEST(LoadLibraryFlow, TheNextStartTellsOfALoadThatDidNotHappen)
{
    // Uses no Flow, because moduleMain must run the startup itself and show its own notice.
    QTemporaryDir dir;
    sourcelib::build(dir.path() + "/Library");
    const auto before = treeSnapshot(dir.path() + "/Library");
    const QString tx = dir.path() + "/QEL_StandaloneMigration_1700000000000000";
    // The transaction holds a candidate but neither marker nor journal, which is the state before
    // the first activation step.
    sourcelib::build(tx + "/candidate");
    DialogHooks::clear();
    const int notices = DialogHooks::noticeCount();
    setExecutableDirectoryForTesting(dir.path());
    {
        QWidget window;
        moduleMain(&window);
        window.resize(1000, 720);
        window.show();
        ASSERT_NE(window.findChild<TarnwickApp*>(), nullptr);
        // The notice appears once the event loop runs, after the window is shown, so it has to be
        // waited for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return DialogHooks::noticeCount() > notices; }, 5000));
        EXPECT_EQ(DialogHooks::lastNotice(),
                  "The USB library was not loaded. Sorrelane closed before the load had finished. The library on "
                  "this computer is as it was; the prepared copy was removed.");
        window.findChild<TarnwickApp*>()->storage().close();
    }
    setExecutableDirectoryForTesting(QString());
    // The whole transaction folder must be gone, not just the candidate inside it.
    EXPECT_EQ(entryType(tx), EntryType::Absent);
    EXPECT_EQ(treeSnapshot(dir.path() + "/Library"), before);
}

// A start that must write recovery evidence onto a full drive says which file, that the drive is full
// and how much room it needs, instead of "Could not write the file.".
TEST(LoadLibraryFlow, AStartBlockedByAFullDriveNamesTheFileAndTheRoomNeeded)
{
    AppFolder folder;
    if (!folder.mount(qint64(4) << 20))
        GTEST_SKIP() << "no permission to mount a small drive";
    sourcelib::Spec small;
    // Photographs, reports and extra files are left out so that the library fits on a drive of
    // 4194304 bytes.
    small.photos = {};
    small.auditReports = false;
    small.extraFiles = false;
    sourcelib::build(folder.root(), small);
    // An activation that stopped after its "prepared" entry: recovery records its rollback.
    const QString tx = folder.appDir() + "/QEL_StandaloneMigration_1700000000000000";
    QDir().mkpath(tx + "/candidate");
    // Marker and first journal entry are written by hand, and Library/ is still in place: the
    // state after step 2 of an activation.
    writeRawNamedFile(tx, "QEL_STANDALONE_MIGRATION.txt", "QEL_STANDALONE_MIGRATION_V1");
    writeRawNamedFile(tx, "journal-0001.json",
                      "{\"schema\":1,\"sequence\":1,\"phase\":\"prepared\",\"at\":\"2027-01-03T11:00:00.000000Z\"}");
    {
        QFile filler(folder.appDir() + "/filler.bin");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // Writes until the drive refuses more. QFile buffers small writes, so write() can report
        // success for data that does not fit; the flush is what brings the failure to light.
        while (filler.write(block) == block.size() && filler.flush())
            ;
    }
    setExecutableDirectoryForTesting(folder.appDir());
    const StartupOutcome outcome = runStartupSequence();
    setExecutableDirectoryForTesting(QString());
    // The library itself is intact, but the start must still stop, because the rollback could not
    // be recorded.
    ASSERT_TRUE(outcome.blocked());
    const QString message = outcome.decision.message;
    // The existing entry has sequence 1, so the one that cannot be written is journal-0002.json.
    // The free space that follows in the message varies and is not compared.
    EXPECT_TRUE(message.contains(QStringLiteral("Could not write %1/journal-0002.json because the drive is full: it "
                                                "needs at least 4.1 kB of free space and ")
                                     .arg(tx)))
        << message.toStdString();
    EXPECT_FALSE(message.contains("Could not write the file."));
}
