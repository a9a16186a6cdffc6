#pragma once

// The edition gate that development-only maintenance operations consult before they touch anything.
// Its one definition is chosen at link time: the program links qel_edition_configuration.cpp (its own
// archive, app_edition_gate), which refuses; maintenance tests link an admitting definition instead.
class QelEditionConfiguration {
public:
    // This edition authorises no such runtime: throws StateError "This synchronization runtime has not
    // been authorized for the selected application edition.".
    static void requireDevelopmentRuntime();
};
