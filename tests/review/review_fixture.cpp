/*
 * Fills a library with one entry of each of four kinds and can write three marks beside them; the
 * review tests take their expected counts from this data. Entries are saved before photographs are
 * added to them, and some files are then emptied or removed behind the storage's back, so that a
 * photograph's record and its file disagree.
 */
#include "review_fixture.h"

#include "entry/entry_field_layout.h"
#include "review/grade_marks.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "support/test_support.h"

#include <QFile>

namespace review_fixture {
namespace {
// The id from makePlant is replaced by a fixed one, so tests can find the entry and marks can name
// it. The caller still has to save it.
Plant entry(PlantStorage& storage, const QString& id, const QString& latin, const QString& common, const QString& kind)
{
    Plant p = makePlant(storage, latin, kind);
    p.id = id;
    p.setField(4, common);
    return p;
}

// Opening with Truncate is enough to empty the file, and the destructor closes it. The storage
// keeps its record of the photograph.
void truncate(PlantStorage& storage, const Photo& photo)
{
    QFile file(storage.photoFile(photo));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}
} // namespace

void fill(PlantStorage& storage)
{
    loadReferenceAssets();
    // Every catalogue text field filled, photographs in all six categories.
    Plant plant = entry(storage, PlantId, QStringLiteral("Ilex \"Nellie R. Stevens\""), QStringLiteral("Stevens holly"),
                        EntryTypes::Plant);
    for (int n : Catalog::textRows())
        if (n != 2 && n != 4)
            plant.setField(n, QStringLiteral("Text of field %1").arg(n));
    storage.save(plant, QStringLiteral("create"));
    for (const QString& category : PhotoCategories::all())
        storage.addPhoto(plant, category, pngBytes(), QStringLiteral("png"), QStringLiteral("Class"));

    // A formula-like common name; a whole-plant photograph that is empty; a leaf photograph whose file
    // is gone before one that counts.
    Plant disease = entry(storage, DiseaseId, QStringLiteral("Erwinia amylovora"),
                          QStringLiteral("=HYPERLINK(\"http://example.invalid\")"), EntryTypes::Disease);
    disease.fields.insert(EntryFieldLayout::kindFieldKey(QStringLiteral("Causal organism / pathogen")),
                          QStringLiteral("Bacterium"));
    disease.fields.insert(EntryFieldLayout::kindFieldKey(QStringLiteral("Diagnostic symptoms")), QStringLiteral("   "));
    storage.save(disease, QStringLiteral("create"));
    truncate(storage, storage.addPhoto(disease, QStringLiteral("whole"), pngBytes(), QStringLiteral("png"), {}));
    QFile::remove(
        storage.photoFile(storage.addPhoto(disease, QStringLiteral("leaf"), pngBytes(), QStringLiteral("png"), {})));
    storage.addPhoto(disease, QStringLiteral("leaf"), pngBytes(), QStringLiteral("png"), {});

    Plant insect = entry(storage, InsectId, QStringLiteral("Popillia japonica"), QStringLiteral("Japanese beetle"),
                         EntryTypes::Insect);
    insect.fields.insert(EntryFieldLayout::kindFieldKey(QStringLiteral("Host plants")),
                         QStringLiteral("Roses, lindens"));
    storage.save(insect, QStringLiteral("create"));
    storage.addPhoto(insect, QStringLiteral("propagation"), pngBytes(), QStringLiteral("png"), {});

    // The common name is left empty so that the "present" mark from writeMarks has an undetected
    // field to override.
    Plant weed = entry(storage, WeedId, QStringLiteral("Digitaria sanguinalis"), QString(), EntryTypes::Weed);
    weed.fields.insert(EntryFieldLayout::kindFieldKey(QStringLiteral("Plant family")), QStringLiteral("Poaceae"));
    storage.save(weed, QStringLiteral("create"));
    storage.addPhoto(weed, QStringLiteral("whole"), pngBytes(), QStringLiteral("png"), {});
}

// Works through a GradeMarks object of its own, so the marks reach disk only; an object that
// already exists must load them before it sees them.
void writeMarks(const QString& root)
{
    GradeMarks marks(root);
    marks.set(PlantId, QStringLiteral("field:12"), QStringLiteral("missing"));
    marks.set(DiseaseId, QStringLiteral("photo:whole"), QStringLiteral("na"));
    marks.set(WeedId, QStringLiteral("field:4"), QStringLiteral("present"));
}

} // namespace review_fixture
