/*
 * Keeps the plant library in one folder: a SQLite database plus a folder of photo files. open()
 * must succeed before entries can be used, and a failed open() or a completed close() ends the
 * instance for good. Single entries are read and written inside withDatabase on the main
 * connection, while whole-table reads use withReader and a second connection. Each entry write
 * notes writeCount first, commits, then calls recordEntryChange; changesSince compares those
 * records with a mark from changeMark to list the changed ids, or to report that it cannot know.
 */
#include "storage/storage.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/ids.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "storage/entry_types.h"
#include "storage/library_read.h"
#include "storage/library_rows.h"

#include <QDir>
#include <QSet>
#include <algorithm>
#include <exception>

namespace {

// Run in this order, since an index can only be created after its table. A column added to plants
// also needs a place in PlantColumns and bindPlantRow.
const char* const SchemaStatements[] = {
    "CREATE TABLE plants(id TEXT PRIMARY KEY, latin TEXT NOT NULL, common TEXT NOT NULL, fields_json TEXT NOT NULL, "
    "traits_json TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, updated_by TEXT NOT NULL, "
    "deleted INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX plant_name_idx ON plants(latin COLLATE NOCASE)",
    "CREATE TABLE photos(id TEXT PRIMARY KEY, plant_id TEXT NOT NULL, category TEXT NOT NULL, file_name TEXT NOT "
    "NULL, updated_at INTEGER NOT NULL, credit TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT '', FOREIGN "
    "KEY(plant_id) REFERENCES plants(id))",
    "CREATE INDEX photo_plant_category_idx ON photos(plant_id,category)",
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    ("CREATE TABLE audit(seq INTEGER PRIMARY KEY AUTOINCREMENT, plant_id TEXT, event TEXT NOT NULL, at INTEGER NOT "
     "NULL, details TEXT NOT NULL)"),
};

// The order is a contract: plantFromRowColumns reads by offset (created_at is 5, deleted is 8) and
// bindPlantRow binds the same order counting from 1.
constexpr const char* PlantColumns =
    "id, latin, common, fields_json, traits_json, created_at, updated_at, updated_by, deleted";

const QString Unavailable = QStringLiteral("Library access is currently unavailable.");

QByteArray selectPlants(const char* tail)
{
    return QByteArray("SELECT ") + PlantColumns + " FROM plants " + tail;
}

} // namespace

namespace {
// Every column of a plants row but the two JSON ones, with the type checks of the row form.
Plant plantFromRowColumns(const SqliteStatement& row, int first = 0)
{
    checkPlantColumnTypes(row, first);
    Plant p;
    p.id = row.text(first);
    p.latin = row.text(first + 1);
    p.common = row.text(first + 2);
    p.createdAt = row.int64(first + 5);
    p.updatedAt = row.int64(first + 6);
    p.updatedBy = row.text(first + 7);
    p.deleted = row.int64(first + 8) == 1;
    return p;
}
} // namespace

// first is where the entry's nine columns start, so an entry can also be read from a wider row.
// Both JSON columns are parsed while the statement still stands on this row.
Plant plantFromRow(const SqliteStatement& row, int first)
{
    Plant p = plantFromRowColumns(row, first);
    p.fields = fieldsFromJsonText(row.utf8View(first + 3));
    p.traits = traitsFromJsonText(row.utf8View(first + 4));
    return p;
}

// Names are trimmed on the way into the row only; p itself keeps its spaces. The statement must
// list its nine placeholders in PlantColumns order.
void bindPlantRow(SqliteStatement& st, const Plant& p)
{
    st.bind(1, p.id)
        .bind(2, p.latin.trimmed())
        .bind(3, p.common.trimmed())
        .bindUtf8(4, p.fieldsJsonUtf8())
        .bindUtf8(5, p.traitsJsonUtf8())
        .bind(6, p.createdAt)
        .bind(7, p.updatedAt)
        .bind(8, p.updatedBy)
        .bind(9, qint64(p.deleted ? 1 : 0));
}

thread_local const PlantStorage::HeldByThisThread* PlantStorage::innermostHeld_ = nullptr;

namespace {
// How many change records the journal keeps; a mark older than that reads as an unknown change.
constexpr size_t JournalLimit = 4096;
} // namespace

// Pushes itself on the thread's chain and remembers the former head, which the destructor puts
// back. That works only when records end in reverse order of creation, as nested scopes do.
PlantStorage::HeldByThisThread::HeldByThisThread(const PlantStorage* held) : storage(held), outer(innermostHeld_)
{
    innermostHeld_ = this;
}

PlantStorage::HeldByThisThread::~HeldByThisThread()
{
    innermostHeld_ = outer;
}

