/*
 * Keeps spaced-repetition progress in an SQLite file under the library root: one row per card with
 * its current memory state, plus a log that gains a row for each grade. Constructing the store
 * opens that file, creates it, or sets an unusable one aside and starts afresh, so later calls can
 * count on the expected tables. Grading reads the card, has the scheduler work out the next state,
 * and writes card and log in one transaction. Times are microseconds since the epoch, while
 * intervals are counted in local calendar days, so both sides of any comparison must use the same
 * unit.
 */
#include "quiz/study_store.h"

#include "core/clock.h"
#include "core/file_ops.h"
#include "core/platform_files.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QTimeZone>

namespace {

// Frozen: the row that tells a study file from any other SQLite file.
const QString FormatKey = QStringLiteral("format");
// Compared exactly when a file is opened; with another value here, existing study files would fail
// the check and be set aside.
const QString FormatValue = QStringLiteral("study-history");
// Frozen: stored study files carry this settings row.
const QString DailyNewKey = QStringLiteral("daily_new_cards");
// Frozen: the suffix of a set-aside file, followed by the local time.
const QString SetAsideSuffix = QStringLiteral(".damaged-");

// Turns the relearning delay in minutes into the microseconds used by due_at.
constexpr qint64 MicrosPerMinute = 60'000'000;

// The cards table holds the present state and reviews the history behind it. The key (entry_id,
// kind) allows one row per card and is the conflict target of the upsert in grade(). A changed
// column must also be changed in the SELECT lists, in cardFrom() and in the column check of
// _looksRight().
const char* const Schema = R"sql(
CREATE TABLE study_info(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE cards(
    entry_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    stability REAL NOT NULL,
    difficulty REAL NOT NULL,
    due_at INTEGER NOT NULL,
    last_review_at INTEGER NOT NULL,
    first_review_at INTEGER NOT NULL,
    reviews INTEGER NOT NULL,
    lapses INTEGER NOT NULL,
    last_grade INTEGER NOT NULL,
    PRIMARY KEY(entry_id, kind)) WITHOUT ROWID;
CREATE INDEX cards_due ON cards(due_at);
CREATE INDEX cards_first_review ON cards(first_review_at);
CREATE TABLE reviews(
    id INTEGER PRIMARY KEY,
    entry_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    grade INTEGER NOT NULL,
    reviewed_at INTEGER NOT NULL,
    elapsed_days REAL NOT NULL,
    stability REAL NOT NULL,
    difficulty REAL NOT NULL,
    due_at INTEGER NOT NULL);
CREATE INDEX reviews_card ON reviews(entry_id, kind);
)sql";

// The range is tested on the 64-bit value before the cast, so a large number cannot wrap into a
// valid grade. Anything outside 1 to 4, such as 0 or 7, reads as again.
StudyGrade gradeFrom(qint64 value)
{
    return value >= 1 && value <= 4 ? StudyGrade(value) : StudyGrade::again;
}

// Reads columns by position, so each SELECT that feeds it must list the ten columns in this same
// order.
StudyCardRecord cardFrom(const SqliteStatement& row)
{
    StudyCardRecord card;
    card.key = {row.text(0), row.text(1)};
    card.state = {row.real(2), row.real(3)};
    card.dueAt = row.int64(4);
    card.lastReviewAt = row.int64(5);
    card.firstReviewAt = row.int64(6);
    card.reviews = int(row.int64(7));
    card.lapses = int(row.int64(8));
    card.lastGrade = gradeFrom(row.int64(9));
    return card;
}

// Qt works in milliseconds here, so the last three digits of the microseconds are dropped.
QDateTime localTime(qint64 micros)
{
    return QDateTime::fromMSecsSinceEpoch(micros / 1000, QTimeZone::systemTimeZone());
}

} // namespace

// Hashes both fields because one entry can have several kinds of card, each with its own key.
size_t qHash(const StudyCardKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.entryId, key.kind);
}

// Asks Qt for the first moment of the local day instead of assuming 00:00, which some time zones
// skip when the clocks change.
qint64 studyDayStart(qint64 micros)
{
    return localTime(micros).date().startOfDay(QTimeZone::systemTimeZone()).toMSecsSinceEpoch() * 1000;
}

