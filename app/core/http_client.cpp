/*
 * Sends https requests through libcurl and turns each outcome into a response or an HttpError. The
 * client loops over redirect hops, checks each URL and runs the hop on a fresh easy handle. While
 * the transfer is polled, callbacks fill a Transfer with headers, body and the reason for any
 * early stop. Those flags are read before libcurl's own result code to choose the error. The
 * mutable state that requests share here is the local route, guarded by its mutex.
 */
#include "core/http_client.h"

#include <QElapsedTimer>
#include <QMutex>
#include <curl/curl.h>
#include <mutex>

QByteArray HttpResponse::header(const QByteArray& lowerCaseName) const
{
    // An exact byte comparison is enough because onHeader() stores names in lower case; a name
    // passed with capitals finds nothing. Of repeated headers the first one wins.
    for (const auto& [name, value] : headers)
        if (name == lowerCaseName)
            return value;
    return {};
}

HttpError::HttpError(Kind kind, QString sentence, int status)
    : AppError(std::move(sentence)), kind_(kind), status_(status)
{
}

bool HttpError::serviceWide() const
{
    switch (kind_) {
    case Kind::Transport:
    case Kind::Timeout:
    case Kind::Cancelled:
    case Kind::Service: return true;
    // A 404 concerns the one thing asked for and gives false; a 503 or a 429 would meet the next
    // request too and gives true.
    case Kind::Status: return status_ == 401 || status_ == 403 || status_ == 429 || status_ >= 500;
    case Kind::TooLarge:
    case Kind::Refused: return false;
    }
    return false;
}

namespace {

// A port of 0 means no route is set. The file and the port are read and written under one lock, so
// a request never sees half of a change.
struct LocalRoute {
    QMutex mutex;
    QString caFile;
    int port = 0;
};

LocalRoute& localRoute()
{
    static LocalRoute route;
    return route;
}

// Whole units, so a cap below a megabyte never reads as "0 MB".
QString sizeText(qint64 bytes)
{
    // Integer division rounds down: 12'582'912 reads as "12 MB" and 1536 as "1 KB".
    if (bytes >= 1024 * 1024)
        return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
    if (bytes >= 1024)
        return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// What one hop saw while it ran; the callbacks fill it.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    QElapsedTimer clock;
    bool headersDone = false;
    // The body's speed is judged in windows of lowSpeedSeconds from the end of the headers.
    qint64 windowStartMs = 0;
    qint64 windowStartBytes = 0;
    bool stalled = false;
    bool declaredTooLarge = false;
    bool bodyTooLarge = false;
    bool headersTimedOut = false;
    bool cancelled = false;
};

// libcurl passes one complete header line per call. Returning anything but the full byte count
// makes it abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new status line (after "100 Continue", say) starts a fresh header list.
        t->response.headers.clear();
        t->headersDone = false;
        return size * count;
    }
    if (line.isEmpty()) {
        t->headersDone = true;
        // The low-speed window opens here. If the headers end at 3000 ms and the window is 20
        // seconds, the body is first judged at 23000 ms.
        t->windowStartMs = t->clock.elapsed();
        t->windowStartBytes = t->response.body.size();
        const QByteArray length = t->response.header("content-length");
        bool ok = false;
        const qint64 declared = length.toLongLong(&ok);
        // A missing or unreadable length leaves `ok` false, and then the count in onBody() alone
        // enforces the cap. A length equal to the cap passes.
        if (ok && declared > t->request->maxBodyBytes) {
            t->declaredTooLarge = true;
            return 0;
        }
        return size * count;
    }
    // Splits at the first colon, so a value may hold more of them: "Date: Mon 10:20" gives "date"
    // and "Mon 10:20". Lines with no colon, or with nothing before it, are dropped.
    const int colon = line.indexOf(':');
    if (colon > 0)
        t->response.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const qint64 n = qint64(size * count);
    // Tested before appending, so the stored body never passes the cap. With a cap of 100 and 90
    // bytes held, a piece of 10 is kept and one of 11 ends the transfer.
    if (t->response.body.size() + n > t->request->maxBodyBytes) {
        t->bodyTooLarge = true;
        return 0;
    }
    t->response.body.append(data, qsizetype(n));
    return size * count;
}

