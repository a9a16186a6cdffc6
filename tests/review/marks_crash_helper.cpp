// Makes three mark changes in the library folder ROOT and ends the process abruptly right after the
// K-th durable step of them (SORRELANE_MARKS_CRASH_STEP), as a power cut would:
//   marks_crash_helper ROOT
// Exit code 86 when it stopped at K, 0 when every change ran, 1 on an error.
#include "support/crash_exit.h"
#include "core/errors.h"
#include "marks_changes.h"
#include "review/grade_marks.h"
#include "support/step_hook_testing.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: marks_crash_helper ROOT\n");
        return 1;
    }
    const int crashAt = qEnvironmentVariableIntValue("SORRELANE_MARKS_CRASH_STEP");
    int steps = 0;
    StepHookTesting::listen(QStringLiteral("marks save"), [&steps, crashAt](const QString&) {
        if (++steps == crashAt)
            endAsACrashWould(86);
    });
    try {
        GradeMarks marks(QString::fromLocal8Bit(argv[1]));
        marks.load();
        for (const MarkChange& change : markChanges())
            marks.set(change.plantId, change.key, change.mark);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorDisplayText(error)));
        return 1;
    }
    return 0;
}
