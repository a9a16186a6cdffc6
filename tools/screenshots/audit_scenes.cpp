/*
 * Renders the library audit's report card, full report and settings section at a wide and a narrow
 * size. Each scene starts with openScene(), which stores one red maple; the report scenes then
 * take goodReport() and some cut it down to the state they show. captureReport() displays a report
 * held in memory, while the card scene writes its report to disk first, because its page is given
 * only the storage and a plant id. Scenes end by deleting the window, whose widgets may still
 * refer to the scene's storage.
 */
#include "screenshot_registry.h"

#include "audit/audit_report_card_widget.h"
#include "audit/audit_report_page.h"
#include "audit/audit_session.h"
#include "audit/library_audit.h"
#include "audit/library_verification_widget.h"
#include "core/file_ops.h"
#include "entry/plant_detail_page.h"
#include "shell/settings_tab.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"
#include "ui/collapsible_section.h"
#include "ui/page_stack.h"

#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace {

struct AuditScene : PageStackScene {
    Plant plant;
};

AuditScene openScene(ScreenshotContext& ctx)
{
    AuditScene scene;
    // Only the base part is assigned here; plant stays default-constructed until the record has
    // been saved.
    static_cast<PageStackScene&>(scene) = openPageStackScene(ctx);
    Plant plant = Plant::empty(PlantStorage::randomId(), scene.storage->deviceId());
    plant.setField(2, QStringLiteral("Acer rubrum"));
    plant.setField(4, QStringLiteral("Red maple"));
    // The same text as the current value in goodReport()'s finding for field 6. Fields 7 and 9
    // stay unset, to match the empty current values of their findings.
    plant.setField(6, QStringLiteral("Partial shade"));
    plant.setField(12, QStringLiteral("Zones 3-9"));
    scene.storage->save(plant, QStringLiteral("create"));
    // Copied after save(), so the id, name and updatedAt that goodReport() reads are those of the
    // variable as save() left it.
    scene.plant = plant;
    return scene;
}

// Paints a 400 by 300 picture, saves it as PNG under the audit's report folder and returns its
// path. The category is the file name, so a second call with the same category replaces the first
// picture.
QString writeCandidate(PlantStorage& storage, const QString& category, int hue)
{
    const QString folder = LibraryAudit::reportDir(storage.root()) + QStringLiteral("/ai-images-1750000000000000");
    // QImage::save() does not create missing folders, so this has to come first.
    FileOps::makeDirectories(folder);
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsl(hue, 90, 150));
    p.setBrush(QColor::fromHsl((hue + 30) % 360, 120, 80));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(200, 150), 120, 90);
    p.end();
    const QString file = folder + QLatin1Char('/') + category + QStringLiteral(".png");
    image.save(file, "PNG");
    return file;
}

// Builds a report with something in each part: sources, warnings, findings and photos. It also
// writes two picture files through writeCandidate(), so scenes that clear the photos afterwards
// still leave those files in the folder.
LibraryAuditReport goodReport(AuditScene& scene)
{
    LibraryAuditReport r;
    r.plantId = scene.plant.id;
    r.latin = scene.plant.latin;
    r.originalUpdatedAt = scene.plant.updatedAt;
    r.checkedAt = 1750000000123456;
    r.taxonStatus = QStringLiteral("NC State research reported a match (verify sources)");
    r.sources = {QStringLiteral("https://plants.ces.ncsu.edu/plants/acer-rubrum/"),
                 QStringLiteral("https://www.missouribotanicalgarden.org/PlantFinder/PlantFinderDetails.aspx?"
                                "taxonid=275374&isprofile=0&")};
    r.warnings = {QStringLiteral("No suitable fruit photograph found. Add one manually if available."),
                  QStringLiteral("Photography rights must be reviewed before redistribution. An unknown license is "
                                 "not permission.")};
    r.findings = {{6,
                   QStringLiteral("Partial shade"),
                   QStringLiteral("Full sun to partial shade"),
                   LibraryAudit::PossibleConflict,
                   {},
                   {}},
                  {7,
                   QString(),
                   QStringLiteral("Moist, acidic, well-drained soil; tolerates wet sites"),
                   LibraryAudit::MissingValue,
                   {},
                   {}},
                  {9, QString(), QStringLiteral("Rapid"), LibraryAudit::MissingValue, {}, {}}};
    // One photo with author and licence, and one with unspecified rights and a very long page
    // address, to show both kinds of credit and how long text fits.
    r.photos = {ResearchPhoto{QStringLiteral("leaf"),
                              QStringLiteral("https://upload.wikimedia.org/acer-leaf.jpg"),
                              QStringLiteral("https://commons.wikimedia.org/wiki/File:Acer_rubrum_leaves.jpg"),
                              QStringLiteral("A. Botanist"),
                              QStringLiteral("CC BY-SA 4.0"),
                              {},
                              writeCandidate(*scene.storage, QStringLiteral("leaf"), 110),
                              QStringLiteral("png")},
                ResearchPhoto{QStringLiteral("flower"),
                              QStringLiteral("https://upload.wikimedia.org/acer-flower.jpg"),
                              QStringLiteral("https://commons.wikimedia.org/wiki/File:Acer_rubrum_flowers_in_early_"
                                             "spring_close_up_with_a_very_long_name.jpg"),
                              QStringLiteral("Unknown"),
                              QStringLiteral("Rights not specified"),
                              {},
                              writeCandidate(*scene.storage, QStringLiteral("flower"), 0),
                              QStringLiteral("png")}};
    return r;
}

