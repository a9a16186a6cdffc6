#include "library/matcher.h"

#include "storage/entry_types.h"

#include <array>
#include <cmath>

namespace {

constexpr int ResultCount = 4;

// Weights in vocabulary order of the trait names.
constexpr std::array<int, Traits::Count> Weights = {2, 2, 5, 5, 4, 3, 2, 3, 1, 4, 2, 3, 1, 1};

struct Candidate {
    int index = -1;
    double score = 0;
    int matchedWeight = 0;
};

// Whether `a` ranks before `b`; ties keep input order so the ranking is deterministic.
bool ranksBefore(const Candidate& a, const Candidate& b, const QList<Plant>& plants)
{
    if (a.score != b.score)
        return a.score > b.score;
    if (a.matchedWeight != b.matchedWeight)
        return a.matchedWeight > b.matchedWeight;
    if (const int c = plants[a.index].latin.compare(plants[b.index].latin, Qt::CaseSensitive); c != 0)
        return c < 0;
    return a.index < b.index;
}

bool anyOf(const QStringList& recorded, const QStringList& selected)
{
    for (const QString& value : recorded)
        if (selected.contains(value))
            return true;
    return false;
}

} // namespace

QString matchPercentText(double score)
{
    // std::round rounds halves away from zero: 62.5 shows as 63.
    return QString::number(qint64(std::round(score))) + u'%';
}

int traitWeight(const QString& trait)
{
    const int i = Traits::indexOf(trait);
    return i < 0 ? 1 : Weights[size_t(i)];
}

QList<MatchResult> identify(const QList<Plant>& plants, const Traits& selection)
{
    // A Traits value is already clean; the selected traits in vocabulary order.
    QList<int> selectedTraits;
    int total = 0;
    for (int t = 0; t < Traits::Count; ++t) {
        if (!selection.at(t).isEmpty()) {
            selectedTraits.append(t);
            total += Weights[size_t(t)];
        }
    }
    if (selectedTraits.isEmpty())
        return {};

    // Keep only the best four while scanning; the kind is looked up only for a candidate that would
    // enter them, since reading it from the field map costs more than the scoring.
    std::array<Candidate, ResultCount> best;
    int bestCount = 0;
    for (int i = 0; i < plants.size(); ++i) {
        const Plant& plant = plants[i];
        int matched = 0;
        int possible = 0;
        for (int t : selectedTraits) {
            const QStringList& recorded = plant.traits.at(t);
            if (recorded.isEmpty())
                continue;
            possible += Weights[size_t(t)];
            if (anyOf(recorded, selection.at(t)))
                matched += Weights[size_t(t)];
        }
        Candidate c;
        c.index = i;
        c.matchedWeight = matched;
        // Written exactly as the ranking rule states it, so equal scores compare equal in floating point.
        c.score =
            (possible > 0 ? double(matched) / possible : 0.0) * 100.0 * (total > 0 ? double(possible) / total : 0.0);
        if (bestCount == ResultCount && !ranksBefore(c, best[ResultCount - 1], plants))
            continue;
        if (plant.deleted || !EntryTypes::isPlant(plant))
            continue;
        int at = bestCount < ResultCount ? bestCount++ : ResultCount - 1;
        while (at > 0 && ranksBefore(c, best[size_t(at - 1)], plants)) {
            best[size_t(at)] = best[size_t(at - 1)];
            --at;
        }
        best[size_t(at)] = c;
    }

    QList<MatchResult> results;
    for (int r = 0; r < bestCount; ++r) {
        MatchResult result;
        result.plant = plants[best[size_t(r)].index];
        result.score = best[size_t(r)].score;
        result.matchedWeight = best[size_t(r)].matchedWeight;
        for (int t : selectedTraits) {
            const QStringList& recorded = result.plant.traits.at(t);
            if (recorded.isEmpty())
                continue;
            (anyOf(recorded, selection.at(t)) ? result.matched : result.missed).append(Traits::names()[t]);
        }
        results.append(std::move(result));
    }
    return results;
}
