#pragma once
#include <QString>

// 32 lower-case hexadecimal characters from 16 cryptographically secure random bytes.
// Throws StateError when the system's secure random source fails.
QString randomId();
