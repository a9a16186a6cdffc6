/*
 * Builds and checks presentation records for a whole set of photographs at once. Both snapshot and
 * validate index the photographs by identifier, attach each record to its photograph's position,
 * then go through the groups that _groups lays out. They differ in strictness: snapshot drops
 * foreign records and fills gaps, while validate rejects both. The decode step checks the
 * manifest's shape and hands the parsed records to validate. Results are sorted by identifier, so
 * equal content gives the same list whatever the input order.
 */
#include "photos/photo_presentation_transfer.h"

#include "core/errors.h"
#include "photos/photo_layout_detail.h"

#include <QHash>
#include <QPair>
#include <algorithm>
#include <vector>

namespace {

[[noreturn]] void fail(const char* sentence)
{
    throw FormatError(QString::fromLatin1(sentence));
}

// Photograph identifier -> position in the given list.
QHash<QString, qsizetype> _indexPhotos(const QList<Photo>& photos)
{
    QHash<QString, qsizetype> index;
    // The reservation is capped so that an oversized list cannot claim memory in proportion to its
    // length; the loop stops at the first photograph beyond the limit anyway.
    index.reserve(std::min<qsizetype>(photos.size(), PhotoPresentationTransfer::MaxPhotographs + 1));
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const QString& id = photos[i].id;
        if (id.isEmpty() || index.contains(id))
            fail("Invalid or duplicate photograph ID.");
        index.insert(id, i);
        if (index.size() > PhotoPresentationTransfer::MaxPhotographs)
            fail("Too many photographs.");
    }
    return index;
}

// Photographs grouped by (entry, category): the groups in the order of their first photograph, each
// group's photographs in the given order, as one flat list of positions with group boundaries.
struct Groups {
    // Group g occupies members[starts[g]] up to, but not including, members[starts[g + 1]].
    std::vector<qsizetype> members;
    std::vector<qsizetype> starts; // one more than the number of groups
    qsizetype count() const { return qsizetype(starts.size()) - 1; }
};

// A counting sort in two passes: the first numbers the groups and counts their photographs, the
// second places each position. For photographs of groups A, B, A the sizes are 2 and 1, starts is
// 0,2,3 and members is 0,2,1. An empty list gives starts = {0} and therefore no groups.
Groups _groups(const QList<Photo>& photos)
{
    QHash<QPair<QString, QString>, qsizetype> groupOf;
    std::vector<qsizetype> groupOfPhoto(size_t(photos.size()));
    std::vector<qsizetype> sizes;
    for (qsizetype i = 0; i < photos.size(); ++i) {
        const auto key = qMakePair(photos[i].plantId, photos[i].category);
        auto it = groupOf.find(key);
        if (it == groupOf.end()) {
            it = groupOf.insert(key, qsizetype(sizes.size()));
            sizes.push_back(0);
        }
        groupOfPhoto[size_t(i)] = *it;
        ++sizes[size_t(*it)];
    }
    Groups groups;
    groups.starts.resize(sizes.size() + 1);
    groups.starts[0] = 0;
    for (size_t g = 0; g < sizes.size(); ++g)
        groups.starts[g + 1] = groups.starts[g] + sizes[g];
    // Holds the next free slot of each group. It is a copy because starts must keep the
    // boundaries; the final boundary is left out, as no group begins there.
    std::vector<qsizetype> fill(groups.starts.begin(), groups.starts.end() - 1);
    groups.members.resize(size_t(photos.size()));
    // Going through the photographs in list order keeps that order inside each group.
    for (qsizetype i = 0; i < photos.size(); ++i)
        groups.members[size_t(fill[size_t(groupOfPhoto[size_t(i)])]++)] = i;
    return groups;
}

void sortById(QList<PhotoPresentation>& records)
{
    std::sort(records.begin(), records.end(),
              [](const PhotoPresentation& a, const PhotoPresentation& b) { return a.photoId < b.photoId; });
}

} // namespace

QList<PhotoPresentation> PhotoPresentationTransfer::snapshot(const QList<PhotoPresentation>& presentations,
                                                             const QList<Photo>& photos)
{
    const QHash<QString, qsizetype> index = _indexPhotos(photos);
    // Slot i belongs to photos[i]; null means that no record was found for it. The pointers refer
    // to `presentations`, which must stay unchanged until the groups are done.
    std::vector<const PhotoPresentation*> taken(size_t(photos.size()), nullptr);
    for (const PhotoPresentation& record : presentations) {
        const auto it = index.constFind(record.photoId);
        if (it == index.cend())
            continue; // the photograph was removed; its record goes with it
        if (taken[size_t(*it)])
            fail("Duplicate photograph presentation metadata.");
        // Validity is checked after the lookup, so a record of a photograph outside the set is
        // skipped without being examined.
        PhotoLayoutDetail::requireValid(record);
        taken[size_t(*it)] = &record;
    }

    const Groups groups = _groups(photos);
    QList<PhotoPresentation> out;
    out.reserve(photos.size());
    std::vector<const PhotoPresentation*> records;
    std::vector<const Photo*> members;
    for (qsizetype g = 0; g < groups.count(); ++g) {
        records.clear();
        members.clear();
        for (qsizetype k = groups.starts[size_t(g)]; k < groups.starts[size_t(g) + 1]; ++k) {
            const qsizetype i = groups.members[size_t(k)];
            members.push_back(&photos[i]);
            if (taken[size_t(i)])
                records.push_back(taken[size_t(i)]);
        }
        // The timestamp 0 keeps the snapshot independent of the clock: computing it twice from the
        // same input gives equal records.
        PhotoLayoutDetail::reconcileInto(records, members, 0, out);
    }
    sortById(out);
    return out;
}

