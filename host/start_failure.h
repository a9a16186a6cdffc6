#pragma once
#include <QString>

// Whether a window system is there to show a box on (QApplication aborts without one, so this is asked
// before one is created; offscreen and minimal platforms count as none).
bool displayMayExist();

// A failure of the start after the guard: the line goes to standard error and, where a display exists, the
// same words into a warning box that the user closes before the program ends. The caller keeps its exit
// code. Needs the QApplication to exist.
void reportStartFailure(const QString& line);
