#pragma once
#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A real HTTPS server on 127.0.0.1 with a certificate for the real host names, signed by a CA made for
// this test run. The HTTP client reaches it through the test-only route, so URLs keep their real names.
// The server is a Linux program (https_test_server.py); the Windows tests run under Wine, which shares
// the network, and start it on the Linux side.
class ResearchTestServer {
public:
    ResearchTestServer();
    ~ResearchTestServer();

    // Answers requests to https://<host><path> (any query) as `route` says: status, headers, body or
    // body_b64, fill_to, declare_length, declared_length, delay_headers, trickle_seconds.
    void setRoute(const QString& host, const QString& path, Json route);
    void setRaw(const QString& host, const QString& path, const QByteArray& body, int status = 200,
                const QString& contentType = QStringLiteral("application/octet-stream"));
    void clearRoutes();
    // Every request received so far, oldest first.
    Json requests() const;
    void clearRequests();
    QString caFile() const;
    int port() const { return port_; }

private:
    void writeRoutes();
    QTemporaryDir dir_;
    struct Process;
    std::unique_ptr<Process> process_;
    int port_ = 0;
    Json routes_ = Json::object();
};

// Test images: a JPEG padded to exactly `size` bytes (readable), and a PNG header claiming huge dimensions.
QByteArray jpegOfSize(int size);
QByteArray hugePngHeader();
// A whole RGBA PNG of `width` × `height` transparent pixels: its compressed data is small, its decoded
// picture is width × height × 4 bytes.
QByteArray blankRgbaPng(int width, int height);
// A JPEG of `width` × `height` in two colours, cheap to make at any size.
QByteArray plainColourJpeg(int width, int height);
// A Responses API answer whose output text is `text`, citing `sources` through a search action.
Json responsesAnswer(const QString& text, const QStringList& sources = {}, const QString& status = "completed");
