/*
 * Wraps SQLite connections and statements in classes that release them on destruction and turn
 * error codes into SqliteError. SqliteDb::open connects through a VFS of its own, registered on
 * first use, which asks FileOps::shouldFail before writes, truncations, syncs and deletes and
 * otherwise forwards to the default VFS. A statement is prepared, bound, stepped until step()
 * returns false, and reset before it is bound again. Errors pass through sentenceFor, which words
 * a full drive and a locked database specially and keeps SQLite's own message as detail.
 */
#include "core/sqlite_db.h"

#include "core/file_ops.h"
#include "core/text.h"

#include <QDir>
#include <mutex>

namespace {

// ---- fault-aware VFS: the platform VFS with the file-helper fault hook in front ----

struct FaultFile {
    // Must stay the first member: SQLite hands back a sqlite3_file pointer, which real() casts to
    // FaultFile.
    sqlite3_file base;
    // Points into the same allocation, right behind this struct, so it is not freed separately.
    sqlite3_file* real;
};

sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs faultVfs;
// Indexed by the io-methods version of the real file, so that a file offers no method the real one
// lacks.
sqlite3_io_methods faultMethods[4];

sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<FaultFile*>(f)->real;
}

int fClose(sqlite3_file* f)
{
    // The real file has no methods if its open failed, and then there is nothing to close.
    const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}
int fRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o)
{
    // The real VFS casts the pointer to its own struct, so it must get real(f) and not the
    // wrapper.
    return real(f)->pMethods->xRead(real(f), p, n, o);
}
int fWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o)
{
    // Asked before anything is written, so an injected failure leaves the file as it was.
    if (FileOps::shouldFail(FileOps::FaultKind::Write))
        return SQLITE_IOERR_WRITE;
    return real(f)->pMethods->xWrite(real(f), p, n, o);
}
int fTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    // Truncating counts as a write for the fault hook.
    if (FileOps::shouldFail(FileOps::FaultKind::Write))
        return SQLITE_IOERR_TRUNCATE;
    return real(f)->pMethods->xTruncate(real(f), size);
}
int fSync(sqlite3_file* f, int flags)
{
    if (FileOps::shouldFail(FileOps::FaultKind::Flush))
        return SQLITE_IOERR_FSYNC;
    return real(f)->pMethods->xSync(real(f), flags);
}
int fFileSize(sqlite3_file* f, sqlite3_int64* s)
{
    return real(f)->pMethods->xFileSize(real(f), s);
}
int fLock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xLock(real(f), l);
}
int fUnlock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xUnlock(real(f), l);
}
int fCheckReserved(sqlite3_file* f, int* r)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), r);
}
int fFileControl(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int fSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int fDeviceChar(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
// The shared-memory calls belong to io-methods version 2 and up; the tables for lower versions
// leave them null.
int fShmMap(sqlite3_file* f, int i, int sz, int b, void volatile** pp)
{
    return real(f)->pMethods->xShmMap(real(f), i, sz, b, pp);
}
int fShmLock(sqlite3_file* f, int o, int n, int fl)
{
    return real(f)->pMethods->xShmLock(real(f), o, n, fl);
}
void fShmBarrier(sqlite3_file* f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}
int fShmUnmap(sqlite3_file* f, int d)
{
    return real(f)->pMethods->xShmUnmap(real(f), d);
}
int fFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** pp)
{
    return real(f)->pMethods->xFetch(real(f), o, n, pp);
}
int fUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p)
{
    return real(f)->pMethods->xUnfetch(real(f), o, p);
}

