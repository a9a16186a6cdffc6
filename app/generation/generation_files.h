#pragma once
// The strict helpers on which replacing a whole library folder ("generation": plants.sqlite plus a
// flat photos/ folder) stands: refusing links, mount crossings, sidecars and unsafe names, hashing in
// bounded chunks, the canonical inventory and its fingerprint, the verified generation copy, and the
// marked disposable folders in which this machinery may run at all. Nothing here writes outside the
// folders it is given. Checks raise FormatError with the sentence named in each contract.
#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace Generation {

// Name prefix, marker file and marker content of one kind of marked disposable folder.
// Frozen: folders and markers left on disk by earlier runs carry these names and contents.
struct MarkedRole {
    QString prefix;
    QString markerName;
    QString markerContent;
};
const MarkedRole& disposableLibraryRole(); // "ZQV_X12_"
const MarkedRole& candidateRole();         // "ZQV_X14_"
const MarkedRole& fileImportRole();        // "ZQV_X18C6_"
const MarkedRole& zipArchiveRole();        // "ZQV_X18C7_"
const MarkedRole& swapSandboxRole();       // "StepR19_"
inline constexpr qint64 MarkerLimitBytes = 1024;

// The largest generation this subsystem accepts: its plants.sqlite (128 MiB), one photograph (50 MiB)
// and all photographs together (16 GiB). The disk preflight measures against the same three.
inline constexpr qint64 DatabaseLimitBytes = 134217728;
inline constexpr qint64 PhotographLimitBytes = 52428800;
inline constexpr qint64 MediaLimitBytes = 17179869184;

// The system temporary folder, resolved once (links resolved, normalised).
QString systemTempFolder();
// Points systemTempFolder() elsewhere for tests; empty restores the platform's folder.
void setSystemTempFolderForTesting(const QString& folder);
// <temp>/QEL/v0.4.8-build/Testing/PersistentTransactions (C:\QEL\... on Windows).
QString persistentFixtureFolder();

// Absolute, with "." and ".." segments removed; no links resolved.
QString normalised(const QString& path);
// True when the path lies on the one volume this subsystem works on ("drive C").
bool onLibraryVolume(const QString& path);
// True when the folder is owned by this user and writable by nobody else (shared temporary folders).
bool privateToUser(const QString& path);
// True when the type (links not followed) is a file or folder as asked and the path with every link
// resolved is its own normalised absolute path.
bool resolvesToItself(const QString& path, bool directory);
// True when the path is a plain file of at most MarkerLimitBytes whose trimmed content is `content`.
bool markerHolds(const QString& path, const QString& content);

// The subsystem's require: throws FormatError(message) when the condition fails.
void _x13Need(bool condition, const QString& message);

// SHA-256 of the bytes as 64 lower-case hex digits.
QString _x13Hash(const QByteArray& bytes);
// _x13Hash of the text's UTF-8 bytes.
QString _x13TextHash(const QString& text);
// The canonical copy of `value`: every object's keys in ascending order, at every depth.
nlohmann::json _x13Canonical(const Json& value);
// The compact JSON text of the canonical copy, the form whose digest is a fingerprint.
QByteArray _x13Json(const Json& value);
// True when the text is 64 lower-case hex digits.
bool _x13Digest(const QString& text);
// True when the name is a safe flat file name: [A-Za-z0-9_.-], under 256 characters, no trailing dot
// or space, neither "." nor "..", nor a Windows device name.
bool _x13SafeFilename(const QString& name);
// CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without an extension: Windows opens them as devices.
bool isWindowsDeviceName(const QString& name);

// Refuses anything but a plain file (links not followed, resolving to itself).
void _x14PlainFile(const QString& file);
// Refuses anything but a plain folder (links not followed, resolving to itself).
void _x14PlainDirectory(const QString& folder);
// Refuses a folder whose plants.sqlite has a -wal, -shm or -journal beside it (of any type).
void _x14NoSidecars(const QString& folder);
// SHA-256 of a plain file, read in 1 MiB chunks.
QString _x18b6HashFile(const QString& file);

// One file of a generation's inventory.
struct GenerationRecord {
    QString path; // "plants.sqlite" or "photos/" + name
    qint64 bytes = 0;
    QString sha256;
};

// What a generation holds: its records (database first, then photographs in path order) and their
// fingerprint, the digest of the canonical record list.
struct GenerationInventory {
    QString fingerprint;
    QList<GenerationRecord> records;
    qint64 photographFiles = 0;
    qint64 photographBytes = 0;

    Json recordsJson() const;
    Json toJson() const;
};

// The inventory of a generation; files are hashed on a bounded pool of threads, and the canonical
// record list is fed to the fingerprint one record at a time.
GenerationInventory _x14Generation(const QString& folder);
// The fingerprint of _x14Generation(folder).
QString _x17dFingerprint(const QString& folder);
// True when nothing at all, not even a link, is at the path.
bool _x17dAbsent(const QString& path);

// A verified copy of a generation into `to` (which must not exist), flushed to disk and read back
// from it, with the disposable library marker. On failure what was created stays for inspection.
void _x17dCopy(const QString& from, const QString& to, const QString& fingerprint);

// Refuses a candidate output folder unless it is a private, plain "ZQV_X14_" folder directly in the system
// temporary folder on the library volume, holding its marker.
void _x17TempDirectory(const QString& folder);
// Refuses a folder unless it is a private, plain folder named `prefix`... directly in the system temporary
// folder on the library volume, holding `markerName` with `markerContent`.
void _x18c6Guard(const QString& folder, const QString& prefix, const QString& markerName, const QString& markerContent);
// The import side's _x14PlainFile, with the one message "Import file missing or linked".
void _x18c6File(const QString& file);
// The import side's _x14PlainDirectory, with the one message "Import directory missing or linked".
void _x18c6Directory(const QString& folder);
// _x18c6File, then the SHA-256 of the file read as a stream.
QString _x18c6Hash(const QString& file);

// Makes a new marked folder directly in `parent` (the system temporary folder when empty): the role's
// prefix plus random characters, mode 0700 as mkdtemp makes it, holding the role's marker. Returns it.
QString createMarkedFolder(const MarkedRole& role, const QString& parent = QString());

} // namespace Generation
