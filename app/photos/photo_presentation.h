#pragma once
#include "core/json.h"
#include "storage/photo.h"

#include <QList>
#include <QString>
#include <QStringList>

class SqliteStatement;

// The presentation record of one photograph: its position within its group (one
// entry, one photo category) and whether it is the group's primary photograph.
// A value: the layout rules return new records and never change the ones they
// were given.
struct PhotoPresentation {
    QString photoId;
    qint64 displayOrder = 0;
    bool isPrimary = false;
    qint64 updatedAt = 0;

    // Positions of the four columns in a result row, looked up by name once per
    // statement.
    struct Columns {
        int photoId = -1;
        int displayOrder = -1;
        int isPrimary = -1;
        int updatedAt = -1;
        static Columns of(const SqliteStatement& statement);
    };

    // Reads a stored or decoded row: photo_id a non-empty text, display_order an
    // integer >= 0, is_primary the integer 0 or 1, updated_at an integer >= 0.
    // Anything else (a missing key, a JSON boolean, 1.0, a text where a number
    // belongs) raises FormatError "Invalid photo presentation metadata.".
    static PhotoPresentation fromRow(const Json& row);
    static PhotoPresentation fromRow(const SqliteStatement& row, const Columns& columns);
    // The checks of fromRow without building the record, for rows a reader only has to vouch for.
    static void validateRow(const SqliteStatement& row, const Columns& columns);

    // The row (and portable) form: photo_id, display_order, is_primary as 1 or 0,
    // updated_at.
    Json toRow() const;

    // Same order and primary flag; updatedAt is not compared.
    bool sameLayout(const PhotoPresentation& other) const
    {
        return photoId == other.photoId && displayOrder == other.displayOrder && isPrimary == other.isPrimary;
    }
    bool operator==(const PhotoPresentation& other) const = default;
};

// The pure rules that turn stored records and a group's current photographs
// into the group's normalised presentation: one record per photograph, orders
// 0..n-1, exactly one primary when the group is not empty. Nothing is read or
// written. Each operation accepts records of photographs outside the group
// (ignored), returns the group in display order, and keeps every record that
// did not change as it was (its updatedAt included), so a caller writes back
// exactly the records that differ from what it stored. A failure raises an
// AppError and returns nothing.
class PhotoPresentationLayout {
public:
    // Errors: InvalidArgumentError for a negative updatedAt; StateError
    // "Presentation requires distinct photographs from one category." and
    // "Duplicate presentation metadata.".
    static QList<PhotoPresentation> reconcile(const QList<PhotoPresentation>& presentations, const QList<Photo>& photos,
                                              qint64 updatedAt);

    // reconcile, then `primaryId` becomes the only primary. StateError "Selected
    // primary photograph is not in this category." when it is not in the group.
    static QList<PhotoPresentation> selectPrimary(const QList<PhotoPresentation>& presentations,
                                                  const QString& primaryId, const QList<Photo>& photos,
                                                  qint64 updatedAt);

    // reconcile, then apply the complete new order; the primary photograph does
    // not change. StateError "Photograph order must contain every current ID
    // exactly once." unless `orderedIds` is a permutation.
    static QList<PhotoPresentation> reorder(const QList<PhotoPresentation>& presentations,
                                            const QStringList& orderedIds, const QList<Photo>& photos,
                                            qint64 updatedAt);
};
