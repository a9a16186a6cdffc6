/*
 * Sets up what storage tests work on: a library in a temporary folder, entries and pictures,
 * links, raw file names and folder fingerprints. TempLibrary opens its storage on first request,
 * and the entry helpers work on the storage they are handed. OutsideReader runs a second process
 * that holds a read transaction; its constructor waits until the lock is reported, and release()
 * ends it. Where Windows and POSIX differ, each helper picks its way at compile time, and folder
 * links on Windows go through up to three methods at run time.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#endif

#include "core/hashing.h"
#include "core/ids.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/nc_cpp_batches.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

TempLibrary::TempLibrary()
{
    dir_.setAutoRemove(true);
}

// A storage the test has closed is not closed again, and one with operations still active is left
// to its own destructor.
TempLibrary::~TempLibrary()
{
    if (storage_ && !storage_->isClosed() && storage_->activeOperations() == 0)
        storage_->close();
}

// Opened on first use, so a test can put files into root() beforehand. Later calls return the same
// object, even after the test has closed it, until reopen() drops it.
PlantStorage& TempLibrary::storage()
{
    if (!storage_) {
        storage_ = std::make_unique<PlantStorage>(root());
        storage_->open();
    }
    return *storage_;
}

// Only closes and drops the storage; the next storage() call opens a new one on the same folder.
// References taken from storage() before this are dangling afterwards.
void TempLibrary::reopen()
{
    if (storage_ && !storage_->isClosed())
        storage_->close();
    storage_.reset();
}

// The entry exists in memory only until the caller saves it. The name is not checked here, so a
// test can build a blank one and watch save() refuse it.
Plant makePlant(PlantStorage& storage, const QString& latin, const QString& kind)
{
    Plant p = Plant::empty(randomId(), storage.deviceId());
    p.setField(2, latin);
    EntryTypes::setKind(p, kind);
    return p;
}

QByteArray pngBytes(int width, int height, unsigned rgb)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(QRgb(rgb)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpegPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A computed pattern gives the picture detail and the same pixels on every run. Pixel (10, 5)
    // gets red 70 + 15 = 85, green 50 and blue 10 ^ 5 = 15.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y) % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

void loadReferenceAssets()
{
    // A function's static is initialised once, even with several threads calling. If a load
    // throws, it stays uninitialised and the next call tries again.
    static bool loaded = [] {
        Catalog::load();
        NcCppBatches::load();
        return true;
    }();
    (void)loaded;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Keys are paths relative to the folder, so fingerprints of two copies in different places can be
// compared. Only files are listed: an empty folder leaves no trace, and linked folders are not
// entered.
QMap<QString, QString> treeFingerprint(const QString& folder)
{
    QMap<QString, QString> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(base.relativeFilePath(path), sha256Hex(readAll(path)));
    }
    return out;
}

#ifdef _WIN32
namespace {
// A Windows symbolic link (a folder link with `folder`). Unprivileged creation needs developer mode,
// and Wine answers success and makes nothing, so what stands at `link` afterwards is what counts.
bool createSymbolicLink(const std::wstring& target, const std::wstring& link, bool folder)
{
    const DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    CreateSymbolicLinkW(link.c_str(), target.c_str(), (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | unprivileged);
    // The attributes are those of the link itself and not of its target, so a link to something
    // missing counts as made.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
} // namespace
#endif

bool makeSymbolicLink(const QString& target, const QString& link)
{
#ifdef _WIN32
    // Windows keeps file and folder links apart, so the target should exist already: a missing one
    // gets a file link.
    return createSymbolicLink(QDir::toNativeSeparators(target).toStdWString(),
                              QDir::toNativeSeparators(link).toStdWString(), QFileInfo(target).isDir());
#else
    return QFile::link(target, link);
#endif
}

OutsideReader::OutsideReader(const QString& databasePath, int holdMs)
    : feeder_(std::make_unique<QProcess>()), shell_(std::make_unique<QProcess>())
{
#ifdef _WIN32
    // A reader program of the test build stands in for the shell; closing its input ends its transaction.
#ifdef SORRELANE_OUTSIDE_READER
    shell_->start(QStringLiteral(SORRELANE_OUTSIDE_READER),
                  {QDir::toNativeSeparators(databasePath), QString::number(holdMs)});
#else
    // Without a reader program nothing is started, so the wait below fails at once and no lock is
    // taken.
    Q_UNUSED(databasePath);
    Q_UNUSED(holdMs);
#endif
    if (!shell_->waitForStarted(10000))
        return;
#else
    // The feeder opens the transaction, waits, and ends it by closing the shell's input.
    feeder_->setStandardOutputProcess(shell_.get());
    shell_->start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), databasePath});
    // The shell takes seconds, so a holdMs of 1500 becomes "sleep 1.500".
    feeder_->start(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("printf \"BEGIN; SELECT 'held', count(*) FROM sqlite_master;\\n\"; sleep %1; "
                                   "printf \"COMMIT;\\n\"")
                        .arg(double(holdMs) / 1000.0, 0, 'f', 3)});
    if (!shell_->waitForStarted(10000) || !feeder_->waitForStarted(10000))
        return;
#endif
    // The line is printed only once the shell has read the schema, so its lock is held from then on.
    QByteArray seen;
    // Output may arrive in pieces and is therefore collected. The wait fails after 10 s of silence
    // or when the process ends, which also ends the loop.
    while (!seen.contains("held") && shell_->waitForReadyRead(10000))
        seen += shell_->readAllStandardOutput();
    holding_ = seen.contains("held");
}

OutsideReader::~OutsideReader()
{
    release();
}

// May be called early and again by the destructor: each step first asks whether its process still
// runs.
void OutsideReader::release()
{
    // A killed feeder never sends its COMMIT; the read transaction then ends with the shell
    // process.
    if (feeder_->state() != QProcess::NotRunning) {
        feeder_->kill();
        feeder_->waitForFinished(5000);
    }
#ifdef _WIN32
    if (shell_->state() != QProcess::NotRunning)
        shell_->closeWriteChannel();
#endif
    // The process gets 10 s to end by itself before it is killed.
    if (shell_->state() != QProcess::NotRunning && !shell_->waitForFinished(10000)) {
        shell_->kill();
        shell_->waitForFinished(5000);
    }
    holding_ = false;
}

void runAsPooledTask(int poolThreads, const std::function<void()>& operation, int timeoutSeconds)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int before = pool->maxThreadCount();
    // The limit applies to the global pool. With one thread, an operation that queues work there
    // and waits for it can never finish, which is what the time limit below detects.
    pool->setMaxThreadCount(poolThreads);
    // Shared, because a promise cannot be copied into the task.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    pool->start([operation, done] {
        try {
            operation();
            done->set_value();
        } catch (...) {
            // Carried over to the waiting thread, where get() throws it again; it must not escape
            // into the pool's thread.
            done->set_exception(std::current_exception());
        }
    });
    if (finished.wait_for(std::chrono::seconds(timeoutSeconds)) != std::future_status::ready) {
        std::fprintf(stderr,
                     "A pooled task on a pool of %d thread(s) did not finish within %d s: it waits for work "
                     "queued to its own pool.\n",
                     poolThreads, timeoutSeconds);
        std::fflush(stderr);
        // A stuck task cannot be cancelled, and a normal exit could wait for it in the pool's
        // destructor. _Exit skips such cleanup, hence the flush by hand.
        std::_Exit(3);
    }
    // Restored before get(), which may throw.
    pool->setMaxThreadCount(before);
    finished.get();
}

// Writes rows straight into the table, past save(). The model must be stored already: otherwise
// the SELECT finds no row and nothing is inserted, without an error. From "Acer rubrum" and a
// count of 2 come "Acer rubrum 1" and "Acer rubrum 2".
void cloneEntries(PlantStorage& storage, const Plant& model, int count)
{
    storage.withDatabase([&](SqliteDb& db) {
        // One transaction for the whole batch spares a commit per row.
        db.exec("BEGIN");
        auto st = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, updated_at, "
                             "updated_by, deleted) SELECT ?, latin || ' ' || ?, common, fields_json, traits_json, "
                             "created_at, updated_at, updated_by, 0 FROM plants WHERE id = ?");
        for (int n = 1; n <= count; ++n) {
            st.bind(1, PlantStorage::randomId()).bind(2, QString::number(n)).bind(3, model.id);
            st.run();
            st.reset();
        }
        db.exec("COMMIT");
    });
}

namespace {
#ifdef _WIN32
// Windows names are UTF-16, not raw bytes: there the bytes are taken in the code page (UTF-8 for the
// program, by its manifest), and the runtime's own calls stand in for the POSIX ones.
constexpr int kCloseOnExec = O_BINARY | O_NOINHERIT;
// The mode is ignored, as _mkdir takes none.
int makeFolder(const char* path, int)
{
    return ::_mkdir(path);
}
#else
// Keeps the descriptor out of child processes started meanwhile.
constexpr int kCloseOnExec = O_CLOEXEC;
int makeFolder(const char* path, mode_t mode)
{
    return ::mkdir(path, mode);
}
#endif
} // namespace

void writeRawNamedFile(const QString& folder, const QByteArray& rawName, const QByteArray& content)
{
    // Joined as bytes, so a name that is not valid text reaches the file system unchanged.
    const QByteArray path = QFile::encodeName(folder) + '/' + rawName;
    // O_EXCL makes an existing file an error instead of overwriting it.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | kCloseOnExec, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.toStdString());
    // A short write counts as failure; the result is kept so that the descriptor is closed before
    // throwing.
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + path.toStdString());
}

void makeRawNamedFolder(const QString& folder, const QByteArray& rawName)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + rawName;
    if (makeFolder(path.constData(), 0755) != 0)
        throw std::runtime_error("cannot create " + path.toStdString());
}

namespace {
#ifdef _WIN32
std::wstring wideNative(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

bool isReparsePoint(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(wideNative(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A junction (a mount point reparse point), which needs no privilege on Windows.
bool makeJunction(const QString& target, const QString& link)
{
    const std::wstring path = wideNative(link);
    // A junction starts as an empty folder. If the name is taken this fails, and what stands there
    // is left alone.
    if (!CreateDirectoryW(path.c_str(), nullptr))
        return false;
    // Backup semantics are required to open a folder at all; the other flag opens the folder
    // itself and not what it may point to.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool made = false;
    if (h != INVALID_HANDLE_VALUE) {
        const std::wstring substitute = L"\\??\\" + wideNative(target), print = wideNative(target);
        struct {
            DWORD tag;
            WORD length, reserved, substituteOffset, substituteLength, printOffset, printLength;
            wchar_t names[2 * MAX_PATH + 8];
        } data{};
        const auto subBytes = WORD(substitute.size() * sizeof(wchar_t));
        const auto printBytes = WORD(print.size() * sizeof(wchar_t));
        // The 2 leaves room for both terminating zeros; paths too long for the buffer leave `made`
        // false.
        if (substitute.size() + print.size() + 2 <= std::size(data.names)) {
            data.tag = IO_REPARSE_TAG_MOUNT_POINT;
            data.substituteLength = subBytes;
            data.printOffset = WORD(subBytes + sizeof(wchar_t));
            data.printLength = printBytes;
            std::memcpy(data.names, substitute.data(), subBytes);
            std::memcpy(data.names + substitute.size() + 1, print.data(), printBytes);
            // Sizes are in bytes. For the target C:\t the substitute name takes 16 and the print
            // name 8, so the print name starts at 18 and the length is 8 + 16 + 8 + 4 = 36. The 8
            // bytes of tag, length and reserved are added only in the call below.
            data.length = WORD(4 * sizeof(WORD) + subBytes + printBytes + 2 * sizeof(wchar_t));
            DWORD returned = 0;
            made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &data, DWORD(8 + data.length), nullptr, 0, &returned,
                                   nullptr) != 0;
        }
        CloseHandle(h);
    }
    // Removes the plain folder after a failure; otherwise ln would later put its link inside it.
    if (!made)
        RemoveDirectoryW(path.c_str());
    return made;
}

// Under Wine: a symbolic link made by the host's own ln, started through Wine (which runs host programs).
bool makeHostLink(const QString& target, const QString& link)
{
    using UnixName = char*(CDECL*)(const WCHAR*);
    // Looked up at run time, because only Wine exports this function; on real Windows the attempt
    // ends here.
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return false;
    const auto hostPath = [&](const QString& path) {
        char* name = unixName(wideNative(path).c_str());
        const QString out = name ? QString::fromUtf8(name) : QString();
        // The name belongs to the caller and comes from the process heap, so it is copied first
        // and freed here.
        HeapFree(GetProcessHeap(), 0, name);
        return out;
    };
    const QString from = hostPath(target), to = hostPath(link);
    if (from.isEmpty() || to.isEmpty() || !QProcess::startDetached(QStringLiteral("Z:/bin/ln"), {"-s", from, to}))
        return false;
    // Wine does not wait for a host program: the link is watched for.
    for (int i = 0; i < 500 && !isReparsePoint(link); ++i)
        QThread::msleep(20);
    // Asked once more, because the loop also ends after 500 waits of 20 ms, about 10 s, without a
    // link.
    return isReparsePoint(link);
}
#endif
} // namespace

bool makeFolderLink(const QString& target, const QString& link)
{
#ifdef _WIN32
    // Each method is tried only if the one before it left no link.
    return createSymbolicLink(wideNative(target), wideNative(link), true) || makeJunction(target, link) ||
           makeHostLink(target, link);
#else
    return QFile::link(target, link);
#endif
}
