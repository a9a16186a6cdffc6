/*
 * Holds one API key in memory and keeps a copy in the system's credential store through a backend
 * chosen at compile time. Loading, setting and removing the key change the memory and the visible
 * state at once; the backends here deliver their answer later, and the callbacks for reading and
 * writing then settle the state. State changes go through setState(), which notifies listeners, so
 * other fields must be up to date before it is called.
 */
#include "research/api_key_store.h"

#include <QCoreApplication>
#include <QPointer>
#ifdef _WIN32
#include "core/platform_credentials.h"
#else
#include <qt6keychain/keychain.h>
#endif

namespace {
// Frozen: the credential store holds the saved key under this service and name.
const QString Service = QStringLiteral("Sorrelane");
const QString KeyName = QStringLiteral("openai_api_key");

#ifdef _WIN32
// Anything that is neither success nor a missing entry ends as Unavailable, including a value
// outside the listed cases.
SecretBackend::Outcome outcomeOf(CredentialOutcome outcome)
{
    switch (outcome) {
    case CredentialOutcome::Ok: return SecretBackend::Outcome::Ok;
    case CredentialOutcome::NotFound: return SecretBackend::Outcome::NotFound;
    case CredentialOutcome::Unavailable: break;
    }
    return SecretBackend::Outcome::Unavailable;
}

// The Windows Credential Manager. Its calls return at once; the answer still comes from the event
// loop, as QtKeychain's jobs do, so callers see one order of events on every platform.
class CredentialManagerBackend : public SecretBackend {
public:
    void read(const QString& name, Done done) override
    {
        const CredentialRead result = readCredential(target(name));
        answer(std::move(done), outcomeOf(result.outcome), result.value);
    }
    void write(const QString& name, const QString& value, Done done) override
    {
        answer(std::move(done), outcomeOf(writeCredential(target(name), value)), QString());
    }
    void remove(const QString& name, Done done) override
    {
        answer(std::move(done), outcomeOf(removeCredential(target(name))), QString());
    }

private:
    // Reading, writing and removing must build the same name, or a saved key would not be found
    // again. It is the service, a slash and the key's name.
    static QString target(const QString& name) { return Service + QLatin1Char('/') + name; }
    static void answer(Done done, SecretBackend::Outcome outcome, const QString& value)
    {
        // Queued on the application object, so the callback runs in that object's thread once its
        // event loop gets to it, after the calling method has returned. The outcome and value are
        // captured as copies because the caller's locals are gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done), outcome, value] { done(outcome, value); },
            Qt::QueuedConnection);
    }
};
#else
// Only a missing entry is told apart from other errors. A refused access and an absent keychain
// service both become Unavailable.
SecretBackend::Outcome outcomeOf(QKeychain::Error error)
{
    if (error == QKeychain::NoError)
        return SecretBackend::Outcome::Ok;
    if (error == QKeychain::EntryNotFound)
        return SecretBackend::Outcome::NotFound;
    return SecretBackend::Outcome::Unavailable;
}

// Each call starts one QtKeychain job, which deletes itself after finishing by default, so nothing
// here frees it. The job is also the connection's context, so the callback goes away with it.
class KeychainBackend : public SecretBackend {
public:
    void read(const QString& name, Done done) override
    {
        auto* job = new QKeychain::ReadPasswordJob(Service);
        job->setKey(name);
        job->setInsecureFallback(false); // never a plain-text settings file
        QObject::connect(job, &QKeychain::Job::finished, job, [job, done] {
            done(outcomeOf(job->error()), job->error() == QKeychain::NoError ? job->textData() : QString());
        });
        job->start();
    }
    void write(const QString& name, const QString& value, Done done) override
    {
        auto* job = new QKeychain::WritePasswordJob(Service);
        job->setKey(name);
        job->setInsecureFallback(false);
        job->setTextData(value);
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [job, done] { done(outcomeOf(job->error()), QString()); });
        job->start();
    }
    void remove(const QString& name, Done done) override
    {
        auto* job = new QKeychain::DeletePasswordJob(Service);
        job->setKey(name);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [job, done] { done(outcomeOf(job->error()), QString()); });
        job->start();
    }
};
#endif

// Holds a backend waiting for instance() to take it; null means the platform's own. Being a local
// static, it is created on first use, whatever the order in which other globals are initialised.
std::unique_ptr<SecretBackend>& testBackend()
{
    static std::unique_ptr<SecretBackend> backend;
    return backend;
}
} // namespace

