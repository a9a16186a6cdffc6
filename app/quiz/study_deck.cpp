/*
 * Turns the library's entries and photographs into study cards, and stored card records into a
 * session queue and progress figures. The library's constructor indexes the entries, attaches the
 * photographs and then works out which cards each entry gives. From there on an entry is addressed
 * by its position in the entry list, which the hashes and the list of card kinds share. Planning
 * and progress match the records to those positions, and a question is built from a card key when
 * it is asked. The random generator is passed in by the caller.
 */
#include "quiz/study_deck.h"

#include "storage/entry_types.h"
#include "storage/nc_cpp_batches.h"

#include <QSet>
#include <algorithm>
#include <vector>

namespace {

// Catalogue field holding the family.
constexpr int FamilyField = 3;

// Comparison form of a name: outer spaces go, inner runs of whitespace become one space, and case
// is folded, so " Acer  Rubrum" and "acer rubrum" compare equal.
QString fold(const QString& text)
{
    return text.simplified().toCaseFolded();
}

QString genusOf(const QString& latin)
{
    QString name = latin.simplified();
    // "× Chitalpa" and "x Chitalpa" name the genus Chitalpa.
    if (name.startsWith(QChar(0x00D7)))
        name = name.mid(1).trimmed();
    else if (name.startsWith(QStringLiteral("x "), Qt::CaseInsensitive))
        name = name.mid(2);
    // The first word is the genus: "Acer rubrum" gives "acer". A name that is only the hybrid sign
    // gives an empty string, which the constructor leaves out of the genus index.
    return name.section(QLatin1Char(' '), 0, 0).toCaseFolded();
}

// Puts the entry kind in front of the value, so the same genus or name under two entry kinds gets
// two separate keys. Folded text holds no line break, so the separator cannot occur inside it.
QString keyed(const QString& kind, const QString& value)
{
    return kind + QLatin1Char('\n') + value;
}

template <typename T> void shuffle(QList<T>& list, QRandomGenerator& random)
{
    // Fisher-Yates from the end. The bound is exclusive, so i + 1 lets an element stay in place;
    // with three elements the draws are from 0–2, then 0–1. The signed index makes an empty list
    // start at -1 and skip the loop.
    for (qsizetype i = list.size() - 1; i > 0; --i)
        list.swapItemsAt(i, qsizetype(random.bounded(quint32(i + 1))));
}

QString photoLabel(const QString& entryKind, const QString& category)
{
    // A category without a label for this entry kind falls back to its own key. Lower case suits
    // the middle of the prompt's sentence.
    return EntryTypes::photoLabels(entryKind).value(category, category).toLower();
}

} // namespace

