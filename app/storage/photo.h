#pragma once
#include "core/json.h"

#include <QString>
#include <QStringList>

class SqliteStatement;

// The six photo categories, always in this order.
namespace PhotoCategories {
const QStringList& all();
bool isValid(const QString& category);
} // namespace PhotoCategories

// One photograph of a library entry: a row of `photos` naming a file in Library/photos/.
struct Photo {
    QString id;
    QString plantId;
    QString category;
    QString fileName;
    qint64 updatedAt = 0;
    QString credit;
    QString source;

    static constexpr int MaxAttributionLength = 4096;

    // Reads the columns id, plant_id, category, file_name, updated_at, credit, source starting at
    // column `first`; wrong types raise FormatError.
    static Photo fromRow(const SqliteStatement& row, int first = 0);
    Json toJson() const;
    bool operator==(const Photo& other) const = default;
};
