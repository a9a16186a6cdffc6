/*
 * Writes audit rows and reads an entry's photo rows over the caller's connection. Each call
 * prepares, binds and runs its own statement and opens no transaction.
 */
#include "storage/library_rows.h"

#include "core/sqlite_db.h"

namespace LibraryRows {

namespace {
// Shared by both overloads, whose binds 1 to 4 must follow this column order.
const char* const InsertAuditSql = "INSERT INTO audit(plant_id, event, at, details) VALUES(?, ?, ?, ?)";
}

void insertAudit(SqliteDb& db, const QString& plantId, const QString& event, qint64 at, const QByteArray& details)
{
    auto st = db.prepare(InsertAuditSql);
    st.bind(1, plantId).bind(2, event).bind(3, at).bindUtf8(4, details);
    st.run();
}

void insertAudit(SqliteDb& db, const QString& plantId, const QString& event, qint64 at, const QString& details)
{
    auto st = db.prepare(InsertAuditSql);
    st.bind(1, plantId).bind(2, event).bind(3, at).bind(4, details);
    st.run();
}

// An entry without photographs gives an empty list.
QList<Photo> entryPhotos(SqliteDb& db, const QString& plantId)
{
    auto st = db.prepare("SELECT id, plant_id, category, file_name, updated_at, credit, source FROM photos "
                         "WHERE plant_id = ?");
    st.bind(1, plantId);
    QList<Photo> out;
    while (st.step())
        out.append(Photo::fromRow(st));
    return out;
}

} // namespace LibraryRows
