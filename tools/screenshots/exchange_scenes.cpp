/*
 * Captures the library export and import screens. The review-dialog scenes build an ImportPreview
 * in memory and pass it to captureDialog, so they need neither a library nor a bundle. The notice
 * scenes run the real app over a generated library: they queue the file dialog's answer first,
 * then captureFlow presses the button on the settings tab and waits for the flow's finishing
 * signal before the scene takes its picture. The split-export scene also lowers the static photo
 * limit of SyncService until it returns.
 */
#include "screenshot_registry.h"

#include "exchange/import_review_dialog.h"
#include "exchange/library_exchange_widget.h"
#include "exchange/sync_service.h"
#include "shell/home.h"
#include "shell/tarnwick_app.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <memory>

#include "sample_library.h"

// The sync service's seam for a small library that stands for one over 300 MB (the tests' struct of
// the same name does the same; the two are never linked together).
struct SyncServiceTestAccess {
    // The limit is a static member, so it applies to any SyncService in the process while this
    // object lives, including the one the app uses by itself.
    explicit SyncServiceTestAccess(qint64 limit) { SyncService::exportPhotoLimit_ = limit; }
    // Writes back the fixed number 300 × 1024 × 1024, not the value found on construction, so two
    // of these objects should not be alive together.
    ~SyncServiceTestAccess() { SyncService::exportPhotoLimit_ = 314572800; }
};

namespace {
// Builds a preview with `count` changed entries and `additions` new ones. Names and differences
// are picked by index, so a given pair of arguments produces the same texts on each run.
ImportPreview changesPreview(int count, int additions)
{
    ImportPreview preview;
    for (int i = 0; i < additions; ++i) {
        Plant p = Plant::empty(QStringLiteral("new%1").arg(i), QStringLiteral("device"));
        // The five names repeat, and from the sixth entry on the index is added to keep them
        // distinct: i = 5 gives "Cornus florida 5".
        p.latin = QStringList{"Cornus florida", "Ilex opaca", "Magnolia grandiflora", "Quercus phellos",
                              "Acer palmatum"}[i % 5] +
                  (i >= 5 ? QStringLiteral(" %1").arg(i) : QString());
        preview.newPlants.append(p);
        // The count is held separately from the list, so it has to grow with each append for the
        // two to agree.
        ++preview.additions;
    }
    for (int i = 0; i < count; ++i) {
        PlantChange change;
        // Pads the index with zeros to 32 hexadecimal digits, so i = 10 becomes 31 zeros and an
        // "a". The ids therefore stay unique and of equal length.
        change.id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        change.latin = QStringList{"Acer rubrum", "Betula nigra", "Powdery mildew", "Japanese beetle"}[i % 4] +
                       (i >= 4 ? QStringLiteral(" %1").arg(i) : QString());
        // The index decides how many differences an entry gets, from one to three. Entry 0 has the
        // description, trait and attribution rows, entry 1 the identity and description rows, and
        // entry 7 the description alone. The identity row falls on odd indexes and the trait row
        // on even ones, so they never meet.
        if (i % 4 == 1)
            change.differences.append({"Record identity", "Local record 3f2a9c0d4e5b6a7f8091a2b3c4d5e6f7",
                                       "Different shared record " + change.id});
        change.differences.append(
            {Catalog::label(5), "Deciduous tree to 60 ft", "Large deciduous tree, 40–60 ft tall with a rounded crown"});
        if (i % 2 == 0)
            change.differences.append({"Trait: Leaf arrangement", "Opposite", "Opposite, Whorled"});
        if (i % 3 == 0)
            change.differences.append({"Photo attribution: Whole plant 1 of 2", "Credit: A. Author; source: ",
                                       "Credit: Extension office; source: https://example.org/plant"});
        preview.changes.append(change);
    }
    // Adds one default-constructed photo for each entry, so 4 changes and 3 additions give a list
    // of 7.
    for (int i = 0; i < count + additions; ++i)
        preview.photos.append(Photo());
    return preview;
}

// Shows the review dialog over a host of the given size and captures it. `clickFirst` is the
// object name of a push button inside the dialog and must match one, because the lookup result is
// used directly. Passing it also produces a second picture, with the list scrolled.
void captureDialog(ScreenshotContext& ctx, const ImportPreview& preview, QSize window, const QString& suffix,
                   const char* clickFirst = nullptr)
{
    auto* host = new QWidget;
    host->resize(window);
    host->show();
    auto* dialog = new ImportReviewDialog(preview, host);
    dialog->show();
    if (clickFirst)
        dialog->findChild<QPushButton*>(QString::fromLatin1(clickFirst))->click();
    ctx.capture(dialog, dialog->size(), suffix);
    // Scrolling to a third of the range moves past the top of the list, so the second picture
    // shows entries further down after the button's choice has been applied.
    if (clickFirst) {
        // The cards themselves, with the choice made.
        dialog->list()->verticalScrollBar()->setValue(dialog->list()->verticalScrollBar()->maximum() / 3);
        // The second picture needs a name of its own: an empty suffix becomes "cards", and "x"
        // would become "x-cards".
        ctx.capture(dialog, dialog->size(),
                    suffix.isEmpty() ? QStringLiteral("cards") : suffix + QStringLiteral("-cards"));
    }
    // The dialog is a child of the host, so this destroys both.
    delete host;
}

// Runs one settings-card flow on the home screen and captures the notice it ends with.
void captureFlow(TarnwickApp* app, const char* button, const std::function<void()>& during)
{
    app->resize(1100, 760);
    app->show();
    // The tab is not selected until the home screen reports that it has loaded, or the time runs
    // out.
    ScreenshotContext::settle(2000, [&] { return app->home()->hasLoaded(); });
    app->home()->selectTab(Home::SettingsTabIndex);
    auto* widget = app->findChild<LibraryExchangeWidget*>(QStringLiteral("libraryExchangeWidget"));
    app->findChild<QToolButton*>(QStringLiteral("libraryExchangeHeaderButton"))->click();
    // The flag is connected before the button is pressed, so a flow that ends during the click
    // itself is still noticed.
    bool finished = false;
    QObject::connect(widget, &LibraryExchangeWidget::flowFinished, [&] { finished = true; });
    app->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    // Runs once the click has returned, while the flow may be waiting on a dialog. This is where a
    // scene answers such a dialog; an empty function means there is nothing to answer.
    if (during)
        during();
    ScreenshotContext::settle(8000, [&] { return finished; });
    // Gives the event loop a little more time after the signal, so that the closing notice can be
    // drawn.
    ScreenshotContext::settle(100);
}
} // namespace