// SQLite allocates szOsFile bytes for each file, which registerFaultVfs sized for a FaultFile
// followed by the real VFS's own struct.
int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* ff = reinterpret_cast<FaultFile*>(file);
    ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
    ff->real->pMethods = nullptr;
    const int rc = realVfs->xOpen(realVfs, name, ff->real, flags, outFlags);
    // Decided by the methods pointer, not by rc: SQLite calls xClose even after a failed open if
    // methods are set, and the real file must then be closed too.
    if (ff->real->pMethods) {
        // A newer real version is capped at 3, the last table: version 4 would index past the
        // array.
        const int version = std::min(ff->real->pMethods->iVersion, 3);
        file->pMethods = &faultMethods[version];
    } else {
        file->pMethods = nullptr;
    }
    return rc;
}
int vDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    if (FileOps::shouldFail(FileOps::FaultKind::Remove))
        return SQLITE_IOERR_DELETE;
    return realVfs->xDelete(realVfs, name, syncDir);
}
int vAccess(sqlite3_vfs*, const char* n, int f, int* r)
{
    return realVfs->xAccess(realVfs, n, f, r);
}
int vFullPathname(sqlite3_vfs*, const char* n, int sz, char* out)
{
    return realVfs->xFullPathname(realVfs, n, sz, out);
}
void* vDlOpen(sqlite3_vfs*, const char* n)
{
    return realVfs->xDlOpen(realVfs, n);
}
void vDlError(sqlite3_vfs*, int n, char* m)
{
    realVfs->xDlError(realVfs, n, m);
}
// Returns a pointer to a function without parameters or result, the symbol `s` looked up in the
// loaded library `h`.
void (*vDlSym(sqlite3_vfs*, void* h, const char* s))(void)
{
    return realVfs->xDlSym(realVfs, h, s);
}
void vDlClose(sqlite3_vfs*, void* h)
{
    realVfs->xDlClose(realVfs, h);
}
int vRandomness(sqlite3_vfs*, int n, char* out)
{
    return realVfs->xRandomness(realVfs, n, out);
}
int vSleep(sqlite3_vfs*, int us)
{
    return realVfs->xSleep(realVfs, us);
}
int vCurrentTime(sqlite3_vfs*, double* t)
{
    return realVfs->xCurrentTime(realVfs, t);
}
int vGetLastError(sqlite3_vfs*, int n, char* m)
{
    return realVfs->xGetLastError ? realVfs->xGetLastError(realVfs, n, m) : 0;
}
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t)
{
    return realVfs->xCurrentTimeInt64(realVfs, t);
}

// Must run once, before the first open by this VFS name; faultAwareVfsName sees to both.
void registerFaultVfs()
{
    sqlite3_initialize();
    // A null name asks for the default VFS, which stays the default because the wrapper is
    // registered without that role.
    realVfs = sqlite3_vfs_find(nullptr);
    for (int v = 0; v < 4; ++v) {
        sqlite3_io_methods& m = faultMethods[v];
        m = {};
        // Slot 0 reports version 1, the lowest there is; the other slots report their index.
        m.iVersion = v == 0 ? 1 : v;
        m.xClose = fClose;
        m.xRead = fRead;
        m.xWrite = fWrite;
        m.xTruncate = fTruncate;
        m.xSync = fSync;
        m.xFileSize = fFileSize;
        m.xLock = fLock;
        m.xUnlock = fUnlock;
        m.xCheckReservedLock = fCheckReserved;
        m.xFileControl = fFileControl;
        m.xSectorSize = fSectorSize;
        m.xDeviceCharacteristics = fDeviceChar;
        if (v >= 2) {
            m.xShmMap = fShmMap;
            m.xShmLock = fShmLock;
            m.xShmBarrier = fShmBarrier;
            m.xShmUnmap = fShmUnmap;
        }
        if (v >= 3) {
            m.xFetch = fFetch;
            m.xUnfetch = fUnfetch;
        }
    }
    faultVfs = {};
    // Version 2 reaches as far as xCurrentTimeInt64; the system-call overrides of version 3 are
    // not offered.
    faultVfs.iVersion = 2;
    // Room for both structs: with 8-byte pointers a FaultFile takes 16 bytes, so a real size of
    // 100 would give 116.
    faultVfs.szOsFile = int(sizeof(FaultFile)) + realVfs->szOsFile;
    faultVfs.mxPathname = realVfs->mxPathname;
    // Must match the name faultAwareVfsName returns, since sqlite3_open_v2 finds the VFS by it.
    faultVfs.zName = "sorrelane";
    faultVfs.xOpen = vOpen;
    faultVfs.xDelete = vDelete;
    faultVfs.xAccess = vAccess;
    faultVfs.xFullPathname = vFullPathname;
    faultVfs.xDlOpen = vDlOpen;
    faultVfs.xDlError = vDlError;
    faultVfs.xDlSym = vDlSym;
    faultVfs.xDlClose = vDlClose;
    faultVfs.xRandomness = vRandomness;
    faultVfs.xSleep = vSleep;
    faultVfs.xCurrentTime = vCurrentTime;
    faultVfs.xGetLastError = vGetLastError;
    faultVfs.xCurrentTimeInt64 = vCurrentTimeInt64;
    sqlite3_vfs_register(&faultVfs, 0);
}

