/*
 * Keeps the list of field labels in memory and maps row numbers to photo categories and back. load
 * reads the asset and passes its text to loadFromText, which checks it and replaces the shared
 * list; label and isLoaded read that list under the same lock. Rows count from 1, and the row and
 * category mapping works without any labels loaded.
 */
#include "storage/catalog.h"

#include "core/errors.h"
#include "storage/reference_asset.h"
#include "core/json.h"
#include "storage/photo.h"

#include <QReadWriteLock>

namespace {
QReadWriteLock labelsLock;
// Returns the shared list itself, so callers must hold labelsLock for as long as they use it.
QStringList& labels()
{
    static QStringList list;
    return list;
}
} // namespace

namespace Catalog {

void loadFromText(const QByteArray& utf8)
{
    const Json parsed = json::parse(utf8, QStringLiteral("field catalogue"));
    if (!parsed.is_array())
        throw FormatError(QStringLiteral("The field catalogue is not a JSON array."));
    QStringList list;
    for (const Json& element : parsed) {
        if (!element.is_string())
            throw FormatError(QStringLiteral("The field catalogue holds a label that is not text."));
        list.append(json::toQString(element));
    }
    // The size is tested first, so list[1] is not read from a list of the wrong length, such as an
    // empty array.
    if (list.size() != FieldCount || list[1] != QLatin1String("Latin Name"))
        throw StateError(QStringLiteral("Original Fernholt field mapping is invalid."));
    // The new list is complete and checked before the lock is taken, so a failed load keeps the
    // previous labels and readers never see a partial list.
    QWriteLocker lock(&labelsLock);
    labels() = list;
}

// One shared object, so the test override and load() work on the same asset.
ReferenceAsset& asset()
{
    static ReferenceAsset a(QStringLiteral(":/assets/original_fields.json"), QStringLiteral("The field catalogue asset is missing."));
    return a;
}

void setAssetTextForTesting(const QByteArray& utf8) { asset().setOverride(utf8); }

void load() { loadFromText(asset().read()); }

bool isLoaded()
{
    QReadLocker lock(&labelsLock);
    return labels().size() == FieldCount;
}

QString label(int n)
{
    QReadLocker lock(&labelsLock);
    // Row 2 reads index 1, the "Latin Name" entry; a row out of range, or any row before loading,
    // gives an empty string.
    return (n >= 1 && n <= labels().size()) ? labels()[n - 1] : QString();
}

const QList<int>& textRows()
{
    // Computed once, on first use. Row 1 has the category "whole" and is skipped; row 2 has none
    // and is kept.
    static const QList<int> rows = [] {
        QList<int> out;
        for (int n = 1; n <= FieldCount; ++n)
            if (photoCategoryOfRow(n).isEmpty())
                out.append(n);
        return out;
    }();
    return rows;
}

QString photoCategoryOfRow(int n)
{
    switch (n) {
    case 1: return QStringLiteral("whole");
    case 18: return QStringLiteral("leaf");
    case 26: return QStringLiteral("bark_stem");
    case 34: return QStringLiteral("flower");
    case 43: return QStringLiteral("fruit");
    case 52: return QStringLiteral("propagation");
    // Text rows and numbers outside the catalogue both end here, so an empty result does not prove
    // that the row exists.
    default: return QString();
    }
}

int photoRowOfCategory(const QString& category)
{
    // Must match PhotoCategories::all() in order and length, and agree with the switch above: the
    // category at index 2 gives row 26. An unknown category gives 0, which is no valid row.
    static const int rows[] = {1, 18, 26, 34, 43, 52};
    const int i = int(PhotoCategories::all().indexOf(category));
    return i < 0 ? 0 : rows[i];
}

} // namespace Catalog