std::optional<QList<PhotoPresentation>> PhotoPresentationTransfer::decode(const Json& manifest,
                                                                          const QList<Photo>& photos)
{
    if (!manifest.is_object())
        fail("Invalid backup schema.");
    const auto schema = manifest.find("schema");
    if (schema == manifest.end() || !schema->is_number_integer())
        fail("Invalid backup schema.");
    // is_number_integer accepts signed and unsigned values, so each is read in its own type and a
    // number beyond the qint64 range is not reinterpreted. A schema written as 1.0 is a
    // floating-point value and was already refused above.
    const bool isSchema1 = !schema->is_number_unsigned() ? schema->get<qint64>() == 1 : schema->get<quint64>() == 1;
    const bool isSchema2 = !schema->is_number_unsigned() ? schema->get<qint64>() == 2 : schema->get<quint64>() == 2;
    const auto member = manifest.find("photo_presentation");
    if (isSchema1) {
        if (member != manifest.end())
            fail("Presentation metadata requires backup schema 2.");
        return std::nullopt;
    }
    if (!isSchema2)
        fail("Unsupported backup schema.");
    // The size limit is tested before the records are reserved and parsed.
    if (member == manifest.end() || !member->is_array() || member->size() > size_t(MaxPhotographs))
        fail("Missing or oversized photograph presentation inventory.");

    static const char* const Members[] = {"photo_id", "display_order", "is_primary", "updated_at"};
    QList<PhotoPresentation> records;
    records.reserve(qsizetype(member->size()));
    for (const Json& element : *member) {
        // Exactly four members with all four names present leaves no room for an unknown one, so
        // extra fields are refused too.
        if (!element.is_object() || element.size() != std::size(Members) ||
            std::any_of(std::begin(Members), std::end(Members),
                        [&](const char* name) { return !element.contains(name); }))
            fail("Invalid portable presentation record.");
        records.append(PhotoPresentation::fromRow(element));
    }
    return validate(photos, records);
}

QList<PhotoPresentation> PhotoPresentationTransfer::validate(const QList<Photo>& photos,
                                                             const QList<PhotoPresentation>& presentations)
{
    const QHash<QString, qsizetype> index = _indexPhotos(photos);
    std::vector<const PhotoPresentation*> recordOf(size_t(photos.size()), nullptr);
    for (const PhotoPresentation& record : presentations) {
        PhotoLayoutDetail::requireValid(record);
        const auto it = index.constFind(record.photoId);
        if (it == index.cend() || recordOf[size_t(*it)])
            fail("Unknown or duplicate presentation photograph ID.");
        recordOf[size_t(*it)] = &record;
    }
    // Unknown and duplicate identifiers were refused in the loop, so equal sizes prove that every
    // photograph has a record. The group loop relies on this when it dereferences recordOf entries
    // without a null test.
    if (presentations.size() != photos.size())
        fail("Incomplete photograph presentation inventory.");

    const Groups groups = _groups(photos);
    std::vector<const PhotoPresentation*> group;
    for (qsizetype g = 0; g < groups.count(); ++g) {
        group.clear();
        for (qsizetype k = groups.starts[size_t(g)]; k < groups.starts[size_t(g) + 1]; ++k)
            group.push_back(recordOf[size_t(groups.members[size_t(k)])]);
        std::sort(group.begin(), group.end(), [](const PhotoPresentation* a, const PhotoPresentation* b) {
            return a->displayOrder < b->displayOrder;
        });
        if (std::count_if(group.begin(), group.end(), [](const PhotoPresentation* r) { return r->isPrimary; }) != 1)
            fail("Each populated photo category requires one primary.");
        // After sorting, the k-th record must have order k, which catches gaps and repeats alike:
        // orders 0,2 fail at k = 1, and 0,1,1 fail at k = 2.
        for (size_t k = 0; k < group.size(); ++k)
            if (group[k]->displayOrder != qint64(k))
                fail("Photograph ordering is incomplete or duplicated.");
    }

    QList<PhotoPresentation> out = presentations;
    sortById(out);
    return out;
}

bool PhotoPresentationTransfer::sameLayout(const QList<PhotoPresentation>& first,
                                           const QList<PhotoPresentation>& second)
{
    if (first.size() != second.size())
        return false;
    // Sorting works on copies, so the caller's lists keep their order; afterwards equal positions
    // hold the same photograph if the sets match.
    QList<PhotoPresentation> a = first;
    QList<PhotoPresentation> b = second;
    sortById(a);
    sortById(b);
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!a[i].sameLayout(b[i]))
            return false;
    return true;
}