// Counts date changes, not spans of 24 hours: 23:50 to 00:10 the next day is 1, and 08:00 to 22:00
// on one day is 0. The result is negative when the second time falls on an earlier day.
int studyDaysBetween(qint64 fromMicros, qint64 toMicros)
{
    return int(localTime(fromMicros).date().daysTo(localTime(toMicros).date()));
}

// Steps through the calendar instead of adding 24 hours per day, since a day with a clock change
// lasts 23 or 25 hours and the result would drift off the day's start.
qint64 studyAddDays(qint64 dayStartMicros, int days)
{
    return localTime(dayStartMicros).date().addDays(days).startOfDay(QTimeZone::systemTimeZone()).toMSecsSinceEpoch() *
           1000;
}

StudyStore::StudyStore(const QString& libraryRoot)
    : root_(libraryRoot), path_(QDir(libraryRoot).filePath(StudyFileName))
{
    _open();
}

StudyStore::~StudyStore() = default;

// An absent file is created and a sound one is kept open. A failed check, an SQLite error other
// than a lock, or a path that is not a file leads to the set-aside steps at the end.
void StudyStore::_open()
{
    const EntryType type = entryTypeOr(path_, EntryType::Other);
    if (type == EntryType::Absent) {
        _create();
        return;
    }
    if (type == EntryType::File) {
        try {
            db_.open(path_, SqliteDb::Mode::ReadWrite);
            // Set before the first query, so that a brief lock held by another program is waited
            // out instead of reported at once.
            sqlite3_busy_timeout(db_.handle(), BusyTimeoutMs);
            if (_isEmptyDatabase()) {
                // Left by a creation that never committed: nothing in it to keep.
                db_.close();
                _create();
                return;
            }
            if (_looksRight())
                return;
        } catch (const SqliteError& error) {
            // SQLite keeps the primary code in the low byte of an extended one: 517
            // (SQLITE_BUSY_SNAPSHOT) & 0xff gives 5, SQLITE_BUSY.
            const int primary = error.code() & 0xff;
            // A lock is another program at work, not damage: leave its file alone.
            if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
                db_.close();
                throw StateError(QStringLiteral("The study history is in use by another program. Close it and "
                                                "open the study page again."));
            }
        }
    }
    // The connection must be closed before the rename: Windows can refuse to move an open file,
    // and elsewhere the handle would follow the moved one.
    db_.close();
    _setAside();
    _create();
}

// SQLite accepts a zero-length file as a valid database with version 0 and no schema entries. Both
// are required, so a file with a version but no tables goes on to _looksRight() instead.
bool StudyStore::_isEmptyDatabase()
{
    SqliteStatement count = db_.prepare("SELECT count(*) FROM sqlite_master");
    return db_.userVersion() == 0 && count.step() && count.int64(0) == 0;
}

bool StudyStore::_looksRight()
{
    // Older and newer versions are both refused; there is no migration step here, so raising
    // SchemaVersion sends existing files to _setAside().
    if (db_.userVersion() != SchemaVersion)
        return false;
    {
        // quick_check gives the single row "ok" for a sound file and otherwise rows describing the
        // problems, so the first row decides.
        SqliteStatement check = db_.prepare("PRAGMA quick_check");
        if (!check.step() || check.text(0) != QStringLiteral("ok"))
            return false;
    }
    SqliteStatement format = db_.prepare("SELECT value FROM study_info WHERE key = ?1");
    format.bind(1, FormatKey);
    if (!format.step() || format.text(0) != FormatValue)
        return false;
    // Reading one row of each table proves the columns this version uses are all there.
    db_.prepare("SELECT entry_id, kind, stability, difficulty, due_at, last_review_at, first_review_at, reviews, "
                "lapses, last_grade FROM cards LIMIT 1")
        .step();
    // The results of step() are ignored because an empty table is fine; a missing table or column
    // shows up as an SQL error, which _open() handles.
    db_.prepare("SELECT id, entry_id, kind, grade, reviewed_at, elapsed_days, stability, difficulty, due_at "
                "FROM reviews LIMIT 1")
        .step();
    return true;
}

