#pragma once
#include "review/class_grading.h"
#include "review/entry_check_source.h"

#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <memory>

// A student's bundle as the per-entry check page sees it on the instructor's computer: the entries and
// photograph records read from the bundle, nothing of which can be changed, and the instructor's marks
// for it in its own marks file under the instructor's library. The photographs of an entry are copied
// out of the bundle into a private temporary folder when its page loads (never into the library), and
// removed with the source.
class BundleCheckSource : public EntryCheckSource {
public:
    BundleCheckSource(const StudentBundle& bundle, const QString& instructorRoot);

    std::optional<Plant> entry(const QString& id) const override;
    AuditResult inspect(const Plant& entry, const GradeMarks& marks, bool withMarks) const override;
    // Copies the entry's photographs out of the bundle, each once; one the bundle no longer holds as it
    // was read (changed or removed since) names a file that does not exist.
    QList<Photo> photos(const QString& entryId) const override;
    QString photoFile(const Photo& photo) const override;
    // Makes the bundle's marks folder before the first write.
    void setMark(GradeMarks& marks, const QString& entryId, const QString& checkKey,
                 const QString& mark) const override;
    bool editable() const override { return false; }
    QString note() const override { return note_; }

private:
    // The entry's photograph records, copied out of the bundle when `copyOut`.
    QList<Photo> photos(const QString& entryId, bool copyOut) const;

    QString path_;
    QString marksFolder_;
    QString note_;
    QList<Plant> plants_;
    QList<Photo> photos_;
    QHash<QString, qint64> sizes_;
    QHash<QString, BundlePhotoEntry> entries_;

    std::unique_ptr<QTemporaryDir> folder_; // made with the source, never replaced
    mutable QMutex mutex_;                  // guards the copying out of photographs
    mutable QHash<QString, bool> copied_;   // file name -> copied out
};
