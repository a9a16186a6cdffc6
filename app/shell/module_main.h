#pragma once
#include <QString>

class QWidget;

// Runs the startup sequence and fills `window` with the root application or the blocked screen.
// Never fails outward. The diagnostics log starts here, with crash reports; a report the last run left is
// told of once the window is shown (showCrashNotice).
void moduleMain(QWidget* window);

inline const QString CrashNoticeText = QStringLiteral("Sorrelane closed unexpectedly last time.");

// The question after a crash: "Open log folder" opens it in the file manager (a notice says so when none
// starts); "Close" leaves it.
void showCrashNotice(QWidget* context);
