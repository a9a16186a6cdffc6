/*
 * Reads and checks the records that hold a photograph's place in its category and its primary
 * mark, and computes the layout of a category from them. JSON rows and SQLite rows pass the same
 * range checks, and a bad value ends in a FormatError. reconcile() is the base of the layout:
 * selectPrimary and reorder both run it first, then change its result. A record gets the new
 * timestamp only if its order or mark changes, so unchanged records come through as they were.
 */
#include "photos/photo_presentation.h"

#include "core/errors.h"
#include "core/sqlite_db.h"
#include "photos/photo_layout_detail.h"

#include <QHash>
#include <QVarLengthArray>
#include <algorithm>
#include <limits>

namespace {

const QString InvalidMetadata = QStringLiteral("Invalid photo presentation metadata.");

// [[noreturn]] lets the checks below call this and then use the value as valid, with no return in
// between.
[[noreturn]] void invalidMetadata()
{
    throw FormatError(InvalidMetadata);
}

// A JSON integer that fits a signed 64-bit value; a float such as 1.0 or a boolean is not one.
qint64 jsonInteger(const Json& row, const char* key, qint64 minimum, qint64 maximum)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_number_integer())
        invalidMetadata();
    // The JSON library keeps unsigned integers apart. A value above the signed maximum must be
    // caught before the conversion, which would turn 2^64 - 1 into -1.
    if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        invalidMetadata();
    const qint64 value = it->get<qint64>();
    if (value < minimum || value > maximum)
        invalidMetadata();
    return value;
}

qint64 columnInteger(const SqliteStatement& row, int column, qint64 minimum, qint64 maximum)
{
    // A negative index stands for a column the statement does not have. The type is checked first
    // because SQLite would otherwise convert a text or NULL to a number without complaint.
    if (column < 0 || row.columnType(column) != SQLITE_INTEGER)
        invalidMetadata();
    const qint64 value = row.int64(column);
    if (value < minimum || value > maximum)
        invalidMetadata();
    return value;
}

constexpr qint64 MaxInt = std::numeric_limits<qint64>::max();

} // namespace

// Looks the names up once per statement, so that reading many rows needs no string comparisons.
// Column order is free and other columns are ignored; a column that is not found keeps its initial
// index, and validateRow then has to reject it.
PhotoPresentation::Columns PhotoPresentation::Columns::of(const SqliteStatement& statement)
{
    Columns columns;
    for (int c = 0; c < statement.columnCount(); ++c) {
        const QString name = statement.columnName(c);
        if (name == QLatin1String("photo_id"))
            columns.photoId = c;
        else if (name == QLatin1String("display_order"))
            columns.displayOrder = c;
        else if (name == QLatin1String("is_primary"))
            columns.isPrimary = c;
        else if (name == QLatin1String("updated_at"))
            columns.updatedAt = c;
    }
    return columns;
}