// Captures the report at two sizes, then deletes the window. scene.window dangles after this
// returns, so the call has to be the caller's last use of it.
void captureReport(ScreenshotContext& ctx, AuditScene& scene, const LibraryAuditReport& report, bool openAll)
{
    auto* page = new AuditReportPage(report, {});
    scene.stack->push(page);
    if (openAll)
        for (auto* section : page->findChildren<CollapsibleSection*>())
            section->setExpanded(true);
    ctx.capture(scene.window, QSize(1100, 1500), QStringLiteral("wide"));
    ctx.capture(scene.window, QSize(460, 1700), QStringLiteral("narrow"));
    delete scene.window;
}

} // namespace

SORRELANE_SCREENSHOT("audit-report-card")
{
    AuditScene scene = openScene(ctx);
    const LibraryAuditReport report = goodReport(scene);
    FileOps::writeAtomic(LibraryAudit::reportFile(scene.storage->root(), scene.plant.id),
                         json::compactUtf8(report.toJson()));
    auto* page = new PlantDetailPage(*scene.storage, scene.plant.id, nullptr,
                                     AuditReportCardWidget::forDetailPage(*scene.storage));
    scene.stack->push(page);
    // The captures wait for a completed reload, so that they show the loaded entry.
    ScreenshotContext::settle(2000, [page] { return page->completedReloads() > 0; });
    ctx.capture(scene.window, QSize(1100, 700), QStringLiteral("wide"));
    ctx.capture(scene.window, QSize(420, 700), QStringLiteral("narrow"));
    delete scene.window;
}

SORRELANE_SCREENSHOT("audit-report-good")
{
    AuditScene scene = openScene(ctx);
    captureReport(ctx, scene, goodReport(scene), true);
}

// Keeps the plant and check time of the good report but drops sources, findings and photos,
// leaving a single warning with the reason.
SORRELANE_SCREENSHOT("audit-report-failed")
{
    AuditScene scene = openScene(ctx);
    LibraryAuditReport r = goodReport(scene);
    r.taxonStatus = LibraryAudit::ResearchFailed;
    r.sources.clear();
    r.findings.clear();
    r.photos.clear();
    r.warnings = {QStringLiteral("Research failed: Taxon could not be verified. No plant was created. Requeue this "
                                 "plant to retry.")};
    captureReport(ctx, scene, r, false);
}

// Unlike the failed scene, this keeps the taxon status and the sources, so the report is a match
// with neither findings nor photos.
SORRELANE_SCREENSHOT("audit-report-empty")
{
    AuditScene scene = openScene(ctx);
    LibraryAuditReport r = goodReport(scene);
    r.findings.clear();
    r.photos.clear();
    r.warnings = {QStringLiteral("Photography rights must be reviewed before redistribution. An unknown license is "
                                 "not permission.")};
    captureReport(ctx, scene, r, false);
}

SORRELANE_SCREENSHOT("audit-settings")
{
    AuditScene scene = openScene(ctx);
    AuditTask task;
    task.slotNumber = 4;
    task.plant = scene.plant;
    // The queue is started before the session and the widget are created, so it is already in
    // place for both. One plant queued three times is enough to give it some length.
    LibraryAudit::startQueue(scene.storage->root(), {task, task, task}, 1);
    auto* session = new AuditSession(*scene.storage, scene.window);
    auto* settings = new SettingsTab;
    settings->addSection(new LibraryVerificationWidget(*scene.storage, *session));
    auto* scroll = new QScrollArea(scene.stack);
    scroll->setWidgetResizable(true);
    scroll->setWidget(settings);
    scene.stack->push(scroll);
    ScreenshotContext::settle(800);
    ctx.capture(scene.window, QSize(1000, 900), QStringLiteral("wide"));
    ctx.capture(scene.window, QSize(420, 1000), QStringLiteral("narrow"));
    delete scene.window;
}
