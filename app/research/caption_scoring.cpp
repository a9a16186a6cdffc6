/*
 * Turns caption text into small integer scores per photograph category and uses them to sort image
 * candidates. Captions are matched against a word table chosen by entry kind, and the plant table
 * stands in for a kind that has none. The list form of scores() yields one hash per candidate in
 * the same order, and offerOrder() pairs the two lists by index, so both must come from the same
 * candidates. The tables are function-local statics, built on first use and only read afterwards.
 */
#include "research/caption_scoring.h"

#include "storage/entry_types.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace CaptionScoring {

namespace {

// Lowercasing comes first because the pattern keeps only a-z, digits and spaces. "Acer rubrum
// (Leaf)" becomes "acer rubrum leaf " with a trailing space, so callers trim or pad the result
// themselves.
QString normalise(const QString& text)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9 ]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString out = text.toLower();
    out.replace(other, QStringLiteral(" "));
    out.replace(spaces, QStringLiteral(" "));
    return out;
}

const QHash<QString, QHash<QString, QStringList>>& captionWords()
{
    // Entries without outer spaces match as substrings, so "germinat" covers both "germination"
    // and "germinating". Entries must be lowercase, because the caption is lowercased before the
    // comparison.
    static const QHash<QString, QHash<QString, QStringList>> words = {
        {EntryTypes::Plant,
         {{"whole", {"whole plant", "overall", "habit", "specimen", "shrub", "tree", "landscape", "vine", " form "}},
          {"leaf", {"leaf", "leaves", "foliage"}},
          {"bark_stem", {"bark", "stem", "branch", "trunk", "twig", "shoot"}},
          {"flower", {"flower", "bloom", "blossom", "inflorescence"}},
          {"fruit", {"fruit", "berry", "berries", "seed pod", "capsule", "cone", "drupe"}},
          {"propagation",
           {"cutting", "seedling", "rooting", "rooted", "germinat", "sowing", "propagat", "layering", "division",
            "transplant"}}}},
        {EntryTypes::Disease,
         {{"whole", {"disease", "infected", "symptom", "blight"}},
          {"leaf", {"leaf", "leaves", "foliar"}},
          {"bark_stem", {"stem", "root", "canker", "bark"}},
          {"flower", {"spore", "fungus", "mold", "pathogen"}},
          {"fruit", {"fruit", "fruiting", "rot"}},
          {"propagation", {"progression", "stage", "spread"}}}},
        {EntryTypes::Insect,
         {{"whole", {"adult", "insect", "beetle", "moth", "fly"}},
          {"leaf", {"larva", "larvae", "nymph", "caterpillar"}},
          {"bark_stem", {"egg", "eggs"}},
          {"flower", {"damage", "feeding", "chewing", "stippling"}},
          {"fruit", {"host", "infestation", "colony"}},
          {"propagation", {"life cycle", "life stage", "pupa"}}}},
        {EntryTypes::Weed,
         {{"whole", {"whole", "plant", "weed", "habit", " form "}},
          {"leaf", {"leaf", "leaves"}},
          {"bark_stem", {"stem", "root", "rhizome"}},
          {"flower", {"flower", "bloom"}},
          {"fruit", {"seed", "fruit"}},
          {"propagation", {"seedling", "growth", "spread"}}}},
    };
    return words;
}

} // namespace

bool exactTaxon(const QString& name, const QString& text)
{
    const QString n = normalise(name).trimmed();
    // A name of nothing but punctuation cleans to an empty string; padded, it would be two spaces
    // and could match a text that ends in a full stop.
    if (n.isEmpty())
        return false;
    // Whole words only: "Aphid" must not match "Aphidius".
    const QString t = QLatin1Char(' ') + normalise(text) + QLatin1Char(' ');
    // The full stop of "spp." has become a space and been trimmed, so "Quercus spp." arrives as
    // "quercus spp" and only "quercus" is looked for.
    if (n.endsWith(QLatin1String(" spp"))) {
        const QString genus = n.section(QLatin1Char(' '), 0, 0);
        return t.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(genus);
    }
    return t.contains(QLatin1Char(' ') + n + QLatin1Char(' '));
}

