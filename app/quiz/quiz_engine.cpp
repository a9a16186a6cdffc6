#include "quiz/quiz_engine.h"

#include "storage/entry_types.h"

#include <QHash>
#include <QSet>
#include <array>

namespace {

template <typename List> void shuffle(List& list, QRandomGenerator& random)
{
    for (qsizetype i = list.size() - 1; i > 0; --i)
        list.swapItemsAt(i, qsizetype(random.bounded(quint32(i + 1))));
}

// The distinct spellings of one option list (the Latin or the common names of the pool). Built once per quiz so
// that a question's wrong choices are drawn from it directly instead of walking every name again.
struct OptionIndex {
    QStringList forms;         // first trimmed spelling of each lower-cased name, in the order met
    QList<int> counts;         // pool plants carrying each form
    QList<int> keyOfPlant;     // form of each pool plant; -1 when its name is blank
    QHash<QString, int> byKey; // lower-cased name → form

    void reserve(qsizetype n)
    {
        keyOfPlant.reserve(n);
        byKey.reserve(n);
    }

    void append(const QString& text)
    {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            keyOfPlant.append(-1);
            return;
        }
        QString key = trimmed.toLower();
        auto it = byKey.constFind(key);
        if (it == byKey.constEnd()) {
            it = byKey.insert(std::move(key), int(forms.size()));
            forms.append(trimmed);
            counts.append(0);
        }
        ++counts[*it];
        keyOfPlant.append(*it);
    }

    bool isUnique(int plant) const { return keyOfPlant[plant] >= 0 && counts[keyOfPlant[plant]] == 1; }
    // A wrong choice exists for a plant's own name when some other spelling exists.
    bool hasWrongChoiceFor(int plant) const { return keyOfPlant[plant] >= 0 && forms.size() >= 2; }

    // Options that leave choicesFor with the same chances as the whole list would: every other form when
    // they are few, otherwise three distinct forms drawn at random (choicesFor keeps at most three anyway).
    QStringList sampleFor(int plant, QRandomGenerator& random) const
    {
        const int own = keyOfPlant[plant];
        const qsizetype wrongCount = forms.size() - (own >= 0 ? 1 : 0);
        QStringList out;
        if (wrongCount <= 8) {
            for (int i = 0; i < forms.size(); ++i)
                if (i != own)
                    out.append(forms[i]);
            return out;
        }
        std::array<int, 3> taken{-1, -1, -1};
        int count = 0;
        while (count < 3) {
            const int pick = int(random.bounded(quint32(forms.size())));
            if (pick == own || std::find(taken.begin(), taken.begin() + count, pick) != taken.begin() + count)
                continue;
            taken[size_t(count++)] = pick;
            out.append(forms[pick]);
        }
        return out;
    }
};

// A question known to be answerable, made into text only when it is drawn into the quiz.
struct Candidate {
    QuizMode mode;
    int plant;
    int detail; // trait index for traits questions, photo index for pictures questions
};

bool add(QList<QuizQuestion>& questions, const QString& prompt, const QString& answer, const QStringList& options,
         const std::optional<Photo>& photo, QRandomGenerator& random, const QString& promptLatin = QString(),
         bool latinChoices = false)
{
    const QString trimmed = answer.trimmed();
    if (trimmed.isEmpty())
        return false;
    QStringList choices = choicesFor(trimmed, options, random);
    if (choices.isEmpty())
        return false;
    questions.append(QuizQuestion{prompt, trimmed, std::move(choices), photo, promptLatin, latinChoices});
    return true;
}

QStringList recordedAllowed(const Plant& plant, int trait)
{
    QStringList out;
    const QStringList& allowed = Traits::allowed(trait);
    for (const QString& value : plant.traits.at(trait))
        if (allowed.contains(value))
            out.append(value);
    return out;
}

// The same count without building the list, since every plant of a large library passes through here.
int recordedAllowedCount(const Plant& plant, int trait)
{
    const QStringList& allowed = Traits::allowed(trait);
    int count = 0;
    for (const QString& value : plant.traits.at(trait))
        count += allowed.contains(value) ? 1 : 0;
    return count;
}

} // namespace

const QList<QuizMode>& allQuizModes()
{
    static const QList<QuizMode> modes = {QuizMode::latin, QuizMode::common, QuizMode::traits, QuizMode::pictures};
    return modes;
}

QStringList choicesFor(const QString& answer, const QStringList& options, QRandomGenerator& random)
{
    const QString answerKey = answer.toLower();
    QStringList wrong;
    QSet<QString> seen;
    for (const QString& option : options) {
        const QString trimmed = option.trimmed();
        if (trimmed.isEmpty())
            continue;
        QString key = trimmed.toLower();
        if (key == answerKey || seen.contains(key))
            continue;
        seen.insert(std::move(key));
        wrong.append(trimmed);
    }
    shuffle(wrong, random);
    if (wrong.isEmpty())
        return {};
    QStringList choices{answer};
    choices += wrong.mid(0, 3);
    shuffle(choices, random);
    return choices;
}

QList<QuizQuestion> buildQuiz(const QStringList& categories, const QList<QuizMode>& modes, const QList<Photo>& photos,
                              const QList<Plant>& plants)
{
    QRandomGenerator random = QRandomGenerator::securelySeeded();
    return buildQuiz(categories, modes, photos, plants, random);
}

