/*
 * Derives a list position for an entry from its text and orders entries by it. locate() brings the
 * habit, foliage, life-cycle and season text into one plain form, takes the first group whose
 * words occur in the habit text, then looks for subgroup words. The sort positions are indexes
 * into groups() and subgroups(), so those lists fix the order of the library as well as the names.
 * compare() uses the positions first and falls back to the Latin name and the id.
 */
#include "library/library_sort.h"

#include "storage/entry_types.h"
#include "storage/plant.h"

namespace {

// These names must be spelled as in groups(); a name that is missing there would sort behind all
// the listed groups.
const QString GroundCovers = QStringLiteral("Ground Covers");
const QString Perennials = QStringLiteral("Perennials");
const QString Annuals = QStringLiteral("Annuals");
const QString Other = QStringLiteral("Other");
const QString Uncategorized = QStringLiteral("Uncategorized");

// One matching word is enough. Words must be written as _norm() leaves text, in lower case and
// without hyphens, or they can never match.
struct GroupRule {
    QStringList words;
    QString group;
};

// Tested in this order, so an "evergreen groundcover shrub" lands under ground covers, not shrubs.
const QList<GroupRule>& groupRules()
{
    // Matching is by substring, so "groundcover" needs its own entry beside "ground cover".
    // "Ground-cover" does not, because _norm() has already turned the hyphen into a space.
    static const QList<GroupRule> rules = {
        {{"ground cover", "groundcover"}, GroundCovers},
        {{"palm", "cycad"}, QStringLiteral("Palms")},
        {{"interior", "indoor", "houseplant", "house plant"}, QStringLiteral("Interior")},
        {{"grass", "sedge", "rush"}, QStringLiteral("Grasses")},
        {{"vine", "climber", "climbing"}, QStringLiteral("Vines")},
        {{"tree"}, QStringLiteral("Trees")},
        {{"shrub", "bush"}, QStringLiteral("Shrubs")},
        {{"perennial"}, Perennials},
        {{"annual"}, Annuals},
    };
    return rules;
}

// A name that is not in the list gets the position after the last one: with three subgroups, 3.
int orderIn(const QStringList& list, const QString& name)
{
    const qsizetype i = list.indexOf(name);
    return i < 0 ? int(list.size()) : int(i);
}

// The space keeps the end of the field and the first trait from running together into one word.
// Surplus spaces from empty parts are removed by _norm().
QString joined(const QString& field, const QStringList& traitValues)
{
    return field + u' ' + traitValues.join(u' ');
}

QString woodySubgroup(const QString& foliage)
{
    // Must come first, since "semi evergreen" also contains "evergreen". Text that names both
    // deciduous and evergreen counts as deciduous.
    if (LibrarySort::_has(foliage, {QStringLiteral("semi evergreen"), QStringLiteral("semievergreen")}))
        return QStringLiteral("Semi Evergreen");
    if (foliage.contains(QLatin1String("deciduous")))
        return QStringLiteral("Deciduous");
    if (foliage.contains(QLatin1String("evergreen")))
        return QStringLiteral("Evergreen");
    return QString();
}

} // namespace

// The index in this list is the groupOrder, from 0 for Trees to 10 for Uncategorized. It is
// independent of the order in which groupRules() tests the words.
const QStringList& LibrarySort::groups()
{
    static const QStringList list = {"Trees",    "Shrubs",  "Ground Covers", "Perennials", "Annuals",      "Palms",
                                     "Interior", "Grasses", "Vines",         "Other",      "Uncategorized"};
    return list;
}

// Returns references to static lists, so callers may hold on to them. An empty list tells locate()
// that the group has no subgroups.
const QStringList& LibrarySort::subgroups(const QString& group)
{
    static const QStringList woody = {"Deciduous", "Semi Evergreen", "Evergreen"};
    static const QStringList groundCovers = {"Deciduous", "Evergreen"};
    static const QStringList perennials = {"Herbaceous", "Hardy"};
    static const QStringList annuals = {"Cool Season", "Warm Season"};
    static const QStringList other = {"Diseases", "Insects", "Weeds"};
    static const QStringList none;
    if (group == QLatin1String("Trees") || group == QLatin1String("Shrubs"))
        return woody;
    if (group == GroundCovers)
        return groundCovers;
    if (group == Perennials)
        return perennials;
    if (group == Annuals)
        return annuals;
    if (group == Other)
        return other;
    return none;
}

const QString& LibrarySort::unspecifiedSubgroup()
{
    static const QString name = QStringLiteral("Other / Unspecified");
    return name;
}

// "  Semi--Evergreen_" becomes "semi evergreen". A separator is only noted, and is written as one
// space once another character follows, so leading and trailing ones vanish.
QString LibrarySort::_norm(const QString& text)
{
    // Plain ASCII in one pass: lower case, "-" and "_" as spaces, white-space runs as one space.
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The first character beyond ASCII discards the partial result; the empty `out` then sends
        // the whole text through the general branch.
        if (u >= 0x80) {
            out.clear();
            break;
        }
        if (u == u' ' || u == u'-' || u == u'_' || (u >= u'\t' && u <= u'\r')) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out.append(u' ');
        pendingSpace = false;
        out.append(QChar(u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u));
    }
    // Text made up only of separators also gets here, and simplified() turns it into an empty
    // string as well.
    if (out.isEmpty() && !text.isEmpty()) {
        // Anything beyond ASCII (other spaces, other cases) takes the general way.
        QString general = text.toLower();
        general.replace(u'-', u' ');
        general.replace(u'_', u' ');
        // simplified() trims and turns every internal white-space run into one space.
        return general.simplified();
    }
    return out;
}

