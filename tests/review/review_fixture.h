#pragma once
// A small class library for the completeness tests: a fully filled plant, a disease, an insect and a
// weed with fixed identifiers, photographs that do and do not count, and instructor marks.
#include "storage/storage.h"

#include <QString>

namespace review_fixture {

inline const QString PlantId = QStringLiteral("0000000000000000000000000000000a");
inline const QString DiseaseId = QStringLiteral("0000000000000000000000000000000b");
inline const QString InsectId = QStringLiteral("0000000000000000000000000000000c");
inline const QString WeedId = QStringLiteral("0000000000000000000000000000000d");

// Saves the four entries (library order: weed, disease, plant, insect) with their photographs.
void fill(PlantStorage& storage);
// Writes the marks the expected report shows: the plant's field 12 "missing", the disease's whole-plant
// photograph "na", the weed's common name "present".
void writeMarks(const QString& root);

} // namespace review_fixture
