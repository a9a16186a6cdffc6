// The export's checks before anything is written, and what a written bundle holds.
#include "core/hashing.h"
#include "exchange/bundle_format.h"
#include "exchange/bundle_reader.h"
#include "exchange/sync_service.h"
#include "exchange/zip_archive.h"
#include "exchange_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <zip.h>

namespace {

// Adds a photograph record naming `fileName`, with a file of `size` bytes (sparse) unless size < 0.
void addRecord(PlantStorage& s, const Plant& plant, const QString& fileName, qint64 size, const QString& id = {})
{
    // A negative size adds the record alone, for a photograph that is missing or whose file the
    // caller has already written.
    if (size >= 0) {
        QFile f(s.photoDir() + "/" + fileName);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        // The resize sets the final size: 0 cuts the "x" off again, while 25 MB extends the file
        // without writing that much data.
        f.resize(size);
    }
    // Inserted directly because `addPhoto` takes no file name, and these tests depend on exact
    // names. Credit and source are left unset.
    s.withDatabase([&](SqliteDb& db) {
        auto st =
            db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at) VALUES(?, ?, 'whole', ?, 1)");
        st.bind(1, id.isEmpty() ? PlantStorage::randomId() : id).bind(2, plant.id).bind(3, fileName);
        st.run();
    });
}

} // namespace

// Each row spoils a fresh library in one way and gives the exact message. Both the check alone and
// the export itself must refuse with it, and the export must leave no file behind.
TEST(SyncExport, RefusesBeforeWritingAndSaysWhichLimitAndByHowMuch)
{
    struct Row {
        const char* name;
        std::function<void(PlantStorage&, const Plant&)> setUp;
        QString message; // %1 stands for the entry's identifier
    };
    const QList<Row> rows = {
        {"missing file", [](PlantStorage& s, const Plant& p) { addRecord(s, p, "gone.jpg", -1); },
         "Cannot export: whole photo for %1 is missing. Restore or replace it before syncing."},
        {"empty file", [](PlantStorage& s, const Plant& p) { addRecord(s, p, "empty.jpg", 0); },
         "Cannot export: whole photo for %1 is empty or exceeds 25 MB."},
        {"file over 25 MB",
         [](PlantStorage& s, const Plant& p) { addRecord(s, p, "big.jpg", BundleFormat::MaxPhotoBytes + 1); },
         "Cannot export: whole photo for %1 is empty or exceeds 25 MB."},
        {"name with a space", [](PlantStorage& s, const Plant& p) { addRecord(s, p, "a b.jpg", 10); },
         "Duplicate or invalid photo file name: a b.jpg"},
        {"names differing only in case",
         [](PlantStorage& s, const Plant& p) {
             // Both names are valid by themselves; the second is refused because it equals the
             // first when case is ignored, and the message names the second.
             addRecord(s, p, "Same.jpg", 10);
             addRecord(s, p, "same.JPG", 10);
         },
         "Duplicate or invalid photo file name: same.JPG"},
        {"photographs over 300 MB together",
         [](PlantStorage& s, const Plant& p) {
             // 13 photographs of 25 MB make 325 MB, 25 MB over the limit, though each one alone is
             // still allowed.
             for (int i = 0; i < 13; ++i)
                 addRecord(s, p, QStringLiteral("p%1.jpg").arg(i), BundleFormat::MaxPhotoBytes);
         },
         "Cannot export: the photographs total 325.0 MB, 25.0 MB over the 300 MB a synchronization package may "
         "hold. Export / backup can write the library as several packages instead."},
        {"bundle over 300 MB with its headers",
         [](PlantStorage& s, const Plant& p) {
             // 11 × 25 MB plus one photograph 100 bytes short of 25 MB is 300 MB less 100 bytes.
             // The photographs alone pass; the manifest and the archive's headers take more than
             // the 100 bytes left. The excess is so small that it reads as 0.0 MB.
             for (int i = 0; i < 11; ++i)
                 addRecord(s, p, QStringLiteral("p%1.jpg").arg(i), BundleFormat::MaxPhotoBytes);
             addRecord(s, p, "last.jpg", BundleFormat::MaxPhotoBytes - 100);
         },
         "Cannot export: the package would take up to 300.0 MB, 0.0 MB over the 300 MB a synchronization "
         "package may hold. Export / backup can write the library as several packages instead."},
        {"two live names equal ignoring case beyond ASCII",
         [](PlantStorage& s, const Plant&) {
             // The names differ only in the case of a letter outside ASCII, which a comparison
             // that folds only A to Z would take for two different names.
             Plant a = makePlant(s, QString::fromUtf8("Ärger alba"));
             s.save(a, "create");
             Plant b = makePlant(s, QString::fromUtf8("ärger alba"));
             s.save(b, "create");
         },
         QString::fromUtf8("Cannot export: two entries are named ärger alba. Rename one of them before syncing.")},
    };
    for (const Row& row : rows) {
        TempLibrary lib;
        PlantStorage& s = lib.storage();
        Plant plant = makePlant(s, "Acer rubrum");
        // Saved before the row's set-up, which attaches its photograph records to this entry.
        s.save(plant, "create");
        row.setUp(s, plant);
        QTemporaryDir out;
        SyncService sync(s);
        // Only messages with a placeholder go through `arg`, which warns when there is none to
        // replace.
        const QString expected = row.message.contains("%1") ? row.message.arg(plant.id) : row.message;
        EXPECT_EQ(failure<StateError>([&] { sync.checkExport(); }), expected) << row.name;
        EXPECT_EQ(failure<StateError>([&] { sync.exportBundle(out.path() + "/x.tarnwick.zip"); }), expected)
            << row.name;
        // Hidden files count as well, so an abandoned temporary file would show.
        EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << row.name;
    }
}

