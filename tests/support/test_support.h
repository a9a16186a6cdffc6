#pragma once
#include "storage/storage.h"

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// A temporary folder that stands for the folder of the executable: tests open Library/ inside it.
class TempLibrary {
public:
    TempLibrary();
    ~TempLibrary();
    QString appDir() const { return dir_.path(); }
    QString root() const { return dir_.path() + QStringLiteral("/Library"); }
    // Opens (once) and returns the storage on root().
    PlantStorage& storage();
    // Closes the open storage so a test can reopen the same folder with a fresh instance.
    void reopen();

private:
    QTemporaryDir dir_;
    std::unique_ptr<PlantStorage> storage_;
};

// A plant ready to save, named `latin`, of the given kind.
Plant makePlant(PlantStorage& storage, const QString& latin, const QString& kind = QStringLiteral("Plant"));

// A small valid PNG image of the given size and colour.
QByteArray pngBytes(int width = 8, int height = 8, unsigned rgb = 0x3C7046);
// A JPEG of a busy pattern, so its scan data fills most of the file (a cut file loses real picture).
QByteArray jpegPhoto(int width = 400, int height = 300);

// Loads the compiled-in catalogue and course list once.
void loadReferenceAssets();

// Reads a whole file (test helper; no link checks).
QByteArray readAll(const QString& path);

// A file or folder in `folder` whose name is `rawName` exactly as bytes, valid text or not (POSIX
// only: the test creates names such as "caf\xE9.txt" in Latin-1 that no QString path can reach).
void writeRawNamedFile(const QString& folder, const QByteArray& rawName, const QByteArray& content);
void makeRawNamedFolder(const QString& folder, const QByteArray& rawName);

// Makes `link` a symbolic link to `target` (a folder link when `target` is a folder). False when this
// system makes none: Windows makes them only in developer mode, and Wine answers success and makes
// nothing (QFile::link would make a shell shortcut there, an ordinary file). A case that needs a link
// is skipped then.
bool makeSymbolicLink(const QString& target, const QString& link);
// Makes `link`, a link to the folder `target`, as a user of this system could: a symbolic link on POSIX; on
// Windows a directory symbolic link where the user may make one, else a junction, and under Wine (which
// makes neither) a symbolic link of the host, which Wine shows as a reparse point. False when none is there.
bool makeFolderLink(const QString& target, const QString& link);

// SHA-256 of every file below `folder`, keyed by relative path, to compare trees before and after.
QMap<QString, QString> treeFingerprint(const QString& folder);

// The sentence of the `Error` that `body` raises, or "(no error)" when it raises none.
template <typename Error, typename Body> QString failure(Body&& body)
{
    try {
        body();
    } catch (const Error& e) {
        return e.sentence();
    }
    return QStringLiteral("(no error)");
}

// Another program reading the library: an sqlite3 shell in its own process holding a read
// transaction (and so the database's shared lock) for `holdMs`, or until release() or destruction.
class OutsideReader {
public:
    explicit OutsideReader(const QString& databasePath, int holdMs = 600000);
    ~OutsideReader();
    bool holding() const { return holding_; }
    // Ends the reader's transaction and waits until its process has exited.
    void release();

private:
    std::unique_ptr<class QProcess> feeder_;
    std::unique_ptr<class QProcess> shell_;
    bool holding_ = false;
};

// Runs `operation` as a pooled task, as the screens start long work, with Qt's global pool limited to
// `poolThreads`, and re-throws what it threw. Work that waits for more pooled work never finishes
// there, and a thread stuck that way can never be released: after `timeoutSeconds` the test program
// reports the hang and ends.
void runAsPooledTask(int poolThreads, const std::function<void()>& operation, int timeoutSeconds = 180);

// Adds `count` live entries copied from `model` (saved already) straight into the database, named
// "<model's latin> <n>", for tests that need a library past the sizes where work is spread over threads.
void cloneEntries(PlantStorage& storage, const Plant& model, int count);
