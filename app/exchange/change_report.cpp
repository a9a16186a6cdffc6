/*
 * Turns two versions of one entry into a list of readable differences, each with a label, the
 * local text and the shared text. describeChanges() runs the comparison from top to bottom, and
 * the helpers above it turn keys, traits and credits into display text or put identifiers in a
 * stable order. Names, fields, traits and credits are compared as the text that would be shown,
 * while photographs are first matched by identifier. No state is kept between calls.
 */
#include "exchange/change_report.h"

#include "entry/entry_field_layout.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"

#include <QSet>
#include <algorithm>

namespace {

// Shown for a field key that one side lacks. A key present with blank text is shown blank, so it
// still counts as different from an absent one.
const QString Empty = QStringLiteral("(empty)");

QString fieldLabel(const QString& key)
{
    if (key == EntryTypes::KindKey)
        return QStringLiteral("Entry type");
    // These keys are derived from labels, so the label is found backwards: each kind's labels are
    // turned into keys until one matches. An unmatched key is shown as it is.
    if (key.startsWith(QLatin1String("_other_"))) {
        for (const QString& kind : {EntryTypes::Disease, EntryTypes::Insect, EntryTypes::Weed})
            for (const QString& label : EntryFieldLayout::kindFieldLabels(kind))
                if (EntryFieldLayout::kindFieldKey(label) == key)
                    return label;
        return key;
    }
    // At most nine digits are accepted so that toInt() cannot overflow: 999999999 fits an int,
    // while ten digits may not.
    bool digits = !key.isEmpty() && key.size() <= 9;
    for (QChar c : key)
        digits = digits && c.unicode() >= '0' && c.unicode() <= '9';
    if (digits) {
        const int n = key.toInt();
        const QString label = Catalog::label(n);
        // A number outside the catalogue, or one without a label, still gets a readable name, for
        // example "Field 0".
        if (n >= 1 && n <= Catalog::FieldCount && !label.isEmpty())
            return label;
        return QStringLiteral("Field ") + QString::number(n);
    }
    return key;
}

bool reportedField(const QString& key)
{
    return !key.startsWith(QLatin1Char('_')) || key == EntryTypes::KindKey || key.startsWith(QLatin1String("_other_"));
}

// Sorted so that order alone is no difference: "b", "a" and "a", "b" both become "a, b".
QString traitText(QStringList values)
{
    std::sort(values.begin(), values.end());
    return values.join(QStringLiteral(", "));
}

QString attribution(const Photo& p)
{
    return QStringLiteral("Credit: ") + p.credit + QStringLiteral("; source: ") + p.source;
}

// std::unique drops only equal neighbours, so the sort must come first. The order is that of text,
// which puts "10" before "2".
QStringList sortedUnion(QStringList a, const QStringList& b)
{
    a += b;
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

} // namespace

QList<FieldDifference> describeChanges(const Plant& local, const Plant& incoming,
                                       const QHash<QString, Photo>& localPhotos,
                                       const QHash<QString, Photo>& incomingPhotos, const SameImage& sameImage)
{
    QList<FieldDifference> out;
    auto add = [&](const QString& label, const QString& mine, const QString& theirs) {
        if (mine != theirs)
            out.append({label, mine, theirs});
    };
    add(QStringLiteral("Latin name"), local.latin, incoming.latin);
    add(QStringLiteral("Common name"), local.common, incoming.common);
    add(QStringLiteral("Deleted"), local.deleted ? QStringLiteral("true") : QStringLiteral("false"),
        incoming.deleted ? QStringLiteral("true") : QStringLiteral("false"));

    // The Latin and common names are kept twice, as the entry's names and as catalogue fields 2 and 4;
    // where both sides keep them alike, the names above already report them.
    auto mirrors = [](const Plant& plant, const QString& key) {
        // A missing field counts as a copy of an empty name.
        const std::optional<QString> value = plant.fields.find(key);
        const QString& name = key == QLatin1String("2") ? plant.latin : plant.common;
        return value ? *value == name : name.isEmpty();
    };
    for (const QString& key : sortedUnion(local.fields.keys(), incoming.fields.keys())) {
        if (!reportedField(key))
            continue;
        // Both sides must agree with their own names. If the names are equal but only the incoming
        // field 2 differs, this row is the one place where that shows.
        if ((key == QLatin1String("2") || key == QLatin1String("4")) && mirrors(local, key) && mirrors(incoming, key))
            continue;
        const std::optional<QString> mine = local.fields.find(key);
        const std::optional<QString> theirs = incoming.fields.find(key);
        add(fieldLabel(key), mine ? *mine : Empty, theirs ? *theirs : Empty);
    }

    QStringList traitNames = Traits::names();
    std::sort(traitNames.begin(), traitNames.end());
    for (const QString& name : traitNames)
        add(QStringLiteral("Trait: ") + name, traitText(local.traits.value(name)),
            traitText(incoming.traits.value(name)));

    // A photograph is named as the user knows it: its category's label for the entry's kind and, where
    // the category holds several, its place among them (by identifier, the order of this report).
    const QStringList photoIds = sortedUnion(localPhotos.keys(), incomingPhotos.keys());
    // The incoming category wins where both sides have the photograph; the local record serves
    // only for one missing from the shared copy.
    auto categoryOf = [&](const QString& id) {
        const auto theirs = incomingPhotos.constFind(id);
        return theirs != incomingPhotos.constEnd() ? theirs->category : localPhotos.value(id).category;
    };
    const OrderedMap<QString> categoryLabels = EntryTypes::photoLabels(EntryTypes::kind(incoming));
    auto photoName = [&](const QString& id) {
        const QString category = categoryOf(id);
        // Counted over the photographs of both sides. With identifiers a, b, c and only a and c in
        // one category, c becomes "2 of 2".
        int place = 0, count = 0;
        for (const QString& other : photoIds)
            if (categoryOf(other) == category) {
                ++count;
                if (other == id)
                    place = count;
            }
        const QString* label = categoryLabels.find(category);
        QString name = label ? *label : category;
        if (count > 1)
            name += QStringLiteral(" %1 of %2").arg(place).arg(count);
        return name;
    };
    for (const QString& id : photoIds) {
        const auto mine = localPhotos.constFind(id);
        const auto theirs = incomingPhotos.constFind(id);
        const QString name = photoName(id);
        if (mine == localPhotos.constEnd()) {
            out.append({QStringLiteral("Photo: ") + name, QStringLiteral("(none)"), QStringLiteral("New image")});
            continue;
        }
        if (theirs == incomingPhotos.constEnd()) {
            out.append({QStringLiteral("Photo: ") + name, QStringLiteral("Existing image"),
                        QStringLiteral("(not in shared copy)")});
            continue;
        }
        // Each side's category is labelled for that side's own entry kind. The checks below still
        // run, so one photograph can give several rows.
        if (mine->category != theirs->category) {
            const OrderedMap<QString> localLabels = EntryTypes::photoLabels(EntryTypes::kind(local));
            const QString* was = localLabels.find(mine->category);
            const QString* now = categoryLabels.find(theirs->category);
            out.append({QStringLiteral("Photo category: ") + name, was ? *was : mine->category,
                        now ? *now : theirs->category});
        }
        // The callback is asked only when the file names differ and the times agree, and only if
        // one was given, since calling an empty std::function throws. Differing times give a row
        // even for the same file name.
        const bool sameTime = mine->updatedAt == theirs->updatedAt;
        const bool sameFile =
            mine->fileName == theirs->fileName || (sameTime && sameImage && sameImage(*mine, *theirs));
        if (!sameFile || !sameTime)
            out.append({QStringLiteral("Photo: ") + name,
                        QStringLiteral("Local image (") + QString::number(mine->updatedAt) + QLatin1Char(')'),
                        QStringLiteral("Shared image (") + QString::number(theirs->updatedAt) + QLatin1Char(')')});
        add(QStringLiteral("Photo attribution: ") + name, attribution(*mine), attribution(*theirs));
    }
    return out;
}
