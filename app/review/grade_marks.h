#pragma once
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

// The instructor's manual marks on completeness checks, kept in Library/instructor-marks.json:
// {"format":"SorrelaneMarks","schema":1,"marks":{"<entry id>::<check key>":"present"|"missing"|"na"}}.
//
// A change replaces the file atomically (temporary sibling, flushed, renamed over it) after copying the
// version it replaces, atomically as well, to instructor-marks.json.previous. At every moment one of the
// two files holds a complete version, so a stop at any point loses no mark; load() reads .previous when
// the main file is missing. A change whose write fails is taken back in memory, so the marks in memory
// are always the ones on disk.
class GradeMarks {
public:
    using Entry = QPair<QString, QString>; // mark key, mark

    explicit GradeMarks(QString root);

    static bool isMark(const QString& value);
    static QString markKey(const QString& plantId, const QString& checkKey);

    QString path() const;
    QString previousPath() const;

    // Replaces the in-memory marks by the file's. A text that is not JSON raises the decoder's error; a
    // file of another format or schema raises FormatError "Invalid instructor marks file."; on any
    // failure the in-memory marks are left empty. Members with a value outside the three marks are skipped.
    // Temporary files a change cut short left beside the marks files are removed first.
    void load();

    // Sets `mark` ("present", "missing", "na") or removes the mark (empty) of one check, then writes the
    // file. Another mark raises InvalidArgumentError and changes nothing; a failed write raises its error
    // and leaves memory and disk as they were.
    void set(const QString& plantId, const QString& key, const QString& mark);

    // Takes `entries` as the marks in memory without writing them; the next set() writes them with its
    // change. For marks carried over from an earlier bundle of the same student.
    void adopt(const QList<Entry>& entries);

    // The marks in insertion order.
    const QList<Entry>& marks() const { return entries_; }
    // The mark of a key, empty when none.
    QString mark(const QString& markKey) const;
    bool isEmpty() const { return entries_.isEmpty(); }

private:
    void put(const QString& key, const QString& mark);
    void rebuildIndex();
    QByteArray fileContent() const;

    QString root_;
    QList<Entry> entries_;
    QHash<QString, int> index_;
};
