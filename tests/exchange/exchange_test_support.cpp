/*
 * Builds crafted bundles for the exchange tests and captures what a library holds, so a test can
 * show that a refused bundle left no trace. Manifests are put together as JSON values and packed
 * either through libzip or, for archives libzip will not write, byte by byte. A finished archive
 * can also be patched in place. The snapshot covers database rows and file hashes, and a scoped
 * helper overrides limits that all SyncService objects share.
 */
#include "exchange_test_support.h"

#include "core/hashing.h"
#include "exchange/bundle_format.h"
#include "exchange/sync_service.h"
#include "support/test_support.h"

#include <QDirIterator>
#include <QFile>
#include <zip.h>

LibraryState libraryState(PlantStorage& storage)
{
    LibraryState state;
    storage.withDatabase([&](SqliteDb& db) {
        QStringList tables;
        // The names are collected before any table is read, so this query is finished when the
        // others start.
        auto list = db.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
        while (list.step())
            tables.append(list.text(0));
        for (const QString& table : tables) {
            // Table names come from sqlite_master itself, not from outside input.
            const QByteArray sql = "SELECT * FROM \"" + table.toUtf8() + "\" ORDER BY 1";
            auto st = db.prepare(sql.constData());
            while (st.step()) {
                QStringList cells{table};
                // Each row becomes one text that starts with its table's name. NULL is written out
                // so it differs from an empty text.
                for (int c = 0; c < st.columnCount(); ++c)
                    cells.append(st.columnType(c) == SQLITE_NULL ? QStringLiteral("NULL") : st.text(c));
                state.rows.append(cells.join(QLatin1Char('|')));
            }
        }
    });
    const QString root = storage.root();
    // Hidden files are included so that a leftover temporary file with a leading dot counts as a
    // change.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() + 1);
        // The database is compared by its rows above. Its file, and SQLite side files such as
        // plants.sqlite-wal, can change without any row changing, so their bytes are left out, as
        // are the backups.
        if (rel.startsWith(QLatin1String("backups/")) || rel.startsWith(QLatin1String("plants.sqlite")))
            continue;
        state.files.insert(rel, sha256Hex(readAll(path)));
    }
    return state;
}

// Looks in one direction only: records whose file is absent. A file without a record is not
// reported.
QStringList recordsWithoutFiles(PlantStorage& storage)
{
    QStringList out;
    for (const Photo& photo : storage.everyPhoto())
        if (!QFile::exists(storage.photoFile(photo)))
            out.append(photo.fileName);
    return out;
}

int auditCount(PlantStorage& storage, const QString& event, const QString& plantId)
{
    return storage.withDatabase([&](SqliteDb& db) {
        // An empty plantId makes the first half of the condition true and counts the event for all
        // plants. The id is bound twice because each question mark is a parameter of its own.
        auto st = db.prepare("SELECT count(*) FROM audit WHERE event = ? AND (? = '' OR plant_id = ?)");
        st.bind(1, event).bind(2, plantId).bind(3, plantId);
        st.step();
        return int(st.int64(0));
    });
}

