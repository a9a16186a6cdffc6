#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

// File helpers for data that must never be read half-written or lost. Every helper throws
// StateError on failure and leaves the target as it was.
//
// Fault hook: tests arm a fault at the Nth counted operation (write, flush, rename, remove), across
// these helpers and the SQLite layer alike. A transient fault fails that one operation; a persistent
// one fails it and every later one until disarmed.
class NoSpaceError; // core/platform_paths.h

namespace FileOps {

enum class FaultKind { Write, Flush, Rename, Remove };

void armFault(int nth, bool persistent = false);
void disarmFault();
bool faultWasHit();
int countedOperations();
// Called by every counted operation; true when this one must fail.
bool shouldFail(FaultKind kind);

// Sibling temporary file, checked writes, flush, rename over the target, flush the folder.
// Refuses a link or a folder at the target. A full drive raises NoSpaceError (a StateError) naming the
// file and the room it needs; so do createExclusive and publishNew.
void writeAtomic(const QString& path, const QByteArray& data);
// The same with the content made in pieces, so a large file is never held in memory whole: `next` appends
// the next piece to its (emptied) argument and returns false with the last one. An exception it raises
// leaves the target as it was and reaches the caller.
void writeAtomic(const QString& path, const std::function<bool(QByteArray& piece)>& next);

// Removes the temporary siblings writeAtomic(targetPath, ...) leaves when the process ends between creating
// one and renaming it over the target: ordinary files beside the target named "." + the target's name +
// "." + 32 lower-case hexadecimal digits + ".tmp". Nothing else is touched: no other name, no link or
// folder, the target itself, nor a temporary a writeAtomic of this process is writing now. Best effort
// (a file that cannot be removed stays for the next sweep); returns how many were removed.
int removeStaleAtomicTemporaries(const QString& targetPath) noexcept;

// Creates a new file (fails when anything exists at the path), writes and flushes it.
// On failure the partly written file is removed again.
void createExclusive(const QString& path, const QByteArray& data);

// Creates a new file that appears whole or not at all, for evidence a reader must never find torn or
// empty: the data is written and flushed as the sibling partialSiblingName(name), then renamed into
// place without replacing anything (renamePath), and the folder is flushed. A file of that exact
// sibling name is never authority: it was left by an interrupted call and is replaced. Refuses when
// anything exists at the path.
void publishNew(const QString& path, const QByteArray& data);
// The error for a write the drive had no room for: it names the file, says the drive is full, and
// how much room the write needs (at least `needed` bytes) and how much is free when the system tells.
NoSpaceError noSpaceFor(const QString& path, qint64 needed);

// "." + fileName + ".partial": the temporary sibling publishNew writes first.
QString partialSiblingName(const QString& fileName);

// Removes a file; absent is fine when allowAbsent. Never follows a link.
void removeFile(const QString& path, bool allowAbsent = true);

// Best-effort removal of a file this operation created itself, when undoing it after a failure.
// Not subject to the fault hook: cleanup must not leave an orphan because a test armed a fault.
void discardFile(const QString& path) noexcept;

// Renames a file or folder; refuses when the target exists, also when it appears after the check
// (renameat2 RENAME_NOREPLACE; MoveFileExW without replacing on Windows).
void renamePath(const QString& from, const QString& to);

// Flushes a folder's entries to disk (a no-op on Windows, where renames are written through).
void flushDirectory(const QString& folder);

// Creates a folder and missing parents; refuses when a link or a file stands in the way.
void makeDirectories(const QString& folder);

// Reads a whole file (no links, no FIFOs, the same file the type test saw); throws when it cannot be
// read or exceeds maxBytes.
QByteArray readFile(const QString& path, qint64 maxBytes = qint64(1) << 32);

} // namespace FileOps
