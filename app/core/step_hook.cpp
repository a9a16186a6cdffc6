#include "core/step_hook.h"

#include <QRecursiveMutex>

namespace {
// Recursive, so a listener that itself makes an operation take a step does not wait on itself.
QRecursiveMutex& hookMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}
StepHook::Listener& listener()
{
    static StepHook::Listener current;
    return current;
}
} // namespace

void StepHook::reached(const QString& operation, const QString& step)
{
    QMutexLocker lock(&hookMutex());
    if (listener())
        listener()(operation, step);
}

void StepHook::listen(Listener next)
{
    QMutexLocker lock(&hookMutex());
    listener() = std::move(next);
}
