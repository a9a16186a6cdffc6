#pragma once
#include <QString>

enum class StartupRecoveryState { clear, recoveryRequired };

// What startup may do with the library: go on, or stop on the blocked screen with a message and the
// folder the user must preserve (empty when there is none).
struct StartupRecoveryDecision {
    StartupRecoveryState state = StartupRecoveryState::clear;
    QString message;
    QString recoveryFolder;

    static StartupRecoveryDecision clear()
    {
        return {StartupRecoveryState::clear, QStringLiteral("No pending synchronization transaction detected."), {}};
    }
    static StartupRecoveryDecision blocked(const QString& folder, const QString& message)
    {
        return {StartupRecoveryState::recoveryRequired, message, folder};
    }
    bool isClear() const { return state == StartupRecoveryState::clear; }
};
