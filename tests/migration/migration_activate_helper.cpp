// Runs the real activation on a prepared scene and ends the process abruptly right after step K
// (SORRELANE_ACTIVATION_CRASH_STEP; 1-7 activation, 11-13 rollback), as a power cut would. With
// SORRELANE_ACTIVATION_BREAK_VALIDATION set, a photograph of the swapped-in library is hidden once it
// is in place, so its validation fails and the activation rolls back; with
// SORRELANE_ACTIVATION_FAIL_CANDIDATE_RENAME set, the rename of the candidate into place fails.
//   migration_activate_helper APP-DIR
// Exit code 86 when it stopped at K, 0 when activation committed, 1 on an error.
#include "support/crash_exit.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "source_library.h"
#include "standalone_library_migration_testing.h"
#include "support/step_hook_testing.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: migration_activate_helper APP-DIR\n");
        return 1;
    }
    const sourcelib::PreparedScene scene = sourcelib::sceneAt(QString::fromLocal8Bit(argv[1]));
    const int crashAt = qEnvironmentVariableIntValue("SORRELANE_ACTIVATION_CRASH_STEP");
    const bool breakValidation = qEnvironmentVariableIsSet("SORRELANE_ACTIVATION_BREAK_VALIDATION");
    const bool failCandidateRename = qEnvironmentVariableIsSet("SORRELANE_ACTIVATION_FAIL_CANDIDATE_RENAME");
    StepHookTesting::listen(QStringLiteral("migration activation"), [&](const QString& label) {
        const int step = label.toInt();
        // The next counted file operation is the rename of the candidate into place.
        if (step == 4 && failCandidateRename)
            FileOps::armFault(1);
        if (step == 5 && breakValidation) {
            const QString photos = scene.library + QStringLiteral("/photos/");
            const QString name = QDir(photos).entryList(QDir::Files, QDir::Name).value(0);
            FileOps::renamePath(photos + name, photos + name + QStringLiteral(".hidden"));
        }
        if (step == crashAt)
            endAsACrashWould(86);
    });
    try {
        StandaloneLibraryMigration::activate(scene.library, scene.candidate, scene.transaction);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorDisplayText(error)));
        return 1;
    }
    return 0;
}