TEST(SyncExport, BundleHoldsEveryRecordInOrderWithPhotosStoredAndReplacesAChosenFile)
{
    loadReferenceAssets();
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    QTemporaryDir out;
    const QString target = out.path() + "/library.tarnwick.zip";
    // One service makes both exports, so the second must see the records added in between.
    SyncService sync(s);

    // No photographs: the manifest alone.
    sync.exportBundle(target);
    {
        // The inner scope ends the reader before the next export replaces the file it has open.
        ZipReader zip(target);
        ASSERT_EQ(zip.entryCount(), 1);
        EXPECT_EQ(zip.entry(0).name, "manifest.json");
    }

    // Created in reverse alphabetical order, so finding "Acer rubrum" first in the bundle shows
    // that entries are ordered by name and not by creation.
    Plant kept = makePlant(s, "Betula nigra");
    s.save(kept, "create");
    Plant gone = makePlant(s, "Acer rubrum");
    s.save(gone, "create");
    const Photo plain = s.addPhoto(gone, "leaf", pngBytes(), "png", "");
    // Erased after its photograph was added. Both must still travel, the entry marked as deleted.
    s.erase(gone);
    // Capitals, an underscore and a hyphen are allowed in a name. The content is no real picture,
    // so neither the export nor the reader may depend on decoding it.
    addRecord(s, kept, "UPPER_Case-1.JPG", 1234);
    // An existing file at the chosen place is replaced by the new bundle.
    sync.exportBundle(target);
    const BundleContents bundle = readBundle(target);
    ASSERT_EQ(bundle.plants.size(), 2);
    EXPECT_EQ(bundle.plants[0].latin, "Acer rubrum");
    EXPECT_TRUE(bundle.plants[0].deleted);
    ASSERT_EQ(bundle.photos.size(), 2);
    EXPECT_TRUE(bundle.photoEntries.contains("photos/UPPER_Case-1.JPG"));
    EXPECT_EQ(bundle.photoEntries.value("photos/" + plain.fileName).size, pngBytes().size());
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"library.tarnwick.zip"});

    // Photographs are stored, the manifest deflated; a record without credit and source has neither member.
    int error = 0;
    // Opened with libzip itself to see the compression methods and file attributes as they are
    // stored in the archive.
    zip_t* zip = zip_open(QFile::encodeName(target).constData(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    zip_stat_t st;
    zip_stat_index(zip, 0, 0, &st);
    EXPECT_STREQ(st.name, "manifest.json");
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    // Entry 0 is the manifest, so entries 1 and 2 are the two photographs.
    for (zip_uint64_t i = 1; i < 3; ++i) {
        zip_stat_index(zip, i, 0, &st);
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE) << st.name;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, i, 0, &system, &attributes);
        // The upper 16 bits of the attributes hold the Unix mode: 0100644 is a regular file that
        // its owner may write and others may read.
        EXPECT_EQ(attributes >> 16, 0100644u);
    }
    zip_file_t* manifestFile = zip_fopen_index(zip, 0, 0);
    // Asked again because the loop left the last photograph's data in `st`, and the buffer needs
    // the manifest's uncompressed size.
    zip_stat_index(zip, 0, 0, &st);
    QByteArray manifest(qsizetype(st.size), '\0');
    zip_fread(manifestFile, manifest.data(), st.size);
    zip_fclose(manifestFile);
    // Closes the archive without writing anything back.
    zip_discard(zip);
    const Json parsed = json::parse(manifest);
    EXPECT_EQ(parsed["schema"], 1);
    EXPECT_EQ(json::toQString(parsed["from_device"]), s.deviceId());
    // One photograph was added with an empty credit and the other with none set; in both cases the
    // member is left out instead of being written empty.
    for (const Json& photo : parsed["photos"])
        EXPECT_FALSE(photo.contains("credit") || photo.contains("source"));
}

