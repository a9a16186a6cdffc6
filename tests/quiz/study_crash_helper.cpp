// Grades three new cards in the study file of the library folder ROOT and ends the process abruptly just
// before the K-th write, flush or delete that SQLite makes (SORRELANE_STUDY_CRASH_STEP), as a power cut would:
//   study_crash_helper ROOT
// Exit code 86 when it stopped at K, 0 when every grade ran, 1 on an error.
#include "support/crash_exit.h"
#include "core/errors.h"
#include "quiz/study_store.h"

#include <QCoreApplication>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// SQLite treats the start of this struct as its own sqlite3_file, so base has to stay the first
// member.
struct CrashFile {
    sqlite3_file base;
    // Points into the same allocation, directly behind this struct, so it is not freed separately.
    sqlite3_file* real;
};

sqlite3_vfs* under = nullptr;
sqlite3_vfs crashVfs;
sqlite3_io_methods crashMethods;
int steps = 0;
// Stays 0 when the variable is unset or not a number; steps is already 1 at the first comparison,
// so the process then runs to its end.
int crashAt = 0;

void step()
{
    // The count goes up before the call is passed on: with K = 3, two operations reach the
    // underlying VFS and the third does not happen.
    if (++steps == crashAt)
        endAsACrashWould(86);
}

sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<CrashFile*>(f)->real;
}

int cClose(sqlite3_file* f)
{
    // An open that failed can leave the underlying file without a method table, and then there is
    // nothing to close.
    return real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
}
int cRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
{
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
int cWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    step();
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int cTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    step();
    return real(f)->pMethods->xTruncate(real(f), size);
}
int cSync(sqlite3_file* f, int flags)
{
    step();
    return real(f)->pMethods->xSync(real(f), flags);
}
int cFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
int cLock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xLock(real(f), l);
}
int cUnlock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xUnlock(real(f), l);
}
int cCheckReserved(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int cFileControl(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int cSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int cDevice(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

int cOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    auto* file = reinterpret_cast<CrashFile*>(f);
    // SQLite allocates szOsFile bytes for a file; the CrashFile takes the first part and the
    // underlying VFS's own file object the rest.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = under->xOpen(under, name, file->real, flags, outFlags);
    // SQLite calls xClose on a file that has a method table even when xOpen failed, so a failed
    // open leaves null here.
    f->pMethods = rc == SQLITE_OK ? &crashMethods : nullptr;
    return rc;
}
int cDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    step();
    return under->xDelete(under, name, syncDir);
}

// Made the default before the first connection, so the program's own VFS sits on top of it.
void registerCrashVfs()
{
    sqlite3_initialize();
    under = sqlite3_vfs_find(nullptr);
    crashMethods = {};
    // Version 1 declares no shared-memory or memory-mapping methods, so SQLite does not call those
    // null pointers and its file writes come through xWrite, where they are counted.
    crashMethods.iVersion = 1;
    crashMethods.xClose = cClose;
    crashMethods.xRead = cRead;
    crashMethods.xWrite = cWrite;
    crashMethods.xTruncate = cTruncate;
    crashMethods.xSync = cSync;
    crashMethods.xFileSize = cFileSize;
    crashMethods.xLock = cLock;
    crashMethods.xUnlock = cUnlock;
    crashMethods.xCheckReservedLock = cCheckReserved;
    crashMethods.xFileControl = cFileControl;
    crashMethods.xSectorSize = cSectorSize;
    crashMethods.xDeviceCharacteristics = cDevice;
    // The copy keeps the underlying VFS's other functions, such as path and access checks; open
    // and delete are replaced below.
    crashVfs = *under;
    crashVfs.iVersion = 2;
    crashVfs.pNext = nullptr;
    crashVfs.zName = "study-crash";
    // Room for both parts, as cOpen places the underlying file object straight after the
    // CrashFile.
    crashVfs.szOsFile = int(sizeof(CrashFile)) + under->szOsFile;
    crashVfs.xOpen = cOpen;
    crashVfs.xDelete = cDelete;
    sqlite3_vfs_register(&crashVfs, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: study_crash_helper ROOT\n");
        return 1;
    }
    crashAt = qEnvironmentVariableIntValue("SORRELANE_STUDY_CRASH_STEP");
    registerCrashVfs();
    try {
        StudyStore store(QString::fromLocal8Bit(argv[1]));
        for (int i = 1; i <= 3; ++i)
            store.grade({QStringLiteral("entry-%1").arg(i), QStringLiteral("latin")}, StudyGrade::good,
                        qint64(1'800'000'000) * 1000000 + i);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorDisplayText(error)));
        return 1;
    }
    return 0;
}
