// Two libraries exchange bundles through the real services: a first import of everything, then a
// second one with every kind of difference, reviewed and applied in part.
#include "core/file_ops.h"
#include "core/hashing.h"
#include "exchange/bundle_reader.h"
#include "exchange/sync_service.h"
#include "exchange_test_support.h"
#include "photos/photo_presentation.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Runs export, inspect and apply between temporary libraries and checks both what the preview
// reports and what is stored afterwards. Additions are applied without being approved, while a
// change to an existing record is applied only if its id is in the approved set. The long first
// test is one continuous story: every stage relies on the records, ids and snapshots left by the
// stage before, so its steps cannot be reordered. The two later tests stand alone and cover
// photograph layout carried by a schema 2 manifest, and an apply refused because its backup fails.
QString bundleIn(const QTemporaryDir& dir, const QString& name)
{
    return dir.path() + QLatin1Char('/') + name;
}

QHash<QString, Plant> byId(const QList<Plant>& plants)
{
    QHash<QString, Plant> out;
    for (const Plant& p : plants)
        out.insert(p.id, p);
    return out;
}

// The result points into the preview's own list, so it must not outlive the preview. Null means
// that the record was not reported as different.
const PlantChange* changeFor(const ImportPreview& preview, const QString& id)
{
    for (const PlantChange& c : preview.changes)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Keeps the order in which the differences were reported, so comparing the result with a list
// checks the order too.
QStringList labels(const PlantChange& change)
{
    QStringList out;
    for (const FieldDifference& d : change.differences)
        out.append(d.label);
    return out;
}

struct LibraryA {
    Plant maple, disease, insect, weed, gone;
    Photo maplePhoto1, maplePhoto2, diseasePhoto;
};

LibraryA fillLibraryA(PlantStorage& s)
{
    LibraryA a;
    a.maple = makePlant(s, "Acer rubrum");
    a.maple.setField(4, "Red maple");
    a.maple.setField(5, "Deciduous tree");
    a.maple.traits.set("Leaf arrangement", {"Opposite"});
    s.save(a.maple, "create");
    a.disease = makePlant(s, "Powdery mildew", EntryTypes::Disease);
    a.disease.fields.insert("_other_diagnostic_symptoms", "White coating");
    s.save(a.disease, "create");
    a.insect = makePlant(s, "Japanese beetle", EntryTypes::Insect);
    s.save(a.insect, "create");
    a.weed = makePlant(s, "Crabgrass", EntryTypes::Weed);
    s.save(a.weed, "create");
    a.gone = makePlant(s, "Pyrus calleryana");
    s.save(a.gone, "create");
    // Saved first and then erased, so the library holds a record marked as deleted, which must
    // travel in the bundle like the others.
    s.erase(a.gone);
    a.maplePhoto1 = s.addPhoto(a.maple, "whole", pngBytes(8, 8, 0x112233), "png", "A. Author", "https://example.org/1");
    a.maplePhoto2 = s.addPhoto(a.maple, "whole", pngBytes(9, 9, 0x445566), "jpg", "");
    a.diseasePhoto = s.addPhoto(a.disease, "leaf", pngBytes(7, 7, 0x778899), "webp", "Extension office");
    // Puts the later photograph first, so the stored order differs from the order of adding.
    s.reorderPhotos(a.maple.id, "whole", {a.maplePhoto2.id, a.maplePhoto1.id});
    return a;
}

} // namespace

