#pragma once
#include "exchange/bundle_reader.h"
#include "review/completeness.h"
#include "review/grade_marks.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One student's bundle as graded on the instructor's computer: read with the bundle reader into memory
// only (nothing enters the instructor's library), then checked as the student's own pre-submission check
// checks that library.
struct StudentBundle {
    QString path;
    QString fileName;
    QString deviceId;        // the exporting device; empty when the bundle was refused
    QString studentName;     // the name the bundle carries; empty when it names no one
    QString refusal;         // the reader's refusal as shown ("Import error: ..."); empty when read
    qint64 newestChange = 0; // the latest entry change in the bundle, to tell a newer export apart
    QList<Plant> plants;
    QList<Photo> photos;
    QHash<QString, qint64> photoSizes;             // file name -> bytes read from the bundle
    QHash<QString, BundlePhotoEntry> photoEntries; // archive entry name -> where its bytes are (no digests)
    QList<AuditResult> results;                    // with this bundle's instructor marks attached

    bool readable() const { return refusal.isEmpty(); }
};

// Grading a class from its bundles. Marks are the instructor's: one marks file per student bundle in the
// instructor's library folder, Library/student-marks/<device>-<file key>/instructor-marks.json (folder
// name frozen), written by GradeMarks as instructor-marks.json is. A bundle without marks of its own
// starts from the marks of the latest other bundle of the same device, for the checks it still has; they
// are written to its own file with the first mark the instructor changes.
namespace ClassGrading {

// The check sections of the class table, in table order.
const QStringList& sections();

// The folder holding the marks of one student bundle.
QString marksFolder(const QString& instructorRoot, const QString& deviceId, const QString& fileName);

// Reads and checks every bundle (several at a time). A bundle the reader refuses gets its refusal and
// no results; the others go on. When two bundles come from the same device only the newer export
// (latest entry change, then file name) is kept, so the class has one row per student. Rows are in the
// order of `paths` otherwise. Writes nothing.
QList<StudentBundle> gradeClass(const QStringList& paths, const QString& instructorRoot);
StudentBundle gradeBundle(const QString& path, const QString& instructorRoot);

// Present checks per section as a whole percentage; -1 when the bundle has no check of that section.
int sectionPercent(const StudentBundle& bundle, const QString& section);
int overallPercent(const StudentBundle& bundle);

// The marks a bundle's results show, bound to its marks file: its own file's, or those carried over from
// an earlier bundle of the student (not written until the next change).
GradeMarks marksOf(const StudentBundle& bundle, const QString& instructorRoot);
// Checks the bundle again with `marks` attached (after marks were given on its entry pages).
void applyMarks(StudentBundle& bundle, const GradeMarks& marks);

// Sets or clears (empty `mark`) the instructor's mark of one check of a bundle's entry, writes the
// bundle's marks file, and updates the bundle's results. A failed write raises its error and leaves
// the results as they were.
void setMark(StudentBundle& bundle, const QString& instructorRoot, const QString& plantId, const QString& checkKey,
             const QString& mark);

// The per-student report, the same bytes as the library's own completeness report; `forExcel` puts a
// UTF-8 byte-order mark first.
QByteArray studentCsv(const StudentBundle& bundle, bool forExcel);
// One line per student: device, bundle file, student name, one column per section, overall, refusal;
// every cell quoted with the report's formula guard.
QByteArray classCsv(const QList<StudentBundle>& bundles, bool forExcel);
// Writes a report atomically (a failure keeps the earlier file).
void writeReport(const QString& path, const QByteArray& bytes);

} // namespace ClassGrading
