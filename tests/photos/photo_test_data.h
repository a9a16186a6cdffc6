/*
 * Creates photographs and presentation records as plain values, without a library or files behind
 * them. The defaults place photographs in one leaf group of one plant, so a test spells out only
 * what matters to it.
 */
#pragma once
// Small builders for photographs and presentation records used across the photo tests.
#include "photos/photo_presentation.h"
#include "storage/photo.h"

#include <QStringList>
#include <ostream>

inline Photo makePhoto(const QString& id, qint64 updatedAt = 0, const QString& plantId = QStringLiteral("plant"),
                       const QString& category = QStringLiteral("leaf"))
{
    Photo p;
    p.id = id;
    p.plantId = plantId;
    p.category = category;
    p.fileName = id + QStringLiteral(".png");
    p.updatedAt = updatedAt;
    return p;
}

// The default time is not 0, which keeps such a record distinct from a computed one with time 0.
inline PhotoPresentation record(const QString& id, qint64 order, bool primary, qint64 updatedAt = 5)
{
    return PhotoPresentation{id, order, primary, updatedAt};
}

inline QStringList idsOf(const QList<PhotoPresentation>& records)
{
    QStringList out;
    for (const PhotoPresentation& r : records)
        out.append(r.photoId);
    return out;
}

// Readable records in test failures.
inline void PrintTo(const PhotoPresentation& r, std::ostream* os)
{
    *os << "{" << r.photoId.toStdString() << ", order " << r.displayOrder << (r.isPrimary ? ", primary" : "") << ", at "
        << r.updatedAt << "}";
}
