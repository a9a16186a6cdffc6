// "Import library" on a disposable library with the admitting gate: the folder prompt, the bundle
// import's review dialog, the activation question and the outcome, driven as a user would.
#include "activation_fixtures.h"
#include "exchange/import_review_dialog.h"
#include "exchange/library_exchange_widget.h"
#include "exchange_test_support.h"
#include "generation/generation_files.h"
#include "generation_fixtures.h"
#include "import/disposable_import_dialog.h"
#include "import/zip_import.h"
#include "shell/home.h"
#include "support/test_support.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

template <typename T> T* child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

// Looks through the windows first and then through every widget, since a dialog shown inside
// another window is not a top-level widget. Hidden dialogs do not count, so a null result also
// tells that a dialog has closed.
template <typename T> T* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<T*>(w); d && d->isVisible())
            return d;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<T*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// A running Home on a disposable library, with a backup archive ready to import. The members are
// ordered for their destruction: `home` uses the storage and goes before it, and the storage goes
// before the folder it lies in.
struct Scene {
    Scene()
    {
        loadReferenceAssets();
        setExtractionProgramForTesting(QStringLiteral(SORRELANE_ZIP_EXTRACT));
        storage = actfix::makeDisposableLibrary(temp.path());
        for (const Plant& p : storage->allPlants())
            if (p.latin == QLatin1String("Acer rubrum"))
                acer = p;
        // Keeps the identifier of the library's own entry and changes only its common name, so the
        // import sees a changed entry. The other entry in the manifest has a new random identifier
        // and counts as an addition, which is why the review lists one change and not two.
        Plant shared = acer;
        shared.common = QStringLiteral("Red maple");
        betula = bundlePlant(PlantStorage::randomId(), QStringLiteral("Betula nigra"));
        betula.latin = QStringLiteral("Betula nigra");
        // The photograph's file name must match the photos/b.png written to the archive below.
        const Json manifest = manifestJson({shared, betula}, {photoJson(QStringLiteral("ph-b"), betula.id, "b.png")});
        archive = Generation::createMarkedFolder(Generation::zipArchiveRole());
        writeZip(archive + QStringLiteral("/backup.zip"),
                 {{"manifest.json", json::compactUtf8(manifest), true}, {"photos/b.png", pngBytes(3, 3, 0x778899)}});
        home = std::make_unique<Home>(*storage, Home::Appearance{});
        home->resize(1100, 800);
        home->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return home->hasLoaded(); }, 5000));
        home->selectTab(Home::SettingsTabIndex);
        QTest::mouseClick(child<QToolButton>(home.get(), "libraryExchangeHeaderButton"), Qt::LeftButton);
        widget = child<LibraryExchangeWidget>(home.get(), "libraryExchangeWidget");
    }
    // The extraction program is a setting outside this object, so it is cleared for the tests that
    // follow.
    ~Scene() { setExtractionProgramForTesting(QString()); }

    // Clicks "Import library" and answers the folder prompt with `folder`.
    DisposableImportDialog* start(const QString& folder)
    {
        QTest::mouseClick(child<QPushButton>(home.get(), "importLibraryButton"), Qt::LeftButton);
        // The dialog appears only once events are processed, hence the wait before it is looked
        // up.
        EXPECT_TRUE(QTest::qWaitFor([] { return openDialog<DisposableImportDialog>() != nullptr; }, 5000));
        DisposableImportDialog* dialog = openDialog<DisposableImportDialog>();
        QTest::keyClicks(dialog->folderEdit(), folder);
        QTest::mouseClick(child<QPushButton>(dialog, "inspectBackupButton"), Qt::LeftButton);
        return dialog;
    }
    // Takes the shared version of the one changed entry in the review dialog.
    void approveReview()
    {
        // A failed ASSERT leaves only this method. The calling test carries on and then fails at
        // its own wait for flowFinished.
        ASSERT_TRUE(QTest::qWaitFor([] { return openDialog<ImportReviewDialog>() != nullptr; }, 10000));
        ImportReviewDialog* review = openDialog<ImportReviewDialog>();
        ASSERT_EQ(review->changeCount(), 1);
        // The choice is an area within the list and not a button of its own, so the click goes to
        // the viewport at the centre of that area in row 0.
        QTest::mouseClick(review->list()->viewport(), Qt::LeftButton, {},
                          review->choiceRect(0, ImportReviewDialog::Choice::Shared).center());
        QTest::mouseClick(child<QPushButton>(review, "importSelectedButton"), Qt::LeftButton);
    }

    genfix::TempFolder temp;
    std::unique_ptr<PlantStorage> storage;
    Plant acer, betula;
    QString archive;
    std::unique_ptr<Home> home;
    LibraryExchangeWidget* widget = nullptr;
};

} // namespace

TEST(DisposableImportScreens, ImportLibraryRunsTheLargeImportToActivation)
{
    Scene scene;
    QSignalSpy finished(scene.widget, &LibraryExchangeWidget::flowFinished);
    // Queued before the flow starts, so that the answer is waiting when the activation question
    // comes.
    DialogHooks::queueConfirmAnswer(true);
    // The spaces around the path are typed on purpose: the import has to find the folder in spite
    // of them.
    scene.start(QStringLiteral("  ") + scene.archive + QStringLiteral(" "));
    scene.approveReview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 20000));
    EXPECT_EQ(DialogHooks::lastNotice(), "Disposable local import completed. Pre-import backup retained.");
    // The shared version was chosen in the review, so the common name comes from the archive. The
    // added entry must also have brought its one photograph along.
    EXPECT_EQ(scene.storage->byId(scene.acer.id)->common, QStringLiteral("Red maple"));
    EXPECT_EQ(scene.storage->photos(scene.betula.id).size(), 1);
}

TEST(DisposableImportScreens, ABlankFolderEndsSilentlyAndADeclinedActivationIsAnError)
{
    Scene scene;
    const auto before = actfix::treeState(scene.temp.path());
    // Three spaces count as no folder at all: the dialog closes, no review follows and nothing in
    // the temporary folder changes.
    DisposableImportDialog* dialog = scene.start(QStringLiteral("   "));
    EXPECT_TRUE(QTest::qWaitFor([&] { return openDialog<DisposableImportDialog>() == nullptr; }, 5000));
    (void)dialog;
    EXPECT_FALSE(scene.widget->findChild<QWidget*>(QStringLiteral("importReviewDialog")));
    EXPECT_EQ(actfix::treeState(scene.temp.path()), before);

    const QString library = Generation::_x17dFingerprint(scene.storage->root());
    // Created after the blank attempt, so it counts only the flow started below.
    QSignalSpy finished(scene.widget, &LibraryExchangeWidget::flowFinished);
    DialogHooks::queueConfirmAnswer(false);
    scene.start(scene.archive);
    // The review is accepted here as well, so the refusal can come only from the activation
    // question that was answered with no.
    scene.approveReview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 20000));
    EXPECT_EQ(DialogHooks::lastNotice(),
              "Disposable import error: Format error: Prepared import activation was not approved");
    // By this point the import has been prepared, yet the active library must still have the
    // fingerprint it started with.
    EXPECT_EQ(Generation::_x17dFingerprint(scene.storage->root()), library);
}
