#pragma once
#include "entry/entry_field_layout.h"
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the read-only detail page shows of an entry, decided without widgets.
namespace PlantDetailContent {

struct Row {
    QString title;
    QString body;
    bool operator==(const Row& other) const = default;
};

// "Other · " + kind.
QString kindChipText(const QString& kind);

// The section's catalogue fields whose value is not blank, titled with their catalogue label; values as
// stored, surrounding blanks included.
QList<Row> plantSectionRows(const Plant& plant, const EntryFieldLayout::Section& section);
// The kind-specific fields of a disease, insect or weed whose value is not blank.
QList<Row> kindFieldRows(const Plant& plant);

// The citations section exists when any field key begins with "_photo_credit_".
bool hasCitationSection(const Plant& plant);
// One row per category, in category order, with a credit that was not written by the AI research.
QList<Row> citationRows(const Plant& plant);

// The sources section exists when "_research_sources" is not empty.
bool hasResearchSourcesSection(const Plant& plant);
// The "https://" texts of the "_research_sources" JSON array, in order; nothing for any other text.
QStringList researchSources(const Plant& plant);

// The trait groups with values, in stored order, values joined by " · "; nothing for other kinds.
QList<Row> traitRows(const Plant& plant);

} // namespace PlantDetailContent
