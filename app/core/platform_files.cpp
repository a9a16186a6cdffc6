/*
 * Carries QString paths over to the Platform layer's byte strings and back, and builds type tests,
 * regular-file opens, folder listings and link counts on them. Opens go through openRegularNative,
 * which hands the layer a callback to the test hook; openRegularFile then passes the handle on to
 * a QFile. Listings split names by whether they survive the trip to text and back. The test hook
 * and the executable folder override are process-wide, each behind its own mutex.
 */
#include "core/platform_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <algorithm>

#include "core/errors.h"

#include <QFile>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#endif

namespace {
[[noreturn]] void unknownType(const QString& path)
{
    throw StateError(QStringLiteral("Cannot tell what is at %1.").arg(QDir::toNativeSeparators(path)));
}

QMutex hookMutex;
// Built on first call, so it is ready even for code that runs during static initialisation.
// Callers hold hookMutex while they use the reference.
std::function<void(const QString&)>& checkToUseHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}
} // namespace

std::string platformPath(const QString& path)
{
#ifdef _WIN32
    return QDir::fromNativeSeparators(path).toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

QString fromPlatformPath(const std::string& path)
{
    const QByteArray bytes = QByteArray::fromStdString(path);
#ifdef _WIN32
    return QString::fromUtf8(bytes);
#else
    return QFile::decodeName(bytes);
#endif
}

void setCheckToUseHookForTesting(std::function<void(const QString& path)> hook)
{
    QMutexLocker lock(&hookMutex);
    checkToUseHook() = std::move(hook);
}

void runCheckToUseHook(const QString& path)
{
    // The hook is copied under the lock and called after it is released: a hook that calls
    // setCheckToUseHookForTesting would otherwise deadlock on this non-recursive mutex.
    std::function<void(const QString&)> hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = checkToUseHook();
    }
    if (hook)
        hook(path);
}

EntryType entryType(const QString& path)
{
    switch (Platform::kindOf(platformPath(path))) {
    case Platform::Kind::Absent: return EntryType::Absent;
    case Platform::Kind::File: return EntryType::File;
    case Platform::Kind::Directory: return EntryType::Directory;
    case Platform::Kind::Link: return EntryType::Link;
    case Platform::Kind::Other: return EntryType::Other;
    case Platform::Kind::Error: break;
    }
    // Reached for Kind::Error; being [[noreturn]], the call lets the function end without a return
    // value.
    unknownType(path);
}

EntryType entryTypeOr(const QString& path, EntryType fallback) noexcept
{
    // Takes in every exception, a failed allocation during path conversion included, since one
    // leaving a noexcept function ends the program.
    try {
        return entryType(path);
    } catch (...) {
        return fallback;
    }
}

bool tryOpenRegularFile(const QString& path, QFile& file) noexcept
{
    try {
        return openRegularFile(path, file);
    } catch (...) {
        return false;
    }
}

RegularOpen openRegularNative(const QString& path, NativeFileHandle& handle, bool allowWriters)
{
    // The callback holds `path` by reference, so it is valid for the length of this call and must
    // not be stored.
    return Platform::openRegular(platformPath(path), handle, allowWriters, [&path] { runCheckToUseHook(path); });
}

bool openRegularFile(const QString& path, QFile& file)
{
    NativeFileHandle handle;
    const RegularOpen outcome = openRegularNative(path, handle);
    // An unknown type throws, while a refused or failed open returns false; tryOpenRegularFile
    // folds both into false.
    if (outcome == RegularOpen::UnknownType)
        unknownType(path);
    if (outcome != RegularOpen::Opened)
        return false;
#ifdef _WIN32
    // On success the descriptor owns the handle, so from here on _close alone releases both; a
    // CloseHandle as well would close it twice.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return false;
    }
    // With AutoCloseHandle the QFile closes the descriptor later; if open fails, it is still ours
    // to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return false;
    }
#else
    if (!file.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        return false;
    }