std::unique_ptr<SecretBackend> makeKeychainBackend()
{
#ifdef _WIN32
    return std::make_unique<CredentialManagerBackend>();
#else
    return std::make_unique<KeychainBackend>();
#endif
}

// A null backend selects the platform's own, so backend_ can be used below without a test.
ApiKeyStore::ApiKeyStore(std::unique_ptr<SecretBackend> backend, QObject* parent)
    : QObject(parent), backend_(backend ? std::move(backend) : makeKeychainBackend())
{
}

ApiKeyStore& ApiKeyStore::instance()
{
    // The initialiser runs once, so a test backend has to be set before the first call and has no
    // effect on this object afterwards. The object is never deleted and lasts until the process
    // ends.
    static ApiKeyStore* store = new ApiKeyStore(testBackend() ? std::move(testBackend()) : makeKeychainBackend());
    return *store;
}

void ApiKeyStore::setBackendForTesting(std::unique_ptr<SecretBackend> backend)
{
    testBackend() = std::move(backend);
}

// Emits even when the state stays the same. Listeners may call keepingText() from the signal, so
// callbacks set storeUnavailable_ first.
void ApiKeyStore::setState(State state)
{
    state_ = state;
    Q_EMIT changed();
}

void ApiKeyStore::load()
{
    if (loaded_)
        return;
    // Set before the read starts, so a second call while the answer is pending does not start
    // another read.
    loaded_ = true;
    setState(State::Loading);
    // Becomes null if the store is destroyed before the answer arrives, and the callback then does
    // nothing.
    QPointer<ApiKeyStore> self(this);
    backend_->read(KeyName, [self](SecretBackend::Outcome outcome, const QString& value) {
        if (!self)
            return;
        self->storeUnavailable_ = outcome == SecretBackend::Outcome::Unavailable;
        // A key typed while the read was pending wins over the stored one: setKey() has already
        // moved the state on from Loading, and that state is kept.
        if (!self->key_.isEmpty())
            return self->setState(self->state_ == State::Loading ? State::SessionOnly : self->state_);
        if (outcome == SecretBackend::Outcome::Ok && !value.isEmpty()) {
            self->key_ = value;
            self->setState(State::Stored);
        } else {
            self->setState(State::None);
        }
    });
}

void ApiKeyStore::setKey(const QString& key)
{
    const QString trimmed = key.trimmed();
    // Blank input is ignored and leaves the current key in place; removing a key takes
    // removeKey().
    if (trimmed.isEmpty())
        return;
    key_ = trimmed;
    // Stops a later load() from starting a read once a key has been given.
    loaded_ = true;
    setState(State::SessionOnly); // until the credential store confirms
    QPointer<ApiKeyStore> self(this);
    backend_->write(KeyName, trimmed, [self, trimmed](SecretBackend::Outcome outcome, const QString&) {
        if (self)
            self->storeUnavailable_ = outcome != SecretBackend::Outcome::Ok;
        // The key may have changed while the write was pending. If A is set and then B, the answer
        // for A no longer matches key_ and does not mark B as stored.
        if (self && self->key_ == trimmed)
            self->setState(outcome == SecretBackend::Outcome::Ok ? State::Stored : State::SessionOnly);
    });
}

void ApiKeyStore::removeKey()
{
    key_.clear();
    // Keeps a later load() from reading the credential store again after the removal.
    loaded_ = true;
    setState(State::None);
    // The callback captures nothing, so it may run after this object is gone.
    backend_->remove(KeyName, [](SecretBackend::Outcome, const QString&) {});
}

QString ApiKeyStore::keepingText() const
{
    // The flag matters when no key is held: after a read that found no store the state is None,
    // yet this text already tells the user that a key entered now would last for the session only.
    if (storeUnavailable_ || state_ == State::SessionOnly)
        return QStringLiteral("No system credential store answered, so the key is kept for this session only, never "
                              "in the library or its backups.");
    return QStringLiteral("The key is kept in the system's credential store, never in the library or its backups.");
}

QString ApiKeyStore::statusText() const
{
    switch (state_) {
    case State::Loading: return QStringLiteral("Checking the credential store…");
    // Where the key is kept is said once, by keepingText() beside this line.
    case State::None: return QStringLiteral("No API key stored.");
    case State::Stored: return QStringLiteral("API key stored.");
    case State::SessionOnly: return QStringLiteral("API key stored for this session.");
    }
    return QString();
}
