#include "update/qel_edition_configuration.h"

#include "core/errors.h"

void QelEditionConfiguration::requireDevelopmentRuntime()
{
    throw StateError(
        QStringLiteral("This synchronization runtime has not been authorized for the selected application edition."));
}