void StudyStore::_setAside()
{
    const QString stamp = localTime(nowMicros()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path_ + SetAsideSuffix + stamp;
    // Two files set aside within the same second would share a stamp, so the later ones get -2, -3
    // and so on. A path whose type cannot be told counts as taken.
    for (int n = 2; entryTypeOr(target, EntryType::Other) != EntryType::Absent; ++n)
        target = path_ + SetAsideSuffix + stamp + QStringLiteral("-%1").arg(n);
    // A journal belongs to its database: it moves with it, or a later open would replay it into the new file.
    for (const QString& suffix : {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (entryTypeOr(path_ + suffix, EntryType::Other) != EntryType::Absent)
            FileOps::renamePath(path_ + suffix, target + suffix);
    FileOps::renamePath(path_, target);
    FileOps::flushDirectory(root_);
    notice_ = QStringLiteral("The study history could not be read and was set aside as %1. A new history was "
                             "started; your library is unchanged.")
                  .arg(QDir(root_).relativeFilePath(target));
}

// If the transaction fails, the file left behind has no tables and version 0, which
// _isEmptyDatabase() recognises at the next opening.
void StudyStore::_create()
{
    db_.open(path_, SqliteDb::Mode::ReadWriteCreate);
    sqlite3_busy_timeout(db_.handle(), BusyTimeoutMs);
    // The schema, its version and the format row appear together or not at all.
    db_.transaction([&] {
        db_.exec(Schema);
        SqliteStatement info = db_.prepare("INSERT INTO study_info(key, value) VALUES (?1, ?2)");
        info.bind(1, FormatKey).bind(2, FormatValue).run();
        db_.setUserVersion(SchemaVersion);
    });
}

std::optional<StudyCardRecord> StudyStore::card(const StudyCardKey& key)
{
    SqliteStatement select = db_.prepare("SELECT entry_id, kind, stability, difficulty, due_at, last_review_at, "
                                         "first_review_at, reviews, lapses, last_grade FROM cards "
                                         "WHERE entry_id = ?1 AND kind = ?2");
    select.bind(1, key.entryId).bind(2, key.kind);
    if (!select.step())
        return std::nullopt;
    return cardFrom(select);
}

QList<StudyCardRecord> StudyStore::allCards()
{
    QList<StudyCardRecord> out;
    SqliteStatement select = db_.prepare("SELECT entry_id, kind, stability, difficulty, due_at, last_review_at, "
                                         "first_review_at, reviews, lapses, last_grade FROM cards");
    while (select.step())
        out.append(cardFrom(select));
    return out;
}

// The limit is inclusive and the longest overdue card comes first.
QList<StudyCardRecord> StudyStore::dueCards(qint64 until)
{
    QList<StudyCardRecord> out;
    SqliteStatement select = db_.prepare("SELECT entry_id, kind, stability, difficulty, due_at, last_review_at, "
                                         "first_review_at, reviews, lapses, last_grade FROM cards "
                                         "WHERE due_at <= ?1 ORDER BY due_at");
    select.bind(1, until);
    while (select.step())
        out.append(cardFrom(select));
    return out;
}

// Sorted by id, which follows the order of insertion, so the oldest grade comes first even if the
// clock was set back. A card that was never graded gives an empty list.
QList<StudyReview> StudyStore::reviews(const StudyCardKey& key)
{
    QList<StudyReview> out;
    SqliteStatement select = db_.prepare("SELECT grade, reviewed_at, elapsed_days, stability, difficulty, due_at "
                                         "FROM reviews WHERE entry_id = ?1 AND kind = ?2 ORDER BY id");
    select.bind(1, key.entryId).bind(2, key.kind);
    while (select.step())
        out.append({key,
                    gradeFrom(select.int64(0)),
                    select.int64(1),
                    select.real(2),
                    {select.real(3), select.real(4)},
                    select.int64(5)});
    return out;
}

// Works out the record a grade would lead to without writing it; grade() stores this same result.
// An empty `current` means a card that has never been graded.
StudyCardRecord StudyStore::preview(const std::optional<StudyCardRecord>& current, const StudyCardKey& key,
                                    StudyGrade grade, qint64 now)
{
    StudyCardRecord next;
    next.key = key;
    // Clamped at 0, so a clock set back to an earlier day does not give the scheduler a negative
    // interval.
    const double elapsed = current ? std::max(0, studyDaysBetween(current->lastReviewAt, now)) : 0;
    const ScheduledReview scheduled =
        FsrsScheduler::review(current ? std::optional<MemoryState>(current->state) : std::nullopt, elapsed, grade);
    next.state = scheduled.state;
    next.lastReviewAt = now;
    next.firstReviewAt = current ? current->firstReviewAt : now;
    next.reviews = (current ? current->reviews : 0) + 1;
    // Again on a first review is not a lapse, as nothing had been learned yet. A card with 3
    // reviews and 1 lapse goes to 4 and 2 on Again, but to 4 and 1 on Good.
    next.lapses = (current ? current->lapses : 0) + (current && grade == StudyGrade::again ? 1 : 0);
    next.lastGrade = grade;
    // Again is relearned in the same sitting; other grades fall due at the start of the scheduled day.
    next.dueAt = grade == StudyGrade::again ? now + RelearnMinutes * MicrosPerMinute
                                            : studyAddDays(studyDayStart(now), scheduled.intervalDays);
    return next;
}

// Reading the current card inside the transaction ties the new state to the row it replaces, and a
// failure leaves neither a changed card without its log row nor the reverse.
StudyCardRecord StudyStore::grade(const StudyCardKey& key, StudyGrade grade, qint64 now)
{
    StudyCardRecord next;
    db_.transaction([&] {
        const std::optional<StudyCardRecord> current = card(key);
        next = preview(current, key, grade, now);
        // The same formula as in preview(), repeated because the record does not carry the value;
        // the two must stay alike for the log to show what the scheduler was given.
        const double elapsed = current ? std::max(0, studyDaysBetween(current->lastReviewAt, now)) : 0;
        // The update part leaves out first_review_at, so the time of the first grade stays fixed
        // and newCardsSince() counts a card once, however often it is graded.
        SqliteStatement upsert = db_.prepare(
            "INSERT INTO cards(entry_id, kind, stability, difficulty, due_at, last_review_at, first_review_at, "
            "reviews, lapses, last_grade) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
            "ON CONFLICT(entry_id, kind) DO UPDATE SET stability = excluded.stability, "
            "difficulty = excluded.difficulty, due_at = excluded.due_at, last_review_at = excluded.last_review_at, "
            "reviews = excluded.reviews, lapses = excluded.lapses, last_grade = excluded.last_grade");
        upsert.bind(1, key.entryId)
            .bind(2, key.kind)
            .bindReal(3, next.state.stability)
            .bindReal(4, next.state.difficulty)
            .bind(5, next.dueAt)
            .bind(6, next.lastReviewAt)
            .bind(7, next.firstReviewAt)
            .bind(8, next.reviews)
            .bind(9, next.lapses)
            .bind(10, int(grade))
            .run();
        SqliteStatement log = db_.prepare("INSERT INTO reviews(entry_id, kind, grade, reviewed_at, elapsed_days, "
                                          "stability, difficulty, due_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        log.bind(1, key.entryId)
            .bind(2, key.kind)
            .bind(3, int(grade))
            .bind(4, now)
            .bindReal(5, elapsed)
            .bindReal(6, next.state.stability)
            .bindReal(7, next.state.difficulty)
            .bind(8, next.dueAt)
            .run();
    });
    return next;
}

// Counts cards whose first grade falls at or after `since`; with the start of a day, that is the
// number of new cards begun from that day on.
int StudyStore::newCardsSince(qint64 since)
{
    SqliteStatement count = db_.prepare("SELECT count(*) FROM cards WHERE first_review_at >= ?1");
    count.bind(1, since);
    return count.step() ? int(count.int64(0)) : 0;
}

// The value is stored as text. A missing row, text that is not a number, or a number outside 0 to
// 9999 gives the default, while 0 is valid and is returned as it is.
int StudyStore::dailyNewCards()
{
    SqliteStatement select = db_.prepare("SELECT value FROM study_info WHERE key = ?1");
    select.bind(1, DailyNewKey);
    if (!select.step())
        return DefaultDailyNewCards;
    bool ok = false;
    const int value = select.text(0).toInt(&ok);
    return ok && value >= 0 && value <= 9999 ? value : DefaultDailyNewCards;
}

void StudyStore::setDailyNewCards(int count)
{
    // The same range as in dailyNewCards(); a wider one here would store values that the reader
    // then replaces with the default.
    if (count < 0 || count > 9999)
        throw InvalidArgumentError(QStringLiteral("count"), QString::number(count),
                                   QStringLiteral("The daily number of new cards must lie between 0 and 9999."));
    SqliteStatement upsert = db_.prepare("INSERT INTO study_info(key, value) VALUES (?1, ?2) "
                                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    upsert.bind(1, DailyNewKey).bind(2, QString::number(count)).run();
}
