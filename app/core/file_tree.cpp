#include "core/file_tree.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_files.h"

#include <QDir>
#include <QFileInfo>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fileops {
namespace {

StateError removeError()
{
    return StateError(QStringLiteral("Could not remove a folder and its contents."));
}

#ifdef _WIN32
std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

void removeTreeAt(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return;
        throw removeError();
    }
    const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A junction or directory symbolic link is removed as the link itself, never walked into.
    if (directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<QString> children;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(wide(path + QStringLiteral("/*")).c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            throw removeError();
        do {
            const QString name = QString::fromWCharArray(found.cFileName);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                children.push_back(path + u'/' + name);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        for (const QString& child : children)
            removeTreeAt(child);
    }
    if (shouldFail(FaultKind::Remove))
        throw removeError();
    const BOOL ok = directory ? RemoveDirectoryW(wide(path).c_str()) : DeleteFileW(wide(path).c_str());
    if (!ok)
        throw removeError();
}
#else
// The mount an entry lives on: the mount id where the kernel tells it (a bind mount of a folder of
// the same file system has the same device), else the device number.
struct MountOf {
    quint64 device = 0;
    quint64 mount = 0;
    bool hasMount = false;
    bool operator==(const MountOf& other) const
    {
        return device == other.device && (!hasMount || !other.hasMount || mount == other.mount);
    }
};

bool mountOf(int dirFd, const char* name, MountOf& out)
{
#if defined(STATX_MNT_ID)
    struct statx sx;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | (name[0] ? 0 : AT_EMPTY_PATH), STATX_MNT_ID, &sx) == 0) {
        out.device = (quint64(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
        out.hasMount = (sx.stx_mask & STATX_MNT_ID) != 0;
        out.mount = sx.stx_mnt_id;
        return true;
    }
    if (errno != ENOSYS)
        return false;
#endif
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW | (name[0] ? 0 : AT_EMPTY_PATH)) != 0)
        return false;
    out.device = quint64(st.st_dev);
    out.hasMount = false;
    return true;
}

StateError mountError()
{
    return StateError(QStringLiteral("Refusing to remove a folder that holds another mounted drive or folder."));
}

// Works on descriptors of the folders already opened, so a folder swapped for a link while the walk
// runs is refused (O_NOFOLLOW) instead of being followed. A folder on another mount (a mounted drive,
// a bind mount) is never entered or removed: the walk stops with an error before touching it.
void removeTreeAt(int parentFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        throw removeError();
    }
    if (S_ISDIR(st.st_mode)) {
        MountOf parentMount, childMount;
        if (!mountOf(parentFd, "", parentMount) || !mountOf(parentFd, name.c_str(), childMount))
            throw removeError();
        if (!(parentMount == childMount))
            throw mountError();
        const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw removeError();
        // The folder opened must be the one just checked, not one mounted or swapped in since.
        MountOf openedMount;
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
            !mountOf(fd, "", openedMount) || !(openedMount == childMount)) {
            ::close(fd);
            throw mountError();
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            throw removeError();
        }
        std::vector<std::string> children;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..")
                children.push_back(child);
        }
        const bool listed = errno == 0;
        try {
            if (!listed)
                throw removeError();
            for (const std::string& child : children)
                removeTreeAt(::dirfd(dir), child);
        } catch (...) {
            ::closedir(dir);
            throw;
        }
        ::closedir(dir);
    }
    if (shouldFail(FaultKind::Remove) ||
        ::unlinkat(parentFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        throw removeError();
}
#endif

} // namespace

void removeTree(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (entryType(clean) == EntryType::Absent)
        return;
    const QString parent = QFileInfo(clean).absolutePath();
#ifdef _WIN32
    removeTreeAt(clean);
#else
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        throw removeError();
    try {
        removeTreeAt(parentFd, QFile::encodeName(QFileInfo(clean).fileName()).toStdString());
    } catch (...) {
        ::close(parentFd);
        throw;
    }
    ::close(parentFd);
#endif
    flushDirectory(parent);
}

} // namespace fileops
