#pragma once
class QWidget;

// Runs the startup sequence and fills `window` with the root application or the blocked screen.
// Never fails outward.
void moduleMain(QWidget* window);
