/*
 * Checks which columns the photos table has and adds only the missing ones, so a second run
 * changes nothing.
 */
#include "storage/library_schema.h"

#include "core/sqlite_db.h"

#include <QStringList>

void upgradeLibrarySchema(SqliteDb& db)
{
    QStringList columns;
    {
        auto info = db.prepare("PRAGMA table_info(photos)");
        while (info.step())
            columns.append(info.text(1));
    }
    // SQLite's ADD COLUMN has no IF NOT EXISTS, hence the check; NOT NULL needs the default for
    // existing rows.
    if (!columns.contains(QLatin1String("credit")))
        db.exec("ALTER TABLE photos ADD COLUMN credit TEXT NOT NULL DEFAULT ''");
    if (!columns.contains(QLatin1String("source")))
        db.exec("ALTER TABLE photos ADD COLUMN source TEXT NOT NULL DEFAULT ''");
    db.exec("DROP INDEX IF EXISTS photo_category_idx");
    db.exec("CREATE INDEX IF NOT EXISTS photo_plant_category_idx ON photos(plant_id,category)");
}
