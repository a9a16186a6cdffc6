#pragma once
#include "quiz/study_store.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// What one study session covers: every live entry, the entries of one course batch (a section of the course
// list), or the photographs of one photo category.
enum class StudyScopeKind { all, batch, category };
struct StudyScope {
    StudyScopeKind kind = StudyScopeKind::all;
    QString value; // the batch's section name or the category key
};

// Card kinds as stored (frozen names).
namespace StudyCardKinds {
inline const QString Latin = QStringLiteral("latin");
inline const QString Common = QStringLiteral("common");
inline const QString PhotoPrefix = QStringLiteral("photo:");
} // namespace StudyCardKinds

// One card as the screen asks it. `choices` holds the answer and up to three wrong choices in random order;
// it is empty when the card asks for a typed answer.
struct StudyQuestion {
    StudyCardKey key;
    QString prompt;
    QString answer;
    QStringList choices;
    std::optional<Photo> photo;
    bool latinAnswer = false; // the answer is a Latin name, so it may be typed
};

// The live entries and their usable photographs, indexed for cards and for choices. Built once per study
// page; nothing is read or written.
class StudyLibrary {
public:
    struct Entry {
        QString id, entryKind, latin, common;
        QString genusKey, familyKey, batch; // empty where not known
        OrderedMap<QList<Photo>> photos;    // category → photographs whose file exists, in the given order
    };

    // `plants` are the library's entries (deleted ones are left out here); `photos` the photographs whose
    // files exist. Entries without a Latin name give no cards.
    StudyLibrary(const QList<Plant>& plants, const QList<Photo>& photos);

    const QList<Entry>& entries() const { return entries_; }
    int indexOf(const QString& entryId) const { return byId_.value(entryId, -1); }
    // The card kinds entry `index` gives now, in asking order (worked out once, when the library is built).
    const QStringList& cardKinds(int index) const { return kinds_[index]; }
    bool inScope(int index, const QString& cardKind, const StudyScope& scope) const;
    // The course batches that hold at least one entry, in course order.
    QStringList batches() const;

    // Up to three wrong choices for entry `index`'s Latin (or common) name, never from another entry kind:
    // same genus first, then same family, then same course batch, then any; each tier in random order.
    QStringList wrongChoices(int index, bool latin, QRandomGenerator& random) const;
    // The card as shown; choices are drawn unless `typed` (Latin answers only).
    std::optional<StudyQuestion> question(const StudyCardKey& key, bool typed, QRandomGenerator& random) const;

private:
    QStringList _kindsOf(int index) const;

    QList<Entry> entries_;
    QList<QStringList> kinds_;
    QHash<QString, int> byId_;
    QHash<QString, QList<int>> byGenus_, byFamily_, byBatch_, byKind_; // keyed by entry kind + "\n" + value
    QHash<QString, int> commonCount_, latinCount_;                     // entry kind + "\n" + folded name
};

// One card waiting in a session: stored cards carry their record, new ones none.
struct StudyQueueItem {
    StudyCardKey key;
    std::optional<StudyCardRecord> record;
};

struct StudySessionPlan {
    QList<StudyQueueItem> cards; // due cards (most overdue first), then new cards
    int dueCount = 0;
    int newCount = 0;
    // When nothing is due: when the next stored card of the scope falls due; empty when none is stored.
    std::optional<qint64> nextDueAt;
};

// Builds a session at `now`: the stored cards of live entries in scope that are due, then up to
// `dailyNewCards - newToday` cards never answered. Cards of deleted entries (or whose photo is gone) are
// suspended: skipped, kept in the store, and back once the entry is restored.
StudySessionPlan planStudySession(const StudyLibrary& library, const StudyScope& scope,
                                  const QList<StudyCardRecord>& records, int newToday, int dailyNewCards, qint64 now);

// The picture of progress for a scope: cards due on each of the next 14 days (overdue ones count today), and per
// course batch how many of its plants are learned (every card answered and its last grade not Again).
struct StudyProgress {
    static constexpr int Days = 14;
    std::array<int, Days> duePerDay{};
    struct BatchShare {
        QString batch;
        int learned = 0;
        int total = 0;
    };
    QList<BatchShare> batches;
};
StudyProgress studyProgress(const StudyLibrary& library, const StudyScope& scope, const QList<StudyCardRecord>& records,
                            qint64 now);