QString message(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no connection");
}

bool isBusy(int code)
{
    // The low byte holds the primary code; extended codes add detail above it.
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString sentenceFor(int code, const QString& otherwise, sqlite3* db = nullptr)
{
    if ((code & 0xff) == SQLITE_FULL) {
        // The name is null or empty without a connection or for an in-memory database; the
        // sentence then does without a path.
        const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
        const QString named =
            file && *file
                ? QStringLiteral("the library database %1").arg(QDir::toNativeSeparators(QString::fromUtf8(file)))
                : QStringLiteral("the library database");
        return QStringLiteral("Could not write %1 because the drive is full. Free some space on the drive (a few "
                              "megabytes at least, more for a large library) and try again.")
            .arg(named);
    }
    return isBusy(code) ? QStringLiteral("The library database is in use by another program. Close the other "
                                         "program (a backup, a scan or a database tool) and try again.")
                        : otherwise;
}

// `what` completes "could not ...", so it must be a verb phrase such as "bind a value".
[[noreturn]] void fail(sqlite3* db, int code, const char* what)
{
    throw SqliteError(
        sentenceFor(code, QStringLiteral("The library database could not %1.").arg(QString::fromLatin1(what)), db),
        code, message(db));
}

} // namespace

const char* faultAwareVfsName()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait until the registration is complete.
    std::call_once(once, registerFaultVfs);
    return "sorrelane";
}

SqliteError::SqliteError(const QString& sentence, int code, QString detail)
    : StateError(sentence), code_(code), detail_(std::move(detail))
{
}

QString SqliteError::displayText() const
{
    if (detail_.isEmpty())
        return StateError::displayText();
    return StateError::displayText() + QStringLiteral(" (SQLite: %1)").arg(detail_);
}

// ---- statements ----

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db)
{
    // Compiles the first statement in `sql` and ignores text after it. On an error SQLite leaves
    // stmt_ null, so the throw leaks nothing although the destructor will not run.
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK)
        fail(db, rc, "prepare a query");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_)
{
    // Leaves one owner; the moved-from object then finalizes a null pointer, which SQLite ignores.
    other.stmt_ = nullptr;
}

// Parameters count from 1. A statement that has been stepped needs reset() first, or SQLite
// refuses the binding and this throws.
SqliteStatement& SqliteStatement::bind(int index, const QString& text)
{
    return bindUtf8(index, text.toUtf8());
}

SqliteStatement& SqliteStatement::bindUtf8(int index, const QByteArray& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; bind() passes a temporary that is gone
    // when it returns. A null text binds as an empty string, so SQL NULL needs bindNull.
    const int rc =
        sqlite3_bind_text64(stmt_, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        fail(db_, rc, "bind a value");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK)
        fail(db_, rc, "bind a value");
    return *this;
}

SqliteStatement& SqliteStatement::bindReal(int index, double value)
{
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK)
        fail(db_, rc, "bind a value");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        fail(db_, rc, "bind a value");
    return *this;
}

// True means a row is ready for the column readers, false that the statement has finished;
// anything else throws.
bool SqliteStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, rc, "run a query");
}

void SqliteStatement::run()
{
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    // The result repeats the error of the last step, which step() has already thrown, so it is
    // ignored. Cleared parameters read as NULL until bound again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(stmt_);
}
// Ask before reading the value: a reader that converts the column leaves its type undefined.
int SqliteStatement::columnType(int column) const
{
    return sqlite3_column_type(stmt_, column);
}