QList<QuizQuestion> buildQuiz(const QStringList& categories, const QList<QuizMode>& modes, const QList<Photo>& photos,
                              const QList<Plant>& plants, QRandomGenerator& random)
{
    QList<const Plant*> pool;
    pool.reserve(plants.size());
    for (const Plant& plant : plants)
        if (!plant.deleted && EntryTypes::isPlant(plant) && !plant.latin.trimmed().isEmpty())
            pool.append(&plant);

    const bool latinMode = modes.contains(QuizMode::latin);
    const bool commonMode = modes.contains(QuizMode::common);
    const bool traitsMode = modes.contains(QuizMode::traits);
    const bool picturesMode = modes.contains(QuizMode::pictures);

    // Latin names serve as choices of Latin and picture questions and decide the uniqueness of common-name
    // questions; common names the other way round. Trait questions need neither.
    OptionIndex latinNames, commonNames;
    if (latinMode || commonMode || picturesMode) {
        latinNames.reserve(pool.size());
        for (const Plant* plant : pool)
            latinNames.append(plant->latin);
    }
    if (latinMode || commonMode) {
        commonNames.reserve(pool.size());
        for (const Plant* plant : pool)
            commonNames.append(plant->common);
    }

    QList<Candidate> candidates;
    for (int i = 0; i < pool.size(); ++i) {
        // A shared common name leaves the Latin question ambiguous, and a shared Latin name the common one.
        if (latinMode && commonNames.isUnique(i) && latinNames.hasWrongChoiceFor(i))
            candidates.append({QuizMode::latin, i, -1});
        if (commonMode && commonNames.keyOfPlant[i] >= 0 && latinNames.isUnique(i) && commonNames.hasWrongChoiceFor(i))
            candidates.append({QuizMode::common, i, -1});
        if (traitsMode) {
            std::array<int, Traits::Count> recorded{};
            std::array<int, Traits::Count> counts{};
            int recordedTraits = 0;
            for (int t = 0; t < Traits::Count; ++t) {
                counts[size_t(t)] = recordedAllowedCount(*pool[i], t);
                if (counts[size_t(t)] > 0)
                    recorded[size_t(recordedTraits++)] = t;
            }
            // The first two traits of a shuffle of the recorded ones.
            for (int k = 0; k < std::min(2, recordedTraits); ++k) {
                std::swap(recorded[size_t(k)], recorded[size_t(k) + random.bounded(quint32(recordedTraits - k))]);
                const int t = recorded[size_t(k)];
                // Only unrecorded values may serve as wrong choices; a fully recorded trait has none.
                if (counts[size_t(t)] < Traits::allowed(t).size())
                    candidates.append({QuizMode::traits, i, t});
            }
        }
    }

    QHash<QString, QString> pictureLabels;
    if (picturesMode && latinNames.forms.size() >= 2) {
        const OrderedMap<QString> labels = EntryTypes::photoLabels(EntryTypes::Plant);
        for (const QString& category : categories)
            pictureLabels.insert(category, labels.value(category, category).toLower());
        QHash<QString, int> byId;
        byId.reserve(pool.size());
        for (int i = 0; i < pool.size(); ++i)
            byId.insert(pool[i]->id, i);
        for (int j = 0; j < photos.size(); ++j) {
            const auto plant = byId.constFind(photos[j].plantId);
            if (plant != byId.constEnd() && pictureLabels.contains(photos[j].category))
                candidates.append({QuizMode::pictures, *plant, j});
        }
    }

    // Drawing candidates one by one at random and keeping the first twenty gives the same quiz as shuffling all
    // questions, without writing out the thousands that would be thrown away.
    QList<QuizQuestion> questions;
    for (qsizetype k = 0; k < candidates.size() && questions.size() < MaxQuizQuestions; ++k) {
        candidates.swapItemsAt(k, k + qsizetype(random.bounded(quint32(candidates.size() - k))));
        const Candidate& c = candidates[k];
        const Plant& plant = *pool[c.plant];
        switch (c.mode) {
        case QuizMode::latin:
            add(questions, QStringLiteral("Which Latin name matches ") + plant.common + QStringLiteral("?"),
                plant.latin, latinNames.sampleFor(c.plant, random), std::nullopt, random, QString(), true);
            break;
        case QuizMode::common:
            add(questions, QStringLiteral("Which common name is recorded for ") + plant.latin + QStringLiteral("?"),
                plant.common, commonNames.sampleFor(c.plant, random), std::nullopt, random, plant.latin);
            break;
        case QuizMode::traits: {
            QStringList correct = recordedAllowed(plant, c.detail);
            shuffle(correct, random);
            QStringList unrecorded;
            for (const QString& value : Traits::allowed(c.detail))
                if (!correct.contains(value))
                    unrecorded.append(value);
            add(questions,
                QStringLiteral("Which ") + Traits::names()[c.detail].toLower() + QStringLiteral(" is recorded for ") +
                    plant.latin + QStringLiteral("?"),
                correct.value(0), unrecorded, std::nullopt, random, plant.latin);
            break;
        }
        case QuizMode::pictures: {
            const Photo& photo = photos[c.detail];
            add(questions,
                QStringLiteral("Identify this plant from its ") + pictureLabels.value(photo.category) +
                    QStringLiteral("."),
                plant.latin, latinNames.sampleFor(c.plant, random), photo, random, QString(), true);
            break;
        }
        }
    }
    return questions;
}
