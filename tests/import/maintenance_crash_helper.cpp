// Runs one maintenance step on a disposable library and ends the process abruptly at its Kth
// durable step (SORRELANE_ACTIVATION_CRASH_STEP), as a power cut would:
//   maintenance_crash_helper TEMP LIBRARY materialise OUTPUT FINGERPRINT
//   maintenance_crash_helper TEMP LIBRARY activate CANDIDATE-FOLDER SOURCE CANDIDATE MANIFEST
//   maintenance_crash_helper TEMP LIBRARY recover
// Exit code 86 when it stopped at K, 0 when every step ran, 1 on an error (printed on stderr).
#include "support/crash_exit.h"
#include "core/errors.h"
#include "generation/disposable_atomic_swap.h"
#include "generation/generation_files.h"
#include "import/application_activation.h"
#include "storage/storage.h"
#include "support/step_hook_testing.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: maintenance_crash_helper TEMP LIBRARY MODE ...\n");
        return 1;
    }
    Generation::setSystemTempFolderForTesting(args[1]);
    const int crashAt = qEnvironmentVariableIntValue("SORRELANE_ACTIVATION_CRASH_STEP");
    int taken = 0;
    const auto hook = [&](const QString&) {
        if (++taken == crashAt)
            endAsACrashWould(86);
    };
    StepHookTesting::listen({QStringLiteral("disposable activation"), QStringLiteral("disposable swap")}, hook);
    try {
        PlantStorage storage(args[2]);
        const QString& mode = args[3];
        if (mode == QLatin1String("recover")) {
            openWithPendingRecovery(storage);
        } else if (mode == QLatin1String("materialise") && args.size() == 6) {
            storage.open();
            materializeDisposableApplicationCandidate(storage, {args[5]}, args[4]);
        } else if (mode == QLatin1String("activate") && args.size() == 8) {
            storage.open();
            activateDisposableApplication(storage, args[6], args[7], args[5], {args[4], args[5], args[6], args[7]});
        } else {
            std::fprintf(stderr, "unknown mode\n");
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorDisplayText(error)));
        return 1;
    }
    return 0;
}
