#pragma once
#include <QString>

#include <functional>

// The one seam of the crash and fault tests. Each journalled operation reports every durable step it takes,
// naming itself and the step (operation "disposable swap", step "next moved to library"); a crash test's
// helper ends the process there as a power cut would, a fault test throws to stop the operation there.
// Nothing listens in the program, so a report costs one lock. Tests listen through StepHookTesting
// (tests/support/step_hook_testing.h), the one friend below: no production header carries a setter.
// Reports from several threads reach the listener one at a time, on the reporting thread.
class StepHook {
public:
    using Listener = std::function<void(const QString& operation, const QString& step)>;
    static void reached(const QString& operation, const QString& step);

private:
    friend struct StepHookTesting;
    // An empty listener ends listening.
    static void listen(Listener listener);
};
