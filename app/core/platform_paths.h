#pragma once
#include "core/errors.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Path resolution, free space and verified whole-file copies with QString paths, over the file-system
// layer (core/platform_file_system.h). Nothing here follows a link where it tests what a path is.

// The absolute path with every link resolved (realpath; GetFinalPathNameByHandleW on Windows), or an
// empty text when the path does not exist or cannot be resolved.
QString resolvedPath(const QString& path);

// Whether two resolved paths name the same place (letter case ignored on Windows).
bool samePath(const QString& a, const QString& b);
// Whether resolved `inner` lies strictly inside resolved `outer`.
bool pathInside(const QString& inner, const QString& outer);

// A folder picker's answer as a local path in the platform's own form (backslashes on Windows);
// nothing when the URI's scheme is not "file".
std::optional<QString> localPathFromFileUrl(const QUrl& url);

// Bytes an unprivileged user may still write on the volume holding `folder`; -1 when unknown.
qint64 freeDiskBytes(const QString& folder);

// Raised by the verified copy when the destination's volume has no room left.
class NoSpaceError : public StateError {
public:
    NoSpaceError() : StateError(QStringLiteral("There is not enough free space on the drive.")) {}
    explicit NoSpaceError(QString sentence) : StateError(std::move(sentence)) {}
};

// Raised by long file work when its cancel check answers yes.
class OperationCancelled : public StateError {
public:
    OperationCancelled() : StateError(QStringLiteral("The operation was cancelled.")) {}
};

struct FileWorkObserver {
    // Bytes read from the source (copy) or from the file being hashed, as they are read.
    std::function<void(qint64)> read;
    // Bytes of the copy read back from the drive.
    std::function<void(qint64)> verified;
    // Asked between blocks; true stops the work with OperationCancelled.
    std::function<bool()> cancelled;
};

struct VerifiedCopy {
    qint64 sourceBytes = 0;
    QString sourceSha256;
    qint64 copyBytes = 0;
    QString copySha256;
};

// Copies a regular file to a new file and reads the copy back:
// - the source must be a regular file; a link, folder, FIFO, socket or device is refused before it is
//   opened, and the opened file must be the one that was tested (no swap in between);
// - the destination is created exclusively and never through a link;
// - the source is hashed as it is read (one read), the copy is flushed to disk, its cached pages are
//   dropped (fdatasync + posix_fadvise DONTNEED; FlushFileBuffers + an unbuffered read on Windows), and
//   what the drive holds is read back and hashed.
// Throws NoSpaceError when the volume is full, OperationCancelled, or StateError; the partial copy is
// removed again on every failure. Every write and flush is a counted operation of the fault hook.
VerifiedCopy copyFileVerified(const QString& from, const QString& to, const FileWorkObserver& observer = {});

// SHA-256 of a regular file, read as a stream; refuses anything else without opening it. Throws
// StateError (OperationCancelled when cancelled).
QString hashRegularFile(const QString& path, const FileWorkObserver& observer = {});

// Creates one folder whose parent exists; refuses when anything is already there.
void makeDirectoryExclusive(const QString& path);
