/*
 * Answers the check page from the open library through PlantStorage and a CompletenessService
 * built for each call, and passes a mark change on to GradeMarks, which writes the file.
 */
#include "review/entry_check_source.h"

#include "review/grade_marks.h"
#include "storage/storage.h"

void EntryCheckSource::setMark(GradeMarks& marks, const QString& entryId, const QString& checkKey,
                               const QString& mark) const
{
    marks.set(entryId, checkKey, mark);
}

std::optional<Plant> LibraryCheckSource::entry(const QString& id) const
{
    std::optional<Plant> stored = storage_.byId(id);
    // A deleted entry can still be stored, so it is turned into the empty result here.
    if (stored && stored->deleted)
        return std::nullopt;
    return stored;
}

AuditResult LibraryCheckSource::inspect(const Plant& entry, const GradeMarks& marks, bool withMarks) const
{
    return CompletenessService(storage_, marks).inspect(entry, withMarks);
}

QList<Photo> LibraryCheckSource::photos(const QString& entryId) const
{
    return storage_.photos(entryId);
}

QString LibraryCheckSource::photoFile(const Photo& photo) const
{
    return storage_.photoFile(photo);
}