// Makes the same cancel and header checks as the loop in perform(), but from inside libcurl's own
// work. A non-zero return aborts the transfer, and the flag records why.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->request->cancel && t->request->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    if (!t->headersDone && t->clock.elapsed() > t->request->headersTimeoutMs) {
        t->headersTimedOut = true;
        return 1;
    }
    return 0;
}

// Owns the easy handle and both lists, so they are released on every way out of sendOnce(), throws
// included. libcurl does not copy the lists, so they must live until the transfer is over.
struct CurlHandle {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    ~CurlHandle()
    {
        curl_slist_free_all(headers);
        curl_slist_free_all(connectTo);
        if (easy)
            curl_easy_cleanup(easy);
    }
};

// Has no fields, so each send() works on its own locals and several threads can share one client.
class CurlHttpClient : public HttpClient {
public:
    HttpResponse send(const HttpRequest& request) override
    {
        // A working copy: redirects change its URL, method, headers and body, while the redirect
        // limit is still read from the caller's request.
        HttpRequest hop = request;
        for (int redirects = 0;; ++redirects) {
            const QUrl url(hop.url);
            // Comes before any traffic of the hop, so a redirect to a refused address ends here
            // without contacting it.
            checkAllowed(hop, url);
            HttpResponse response = sendOnce(hop, url);
            const bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                                  response.status == 307 || response.status == 308;
            const QByteArray location = response.header("location");
            // With maxRedirects at 0 the redirect answer itself goes back to the caller, as does
            // one without a Location.
            if (!redirect || location.isEmpty() || request.maxRedirects == 0)
                return response;
            // `redirects` counts those already followed: with a limit of 2, the third redirect
            // answer throws.
            if (redirects >= request.maxRedirects)
                throw HttpError(HttpError::Kind::Refused, QStringLiteral("Too many redirects."));
            // A relative Location is resolved against the current hop, so "/b" keeps its scheme
            // and host.
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            // Credentials never follow a redirect to another host.
            if (next.host().compare(url.host(), Qt::CaseInsensitive) != 0)
                hop.headers.removeIf(
                    [](const auto& h) { return h.first.compare("authorization", Qt::CaseInsensitive) == 0; });
            // 303 means the result is to be fetched with a GET. The other redirect codes repeat
            // the method and body unchanged.
            if (response.status == 303) {
                hop.method = "GET";
                hop.body.clear();
            }
            hop.url = next.toString(QUrl::FullyEncoded);
        }
    }

private:
    // Drives the transfer in short polls, so a cancel flag or a silent server is noticed within a tenth of
    // a second rather than at libcurl's once-a-second progress call.
    static CURLcode perform(CURL* easy, Transfer& t)
    {
        CURLM* multi = curl_multi_init();
        if (!multi)
            return CURLE_FAILED_INIT;
        curl_multi_add_handle(multi, easy);
        CURLcode code = CURLE_OK;
        int running = 1;
        while (running) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                code = CURLE_FAILED_INIT;
                break;
            }
            if (!running)
                break;
            // This exit and the two below leave `code` at CURLE_OK, so the caller must look at the
            // flags before it trusts the code.
            if (t.request->cancel && t.request->cancel->load()) {
                t.cancelled = true;
                break;
            }
            if (!t.headersDone && t.clock.elapsed() > t.request->headersTimeoutMs) {
                t.headersTimedOut = true;
                break;
            }
            if (bodyStalled(t)) {
                t.stalled = true;
                break;
            }
            // Returns early on socket activity and otherwise waits up to 100 ms; without the wait
            // the loop would spin.
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        int left = 0;
        // The transfer's own result arrives only in this message; curl_multi_perform() reports on
        // the multi handle. After an early exit there may be no message, and `code` stays as it
        // was.
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                code = message->data.result;
        // The easy handle is detached before the multi handle goes. It stays alive, because
        // sendOnce() still reads the status from it.
        curl_multi_remove_handle(multi, easy);
        curl_multi_cleanup(multi);
        return code;
    }

    // libcurl's own low-speed cut also runs while the headers are awaited, which would end the header wait
    // after lowSpeedSeconds; the body alone is judged here, once the headers are in.
    static bool bodyStalled(Transfer& t)
    {
        // A zero or negative value in either setting turns the rule off.
        if (!t.headersDone || t.request->lowSpeedSeconds <= 0 || t.request->lowSpeedBytesPerSecond <= 0)
            return false;
        const qint64 now = t.clock.elapsed();
        const qint64 window = qint64(t.request->lowSpeedSeconds) * 1000;
        if (now - t.windowStartMs < window)
            return false;
        const qint64 received = t.response.body.size() - t.windowStartBytes;
        // The defaults ask for 64 * 20 = 1280 bytes per window: 1279 is a stall, 1280 passes.
        if (received < qint64(t.request->lowSpeedBytesPerSecond) * t.request->lowSpeedSeconds)
            return true;
        // Each window starts from zero, so a fast beginning cannot make up for a body that stops
        // later.
        t.windowStartMs = now;
        t.windowStartBytes = t.response.body.size();
        return false;
    }

    static void checkAllowed(const HttpRequest& request, const QUrl& url)
    {
        // Tested ahead of the caller's filter, so allowUrl only sees valid https URLs with a host.
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
            throw HttpError(HttpError::Kind::Refused, QStringLiteral("Only https addresses can be requested."));
        if (request.allowUrl && !request.allowUrl(url))
            throw HttpError(HttpError::Kind::Refused,
                            QStringLiteral("The address on ") + url.host() + QStringLiteral(" is not allowed here."));
    }

    // Runs a single hop. It throws for a failed exchange but does not judge the HTTP status: a 404
    // or 500 comes back as a normal response.
    static HttpResponse sendOnce(const HttpRequest& request, const QUrl& url)
    {
        CurlHandle h;
        if (!h.easy)
            throw HttpError(HttpError::Kind::Transport, QStringLiteral("The network client could not start."));
        Transfer t;
        t.request = &request;
        const QByteArray target = url.toString(QUrl::FullyEncoded).toUtf8();
        CURL* e = h.easy;
        curl_easy_setopt(e, CURLOPT_URL, target.constData());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Redirects stay with send(), which has to check each target and drop credentials before
        // the next hop.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its time-outs, which would be unsound in a process
        // with several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 requires the certificate to match the host name in the URL.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(request.headersTimeoutMs));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(request.totalTimeoutMs));
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // whatever libcurl can decode; the cap counts decoded bytes
        // The handle serves one hop only, so its connection is closed rather than kept.
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        // Progress calls are off by default; without this onProgress() would not run.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        // The route is copied under the lock and used after it is released, so a slow transfer
        // never holds up other requests.
        QByteArray caFile, connectTo;
        {
            LocalRoute& route = localRoute();
            QMutexLocker lock(&route.mutex);
            if (route.port > 0) {
                caFile = route.caFile.toLocal8Bit();
                // The two empty fields in front match any host and any port. Only the connection
                // is redirected; the certificate is still checked against the URL's host.
                connectTo = "::127.0.0.1:" + QByteArray::number(route.port);
            }
        }
        if (!caFile.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, caFile.constData());
            // Drops the default certificate directory, which would otherwise be consulted beside
            // `caFile`.
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
            h.connectTo = curl_slist_append(nullptr, connectTo.constData());
            curl_easy_setopt(e, CURLOPT_CONNECT_TO, h.connectTo);
        }
        // curl_slist_append() copies the text, so the temporary byte array may go at once.
        for (const auto& [name, value] : request.headers)
            h.headers = curl_slist_append(h.headers, QByteArray(name + ": " + value).constData());
        // libcurl would otherwise add "Expect: 100-continue" to large bodies and wait for it.
        h.headers = curl_slist_append(h.headers, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
        if (request.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // libcurl keeps this pointer without copying, so the body must outlive perform(); the
            // caller's request does. The explicit size below lets a body contain zero bytes.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.constData());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        } else if (request.method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.constData());
        }
        // Starts out empty, so a failure for which libcurl writes no text can be told apart below.
        char errorText[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);

        // Must start before the transfer, since the header limit and the speed windows are
        // measured on this clock.
        t.clock.start();
        const CURLcode code = perform(e, t);
        const QString host = url.host();
        // The flags are tested first because a stop by a callback reaches `code` only as a general
        // write or abort error. Cancellation comes before the others, so it wins when several are
        // set.
        if (t.cancelled)
            throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("The request was cancelled."));
        if (t.headersTimedOut)
            throw HttpError(HttpError::Kind::Timeout, host + QStringLiteral(" did not answer in time."));
        if (t.declaredTooLarge)
            throw HttpError(HttpError::Kind::TooLarge, QStringLiteral("The answer from ") + host +
                                                           QStringLiteral(" is larger than ") +
                                                           sizeText(request.maxBodyBytes) + QStringLiteral("."));
        if (t.bodyTooLarge)
            throw HttpError(HttpError::Kind::TooLarge,
                            QStringLiteral("Download exceeds ") + sizeText(request.maxBodyBytes) + QStringLiteral("."));
        // The code covers libcurl's connect and total limits; the flag covers the speed rule in
        // bodyStalled().
        if (t.stalled || code == CURLE_OPERATION_TIMEDOUT)
            throw HttpError(HttpError::Kind::Timeout, QStringLiteral("The request to ") + host +
                                                          QStringLiteral(" timed out or its answer stalled."));
        // libcurl reports a header line or status reason past its own bound (100 KB) as out of memory, and
        // an answer that does not read as HTTP as a weird reply: both are the server's answer at fault.
        if (code == CURLE_OUT_OF_MEMORY || code == CURLE_WEIRD_SERVER_REPLY)
            throw HttpError(HttpError::Kind::Transport, QStringLiteral("The answer from ") + host +
                                                            QStringLiteral(" was malformed or too large to read."));
        if (code != CURLE_OK) {
            // The buffer usually holds more detail than the fixed text for the code, which is the
            // fallback. Trailing dots are cut because the sentence adds its own.
            QString reason = QString::fromUtf8(errorText).trimmed();
            if (reason.isEmpty())
                reason = QString::fromUtf8(curl_easy_strerror(code));
            while (reason.endsWith(QLatin1Char('.')))
                reason.chop(1);
            throw HttpError(HttpError::Kind::Transport, QStringLiteral("Unable to reach ") + host +
                                                            QStringLiteral(": ") + reason + QStringLiteral("."));
        }
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        t.response.status = int(status);
        t.response.url = url.toString();
        // `t.response` is a member, not a local variable, so without std::move the whole body
        // would be copied.
        return std::move(t.response);
    }
};

} // namespace

std::shared_ptr<HttpClient> makeCurlHttpClient()
{
    // libcurl's global set-up has to happen before any handle is made; call_once lets several
    // threads ask for a client at the same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_shared<CurlHttpClient>();
}

namespace HttpTesting {
// Applies to hops that start afterwards; a hop under way keeps the copy it took.
void routeToLocalServer(const QString& caFile, int port)
{
    LocalRoute& route = localRoute();
    QMutexLocker lock(&route.mutex);
    route.caFile = caFile;
    route.port = port;
}

void clearLocalServerRoute()
{
    // Port 0 is what sendOnce() reads as no route, so connections go to the real hosts again.
    routeToLocalServer(QString(), 0);
}
} // namespace HttpTesting