// Walks the whole chain, not just its head: a thread that holds one storage and then a second
// still counts as holding the first.
bool PlantStorage::heldByThisThread() const
{
    for (const HeldByThisThread* held = innermostHeld_; held != nullptr; held = held->outer)
        if (held->storage == this)
            return true;
    return false;
}

SqliteDb& PlantStorage::reader()
{
    // Opened on first use and whenever the main connection was reopened (after maintenance); closed
    // with it. It may write nothing (query_only), yet it opens read-write: a write interrupted by an I/O
    // failure can leave a hot journal, and only a connection that may write can roll it back before
    // reading; a read-only one would wait and then fail every whole-library read.
    db();
    if (!readDb_.isOpen()) {
        readDb_.open(db_.path(), SqliteDb::Mode::ReadWrite);
        try {
            readDb_.exec("PRAGMA query_only = ON");
        } catch (...) {
            // Without the close, the next call would find the connection open and use it without
            // query_only set.
            readDb_.close();
            throw;
        }
    }
    return readDb_;
}

void PlantStorage::closeReader()
{
    QMutexLocker lock(&readMutex_);
    readDb_.close();
}

qint64 PlantStorage::writeCount(SqliteDb& db)
{
    return sqlite3_total_changes64(db.handle());
}

// Call after the commit, with the count taken before the write. If writeCount went from 10 to 12,
// recordedWrites_ grows by 2 as well, so their difference stays the same; a write that skips this
// step shifts it, and changesSince then answers unknown.
void PlantStorage::recordEntryChange(SqliteDb& db, const QString& id, qint64 writesBefore)
{
    QMutexLocker lock(&dbMutex_);
    recordedWrites_ += writeCount(db) - writesBefore;
    journal_.emplace_back(++journalSequence_, id);
    if (journal_.size() > JournalLimit) {
        // Trims to half the limit so that the erase is rare. At 4097 records drop is 2049, leaving
        // 2048, and the floor becomes the sequence of the last record dropped. A mark equal to the
        // floor still works, as it needs only later records.
        const size_t drop = journal_.size() - JournalLimit / 2;
        journalFloor_ = journal_[drop - 1].first;
        journal_.erase(journal_.begin(), journal_.begin() + qsizetype(drop));
    }
}

// A mark combines three signs of change: the last journal sequence, the writes on this connection
// that nobody recorded, and data_version, which SQLite changes when another connection commits to
// the file.
PlantStorage::ChangeMark PlantStorage::changeMark()
{
    return withDatabase([&](SqliteDb& db) {
        ChangeMark mark;
        mark.sequence = journalSequence_;
        mark.unrecordedWrites = writeCount(db) - recordedWrites_;
        auto st = db.prepare("PRAGMA data_version");
        st.step();
        mark.dataVersion = st.int64(0);
        return mark;
    });
}

PlantStorage::Changes PlantStorage::changesSince(const ChangeMark& mark)
{
    return withDatabase([&](SqliteDb& db) {
        Changes changes;
        const ChangeMark now = changeMark();
        // Any doubt makes the answer unknown, with the id list left empty, so callers must test
        // unknown before reading the list as "nothing changed". A mark below the floor has lost
        // trimmed records; one above the current sequence cannot come from this journal's past.
        changes.unknown = now.unrecordedWrites != mark.unrecordedWrites || now.dataVersion != mark.dataVersion ||
                          mark.sequence < journalFloor_ || mark.sequence > now.sequence;
        if (changes.unknown)
            return changes;
        QSet<QString> seen;
        // An entry saved twice is listed once, at its first change: after mark 5, records 6, 7 and
        // 8 for oak, elm and oak give oak, elm.
        for (const auto& [sequence, id] : journal_)
            if (sequence > mark.sequence && !seen.contains(id)) {
                seen.insert(id);
                changes.entryIds.append(id);
            }
        Q_UNUSED(db);
        return changes;
    });
}

PlantStorage::PlantStorage(QString rootOverride) : rootOverride_(std::move(rootOverride)) {}

PlantStorage::~PlantStorage() = default;

QString PlantStorage::defaultRoot()
{
    return executableDirectory() + QStringLiteral("/Library");
}

QString PlantStorage::randomId()
{
    return ::randomId();
}

// Check and count happen under one lock that close() also takes, so the library cannot close
// between them. Each successful enter needs exactly one leave, or close() keeps refusing; an enter
// that throws has counted nothing.
void PlantStorage::enter()
{
    QMutexLocker lock(&stateMutex_);
    if (suspended_ || closed_ || !db_.isOpen())
        throw StateError(Unavailable);
    ++active_;
}

