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
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Only joins the path and creates nothing. The QTemporaryDir deletes its contents when it is
// destroyed, so `dir` must outlive every use of the bundle.
QString bundleIn(const QTemporaryDir& dir, const QString& name)
{
    return dir.path() + QLatin1Char('/') + name;
}

// Lets two libraries be compared entry by entry whatever order their lists come in. A repeated id
// would keep only its last entry, since inserting an existing key replaces the value.
QHash<QString, Plant> byId(const QList<Plant>& plants)
{
    QHash<QString, Plant> out;
    for (const Plant& p : plants)
        out.insert(p.id, p);
    return out;
}

// A bundle of `source` after one entry with a photograph is added to it.
QString exportOneEntry(TempLibrary& source, const QTemporaryDir& out)
{
    // The entry is saved before the photograph is added to it. The export then covers the whole of
    // `source`, so the bundle holds exactly one entry only when the library passed in was empty.
    Plant shared = makePlant(source.storage(), "Cornus florida");
    source.storage().save(shared, "create");
    source.storage().addPhoto(shared, "whole", pngBytes(), "png", "");
    const QString bundle = bundleIn(out, QStringLiteral("b.tarnwick.zip"));
    SyncService(source.storage()).exportBundle(bundle);
    return bundle;
}

// The result points into `preview.changes`, so it is valid only while that preview lives
// unchanged. Null means that nothing was reported for the id, which some checks require and others
// rule out. An entry matched to a local record of another id is found by its shared id.
const PlantChange* changeFor(const ImportPreview& preview, const QString& id)
{
    for (const PlantChange& c : preview.changes)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Keeps the order in which the differences were reported, so a caller that does not care about
// order has to sort the result.
QStringList labels(const PlantChange& change)
{
    QStringList out;
    for (const FieldDifference& d : change.differences)
        out.append(d.label);
    return out;
}

// Copies taken while library A was filled, used mainly for their ids. An import keeps the ids, so
// the same values find the records in library B too. The copies do not follow later edits in
// either library.
struct LibraryA {
    Plant maple, disease, insect, weed, gone;
    Photo maplePhoto1, maplePhoto2, diseasePhoto;
};

// Makes five entries, one of them erased, and three photographs. The counts of 5 and 3 checked
// after the first export and import rest on this, so adding an entry or a photograph here means
// changing them.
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
    // Saved first and then erased, so that the exchange also has to carry a deleted record. It
    // still counts among the five entries of the bundle and is expected to show no difference
    // later on.
    a.gone = makePlant(s, "Pyrus calleryana");
    s.save(a.gone, "create");
    s.erase(a.gone);
    // Size and colour differ for each image, so no two photographs share the same bytes and a
    // mix-up shows when files are compared. The bytes come from pngBytes in every case, whatever
    // extension is passed.
    a.maplePhoto1 = s.addPhoto(a.maple, "whole", pngBytes(8, 8, 0x112233), "png", "A. Author", "https://example.org/1");
    a.maplePhoto2 = s.addPhoto(a.maple, "whole", pngBytes(9, 9, 0x445566), "jpg", "");
    a.diseasePhoto = s.addPhoto(a.disease, "leaf", pngBytes(7, 7, 0x778899), "webp", "Extension office");
    // Puts the second photograph first, so the stored order is not simply the order of adding.
    s.reorderPhotos(a.maple.id, "whole", {a.maplePhoto2.id, a.maplePhoto1.id});
    return a;
}

} // namespace

