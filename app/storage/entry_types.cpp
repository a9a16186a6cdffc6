/*
 * Keeps an entry's kind in its field map and picks the labels that go with that kind. A missing
 * key means a plant, so setKind stores nothing for one and kind() fills in the answer. Inside this
 * namespace Plant is the kind's text, hence ::Plant for the struct.
 */
#include "storage/entry_types.h"

#include "core/errors.h"
#include "storage/photo.h"
#include "storage/plant.h"

namespace EntryTypes {

const QStringList& all()
{
    static const QStringList list = {Plant, Disease, Insect, Weed};
    return list;
}

// A stored value outside the four kinds also reads as a plant; the field itself is left as it was.
QString kind(const ::Plant& plant)
{
    const std::optional<QString> v = plant.fields.find(KindKey);
    if (v && (*v == Plant || *v == Disease || *v == Insect || *v == Weed))
        return *v;
    return Plant;
}

void setKind(::Plant& plant, const QString& value)
{
    if (value == Plant) {
        plant.fields.remove(KindKey);
        return;
    }
    if (value == Disease || value == Insect || value == Weed) {
        plant.fields.insert(KindKey, value);
        return;
    }
    // Raised before the map is touched, so the entry keeps its former kind.
    throw InvalidArgumentError(QStringLiteral("kind"), value, QStringLiteral("Unknown entry kind."));
}

bool isPlant(const ::Plant& plant) { return kind(plant) == Plant; }

// Text other than the first three kinds gets the weed label, so pass what kind() returns.
QString titleLabel(const QString& k)
{
    if (k == Plant)
        return QStringLiteral("Latin name");
    if (k == Disease)
        return QStringLiteral("Disease / pathogen name");
    if (k == Insect)
        return QStringLiteral("Insect / pest name");
    return QStringLiteral("Weed name (scientific or common)");
}

QString secondaryLabel(const QString& k)
{
    if (k == Plant)
        return QStringLiteral("Common name");
    if (k == Disease)
        return QStringLiteral("Common disease name");
    if (k == Insect)
        return QStringLiteral("Common insect name");
    return QStringLiteral("Other common name");
}

OrderedMap<QString> photoLabels(const QString& k)
{
    QStringList labels;
    if (k == Disease)
        labels = {"Affected plant", "Leaf symptoms", "Stem / root symptoms", "Pathogen signs", "Fruit symptoms",
                  "Disease progression"};
    else if (k == Insect)
        labels = {"Adult insect", "Larva / nymph", "Eggs", "Feeding damage", "Host / infestation", "Life cycle"};
    else if (k == Weed)
        labels = {"Whole weed", "Leaves", "Stems / roots", "Flowers", "Seeds / fruit", "Spread / growth stage"};
    else
        labels = {"Whole plant", "Leaves", "Bark / stems", "Flowers", "Fruit", "Propagation"};
    OrderedMap<QString> out;
    // Labels pair with categories by position. Each list above has six, so a seventh category
    // needs a seventh label in all four.
    const QStringList& categories = PhotoCategories::all();
    for (int i = 0; i < categories.size(); ++i)
        out.insert(categories[i], labels[i]);
    return out;
}

} // namespace EntryTypes
