#pragma once
#include "review/completeness.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <optional>

class GradeMarks;
class PlantStorage;

// Where the per-entry check page reads an entry, its checks and its photographs from, and how it writes
// a mark: the open library, or a student's bundle graded on the instructor's computer. Every call but
// editable() and note() may run on a worker thread, several at once; a source is never changed by them
// in a way its caller can see.
class EntryCheckSource {
public:
    virtual ~EntryCheckSource() = default;

    // The entry as it is now; nothing when it no longer exists or is deleted. A failed read raises.
    virtual std::optional<Plant> entry(const QString& id) const = 0;
    // The entry's checks, with the marks of `marks` attached when `withMarks`.
    virtual AuditResult inspect(const Plant& entry, const GradeMarks& marks, bool withMarks) const = 0;
    // The entry's photographs in stored order. Once this returns, photoFile() of each names a file to
    // show it from; a photograph that cannot be had names a file that does not decode.
    virtual QList<Photo> photos(const QString& entryId) const = 0;
    virtual QString photoFile(const Photo& photo) const = 0;
    // Writes one mark through `marks` (GradeMarks::set); a failed write raises and leaves `marks` as it was.
    virtual void setMark(GradeMarks& marks, const QString& entryId, const QString& checkKey, const QString& mark) const;
    // Whether the entry itself may be corrected from the page (the editor); a bundle is read-only.
    virtual bool editable() const = 0;
    // A line under the page's counts saying where the entry comes from; empty for the own library.
    virtual QString note() const { return QString(); }
};

// The open library: entries and photographs as PlantStorage reads them, marks in its instructor-marks.json.
class LibraryCheckSource : public EntryCheckSource {
public:
    explicit LibraryCheckSource(PlantStorage& storage) : storage_(storage) {}

    std::optional<Plant> entry(const QString& id) const override;
    AuditResult inspect(const Plant& entry, const GradeMarks& marks, bool withMarks) const override;
    QList<Photo> photos(const QString& entryId) const override;
    QString photoFile(const Photo& photo) const override;
    bool editable() const override { return true; }

private:
    PlantStorage& storage_;
};