void PlantStorage::leave()
{
    --active_;
}

bool PlantStorage::databaseOpen() const
{
    return db_.isOpen();
}

SqliteDb& PlantStorage::db()
{
    if (suspended_ || closed_)
        throw StateError(QStringLiteral("Library database access is suspended."));
    if (!db_.isOpen())
        throw StateError(QStringLiteral("Library database is not open."));
    return db_;
}

void PlantStorage::setOnce(QString& member, bool& isSet, const QString& value, const char* name)
{
    if (isSet)
        throw StateError(QStringLiteral("The library %1 is already set.").arg(QLatin1String(name)));
    member = value;
    isSet = true;
}

const QString& PlantStorage::root() const
{
    Q_ASSERT_X(rootSet_, "PlantStorage::root", "read before open");
    return root_;
}

const QString& PlantStorage::photoDir() const
{
    Q_ASSERT_X(photoDirSet_, "PlantStorage::photoDir", "read before open");
    return photoDir_;
}

const QString& PlantStorage::deviceId() const
{
    Q_ASSERT_X(deviceIdSet_, "PlantStorage::deviceId", "read before open");
    return deviceId_;
}

// One attempt per instance: on failure closed_ is set, and a later try needs a new object. The
// order matters: the recovery check sees the root before anything is created in it, the folders
// precede the database, and the database precedes the device identifier stored in it.
void PlantStorage::open()
{
    {
        QMutexLocker lock(&stateMutex_);
        if (opened_ || opening_ || closed_)
            throw StateError(QStringLiteral("Storage instance cannot be initialized twice."));
        opening_ = true;
    }
    try {
        setOnce(root_, rootSet_,
                QDir::cleanPath(rootOverride_.isEmpty() ? defaultRoot() : QDir(rootOverride_).absolutePath()), "root");
        _checkRecovery(root_);
        FileOps::makeDirectories(root_);
        // Frozen, as are "plants.sqlite" and the "device_id" setting below: stored libraries carry these names.
        setOnce(photoDir_, photoDirSet_, root_ + QStringLiteral("/photos"), "photo folder");
        FileOps::makeDirectories(photoDir_);
        openDatabase();
        std::optional<QString> stored = setting(QStringLiteral("device_id"));
        if (stored) {
            setOnce(deviceId_, deviceIdSet_, *stored, "device identifier");
        } else {
            setOnce(deviceId_, deviceIdSet_, ::randomId(), "device identifier");
            putSetting(QStringLiteral("device_id"), deviceId_);
        }
    } catch (...) {
        // Locks are taken in the order state, database, reader, the same as in close(); another
        // order in one of them could deadlock.
        QMutexLocker lock(&stateMutex_);
        QMutexLocker dbLock(&dbMutex_);
        closeReader();
        db_.close();
        closed_ = true;
        opening_ = false;
        throw;
    }
    opened_ = true;
    opening_ = false;
}

void PlantStorage::openDatabase()
{
    QMutexLocker lock(&dbMutex_);
    const QString path = root_ + QStringLiteral("/plants.sqlite");
    const EntryType existing = entryType(path);
    if (existing != EntryType::Absent && existing != EntryType::File)
        throw StateError(QStringLiteral("The library database is not an ordinary file."));
    db_.open(path, SqliteDb::Mode::ReadWriteCreate);
    // SQLite may fall back to read-only when the file is write-protected, without failing the
    // open, so it has to be asked.
    if (sqlite3_db_readonly(db_.handle(), "main") == 1)
        throw StateError(QStringLiteral("The library database is read-only."));
    db_.exec("PRAGMA foreign_keys = ON");
    db_.exec("PRAGMA journal_mode = DELETE");
    db_.exec("PRAGMA synchronous = FULL");
    // A new file has no tables yet, so absence passes here; a wrong object under one of the names
    // is refused before any upgrade touches it. The strict check follows at the end.
    requireTables(true);
    const int version = db_.userVersion();
    // 0 is SQLite's user_version for a new file. Schema and version commit together, so an
    // interrupted creation leaves 0 and starts over next time.
    if (version == 0) {
        db_.transaction([&] {
            createSchema();
            db_.setUserVersion(SchemaVersion);
        });
    } else if (version < SchemaVersion) {
        db_.transaction([&] {
            upgradeLibrarySchema(db_);
            db_.setUserVersion(SchemaVersion);
        });
    }
    requireTables(false);
}