TEST(SyncExport, ManifestIsTheCompactDumpOfTheManifestObject)
{
    loadReferenceAssets();
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    for (const char* name : {"Acer rubrum", "Betula nigra", "Cornus florida"}) {
        Plant p = makePlant(s, QString::fromUtf8(name));
        // Letters outside ASCII and quotation marks bring the escaping into the comparison.
        p.setField(5, QString::fromUtf8("Ünïcode \"quoted\" text"));
        s.save(p, "create");
        s.addPhoto(p, "whole", pngBytes(), "png", "Credit");
    }
    QTemporaryDir out;
    const QString target = out.path() + "/m.tarnwick.zip";
    SyncService(s).exportBundle(target);
    ZipReader zip(target);
    QByteArray manifest;
    // Entry 0 is read piece by piece with 1 MiB as the limit, and the pieces are joined in the
    // order they arrive.
    zip.read(0, 1 << 20, [&](const char* d, qint64 n) { manifest.append(d, n); });
    Json expected = Json::object();
    expected["format"] = "Tarnwick";
    expected["schema"] = 1;
    expected["from_device"] = s.deviceId().toStdString();
    expected["plants"] = Json::array();
    for (const Plant& p : s.allPlants(true))
        expected["plants"].push_back(p.toJson());
    expected["photos"] = Json::array();
    for (const Photo& p : s.everyPhoto())
        expected["photos"].push_back(p.toJson());
    // Compared as bytes, not as parsed values, so spacing, escaping and the order of the records
    // all have to agree.
    EXPECT_EQ(manifest, json::compactUtf8(expected));
}

