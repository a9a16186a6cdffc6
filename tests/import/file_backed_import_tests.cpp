// Import of an extracted bundle folder into a candidate generation of a disposable library, then its
// activation: what is taken, skipped, renamed and reused, and what inspection refuses.
#include "activation_fixtures.h"
#include "generation_fixtures.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/sqlite_db.h"
#include "generation/generation_files.h"
#include "import/file_backed_import.h"
#include "generation/generation_files.h"
#include "support/step_hook_testing.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

using Generation::_x17dFingerprint;

namespace {

// An in-memory description of a backup that write() turns into a folder. The plant and photograph
// records and the files are held apart so that a test can make them disagree, for example a record
// without its file or a file without a record.
struct Backup {
    QList<Plant> plants;
    QList<Photo> photos;
    // File name below photos/ mapped to its bytes. Nothing is derived from the photos list, so a
    // photograph needs an entry here as well or inspection reports "Import file missing or
    // linked".
    QMap<QString, QByteArray> files;
    // A schema 1 backup must come without a presentation and a schema 2 backup must come with one,
    // so a test that changes this default has to set the presentation too.
    int schema = 1;
    QString format = QStringLiteral("Tarnwick");
    std::optional<Json> presentation; // the "photo_presentation" member, when present

    // Writes the manifest and then the files exactly as the fields stand, without checking them,
    // because malformed backups are built the same way. The returned folder holds manifest.json
    // and photos/, which exists even when there are no files.
    QString write() const
    {
        const QString folder = Generation::createMarkedFolder(Generation::fileImportRole());
        QDir().mkpath(folder + QStringLiteral("/photos"));
        Json manifest = Json::object();
        manifest["format"] = format.toStdString();
        manifest["schema"] = schema;
        manifest["plants"] = Json::array();
        for (const Plant& p : plants)
            manifest["plants"].push_back(p.toJson());
        manifest["photos"] = Json::array();
        for (const Photo& p : photos)
            manifest["photos"].push_back(p.toJson());
        // When unset, the member is left out and not written as null. The schema 2 case without an
        // inventory depends on that.
        if (presentation)
            manifest["photo_presentation"] = *presentation;
        genfix::writeFile(folder + QStringLiteral("/manifest.json"), json::compactUtf8(manifest));
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            genfix::writeFile(folder + QStringLiteral("/photos/") + it.key(), it.value());
        return folder;
    }
};

// Makes the record only. The caller has to put matching bytes into Backup::files under the same
// name. Each call takes a random identity, so a test keeps the returned record to find the
// photograph again in the candidate.
Photo photoRecord(const QString& plantId, const QString& fileName, const QString& category = QStringLiteral("whole"))
{
    return {PlantStorage::randomId(), plantId, category, fileName, 5000, QString(), QString()};
}

// One portable presentation record.
Json portable(const QString& photoId, int order, int primary, qint64 updatedAt = 7000)
{
    Json row = Json::object();
    row["photo_id"] = photoId.toStdString();
    row["display_order"] = order;
    row["is_primary"] = primary;
    row["updated_at"] = updatedAt;
    return row;
}

// Every row of every table, as text, sorted within its table.
// Read-write by default, so that a hot journal left by a failed transaction is rolled back first.
QMap<QString, QStringList> databaseRows(const QString& file, SqliteDb::Mode mode = SqliteDb::Mode::ReadWrite)
{
    SqliteDb db;
    db.open(file, mode);
    QStringList tables;
    // The table names come from the database itself, so a table added to the schema later is
    // compared without a change here.
    for (auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"); st.step();)
        tables.append(st.text(0));
    QMap<QString, QStringList> out;
    for (const QString& table : tables) {
        const QByteArray sql = "SELECT * FROM \"" + table.toUtf8() + '"';
        // Taking the reference creates the entry even when the table has no rows, so an empty
        // table and a missing one compare as different.
        QStringList& rows = out[table];
        for (auto st = db.prepare(sql.constData()); st.step();) {
            QStringList cells;
            for (int c = 0; c < st.columnCount(); ++c)
                cells.append(st.text(c));
            // Cells follow the table's own column order, joined by a bar. A presentation row reads
            // like "id|0|1|7001", and presentationOf further down takes such a row apart by
            // position.
            rows.append(cells.join(u'|'));
        }
        // The SELECT names no order, so the rows are sorted to make two databases with the same
        // content compare equal.
        rows.sort();
    }
    return out;
}

// treeState without the entries below `skipped` (the folder itself included).
QMap<QString, QString> treeWithout(const QString& folder, const QString& skipped)
{
    QMap<QString, QString> out = actfix::treeState(folder);
    const QString name = QDir(folder).relativeFilePath(skipped);
    // The slash in the prefix keeps siblings with a longer name: skipping "out" drops "out" and
    // "out/candidate" but keeps "out2". The header has no increment because erase already returns
    // the next entry.
    for (auto it = out.begin(); it != out.end();)
        it = it.key() == name || it.key().startsWith(name + u'/') ? out.erase(it) : std::next(it);
    return out;
}

// Gives each test its own temporary folder with a disposable library in it, so tests may activate,
// copy or add photographs without affecting one another.
class FileBackedImportTest : public testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        temp = std::make_unique<genfix::TempFolder>();
        storage = actfix::makeDisposableLibrary(temp->path());
        // Copies of the entries as they are at set-up, keyed by Latin name. They do not follow
        // later changes of the library, which lets a test compare an entry after activation with
        // its earlier state.
        for (const Plant& p : storage->allPlants())
            local.insert(p.latin, p);
    }
    // The armed fault, the step listener and the replaced clock live outside the fixture object.
    // Clearing them here keeps them out of the next test even when this one ends early through a
    // failed ASSERT or an unexpected exception.
    void TearDown() override
    {
        FileOps::disarmFault();
        StepHookTesting::stop();
        resetClockForTesting();
    }