void writeZip(const QString& path, const QList<CraftedEntry>& entries)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("zip_open failed");
    // With 0 as its last argument zip_source_buffer neither copies nor frees the data, and libzip
    // reads it only in zip_close. These shared copies keep the bytes alive until then. Growing the
    // list moves the QByteArray objects but not the bytes they point to.
    QList<QByteArray> keep;
    for (const CraftedEntry& e : entries) {
        keep.append(e.data);
        zip_source_t* src = zip_source_buffer(zip, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        // Duplicate names are added under a placeholder and renamed through the raw central directory
        // name below, since libzip refuses two entries with one name.
        const zip_int64_t index = zip_file_add(zip, e.name.constData(), src, ZIP_FL_ENC_RAW);
        if (index < 0)
            throw std::runtime_error("zip_file_add failed: " + e.name.toStdString());
        zip_set_file_compression(zip, zip_uint64_t(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        if (e.unixMode)
            zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, *e.unixMode << 16);
        if (e.encrypt && zip_file_set_encryption(zip, zip_uint64_t(index), ZIP_EM_AES_256, "secret") != 0)
            throw std::runtime_error("encryption unsupported");
    }
    if (zip_close(zip) != 0)
        throw std::runtime_error(zip_strerror(zip));
}

Json photoJson(const QString& id, const QString& plantId, const QString& fileName, const QString& category,
               qint64 updatedAt)
{
    Json p = Json::object();
    p["id"] = id.toStdString();
    p["plant_id"] = plantId.toStdString();
    p["category"] = category.toStdString();
    p["file_name"] = fileName.toStdString();
    p["updated_at"] = updatedAt;
    return p;
}

Plant bundlePlant(const QString& id, const QString& latin, bool deleted)
{
    Plant p = Plant::empty(id, QStringLiteral("otherdevice"));
    // Field 2 holds the Latin name, which the check for duplicate names compares.
    p.setField(2, latin);
    p.deleted = deleted;
    return p;
}

// Schema 2 does not add photo_presentation by itself, so a caller that asks for it has to supply
// the list.
Json manifestJson(const QList<Plant>& plants, const QList<Json>& photos, int schema)
{
    Json m = Json::object();
    m["format"] = "Tarnwick";
    m["schema"] = schema;
    m["from_device"] = "otherdevice";
    Json ps = Json::array();
    for (const Plant& p : plants)
        ps.push_back(p.toJson());
    m["plants"] = ps;
    Json phs = Json::array();
    for (const Json& p : photos)
        phs.push_back(p);
    m["photos"] = phs;
    return m;
}

// Replaces every occurrence, so a name changes in the local header and in the central directory
// alike. In a ZIP both texts must have the same length, or the stored offsets and lengths no
// longer fit.
void patchFile(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QByteArray data = readAll(path);
    data.replace(from, to);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("patch failed");
}

namespace {
quint32 crc32Of(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        // The subtraction turns the lowest bit into a mask: 1 becomes 0xffffffff and applies the
        // polynomial, 0 becomes 0 and leaves only the shift.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
// ZIP numbers are stored low byte first, so 0x0800 is written as 00 08.
void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}
void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
} // namespace

// Writes local headers with their data, then the central directory, then the end record. A central
// record has its own name and refers to its data by index into `locals`, so two records can share
// one block or carry a name its local header lacks. The index must exist in `locals`. The fields
// are the plain 16 and 32 bit ones, which suits small archives only.
void writeRawZip(const QString& path, const QList<RawLocal>& locals, const QList<RawCentral>& centrals)
{
    QByteArray out;
    QList<quint32> offsets;
    for (const RawLocal& local : locals) {
        // Noted before the header is written, because a directory record points to the header's
        // first byte and not to the data.
        offsets.append(quint32(out.size()));
        put32(out, 0x04034b50u);
        put16(out, 20);
        put16(out, 0x0800); // UTF-8 names
        put16(out, 0);      // stored
        put32(out, 0);      // time and date
        put32(out, crc32Of(local.data));
        // Compressed and uncompressed size are equal because the data is stored as it is.
        put32(out, quint32(local.data.size()));
        put32(out, quint32(local.data.size()));
        put16(out, quint32(local.name.size()));
        put16(out, 0);
        out += local.name;
        out += local.data;
    }
    const quint32 directoryAt = quint32(out.size());
    for (const RawCentral& central : centrals) {
        const RawLocal& local = locals.at(central.local);
        put32(out, 0x02014b50u);
        put16(out, 20);
        put16(out, 20);
        put16(out, 0x0800);
        put16(out, 0);
        put32(out, 0);
        put32(out, crc32Of(local.data));
        put32(out, quint32(local.data.size()));
        put32(out, quint32(local.data.size()));
        put16(out, quint32(central.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, offsets.at(central.local));
        out += central.name;
    }
    // Has to be computed before the end record is appended, or that record would be counted as
    // part of the directory.
    const quint32 directorySize = quint32(out.size()) - directoryAt;
    put32(out, 0x06054b50u);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(centrals.size()));
    put16(out, quint32(centrals.size()));
    put32(out, directorySize);
    put32(out, directoryAt);
    put16(out, 0);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(out) != out.size())
        throw std::runtime_error("raw zip write failed");
}

// The limit and the room query are static, so they affect every SyncService in the process until
// this object is destroyed. A limit of 0 or less keeps the current one, while the room query is
// replaced in any case.
SyncServiceTestAccess::SyncServiceTestAccess(qint64 exportPhotoLimit, std::function<qint64(const QString&)> room)
{
    if (exportPhotoLimit > 0)
        SyncService::exportPhotoLimit_ = exportPhotoLimit;
    SyncService::roomQueryForTesting() = std::move(room);
}

SyncServiceTestAccess::~SyncServiceTestAccess()
{
    // Restores the standard limit and not the previous value, so these objects must not be nested:
    // the end of an inner one would also cancel the outer one's settings.
    SyncService::exportPhotoLimit_ = BundleFormat::MaxTotalPhotoBytes;
    SyncService::roomQueryForTesting() = {};
}
