#pragma once
#include <QtGlobal>
#include <functional>

// Microseconds since the Unix epoch. Tests pin it with setClockForTesting.
qint64 nowMicros();
void setClockForTesting(std::function<qint64()> clock);
void resetClockForTesting();