TEST(SyncRoundTrip, EmptyLibraryTakesEverythingThenEveryDifferenceIsReportedAndOnlyApprovedChangesApply)
{
    loadReferenceAssets();
    QTemporaryDir out;
    TempLibrary libA, libB;
    PlantStorage& A = libA.storage();
    PlantStorage& B = libB.storage();
    const LibraryA a = fillLibraryA(A);

    // A exports; the bundle has the manifest first, then every photograph.
    SyncService syncA(A), syncB(B);
    const QString first = bundleIn(out, "a.tarnwick.zip");
    syncA.exportBundle(first);
    const BundleContents exported = readBundle(first);
    // The five include the erased plant: maple, disease, insect, weed and the deleted record.
    EXPECT_EQ(exported.plants.size(), 5);
    EXPECT_EQ(exported.photos.size(), 3);
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size() == 1) << "no temporary file remains";

    // B imports everything with no choices.
    const ImportPreview preview = syncB.inspect(first);
    EXPECT_EQ(preview.additions, 5);
    EXPECT_TRUE(preview.changes.isEmpty());
    const SyncService::ApplyResult applied = syncB.apply(preview, {});
    EXPECT_EQ(applied.written, 5);
    EXPECT_EQ(applied.stagedPhotos, 3);
    // Passing true brings in the deleted records as well. This snapshot of A is used again much
    // later, to show that a kept record did not change.
    const auto aPlants = byId(A.allPlants(true));
    const auto bPlants = byId(B.allPlants(true));
    ASSERT_EQ(bPlants.size(), aPlants.size());
    // The whole serialised record is compared, so a lost field, trait or deletion mark shows up. A
    // record missing from B yields a default plant and fails the comparison.
    for (const Plant& p : aPlants)
        EXPECT_EQ(json::compactText(bPlants.value(p.id).toJson()), json::compactText(p.toJson()))
            << p.latin.toStdString();
    for (const Photo& photo : A.everyPhoto()) {
        const QList<Photo> bPhotos = B.everyPhoto();
        // Photographs are matched by id because the import gives the files new names. The credit
        // and the bytes must still be the same.
        const auto it = std::find_if(bPhotos.begin(), bPhotos.end(), [&](const Photo& p) { return p.id == photo.id; });
        ASSERT_NE(it, bPhotos.end());
        EXPECT_TRUE(it->fileName.startsWith("import_")) << it->fileName.toStdString();
        EXPECT_EQ(it->credit, photo.credit);
        EXPECT_EQ(readAll(B.photoFile(*it)), readAll(A.photoFile(photo)));
    }
    for (const Plant& p : aPlants)
        EXPECT_EQ(auditCount(B, "sync-import", p.id), 1);
    // Both backups exist and verify.
    ASSERT_TRUE(QFileInfo::exists(applied.bundleBackup));
    // The backup was taken before the import, when B was still empty, so zero plants is the proof
    // that it holds the old state.
    EXPECT_EQ(readBundle(applied.bundleBackup).plants.size(), 0);
    {
        SqliteDb copy;
        copy.open(applied.databaseBackup, SqliteDb::Mode::ReadOnly);
        auto st = copy.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), "ok");
    }
    EXPECT_TRUE(recordsWithoutFiles(B).isEmpty());

    // B makes one change of each kind.
    Plant maple = *B.byId(a.maple.id);
    maple.setField(5, "Large deciduous tree");
    maple.traits.set("Leaf arrangement", {"Opposite", "Whorled"});
    B.save(maple, "edit");
    Plant weed = *B.byId(a.weed.id);
    B.erase(weed);
    Plant disease = *B.byId(a.disease.id);
    const Photo added = B.addPhoto(disease, "flower", pngBytes(5, 5, 0xabcdef), "png", "New credit");
    // Changes the credit directly in the row, leaving the id and the image bytes alone, so that
    // attribution is the only difference for this photograph.
    B.withDatabase([&](SqliteDb& db) {
        auto st = db.prepare("UPDATE photos SET credit = ? WHERE id = ?");
        st.bind(1, QStringLiteral("Changed credit")).bind(2, a.diseasePhoto.id);
        st.run();
    });
    B.deletePhoto(a.maple.id, "whole", a.maplePhoto2.id);
    Plant fresh = makePlant(B, "Cornus florida");
    B.save(fresh, "create");
    Plant twin = makePlant(B, "Ilex opaca");
    B.save(twin, "create");
    Plant insect = *B.byId(a.insect.id);
    insect.setField(2, "Popillia japonica");
    B.save(insect, "edit");
    const QString second = bundleIn(out, "b.tarnwick.zip");
    syncB.exportBundle(second);

    // A makes edits of its own meanwhile: the same name under another id, and the name B's rename takes.
    Plant localTwin = makePlant(A, "Ilex opaca");
    A.save(localTwin, "create");
    Plant beetle = makePlant(A, "Popillia japonica", EntryTypes::Insect);
    A.save(beetle, "create");

    const ImportPreview review = syncA.inspect(second);
    // B has two ids that A lacks, but the twin shares its name with a local record and is
    // therefore reported as a change, which leaves one addition.
    EXPECT_EQ(review.additions, 1); // Cornus florida
    // The map leads from the shared id to the id of the local record with the same name.
    EXPECT_EQ(review.identityMap.value(twin.id), localTwin.id);
    const PlantChange* identity = changeFor(review, twin.id);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->differences.first().label, "Record identity");
    EXPECT_EQ(identity->differences.first().local, "Local record " + localTwin.id);
    EXPECT_EQ(identity->differences.first().shared, "Different shared record " + twin.id);
    const PlantChange* mapleChange = changeFor(review, a.maple.id);
    ASSERT_NE(mapleChange, nullptr);
    EXPECT_EQ(labels(*mapleChange),
              QStringList({Catalog::label(5), "Trait: Leaf arrangement", "Photo: whole (" + a.maplePhoto2.id + ")"}));
    EXPECT_EQ(mapleChange->differences.last().local, "Existing image");
    EXPECT_EQ(mapleChange->differences.last().shared, "(not in shared copy)");
    const PlantChange* weedChange = changeFor(review, a.weed.id);
    ASSERT_NE(weedChange, nullptr);
    EXPECT_EQ(weedChange->differences.first().label, "Deleted");
    const PlantChange* diseaseChange = changeFor(review, a.disease.id);
    ASSERT_NE(diseaseChange, nullptr);
    QStringList diseaseLabels = labels(*diseaseChange);
    // Sorted because the order of these two differences is not part of the test. The space in
    // "Photo attribution" sorts before the colon in "Photo:", hence the expected order.
    diseaseLabels.sort();
    EXPECT_EQ(diseaseLabels,
              QStringList({"Photo attribution: leaf (" + a.diseasePhoto.id + ")", "Photo: flower (" + added.id + ")"}));
    const PlantChange* rename = changeFor(review, a.insect.id);
    ASSERT_NE(rename, nullptr);
    // Setting field 2 also changed the Latin name, so a single edit is reported as two
    // differences.
    EXPECT_EQ(labels(*rename), QStringList({"Latin name", Catalog::label(2)}));
    // Imported photographs carry new file names but the same bytes: they are not reported as changed.
    EXPECT_EQ(changeFor(review, a.gone.id), nullptr);
    // The five are the twin, the maple, the weed, the disease and the insect.
    EXPECT_EQ(review.changes.size(), 5);

    // Taking the colliding rename fails before anything is written.
    const LibraryState before = libraryState(A);
    QSet<QString> all;
    for (const PlantChange& c : review.changes)
        all.insert(c.id);
    // The rename would give the insect the name that A's own beetle already has. One such conflict
    // refuses the whole apply, including the changes that would have been fine.
    EXPECT_EQ(failure<StateError>([&] { syncA.apply(review, all); }),
              "Plant name already exists locally: Popillia japonica.");
    EXPECT_EQ(libraryState(A), before);

    // Keep the rename and the maple; take the rest.
    QSet<QString> approved = all;
    approved.remove(a.insect.id);
    approved.remove(a.maple.id);
    const SyncService::ApplyResult second_apply = syncA.apply(review, approved);
    // One addition and three approved changes. The local twin is marked as deleted in the same
    // apply but is not counted as written.
    EXPECT_EQ(second_apply.written, 4); // Cornus, the twin, the weed, the disease
    EXPECT_EQ(json::compactText(A.byId(a.maple.id)->toJson()), json::compactText(aPlants.value(a.maple.id).toJson()));
    EXPECT_EQ(A.byId(a.insect.id)->latin, "Japanese beetle");
    EXPECT_TRUE(A.byId(a.weed.id)->deleted);
    // Taking the shared identity keeps the record under the shared id and retires the local one,
    // with an audit entry under the local id.
    EXPECT_TRUE(A.byId(localTwin.id)->deleted);
    EXPECT_EQ(auditCount(A, "sync-merge-duplicate", localTwin.id), 1);
    EXPECT_FALSE(A.byId(twin.id)->deleted);
    EXPECT_TRUE(A.byId(fresh.id).has_value());
    const QList<Photo> diseasePhotos = A.photos(a.disease.id);
    // The original photograph with its new credit, and the one that B added.
    EXPECT_EQ(diseasePhotos.size(), 2);
    for (const Photo& p : diseasePhotos) {
        if (p.id == a.diseasePhoto.id) {
            EXPECT_EQ(p.credit, "Changed credit");
        }
    }
    EXPECT_EQ(A.photos(a.maple.id).size(), 2) << "the kept maple keeps both photographs";
    EXPECT_TRUE(recordsWithoutFiles(A).isEmpty());

    // The same bundle again: only what was kept is still different, and keeping it writes nothing.
    const ImportPreview again = syncA.inspect(second);
    EXPECT_EQ(again.additions, 0);
    QStringList againIds;
    for (const PlantChange& c : again.changes)
        againIds.append(c.id);
    // The twin no longer differs, because A now holds the record under the shared id.
    EXPECT_EQ(QSet<QString>(againIds.begin(), againIds.end()), QSet<QString>({a.maple.id, a.insect.id}));
    const LibraryState settled = libraryState(A);
    // With no additions and no approvals there is nothing to write, so no backup is made either.
    // The first import also passed an empty set, but its five additions were still written.
    const SyncService::ApplyResult nothing = syncA.apply(again, {});
    EXPECT_EQ(nothing.written, 0);
    EXPECT_TRUE(nothing.bundleBackup.isEmpty());
    EXPECT_EQ(libraryState(A), settled);
}

