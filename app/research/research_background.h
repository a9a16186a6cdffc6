#pragma once
#include "core/http_client.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

// What a background job may use: its cancel flag, the shared HTTP client, and the two ways back to the
// screen (task messages and the system notification). Both callbacks are safe to call from the job's thread.
struct BackgroundJobContext {
    const std::atomic_bool* cancel = nullptr;
    std::shared_ptr<HttpClient> http;
    std::function<void(const QVariantMap& message)> send;
    std::function<void(const QString& title, const QString& text)> notify;
};

// One kind of job, chosen by the message's `action`. It runs on the background thread and reports through
// the context; it must not throw (a kind records its own failures as its messages say).
using BackgroundJob = std::function<void(const QVariantMap& message, const BackgroundJobContext& context)>;

// Runs one job at a time. Job kinds are registered by action name ("research" is built in; others, such
// as "audit", register themselves before the runner starts). A message that arrives while a job runs, that
// is not a map or that names no registered action is dropped, not queued.
class PlantResearchTaskHandler {
public:
    explicit PlantResearchTaskHandler(BackgroundJobContext context);

    static void registerJobKind(const QString& action, BackgroundJob job);
    static bool hasJobKind(const QString& action);

    // Loads the field catalogue, then sends "service_ready".
    void onStart();
    // Claims the handler for `data` and runs the job in the calling thread; false when dropped.
    bool onReceiveData(const QVariant& data);
    // The two halves of onReceiveData, so the claim can happen on the sender's thread.
    bool claim(const QVariant& data);
    void runClaimed(const QVariant& data);

    bool busy() const { return busy_.load(); }
    std::atomic_bool& cancelFlag() { return cancel_; }

private:
    BackgroundJobContext context_;
    std::atomic_bool busy_{false};
    std::atomic_bool cancel_{false};
};

// The research job of a "research" message: root, latin, apiKey, model, id, deviceId, and an optional kind.
// It ends with "complete", "error" (recorded in the failure file) or "cancelled" (nothing recorded).
void runResearchJob(const QVariantMap& message, const BackgroundJobContext& context);

// The background runner: a thread of its own, owned by the root application so it outlives the home screen.
// The screen sees it only through message() and notification(), delivered on the owner's thread.
class ResearchBackground : public QObject {
    Q_OBJECT
public:
    explicit ResearchBackground(std::shared_ptr<HttpClient> http, QObject* parent = nullptr);
    // Cancels a running job and waits for the thread (about a second at most).
    ~ResearchBackground() override;

    void start();
    // Hands a job message to the runner; false when it was dropped (busy, not started, not a known action).
    bool send(const QVariantMap& message);
    bool isBusy() const;
    void stop();

Q_SIGNALS:
    void message(const QVariantMap& message);
    void notification(const QString& title, const QString& text);

private:
    std::shared_ptr<HttpClient> http_;
    std::unique_ptr<PlantResearchTaskHandler> handler_;
    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr;
};

// Creates the handler (not busy) whose messages and notifications go to `runner`'s signals.
std::unique_ptr<PlantResearchTaskHandler> backgroundResearchCallback(ResearchBackground& runner,
                                                                     std::shared_ptr<HttpClient> http);
