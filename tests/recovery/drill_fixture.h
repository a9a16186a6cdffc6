#pragma once
#include "recovery_drill_builder.h"

#include <QString>

// The two drill libraries, generated once per test program by the real storage.
const recoverydrill::DrillLibraries& drillLibraries();

// Puts a well-formed drill at `transactionFolder`: a plain copy of one drill that buildDrill wrote
// (with its flushes) once per test program.
void writeDrill(const QString& transactionFolder);
