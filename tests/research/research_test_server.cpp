/*
 * Runs a local HTTPS server as a separate process for the research tests, and builds the images
 * and API answers they use. The two sides talk through files in a temporary folder: certificate
 * settings and routes go in, the port and the request log come out. The constructor writes its
 * inputs, starts the process, waits for the port and only then points the HTTP client at it;
 * teardown runs the other way. The PNG builders write the format by hand, so a picture that is
 * huge when decoded costs little to make.
 */
#include "research/research_test_server.h"

#include "core/file_ops.h"
#include "core/http_client.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>
#include <QtEndian>
#include <stdexcept>
#ifdef _WIN32
#include <QDateTime>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <windows.h>
#else
#include <QProcess>
#endif

namespace {
// These become the certificate's subject alternative names, so a routed host missing from here
// would fail the TLS name check. The last one is covered like the others: a refusal of it cannot
// come from the certificate.
const char* const Hosts[] = {"api.openai.com",
                             "plants.ces.ncsu.edu",
                             "content.ces.ncsu.edu",
                             "commons.wikimedia.org",
                             "upload.wikimedia.org",
                             "api.inaturalist.org",
                             "www.inaturalist.org",
                             "static.inaturalist.org",
                             "inaturalist-open-data.s3.amazonaws.com",
                             "eit-planttoolbox-prod.s3.amazonaws.com",
                             "evil.example.com"};

#ifdef _WIN32
// Wine's own path conversions (kernel32 exports them under Wine only); the results are on the process heap.
QString hostToWindowsPath(const QByteArray& unixPath)
{
    using ToDos = WCHAR* (*)(const char*);
    const auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!toDos)
        throw std::runtime_error("the HTTPS test server is a Linux program: these tests run under Wine");
    WCHAR* dos = toDos(unixPath.constData());
    if (!dos)
        throw std::runtime_error("no Windows path for " + unixPath.toStdString());
    const QString out = QString::fromWCharArray(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
}

QByteArray windowsToHostPath(const QString& windowsPath)
{
    using ToUnix = char* (*)(const WCHAR*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        throw std::runtime_error("the HTTPS test server is a Linux program: these tests run under Wine");
    const std::wstring wide = QDir::toNativeSeparators(windowsPath).toStdWString();
    char* path = toUnix(wide.c_str());
    if (!path)
        throw std::runtime_error("no Linux path for " + windowsPath.toStdString());
    const QByteArray out(path);
    HeapFree(GetProcessHeap(), 0, path);
    return out;
}

// Keeps a path with spaces together as one command-line argument. Nothing inside is escaped, so
// the argument must hold no double quote of its own.
QString quoted(const QString& argument)
{
    return QLatin1Char('"') + argument + QLatin1Char('"');
}
#endif
} // namespace

#ifdef _WIN32
// Wine starts a Linux program named by the command line (naming it as the application starts nothing),
// but hands back no process handle and gives it no pipe from here: the server ends when the file
// `alive`, touched every second by a thread of this process, is removed or goes stale. Its keys are
// RSA, as Wine's chain check now and then refuses a sound ECDSA signature.
struct ResearchTestServer::Process {
    QString alive;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread heartbeat;

    void touch()
    {
        QFile file(alive);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
    }

    // `alive` is written before the process starts, so the server finds it fresh at its first
    // look. If this throws, the destructor still runs, since the object is complete by then, and
    // joins the thread.
    void start(const QString& folder)
    {
        alive = folder + QStringLiteral("/alive");
        touch();
        heartbeat = std::thread([this] {
            // The wait lets go of the mutex while it sleeps. It returns false on each one-second
            // timeout, which touches the file; true means `stopping` and ends the loop.
            std::unique_lock lock(mutex);
            while (!wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; }))
                touch();
        });
        // The interpreter gets a Windows path because CreateProcessW resolves it; the script and
        // the folder stay Linux paths, as they are read on that side.
        const QString arguments = quoted(hostToWindowsPath(SORRELANE_TEST_PYTHON)) + QLatin1Char(' ') +
                                  quoted(QStringLiteral(SORRELANE_TEST_SERVER_SCRIPT)) + QLatin1Char(' ') +
                                  quoted(QString::fromLocal8Bit(windowsToHostPath(folder))) +
                                  QStringLiteral(" --heartbeat --rsa");
        // CreateProcessW may write into its command line, so it needs a modifiable buffer.
        std::wstring command = arguments.toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            throw std::runtime_error("the test server did not start");
        if (info.hProcess)
            CloseHandle(info.hProcess);
        if (info.hThread)
            CloseHandle(info.hThread);
    }
    ~Process()
    {
        {
            // Setting the flag under the mutex keeps the thread from missing the wake-up between
            // its check and its sleep.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (heartbeat.joinable())
            heartbeat.join();
        // Removed after the join: a last touch would otherwise create the file again.
        QFile::remove(alive);
    }
};
#else
struct ResearchTestServer::Process {
    QProcess process;