StudyLibrary::StudyLibrary(const QList<Plant>& plants, const QList<Photo>& photos)
{
    // Folded scientific name to course section. When a name is listed twice, the later slot's
    // section replaces the earlier one.
    QHash<QString, QString> batchOf;
    for (const NcCppEntry& slot : NcCppBatches::entries())
        batchOf.insert(fold(slot.scientificName), slot.section);

    for (const Plant& plant : plants) {
        // When an id occurs twice the first entry wins; a second one would leave two positions for
        // one id.
        if (plant.deleted || plant.latin.trimmed().isEmpty() || byId_.contains(plant.id))
            continue;
        Entry entry;
        entry.id = plant.id;
        entry.entryKind = EntryTypes::kind(plant);
        entry.latin = plant.latin.trimmed();
        entry.common = plant.common.trimmed();
        entry.genusKey = genusOf(entry.latin);
        entry.familyKey = fold(plant.field(FamilyField));
        // The course list is matched for plants alone, so entries of other kinds keep an empty
        // batch and stay out of byBatch_.
        if (entry.entryKind == EntryTypes::Plant)
            entry.batch = batchOf.value(fold(entry.latin));
        // Taken before the append below, so it is the position the entry is about to get. The
        // hashes store this number, so entries_ must not be reordered or shortened afterwards.
        const int index = int(entries_.size());
        byId_.insert(entry.id, index);
        // This index uses the bare kind as its key, unlike the genus, family and batch indexes,
        // which go through keyed().
        byKind_[entry.entryKind].append(index);
        if (!entry.genusKey.isEmpty())
            byGenus_[keyed(entry.entryKind, entry.genusKey)].append(index);
        if (!entry.familyKey.isEmpty())
            byFamily_[keyed(entry.entryKind, entry.familyKey)].append(index);
        if (!entry.batch.isEmpty())
            byBatch_[keyed(entry.entryKind, entry.batch)].append(index);
        // These counts tell shared names from unique ones. They are complete only after the last
        // entry, so _kindsOf must not run inside this loop.
        ++latinCount_[keyed(entry.entryKind, fold(entry.latin))];
        if (!entry.common.isEmpty())
            ++commonCount_[keyed(entry.entryKind, fold(entry.common))];
        entries_.append(std::move(entry));
    }
    // Photographs are grouped here first, one hash per entry position, because they may arrive
    // with entries and categories mixed.
    std::vector<QHash<QString, QList<Photo>>> gathered(size_t(entries_.size()));
    for (const Photo& photo : photos) {
        const int index = indexOf(photo.plantId);
        if (index >= 0 && PhotoCategories::isValid(photo.category))
            gathered[size_t(index)][photo.category].append(photo);
    }
    // Categories in their fixed order, whatever order the photographs came in.
    for (int index = 0; index < entries_.size(); ++index)
        for (const QString& category : PhotoCategories::all())
            if (gathered[size_t(index)].contains(category))
                entries_[index].photos.insert(category, gathered[size_t(index)].value(category));
    // Runs last because _kindsOf reads the name counts, the kind index and the photographs.
    // Appending in entry order keeps kinds_[i] in step with entries_[i].
    kinds_.reserve(entries_.size());
    for (int index = 0; index < entries_.size(); ++index)
        kinds_.append(_kindsOf(index));
}

QStringList StudyLibrary::_kindsOf(int index) const
{
    const Entry& e = entries_[index];
    const int siblings = int(byKind_.value(e.entryKind).size());
    QStringList kinds;
    // A name shared within the kind would make the question ambiguous; a lone entry has no wrong choice.
    if (siblings < 2)
        return kinds;
    // A Latin card shows the common name, so it is the common name that must be unique. If two
    // entries of a kind are both called "sage", neither gets this card, yet both may still get a
    // common-name card.
    if (!e.common.isEmpty() && commonCount_.value(keyed(e.entryKind, fold(e.common))) == 1)
        kinds.append(StudyCardKinds::Latin);
    if (!e.common.isEmpty() && latinCount_.value(keyed(e.entryKind, fold(e.latin))) == 1)
        kinds.append(StudyCardKinds::Common);
    // A photo card is answered with the Latin name, so that name must be unique. Categories
    // without photographs have no key in the map and give no card.
    if (latinCount_.value(keyed(e.entryKind, fold(e.latin))) == 1)
        for (const QString& category : e.photos.keys())
            kinds.append(StudyCardKinds::PhotoPrefix + category);
    return kinds;
}

bool StudyLibrary::inScope(int index, const QString& cardKind, const StudyScope& scope) const
{
    // A batch scope takes in whatever card an entry of that batch gives. A category scope matches
    // the whole card kind, so it leaves out the Latin and common-name cards.
    switch (scope.kind) {
    case StudyScopeKind::all: return true;
    case StudyScopeKind::batch: return entries_[index].batch == scope.value;
    case StudyScopeKind::category: return cardKind == StudyCardKinds::PhotoPrefix + scope.value;
    }
    return false;
}

QStringList StudyLibrary::batches() const
{
    // Walking the course list rather than the hash gives a stable order, as a hash has none of its
    // own.
    QStringList out;
    for (const NcCppEntry& slot : NcCppBatches::entries())
        if (!out.contains(slot.section) && byBatch_.contains(keyed(EntryTypes::Plant, slot.section)))
            out.append(slot.section);
    return out;
}

