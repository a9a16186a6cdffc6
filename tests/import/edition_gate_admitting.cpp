#include "update/qel_edition_configuration.h"

// Linked into the maintenance tests in place of the refusing gate, so the guarded paths can run on
// disposable libraries.
#if defined(_MSC_VER)
#define GATE_NOINLINE __declspec(noinline)
#else
#define GATE_NOINLINE __attribute__((noinline))
#endif

namespace {
GATE_NOINLINE void admitDevelopmentEdition() {}
} // namespace

void QelEditionConfiguration::requireDevelopmentRuntime()
{
    admitDevelopmentEdition();
}
