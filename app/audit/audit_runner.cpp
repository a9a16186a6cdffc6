/*
 * Runs one library audit on a worker thread and turns its progress and outcome into JSON messages.
 * The worker never emits directly: post() queues each message onto the runner's thread, where the
 * signal goes out. The atomic cancel flag is how the owner stops a run, and the thread pointer
 * doubles as the running state, set in start() and cleared by the finished handler.
 */
#include "audit/audit_runner.h"

#include <QThread>

AuditRunner::AuditRunner(QObject* parent) : QObject(parent) {}

AuditRunner::~AuditRunner()
{
    // The worker uses this object and its cancel flag, so it must end before they go. The flag is
    // read between entries, so the wait can last as long as the entry in progress.
    if (thread_) {
        cancel_ = true;
        thread_->wait();
        delete thread_;
    }
}

void AuditRunner::post(Json message)
{
    // Queued onto the runner's thread; dropped if the runner is gone by then.
    QMetaObject::invokeMethod(
        this, [this, message = std::move(message)] { Q_EMIT this->message(message); }, Qt::QueuedConnection);
}

bool AuditRunner::start(std::unique_ptr<AuditResearch> research, const QString& root)
{
    if (thread_ || !research)
        return false;
    cancel_ = false;
    std::shared_ptr<AuditResearch> shared(std::move(research));
    thread_ = QThread::create([this, shared, root] {
        try {
            LibraryAudit::run(
                *shared,
                [this](int percent, const QString& stage) {
                    Json m = Json::object();
                    m["type"] = "audit_progress";
                    m["percent"] = percent;
                    m["stage"] = json::str(stage);
                    post(std::move(m));
                },
                root, &cancel_);
            Json m = Json::object();
            // A cancelled run() returns normally, just like a finished one, so the flag is what
            // tells the two apart.
            m["type"] = cancel_ ? "audit_cancelled" : "audit_complete";
            post(std::move(m));
        } catch (const std::exception& error) {
            Json m = Json::object();
            m["type"] = "audit_error";
            m["message"] = json::str(errorDisplayText(error));
            post(std::move(m));
        }
    });
    connect(thread_, &QThread::finished, this, [this] {
        thread_->deleteLater();
        thread_ = nullptr;
    });
    thread_->start();
    return true;
}