    void start(const QString& folder)
    {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(SORRELANE_TEST_PYTHON), {QStringLiteral(SORRELANE_TEST_SERVER_SCRIPT), folder});
        if (!process.waitForStarted(10000))
            throw std::runtime_error("the test server did not start");
    }
    ~Process()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};
#endif

ResearchTestServer::ResearchTestServer() : process_(std::make_unique<Process>())
{
    const QString d = dir_.path();
    QStringList names;
    for (const char* host : Hosts)
        names.append(QStringLiteral("DNS:") + QString::fromLatin1(host));
    FileOps::writeAtomic(d + "/server.ext", ("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                             "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                                             names.join(',') + "\n")
                                                .toUtf8());
    writeRoutes();
    process_->start(d);
    // The server makes its certificates, then writes its port (or why it could not start) to a file.
    QElapsedTimer clock;
    clock.start();
    QFile report(d + "/port");
    while (!report.open(QIODevice::ReadOnly)) {
        if (clock.elapsed() > 60000)
            throw std::runtime_error("the test server did not report its port");
        QThread::msleep(20);
    }
    const QByteArray line = report.readAll().trimmed();
    if (!line.startsWith("PORT "))
        throw std::runtime_error("the test server did not start: " + line.toStdString());
    // "PORT 43127" gives 43127; a line with another beginning has already become the exception
    // text above.
    port_ = line.mid(5).toInt();
    // The route is set last, because a constructor that throws runs no destructor to clear it.
    HttpTesting::routeToLocalServer(caFile(), port_);
}

ResearchTestServer::~ResearchTestServer()
{
    // The members go after this body in reverse order of declaration, so the process ends before
    // `dir_` deletes the folder under it.
    HttpTesting::clearLocalServerRoute();
}

QString ResearchTestServer::caFile() const
{
    return dir_.path() + "/ca.pem";
}

void ResearchTestServer::writeRoutes()
{
    FileOps::writeAtomic(dir_.path() + "/routes.json", json::compactUtf8(routes_));
}

// The key is host and path without a query, such as "api.openai.com/v1/responses"; setting it
// again replaces the earlier answer. The whole table is written out on each change, which is how a
// running server learns of it.
void ResearchTestServer::setRoute(const QString& host, const QString& path, Json route)
{
    routes_[QString(host + path).toStdString()] = std::move(route);
    writeRoutes();
}

void ResearchTestServer::setRaw(const QString& host, const QString& path, const QByteArray& body, int status,
                                const QString& contentType)
{
    // Base64 carries bytes that JSON text cannot hold: FF D8 becomes "/9g=".
    setRoute(host, path,
             Json{{"status", status},
                  {"headers", {{"Content-Type", contentType.toStdString()}}},
                  {"body_b64", body.toBase64().toStdString()}});
}

void ResearchTestServer::clearRoutes()
{
    routes_ = Json::object();
    writeRoutes();
}

// A log that cannot be opened gives an empty array, the same answer as for no requests. A final
// newline leaves an empty piece after split(), which is skipped.
Json ResearchTestServer::requests() const
{
    Json out = Json::array();
    QFile file(dir_.path() + "/requests.log");
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.push_back(json::parse(line));
    return out;
}

void ResearchTestServer::clearRequests()
{
    FileOps::removeFile(dir_.path() + "/requests.log", true);
}

// The picture itself must fit in `size`; the rest is zero padding, none when it fits exactly.
QByteArray jpegOfSize(int size)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(0x3C7046);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 50);
    if (bytes.size() > size)
        throw std::runtime_error("jpeg larger than requested");
    // Bytes after the end-of-image marker are ignored by readers.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