void PlantStorage::requireTables(bool allowMissing)
{
    // A view in a table's place (a recursive one never finishes a read) or a missing table is a damaged
    // library, refused before the first read.
    auto st = db_.prepare("SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE");
    for (const char* name : {"plants", "photos", "settings", "audit"}) {
        st.reset();
        st.bind(1, QString::fromLatin1(name));
        const bool found = st.step();
        if (found ? st.text(0) != QLatin1String("table") : !allowMissing)
            throw StateError(
                QStringLiteral("The library database is damaged: \"%1\" is not a table.").arg(QLatin1String(name)));
    }
}

void PlantStorage::createSchema()
{
    for (const char* statement : SchemaStatements)
        db_.exec(statement);
}

void PlantStorage::close()
{
    QMutexLocker lock(&stateMutex_);
    if (opening_ || active_ > 0)
        throw StateError(QStringLiteral("Library operations are still active."));
    closed_ = true;
    QMutexLocker dbLock(&dbMutex_);
    closeReader();
    db_.close();
}

std::optional<QString> PlantStorage::setting(const QString& key)
{
    return withDatabase([&](SqliteDb& db) -> std::optional<QString> {
        auto st = db.prepare("SELECT value FROM settings WHERE key = ?");
        st.bind(1, key);
        if (!st.step())
            return std::nullopt;
        return st.text(0);
    });
}

void PlantStorage::putSetting(const QString& key, const QString& value)
{
    withDatabase([&](SqliteDb& db) {
        const qint64 writesBefore = writeCount(db);
        auto st = db.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)");
        st.bind(1, key).bind(2, value);
        st.run();
        // A setting is no library entry: nothing for the change journal, and no unknown change either.
        recordedWrites_ += writeCount(db) - writesBefore;
    });
}

QList<Plant> PlantStorage::allPlants(bool includeDeleted)
{
    return withReader([&](SqliteDb& db) {
        if (libraryReadHook_)
            libraryReadHook_();
        const QByteArray sql = selectPlants(includeDeleted ? "ORDER BY latin COLLATE NOCASE"
                                                           : "WHERE deleted = 0 ORDER BY latin COLLATE NOCASE");
        auto st = db.prepare(sql.constData());
        return readPlantRows(st);
    });
}

// Finds deleted entries as well, unlike liveEntryNamed; callers that want live ones must look at
// deleted.
std::optional<Plant> PlantStorage::byId(const QString& id)
{
    return withDatabase([&](SqliteDb& db) -> std::optional<Plant> {
        auto st = db.prepare(selectPlants("WHERE id = ?").constData());
        st.bind(1, id);
        if (!st.step())
            return std::nullopt;
        return plantFromRow(st);
    });
}

// Must run inside withDatabase, as its callers here do. exceptId leaves out the entry being saved,
// which would otherwise clash with its own row.
std::optional<Plant> PlantStorage::liveEntryNamedLocked(const QString& latin, const std::optional<QString>& exceptId,
                                                        const QString& kind)
{
    // SQLite's lower() and the NOCASE collation both fold ASCII letters only, so this is the same
    // comparison as lower(latin) = lower(?), answered from plant_name_idx instead of a table scan.
    auto st = db_.prepare(selectPlants("WHERE latin = ? COLLATE NOCASE AND deleted = 0").constData());
    st.bind(1, latin.trimmed());
    while (st.step()) {
        const Plant other = plantFromRow(st);
        // The kind is worked out from the entry, not held in a column, so the loop goes on past a
        // match of another kind: a plant and a disease may share a name.
        if ((!exceptId || other.id != *exceptId) && EntryTypes::kind(other) == kind)
            return other;
    }
    return std::nullopt;
}

QString PlantStorage::nameTakenText()
{
    return QStringLiteral("This name already exists within the selected entry category.");
}

bool PlantStorage::latinExists(const QString& latin, const std::optional<QString>& exceptId, const QString& kind)
{
    return withDatabase([&](SqliteDb&) { return liveEntryNamedLocked(latin, exceptId, kind).has_value(); });
}

std::optional<Plant> PlantStorage::liveEntryNamed(const QString& latin, const std::optional<QString>& exceptId,
                                                  const QString& kind)
{
    return withDatabase([&](SqliteDb&) { return liveEntryNamedLocked(latin, exceptId, kind); });
}