SORRELANE_SCREENSHOT("exchange-review-additions")
{
    captureDialog(ctx, changesPreview(0, 42), QSize(1100, 800), QString());
}

SORRELANE_SCREENSHOT("exchange-review-changes")
{
    // Produces two pictures, one without a suffix and one named "cards". The narrow call below
    // presses nothing and so adds just one.
    captureDialog(ctx, changesPreview(4, 3), QSize(1100, 800), QString(), "keepDeviceForAllButton");
    captureDialog(ctx, changesPreview(4, 0), QSize(420, 700), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("exchange-review-many")
{
    // A large preview: 2000 changes and 120 additions make 2120 photos, and the change ids run up
    // to hexadecimal 7cf.
    captureDialog(ctx, changesPreview(2000, 120), QSize(1280, 900), QString(), "useSharedForAllButton");
}

SORRELANE_SCREENSHOT("exchange-export-notice")
{
    auto storage = openSceneLibrary(ctx, QStringLiteral("Library"));
    generateSampleLibrary(*storage, 12, 1, 5);
    // Settings must be written before the next statement, since moving the storage into the app
    // leaves this pointer null.
    storage->putSetting(QStringLiteral("portfolio_student_name"), QStringLiteral("Ana Lima"));
    auto* app = new TarnwickApp(std::move(storage));
    // The answer has to be queued before captureFlow presses the export button, because that press
    // is what asks for a file name.
    FileDialogs::queueNextSaveAnswer(ctx.appDir + QStringLiteral("/export.tarnwick.zip"));
    captureFlow(app, "exportBackupButton", {});
    ctx.capture(app, QSize(1100, 760));
    delete app;
}

SORRELANE_SCREENSHOT("exchange-import-notice")
{
    auto source = openSceneLibrary(ctx, QStringLiteral("Other"));
    generateSampleLibrary(*source, 8, 1, 7);
    const QString bundle = ctx.appDir + QStringLiteral("/other.tarnwick.zip");
    // The bundle is written from a second library, which is closed before the app opens its own.
    // The file therefore exists by the time its path is queued as the answer.
    SyncService(*source).exportBundle(bundle);
    source->close();
    auto* app = new TarnwickApp(openSceneLibrary(ctx, QStringLiteral("Library")));
    FileDialogs::queueNextOpenAnswer(bundle);
    // Looks through the top-level windows until the review dialog is visible, then presses its
    // import button so that the flow can go on to its notice.
    captureFlow(app, "importLibraryButton", [] {
        ImportReviewDialog* dialog = nullptr;
        ScreenshotContext::settle(5000, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if ((dialog = qobject_cast<ImportReviewDialog*>(w)) && dialog->isVisible())
                    return true;
            // The cast in the loop also stores a dialog that exists but is hidden. Clearing the
            // pointer means that after a timeout it is null and no button is pressed.
            dialog = nullptr;
            return false;
        });
        if (dialog)
            dialog->findChild<QPushButton*>(QStringLiteral("importSelectedButton"))->click();
    });
    ctx.capture(app, QSize(1100, 760));
    ctx.capture(app, QSize(480, 800), QStringLiteral("narrow"));
    delete app;
}

SORRELANE_SCREENSHOT("exchange-review-one-change")
{
    ImportPreview preview;
    PlantChange change;
    change.id = QStringLiteral("c93164a6d1e2f3a4b5c6d7e8f9a0b1c2");
    change.latin = QStringLiteral("Acer rubrum");
    // One entry with three kinds of difference: a plain field, a replaced photo and a photo's
    // attribution.
    change.differences = {{"Common name", "Red maple", "Swamp maple"},
                          {"Photo: Whole plant", "Local image (1767000000000000)", "Shared image (1767100000000000)"},
                          {"Photo attribution: Leaves 2 of 3", "Credit: A. Author; source: ",
                           "Credit: Extension office; source: https://example.org/plant"}};
    preview.changes.append(change);
    preview.photos.append(Photo());
    captureDialog(ctx, preview, QSize(800, 600), QStringLiteral("800x600"));
    captureDialog(ctx, changesPreview(6, 4), QSize(800, 600), QStringLiteral("800x600-many"));
    captureDialog(ctx, preview, QSize(1600, 1000), QStringLiteral("wide"));
}

SORRELANE_SCREENSHOT("exchange-split-export")
{
    auto storage = openSceneLibrary(ctx, QStringLiteral("Library"));
    generateSampleLibrary(*storage, 12, 1, 5);
    // Finds the largest total of photo bytes held by a single entry, read from the files on disk.
    qint64 largest = 0;
    for (const Plant& plant : storage->allPlants(true)) {
        qint64 entry = 0;
        for (const Photo& photo : storage->photos(plant.id))
            entry += QFileInfo(storage->photoFile(photo)).size();
        largest = std::max(largest, entry);
    }
    // Four times the largest entry lets any single entry fit while the whole library may not: a
    // largest entry of 50,000 bytes gives a limit of 200,000. The object is a local of the scene,
    // so the limit holds through the entire flow and is restored after the app is deleted.
    const SyncServiceTestAccess smallPackages(largest * 4);
    storage->putSetting(QStringLiteral("portfolio_student_name"), QStringLiteral("Ana Lima"));
    auto* app = new TarnwickApp(std::move(storage));
    // The folder is created first because the queued file name lies inside it.
    QDir().mkpath(ctx.appDir + QStringLiteral("/out"));
    FileDialogs::queueNextSaveAnswer(ctx.appDir + QStringLiteral("/out/Tarnwick-2027-01-03.tarnwick.zip"));
    captureFlow(app, "exportBackupButton", [&] {
        // Waits for the visible confirmation, captures it while it is open and then accepts it. If
        // none appears, the callback returns and captureFlow goes on waiting for the flow to end.
        QWidget* offer = nullptr;
        ScreenshotContext::settle(5000, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("confirmDialog") && w->isVisible())
                    offer = w;
            return offer != nullptr;
        });
        if (!offer)
            return;
        ctx.capture(offer, offer->size(), QStringLiteral("offer"));
        offer->findChild<QPushButton*>(QStringLiteral("confirmAcceptButton"))->click();
    });
    ctx.capture(app, QSize(1100, 760), QStringLiteral("notice"));
    ctx.capture(app, QSize(800, 600), QStringLiteral("notice-800x600"));
    delete app;
}
