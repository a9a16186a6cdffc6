#pragma once
#include "recovery/startup_recovery_decision.h"

#include <QWidget>

// The root screen shown instead of the library when startup is blocked. It has no controls: the only
// way on is to close the application.
class StartupRecoveryBlockedApp : public QWidget {
    Q_OBJECT
public:
    explicit StartupRecoveryBlockedApp(const StartupRecoveryDecision& decision, QWidget* parent = nullptr);
    static QString windowTitleText() { return QStringLiteral("Sorrelane — Recovery required"); }
};
