/*
 * Parses a numbered plant list from JSON, checks it as a whole and keeps it in one process-wide
 * table. load() hands the text from asset() to loadFromText, which touches the table only after
 * the checks have passed. The swap holds the write lock and lookups hold the read lock, so a
 * reader sees the old list or the new one, not a mixture. Before the first load, lookups find
 * nothing.
 */
#include "storage/nc_cpp_batches.h"

#include "core/errors.h"
#include "storage/reference_asset.h"

#include <QMap>
#include <QReadWriteLock>
#include <QSet>

namespace {
QReadWriteLock tableLock;
QMap<int, NcCppEntry>& table()
{
    static QMap<int, NcCppEntry> map;
    return map;
}

QString textMember(const Json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        throw FormatError(QStringLiteral("An NC CPP list entry has no valid \"%1\".").arg(QLatin1String(key)));
    return json::toQString(*it);
}
} // namespace

NcCppEntry NcCppEntry::fromJson(const Json& map)
{
    if (!map.is_object())
        throw FormatError(QStringLiteral("An NC CPP list entry is not an object."));
    const auto number = map.find("number");
    if (number == map.end() || !number->is_number_integer())
        throw FormatError(QStringLiteral("An NC CPP list entry has no valid \"number\"."));
    NcCppEntry e;
    const auto value = number->get<qint64>();
    // The range is tested on 64 bits before narrowing: 4294967297 becomes -1 instead of wrapping
    // to 1, and loadFromText then refuses the list.
    e.number = (value < 0 || value > 100000) ? -1 : int(value);
    e.scientificName = textMember(map, "scientificName");
    e.commonName = textMember(map, "commonName");
    e.section = textMember(map, "section");
    return e;
}

namespace NcCppBatches {

void loadFromText(const QByteArray& utf8)
{
    const Json parsed = json::parse(utf8, QStringLiteral("NC CPP reference list"));
    if (!parsed.is_object())
        throw FormatError(QStringLiteral("The NC CPP reference list is not a JSON object."));
    const auto entriesIt = parsed.find("entries");
    if (entriesIt == parsed.end() || !entriesIt->is_array())
        throw FormatError(QStringLiteral("The NC CPP reference list has no entries array."));
    QList<NcCppEntry> list;
    for (const Json& element : *entriesIt)
        list.append(NcCppEntry::fromJson(element));
    QSet<int> numbers;
    for (const NcCppEntry& e : list)
        if (e.number >= 1 && e.number <= EntryCount)
            numbers.insert(e.number);
    // Both counts are needed: 267 entries with one number repeated give 266 distinct numbers, and
    // 268 entries fail on size even when 1 to 267 are present.
    if (list.size() != EntryCount || numbers.size() != EntryCount)
        throw StateError(QStringLiteral("NC CPP reference list is incomplete or has duplicate numbering."));
    QWriteLocker lock(&tableLock);
    table().clear();
    for (const NcCppEntry& e : list)
        table().insert(e.number, e);
}

ReferenceAsset& asset()
{
    // One shared instance, so an override set for testing is seen by the next load().
    static ReferenceAsset a(QStringLiteral(":/assets/nc_cpp_2025_list.json"), QStringLiteral("The NC CPP reference list asset is missing."));
    return a;
}

void setAssetTextForTesting(const QByteArray& utf8) { asset().setOverride(utf8); }

void load() { loadFromText(asset().read()); }

std::optional<NcCppEntry> entry(int number)
{
    QReadLocker lock(&tableLock);
    const auto it = table().constFind(number);
    if (it == table().constEnd())
        return std::nullopt;
    return *it;
}

QList<NcCppEntry> entries()
{
    QReadLocker lock(&tableLock);
    // QMap iterates in key order, so the result ascends by number however the JSON was ordered.
    return table().values();
}

} // namespace NcCppBatches
