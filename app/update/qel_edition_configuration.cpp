#include "update/qel_edition_configuration.h"

#include "core/errors.h"

#if defined(_MSC_VER)
#define GATE_NOINLINE __declspec(noinline)
#else
#define GATE_NOINLINE __attribute__((noinline))
#endif

namespace {
// Kept out of line under its own name so a symbol listing of the shipped module shows this gate.
[[noreturn]] GATE_NOINLINE void refuseUnauthorizedEdition()
{
    throw StateError(
        QStringLiteral("This synchronization runtime has not been authorized for the selected application edition."));
}
} // namespace

void QelEditionConfiguration::requireDevelopmentRuntime()
{
    refuseUnauthorizedEdition();
}
