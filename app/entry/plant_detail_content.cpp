/*
 * Turns a stored entry into the titled rows and lists that the detail page shows. The functions
 * keep no state between calls, so they may be called in any order. Whether a section exists and
 * which rows it holds are decided separately, so a section can exist and have no rows. Source data
 * that does not parse gives an empty list instead of an error.
 */
#include "entry/plant_detail_content.h"

#include "core/errors.h"
#include "core/json.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/photo.h"

namespace PlantDetailContent {

namespace {
// Frozen: field keys of stored entries.
const QString CreditPrefix = QStringLiteral("_photo_credit_");
const QString OriginPrefix = QStringLiteral("_photo_origin_");
const QString SourcesKey = QStringLiteral("_research_sources");
} // namespace

QString kindChipText(const QString& kind)
{
    return QStringLiteral("Other · ") + kind;
}

QList<Row> plantSectionRows(const Plant& plant, const EntryFieldLayout::Section& section)
{
    QList<Row> rows;
    // Both ends count: first 3 and last 5 read fields 3, 4 and 5.
    for (int n = section.first; n <= section.last; ++n) {
        const QString value = plant.field(n);
        if (!value.trimmed().isEmpty())
            rows.append({Catalog::label(n), value});
    }
    return rows;
}

QList<Row> kindFieldRows(const Plant& plant)
{
    QList<Row> rows;
    for (const QString& label : EntryFieldLayout::kindFieldLabels(EntryTypes::kind(plant))) {
        const QString value = plant.fields.value(EntryFieldLayout::kindFieldKey(label));
        if (!value.trimmed().isEmpty())
            rows.append({label, value});
    }
    return rows;
}

// Looks at the keys alone, so an entry whose single credit is empty or has the origin "ai" gets a
// section without rows.
bool hasCitationSection(const Plant& plant)
{
    for (const auto& entry : plant.fields)
        if (entry.first.startsWith(CreditPrefix))
            return true;
    return false;
}

QList<Row> citationRows(const Plant& plant)
{
    QList<Row> rows;
    const auto labels = EntryTypes::photoLabels(EntryTypes::kind(plant));
    for (const QString& category : PhotoCategories::all()) {
        const QString credit = plant.fields.value(CreditPrefix + category);
        if (credit.isEmpty() || plant.fields.value(OriginPrefix + category) == QStringLiteral("ai"))
            continue;
        // A category that has no label for this kind is titled with its own name.
        rows.append({labels.value(category, category), credit});
    }
    return rows;
}

bool hasResearchSourcesSection(const Plant& plant)
{
    return !plant.fields.value(SourcesKey).isEmpty();
}

QStringList researchSources(const Plant& plant)
{
    QStringList out;
    const QString text = plant.fields.value(SourcesKey);
    if (text.isEmpty())
        return out;
    Json array;
    try {
        array = json::parse(text, QStringLiteral("research sources"));
    } catch (const AppError&) {
        return out;
    }
    if (!array.is_array())
        return out;
    // Elements are judged one by one: an https text, a number and an http text leave a list of
    // one. The prefix test is case-sensitive.
    for (const Json& element : array) {
        if (!element.is_string())
            continue;
        const QString address = json::toQString(element);
        if (address.startsWith(QStringLiteral("https://")))
            out.append(address);
    }
    return out;
}

QList<Row> traitRows(const Plant& plant)
{
    QList<Row> rows;
    if (!EntryTypes::isPlant(plant))
        return rows;
    for (int i = 0; i < Traits::Count; ++i) {
        const QStringList& values = plant.traits.at(i);
        if (!values.isEmpty())
            rows.append({Traits::names().at(i), values.join(QStringLiteral(" · "))});
    }
    return rows;
}

} // namespace PlantDetailContent
