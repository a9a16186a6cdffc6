// Writes a crash-interruption drill folder for the startup journal audit:
//   sorrelane_recovery_drill TRANSACTION-FOLDER
// e.g. sorrelane_recovery_drill /tmp/app/Library/NAS_Phase4E2_Transactions. The two libraries it
// fingerprints are generated in a temporary folder and removed afterwards.
#include "recovery_drill_builder.h"

#include "core/errors.h"
#include "recovery/startup_recovery_journal_audit.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1 || args.first().startsWith(u'-')) {
        std::fprintf(stderr, "usage: sorrelane_recovery_drill TRANSACTION-FOLDER\n");
        return 2;
    }
    const QString target = QDir(args.first()).absolutePath();
    try {
        QTemporaryDir work;
        if (!work.isValid())
            throw StateError(QStringLiteral("Could not create a temporary folder."));
        recoverydrill::buildDrill(target, recoverydrill::generateLibraries(work.path()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sorrelane_recovery_drill: %s\n", qPrintable(errorDisplayText(error)));
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(target), qPrintable(StartupRecoveryJournalAudit::inspect(target).summary));
    return 0;
}
