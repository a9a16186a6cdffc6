#pragma once
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <QStringList>

// One candidate of an identification, with what agreed and what conflicted.
struct MatchResult {
    Plant plant;
    double score = 0;      // 0 to 100
    int matchedWeight = 0; // sum of the weights of the agreeing traits
    QStringList matched;   // traits on which the plant agrees, in vocabulary order
    QStringList missed;    // traits the plant records without any selected value, in vocabulary order
};

// How much agreement on a trait counts; 1 for a name without a weight.
int traitWeight(const QString& trait);

// Ranks the live entries of kind "Plant" by how well their recorded traits agree with `selection` and
// returns at most the best 4: score descending, then matched weight descending, then Latin name by
// UTF-16 code units (upper case before lower case); equal candidates keep their input order.
// A trait the plant does not record counts neither for nor against it. Empty when nothing is selected.
// Pure and deterministic; safe from any thread.
QList<MatchResult> identify(const QList<Plant>& plants, const Traits& selection);

// A score as shown: rounded to the nearest integer, halves away from zero, followed by "%".
QString matchPercentText(double score);
