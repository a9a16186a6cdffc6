#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Where the API key is kept between runs: the system's credential store. The key never reaches the library
// database, the settings table or any file; when no credential store answers it is kept for this session
// only and sessionOnly() says so.
class SecretBackend {
public:
    enum class Outcome { Ok, NotFound, Unavailable };
    using Done = std::function<void(Outcome outcome, const QString& value)>;
    virtual ~SecretBackend() = default;
    virtual void read(const QString& name, Done done) = 0;
    virtual void write(const QString& name, const QString& value, Done done) = 0;
    virtual void remove(const QString& name, Done done) = 0;
};

// The shipped backend: the Windows Credential Manager on Windows, QtKeychain (Secret Service) on Linux.
std::unique_ptr<SecretBackend> makeKeychainBackend();

class ApiKeyStore : public QObject {
    Q_OBJECT
public:
    enum class State { Loading, None, Stored, SessionOnly };

    explicit ApiKeyStore(std::unique_ptr<SecretBackend> backend = {}, QObject* parent = nullptr);

    // The store of the running application; tests replace its backend before first use.
    static ApiKeyStore& instance();
    static void setBackendForTesting(std::unique_ptr<SecretBackend> backend);

    void load();
    void setKey(const QString& key);
    void removeKey();

    State state() const { return state_; }
    bool hasKey() const { return !key_.isEmpty(); }
    QString key() const { return key_; }
    bool sessionOnly() const { return state_ == State::SessionOnly; }
    // What the settings show: never the key itself.
    QString statusText() const;
    // Where a key set now is kept, as every screen that takes a key says it.
    QString keepingText() const;

Q_SIGNALS:
    void changed();

private:
    void setState(State state);

    std::unique_ptr<SecretBackend> backend_;
    State state_ = State::None;
    QString key_;
    bool loaded_ = false;
    bool storeUnavailable_ = false; // the credential store did not answer the last request
};

// The model the research asks for, kept in the library's settings table (it is no secret).
namespace ResearchModel {
// Frozen: stored libraries carry this settings key.
inline const QString SettingKey = QStringLiteral("research_model");
inline const QString Default = QStringLiteral("gpt-4.1");
} // namespace ResearchModel
