/*
 * Supplies the fixed layout data of the entry forms: sections for plants, field labels for the
 * other kinds, input heights and the message for a missing name. Labels also serve as the source
 * of identifiers, as slug reduces a label to plain characters and kindFieldKey adds a prefix to
 * it.
 */
#include "entry/entry_field_layout.h"

#include "storage/entry_types.h"

#include <QRegularExpression>

namespace EntryFieldLayout {

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// The number pairs rise without overlapping and leave out 18, 26, 34, 43 and 52.
const QList<Section>& plantSections()
{
    static const QList<Section> sections = {
        {QStringLiteral("General"), 2, 17, true},        {QStringLiteral("Leaves"), 19, 25, false},
        {QStringLiteral("Bark & stems"), 27, 33, false}, {QStringLiteral("Flowers"), 35, 42, false},
        {QStringLiteral("Fruit"), 44, 51, false},        {QStringLiteral("Propagation"), 53, 56, false},
    };
    return sections;
}

// Gives an empty list for a kind other than these three, so callers need no null test. The wording
// matters beyond display: kindFieldKey derives the key from it, so rewording a label changes its
// key.
const QStringList& kindFieldLabels(const QString& kind)
{
    static const QStringList disease = {"Causal organism / pathogen",
                                        "Affected host plants",
                                        "Diagnostic symptoms",
                                        "Signs of pathogen",
                                        "Conditions favoring disease",
                                        "Transmission / spread",
                                        "Life cycle / development",
                                        "Look-alike disorders",
                                        "Prevention / cultural management",
                                        "Biological / chemical management",
                                        "Local monitoring / notes",
                                        "Reference sources"};
    static const QStringList insect = {"Scientific name / taxonomic group",
                                       "Host plants",
                                       "Identification / appearance",
                                       "Egg description",
                                       "Larva / nymph description",
                                       "Adult description",
                                       "Life cycle / generations",
                                       "Seasonal activity",
                                       "Plant damage / symptoms",
                                       "Beneficial / look-alike insects",
                                       "Monitoring / thresholds",
                                       "Prevention / management",
                                       "Reference sources"};
    static const QStringList weed = {"Scientific name / synonyms",
                                     "Plant family",
                                     "Growth habit / life cycle",
                                     "Identification features",
                                     "Leaves / stems",
                                     "Flowers / seeds",
                                     "Roots / rhizomes / spread",
                                     "Germination / growing season",
                                     "Habitat / conditions",
                                     "Similar species",
                                     "Prevention / cultural management",
                                     "Control options / precautions",
                                     "Reference sources"};
    static const QStringList none;
    if (kind == EntryTypes::Disease)
        return disease;
    if (kind == EntryTypes::Insect)
        return insect;
    if (kind == EntryTypes::Weed)
        return weed;
    return none;
}

// "Bark & stems" becomes "bark_stems": the run " & " turns into a single underscore. Labels that
// differ only in case or punctuation give the same slug, and a label without ASCII letters or
// digits gives an empty one.
QString slug(const QString& label)
{
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9]+"));
    static const QRegularExpression edge(QStringLiteral("^_|_$"));
    // Lower case has to come first, because the pattern would otherwise replace capitals as well.
    QString text = label.toLower();
    text.replace(outside, QStringLiteral("_"));
    // Each run is already a single underscore, so removing one at either end is enough.
    text.replace(edge, QString());
    return text;
}

// "Host plants" becomes "_other_host_plants". The kind is not part of the key, so a label used by
// two kinds, such as "Reference sources", has the same key in both.
QString kindFieldKey(const QString& label)
{
    return QStringLiteral("_other_") + slug(label);
}

// Of the seven taller fields, 17, 25, 42, 51 and 56 are closing numbers in plantSections, and 29
// and 32 lie within its 27 to 33 entry. Renumbering there means changing these cases too.
int maxInputLines(int fieldNumber)
{
    switch (fieldNumber) {
    case 17:
    case 25:
    case 29:
    case 32:
    case 42:
    case 51:
    case 56: return 10;
    default: return 6;
    }
}

QString requiredNameMessage(const QString& kind)
{
    return kind == EntryTypes::Plant ? QStringLiteral("Latin name is required") : QStringLiteral("Name is required");
}

} // namespace EntryFieldLayout
