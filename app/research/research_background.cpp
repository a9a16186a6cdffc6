/*
 * Runs one background job at a time on a worker thread and reports back through signals. A message
 * passes from ResearchBackground::send to claim, which finds the job by its "action" and takes the
 * busy flag on the caller's thread, and then to runClaimed, queued on the worker. The job answers
 * through the context's send and notify functions, which emit the runner's signals. Cancelling is
 * cooperative: stop() raises a flag shared through the context and waits for the thread to end.
 * start() has to come before send(), and the handler has to outlive the thread that uses it.
 */
#include "research/research_background.h"

#include "core/diagnostics_log.h"
#include "research/research_job.h"
#include "storage/catalog.h"

#include <QMutex>
#include <QThread>

namespace {

const QString AppTitle = QStringLiteral("Sorrelane");

// The mutex guards jobs, because kinds can be registered on one thread while the worker looks one
// up.
struct Registry {
    QMutex mutex;
    QHash<QString, BackgroundJob> jobs;
};

Registry& registry()
{
    static Registry r;
    // Initialising a local static happens once and is thread-safe, so the built-in job is in place
    // before any caller gets the registry, and no lock is needed here.
    static const bool builtIn = [] {
        r.jobs.insert(QStringLiteral("research"), runResearchJob);
        return true;
    }();
    Q_UNUSED(builtIn);
    return r;
}

// Gives an empty function for data that is not a map, an action that is not a string, or an
// unknown action. The job is returned by value, so the lock is released before it runs and a job
// may use the registry itself.
BackgroundJob jobFor(const QVariant& data)
{
    if (data.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant action = data.toMap().value(QStringLiteral("action"));
    if (action.typeId() != QMetaType::QString)
        return {};
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.jobs.value(action.toString());
}

// Requires a real string and does no conversion, though an empty one passes. The error names only
// the key, as in "The research job has no latin.", and never a value, which matters for apiKey.
QString requiredText(const QVariantMap& message, const QString& key)
{
    const QVariant value = message.value(key);
    if (value.typeId() != QMetaType::QString)
        throw StateError(QStringLiteral("The research job has no ") + key + QStringLiteral("."));
    return value.toString();
}

} // namespace

// Once the root is known, an ordinary run ends with one closing message: complete, cancelled or
// error, with a second error if the failure could not be recorded. The root is read before the try
// block because the failure record is written there.
void runResearchJob(const QVariantMap& message, const BackgroundJobContext& context)
{
    const QVariant rootValue = message.value(QStringLiteral("root"));
    if (rootValue.typeId() != QMetaType::QString)
        return; // nowhere to record anything
    const QString root = rootValue.toString();
    DiagnosticsLog::flowStarted(QStringLiteral("research"));
    try {
        // Inside the try block, so a catalogue that cannot be loaded is reported like any other
        // failure of the job.
        if (!Catalog::isLoaded())
            Catalog::load();
        ResearchJobInput input;
        input.latin = requiredText(message, QStringLiteral("latin"));
        input.apiKey = requiredText(message, QStringLiteral("apiKey"));
        input.model = requiredText(message, QStringLiteral("model"));
        input.id = requiredText(message, QStringLiteral("id"));
        input.deviceId = requiredText(message, QStringLiteral("deviceId"));
        const QVariant kind = message.value(QStringLiteral("kind"));
        // The kind is optional: when it is absent or empty, the input keeps its default.
        if (kind.typeId() == QMetaType::QString && !kind.toString().isEmpty())
            input.kind = kind.toString();
        input.root = root;
        ResearchJobs::run(context.http, context.cancel, input, [&](int percent, const QString& stage) {
            context.send({{QStringLiteral("type"), QStringLiteral("progress")},
                          {QStringLiteral("percent"), percent},
                          {QStringLiteral("stage"), stage}});
            context.notify(AppTitle, QString(QStringLiteral("Research ") + QString::number(percent) +
                                             QStringLiteral("% · ") + stage));
        });
        context.send({{QStringLiteral("type"), QStringLiteral("complete")}});
        DiagnosticsLog::flowFinished(QStringLiteral("research"), QStringLiteral("succeeded"));
        context.notify(AppTitle, QStringLiteral("New plant entry ready for review!"));
    } catch (const std::exception& error) {
        // Cancelled (the user quit, or the runner stopped): nothing failed, so nothing is recorded or shown.
        const auto* http = dynamic_cast<const HttpError*>(&error);
        // A cancellation can surface as some other exception, so the flag is checked as well as
        // the error kind. The flag pointer may be null.
        if ((http && http->kind() == HttpError::Kind::Cancelled) || (context.cancel && context.cancel->load())) {
            context.send({{QStringLiteral("type"), QStringLiteral("cancelled")}});
            DiagnosticsLog::flowFinished(QStringLiteral("research"), QStringLiteral("cancelled"));
            return;
        }
        const QString text = errorDisplayText(error);
        // The add page shows this text on its failure card; it is logged here, once, rather than at each showing.
        DiagnosticsLog::shownToUser(text);
        DiagnosticsLog::flowFinished(QStringLiteral("research"), QStringLiteral("failed"));
        QString recordError;
        // A failed write must not escape from here, or the original error would never be sent. Its
        // text is held back and sent after that error.
        try {
            ResearchJobs::writeFailure(root, text);
        } catch (const std::exception& writeError) {
            recordError = errorDisplayText(writeError);
        }
        context.send({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), text}});
        context.notify(AppTitle, QStringLiteral("AI Research failed. Open app for details."));
        if (!recordError.isEmpty()) {
            const QString unrecorded = QStringLiteral("The failure could not be recorded: ") + recordError;
            DiagnosticsLog::shownToUser(unrecorded);
            context.send({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), unrecorded}});
        }
    }
}

