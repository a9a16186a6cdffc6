#pragma once
#include "core/errors.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

// The result of work run off the UI thread: the value, or the display text of the error it raised.
template <typename T> struct TaskOutcome {
    std::optional<T> value;
    QString error;
    bool ok() const { return value.has_value(); }
};

// Runs `work` on the thread pool and calls `done(TaskOutcome)` on `owner`'s thread. The watcher belongs to
// `owner`, so once the owner is destroyed nothing is delivered; the work itself still runs to its end.
// A `work` returning void reports std::monostate.
template <typename Work, typename Done> void runInBackground(QObject* owner, Work work, Done done)
{
    using Raw = std::invoke_result_t<Work>;
    using Value = std::conditional_t<std::is_void_v<Raw>, std::monostate, Raw>;
    using Outcome = TaskOutcome<Value>;
    auto* watcher = new QFutureWatcher<Outcome>(owner);
    QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, owner, [watcher, done = std::move(done)]() mutable {
        Outcome outcome = watcher->result();
        watcher->deleteLater();
        done(std::move(outcome));
    });
    watcher->setFuture(QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Raw>) {
                work();
                outcome.value = std::monostate{};
            } else {
                outcome.value = work();
            }
        } catch (const std::exception& error) {
            outcome.error = errorDisplayText(error);
        } catch (...) {
            outcome.error = QStringLiteral("Error: An unexpected error occurred.");
        }
        return outcome;
    }));
}
