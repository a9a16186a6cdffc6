/*
 * Returns the current time in microseconds, taken from a pinned function when one is set.
 */
#include "core/clock.h"

#include <QMutex>
#include <chrono>

namespace {
QMutex clockMutex;
std::function<qint64()>& pinnedClock()
{
    static std::function<qint64()> clock;
    return clock;
}
} // namespace

qint64 nowMicros()
{
    {
        QMutexLocker lock(&clockMutex);
        // The pinned function runs with the mutex held, so it must not call nowMicros or the
        // setters itself.
        if (pinnedClock())
            return pinnedClock()();
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void setClockForTesting(std::function<qint64()> clock)
{
    QMutexLocker lock(&clockMutex);
    pinnedClock() = std::move(clock);
}

void resetClockForTesting()
{
    setClockForTesting({});
}
