// Import of an extracted bundle folder into a candidate generation of a disposable library, then its
// activation: what is taken, skipped, renamed and reused, and what inspection refuses.
#include "activation_fixtures.h"
#include "generation_fixtures.h"

#include "core/errors.h"
#include "core/sqlite_db.h"
#include "import/file_backed_import.h"
#include "import/generation_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using generation::_x17dFingerprint;

namespace {

struct Backup {
    QList<Plant> plants;
    QList<Photo> photos;
    QMap<QString, QByteArray> files;
    int schema = 1;
    QString format = QStringLiteral("Tarnwick");

    QString write() const
    {
        const QString folder = generation::createMarkedFolder(generation::fileImportRole());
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
        genfix::writeFile(folder + QStringLiteral("/manifest.json"), json::compactUtf8(manifest));
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            genfix::writeFile(folder + QStringLiteral("/photos/") + it.key(), it.value());
        return folder;
    }
};

Photo photoRecord(const QString& plantId, const QString& fileName)
{
    return {PlantStorage::randomId(), plantId, QStringLiteral("whole"), fileName, 5000, QString(), QString()};
}

class FileBackedImportTest : public testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        temp = std::make_unique<genfix::TempFolder>();
        storage = actfix::makeDisposableLibrary(temp->path());
        for (const Plant& p : storage->allPlants())
            local.insert(p.latin, p);
    }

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

    std::unique_ptr<genfix::TempFolder> temp;
    std::unique_ptr<PlantStorage> storage;
    QMap<QString, Plant> local;
};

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
    backup.photos.removeAt(2); // the identical record is checked in its own test below
    const QString folder = backup.write();

    const QString libraryBefore = _x17dFingerprint(storage->root());
    const X18C6FileImportPreview preview = inspectDisposableFileBackup(*storage, folder);
    EXPECT_EQ(preview.plants.size(), 3);
    EXPECT_EQ(preview.mediaBytes, 6 + 13 + 3);
    EXPECT_EQ(preview.overwriteIdentifiers, QSet<QString>({acer.id, quercus.id}));
    EXPECT_EQ(failure<FormatError>([&] {
                  prepareDisposableFileImport(*storage, generation::createMarkedFolder(generation::candidateRole()),
                                              {QStringLiteral("nobody")}, preview);
              }),
              "Unknown overwrite approval");

    const QString output = generation::createMarkedFolder(generation::candidateRole());
    const X14ApplicationCandidate candidate = prepareDisposableFileImport(*storage, output, {acer.id}, preview);
    EXPECT_EQ(candidate.sourceFingerprint, libraryBefore);
    EXPECT_EQ(_x17dFingerprint(storage->root()), libraryBefore);
    EXPECT_EQ(_x17dFingerprint(candidate.folder), candidate.candidateFingerprint);

    QMap<QString, Photo> byId;
    for (const Photo& p : candidatePhotos(candidate.folder))
        byId.insert(p.id, p);
    EXPECT_EQ(byId.size(), 4);
    EXPECT_EQ(byId[betulaPhoto.id].fileName, betulaPhoto.fileName);
    EXPECT_TRUE(byId[clash.id].fileName.startsWith(QStringLiteral("import_")));
    EXPECT_TRUE(byId[clash.id].fileName.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(readAll(candidate.folder + QStringLiteral("/photos/") + byId[clash.id].fileName), "another maple");
    EXPECT_EQ(readAll(candidate.folder + QStringLiteral("/photos/") + acerLocal.fileName),
              readAll(storage->photoFile(acerLocal)));
    EXPECT_FALSE(byId.contains(skipped.id));
    EXPECT_FALSE(QFile::exists(candidate.folder + QStringLiteral("/photos/oak-bark.jpg")));
    EXPECT_TRUE(byId.contains(quercusLocal.id));

    const X17ReconciledCandidate reconciled{candidate.folder, candidate.sourceFingerprint,
                                            candidate.candidateFingerprint, preview.manifestDigest};
    EXPECT_EQ(activateDisposableApplication(*storage, candidate.candidateFingerprint, preview.manifestDigest,
                                            candidate.sourceFingerprint, reconciled),
              R19RecoveryResult::candidate);
    EXPECT_EQ(storage->byId(acer.id)->common, QStringLiteral("Red maple"));
    EXPECT_EQ(storage->byId(quercus.id)->common, quercus.common);
    EXPECT_TRUE(storage->byId(betula.id).has_value());
    EXPECT_EQ(storage->photos(betula.id).size(), 1);
    // The generation before the import stays as the swap's baseline.
    EXPECT_EQ(_x17dFingerprint(R19DisposableAtomicSwap::applicationTransactionRoot(storage->root()) +
                               QStringLiteral("/R19_Transaction/previous")),
              libraryBefore);
}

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
        *storage, generation::createMarkedFolder(generation::candidateRole()), {acer.id}, preview);
    EXPECT_EQ(QDir(candidate.folder + QStringLiteral("/photos")).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(candidatePhotos(candidate.folder).size(), 2);
}

TEST_F(FileBackedImportTest, InspectionRefusesMalformedOrInconsistentBackups)
{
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
        const auto before = actfix::treeState(temp->path());
        EXPECT_EQ(failure<FormatError>([&] { inspectDisposableFileBackup(*storage, folder); }), c.message);
        EXPECT_EQ(actfix::treeState(temp->path()), before);
    }
    // A deleted twin does not clash.
    Backup b = base();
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
    genfix::writeFile(folder + QStringLiteral("/photos/willow.jpg"), "WILLOW");
    const QString output = generation::createMarkedFolder(generation::candidateRole());
    EXPECT_EQ(failure<FormatError>([&] { prepareDisposableFileImport(*storage, output, {}, preview); }),
              "Approved import media changed");
    EXPECT_EQ(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

} // namespace
