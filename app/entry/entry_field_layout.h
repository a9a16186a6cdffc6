#pragma once
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <QStringList>

// How an entry's fields are grouped on the detail page and in the editor, and where the kind-specific
// fields of diseases, insects and weeds are stored. The completeness check reads the same keys.
namespace EntryFieldLayout {

// One block of consecutive catalogue field numbers shown under a title.
struct Section {
    QString title;
    int first = 0;
    int last = 0;
    bool startsExpanded = false;
};

// "General" 2-17 (expanded), "Leaves", "Bark & stems", "Flowers", "Fruit", "Propagation".
const QList<Section>& plantSections();

// The labels of the kind-specific field list, in display order; empty for "Plant" and unknown kinds.
const QStringList& kindFieldLabels(const QString& kind);

// Lower case, every run outside a-z and 0-9 becomes one "_", a leading and a trailing "_" removed.
QString slug(const QString& label);
// "_other_" + slug(label).
QString kindFieldKey(const QString& label);

// The most lines a plant catalogue input grows to: 10 for the long description fields, else 6.
int maxInputLines(int fieldNumber);

// The required-name message shown under the name input of an entry of `kind`.
QString requiredNameMessage(const QString& kind);

} // namespace EntryFieldLayout