// Changes the caller's plant: its stamps, and rows 2 and 4 of fields. The name checks come before
// these changes, so a refused name leaves it untouched. latin and common keep their outer spaces,
// while the fields and the row get trimmed texts.
void PlantStorage::save(Plant& plant, const QString& event)
{
    withDatabase([&](SqliteDb& db) {
        const QString name = plant.latin.trimmed();
        if (name.isEmpty())
            throw StateError(QStringLiteral("A name is required."));
        if (liveEntryNamedLocked(plant.latin, plant.id, EntryTypes::kind(plant)))
            throw StateError(nameTakenText());
        plant.updatedAt = nowMicros();
        plant.updatedBy = deviceId_;
        plant.fields.insert(QStringLiteral("2"), name);
        plant.fields.insert(QStringLiteral("4"), plant.common.trimmed());
        Json details = Json::object();
        details["latin"] = plant.latin.toStdString();
        const QByteArray detailText = json::compactUtf8(details);
        const qint64 writesBefore = writeCount(db);
        db.transaction([&] {
            // REPLACE removes the old row and inserts a new one. Photos that refer to it do not
            // block this, because SQLite checks the key when the statement ends, and by then the
            // same id is back.
            auto st = db.prepare("INSERT OR REPLACE INTO plants(id, latin, common, fields_json, traits_json, "
                                 "created_at, updated_at, updated_by, deleted) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
            bindPlantRow(st, plant);
            st.run();
            LibraryRows::insertAudit(db, plant.id, event, plant.updatedAt, detailText);
        });
        recordEntryChange(db, plant.id, writesBefore);
    });
}

// The row stays, marked as deleted, so byId still finds it, while its name becomes free for other
// entries. It goes through save(), so the same name rules apply.
void PlantStorage::erase(Plant& plant)
{
    plant.deleted = true;
    save(plant, QStringLiteral("delete"));
}

QList<Photo> PlantStorage::photos(const QString& plantId)
{
    return withDatabase([&](SqliteDb& db) { return LibraryRows::entryPhotos(db, plantId); });
}

QList<Photo> PlantStorage::everyPhoto()
{
    return withReader([&](SqliteDb& db) {
        auto st = db.prepare("SELECT id, plant_id, category, file_name, updated_at, credit, source FROM photos");
        QList<Photo> out;
        while (st.step())
            out.append(Photo::fromRow(st));
        return out;
    });
}

QString PlantStorage::photoFile(const Photo& photo) const
{
    return photoDir() + u'/' + photo.fileName;
}

// Works in the order checks, file, row. A refused photo therefore leaves nothing on disk, and a
// committed row had its file written before it. withDatabase must allow the nested call to byId.
Photo PlantStorage::addPhoto(const Plant& plant, const QString& category, const QByteArray& bytes,
                             const QString& extension, const QString& credit, const QString& source)
{
    return withDatabase([&](SqliteDb& db) {
        const QString ext = extension.toLower();
        static const QStringList allowed = {"jpg", "jpeg", "png", "webp"};
        if (!allowed.contains(ext))
            throw StateError(QStringLiteral("Use JPG, PNG or WebP images."));
        if (bytes.size() < 1 || bytes.size() > 26214400)
            throw StateError(QStringLiteral("Photograph must be between 1 byte and 25 MB."));
        if (!PhotoCategories::isValid(category))
            throw StateError(QStringLiteral("Unsupported photograph category."));
        // The foreign key would refuse the row too, but only after the file was written.
        if (!byId(plant.id))
            throw StateError(QStringLiteral("Save the plant before adding photographs."));
        Photo photo;
        photo.id = ::randomId();
        photo.plantId = plant.id;
        photo.category = category;
        photo.fileName = photo.id + u'.' + ext;
        photo.updatedAt = nowMicros();
        photo.credit = credit;
        photo.source = source;
        if (credit.size() > Photo::MaxAttributionLength || source.size() > Photo::MaxAttributionLength)
            throw FormatError(QStringLiteral("Photograph attribution exceeds 4096 characters."));
        const QString path = photoFile(photo);
        // Kept outside the try: if creating fails, the file at this path may not be this photo's
        // and must not be discarded.
        FileOps::createExclusive(path, bytes);
        const qint64 writesBefore = writeCount(db);
        try {
            db.transaction([&] {
                auto st = db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at, credit, "
                                     "source) VALUES(?, ?, ?, ?, ?, ?, ?)");
                st.bind(1, photo.id)
                    .bind(2, photo.plantId)
                    .bind(3, photo.category)
                    .bind(4, photo.fileName)
                    .bind(5, photo.updatedAt)
                    .bind(6, photo.credit)
                    .bind(7, photo.source);
                st.run();
                LibraryRows::insertAudit(db, plant.id, QStringLiteral("photo-add:") + category, photo.updatedAt,
                                         photo.fileName.toUtf8());
            });
        } catch (...) {
            // The row never landed, so the file must not stay behind.
            FileOps::discardFile(path);
            throw;
        }
        // Recorded under the entry's id, not the photo's, because changesSince reports entries.
        recordEntryChange(db, plant.id, writesBefore);
        return photo;
    });
}