// Each stage builds on the state the one before it left: A exports, B imports and edits, B exports
// back, A edits, reviews, fails once, applies in part and reviews again. Moving a step changes the
// counts that later stages expect.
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
    // Reads the bundle back directly, so a fault in the export shows here and not first as a
    // puzzling import result. The five entries include the erased one.
    const BundleContents exported = readBundle(first);
    EXPECT_EQ(exported.plants.size(), 5);
    EXPECT_EQ(exported.photos.size(), 3);
    // Hidden files are listed as well, so a temporary file with a leading dot would also raise the
    // count above one.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size() == 1) << "no temporary file remains";

    // B imports everything with no choices.
    const ImportPreview preview = syncB.inspect(first);
    EXPECT_EQ(preview.additions, 5);
    EXPECT_TRUE(preview.changes.isEmpty());
    // The empty set approves no change, yet five entries are written: additions go in without
    // approval, and only differences from existing records need it.
    const SyncService::ApplyResult applied = syncB.apply(preview, {});
    EXPECT_EQ(applied.written, 5);
    EXPECT_EQ(applied.stagedPhotos, 3);
    const auto aPlants = byId(A.allPlants(true));
    const auto bPlants = byId(B.allPlants(true));
    ASSERT_EQ(bPlants.size(), aPlants.size());
    // Comparing the JSON text covers every field that is serialised. An id missing from B yields a
    // default-constructed Plant, so it shows up as a failed comparison and not as a crash.
    for (const Plant& p : aPlants)
        EXPECT_EQ(json::compactText(bPlants.value(p.id).toJson()), json::compactText(p.toJson()))
            << p.latin.toStdString();
    for (const Photo& photo : A.everyPhoto()) {
        // Held in a local list so that the begin and end iterators, and the one found between
        // them, belong to the same container. Photographs are matched by id and then by bytes
        // because the import gives the files new names.
        const QList<Photo> bPhotos = B.everyPhoto();
        const auto it = std::find_if(bPhotos.begin(), bPhotos.end(), [&](const Photo& p) { return p.id == photo.id; });
        ASSERT_NE(it, bPhotos.end());
        EXPECT_TRUE(it->fileName.startsWith("import_")) << it->fileName.toStdString();
        EXPECT_EQ(it->credit, photo.credit);
        EXPECT_EQ(readAll(B.photoFile(*it)), readAll(A.photoFile(photo)));
    }
    for (const Plant& p : aPlants)
        EXPECT_EQ(auditCount(B, "sync-import", p.id), 1);
    // Both backups exist and verify.
    ASSERT_TRUE(QFileInfo(applied.backupFolder + "/photos").isDir());
    EXPECT_EQ(applied.databaseBackup, applied.backupFolder + "/plants.sqlite");
    {
        // Opened read-only so that checking the backup cannot alter it. SQLite answers
        // integrity_check with a single row reading "ok" when it finds no problem.
        SqliteDb copy;
        copy.open(applied.databaseBackup, SqliteDb::Mode::ReadOnly);
        auto st = copy.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), "ok");
    }
    EXPECT_TRUE(recordsWithoutFiles(B).isEmpty());

    // B makes one change of each kind.
    Plant maple = *B.byId(a.maple.id);
    // Two differences for the maple, one in a field and one in a trait. The photograph deleted
    // further down adds the third, which gives the three labels expected in the review.
    maple.setField(5, "Large deciduous tree");
    maple.traits.set("Leaf arrangement", {"Opposite", "Whorled"});
    B.save(maple, "edit");
    Plant weed = *B.byId(a.weed.id);
    B.erase(weed);
    Plant disease = *B.byId(a.disease.id);
    const Photo added = B.addPhoto(disease, "flower", pngBytes(5, 5, 0xabcdef), "png", "New credit");
    // Changes the credit in the row itself, leaving the photograph's id and file as they are. The
    // review must therefore report an attribution difference and not a changed image.
    B.withDatabase([&](SqliteDb& db) {
        auto st = db.prepare("UPDATE photos SET credit = ? WHERE id = ?");
        st.bind(1, QStringLiteral("Changed credit")).bind(2, a.diseasePhoto.id);
        st.run();
    });
    B.deletePhoto(a.maple.id, "whole", a.maplePhoto2.id);
    Plant fresh = makePlant(B, "Cornus florida");
    B.save(fresh, "create");
    // A will create the same name under an id of its own, so this entry has to be matched by name
    // and reported as an identity difference, not counted as an addition.
    Plant twin = makePlant(B, "Ilex opaca");
    B.save(twin, "create");
    Plant insect = *B.byId(a.insect.id);
    insect.setField(2, "Popillia japonica");
    B.save(insect, "edit");
    // Exported after all of B's edits and before A's own, so the bundle knows nothing of the two
    // entries A creates next.
    const QString second = bundleIn(out, "b.tarnwick.zip");
    syncB.exportBundle(second);

    // A makes edits of its own meanwhile: the same name under another id, and the name B's rename takes.
    Plant localTwin = makePlant(A, "Ilex opaca");
    A.save(localTwin, "create");
    // Occupies the name that B gave to the beetle. Approving that rename would leave A with two
    // entries of one name, which is what the failing apply below relies on.
    Plant beetle = makePlant(A, "Popillia japonica", EntryTypes::Insect);
    A.save(beetle, "create");

    const ImportPreview review = syncA.inspect(second);
    EXPECT_EQ(review.additions, 1); // Cornus florida
    // The map leads from the shared id to the local one. A missing key would give an empty string
    // and fail the comparison.
    EXPECT_EQ(review.identityMap.value(twin.id), localTwin.id);
    const PlantChange* identity = changeFor(review, twin.id);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->differences.first().label, "Record identity");
    EXPECT_EQ(identity->differences.first().local, "Local record " + localTwin.id);
    EXPECT_EQ(identity->differences.first().shared, "Different shared record " + twin.id);
    const PlantChange* mapleChange = changeFor(review, a.maple.id);
    ASSERT_NE(mapleChange, nullptr);
    // The maple has two whole-plant photographs; which is first follows their identifiers.
    const QStringList mapleLabels = labels(*mapleChange);
    // Asserted and not merely expected, because the lines below index into the list and would go
    // out of range if it were shorter.
    ASSERT_EQ(mapleLabels.size(), 3);
    EXPECT_EQ(mapleLabels.mid(0, 2), QStringList({Catalog::label(5), "Trait: Leaf arrangement"}));
    EXPECT_TRUE(mapleLabels.at(2) == "Photo: Whole plant 1 of 2" || mapleLabels.at(2) == "Photo: Whole plant 2 of 2")
        << mapleLabels.at(2).toStdString();
    EXPECT_EQ(mapleChange->differences.last().local, "Existing image");
    EXPECT_EQ(mapleChange->differences.last().shared, "(not in shared copy)");
    const PlantChange* weedChange = changeFor(review, a.weed.id);
    ASSERT_NE(weedChange, nullptr);
    EXPECT_EQ(weedChange->differences.first().label, "Deleted");
    const PlantChange* diseaseChange = changeFor(review, a.disease.id);
    ASSERT_NE(diseaseChange, nullptr);
    // Sorted because the order of these two differences is not part of what is tested. "Photo
    // attribution" comes before "Photo:" since a space sorts before a colon.
    QStringList diseaseLabels = labels(*diseaseChange);
    diseaseLabels.sort();
    EXPECT_EQ(diseaseLabels, QStringList({"Photo attribution: Leaf symptoms", "Photo: Pathogen signs"}));
    const PlantChange* rename = changeFor(review, a.insect.id);
    ASSERT_NE(rename, nullptr);
    // The review shows the rename as an ordinary field difference. That the name is already taken
    // in A comes out only when the change is approved and applied.
    EXPECT_EQ(labels(*rename), QStringList({"Latin name"}));
    // Imported photographs carry new file names but the same bytes: they are not reported as changed.
    EXPECT_EQ(changeFor(review, a.gone.id), nullptr);
    // The bundle holds seven entries: the five from A plus Cornus florida and Ilex opaca. Cornus
    // is the addition and the erased pear is unchanged, which leaves the maple, disease, insect,
    // weed and twin as changes.
    EXPECT_EQ(review.changes.size(), 5);

    // Taking the colliding rename fails before anything is written.
    const LibraryState before = libraryState(A);
    QSet<QString> all;
    for (const PlantChange& c : review.changes)
        all.insert(c.id);
    EXPECT_EQ(failure<StateError>([&] { syncA.apply(review, all); }),
              "Plant name already exists locally: Popillia japonica.");
    EXPECT_EQ(libraryState(A), before);

    // Keep the rename and the maple; take the rest.
    QSet<QString> approved = all;
    // Leaving an id out of the set keeps the local record. Three of the five changes remain
    // approved, and the addition makes the fourth write. The same preview can be used again
    // because the failed apply left the library as it was.
    approved.remove(a.insect.id);
    approved.remove(a.maple.id);
    const SyncService::ApplyResult second_apply = syncA.apply(review, approved);
    EXPECT_EQ(second_apply.written, 4); // Cornus, the twin, the weed, the disease
    EXPECT_EQ(json::compactText(A.byId(a.maple.id)->toJson()), json::compactText(aPlants.value(a.maple.id).toJson()));
    EXPECT_EQ(A.byId(a.insect.id)->latin, "Japanese beetle");
    EXPECT_TRUE(A.byId(a.weed.id)->deleted);
    // The local duplicate is marked as deleted but its record stays readable under its old id,
    // while the shared id becomes the live entry.
    EXPECT_TRUE(A.byId(localTwin.id)->deleted);
    EXPECT_EQ(auditCount(A, "sync-merge-duplicate", localTwin.id), 1);
    EXPECT_FALSE(A.byId(twin.id)->deleted);
    EXPECT_TRUE(A.byId(fresh.id).has_value());
    const QList<Photo> diseasePhotos = A.photos(a.disease.id);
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
    // Compared as sets because the order of the changes does not matter. The twin is gone from the
    // list now that A has a live record under the shared id.
    EXPECT_EQ(QSet<QString>(againIds.begin(), againIds.end()), QSet<QString>({a.maple.id, a.insect.id}));
    const LibraryState settled = libraryState(A);
    // With no additions and nothing approved there is nothing to write, so no backup is made
    // either and its folder path stays empty.
    const SyncService::ApplyResult nothing = syncA.apply(again, {});
    EXPECT_EQ(nothing.written, 0);
    EXPECT_TRUE(nothing.backupFolder.isEmpty());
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
    // The manifest repeats the library's own entry and photographs, and the files zipped below
    // have the same bytes. The layout added next is therefore the only thing that can differ,
    // which is why exactly one difference is expected.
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

    // A change of layout alone is approved by the entry's id, like any other change, and counts as
    // one entry written.
    EXPECT_EQ(sync.apply(preview, {plant.id}).written, 1);
    const QList<PhotoPresentation> layout = s.readPhotoPresentation(s.photos(plant.id));
    ASSERT_EQ(layout.size(), 2);
    // Ties the primary mark to the second photograph alone: its record must be primary, and the
    // record of the first must not be.
    for (const PhotoPresentation& record : layout)
        EXPECT_EQ(record.isPrimary, record.photoId == second.id);
    EXPECT_EQ(auditCount(s, "photo-presentation-import", plant.id), 1);
    // Inspecting the same file again shows that the layout was really stored, since any remaining
    // difference would be reported once more.
    EXPECT_TRUE(sync.inspect(path).changes.isEmpty()) << "the layout now matches";
}