QStringList StudyLibrary::wrongChoices(int index, bool latin, QRandomGenerator& random) const
{
    const Entry& e = entries_[index];
    auto valueOf = [&](int i) { return latin ? entries_[i].latin : entries_[i].common; };
    // Starts with the right answer, so a choice differing from it only in case or spacing is
    // refused. Later additions keep the wrong choices distinct from one another in the same way.
    QSet<QString> seen{fold(valueOf(index))};
    QStringList out;
    auto offer = [&](int i) {
        const QString value = valueOf(i);
        if (i == index || value.isEmpty())
            return;
        const QString key = fold(value);
        if (seen.contains(key))
            return;
        seen.insert(key);
        out.append(value);
    };
    const QList<int> noTier;
    // The lookups can be dereferenced unchecked: the constructor put this entry itself into the
    // list of each key that is not empty. The pointers refer into the hashes and are used only
    // within this call.
    const std::array<const QList<int>*, 3> tiers = {
        e.genusKey.isEmpty() ? &noTier : &byGenus_.find(keyed(e.entryKind, e.genusKey)).value(),
        e.familyKey.isEmpty() ? &noTier : &byFamily_.find(keyed(e.entryKind, e.familyKey)).value(),
        e.batch.isEmpty() ? &noTier : &byBatch_.find(keyed(e.entryKind, e.batch)).value()};
    for (const QList<int>* tier : tiers) {
        // Shuffles a copy, as the index is shared and const.
        QList<int> order = *tier;
        shuffle(order, random);
        for (int i : order) {
            if (out.size() == 3)
                return out;
            offer(i);
        }
    }
    // The rest of the kind: a few random draws find choices in a large library without shuffling all of it,
    // then a walk from a random start settles small or repetitive ones.
    const QList<int>& all = byKind_.find(e.entryKind).value();
    for (int tries = 0; tries < 24 && out.size() < 3; ++tries)
        offer(all[qsizetype(random.bounded(quint32(all.size())))]);
    // Wraps round the end: with five entries and a start of 3 the order is 3, 4, 0, 1, 2. Visiting
    // each entry once finds any distinct name the draws missed; fewer than three choices come back
    // if the kind has no more.
    const qsizetype start = qsizetype(random.bounded(quint32(all.size())));
    for (qsizetype k = 0; k < all.size() && out.size() < 3; ++k)
        offer(all[(start + k) % all.size()]);
    return out;
}

std::optional<StudyQuestion> StudyLibrary::question(const StudyCardKey& key, bool typed, QRandomGenerator& random) const
{
    // Checks the key against the library as it is now, since a stored card can outlive its entry,
    // its photograph or the uniqueness of its name.
    const int index = indexOf(key.entryId);
    if (index < 0 || !cardKinds(index).contains(key.kind))
        return std::nullopt;
    const Entry& e = entries_[index];
    StudyQuestion q;
    q.key = key;
    const bool plant = e.entryKind == EntryTypes::Plant;
    if (key.kind == StudyCardKinds::Latin) {
        q.latinAnswer = true;
        q.answer = e.latin;
        q.prompt = typed ? QStringLiteral("Type the Latin name of ") + e.common + QStringLiteral(".")
                         : QStringLiteral("Which Latin name matches ") + e.common + QStringLiteral("?");
    } else if (key.kind == StudyCardKinds::Common) {
        q.answer = e.common;
        q.prompt = QStringLiteral("Which common name is recorded for ") + e.latin + QStringLiteral("?");
    } else {
        const QString category = key.kind.mid(StudyCardKinds::PhotoPrefix.size());
        const QList<Photo> photos = e.photos.value(category);
        // The list cannot be empty: the card kind was accepted above, and a category is listed
        // only when at least one photograph was gathered for it.
        q.photo = photos[qsizetype(random.bounded(quint32(photos.size())))];
        q.latinAnswer = true;
        q.answer = e.latin;
        q.prompt = QStringLiteral("Identify this %1 from its %2.")
                       .arg(plant ? QStringLiteral("plant") : e.entryKind.toLower(), photoLabel(e.entryKind, category));
    }
    // Leaving the choices empty is how the page learns that the answer is to be typed. A
    // common-name card gets choices even when typing is on.
    if (!(typed && q.latinAnswer)) {
        q.choices = wrongChoices(index, q.latinAnswer, random);
        if (q.choices.isEmpty())
            return std::nullopt;
        q.choices.append(q.answer);
        shuffle(q.choices, random);
    }
    return q;
}