PhotoPresentation PhotoPresentation::fromRow(const Json& row)
{
    if (!row.is_object())
        invalidMetadata();
    const auto id = row.find("photo_id");
    // The order of the tests matters: get_ref is valid only once the value is known to be a
    // string.
    if (id == row.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        invalidMetadata();
    PhotoPresentation record;
    record.photoId = json::toQString(*id);
    record.displayOrder = jsonInteger(row, "display_order", 0, MaxInt);
    record.isPrimary = jsonInteger(row, "is_primary", 0, 1) == 1;
    record.updatedAt = jsonInteger(row, "updated_at", 0, MaxInt);
    return record;
}

// Checks a row without building a record, so a caller can test rows without paying for the
// strings. The index is tested before it is used to read the column.
void PhotoPresentation::validateRow(const SqliteStatement& row, const Columns& columns)
{
    if (columns.photoId < 0 || row.columnType(columns.photoId) != SQLITE_TEXT || row.utf8View(columns.photoId).empty())
        invalidMetadata();
    columnInteger(row, columns.displayOrder, 0, MaxInt);
    columnInteger(row, columns.isPrimary, 0, 1);
    columnInteger(row, columns.updatedAt, 0, MaxInt);
}

PhotoPresentation PhotoPresentation::fromRow(const SqliteStatement& row, const Columns& columns)
{
    validateRow(row, columns);
    // The values are in the order of the struct's fields, and the row must have passed validateRow
    // first: is_primary is then 0 or 1.
    return PhotoPresentation{row.text(columns.photoId), row.int64(columns.displayOrder),
                             row.int64(columns.isPrimary) == 1, row.int64(columns.updatedAt)};
}

Json PhotoPresentation::toRow() const
{
    Json row = Json::object();
    row["photo_id"] = photoId.toStdString();
    row["display_order"] = displayOrder;
    // Written as a number because fromRow refuses a JSON boolean.
    row["is_primary"] = isPrimary ? 1 : 0;
    row["updated_at"] = updatedAt;
    return row;
}

namespace PhotoLayoutDetail {

void requireValid(const PhotoPresentation& record)
{
    if (record.photoId.isEmpty() || record.displayOrder < 0 || record.updatedAt < 0)
        invalidMetadata();
}

// Matches records to photographs by ID, sorts the pairs into display order, settles on one primary
// and numbers the result from 0 without gaps. Records whose photograph is gone are dropped, and
// photographs without a record go to the end. All checks throw before `out` is touched, and what
// it already holds is kept. With records A at 0 and B at 2 plus a new photograph C, the result is
// A 0, B 1, C 2, where B and C carry `updatedAt`.
void reconcileInto(std::span<const PhotoPresentation* const> records, std::span<const Photo* const> photos,
                   qint64 updatedAt, QList<PhotoPresentation>& out)
{
    if (updatedAt < 0)
        throw InvalidArgumentError(QStringLiteral("updatedAt"), QString::number(updatedAt),
                                   QStringLiteral("A presentation timestamp must not be negative."));

    // Groups are small: sorted arrays on the stack beat hashing here.
    QVarLengthArray<const Photo*, 16> byId(photos.begin(), photos.end());
    if (!byId.isEmpty()) {
        const Photo& first = *byId.front();
        for (const Photo* p : byId)
            if (p->plantId != first.plantId || p->category != first.category)
                throw StateError(QStringLiteral("Presentation requires distinct photographs from one category."));
    }
    const auto idLess = [](const Photo* a, const Photo* b) { return a->id < b->id; };
    std::sort(byId.begin(), byId.end(), idLess);
    // After the sort, equal IDs are neighbours, so one pass finds them.
    for (qsizetype i = 1; i < byId.size(); ++i)
        if (byId[i - 1]->id == byId[i]->id)
            throw StateError(QStringLiteral("Presentation requires distinct photographs from one category."));

    QVarLengthArray<const PhotoPresentation*, 16> recs(records.begin(), records.end());
    std::sort(recs.begin(), recs.end(),
              [](const PhotoPresentation* a, const PhotoPresentation* b) { return a->photoId < b->photoId; });
    for (qsizetype i = 1; i < recs.size(); ++i)
        if (recs[i - 1]->photoId == recs[i]->photoId)
            throw StateError(QStringLiteral("Duplicate presentation metadata."));

    // Comes after the record check, so duplicate records are reported even for a category without
    // photographs.
    if (byId.isEmpty())
        return;

    struct Entry {
        const Photo* photo;
        const PhotoPresentation* record;
    };
    QVarLengthArray<Entry, 16> entries;
    entries.reserve(byId.size());
    qsizetype r = 0;
    // Both lists are sorted by ID, so `r` only moves forward. Records with an ID lower than the
    // current photograph's belong to none and are passed over. This relies on both sorts using the
    // same string order.
    for (const Photo* p : byId) {
        while (r < recs.size() && recs[r]->photoId < p->id)
            ++r;
        entries.append({p, r < recs.size() && recs[r]->photoId == p->id ? recs[r] : nullptr});
    }
    // Photographs with a record come first, by their stored order; the others follow, oldest
    // change first. The ID breaks the remaining ties, so the result does not depend on the input
    // order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if ((a.record != nullptr) != (b.record != nullptr))
            return a.record != nullptr;
        if (a.record && a.record->displayOrder != b.record->displayOrder)
            return a.record->displayOrder < b.record->displayOrder;
        if (a.photo->updatedAt != b.photo->updatedAt)
            return a.photo->updatedAt < b.photo->updatedAt;
        return a.photo->id < b.photo->id;
    });

    // If several records are marked primary, the first in display order wins; if none is, the
    // first photograph takes the mark. front() is valid because an empty group has already
    // returned.
    const auto primary =
        std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.record && e.record->isPrimary; });
    const Photo* primaryPhoto = primary != entries.end() ? primary->photo : entries.front().photo;

    out.reserve(out.size() + entries.size());
    for (qsizetype j = 0; j < entries.size(); ++j) {
        const Entry& e = entries[j];
        const bool isPrimary = e.photo == primaryPhoto;
        // A record that already says the right thing is copied with its old timestamp.
        if (e.record && e.record->displayOrder == j && e.record->isPrimary == isPrimary)
            out.append(*e.record);
        else
            out.append(PhotoPresentation{e.photo->id, j, isPrimary, updatedAt});
    }
}

} // namespace PhotoLayoutDetail