// The backup before an import is a copy of the library, not a package: a library whose photographs
// are over what one package may hold (lowered here) is backed up whole, a photograph the library lacks
// is missing from the backup as from the library, and a backup that fails leaves nothing behind.
TEST(SyncRoundTrip, TheBackupBeforeImportingHoldsALibraryOfAnySizeAndAFailedOneLeavesNothing)
{
    loadReferenceAssets();
    QTemporaryDir out;
    TempLibrary source, target;
    const QString bundle = exportOneEntry(source, out);

    PlantStorage& s = target.storage();
    Plant local = makePlant(s, "Acer rubrum");
    s.save(local, "create");
    QList<Photo> kept;
    for (unsigned rgb : {0x102030u, 0x405060u, 0x708090u})
        kept.append(s.addPhoto(local, "leaf", pngBytes(16, 16, rgb), "png", ""));
    const Photo lost = s.addPhoto(local, "bark_stem", pngBytes(), "png", "");
    // The lowered limit has to hold for the refused export and for every apply below, so this
    // object lives until the end of the test. The backup succeeding under it shows that the limit
    // does not apply to backups.
    const SyncServiceTestAccess smallPackages(64);
    SyncService sync(s);
    // The first 37 characters are the fixed part of the message; the total that follows depends on
    // the size of the images.
    EXPECT_EQ(failure<StateError>([&] { sync.checkExport(); }).left(37), "Cannot export: the photographs total ");
    // Removes the file but keeps its record, so the library is already incomplete when `before` is
    // read. The backup must carry the record without failing over the file.
    QFile::remove(s.photoFile(lost));
    const ImportPreview preview = sync.inspect(bundle);
    const LibraryState before = libraryState(s);
    const QString backups = s.root() + "/backups";

    int backupFailures = 0;
    // Moves the fault one counted write further on each round, until an apply gets through without
    // an error. The preview is made once and used in each round, which works because every failed
    // attempt must leave the library unchanged.
    for (int n = 1;; ++n) {
        FileOps::armFault(n);
        QString message;
        try {
            sync.apply(preview, {});
        } catch (const AppError& error) {
            message = error.sentence();
        }
        // Disarmed before anything is checked, so that a pending fault cannot hit the clean-up of
        // this round or the reads that follow.
        FileOps::disarmFault();
        // Done once it succeeds: what a fault hits after the commit (the journal's removal) is mended
        // by the next start, not reported.
        if (message.isEmpty())
            break;
        EXPECT_EQ(libraryState(s), before) << "fault " << n;
        // The message tells which phase was hit. While the backup is being made, not even the
        // `backups` folder may remain; after that the finished backup is allowed to stay.
        if (message.startsWith("The backup before importing could not be made: ")) {
            ++backupFailures;
            EXPECT_FALSE(QFileInfo::exists(backups))
                << "fault " << n << ": " << message.toStdString() << " "
                << QDir(backups)
                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                       .join(' ')
                       .toStdString();
        } else {
            // The backup was complete before the fault; it stays, and nothing half-written beside it.
            for (const QString& name : QDir(backups).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                EXPECT_FALSE(name.endsWith(".part")) << name.toStdString();
            // Clears the finished backup so that the next round starts without the folder.
            // Otherwise the check that it does not exist would fail, and more than one backup
            // would be found after the loop.
            QDir(backups).removeRecursively();
        }
        // Ends the test if the apply never succeeds, which would otherwise keep the loop running
        // for ever.
        ASSERT_LT(n, 500);
    }
    // Guards against a loop that ends early because hardly any fault reached the backup, in which
    // case the checks above would have proved little.
    EXPECT_GT(backupFailures, 5);

    const QStringList made = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    const QString folder = backups + "/" + made.first();
    EXPECT_TRUE(made.first().startsWith("before-import-"));
    for (const Photo& photo : kept)
        EXPECT_EQ(readAll(folder + "/photos/" + photo.fileName), readAll(s.photoFile(photo)));
    EXPECT_FALSE(QFileInfo::exists(folder + "/photos/" + lost.fileName));
    SqliteDb copy;
    copy.open(folder + "/plants.sqlite", SqliteDb::Mode::ReadOnly);
    // Three leaf photographs and the lost bark photograph make four rows, although only three of
    // the files are in the backup folder.
    auto rows = copy.prepare("SELECT count(*) FROM photos WHERE plant_id = ?");
    rows.bind(1, local.id);
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.int64(0), 4);
}

