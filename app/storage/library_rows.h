#pragma once
#include "storage/photo.h"

#include <QByteArray>
#include <QList>
#include <QString>

class SqliteDb;

// Rows that every flow changing the library writes or reads inside its own transaction: the storage
// itself, the photo presentation store and the imports all append the same audit rows and read an
// entry's photographs the same way. Failures raise the database error; nothing is caught here.
namespace LibraryRows {

// Appends one audit row; `details` is stored as given (already UTF-8).
void insertAudit(SqliteDb& db, const QString& plantId, const QString& event, qint64 at, const QByteArray& details);
void insertAudit(SqliteDb& db, const QString& plantId, const QString& event, qint64 at, const QString& details);

// The entry's photograph records in the table's own order.
QList<Photo> entryPhotos(SqliteDb& db, const QString& plantId);

} // namespace LibraryRows
