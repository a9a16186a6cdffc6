#pragma once
#include "core/errors.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

// One outside request. Only https is spoken; redirects are followed by the client one hop at a time,
// and every hop (the first URL included) must satisfy `allowUrl`. The body's low-speed rule is judged only
// once the headers are in, so it never shortens the header wait.
struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Every URL the request visits must pass; absent means any https URL.
    std::function<bool(const QUrl&)> allowUrl;
    int maxRedirects = 0;
    int headersTimeoutMs = 25'000;   // waiting for the status line and headers
    int totalTimeoutMs = 60'000;     // the whole exchange
    int lowSpeedBytesPerSecond = 64; // a body slower than this for lowSpeedSeconds is cut off
    int lowSpeedSeconds = 20;
    qint64 maxBodyBytes = 12'582'912; // counted while the body arrives
    // Checked while connecting and transferring; a set flag ends the request with a Cancelled error.
    const std::atomic_bool* cancel = nullptr;
};

struct HttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // of the last hop, names in lower case
    QByteArray body;
    QString url; // the last hop's URL

    QByteArray header(const QByteArray& lowerCaseName) const;
};

// A failure of the exchange itself or of the service as a whole, as opposed to an answer that does not
// fit the entry asked about. Its sentence never contains request headers or response bodies, so no
// credential is ever copied into it.
class HttpError : public AppError {
public:
    enum class Kind {
        Transport, // connection, TLS or protocol failure
        Timeout,   // headers or the whole exchange took too long, or the body trickled
        Cancelled, // the caller's cancel flag was set
        TooLarge,  // the declared or received body exceeded the cap
        Refused,   // a URL or redirect target outside the hosts allowed for the request
        Status,    // the service answered with an unexpected HTTP status
        Service,   // the service answered, but every request would get the same: a setting it refuses (an
                   // unknown model), a redirect away from it, a web page in place of its data
    };
    HttpError(Kind kind, QString sentence, int status = 0);
    // An answer the service gave is no network failure.
    QString kindName() const override
    {
        return kind_ == Kind::Status || kind_ == Kind::Service ? QStringLiteral("Service error")
                                                               : QStringLiteral("Network error");
    }
    Kind kind() const { return kind_; }
    int status() const { return status_; }
    // True when every later request to the same service would most likely fail the same way: refused
    // credentials, rate limits, server errors, no connection, time-outs, cancellation and Service.
    bool serviceWide() const;

private:
    Kind kind_;
    int status_;
};

// The one door to the outside: callers build a request and get the final response, whatever its status.
// Implementations are safe to call from several threads at once.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Throws HttpError for transport failures, time-outs, cancellation, size caps and refused URLs.
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

// The shipped client on libcurl.
std::shared_ptr<HttpClient> makeCurlHttpClient();

namespace HttpTesting {
// Test-only: trust `caFile` in addition to nothing else, and connect every https host to
// 127.0.0.1:`port` while URLs keep their real names. Called by tests, never read from the environment.
void routeToLocalServer(const QString& caFile, int port);
void clearLocalServerRoute();
} // namespace HttpTesting
