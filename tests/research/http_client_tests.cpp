/*
 * Sends requests through the libcurl client to a local HTTPS server that answers under real host
 * names, by way of a process-wide test route that sets the port and the trusted CA. Tests register
 * answers by host and path, send a request, then check the response or the HttpError, and often
 * the server's log of what arrived. That log is what shows that a refused request was never sent.
 * The timing tests pair a delay on the server with a shorter or longer limit in the request, so
 * their numbers depend on each other.
 */
#include "core/http_client.h"
#include "research/photo_sources.h"
#include "research/research_test_server.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

namespace {

// GoogleTest builds a new fixture for each test, so registered answers and logged requests do not
// carry over from one test to the next.
class HttpClientTest : public ::testing::Test {
protected:
    ResearchTestServer server;
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();

    // A request with the photo rules attached: the allow-list for URLs and at most three
    // redirects. Tests that build an HttpRequest by hand go without that allow-list.
    HttpRequest get(const QString& url)
    {
        HttpRequest r;
        r.url = url;
        r.maxRedirects = 3;
        r.allowUrl = [](const QUrl& u) { return PhotoSources::safePhotoUrl(u.toString()); };
        return r;
    }
};

TEST_F(HttpClientTest, ServesTheRealHostNamesThroughTheTestRoute)
{
    server.setRaw("upload.wikimedia.org", "/a.jpg", "hello", 200, "text/plain");
    // The answer is registered under the bare path; the query takes no part in the match and is
    // logged separately.
    const HttpResponse response = http->send(get("https://upload.wikimedia.org/a.jpg?x=1"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.header("content-type"), "text/plain");
    const Json seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["host"], "upload.wikimedia.org");
    EXPECT_EQ(seen[0]["query"], "x=1");
}

// Only the trusted CA vouches for a server, and only for the names on its certificate (Schannel and the
// Windows certificate code on Windows, OpenSSL elsewhere): either failure ends the request before it is sent.
TEST_F(HttpClientTest, RefusesAServerItCannotVerify)
{
    server.setRaw("upload.wikimedia.org", "/a.jpg", "hello", 200, "text/plain");
    // True only for a Transport error: a normal answer or an error of another kind counts as not
    // refused. The request carries no allow-list, so a URL rule cannot be what stops it.
    const auto refused = [&](const QString& url) {
        HttpRequest request;
        request.url = url;
        try {
            http->send(request);
        } catch (const HttpError& e) {
            return e.kind() == HttpError::Kind::Transport;
        }
        return false;
    };
    // Here the CA is the trusted one, but the certificate does not list this name.
    EXPECT_TRUE(refused("https://unlisted.example.org/a.jpg"));
    {
        ResearchTestServer stranger;
        // The reverse case: the port still leads to the fixture's server and the name is on its
        // certificate, but the trusted CA is now the stranger's.
        HttpTesting::routeToLocalServer(stranger.caFile(), server.port());
        EXPECT_TRUE(refused("https://upload.wikimedia.org/a.jpg"));
    }
    EXPECT_TRUE(server.requests().empty());
    HttpTesting::routeToLocalServer(server.caFile(), server.port());
    // With the right CA the same URL works, so the refusal above was due to the CA and not to the
    // route or the answer.
    EXPECT_EQ(http->send(get("https://upload.wikimedia.org/a.jpg")).body, "hello");
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWithinTheAllowedHosts)
{
    server.setRoute("upload.wikimedia.org", "/moved",
                    Json{{"status", 302}, {"headers", {{"Location", "https://static.inaturalist.org/b.jpg"}}}});
    server.setRaw("static.inaturalist.org", "/b.jpg", "image");
    EXPECT_EQ(http->send(get("https://upload.wikimedia.org/moved")).body, "image");

    server.setRoute("upload.wikimedia.org", "/away",
                    Json{{"status", 302}, {"headers", {{"Location", "https://evil.example.com/c.jpg"}}}});
    // The forbidden host has a working answer, so a client that followed the redirect would
    // succeed and be noticed, not fail for some other reason.
    server.setRaw("evil.example.com", "/c.jpg", "bad");
    // Empties the log of the allowed redirect, leaving only the second attempt for the loop below.
    server.clearRequests();
    try {
        http->send(get("https://upload.wikimedia.org/away"));
        FAIL() << "redirect off the allow-list was followed";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Refused);
        // A refused redirect concerns this one address, so it must not be counted as a failure of
        // the whole service.
        EXPECT_FALSE(e.serviceWide());
    }
    for (const Json& r : server.requests())
        EXPECT_NE(r["host"], "evil.example.com");

    // A plain-http hop is refused before anything is sent.
    server.setRoute("upload.wikimedia.org", "/plain",
                    Json{{"status", 301}, {"headers", {{"Location", "http://upload.wikimedia.org/x.jpg"}}}});
    // Plain http is tried both as a redirect target and as the first address.
    EXPECT_THROW(http->send(get("https://upload.wikimedia.org/plain")), HttpError);
    EXPECT_THROW(http->send(get("http://upload.wikimedia.org/x.jpg")), HttpError);
}

struct LimitCase {
    const char* name;
    Json route;
    HttpError::Kind kind;
    const char* sentence; // empty: not checked
};

