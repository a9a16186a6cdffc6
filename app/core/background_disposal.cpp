#include "core/background_disposal.h"

disposal::Counts& disposal::counts()
{
    static Counts all;
    return all;
}
