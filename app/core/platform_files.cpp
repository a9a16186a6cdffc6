#include "core/platform_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

EntryType entryType(const QString& path)
{
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                              GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? EntryType::Absent
                                                                               : EntryType::Other;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryType::Link;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryType::Directory;
    return EntryType::File;
#else
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? EntryType::Absent : EntryType::Other;
    if (S_ISLNK(st.st_mode))
        return EntryType::Link;
    if (S_ISDIR(st.st_mode))
        return EntryType::Directory;
    if (S_ISREG(st.st_mode))
        return EntryType::File;
    return EntryType::Other;
#endif
}

int hardLinkCount(const QString& path)
{
#ifdef _WIN32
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
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return QDir::currentPath();
    return QFileInfo(QFile::decodeName(QByteArray(buffer, int(n)))).absolutePath();
#endif
}
