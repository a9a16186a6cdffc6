// The blocked-startup screen with real decisions: the startup gate on a real drill folder and on a
// broken transaction folder, and migration recovery refusing an activation that lost its backup.
#include "screenshot_registry.h"

#include "core/file_ops.h"
#include "recovery/startup_recovery_gate.h"
#include "recovery_drill_builder.h"
#include "shell/startup_recovery_blocked_app.h"
#include "shell/startup_sequence.h"

#include <QDir>
#include <QTemporaryDir>

namespace {
// Reuses one page for all three captures. The suffix keeps the saved files apart, as in
// recovery-gate-drill-light.png and recovery-gate-drill-narrow-light.png.
void show(ScreenshotContext& ctx, const StartupRecoveryDecision& decision)
{
    auto* page = new StartupRecoveryBlockedApp(decision);
    page->setWindowTitle(StartupRecoveryBlockedApp::windowTitleText());
    ctx.capture(page, QSize(1280, 720));
    ctx.capture(page, QSize(800, 600), QStringLiteral("800"));
    ctx.capture(page, QSize(420, 860), QStringLiteral("narrow"));
}
} // namespace

SORRELANE_SCREENSHOT("recovery-gate-drill")
{
    const QString library = ctx.appDir + QStringLiteral("/Library");
    QTemporaryDir work;
    // The gate is given no path, so the drill must stand under the app folder's Library before the
    // inspection. The libraries it is built from sit in the temporary folder, which lasts until
    // the scene returns.
    recoverydrill::buildDrill(library + QStringLiteral("/NAS_Phase4E2_Transactions"),
                              recoverydrill::generateLibraries(work.path()));
    show(ctx, StartupRecoveryGate::inspectCurrentAppData());
}

SORRELANE_SCREENSHOT("recovery-gate-untrusted")
{
    const QString library = ctx.appDir + QStringLiteral("/Library");
    FileOps::makeDirectories(library);
    // An empty file takes the name that the drill scene gives to a folder. Library is made first
    // because the file needs its parent to exist.
    FileOps::createExclusive(library + QStringLiteral("/NAS_Phase4E2_Transactions"), QByteArray());
    show(ctx, StartupRecoveryGate::inspectCurrentAppData());
}

SORRELANE_SCREENSHOT("recovery-migration-blocked")
{
    const QString transaction = ctx.appDir + QStringLiteral("/QEL_StandaloneMigration_1700000000000000");
    FileOps::makeDirectories(transaction);
    FileOps::createExclusive(transaction + QStringLiteral("/QEL_STANDALONE_MIGRATION.txt"),
                             "QEL_STANDALONE_MIGRATION_V1");
    // The journal records the previous state as saved, yet the folder holds just this journal and
    // the marker, with no saved copy beside them.
    FileOps::createExclusive(transaction + QStringLiteral("/journal-0001.json"),
                             "{\"schema\":1,\"sequence\":1,\"phase\":\"previous_saved\",\"at\":\"2024-03-01T10:00:00."
                             "000000Z\"}");
    show(ctx, runStartupSequence().decision);
}
