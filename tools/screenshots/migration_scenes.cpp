// "Load Library from USB": the settings entry (ready and while another transfer runs), the progress
// dialog, the confirmation with counts from a real preparation, and the blocked notice.
#include "screenshot_registry.h"

#include "migration/library_load.h"
#include "migration/load_library_confirm_dialog.h"
#include "migration/migration_progress_dialog.h"
#include "shell/home.h"
#include "shell/tarnwick_app.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"
#include "ui/dialogs.h"

#include <QDir>
#include <memory>

#include "sample_library.h"

namespace {
// Opens the app over a new scene library and leaves it on the settings tab at 1280 × 720. The
// returned app already owns its storage.
TarnwickApp* settingsApp(ScreenshotContext& ctx)
{
    auto storage = openSceneLibrary(ctx);
    auto* app = new TarnwickApp(std::move(storage));
    app->resize(1280, 720);
    app->show();
    ScreenshotContext::settle(200);
    app->home()->selectTab(Home::SettingsTabIndex);
    return app;
}
} // namespace

SORRELANE_SCREENSHOT("migration-settings-entry")
{
    TarnwickApp* app = settingsApp(ctx);
    ctx.capture(app, QSize(1280, 720));
    ctx.capture(app, QSize(420, 800), QStringLiteral("narrow"));
    // Set after the two idle pictures, since the busy state stays on for whatever is captured
    // next.
    app->home()->setBusy(true);
    ctx.capture(app, QSize(1280, 720), QStringLiteral("busy"));
}

SORRELANE_SCREENSHOT("migration-progress")
{
    auto* dialog = new MigrationProgressDialog(nullptr);
    MigrationProgress progress;
    progress.step = MigrationProgress::Step::Copying;
    progress.filesDone = 4127;
    progress.filesTotal = 10012;
    // The first factor is widened to 64 bits because the product, 4,096,000,000, does not fit in a
    // 32-bit int.
    progress.bytesTotal = qint64(2048) * 1000 * 1000 * 2;
    // Multiplies before dividing, as 41 / 100 alone would be 0 in integers. The result is
    // 1,679,360,000 bytes.
    progress.bytesDone = progress.bytesTotal * 41 / 100;
    dialog->showProgress(progress);
    // Takes the dialog's preferred size but at least 460 pixels of width; the 0 leaves the height
    // as the dialog asks.
    ctx.capture(dialog, dialog->sizeHint().expandedTo(QSize(460, 0)));
    progress.step = MigrationProgress::Step::Rechecking;
    progress.filesDone = 9120;
    // The total is halved before the done count is derived from it: 2,048,000,000 bytes, of which
    // 90 % is 1,843,200,000.
    progress.bytesTotal /= 2;
    progress.bytesDone = progress.bytesTotal * 90 / 100;
    dialog->showProgress(progress);
    ctx.capture(dialog, dialog->sizeHint().expandedTo(QSize(460, 0)), QStringLiteral("recheck"));
    // Uses the dialog that is already showing the recheck, so the cancelling state is drawn over
    // real progress.
    dialog->showCancelling();
    ctx.capture(dialog, dialog->sizeHint().expandedTo(QSize(460, 0)), QStringLiteral("cancelling"));
    // The remaining states get a new dialog each, so nothing from the copy or recheck carries over
    // into their pictures.
    auto* activating = new MigrationProgressDialog(nullptr);
    activating->showActivating();
    ctx.capture(activating, activating->sizeHint().expandedTo(QSize(460, 0)), QStringLiteral("activating"));
    auto* removing = new MigrationProgressDialog(nullptr);
    removing->showRemoving();
    ctx.capture(removing, removing->sizeHint().expandedTo(QSize(460, 0)), QStringLiteral("removing"));
    // Used purely as text for the dialog; this scene creates no such folder.
    const QString backup =
        QDir::toNativeSeparators(ctx.appDir + QStringLiteral("/QEL_StandaloneMigration_1700000000000000/previous"));
    auto* activated = new MigrationProgressDialog(nullptr);
    // Goes through the activating state first, so the dialog reaches its final state by a
    // transition. The failed activation below does the same.
    activated->showActivating();
    activated->showActivated(backup);
    ctx.capture(activated, activated->sizeHint().expandedTo(QSize(460, 0)), QStringLiteral("activated"));
    auto* failedActivation = new MigrationProgressDialog(nullptr);
    failedActivation->showActivating();
    failedActivation->showActivationFailed(
        QStringLiteral("Bad state: Migrated photograph is missing: acer_leaf_1.jpg"));
    ctx.capture(failedActivation, failedActivation->sizeHint().expandedTo(QSize(460, 0)),
                QStringLiteral("activation-failed"));
}

SORRELANE_SCREENSHOT("migration-confirm")
{
    // This scene opens PlantStorage itself, so it loads the catalog and the batches before
    // generating any entries.
    Catalog::load();
    NcCppBatches::load();
    const QString source = ctx.appDir + QStringLiteral("/usb/Library");
    {
        // The source library is filled, closed and destroyed within this block, so that prepare
        // reads a finished database and not one still open here.
        PlantStorage storage(source);
        storage.open();
        generateSampleLibrary(storage, 24, 2, 5);
        storage.close();
    }
    // The transaction folder must exist before prepare is given a candidate path inside it. The
    // same folder is then used to derive the backup location named in the text.
    const QString tx = ctx.appDir + QStringLiteral("/QEL_StandaloneMigration_1700000000000000");
    QDir().mkpath(tx);
    const StandaloneMigrationResult result =
        StandaloneLibraryMigration::prepare(tx + QStringLiteral("/candidate"), source);
    auto* dialog =
        new LoadLibraryConfirmDialog(LibraryLoad::confirmationText(result, LibraryLoad::backupFolder(tx)), nullptr);
    ctx.capture(dialog, dialog->sizeHint().expandedTo(QSize(520, 0)));
    // Smaller than the 520-pixel minimum used above, to show how the text fits when room is short.
    ctx.capture(dialog, QSize(420, 320), QStringLiteral("short"));
}

SORRELANE_SCREENSHOT("migration-blocked-notice")
{
    TarnwickApp* app = settingsApp(ctx);
    // Overrides the size chosen by settingsApp, and settles again so that the notice is placed in
    // the final layout.
    app->resize(1000, 720);
    ScreenshotContext::settle(200);
    notice(app, LibraryLoad::BlockedPrefix +
                    QStringLiteral("Bad state: Select the USB drive root containing Library/plants.sqlite, or select "
                                   "the Library folder itself."));
    ctx.capture(app, QSize(1000, 720));
}
