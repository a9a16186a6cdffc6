#pragma once
#include "core/step_hook.h"

#include <QStringList>

// Test access to the step hook: listens to the steps of the named operations (of every operation when the
// list is empty). Listening again replaces the listener; stop() ends it.
struct StepHookTesting {
    static void listen(const QStringList& operations, std::function<void(const QString& step)> listener)
    {
        StepHook::listen([operations, listener = std::move(listener)](const QString& operation, const QString& step) {
            if (operations.isEmpty() || operations.contains(operation))
                listener(step);
        });
    }
    static void listen(const QString& operation, std::function<void(const QString& step)> listener)
    {
        listen(QStringList{operation}, std::move(listener));
    }
    static void stop() { StepHook::listen({}); }
};