// The two size cases differ in when the excess is known: a declared length is refused by that
// figure and names the host, an undeclared one is noticed as the download passes 12 MB. The other
// two answers are small and fail on time alone.
TEST_F(HttpClientTest, CutsOffLargeSlowAndSilentAnswers)
{
    const qint64 thirteenMb = 13 * 1024 * 1024;
    const LimitCase cases[] = {
        {"13 MB declared", Json{{"fill_to", thirteenMb}}, HttpError::Kind::TooLarge,
         "The answer from upload.wikimedia.org is larger than 12 MB."},
        {"13 MB undeclared", Json{{"fill_to", thirteenMb}, {"declare_length", false}}, HttpError::Kind::TooLarge,
         "Download exceeds 12 MB."},
        {"trickling body", Json{{"body", std::string(400, 'x')}, {"trickle_seconds", 0.05}}, HttpError::Kind::Timeout,
         ""},
        {"headers never come", Json{{"body", "late"}, {"delay_headers", 4}}, HttpError::Kind::Timeout, ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.setRoute("upload.wikimedia.org", "/big", c.route);
        HttpRequest request = get("https://upload.wikimedia.org/big");
        request.headersTimeoutMs = 1000;
        request.lowSpeedBytesPerSecond = 100;
        request.lowSpeedSeconds = 1;
        QElapsedTimer clock;
        clock.start();
        try {
            http->send(request);
            ADD_FAILURE() << "no error";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            if (*c.sentence) {
                EXPECT_EQ(e.sentence(), QString::fromUtf8(c.sentence));
            }
        }
        // Less than the four seconds for which the last case withholds its headers, so waiting for
        // the server instead of stopping at the one-second limit fails here.
        EXPECT_LT(clock.elapsed(), 3500);
    }
}

struct OverlongCase {
    const char* name;
    Json route;
};

// GoogleTest finds this by argument type and prints the name; without it, it would dump the bytes
// of the struct.
void PrintTo(const OverlongCase& row, std::ostream* out)
{
    *out << row.name;
}

class HttpClientOverlongTest : public HttpClientTest, public ::testing::WithParamInterface<OverlongCase> {};

// libcurl's own bound on a header line is no memory failure of this computer.
TEST_P(HttpClientOverlongTest, IsAMalformedAnswerNotAMemoryFailure)
{
    server.setRoute("upload.wikimedia.org", "/odd", GetParam().route);
    try {
        http->send(get("https://upload.wikimedia.org/odd"));
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        // Checks the sentence the user sees, since that is where a memory failure would be wrongly
        // reported.
        EXPECT_EQ(e.sentence(), "The answer from upload.wikimedia.org was malformed or too large to read.");
    }
}

// 204,800 characters, about twice the 100 KB that libcurl accepts for one header line.
const std::string longText(200 * 1024, 'x');
// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores, so they have no spaces.
INSTANTIATE_TEST_SUITE_P(Answers, HttpClientOverlongTest,
                         ::testing::Values(OverlongCase{"HeaderLine",
                                                        Json{{"body", "ok"}, {"headers", {{"X-Padding", longText}}}}},
                                           OverlongCase{"StatusReason", Json{{"body", "ok"}, {"reason", longText}}}),
                         [](const ::testing::TestParamInfo<OverlongCase>& row) { return std::string(row.param.name); });

// Counterpart to the case above whose headers never come: there a delay of four seconds exceeds a
// wait of one, here a delay of two fits within a wait of four.
TEST_F(HttpClientTest, TheSlowBodyCutNeverShortensTheHeaderWait)
{
    // Headers after two seconds are within a four-second header wait, although the body's low-speed period is
    // one second: the page arrives.
    server.setRoute("upload.wikimedia.org", "/late", Json{{"body", "late page"}, {"delay_headers", 2}});
    HttpRequest request = get("https://upload.wikimedia.org/late");
    request.headersTimeoutMs = 4000;
    request.lowSpeedBytesPerSecond = 100;
    request.lowSpeedSeconds = 1;
    const HttpResponse response = http->send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "late page");
}

TEST_F(HttpClientTest, ACancelFlagEndsAWaitingRequestPromptly)
{
    server.setRoute("api.openai.com", "/v1/responses", Json{{"body", "{}"}, {"delay_headers", 10}});
    // The request keeps only the address of this flag, so it has to outlive send().
    std::atomic_bool cancel{false};
    HttpRequest request;
    request.method = "POST";
    request.url = "https://api.openai.com/v1/responses";
    // The server answers after ten seconds and the client would wait sixty, so only the flag can
    // end the request within the two seconds checked below.
    request.headersTimeoutMs = 60000;
    request.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    QElapsedTimer clock;
    clock.start();
    try {
        http->send(request);
        // Does not return from the test, unlike FAIL(): leaving before join() would destroy a
        // running thread and terminate the program.
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Cancelled);
        EXPECT_TRUE(e.serviceWide());
    }
    canceller.join();
    EXPECT_LT(clock.elapsed(), 2000);
}

// For the Status kind the code decides: 401, 429 and 503 affect every further request, 404 only
// this entry. The other kinds are judged by themselves, so Service counts as service-wide even
// with code 400.
TEST(HttpErrorTest, TellsServiceWideFailuresFromEntryFailures)
{
    EXPECT_TRUE(HttpError(HttpError::Kind::Status, "x", 401).serviceWide());
    EXPECT_TRUE(HttpError(HttpError::Kind::Status, "x", 429).serviceWide());
    EXPECT_TRUE(HttpError(HttpError::Kind::Status, "x", 503).serviceWide());
    EXPECT_FALSE(HttpError(HttpError::Kind::Status, "x", 404).serviceWide());
    EXPECT_TRUE(HttpError(HttpError::Kind::Timeout, "x").serviceWide());
    EXPECT_FALSE(HttpError(HttpError::Kind::TooLarge, "x").serviceWide());
    EXPECT_TRUE(HttpError(HttpError::Kind::Service, "x", 400).serviceWide());
}

} // namespace
