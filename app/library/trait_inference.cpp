/*
 * Turns free text into trait values by looking up fixed phrases. inferTraits walks the table from
 * sources(), lower-cases the text of a trait's field and adds the values for which _phrase finds a
 * whole phrase. It works on a copy of the caller's traits, so recorded values stay and come first.
 * The table is built once and then only read, so calls share no changing state.
 */
#include "library/trait_inference.h"

#include <QList>

namespace {

struct PhraseRow {
    QString value;
    // Alternatives for one value; a single hit is enough. Inflected forms need their own phrase:
    // "alternate" does not match in "alternately", because the letter l follows it.
    QStringList phrases;
};

struct TraitSource {
    QString trait;
    // Number of the catalogue field; its decimal text is the key into the FieldMap.
    int field;
    QList<PhraseRow> rows;
};

bool isLowerAsciiLetter(QChar c)
{
    // Digits, hyphens, blanks, accented letters and capitals all count as word boundaries, which
    // is why the text has to be lower-cased first.
    return c >= u'a' && c <= u'z';
}

// Rows for traits that infer every vocabulary value from its own lower-case name.
QList<PhraseRow> vocabularyRows(const QString& trait)
{
    // The trait must be a known vocabulary name, since its index goes to Traits::allowed without a
    // check here.
    QList<PhraseRow> rows;
    for (const QString& value : Traits::allowed(Traits::indexOf(trait)))
        rows.append({value, {value.toLower()}});
    return rows;
}

// The traits in processing order with their source fields and phrase rows, in the order values are tried.
const QList<TraitSource>& sources()
{
    // Phrases must be written in lower case, because they are compared with lower-cased text. Leaf
    // complexity and Leaf shape both read field 21, so "simple, ovate" there fills both traits. A
    // trait without an entry here keeps the values it came with.
    static const QList<TraitSource> table = {
        {"Growth habit",
         5,
         {{"Groundcover", {"groundcover", "ground cover"}},
          {"Perennial", {"perennial", "herbaceous perennial"}},
          {"Annual", {"annual"}},
          {"Shrub", {"shrub"}},
          {"Tree", {"tree"}},
          {"Vine", {"vine", "climber"}},
          {"Grass", {"grass"}},
          {"Fern", {"fern"}}}},
        {"Foliage habit",
         6,
         {{"Evergreen", {"evergreen"}},
          {"Deciduous", {"deciduous"}},
          {"Semi-evergreen", {"semi evergreen", "semi-evergreen", "semi deciduous"}}}},
        {"Leaf arrangement",
         22,
         {{"Alternate", {"alternate", "alternately"}},
          {"Opposite", {"opposite"}},
          {"Whorled", {"whorled"}},
          {"Basal", {"basal"}}}},
        {"Leaf complexity",
         21,
         {{"Simple", {"simple"}},
          {"Pinnately compound", {"pinnately compound", "pinnate compound"}},
          {"Palmately compound", {"palmately compound", "palmate compound"}},
          {"Bipinnate", {"bipinnate", "bipinnately compound"}}}},
        {"Leaf shape",
         21,
         {{"Ovate", {"ovate"}},
          {"Elliptic", {"elliptic"}},
          {"Lanceolate", {"lanceolate"}},
          {"Linear", {"linear"}},
          {"Cordate", {"cordate"}},
          {"Obovate", {"obovate"}},
          {"Needle", {"needlelike", "needle-like", "needles"}},
          {"Scale", {"scalelike", "scale-like"}}}},
        {"Leaf margin",
         23,
         {{"Entire", {"entire", "smooth margin"}},
          {"Serrated", {"serrate", "serrated", "serrulate"}},
          {"Crenate", {"crenate"}},
          {"Lobed", {"lobed"}},
          {"Spiny", {"spiny", "spinose"}},
          {"Undulate", {"undulate", "wavy"}}}},
        {"Leaf surface",
         25,
         {{"Glossy", {"glossy"}},
          {"Matte", {"matte", "dull"}},
          {"Hairy", {"hairy", "pubescent"}},
          {"Leathery", {"leathery"}},
          {"Waxy", {"waxy"}},
          {"Variegated", {"variegated"}}}},
        {"Flower color", 36, vocabularyRows("Flower color")},
        {"Flower season", 35, vocabularyRows("Flower season")},
        {"Fruit type",
         47,
         {{"Berry", {"berry", "berries"}},
          {"Drupe", {"drupe", "drupes"}},
          {"Capsule", {"capsule"}},
          {"Cone", {"cone"}},
          {"Nut", {"nut", "nuts"}},
          {"Achene", {"achene"}},
          {"Pod", {"pod"}},
          {"Pome", {"pome"}}}},
        {"Fruit color", 45, vocabularyRows("Fruit color")},
        {"Stem features",
         31,
         {{"Smooth", {"smooth"}},
          {"Peeling", {"peeling", "exfoliating"}},
          {"Furrowed", {"furrowed"}},
          {"Woody", {"woody"}},
          {"Herbaceous", {"herbaceous"}},
          {"Thorns", {"thorns", "thorny"}},
          {"Spines", {"spines", "spiny"}}}},
        {"Light",
         12,
         {{"Full sun", {"full sun"}},
          {"Partial shade", {"partial sun", "part sun", "partial shade", "part shade"}},
          {"Full shade", {"full shade", "deep shade"}}}},
    };
    return table;
}

} // namespace

bool _phrase(const QString& text, const QString& phrase)
{
    // For example, "a, b" matches between the comma and the blank, while "a b" does not, since
    // every position there touches a letter. An empty text matches at position 0.
    if (phrase.isEmpty()) {
        // The empty phrase matches wherever two non-letters (or an end) meet.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool before = i == 0 || !isLowerAsciiLetter(text[i - 1]);
            const bool after = i == text.size() || !isLowerAsciiLetter(text[i]);
            if (before && after)
                return true;
        }
        return false;
    }
    // Every occurrence is tried, overlapping ones included, as a pattern search would.
    for (qsizetype at = text.indexOf(phrase); at >= 0; at = text.indexOf(phrase, at + 1)) {
        // A rejected hit must not end the search. In "obovate ovate" the phrase "ovate" is first
        // found at 2, after the letter b, and fails; the next hit at 8 follows a blank and ends at
        // 13, the end of the text, so it matches.
        const qsizetype end = at + phrase.size();
        const bool before = at == 0 || !isLowerAsciiLetter(text[at - 1]);
        const bool after = end == text.size() || !isLowerAsciiLetter(text[end]);
        if (before && after)
            return true;
    }
    return false;
}

Traits inferTraits(const FieldMap& fields, const Traits& traits)
{
    Traits result = traits; // a Traits value is always clean: 14 names, vocabulary values only
    for (const TraitSource& source : sources()) {
        const QString text = fields.value(QString::number(source.field)).toLower();
        // Only the exact placeholder texts are skipped; surrounding blanks are deliberately kept.
        if (text.isEmpty() || text == QLatin1String("n/a") || text == QLatin1String("unknown"))
            continue;
        const int index = Traits::indexOf(source.trait);
        // New values are appended to this copy in table order, behind the recorded ones.
        QStringList values = result.at(index);
        for (const PhraseRow& row : source.rows) {
            // Keeps a value that is already recorded from being listed twice.
            if (values.contains(row.value))
                continue;
            for (const QString& phrase : row.phrases) {
                if (_phrase(text, phrase)) {
                    values.append(row.value);
                    // Stops at the first hit, so "berry, berries" adds Berry once.
                    break;
                }
            }
        }
        result.set(index, values);
    }
    return result;
}