QString SqliteStatement::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p)
        return QString();
    // Asked after sqlite3_column_text, which may convert the value and so change its length.
    const int size = sqlite3_column_bytes(stmt_, column);
    // Decoding would replace bad bytes, and the text would then no longer find its own row.
    if (!isValidUtf8(std::string_view(p, size_t(size))))
        throw FormatError(QStringLiteral("The library database holds text that is not valid UTF-8."));
    return QString::fromUtf8(p, size);
}

// Copies the bytes without the validity check of text(), so malformed text can be read too.
QByteArray SqliteStatement::utf8(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? QByteArray(p, sqlite3_column_bytes(stmt_, column)) : QByteArray();
}

// Borrows SQLite's buffer: the view ends with the next step, reset or destruction of the
// statement, or a converting read of the column.
std::string_view SqliteStatement::utf8View(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

// SQL NULL reads as 0; columnType tells the two apart.
qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(stmt_, column));
}

// ---- connections ----

SqliteDb::~SqliteDb()
{
    close();
}

void SqliteDb::open(const QString& path, Mode mode)
{
    // An earlier connection is closed first, and db_ is set again only on success, so a failed
    // open leaves the object closed.
    close();
    int flags = SQLITE_OPEN_FULLMUTEX;
    switch (mode) {
    case Mode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(QDir::toNativeSeparators(path).toUtf8().constData(), &db, flags, faultAwareVfsName());
    if (rc != SQLITE_OK) {
        // SQLite usually supplies a handle even when opening fails; its message must be copied
        // before the handle is closed.
        const QString detail = message(db);
        sqlite3_close_v2(db);
        throw SqliteError(sentenceFor(rc, QStringLiteral("The library database could not be opened.")), rc, detail);
    }
    sqlite3_extended_result_codes(db, 1);
    // Another program reading the file (a backup, a scan, an sqlite3 shell) holds its lock for a moment;
    // wait for it instead of failing at once.
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    db_ = db;
    path_ = path;
}

void SqliteDb::close()
{
    if (db_) {
        // If statements are still alive, SQLite keeps the connection until the last is finalized,
        // so one may be destroyed after its SqliteDb.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// Runs several statements if given, dropping their rows, and stops at the first error; earlier
// ones stay in effect unless a transaction encloses them.
void SqliteDb::exec(const char* sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // Copied before sqlite3_free releases SQLite's text.
        const QString detail = error ? QString::fromUtf8(error) : message(db_);
        sqlite3_free(error);
        throw SqliteError(sentenceFor(rc, QStringLiteral("The library database could not run a statement."), db_), rc,
                          detail);
    }
}

SqliteStatement SqliteDb::prepare(const char* sql) const
{
    return SqliteStatement(db_, sql);
}

int SqliteDb::userVersion()
{
    auto st = prepare("PRAGMA user_version");
    return st.step() ? int(st.int64(0)) : 0;
}

void SqliteDb::setUserVersion(int version)
{
    // PRAGMA takes no bound parameters; the value is an integer formatted here, never outside text.
    const QByteArray sql = "PRAGMA user_version = " + QByteArray::number(version);
    exec(sql.constData());
}

qint64 SqliteDb::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(db_);
}
int SqliteDb::changes() const
{
    // Counts the last finished INSERT, UPDATE or DELETE; other statements leave the old number
    // standing.
    return sqlite3_changes(db_);
}

void SqliteDb::rollbackQuietly() noexcept
{
    // Autocommit is off only inside a transaction. SQLite may have rolled back by itself after an
    // error such as a full drive, and there is then nothing to undo.
    if (db_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteDb::integrityOk(bool foreignKeysToo)
{
    {
        auto check = prepare("PRAGMA integrity_check");
        // A sound database gives exactly one row, "ok"; problems come one per row. A check that
        // cannot run throws instead of returning false.
        if (!check.step() || check.text(0) != QLatin1String("ok") || check.step())
            return false;
    }
    if (!foreignKeysToo)
        return true;
    // integrity_check does not cover foreign keys. This one returns a row per violation, so no row
    // means success.
    auto keys = prepare("PRAGMA foreign_key_check");
    return !keys.step();
}
