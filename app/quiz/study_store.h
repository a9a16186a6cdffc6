#pragma once
#include "core/sqlite_db.h"
#include "quiz/fsrs_scheduler.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

// The file of study history beside plants.sqlite. Frozen: stored libraries carry it under this name.
inline const QString StudyFileName = QStringLiteral("study.sqlite");

// One card: one question about one library entry. Kinds (frozen, stored in the file): "latin" (the Latin name
// from the common name), "common" (the common name from the Latin name) and "photo:" + a photo category
// (identify the entry from one of its photographs of that category).
struct StudyCardKey {
    QString entryId;
    QString kind;
    bool operator==(const StudyCardKey& other) const = default;
};
size_t qHash(const StudyCardKey& key, size_t seed = 0) noexcept;

// A card that has been answered at least once. Times are microseconds since the epoch.
struct StudyCardRecord {
    StudyCardKey key;
    MemoryState state;
    qint64 dueAt = 0;
    qint64 lastReviewAt = 0;
    qint64 firstReviewAt = 0;
    int reviews = 0;
    int lapses = 0;
    StudyGrade lastGrade = StudyGrade::good;
};

// One line of the review log.
struct StudyReview {
    StudyCardKey key;
    StudyGrade grade = StudyGrade::good;
    qint64 reviewedAt = 0;
    double elapsedDays = 0;
    MemoryState state;
    qint64 dueAt = 0;
};

// Study history of one library, in its own SQLite file so that plants.sqlite keeps the schema that other copies
// of the program and the bundle format rely on. The history is never carried in a bundle.
//
// Opening creates the file with its whole schema in one transaction. A file that is not a study file of this
// version (damaged, foreign, from a newer program) is renamed aside as "study.sqlite.damaged-" + the local time
// (with any journal beside it) and a fresh history is started; `notice()` then says so. The library is never
// touched. A file held locked by another program is left alone and the open fails with a StateError.
class StudyStore {
public:
    static constexpr int SchemaVersion = 1;
    // Study writes are a few rows; a short wait keeps the screen responsive when another copy holds the lock.
    static constexpr int BusyTimeoutMs = 2000;
    // An Again brings the card back within the session after this many minutes.
    static constexpr int RelearnMinutes = 10;
    static constexpr int DefaultDailyNewCards = 20;

    explicit StudyStore(const QString& libraryRoot);
    ~StudyStore();

    const QString& path() const { return path_; }
    // The sentence to show once when an unreadable file was set aside; empty otherwise.
    const QString& notice() const { return notice_; }

    std::optional<StudyCardRecord> card(const StudyCardKey& key);
    // Every stored card, in key order.
    QList<StudyCardRecord> allCards();
    // Cards due at or before `until`, most overdue first.
    QList<StudyCardRecord> dueCards(qint64 until);
    QList<StudyReview> reviews(const StudyCardKey& key);

    // Grades a card at `now`: the scheduler's new state, the due time and the review log line are written in one
    // transaction, so a failure or a crash loses at most this grade. Returns the stored card.
    StudyCardRecord grade(const StudyCardKey& key, StudyGrade grade, qint64 now);
    // What grading would schedule, without writing anything.
    static StudyCardRecord preview(const std::optional<StudyCardRecord>& current, const StudyCardKey& key,
                                   StudyGrade grade, qint64 now);

    // New cards first answered at or after `since`.
    int newCardsSince(qint64 since);
    int dailyNewCards();
    // 0..9999; anything else is InvalidArgumentError.
    void setDailyNewCards(int count);

private:
    void _open();
    void _create();
    bool _isEmptyDatabase();
    bool _looksRight();
    void _setAside();

    QString root_, path_, notice_;
    SqliteDb db_;
};

// Local calendar days: the start of the day holding `micros`, and the whole days from one time's day to another's.
qint64 studyDayStart(qint64 micros);
int studyDaysBetween(qint64 fromMicros, qint64 toMicros);
qint64 studyAddDays(qint64 dayStartMicros, int days);