// What the backup and the staged photographs need is asked about before the review, not after it.
TEST(SyncRoundTrip, AnImportTheDriveHasNoRoomForIsRefusedBeforeAnyDecision)
{
    loadReferenceAssets();
    QTemporaryDir out;
    TempLibrary source, target;
    const QString bundle = exportOneEntry(source, out);
    SyncService sync(target.storage());
    const ImportPreview preview = sync.inspect(bundle);
    {
        // Answers 1 << 20, that is 1048576 bytes, for any path. The replacement ends with this
        // block, so the check after it asks about the real drive with the same preview, and the
        // refusal can only have come from the figure given here.
        const SyncServiceTestAccess fullDrive(-1, [](const QString&) { return qint64(1 << 20); });
        EXPECT_TRUE(failure<StateError>([&] {
                        sync.checkApplyRoom(preview);
                    }).startsWith("There is not enough room on the library's drive to import"));
    }
    EXPECT_NO_THROW(sync.checkApplyRoom(preview));
}

// An approved entry whose photographs did not change keeps their files; taking the same bundle again
// and again leaves exactly one file per photograph record.
TEST(SyncRoundTrip, TakingAnEntryWithUnchangedPhotographsAgainLeavesNoOldFiles)
{
    loadReferenceAssets();
    QTemporaryDir out;
    TempLibrary a, b;
    Plant maple = makePlant(a.storage(), "Acer rubrum");
    a.storage().save(maple, "create");
    for (unsigned rgb : {0x102030u, 0x405060u, 0x708090u})
        a.storage().addPhoto(maple, "leaf", pngBytes(16, 16, rgb), "png", "");
    const QString bundle = out.path() + "/a.tarnwick.zip";
    SyncService(a.storage()).exportBundle(bundle);
    PlantStorage& s = b.storage();
    SyncService sync(s);
    sync.apply(sync.inspect(bundle), {});
    // Counts afresh on each call and includes hidden files, so an old photograph or a staged file
    // left behind would show.
    auto filesInPhotos = [&] { return QDir(s.photoDir()).entryList(QDir::Files | QDir::Hidden).size(); };
    ASSERT_EQ(filesInPhotos(), 3);
    for (int run = 0; run < 2; ++run) {
        // The previous apply put the entry back to the shared version, so each run needs a new
        // edit; without one the inspection would report no change to approve.
        Plant mine = *s.byId(maple.id);
        mine.setField(5, QStringLiteral("Edited here, run %1").arg(run));
        s.save(mine, "edit");
        const ImportPreview preview = sync.inspect(bundle);
        ASSERT_EQ(preview.changes.size(), 1);
        const SyncService::ApplyResult result = sync.apply(preview, {maple.id});
        // Only a text field was edited, so all three photographs still match the bundle: none is
        // staged, three are reused, and the folder keeps three files for three records.
        EXPECT_EQ(result.stagedPhotos, 0) << run;
        EXPECT_EQ(result.reusedPhotos, 3) << run;
        EXPECT_EQ(filesInPhotos(), s.everyPhoto().size()) << run;
        EXPECT_TRUE(recordsWithoutFiles(s).isEmpty());
        // Reusing the files must not keep the local edit: the approved entry ends up equal to the
        // one in the exporting library, field for field as serialised.
        EXPECT_EQ(json::compactText(s.byId(maple.id)->toJson()),
                  json::compactText(a.storage().byId(maple.id)->toJson()));
    }
}