bool LibrarySort::_has(const QString& text, const QStringList& words)
{
    for (const QString& word : words)
        if (text.contains(word))
            return true;
    return false;
}

// For a plant with habit "Shrub" and foliage "Semi-Evergreen" the result is Shrubs / Semi
// Evergreen, with positions 1 and 1.
LibraryPlacement LibrarySort::locate(const Plant& plant)
{
    LibraryPlacement place;
    const QString kind = EntryTypes::kind(plant);
    if (kind != EntryTypes::Plant) {
        place.group = Other;
        place.groupOrder = orderIn(groups(), Other);
        // Every kind other than plant, disease and insect ends up under Weeds.
        place.subgroup = kind == EntryTypes::Disease  ? QStringLiteral("Diseases")
                         : kind == EntryTypes::Insect ? QStringLiteral("Insects")
                                                      : QStringLiteral("Weeds");
        place.subgroupOrder = orderIn(subgroups(Other), place.subgroup);
        return place;
    }

    // Looked up once and then used as positions in plant.traits, so both names must match the
    // trait list exactly.
    static const int growthHabit = Traits::indexOf(QStringLiteral("Growth habit"));
    static const int foliageHabit = Traits::indexOf(QStringLiteral("Foliage habit"));
    // Fixed keys, so no key text is made per call: this runs for every entry on every refresh.
    static const QString habitKey = QStringLiteral("5"), foliageKey = QStringLiteral("6"),
                         lifeCycleKey = QStringLiteral("8"), seasonKey = QStringLiteral("9");
    const QString habit = _norm(joined(plant.fields.value(habitKey), plant.traits.at(growthHabit)));
    const QString foliage = _norm(joined(plant.fields.value(foliageKey), plant.traits.at(foliageHabit)));
    const QString extra = _norm(plant.fields.value(lifeCycleKey) + u' ' + plant.fields.value(seasonKey));

    // Stays in place when no rule matches, also when the habit text is empty.
    place.group = Uncategorized;
    for (const GroupRule& rule : groupRules()) {
        if (_has(habit, rule.words)) {
            place.group = rule.group;
            break;
        }
    }

    // The habit text is searched again because a phrase such as "herbaceous perennial" can name
    // group and subgroup together.
    const QString habitAndExtra = habit + u' ' + extra;
    if (place.group == QLatin1String("Trees") || place.group == QLatin1String("Shrubs") ||
        place.group == GroundCovers) {
        place.subgroup = woodySubgroup(foliage);
    } else if (place.group == Perennials) {
        // "Hardy herbaceous perennial" goes under Herbaceous, as that word is tested first.
        if (habitAndExtra.contains(QLatin1String("herbaceous")))
            place.subgroup = QStringLiteral("Herbaceous");
        else if (habitAndExtra.contains(QLatin1String("hardy")))
            place.subgroup = QStringLiteral("Hardy");
    } else if (place.group == Annuals) {
        if (_has(habitAndExtra,
                 {QStringLiteral("cool season"), QStringLiteral("cool weather"), QStringLiteral("winter annual")}))
            place.subgroup = QStringLiteral("Cool Season");
        else if (_has(habitAndExtra,
                      {QStringLiteral("warm season"), QStringLiteral("warm weather"), QStringLiteral("summer annual")}))
            place.subgroup = QStringLiteral("Warm Season");
    }

    const QStringList& list = subgroups(place.group);
    // Catches an empty subgroup and also one that this group does not list: a semi-evergreen
    // ground cover lands here, because that list has only Deciduous and Evergreen.
    if (!list.isEmpty() && !list.contains(place.subgroup))
        place.subgroup = unspecifiedSubgroup();
    // "Other / Unspecified" is not in the list, so it sorts after every named subgroup.
    place.subgroupOrder = list.isEmpty() ? 0 : orderIn(list, place.subgroup);
    place.groupOrder = orderIn(groups(), place.group);
    return place;
}

int LibrarySort::compare(const LibraryPlacement& pa, const QString& latinLowerA, const QString& idA,
                         const LibraryPlacement& pb, const QString& latinLowerB, const QString& idB)
{
    if (pa.groupOrder != pb.groupOrder)
        return pa.groupOrder < pb.groupOrder ? -1 : 1;
    // Subgroup positions mean something only within one group, so they are compared after the
    // groups have proved equal.
    if (pa.subgroupOrder != pb.subgroupOrder)
        return pa.subgroupOrder < pb.subgroupOrder ? -1 : 1;
    // Case-sensitive QString comparison orders by UTF-16 code units.
    if (const int c = latinLowerA.compare(latinLowerB, Qt::CaseSensitive); c != 0)
        return c;
    // Settles equal Latin names, so the result is 0 only when the ids are equal too.
    return idA.compare(idB, Qt::CaseSensitive);
}

// Works out both placements and lower-cases both names on every call; for sorting many entries,
// compute these once and use the other overload.
int LibrarySort::compare(const Plant& a, const Plant& b)
{
    return compare(locate(a), a.latin.toLower(), a.id, locate(b), b.latin.toLower(), b.id);
}
