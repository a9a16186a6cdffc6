#pragma once

// The edition gate that development-only maintenance operations consult before they touch anything.
class QelEditionConfiguration {
public:
    // This edition authorises no such runtime: always throws StateError "This synchronization runtime
    // has not been authorized for the selected application edition.".
    [[noreturn]] static void requireDevelopmentRuntime();
};