#endif
    return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` (overlong forms, surrogates and values past
// U+10FFFF are not well-formed), or 0.
int utf8SequenceAt(const QByteArray& bytes, qsizetype at)
{
    // Positions past the end read as 0, which is no continuation byte, so a cut-off sequence such
    // as E2 82 at the end yields 0 without length checks.
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? uchar(bytes[i]) : uchar(0); };
    const uchar lead = byte(at);
    const auto continuation = [&](qsizetype i) { return (byte(i) & 0xC0) == 0x80; };
    if (lead < 0x80)
        return 1;
    // Leads C0 and C1 could encode nothing above 0x7F (C1 81 would be 0x41), so two-byte forms
    // start at C2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uchar second = byte(at + 1);
        // E0 with a second byte below A0 would encode a value under 0x800, an overlong form; ED A0
        // 80 would be the surrogate U+D800.
        const bool ok = (lead == 0xE0 ? second >= 0xA0 : lead == 0xED ? second < 0xA0 : true);
        return ok && continuation(at + 1) && continuation(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uchar second = byte(at + 1);
        // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be
        // U+110000, past the last code point.
        const bool ok = (lead == 0xF0 ? second >= 0x90 : lead == 0xF4 ? second < 0x90 : true);
        return ok && continuation(at + 1) && continuation(at + 2) && continuation(at + 3) ? 4 : 0;
    }
    return 0;
}

QString hexByte(uint value, int digits, const char* prefix)
{
    // toUpper applies to the digits alone, before the prefix is joined on: 0xE9 with two digits
    // gives \xE9, not \XE9.
    return QLatin1String(prefix) + QStringLiteral("%1").arg(value, digits, 16, QChar(u'0')).toUpper();
}

[[noreturn]] void unlistable(const QString& folder)
{
    throw StateError(QStringLiteral("The folder %1 could not be listed.").arg(QDir::toNativeSeparators(folder)));
}

} // namespace

QString escapedFileName(const QByteArray& raw)
{
    QString shown;
    for (qsizetype i = 0; i < raw.size();) {
        const int length = utf8SequenceAt(raw, i);
        // One byte is escaped at a time and the scan resumes at the next. In E9 2E, E9 wants a
        // continuation byte, finds 2E and becomes \xE9; 2E then reads as a full stop.
        if (length == 0) {
            shown += hexByte(uchar(raw[i]), 2, "\\x");
            ++i;
            continue;
        }
        shown += QString::fromUtf8(raw.constData() + i, length);
        i += length;
    }
    return shown;
}

FolderNames listFolderNames(const QString& folder)
{
    FolderNames listing;
#ifdef _WIN32
    const QString pattern = QDir::toNativeSeparators(folder) + QStringLiteral("\\*");
    // An unknown type counts as Absent here, so it ends in the same listing error as a link or a
    // file.
    if (entryTypeOr(folder, EntryType::Absent) != EntryType::Directory)
        unlistable(folder);
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(reinterpret_cast<LPCWSTR>(pattern.utf16()), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        // Nothing matched the pattern, not even ".", as in the root of an empty drive: that is an
        // empty listing, not a failure.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return listing;
        unlistable(folder);
    }
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // NTFS names are UTF-16 already; only a surrogate without its partner cannot become text.
        QString shown;
        bool valid = true;
        for (qsizetype i = 0; i < name.size(); ++i) {
            const QChar c = name[i];
            // A proper pair is consumed whole; otherwise its low half would come round next and be
            // taken for an unpaired one.
            if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
                shown += c;
                shown += name[++i];
            } else if (c.isSurrogate()) {
                valid = false;
                shown += hexByte(c.unicode(), 4, "\\u");
            } else {
                shown += c;
            }
        }
        (valid ? listing.names : listing.unrepresentable).append(shown);
    } while (FindNextFileW(h, &data));
    // Read before FindClose, which may overwrite it. Any end other than ERROR_NO_MORE_FILES
    // throws, so a partial listing is not returned as complete.
    const DWORD error = GetLastError();
    FindClose(h);
    if (error != ERROR_NO_MORE_FILES)
        unlistable(folder);
#else
    // The flags refuse a link or a non-folder in the open itself, which leaves no gap between a
    // type test and the listing.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        unlistable(folder);
    // On success the DIR owns the descriptor and closedir closes it; on failure it must be closed
    // here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        unlistable(folder);
    }
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared before each call, as the work on a name may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* bytes = entry->d_name;
        const size_t length = std::strlen(bytes);
        if (std::strcmp(bytes, ".") != 0 && std::strcmp(bytes, "..") != 0) {
            // A name of ASCII characters alone reads as itself; any other goes there and back.
            if (std::all_of(bytes, bytes + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                listing.names.append(QString::fromLatin1(bytes, qsizetype(length)));
            } else {
                const QByteArray raw(bytes, qsizetype(length));
                const QString name = QFile::decodeName(raw);
                if (QFile::encodeName(name) == raw)
                    listing.names.append(name);
                else
                    listing.unrepresentable.append(escapedFileName(raw));
            }
        }
        errno = 0;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete)
        unlistable(folder);
#endif
    return listing;
}

QStringList listRepresentableNames(const QString& folder, const QString& refusal)
{
    FolderNames listing = listFolderNames(folder);
    if (!listing.unrepresentable.isEmpty()) {
        // Folder order is arbitrary; sorting makes the refusal name the same entry on each run
        // over the same contents.
        std::sort(listing.unrepresentable.begin(), listing.unrepresentable.end());
        throw StateError(refusal.arg(QDir::toNativeSeparators(folder + u'/' + listing.unrepresentable.first())));
    }
    std::sort(listing.names.begin(), listing.names.end());
    return listing.names;
}

int hardLinkCount(const QString& path)
{
#ifdef _WIN32
    // Access 0 suffices to query attributes. The flags open a link itself, as lstat does below,
    // and allow folders to be opened.
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok ? int(info.nNumberOfLinks) : -1;
#else
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_nlink);
#endif
}

namespace {
QMutex folderMutex;
QString& overrideFolder()
{
    static QString folder;
    return folder;
}
} // namespace

void setExecutableDirectoryForTesting(const QString& folder)
{
    QMutexLocker lock(&folderMutex);
    overrideFolder() = folder;
}

QString executableDirectory()
{
    {
        QMutexLocker lock(&folderMutex);
        // The copy to return is made while the lock is still held. An empty override means the
        // real folder is looked up.
        if (!overrideFolder().isEmpty())
            return overrideFolder();
    }
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    const QString exe = QString::fromWCharArray(buffer, int(n));
    const QString resolved = QFileInfo(exe).canonicalFilePath();
    return QFileInfo(resolved.isEmpty() ? exe : resolved).absolutePath();
#else
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the name is cut by the returned length. Without a readable
    // /proc/self/exe the current folder is returned.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return QDir::currentPath();
    return QFileInfo(QFile::decodeName(QByteArray(buffer, int(n)))).absolutePath();
#endif
}

void limitAllocatorArenas(int arenas) noexcept
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, arenas < 1 ? 1 : arenas);
#else
    (void)arenas;
#endif
}

void prepareQtForWorkerThreads()
{
#ifdef _WIN32
    // Read once, at the first pattern QtCore compiles.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

namespace {
// Done as this code is loaded, before any main of a program built on it runs: the test programs' helper
// processes and tools start worker threads too, and none of them has to remember it.
const bool preparedForWorkerThreads = (prepareQtForWorkerThreads(), true);
} // namespace

void releaseFreedMemory() noexcept
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}