QString searchWords(const QString& kind, const QString& category)
{
    static const QHash<QString, QHash<QString, QString>> words = {
        {EntryTypes::Plant,
         {{"whole", "plant habit"},
          {"leaf", "leaf leaves"},
          {"bark_stem", "bark stem"},
          {"flower", "flowers"},
          {"fruit", "fruit berries"},
          {"propagation", "cuttings seedlings"}}},
        {EntryTypes::Disease,
         {{"whole", "disease symptoms plant"},
          {"leaf", "leaf symptoms"},
          {"bark_stem", "stem canker root"},
          {"flower", "pathogen signs"},
          {"fruit", "fruit disease"},
          {"propagation", "disease progression"}}},
        {EntryTypes::Insect,
         {{"whole", "adult insect"},
          {"leaf", "larva nymph"},
          {"bark_stem", "insect eggs"},
          {"flower", "feeding damage"},
          {"fruit", "infestation"},
          {"propagation", "life cycle"}}},
        {EntryTypes::Weed,
         {{"whole", "whole weed"},
          {"leaf", "leaf foliage"},
          {"bark_stem", "stem root"},
          {"flower", "flowers"},
          {"fruit", "seeds fruit"},
          {"propagation", "seedlings"}}},
    };
    // An unknown category gives an empty string, which leaves a search with the taxon name alone.
    const auto kindWords = words.constFind(kind);
    return (kindWords == words.constEnd() ? words[EntryTypes::Plant] : *kindWords).value(category);
}

Scores scores(const QString& caption, const QString& kind)
{
    const auto& tables = captionWords();
    const auto table = tables.constFind(kind);
    // On a const QHash, operator[] returns a copy, so this reference binds to a temporary and
    // keeps it alive until the function ends.
    const QHash<QString, QStringList>& words = table == tables.constEnd() ? tables[EntryTypes::Plant] : *table;
    const QString lower = caption.toLower();
    // Words listed between spaces count only as whole words ("Form" is the toolbox's own caption for the
    // plant's shape, but "information" is no such caption).
    const QString spaced = QLatin1Char(' ') + normalise(caption) + QLatin1Char(' ');
    Scores scores;
    for (auto it = words.constBegin(); it != words.constEnd(); ++it) {
        // A phrase of several words earns 5 and a single word 2, and all hits add up: "Whole plant
        // habit" scores 5 + 2 = 7 for "whole" in the plant table. " form " is trimmed before the
        // test and so counts as a single word.
        int score = 0;
        for (const QString& word : it.value()) {
            const bool whole = word.startsWith(QLatin1Char(' '));
            if (whole ? spaced.contains(word) : lower.contains(word))
                score += word.trimmed().contains(QLatin1Char(' ')) ? 5 : 2;
        }
        // Categories without a hit are stored as 0, so every category of the table is present.
        scores.insert(it.key(), score);
    }
    return scores;
}

QList<Scores> scores(const QList<PhotoCandidate>& candidates, const QString& kind)
{
    QList<Scores> out;
    out.reserve(candidates.size());
    for (const PhotoCandidate& c : candidates)
        out.append(scores(c.caption, kind));
    return out;
}

int score(const QString& category, const QString& caption, const QString& kind)
{
    return scores(caption, kind).value(category);
}

QList<PhotoCandidate> offerOrder(const QList<PhotoCandidate>& candidates, const QList<Scores>& scores,
                                 const QString& category, bool keepUnscored)
{
    // Sorting small records that carry the original index avoids moving whole candidates, with
    // their seven strings, around.
    struct Ranked {
        int score;
        bool elsewhere;
        qsizetype index;
    };
    QList<Ranked> ranked;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // A category missing from the hash reads as 0 and is treated like one without a hit.
        const int score = scores[i].value(category);
        if (score == 0 && !keepUnscored)
            continue;
        bool elsewhere = false;
        for (auto it = scores[i].constBegin(); it != scores[i].constEnd() && !elsewhere; ++it)
            elsewhere = it.key() != category && it.value() > 0;
        ranked.append({score, elsewhere, i});
    }
    // With "whole" asked for and unscored images kept, captions "Leaf", "" and "Form" score 0, 0
    // and 2. "Form" comes first, then the empty caption, then "Leaf", which describes another
    // part.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.score != b.score ? a.score > b.score : (!a.elsewhere && b.elsewhere);
    });
    QList<PhotoCandidate> out;
    out.reserve(ranked.size());
    for (const Ranked& r : ranked)
        out.append(candidates[r.index]);
    return out;
}

} // namespace CaptionScoring
