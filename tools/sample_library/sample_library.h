#pragma once
// A realistic sample library for benchmarks, screenshots and tests: entries of all four kinds spread
// over every group and subgroup of the library list, with catalogue field texts in the course's style
// (so trait inference and search find something), traits inferred from those texts, research sources,
// and photographs painted from generated images.
#include "storage/plant.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

class PlantStorage;

struct SampleLibraryResult {
    int entries = 0;
    int photos = 0;
};

// `entryCount` entries, deterministic for a seed. The first entries cover every group and subgroup
// (plants of each, then a disease, an insect and a weed) so even a small count shows every heading;
// later ones follow the course list's mix. Names are unique per kind. Needs no open library; the
// course list is loaded from the compiled-in asset when it is not loaded yet.
QList<Plant> generateSamplePlants(int entryCount, quint32 seed,
                                  const QString& deviceId = QStringLiteral("sample-library"));

// A JPEG photograph (PNG when no JPEG writer is available) of the given entry's category, painted
// from shapes and colours chosen by the seed: a landscape with the plant for "whole", a close view of
// a leaf, bark, flower, fruit or cutting for the other categories.
QByteArray generateSamplePhoto(const Plant& plant, const QString& category, quint32 seed, int width = 480,
                               int height = 360);

// Saves generateSamplePlants(entryCount, seed) into the open `storage` with `photosPerEntry`
// photographs each (categories in their fixed order, starting with the whole plant). Raises the
// storage's error if a save fails; what was saved before stays.
// Photographs are `photoSize` pixels (480×360 by default); at phone sizes (long side over 2000 px) a
// sensor-like grain is added so the JPEG weighs what a phone's does (3–5 MB at 4000×3000).
SampleLibraryResult generateSampleLibrary(PlantStorage& storage, int entryCount, int photosPerEntry, quint32 seed,
                                          QSize photoSize = QSize(480, 360));

// The research-source host that only some entries cite and no other text of the library contains,
// so a search for it can only match inside "_research_sources".
QString sampleOnlySourceWord();