PlantResearchTaskHandler::PlantResearchTaskHandler(BackgroundJobContext context) : context_(std::move(context))
{
    // Points at this object's own flag, replacing any pointer passed in. The handler must
    // therefore stay at one address while a job runs.
    context_.cancel = &cancel_;
}

void PlantResearchTaskHandler::registerJobKind(const QString& action, BackgroundJob job)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // insert() replaces an existing entry, so registering "research" again takes the place of the
    // built-in job.
    r.jobs.insert(action, std::move(job));
}

bool PlantResearchTaskHandler::hasJobKind(const QString& action)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.jobs.contains(action);
}

void PlantResearchTaskHandler::onStart()
{
    try {
        if (!Catalog::isLoaded())
            Catalog::load();
    } catch (const std::exception&) {
        // A job loads it again and records the failure.
    }
    // Sent even when loading failed: it says the worker is running, not that the catalogue is
    // ready.
    context_.send({{QStringLiteral("type"), QStringLiteral("service_ready")}});
}

// A successful claim must be followed by runClaimed, which releases the busy flag; until then
// every other claim is refused.
bool PlantResearchTaskHandler::claim(const QVariant& data)
{
    if (!jobFor(data))
        return false;
    bool expected = false;
    // Test and set are one atomic step, so two callers cannot both win. The cancel flag is reset
    // only after winning; doing it earlier would let a refused message undo the cancellation of
    // the running job.
    if (!busy_.compare_exchange_strong(expected, true))
        return false;
    cancel_ = false;
    return true;
}

void PlantResearchTaskHandler::runClaimed(const QVariant& data)
{
    const BackgroundJob job = jobFor(data);
    try {
        if (job)
            job(data.toMap(), context_);
    } catch (...) {
        // Without this release an exception would leave the handler busy and refuse every later
        // message.
        busy_ = false;
        throw;
    }
    busy_ = false;
}

// Runs the job on the calling thread and returns only when it has ended, unlike
// ResearchBackground::send.
bool PlantResearchTaskHandler::onReceiveData(const QVariant& data)
{
    if (!claim(data))
        return false;
    runClaimed(data);
    return true;
}

std::unique_ptr<PlantResearchTaskHandler> backgroundResearchCallback(ResearchBackground& runner,
                                                                     std::shared_ptr<HttpClient> http)
{
    BackgroundJobContext context;
    context.http = std::move(http);
    // Signals of an object on another thread are delivered queued to receivers on the screen's thread.
    ResearchBackground* target = &runner;
    // Both functions keep a plain pointer to the runner, so it must outlive the handler. The
    // runner owns the handler and drops it in stop(), which its destructor calls.
    context.send = [target](const QVariantMap& message) { Q_EMIT target->message(message); };
    context.notify = [target](const QString& title, const QString& text) { Q_EMIT target->notification(title, text); };
    return std::make_unique<PlantResearchTaskHandler>(std::move(context));
}

ResearchBackground::ResearchBackground(std::shared_ptr<HttpClient> http, QObject* parent)
    : QObject(parent), http_(std::move(http))
{
}

ResearchBackground::~ResearchBackground()
{
    stop();
}

void ResearchBackground::start()
{
    if (thread_)
        return;
    handler_ = backgroundResearchCallback(*this, http_);
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("research-background"));
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread.
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    thread_->start();
    PlantResearchTaskHandler* handler = handler_.get();
    // Queued before any job can be sent, so onStart runs first on the worker.
    QMetaObject::invokeMethod(
        worker_, [handler] { handler->onStart(); }, Qt::QueuedConnection);
}

// Claiming before queueing gives the caller an immediate answer and refuses a second message even
// when the first has not begun. True means accepted, not finished.
bool ResearchBackground::send(const QVariantMap& message)
{
    if (!thread_ || !handler_->claim(message))
        return false;
    PlantResearchTaskHandler* handler = handler_.get();
    QMetaObject::invokeMethod(
        worker_,
        [handler, message] {
            try {
                handler->runClaimed(message);
            } catch (const std::exception&) {
                // A job reports its own failures; nothing more can be told from here.
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool ResearchBackground::isBusy() const
{
    return handler_ && handler_->busy();
}

void ResearchBackground::stop()
{
    if (!thread_)
        return;
    // The order matters: the flag lets a running job end early, quit() ends the event loop, and
    // wait() blocks until the job has returned. The handler goes last because queued calls hold a
    // plain pointer to it. Call this from outside the worker, since a thread cannot wait for
    // itself.
    handler_->cancelFlag() = true;
    thread_->quit();
    thread_->wait();
    delete worker_; // its thread has ended, so nothing else can touch it
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr;
    handler_.reset();
}