    static QString newOutput() { return Generation::createMarkedFolder(Generation::candidateRole()); }

    // Reads the rows straight from the candidate's database, read-only and without opening the
    // candidate as a library. The query gives no order, so callers look rows up by identity or
    // only count them.
    QList<Photo> candidatePhotos(const QString& candidate)
    {
        SqliteDb db;
        db.open(candidate + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadOnly);
        auto st = db.prepare("SELECT id, plant_id, category, file_name, updated_at, credit, source FROM photos");
        QList<Photo> out;
        while (st.step())
            out.append(Photo::fromRow(st));
        return out;
    }

    // Declared before storage on purpose: members are destroyed in reverse order, so the library
    // object goes away before the folder that holds its files.
    std::unique_ptr<genfix::TempFolder> temp;
    std::unique_ptr<PlantStorage> storage;
    QMap<QString, Plant> local;
};

// One import covers the three kinds of incoming entry: Betula is new, Acer exists and is approved,
// Quercus exists and is not approved. The candidate is checked first, then the library after
// activation.
TEST_F(FileBackedImportTest, TakesNewAndApprovedEntriesRenamesClashesReusesSameFilesAndActivates)
{
    const Plant acer = local[QStringLiteral("Acer rubrum")];
    const Plant quercus = local[QStringLiteral("Quercus alba")];
    const Photo acerLocal = storage->photos(acer.id).first();
    const Photo quercusLocal = storage->photos(quercus.id).first();

    Backup backup;
    Plant betula = makePlant(*storage, QStringLiteral("Betula nigra"));
    betula.latin = QStringLiteral("Betula nigra");
    Plant acerShared = acer;
    acerShared.common = QStringLiteral("Red maple");
    Plant quercusShared = quercus;
    quercusShared.common = QStringLiteral("White oak");
    backup.plants = {betula, acerShared, quercusShared};
    // A new photograph of the approved entry under the name of its local photograph, other bytes; the
    // local photograph itself, identical; and one of the entry that is not approved.
    const Photo clash = photoRecord(acer.id, acerLocal.fileName);
    const Photo betulaPhoto = photoRecord(betula.id, QStringLiteral("betula.PNG"));
    const Photo skipped = photoRecord(quercus.id, QStringLiteral("oak-bark.jpg"));
    backup.photos = {betulaPhoto, clash, acerLocal, skipped};
    backup.files = {{betulaPhoto.fileName, "betula"}, {clash.fileName, "another maple"}, {skipped.fileName, "oak"}};
    // Index 2 is acerLocal, so the manifest names three photographs: the Betula one, the clashing
    // one and the oak one.
    backup.photos.removeAt(2); // the identical record is checked in its own test below
    const QString folder = backup.write();

    // Taken before inspection, so that the comparisons below cover both the inspection and the
    // preparation of the candidate.
    const QString libraryBefore = _x17dFingerprint(storage->root());
    const X18C6FileImportPreview preview = inspectDisposableFileBackup(*storage, folder);
    EXPECT_EQ(preview.plants.size(), 3);
    // "betula" has 6 bytes, "another maple" 13 and "oak" 3, together 22. The photograph of Quercus
    // counts too, because the preview is made before it is known which entries are approved.
    EXPECT_EQ(preview.mediaBytes, 6 + 13 + 3);
    // Lists the incoming entries whose identity the library already holds. Betula is missing since
    // it is new and overwrites nothing.
    EXPECT_EQ(preview.overwriteIdentifiers, QSet<QString>({acer.id, quercus.id}));
    // An approval must name one of the preview's overwrites. The refused call gets an output
    // folder of its own, so the real import below starts with an unused one.
    EXPECT_EQ(failure<FormatError>([&] {
                  prepareDisposableFileImport(*storage, Generation::createMarkedFolder(Generation::candidateRole()),
                                              {QStringLiteral("nobody")}, preview);
              }),
              "Unknown overwrite approval");

    const QString output = Generation::createMarkedFolder(Generation::candidateRole());
    // Only Acer is approved. Betula needs no approval because it replaces nothing, and Quercus is
    // left as the library has it.
    const X14ApplicationCandidate candidate = prepareDisposableFileImport(*storage, output, {acer.id}, preview);
    EXPECT_EQ(candidate.sourceFingerprint, libraryBefore);
    EXPECT_EQ(_x17dFingerprint(storage->root()), libraryBefore);
    EXPECT_EQ(_x17dFingerprint(candidate.folder), candidate.candidateFingerprint);

    QMap<QString, Photo> byId;
    for (const Photo& p : candidatePhotos(candidate.folder))
        byId.insert(p.id, p);
    // Two local photographs plus the new ones of Betula and Acer make 4. The oak photograph does
    // not arrive, because its entry was not approved.
    EXPECT_EQ(byId.size(), 4);
    EXPECT_EQ(byId[betulaPhoto.id].fileName, betulaPhoto.fileName);
    // The name is already taken by a local file with other bytes, so the incoming file gets a
    // generated name that keeps the extension. The record keeps its identity and only its file
    // name changes. betula.PNG has no clash and keeps its name as it is, capitals included.
    EXPECT_TRUE(byId[clash.id].fileName.startsWith(QStringLiteral("import_")));
    EXPECT_TRUE(byId[clash.id].fileName.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(readAll(candidate.folder + QStringLiteral("/photos/") + byId[clash.id].fileName), "another maple");
    // The local photograph must still have its own bytes under the old name, which shows that the
    // clashing file did not overwrite it.
    EXPECT_EQ(readAll(candidate.folder + QStringLiteral("/photos/") + acerLocal.fileName),
              readAll(storage->photoFile(acerLocal)));
    EXPECT_FALSE(byId.contains(skipped.id));
    EXPECT_FALSE(QFile::exists(candidate.folder + QStringLiteral("/photos/oak-bark.jpg")));
    EXPECT_TRUE(byId.contains(quercusLocal.id));

    // Ties the candidate to the library state and the manifest it was made from. Activation
    // receives the same fingerprints and digest a second time as separate arguments.
    const X17ReconciledCandidate reconciled{candidate.folder, candidate.sourceFingerprint,
                                            candidate.candidateFingerprint, preview.manifestDigest};
    EXPECT_EQ(activateDisposableApplication(*storage, candidate.candidateFingerprint, preview.manifestDigest,
                                            candidate.sourceFingerprint, reconciled),
              R19RecoveryResult::candidate);
    // The same storage object is read again without being reopened, so these lines also show that
    // it serves the activated generation after the swap.
    EXPECT_EQ(storage->byId(acer.id)->common, QStringLiteral("Red maple"));
    EXPECT_EQ(storage->byId(quercus.id)->common, quercus.common);
    EXPECT_TRUE(storage->byId(betula.id).has_value());
    EXPECT_EQ(storage->photos(betula.id).size(), 1);
    // The generation before the import stays as the swap's baseline.
    EXPECT_EQ(_x17dFingerprint(R19DisposableAtomicSwap::applicationTransactionRoot(storage->root()) +
                               QStringLiteral("/R19_Transaction/previous")),
              libraryBefore);
}

// Entry, record and bytes all equal the local ones. The entry still counts as an overwrite, so it
// has to be approved for its photograph to be considered at all.
TEST_F(FileBackedImportTest, AnIdenticalFileUnderTheSameNameIsReusedWithoutACopy)
{
    const Plant acer = local[QStringLiteral("Acer rubrum")];
    const Photo acerLocal = storage->photos(acer.id).first();
    Backup backup;
    backup.plants = {acer};
    backup.photos = {acerLocal};
    backup.files = {{acerLocal.fileName, readAll(storage->photoFile(acerLocal))}};
    const X18C6FileImportPreview preview = inspectDisposableFileBackup(*storage, backup.write());
    const X14ApplicationCandidate candidate = prepareDisposableFileImport(
        *storage, Generation::createMarkedFolder(Generation::candidateRole()), {acer.id}, preview);
    // The library starts with two photographs. Still 2 files and 2 rows means that neither a
    // renamed copy nor a second record was added.
    EXPECT_EQ(QDir(candidate.folder + QStringLiteral("/photos")).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(candidatePhotos(candidate.folder).size(), 2);
}

TEST_F(FileBackedImportTest, InspectionRefusesMalformedOrInconsistentBackups)
{
    // Builds a valid backup anew on each call. A case makes one change to it, so the expected
    // message can only come from that change.
    const auto base = [&] {
        Backup b;
        Plant p = makePlant(*storage, QStringLiteral("Salix alba"));
        p.latin = QStringLiteral("Salix alba");
        b.plants = {p};
        b.photos = {photoRecord(p.id, QStringLiteral("willow.jpg"))};
        b.files = {{QStringLiteral("willow.jpg"), "willow"}};
        return b;
    };
    const struct {
        const char* name;
        std::function<void(Backup&)> change;
        const char* message;
    } cases[] = {
        {"schema 3", [](Backup& b) { b.schema = 3; }, "Unsupported synchronization package"},
        {"other format", [](Backup& b) { b.format = QStringLiteral("Other"); }, "Unsupported synchronization package"},
        {"names differing in case and spaces",
         [&](Backup& b) {
             // Differs from "Salix alba" only in outer spaces and letter case, so the two names
             // are equal once trimmed and case-folded.
             Plant twin = makePlant(*storage, QStringLiteral(" salix ALBA "));
             twin.latin = QStringLiteral(" salix ALBA ");
             b.plants.append(twin);
         },
         "Duplicate incoming plant name"},
        {"stray file", [](Backup& b) { b.files.insert(QStringLiteral("stray.jpg"), "x"); },
         "Extracted media inventory differs from manifest"},
        {"missing file", [](Backup& b) { b.files.clear(); }, "Import file missing or linked"},
        {"unknown category", [](Backup& b) { b.photos[0].category = QStringLiteral("root"); },
         "Invalid or duplicate photograph metadata"},
        {"unsafe name", [](Backup& b) { b.photos[0].fileName = QStringLiteral("../willow.jpg"); },
         "Invalid or duplicate photograph metadata"},
        {"local name under another identity",
         [&](Backup& b) {
             // The library already has an Acer rubrum under another identity. Accepting this entry
             // would leave two live entries with one name, so it is refused and not treated as an
             // overwrite.
             Plant other = makePlant(*storage, QStringLiteral("Acer rubrum"));
             other.latin = QStringLiteral("Acer rubrum");
             b.plants.append(other);
         },
         "Incoming plant collides with another local identity"},
    };
    // Nested or wide beyond the structure profile: refused by a streaming pass before a document exists.
    const QList<QByteArray> hostileManifests{
        QByteArray(100000, '[') + QByteArray(100000, ']'),
        QByteArray("{\"format\":\"Tarnwick\",\"schema\":1,\"plants\":[],\"photos\":[") +
            QByteArray("0,").repeated(200001) + QByteArray("0]}")};
    // The first manifest nests 100000 arrays, the second puts 200002 numbers into one array. Each
    // replaces the manifest of an otherwise valid backup, so depth and width are tested
    // separately.
    for (const QByteArray& hostile : hostileManifests) {
        const QString folder = base().write();
        genfix::writeFile(folder + QStringLiteral("/manifest.json"), hostile);
        EXPECT_EQ(failure<FormatError>([&] { inspectDisposableFileBackup(*storage, folder); }),
                  "Backup manifest exceeds structure profile");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backup b = base();
        c.change(b);
        const QString folder = b.write();
        // Taken after write(), so the backup's own files are not mistaken for something that
        // inspection left behind.
        const auto before = actfix::treeState(temp->path());
        EXPECT_EQ(failure<FormatError>([&] { inspectDisposableFileBackup(*storage, folder); }), c.message);
        EXPECT_EQ(actfix::treeState(temp->path()), before);
    }
    // A deleted twin does not clash.
    Backup b = base();
    // The same name as the live entry once case is ignored, but marked as deleted. The count of 2
    // below shows that the deleted entry stays in the preview and is not dropped.
    Plant twin = makePlant(*storage, QStringLiteral("SALIX alba"));
    twin.latin = QStringLiteral("SALIX alba");
    twin.deleted = true;
    b.plants.append(twin);
    EXPECT_EQ(inspectDisposableFileBackup(*storage, b.write()).plants.size(), 2);
}

TEST_F(FileBackedImportTest, ABackupChangedAfterApprovalIsRefusedBeforeAnythingIsWritten)
{
    Backup backup;
    Plant p = makePlant(*storage, QStringLiteral("Salix alba"));
    p.latin = QStringLiteral("Salix alba");
    backup.plants = {p};
    backup.photos = {photoRecord(p.id, QStringLiteral("willow.jpg"))};
    backup.files = {{QStringLiteral("willow.jpg"), "willow"}};
    const QString folder = backup.write();
    const X18C6FileImportPreview preview = inspectDisposableFileBackup(*storage, folder);
    // The replacement has the same 6 bytes of length as "willow", so comparing sizes would not
    // notice it. Only a check of the content can.
    genfix::writeFile(folder + QStringLiteral("/photos/willow.jpg"), "WILLOW");
    const QString output = Generation::createMarkedFolder(Generation::candidateRole());
    EXPECT_EQ(failure<FormatError>([&] { prepareDisposableFileImport(*storage, output, {}, preview); }),
              "Approved import media changed");
    // The one entry is what createMarkedFolder put there. A second one would mean that a candidate
    // had been started before the media were checked.
    EXPECT_EQ(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

// A schema 2 backup of one new entry: two "whole" photographs and one "leaf", with a complete inventory.
struct PresentedBackup {
    Backup backup;
    QString whole1, whole2, leaf;
};

// Returns a backup that passes inspection. Each call creates new identities, so a case can spoil
// its copy without affecting the others.
PresentedBackup presentedBackup(PlantStorage& storage)
{
    PresentedBackup b;
    Plant p = makePlant(storage, QStringLiteral("Salix alba"));
    p.latin = QStringLiteral("Salix alba");
    const Photo w1 = photoRecord(p.id, QStringLiteral("w1.jpg"));
    const Photo w2 = photoRecord(p.id, QStringLiteral("w2.jpg"));
    const Photo l1 = photoRecord(p.id, QStringLiteral("l1.jpg"), QStringLiteral("leaf"));
    b.backup.plants = {p};
    b.backup.photos = {w1, w2, l1};
    b.backup.files = {{w1.fileName, "w1"}, {w2.fileName, "w2"}, {l1.fileName, "l1"}};
    b.backup.schema = 2;
    // Positions count from 0 within each category, so w1 and l1 both hold 0 and w2 holds 1. Each
    // category has one primary. The cases below change records by index, so the order of this list
    // matters to them.
    b.backup.presentation = Json::array({portable(w1.id, 0, 1), portable(w2.id, 1, 0), portable(l1.id, 0, 1)});
    b.whole1 = w1.id;
    b.whole2 = w2.id;
    b.leaf = l1.id;
    return b;
}

TEST_F(FileBackedImportTest, AnIncompleteOrInconsistentPresentationIsRefusedBeforeAnythingIsWritten)
{
    // Records 0 and 1 are the "whole" group (0 primary), record 2 the "leaf" group.
    const struct {
        const char* name;
        std::function<void(Backup&)> change;
        const char* message;
    } cases[] = {
        {"schema 2 without an inventory", [](Backup& b) { b.presentation.reset(); },
         "Missing or oversized photograph presentation inventory."},
        {"an inventory that is no list", [](Backup& b) { b.presentation = Json::object(); },
         "Missing or oversized photograph presentation inventory."},
        {"an inventory in a schema 1 backup", [](Backup& b) { b.schema = 1; },
         "Presentation metadata requires backup schema 2."},
        {"no record for one photograph", [](Backup& b) { b.presentation->erase(1); },
         "Incomplete photograph presentation inventory."},
        {"no records at all", [](Backup& b) { b.presentation = Json::array(); },
         "Incomplete photograph presentation inventory."},
        {"two records for one photograph", [](Backup& b) { b.presentation->push_back(b.presentation->at(1)); },
         "Unknown or duplicate presentation photograph ID."},
        {"a record for a photograph the backup does not hold",
         [](Backup& b) { b.presentation->at(1)["photo_id"] = "nobody"; },
         "Unknown or duplicate presentation photograph ID."},
        {"two primaries in one category", [](Backup& b) { b.presentation->at(1)["is_primary"] = 1; },
         "Each populated photo category requires one primary."},
        {"no primary in a category", [](Backup& b) { b.presentation->at(2)["is_primary"] = 0; },
         "Each populated photo category requires one primary."},
        {"two photographs at one position", [](Backup& b) { b.presentation->at(1)["display_order"] = 0; },
         "Photograph ordering is incomplete or duplicated."},
        {"a gap in the order", [](Backup& b) { b.presentation->at(1)["display_order"] = 2; },
         "Photograph ordering is incomplete or duplicated."},
        {"a fifth member", [](Backup& b) { b.presentation->at(0)["caption"] = "x"; },
         "Invalid portable presentation record."},
        {"a member missing", [](Backup& b) { b.presentation->at(0).erase("updated_at"); },
         "Invalid portable presentation record."},
        {"a record that is no object", [](Backup& b) { b.presentation->at(0) = 0; },
         "Invalid portable presentation record."},
        {"the primary flag as a boolean", [](Backup& b) { b.presentation->at(0)["is_primary"] = true; },
         "Invalid photo presentation metadata."},
        {"the order as 1.0", [](Backup& b) { b.presentation->at(1)["display_order"] = 1.0; },
         "Invalid photo presentation metadata."},
        {"a negative time", [](Backup& b) { b.presentation->at(0)["updated_at"] = -1; },
         "Invalid photo presentation metadata."},
    };
    // With two photographs the "whole" group needs exactly the positions 0 and 1. Moving the
    // second to 0 duplicates a position, and moving it to 2 leaves 1 empty. Both give the same
    // message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backup b = presentedBackup(*storage).backup;
        c.change(b);
        const QString folder = b.write();
        const auto before = actfix::treeState(temp->path());
        EXPECT_EQ(failure<FormatError>([&] { inspectDisposableFileBackup(*storage, folder); }), c.message);
        EXPECT_EQ(actfix::treeState(temp->path()), before);
    }
    // The unchanged backup passes, in display order per photograph.
    const PresentedBackup good = presentedBackup(*storage);
    const X18C6FileImportPreview preview = inspectDisposableFileBackup(*storage, good.backup.write());
    // An ASSERT, because the next line dereferences the optional and must not be reached when it
    // is empty.
    ASSERT_TRUE(preview.presentation.has_value());
    EXPECT_EQ(preview.presentation->size(), 3);
}

// Rows of an entry left out (an unapproved overwrite) may name photographs the candidate holds under an
// approved entry: the merge then meets a group whose incoming rows hold no primary, or more than one.
TEST_F(FileBackedImportTest, IncomingRowsWithoutOrWithSeveralPrimariesForAGroupAreRefusedBeforeTheCommit)
{
    const Plant acer = local[QStringLiteral("Acer rubrum")];
    const Plant quercus = local[QStringLiteral("Quercus alba")];
    const Photo first = storage->photos(acer.id).first();
    // Gives Acer a second photograph in the "leaf" category, so that an Acer group in the
    // candidate can be hit by backup rows through the identities of local photographs.
    const Photo second = storage->addPhoto(acer, QStringLiteral("leaf"), pngBytes(8, 8, 0x445566),
                                           QStringLiteral("png"), QStringLiteral("test"));
    // A record with the identity of a local Acer photograph that the backup files under Quercus.
    // Quercus stays unapproved, so the record is left out, while its presentation row still finds
    // the photograph under Acer.
    const auto as = [&](const Photo& mine, const QString& fileName, const QString& category) {
        return Photo{mine.id, quercus.id, category, fileName, 5000, QString(), QString()};
    };
    // Makes the first case pass inspection: oak is the primary of the Quercus "leaf" group and the
    // other photograph follows at 1. Without Quercus, oak is gone and the only row left for the
    // Acer group has no primary.
    const Photo oak = photoRecord(quercus.id, QStringLiteral("oak.jpg"), QStringLiteral("leaf"));
    const struct {
        const char* name;
        QList<Photo> photos;
        // In the second case the backup has two Quercus groups, "leaf" and "flower", with one
        // primary each, which is valid. In the candidate both photographs belong to one Acer
        // group, which then receives two primaries.
        Json presentation;
        const char* message;
    } cases[] = {
        {"no primary",
         {oak, as(second, QStringLiteral("q2.jpg"), QStringLiteral("leaf"))},
         Json::array({portable(oak.id, 0, 1), portable(second.id, 1, 0)}),
         "No element"},
        {"two primaries",
         {as(first, QStringLiteral("q1.jpg"), QStringLiteral("leaf")),
          as(second, QStringLiteral("q2.jpg"), QStringLiteral("flower"))},
         Json::array({portable(first.id, 0, 1), portable(second.id, 0, 1)}),
         "Too many elements"},
    };
    Plant acerShared = acer;
    acerShared.common = QStringLiteral("Red maple");
    // Taken after addPhoto, so it is the state that the candidate is copied from and must still
    // show after the failure.
    const QMap<QString, QStringList> libraryRows =
        databaseRows(storage->root() + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backup b;
        b.schema = 2;
        b.plants = {acerShared, quercus};
        b.photos = c.photos;
        for (const Photo& p : c.photos)
            b.files.insert(p.fileName, p.fileName.toUtf8());
        b.presentation = c.presentation;
        const X18C6FileImportPreview preview = inspectDisposableFileBackup(*storage, b.write());
        const QString output = newOutput();
        // The output folder is left out because the candidate is created there before the merge
        // fails. Everything else must stay unchanged.
        const auto before = treeWithout(temp->path(), output);
        // A StateError and not a FormatError: the backup passed inspection, and the conflict only
        // appears when its rows meet those of the candidate.
        EXPECT_EQ(failure<StateError>([&] { prepareDisposableFileImport(*storage, output, {acer.id}, preview); }),
                  c.message);
        EXPECT_EQ(treeWithout(temp->path(), output), before);
        // The candidate's database exists by then but holds only the library's rows, so the
        // entries and photographs written before the failed merge were rolled back with it.
        EXPECT_EQ(databaseRows(output + QStringLiteral("/candidate/plants.sqlite")), libraryRows);
    }
}

TEST_F(FileBackedImportTest, ACompletePresentationLeadsEachTakenGroupAndTheLocalPhotographsFollow)
{
    // Far from the times 7001 to 7005 in the backup, so each merged row shows whether its time
    // came from the backup or from the import.
    constexpr qint64 Now = 9000000;
    setClockForTesting([] { return Now; });
    const Plant acer = local[QStringLiteral("Acer rubrum")];
    const Plant quercus = local[QStringLiteral("Quercus alba")];
    const Photo acerLocal = storage->photos(acer.id).first();
    const Photo quercusLocal = storage->photos(quercus.id).first();
    Plant betula = makePlant(*storage, QStringLiteral("Betula nigra"));
    betula.latin = QStringLiteral("Betula nigra");

    Backup backup;
    backup.schema = 2;
    backup.plants = {acer, quercus, betula};
    const Photo n1 = photoRecord(acer.id, QStringLiteral("n1.jpg"), QStringLiteral("leaf"));
    const Photo n2 = photoRecord(acer.id, QStringLiteral("n2.jpg"), QStringLiteral("leaf"));
    const Photo n3 = photoRecord(acer.id, QStringLiteral("n3.jpg"), QStringLiteral("flower"));
    const Photo b1 = photoRecord(betula.id, QStringLiteral("b1.jpg"));
    const Photo q1 = photoRecord(quercus.id, QStringLiteral("q1.jpg"), QStringLiteral("leaf"));
    backup.photos = {n1, n2, n3, b1, q1};
    for (const Photo& p : backup.photos)
        backup.files.insert(p.fileName, p.fileName.toUtf8());
    // n2 leads n1 although the photograph list names n1 first, so the merge has to follow
    // display_order and not the order of the records.
    backup.presentation =
        Json::array({portable(n2.id, 0, 1, 7001), portable(n1.id, 1, 0, 7002), portable(n3.id, 0, 1, 7003),
                     portable(b1.id, 0, 1, 7004), portable(q1.id, 0, 1, 7005)});
    const QString libraryDb = storage->root() + QStringLiteral("/plants.sqlite");
    // Splits "id|0|1|7001" into the key "id" and the value "0|1|7001", which is position, primary
    // flag and time.
    const auto presentationOf = [](const QMap<QString, QStringList>& rows) {
        QMap<QString, QString> out;
        for (const QString& row : rows.value(QStringLiteral("photo_presentation")))
            out.insert(row.section(u'|', 0, 0), row.section(u'|', 1));
        return out;
    };
    const QMap<QString, QString> localBefore = presentationOf(databaseRows(libraryDb, SqliteDb::Mode::ReadOnly));

    const X18C6FileImportPreview preview = inspectDisposableFileBackup(*storage, backup.write());
    const X14ApplicationCandidate candidate = prepareDisposableFileImport(*storage, newOutput(), {acer.id}, preview);
    const QString candidateDb = candidate.folder + QStringLiteral("/plants.sqlite");
    const QMap<QString, QString> merged = presentationOf(databaseRows(candidateDb));
    // The backup's orders and primaries lead; an unchanged row keeps its time, a moved one takes the import's.
    EXPECT_EQ(merged.value(n2.id), QStringLiteral("0|1|7001"));
    EXPECT_EQ(merged.value(n1.id), QStringLiteral("1|0|7002"));
    // n2 and n1 take the positions 0 and 1 of the "leaf" group, so the local photograph moves to
    // 2. It is not primary, since n2 already is.
    EXPECT_EQ(merged.value(acerLocal.id), QStringLiteral("2|0|%1").arg(Now));
    EXPECT_EQ(merged.value(n3.id), QStringLiteral("0|1|7003"));
    EXPECT_EQ(merged.value(b1.id), QStringLiteral("0|1|7004"));
    // The entry that was not approved keeps its presentation and takes none of the backup's.
    EXPECT_FALSE(merged.contains(q1.id));
    EXPECT_EQ(merged.value(quercusLocal.id), localBefore.value(quercusLocal.id));

    SqliteDb db;
    db.open(candidateDb, SqliteDb::Mode::ReadOnly);
    QStringList audited;
    // One audit row for each entry whose presentation was merged, not for each photograph: Acer
    // receives three photographs and has one row. Quercus has none.
    for (auto st = db.prepare("SELECT plant_id, details FROM audit WHERE event = 'file-backed-presentation-import'");
         st.step();)
        audited.append(st.text(0) + u' ' + st.text(1));
    audited.sort();
    // The query gives no order, and the order of the expected lines depends on the identities, so
    // both lists are sorted before they are compared.
    QStringList expected{acer.id + QStringLiteral(" Merged approved photograph presentation"),
                         betula.id + QStringLiteral(" Merged approved photograph presentation")};
    expected.sort();
    EXPECT_EQ(audited, expected);
}

// A fault at the Nth counted write, flush, rename or remove of an import that writes a new entry, an approved
// overwrite, photographs and their presentation: the library stays as it was, and the candidate holds the
// materialised library or the whole import, never a part of it nor a partial photograph.
TEST_F(FileBackedImportTest, AFaultAtAnyCountedOperationLeavesTheCandidateBeforeOrAfterTheImport)
{
    // A fixed clock makes the rows of every round comparable with the reference run. With the real
    // time, the rows written by the import would differ from round to round.
    setClockForTesting([] { return qint64(9000000); });
    const Plant acer = local[QStringLiteral("Acer rubrum")];
    const Plant quercus = local[QStringLiteral("Quercus alba")];
    Plant betula = makePlant(*storage, QStringLiteral("Betula nigra"));
    betula.latin = QStringLiteral("Betula nigra");
    Plant acerShared = acer;
    acerShared.common = QStringLiteral("Red maple");
    Backup backup;
    backup.schema = 2;
    backup.plants = {betula, acerShared, quercus};
    const Photo n1 = photoRecord(acer.id, QStringLiteral("n1.jpg"), QStringLiteral("leaf"));
    const Photo b1 = photoRecord(betula.id, QStringLiteral("b1.jpg"));
    const Photo b2 = photoRecord(betula.id, QStringLiteral("b2.png"));
    const Photo q1 = photoRecord(quercus.id, QStringLiteral("q1.jpg"));
    backup.photos = {n1, b1, b2, q1};
    QMap<QString, QString> incoming; // name -> SHA-256 of the backup's file
    for (const Photo& p : backup.photos) {
        // The name repeated 1000 times gives 6000 bytes for "n1.jpg", distinct for each
        // photograph, so a file cut short or mixed up shows in its hash.
        backup.files.insert(p.fileName, p.fileName.toUtf8().repeated(1000));
        incoming.insert(p.fileName, sha256Hex(backup.files.value(p.fileName)));
    }
    backup.presentation =
        Json::array({portable(n1.id, 0, 1), portable(b1.id, 1, 0), portable(b2.id, 0, 1), portable(q1.id, 0, 1)});
    const QString folder = backup.write();

    const QString source = storage->root();
    // Closes the library before its files are copied, so that no open database is read in the
    // middle of its work.
    storage.reset();
    // Each round gets a full copy of the library, hidden entries included, because a round may end
    // in a failure and must not hand its state to the next.
    const auto copyLibrary = [&](const QString& name) {
        const QString root = temp->path() + u'/' + name;
        QDir().mkpath(root);
        for (QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString from = it.next();
            const QString to = root + u'/' + QDir(source).relativeFilePath(from);
            if (it.fileInfo().isDir())
                QDir().mkpath(to);
            else
                genfix::writeFile(to, readAll(from));
        }
        // mkpath creates the root with default permissions and does not take over those of the
        // source, so owner-only access is set explicitly.
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return root;
    };
    // Checks one direction only: a row must have its file, while a file without a row is allowed
    // after a failed import.
    const auto rowsNamingMissingFiles = [](const QString& candidate) {
        QStringList missing;
        SqliteDb db;
        db.open(candidate + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadOnly);
        for (auto st = db.prepare("SELECT file_name FROM photos"); st.step();)
            if (!QFile::exists(candidate + QStringLiteral("/photos/") + st.text(0)))
                missing.append(st.text(0));
        return missing;
    };

    // The import once without a fault gives the state after it.
    QMap<QString, QStringList> before, after;
    QMap<QString, QString> filesBefore, filesAfter;
    {
        const QString root = copyLibrary(QStringLiteral("ZQV_X12_reference"));
        PlantStorage lib(root);
        lib.open();
        before = databaseRows(root + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadOnly);
        filesBefore = actfix::treeState(root + QStringLiteral("/photos"));
        const X14ApplicationCandidate candidate =
            prepareDisposableFileImport(lib, newOutput(), {acer.id}, inspectDisposableFileBackup(lib, folder));
        after = databaseRows(candidate.folder + QStringLiteral("/plants.sqlite"));
        filesAfter = actfix::treeState(candidate.folder + QStringLiteral("/photos"));
        // If the import changed nothing, "before or after" would hold for any outcome below, so
        // the test stops here in that case.
        ASSERT_NE(after, before);
        // The three added files are n1, b1 and b2. q1 belongs to Quercus, which is not approved.
        ASSERT_EQ(filesAfter.size(), filesBefore.size() + 3);
    }

    for (const bool persistent : {false, true}) {
        int failures = 0;
        // Has no upper bound in the header, because the number of counted operations is not known
        // beforehand. The loop ends at the first n that lies beyond the last operation, where the
        // armed fault is not hit.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at " << n);
            const QString root = copyLibrary(QStringLiteral("ZQV_X12_f%1_%2").arg(int(persistent)).arg(n));
            auto lib = std::make_unique<PlantStorage>(root);
            lib->open();
            // Inspection, the output folder and the snapshots are done before the fault is armed,
            // so only the operations of the import itself are counted.
            const X18C6FileImportPreview preview = inspectDisposableFileBackup(*lib, folder);
            const QString output = newOutput();
            const QString candidate = output + QStringLiteral("/candidate");
            const QString libraryBefore = _x17dFingerprint(root);
            const auto tempBefore = treeWithout(temp->path(), output);
            bool materialised = false;
            // The step "reopened" marks the point from which the candidate must hold a complete
            // library. Before it, the candidate's database may be missing or partial, so its
            // content is not examined.
            StepHookTesting::listen(QStringLiteral("disposable activation"), [&](const QString& step) {
                if (step == QStringLiteral("reopened"))
                    materialised = true;
            });
            FileOps::armFault(n, persistent);
            bool failed = false;
            try {
                prepareDisposableFileImport(*lib, output, {acer.id}, preview);
            } catch (const AppError&) {
                failed = true;
                ++failures;
            }
            // Read before disarming. The fault is then cleared before the checks and the clean-up,
            // which work on files themselves.
            const bool hit = FileOps::faultWasHit();
            FileOps::disarmFault();
            StepHookTesting::stop();
            // Closes the library so that its files are at rest when the fingerprint is taken and
            // the folder is removed.
            lib.reset();

            EXPECT_EQ(_x17dFingerprint(root), libraryBefore);
            EXPECT_EQ(treeWithout(temp->path(), output), tempBefore);
            EXPECT_TRUE(materialised || failed);
            bool imported = false;
            if (materialised) {
                const QMap<QString, QStringList> rows = databaseRows(candidate + QStringLiteral("/plants.sqlite"));
                imported = rows == after;
                EXPECT_TRUE(imported || rows == before);
                // A candidate that still holds only the library is acceptable only when the import
                // reported a failure. The reverse is allowed: an error after the commit leaves a
                // whole import together with a failure.
                EXPECT_TRUE(imported || failed);
                EXPECT_EQ(rowsNamingMissingFiles(candidate), QStringList());
                const QMap<QString, QString> files = actfix::treeState(candidate + QStringLiteral("/photos"));
                if (imported) {
                    EXPECT_EQ(files, filesAfter);
                } else {
                    // Photographs copied before the failure may stay; a partly written one may not.
                    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
                        EXPECT_EQ(it.value(), filesBefore.value(it.key(), incoming.value(it.key())))
                            << it.key().toStdString();
                    // The other direction: no photograph of the library may be missing or changed,
                    // which the loop over the files present would not notice.
                    for (auto it = filesBefore.constBegin(); it != filesBefore.constEnd(); ++it)
                        EXPECT_EQ(files.value(it.key()), it.value()) << it.key().toStdString();
                }
            }
            QDir(root).removeRecursively();
            QDir(output).removeRecursively();
            // A fault that was not reached means an undisturbed run, which must succeed and give
            // the full import. That is the last round for this kind of fault.
            if (!hit) {
                EXPECT_FALSE(failed);
                EXPECT_TRUE(imported);
                break;
            }
            // Stops the test if the fault is still being hit at 2000 operations, so that a count
            // that never ends does not become an endless loop.
            ASSERT_LT(n, 2000);
        }
        // Guards against a fault mechanism that does nothing. Without it the first round would
        // find no hit, succeed and end the loop with nothing tested.
        EXPECT_GT(failures, 10);
    }
}

} // namespace