namespace {
// PNG's CRC-32, bit by bit. `0u - (crc & 1u)` is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch. For "IEND" alone the result is
// AE426082.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data only, while the CRC covers type and data. A 13-byte IHDR thus makes 4
// + 4 + 13 + 4 = 25 bytes.
QByteArray chunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return out + body + crc;
}
} // namespace

// At 60000 × 60000 and 3 bytes a pixel the decoded picture would need 10.8 GB. The 2000 zero bytes
// are no zlib stream, so the dimensions can be read but the pixels cannot.
QByteArray hugePngHeader()
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(60000, ihdr.data());
    qToBigEndian<quint32>(60000, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // truecolour
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray(2000, '\0')) +
           chunk("IEND", QByteArray());
}

namespace {
// Deflate bits go out least significant first; Huffman codes most significant first.
class BitWriter {
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1u);
    }
    void code(quint32 code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((code >> i) & 1u);
    }
    QByteArray finish()
    {
        if (used_ > 0)
            out_.append(char(current_));
        return out_;
    }

private:
    // Fills each byte from bit 0 upwards and hands it over at the eighth bit. finish() emits a
    // part-filled byte with its upper bits zero.
    void bit(quint32 b)
    {
        current_ |= quint8(b << used_);
        if (++used_ == 8) {
            out_.append(char(current_));
            current_ = 0;
            used_ = 0;
        }
    }
    QByteArray out_;
    quint8 current_ = 0;
    int used_ = 0;
};
} // namespace

// Both sizes must be at least 1, because the first literal is written whatever `total` is. A 100 ×
// 100 picture has 100 × 401 = 40100 bytes: one literal, 155 matches of 258 and 109 single literals
// for the rest.
QByteArray blankRgbaPng(int width, int height)
{
    // Every row is filter 0 and zero bytes: one literal zero, then matches of 258 at distance 1 (fixed codes).
    const qint64 total = qint64(height) * (1 + qint64(width) * 4);
    BitWriter w;
    w.bits(1, 1);    // final block
    w.bits(1, 2);    // fixed Huffman codes
    w.code(0x30, 8); // literal 0
    qint64 left = total - 1;
    for (; left >= 258; left -= 258) {
        w.code(0xC5, 8); // length 258
        w.code(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        w.code(0x30, 8);
    w.code(0, 7); // end of block
    QByteArray zlib("\x78\x01", 2);
    zlib += w.finish();
    QByteArray adler(4, '\0');
    // Adler-32 over zeros: the low half stays at its start value 1 and the high half grows by 1
    // per byte, modulo 65521. 40100 bytes give 9CA40001.
    qToBigEndian<quint32>(quint32((total % 65521) << 16 | 1u), adler.data());
    zlib += adler;
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(quint32(width), ihdr.data());
    qToBigEndian<quint32>(quint32(height), ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // truecolour with alpha
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", zlib) + chunk("IEND", QByteArray());
}

// For 8000 × 8000 the mono image takes about 8 MB where 32-bit pixels would take 256 MB. fill(0)
// picks the first table colour for the whole picture.
QByteArray plainColourJpeg(int width, int height)
{
    // One bit a pixel while it is made; written as a colour JPEG, read back as 32-bit pixels.
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(60, 112, 70), qRgb(200, 60, 40)});
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 30);
    return bytes;
}

// The search call is there even without sources and then carries an empty list. `status` is that
// of the whole answer; the call itself stays "completed", so an unfinished answer can be made too.
Json responsesAnswer(const QString& text, const QStringList& sources, const QString& status)
{
    Json found = Json::array();
    for (const QString& s : sources)
        found.push_back(Json{{"type", "url"}, {"url", s.toStdString()}});
    Json output = Json::array();
    output.push_back(Json{{"type", "web_search_call"},
                          {"id", "ws_1"},
                          {"status", "completed"},
                          {"action", {{"type", "search"}, {"query", "q"}, {"sources", found}}}});
    output.push_back(Json{
        {"type", "message"},
        {"id", "msg_1"},
        {"role", "assistant"},
        {"content",
         Json::array({Json{{"type", "output_text"}, {"text", text.toStdString()}, {"annotations", Json::array()}}})}});
    return Json{{"id", "resp_1"}, {"object", "response"}, {"status", status.toStdString()}, {"output", output}};
}