StudySessionPlan planStudySession(const StudyLibrary& library, const StudyScope& scope,
                                  const QList<StudyCardRecord>& records, int newToday, int dailyNewCards, qint64 now)
{
    StudySessionPlan plan;
    // Which of each entry's card kinds are stored, one bit per kind in asking order: cheaper than a set of keys.
    std::vector<quint32> stored(size_t(library.entries().size()), 0);
    for (const StudyCardRecord& record : records) {
        const int index = library.indexOf(record.key.entryId);
        if (index < 0)
            continue; // suspended: the entry is deleted
        const int position = int(library.cardKinds(index).indexOf(record.key.kind));
        if (position < 0)
            continue; // suspended: the card cannot be asked now (its photograph is gone)
        // Positions 0 and 2 stored give the mask 101 in binary, which is 5.
        if (position < 32)
            stored[size_t(index)] |= quint32(1) << position;
        if (!library.inScope(index, record.key.kind, scope))
            continue;
        if (record.dueAt <= now)
            plan.cards.append({record.key, record});
        else if (!plan.nextDueAt || record.dueAt < *plan.nextDueAt)
            plan.nextDueAt = record.dueAt;
    }
    // Every item still has a record here, because the new cards are appended later; the comparison
    // relies on that. Records due at the same moment keep the order they were passed in.
    std::stable_sort(plan.cards.begin(), plan.cards.end(), [](const StudyQueueItem& a, const StudyQueueItem& b) {
        return a.record->dueAt < b.record->dueAt;
    });
    plan.dueCount = int(plan.cards.size());

    // With 20 cards a day and 5 already begun, 15 are left. If the limit is lowered to 3 after 5,
    // the result is held at 0.
    const int quota = std::max(0, dailyNewCards - newToday);
    for (int index = 0; index < library.entries().size() && plan.newCount < quota; ++index) {
        const QStringList& kinds = library.cardKinds(index);
        for (int position = 0; position < kinds.size() && plan.newCount < quota; ++position) {
            const bool known = position < 32 ? (stored[size_t(index)] >> position) & 1 : false;
            if (!known && library.inScope(index, kinds[position], scope)) {
                plan.cards.append({{library.entries()[index].id, kinds[position]}, std::nullopt});
                ++plan.newCount;
            }
        }
    }
    return plan;
}

StudyProgress studyProgress(const StudyLibrary& library, const StudyScope& scope, const QList<StudyCardRecord>& records,
                            qint64 now)
{
    StudyProgress progress;
    // Points into the caller's list, which must stay unchanged while the hash is in use. Records
    // are entered before the scope test, so the batch figures below do not depend on the chosen
    // scope.
    QHash<StudyCardKey, const StudyCardRecord*> byKey;
    byKey.reserve(records.size());
    const qint64 today = studyDayStart(now);
    for (const StudyCardRecord& record : records) {
        byKey.insert(record.key, &record);
        const int index = library.indexOf(record.key.entryId);
        if (index < 0 || !library.inScope(index, record.key.kind, scope) ||
            !library.cardKinds(index).contains(record.key.kind))
            continue;
        // Overdue cards and those due later today share day 0. Day 13 is the last one counted; a
        // card 14 or more days ahead is dropped.
        const int day = record.dueAt <= now ? 0 : std::max(0, studyDaysBetween(today, record.dueAt));
        if (day < StudyProgress::Days)
            ++progress.duePerDay[size_t(day)];
    }
    for (const QString& batch : library.batches()) {
        StudyProgress::BatchShare share{batch, 0, 0};
        for (int index = 0; index < library.entries().size(); ++index) {
            if (library.entries()[index].batch != batch)
                continue;
            const QStringList kinds = library.cardKinds(index);
            // An entry that gives no cards cannot be learned, so it is left out of the total as
            // well.
            if (kinds.isEmpty())
                continue;
            ++share.total;
            // One missing record or one last grade of Again is enough to make the plant count as
            // not learned.
            const bool learned = std::all_of(kinds.begin(), kinds.end(), [&](const QString& kind) {
                const StudyCardRecord* record = byKey.value({library.entries()[index].id, kind});
                return record && record->lastGrade != StudyGrade::again;
            });
            share.learned += learned ? 1 : 0;
        }
        progress.batches.append(share);
    }
    return progress;
}
