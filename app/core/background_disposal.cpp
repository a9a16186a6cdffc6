/*
 * Holds the shared disposal counters, created on first use.
 */
#include "core/background_disposal.h"

BackgroundDisposal::Counts& BackgroundDisposal::counts()
{
    static Counts all;
    return all;
}