TEST(SyncExport, PhotographsAroundTheWriterBlockSizeComeBackByteForByte)
{
    // The writer gathers libzip's small writes in 4 MiB blocks and completes each entry's header in
    // place; entries that end inside, at and just past a block, and one larger than a block.
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant plant = makePlant(s, "Acer rubrum");
    s.save(plant, "create");
    const qint64 block = qint64(4) << 20;
    // Entries follow one another in the archive, so each size also shifts where the next one
    // starts. The entry of two blocks and 12345 bytes crosses at least two block boundaries
    // wherever it begins.
    const QList<qint64> sizes = {1, block - 100, 7, block, block + 1, 2 * block + 12345, 3};
    QHash<QString, QString> digests;
    // A fixed seed gives the same bytes in every run, and it runs on from file to file. With such
    // irregular content, a block that is lost, repeated or moved changes the digest.
    quint32 seed = 7;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        QByteArray bytes(sizes.at(i), Qt::Uninitialized);
        for (char& c : bytes)
            c = char((seed = seed * 1103515245u + 12345u) >> 24);
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        QFile f(s.photoDir() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // The file is already written, so only its record is added.
        addRecord(s, plant, name, -1);
        digests.insert("photos/" + name, sha256Hex(bytes));
    }
    QTemporaryDir out;
    const QString target = out.path() + "/sizes.tarnwick.zip";
    SyncService(s).exportBundle(target);
    const BundleContents bundle = readBundle(target);
    ASSERT_EQ(bundle.photoEntries.size(), sizes.size());
    for (auto it = digests.constBegin(); it != digests.constEnd(); ++it)
        EXPECT_EQ(bundle.photoEntries.value(it.key()).sha256, it.value()) << it.key().toStdString();
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"sizes.tarnwick.zip"});
}

// The screens start an export, an inspection and an apply as pooled tasks. However small the pool
// (a one- or two-core computer), the work they spread over threads must not wait for that pool.
TEST(SyncPoolLimit, ExportInspectionAndApplyFinishAsPooledTasksOnAOneOrTwoThreadPool)
{
    loadReferenceAssets();
    for (const int poolThreads : {1, 2}) {
        // Adds the pool size to every failure message of this round.
        SCOPED_TRACE(poolThreads);
        TempLibrary from, to;
        PlantStorage& a = from.storage();
        Plant model = makePlant(a, "Betula nigra");
        a.save(model, "create");
        // 2100 copies and the model make the 2101 entries the preview must report as new.
        cloneEntries(a, model, 2100);
        for (int i = 0; i < 70; ++i)
            a.addPhoto(model, i % 2 ? "leaf" : "whole", pngBytes(4 + i, 4), "png", "");
        // The receiving library has an entry of its own, so the backup is not empty, and the
        // import must leave that entry in place: 2101 + 1 = 2102.
        Plant kept = makePlant(to.storage(), "Acer rubrum");
        to.storage().save(kept, "create");
        QTemporaryDir out;
        const QString bundle = out.path() + "/library.zip";
        SyncService exporting(a), importing(to.storage());
        runAsPooledTask(poolThreads, [&] { exporting.exportBundle(bundle); });
        ImportPreview preview;
        runAsPooledTask(poolThreads, [&] { preview = importing.inspect(bundle); });
        EXPECT_EQ(preview.newPlants.size(), 2101);
        // The apply writes its backup first: an export of the receiving library.
        runAsPooledTask(poolThreads, [&] { importing.apply(preview, {}); });
        EXPECT_EQ(to.storage().allPlants().size(), 2102);
        EXPECT_EQ(to.storage().everyPhoto().size(), 70);
    }
}

