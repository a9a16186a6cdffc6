/*
 * Turns two versions of one entry into rows of label, local text and shared text for a person to
 * compare. Names, fields, traits and attributions are compared as the texts to be shown, so what
 * reads the same is not reported. Keys, trait names and photograph identifiers are sorted first,
 * so the report order does not depend on how the data was stored. describeChanges() drives the
 * helpers above it and only reads its arguments.
 */
#include "exchange/change_report.h"

#include "entry/entry_field_layout.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"

#include <QSet>
#include <algorithm>

namespace {

const QString Empty = QStringLiteral("(empty)");

QString fieldLabel(const QString& key)
{
    if (key == EntryTypes::KindKey)
        return QStringLiteral("Entry type");
    if (key.startsWith(QLatin1String("_other_"))) {
        for (const QString& kind : {EntryTypes::Disease, EntryTypes::Insect, EntryTypes::Weed})
            for (const QString& label : EntryFieldLayout::kindFieldLabels(kind))
                if (EntryFieldLayout::kindFieldKey(label) == key)
                    return label;
        return key;
    }
    // At most 9 digits, so toInt() cannot overflow: 999999999 is below 2147483647. A number
    // without a catalogue label is shown as "Field" and the number.
    bool digits = !key.isEmpty() && key.size() <= 9;
    for (QChar c : key)
        digits = digits && c.unicode() >= '0' && c.unicode() <= '9';
    if (digits) {
        const int n = key.toInt();
        const QString label = Catalog::label(n);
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

QString traitText(QStringList values)
{
    // Sorted so that the order of the values does not matter: "b, a" and "a, b" give the same text
    // and no difference.
    std::sort(values.begin(), values.end());
    return values.join(QStringLiteral(", "));
}

QString attribution(const Photo& p)
{
    return QStringLiteral("Credit: ") + p.credit + QStringLiteral("; source: ") + p.source;
}

QStringList sortedUnion(QStringList a, const QStringList& b)
{
    a += b;
    std::sort(a.begin(), a.end());
    // unique() drops only equal neighbours, so the sort has to come first: b, a joined with a, c
    // becomes a, b, c.
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

} // namespace

QList<FieldDifference> describeChanges(const Plant& local, const Plant& incoming,
                                       const QHash<QString, Photo>& localPhotos,
                                       const QHash<QString, Photo>& incomingPhotos, const SameImage& sameImage)
{
    QList<FieldDifference> out;
    // Appends nothing when both texts are equal, so the calls below need no comparison of their
    // own.
    auto add = [&](const QString& label, const QString& mine, const QString& theirs) {
        if (mine != theirs)
            out.append({label, mine, theirs});
    };
    add(QStringLiteral("Latin name"), local.latin, incoming.latin);
    add(QStringLiteral("Common name"), local.common, incoming.common);
    add(QStringLiteral("Deleted"), local.deleted ? QStringLiteral("true") : QStringLiteral("false"),
        incoming.deleted ? QStringLiteral("true") : QStringLiteral("false"));

    for (const QString& key : sortedUnion(local.fields.keys(), incoming.fields.keys())) {
        if (!reportedField(key))
            continue;
        // A key that only one side has is null on the other and is compared as "(empty)".
        const QString* mine = local.fields.find(key);
        const QString* theirs = incoming.fields.find(key);
        add(fieldLabel(key), mine ? *mine : Empty, theirs ? *theirs : Empty);
    }

    QStringList traitNames = Traits::names();
    std::sort(traitNames.begin(), traitNames.end());
    for (const QString& name : traitNames)
        add(QStringLiteral("Trait: ") + name, traitText(local.traits.value(name)),
            traitText(incoming.traits.value(name)));

    for (const QString& id : sortedUnion(localPhotos.keys(), incomingPhotos.keys())) {
        const auto mine = localPhotos.constFind(id);
        const auto theirs = incomingPhotos.constFind(id);
        // The id comes from the union, so at least one side has the record, and `mine` is
        // dereferenced here only when `theirs` is missing.
        const Photo& named = theirs != incomingPhotos.constEnd() ? *theirs : *mine;
        const QString name = named.category + QStringLiteral(" (") + id + QLatin1Char(')');
        if (mine == localPhotos.constEnd()) {
            out.append({QStringLiteral("Photo: ") + name, QStringLiteral("(none)"), QStringLiteral("New image")});
            continue;
        }
        if (theirs == incomingPhotos.constEnd()) {
            out.append({QStringLiteral("Photo: ") + name, QStringLiteral("Existing image"),
                        QStringLiteral("(not in shared copy)")});
            continue;
        }
        // Labelled by id, because `name` already contains one side's category.
        add(QStringLiteral("Photo category: ") + id, mine->category, theirs->category);
        const bool sameTime = mine->updatedAt == theirs->updatedAt;
        // Equal names settle it. Different names with equal times are left to sameImage, if one
        // was given; with different times it is not asked, as the photograph is reported anyway.
        // Times 100 and 200 give "Local image (100)" against "Shared image (200)".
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
