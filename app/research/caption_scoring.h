#pragma once
#include "research/photo_candidate.h"

#include <QHash>
#include <QList>
#include <QString>

// How the words around an offered image are read: whether they name the exact taxon, and how strongly they
// describe each photograph category of an entry kind ("whole", "leaf", ...). Kinds without a table of their
// own are read with the plant table.
namespace CaptionScoring {

// The caption's score for each category of the kind's table.
using Scores = QHash<QString, int>;

// Whether `text` names the taxon `name` in whole words ("Aphid" is not "Aphidius"); a genus name ending in
// "spp." matches any text naming the genus.
bool exactTaxon(const QString& name, const QString& text);

Scores scores(const QString& caption, const QString& kind);
QList<Scores> scores(const QList<PhotoCandidate>& candidates, const QString& kind);
int score(const QString& category, const QString& caption, const QString& kind);

// The candidates to offer for `category`, highest score first (those scoring 0 only when `keepUnscored`).
// Among equal scores an image described as no other part comes before one that is (a leaf close-up is no
// whole-plant picture); ties keep their order.
QList<PhotoCandidate> offerOrder(const QList<PhotoCandidate>& candidates, const QList<Scores>& scores,
                                 const QString& category, bool keepUnscored);

// The words added to a Commons search for one category of the kind.
QString searchWords(const QString& kind, const QString& category);

} // namespace CaptionScoring