// A library over what one package may hold (lowered here) is written as several complete packages:
// each entry with its photographs (a deleted entry's too) in one of them, each read by the import's own
// reader, and importing them one by one into an empty library gives the whole library back.
TEST(SyncExport, ALibraryOverOnePackageIsWrittenAsCompletePackagesThatTogetherGiveItBack)
{
    loadReferenceAssets();
    TempLibrary a, b;
    PlantStorage& s = a.storage();
    QList<Plant> plants;
    for (int i = 0; i < 7; ++i) {
        Plant p = makePlant(s, QStringLiteral("Plantus number%1").arg(i));
        s.save(p, "create");
        for (int k = 0; k < 3; ++k)
            s.addPhoto(p, "leaf", pngBytes(24 + k, 24, 0x101010u * unsigned(i + 1) + unsigned(k)), "png",
                       QStringLiteral("Credit %1").arg(k));
        plants.append(p);
    }
    s.erase(plants[3]); // a deleted entry travels with its photographs
    qint64 total = 0;
    qint64 largestEntry = 0;
    for (const Plant& p : plants) {
        qint64 entry = 0;
        for (const Photo& photo : s.photos(p.id))
            entry += QFileInfo(s.photoFile(photo)).size();
        // The total includes the deleted entry's photographs, and the plan must arrive at the same
        // figure.
        total += entry;
        largestEntry = std::max(largestEntry, entry);
    }
    // Any entry fits whole, and at least two fit together. Seven equal entries would need four
    // packages; smaller ones might sit three to a package, so the test asks only for three or
    // more.
    const SyncServiceTestAccess smallPackages(largestEntry * 2);
    SyncService sync(s);
    const SyncService::ExportPlan plan = sync.planExport();
    EXPECT_GE(plan.packages, 3);
    EXPECT_TRUE(plan.refusal.endsWith("Export / backup can write the library as several packages instead."))
        << plan.refusal.toStdString();
    EXPECT_EQ(plan.whole.photoBytes, total);
    // Being able to split does not loosen the check for a single package, which still refuses.
    EXPECT_TRUE(failure<StateError>([&] { sync.checkExport(); }).startsWith("Cannot export: the photographs total"));

    QTemporaryDir out;
    const QStringList written = sync.exportSplit(out.path() + "/Tarnwick-2027-01-03.tarnwick.zip");
    ASSERT_EQ(written.size(), plan.packages);
    // The names depend only on the chosen path and the number of packages, so they can be worked
    // out without writing anything.
    EXPECT_EQ(written, SyncService::splitNames(out.path() + "/Tarnwick-2027-01-03.tarnwick.zip", plan.packages));
    EXPECT_EQ(QFileInfo(written.first()).fileName(),
              QStringLiteral("Tarnwick-2027-01-03-1-of-%1.tarnwick.zip").arg(plan.packages));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), written.size()) << "no temporary file";
    QSet<QString> seenPlants;
    for (const QString& file : written) {
        const BundleContents part = readBundle(file);
        EXPECT_LE(part.photoBytes, largestEntry * 2);
        QSet<QString> partPlants;
        for (const Plant& p : part.plants) {
            EXPECT_FALSE(seenPlants.contains(p.id)) << "each entry in one package only";
            seenPlants.insert(p.id);
            partPlants.insert(p.id);
        }
        // Holds for each package by itself, so none of them refers to an entry that sits in
        // another.
        for (const Photo& photo : part.photos)
            EXPECT_TRUE(partPlants.contains(photo.plantId)) << "a photograph travels with its entry";
    }
    EXPECT_EQ(seenPlants.size(), plants.size());

    SyncService into(b.storage());
    // Each package is inspected only after the one before it was applied, so its preview is
    // compared with the library as it then stands.
    for (const QString& file : written)
        into.apply(into.inspect(file), {});
    // Deleted entries are included on both sides.
    const QList<Plant> mine = s.allPlants(true), theirs = b.storage().allPlants(true);
    ASSERT_EQ(theirs.size(), mine.size());
    for (const Plant& p : mine) {
        const std::optional<Plant> copy = b.storage().byId(p.id);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(json::compactText(copy->toJson()), json::compactText(p.toJson()));
        // Keyed by the photograph's identifier, so the comparison does not depend on the file
        // names in the receiving library.
        QHash<QString, QByteArray> bytes;
        for (const Photo& photo : b.storage().photos(p.id))
            bytes.insert(photo.id, readAll(b.storage().photoFile(photo)));
        const QList<Photo> originals = s.photos(p.id);
        // Equal counts rule out extra photographs, which the loop over the originals would not
        // notice.
        EXPECT_EQ(bytes.size(), originals.size());
        for (const Photo& photo : originals)
            EXPECT_EQ(bytes.value(photo.id), readAll(s.photoFile(photo)));
    }
}