// The pointers lead into the caller's lists and are used only during this call; the returned
// records are copies.
QList<PhotoPresentation> PhotoPresentationLayout::reconcile(const QList<PhotoPresentation>& presentations,
                                                            const QList<Photo>& photos, qint64 updatedAt)
{
    QVarLengthArray<const PhotoPresentation*, 16> records;
    records.reserve(presentations.size());
    for (const PhotoPresentation& p : presentations)
        records.append(&p);
    QVarLengthArray<const Photo*, 16> group;
    group.reserve(photos.size());
    for (const Photo& p : photos)
        group.append(&p);
    QList<PhotoPresentation> out;
    PhotoLayoutDetail::reconcileInto(records, group, updatedAt, out);
    return out;
}

// Reconciling leaves exactly one primary, so at most two more records change here: the one that
// loses the mark and the one that gains it. Choosing the present primary changes neither. Display
// order is not affected.
QList<PhotoPresentation> PhotoPresentationLayout::selectPrimary(const QList<PhotoPresentation>& presentations,
                                                                const QString& primaryId, const QList<Photo>& photos,
                                                                qint64 updatedAt)
{
    QList<PhotoPresentation> out = reconcile(presentations, photos, updatedAt);
    if (std::none_of(out.cbegin(), out.cend(), [&](const PhotoPresentation& p) { return p.photoId == primaryId; }))
        throw StateError(QStringLiteral("Selected primary photograph is not in this category."));
    for (PhotoPresentation& record : out) {
        const bool isPrimary = record.photoId == primaryId;
        if (record.isPrimary != isPrimary)
            record = PhotoPresentation{record.photoId, record.displayOrder, isPrimary, updatedAt};
    }
    return out;
}

QList<PhotoPresentation> PhotoPresentationLayout::reorder(const QList<PhotoPresentation>& presentations,
                                                          const QStringList& orderedIds, const QList<Photo>& photos,
                                                          qint64 updatedAt)
{
    // From here on, a record's index in `current` equals its display order, with gaps and lost
    // photographs already dealt with.
    const QList<PhotoPresentation> current = reconcile(presentations, photos, updatedAt);
    const QString notPermutation = QStringLiteral("Photograph order must contain every current ID exactly once.");
    if (orderedIds.size() != current.size())
        throw StateError(notPermutation);
    QHash<QString, qsizetype> position;
    position.reserve(current.size());
    for (qsizetype i = 0; i < current.size(); ++i)
        position.insert(current[i].photoId, i);
    QList<bool> used(current.size(), false);
    QList<PhotoPresentation> out;
    out.reserve(current.size());
    for (qsizetype j = 0; j < orderedIds.size(); ++j) {
        const auto it = position.constFind(orderedIds[j]);
        // Equal sizes, no unknown ID and no repeat together prove a permutation. For A, B, C the
        // list A, A, C has the right size but fails at the second A.
        if (it == position.cend() || used[*it])
            throw StateError(notPermutation);
        used[*it] = true;
        const PhotoPresentation& record = current[*it];
        // The primary mark stays with its photograph, not with the position. Moving C to the front
        // of A, B, C restamps all three, while swapping B and C leaves A untouched.
        if (record.displayOrder == j)
            out.append(record);
        else
            out.append(PhotoPresentation{record.photoId, j, record.isPrimary, updatedAt});
    }
    return out;
}
