/*
 * Defines the photo categories and converts a photograph from a database row to a Photo and from a
 * Photo to JSON. fromRow checks the stored type of each column before reading it, so a damaged row
 * raises an error instead of being converted silently.
 */
#include "storage/photo.h"

#include "core/errors.h"
#include "core/sqlite_db.h"

const QStringList& PhotoCategories::all()
{
    static const QStringList list = {"whole", "leaf", "bark_stem", "flower", "fruit", "propagation"};
    return list;
}

bool PhotoCategories::isValid(const QString& category) { return all().contains(category); }

namespace {
QString readAttribution(const SqliteStatement& row, int column, const char* key)
{
    const int type = row.columnType(column);
    if (type == SQLITE_NULL)
        return QString();
    // Text longer than 4096 UTF-16 units, like a number or a blob, ends at the throw below; only
    // NULL reads as empty.
    if (type == SQLITE_TEXT) {
        QString text = row.text(column);
        if (text.size() <= Photo::MaxAttributionLength)
            return text;
    }
    throw FormatError(QStringLiteral("Invalid photograph %1 metadata.").arg(QLatin1String(key)));
}
} // namespace

Photo Photo::fromRow(const SqliteStatement& row, int first)
{
    // SQLite may hold another type than the column declares, so the check looks at the value
    // itself.
    for (int c = first; c < first + 4; ++c)
        if (row.columnType(c) != SQLITE_TEXT)
            throw FormatError(QStringLiteral("Invalid photograph record."));
    if (row.columnType(first + 4) != SQLITE_INTEGER)
        throw FormatError(QStringLiteral("Invalid photograph record."));
    Photo p;
    p.id = row.text(first);
    p.plantId = row.text(first + 1);
    p.category = row.text(first + 2);
    p.fileName = row.text(first + 3);
    p.updatedAt = row.int64(first + 4);
    p.credit = readAttribution(row, first + 5, "credit");
    p.source = readAttribution(row, first + 6, "source");
    return p;
}

Json Photo::toJson() const
{
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["plant_id"] = plantId.toStdString();
    out["category"] = category.toStdString();
    out["file_name"] = fileName.toStdString();
    out["updated_at"] = updatedAt;
    // Either value brings in both keys: a credit without a source writes "source" as an empty
    // string.
    if (!credit.isEmpty() || !source.isEmpty()) {
        out["credit"] = credit.toStdString();
        out["source"] = source.toStdString();
    }
    return out;
}