TEST(SyncRoundTrip, SchemaTwoPresentationIsReportedAndRestoredWhenTaken)
{
    loadReferenceAssets();
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant plant = makePlant(s, "Magnolia grandiflora");
    s.save(plant, "create");
    const Photo first = s.addPhoto(plant, "whole", pngBytes(6, 6, 0x101010), "png", "");
    const Photo second = s.addPhoto(plant, "whole", pngBytes(7, 7, 0x202020), "png", "");
    QTemporaryDir out;
    const QString path = out.path() + "/schema2.zip";
    // The plant is read back from storage so that the manifest carries the stored record, and the
    // layout below is the only thing that can differ.
    Json manifest = manifestJson({*s.byId(plant.id)}, {first.toJson(), second.toJson()}, 2);
    // The shared copy shows the second photograph first, as its primary.
    manifest["photo_presentation"] = Json::array(
        {PhotoPresentation{second.id, 0, true, 5}.toRow(), PhotoPresentation{first.id, 1, false, 5}.toRow()});
    writeZip(path, {{"manifest.json", json::compactUtf8(manifest), true},
                    {("photos/" + first.fileName).toUtf8(), readAll(s.photoFile(first))},
                    {("photos/" + second.fileName).toUtf8(), readAll(s.photoFile(second))}});

    SyncService sync(s);
    const ImportPreview preview = sync.inspect(path);
    ASSERT_EQ(preview.changes.size(), 1);
    ASSERT_EQ(preview.changes.first().differences.size(), 1);
    const FieldDifference& d = preview.changes.first().differences.first();
    EXPECT_EQ(d.label, "Photograph presentation");
    EXPECT_EQ(d.local, "Existing photo order and primary selections");
    EXPECT_EQ(d.shared, "Incoming photo order and primary selections");

    // A change of layout alone still counts the plant as written.
    EXPECT_EQ(sync.apply(preview, {plant.id}).written, 1);
    const QList<PhotoPresentation> layout = s.readPhotoPresentation(s.photos(plant.id));
    ASSERT_EQ(layout.size(), 2);
    // Holds only if the second photograph is primary and the first has lost that mark.
    for (const PhotoPresentation& record : layout)
        EXPECT_EQ(record.isPrimary, record.photoId == second.id);
    EXPECT_EQ(auditCount(s, "photo-presentation-import", plant.id), 1);
    EXPECT_TRUE(sync.inspect(path).changes.isEmpty()) << "the layout now matches";
}

