#pragma once
// Text material of the sample library: one profile per place in the library list and the phrase
// lists that the catalogue field texts are assembled from.
#include <QList>
#include <QString>
#include <QStringList>

namespace sample {

// The texts that decide an entry's group and subgroup, and where its names come from.
struct Profile {
    QString kind;          // "Plant", "Disease", "Insect" or "Weed"
    QString section;       // course list section the plant names are drawn from; empty for non-plants
    QStringList habit;     // field 5 choices
    QStringList foliage;   // field 6 choices (empty text allowed)
    QStringList lifeCycle; // field 8 choices
    QStringList season;    // field 9 choices
    bool woody = true;
};

// Every group and subgroup once, in list order, then the three kinds of "Other".
const QList<Profile>& profiles();
// Index into profiles() for an entry beyond the first round, weighted like the course list.
int weightedProfile(double unit);

struct NamedPest {
    QString name;
    QString common;
    QString detail; // symptoms or damage
    QString hosts;
};
const QList<NamedPest>& diseases();
const QList<NamedPest>& insects();
const QList<NamedPest>& weeds();

// Cultivar names that make repeated course-list names unique.
const QStringList& cultivars();
// Family of a genus, or the empty text when the table does not know it.
QString familyOf(const QString& genus);

// Phrase lists of the descriptive catalogue fields, keyed by field number.
const QStringList& phrases(int field);

} // namespace sample
