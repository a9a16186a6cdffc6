// Performs a standalone-library activation step by step on a prepared scene and ends the process
// abruptly right after step K (SORRELANE_ACTIVATION_CRASH_STEP), as a power cut would:
//   activation_crash_helper APP-DIR TRANSACTION-NAME
// Exit code 86 when it stopped at K, 0 when every step ran, 1 on an error.
#include "support/crash_exit.h"
#include "activation_states.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: activation_crash_helper APP-DIR TRANSACTION-NAME\n");
        return 1;
    }
    const int crashAt = qEnvironmentVariableIntValue("SORRELANE_ACTIVATION_CRASH_STEP");
    try {
        activation::runSteps(activation::sceneAt(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])),
                             activation::StepCount, [crashAt](int step) {
                                 if (step == crashAt)
                                     endAsACrashWould(86);
                             });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorDisplayText(error)));
        return 1;
    }
    return 0;
}