TEST(SyncRoundTrip, NothingIsAppliedWhenTheBackupCannotBeMade)
{
    loadReferenceAssets();
    QTemporaryDir out;
    TempLibrary source, target;
    Plant shared = makePlant(source.storage(), "Cornus florida");
    source.storage().save(shared, "create");
    source.storage().addPhoto(shared, "whole", pngBytes(), "png", "");
    const QString bundle = out.path() + "/b.tarnwick.zip";
    SyncService(source.storage()).exportBundle(bundle);

    PlantStorage& s = target.storage();
    Plant local = makePlant(s, "Acer rubrum");
    s.save(local, "create");
    const Photo lost = s.addPhoto(local, "leaf", pngBytes(), "png", "");
    // Removes the file but leaves its record, so the export that serves as the backup cannot be
    // completed.
    QFile::remove(s.photoFile(lost));
    SyncService sync(s);
    const ImportPreview preview = sync.inspect(bundle);
    // Taken after the file was removed, so the missing photograph is part of the state that must
    // stay as it is.
    const LibraryState before = libraryState(s);
    // The empty set does not make this a run without work: the shared plant is an addition and
    // would be written if the backup succeeded. The message carries the export's own reason, which
    // names the local plant.
    EXPECT_EQ(failure<StateError>([&] { sync.apply(preview, {}); }),
              "The backup before importing could not be made: Cannot export: leaf photo for " + local.id +
                  " is missing. Restore or replace it before syncing.");
    EXPECT_EQ(libraryState(s), before);
}
