/*
 * Builds the disposable libraries and candidates that the activation tests work on. A marked
 * library folder is seeded through PlantStorage itself, while a candidate is extended behind the
 * storage's back with plain SQL and a file write. prepareActivation joins the two: it inspects the
 * open library, copies it into a marked output folder, adds one entry there and only then takes
 * the fingerprints an activation has to present. treeState is separate and only reads, so a test
 * can compare a folder before and after an operation.
 */
#include "activation_fixtures.h"

#include "core/hashing.h"
#include "core/platform_files.h"
#include "core/sqlite_db.h"
#include "generation/generation_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace actfix {

std::unique_ptr<PlantStorage> makeDisposableLibrary(const QString& temp, const QString& name)
{
    const QString root = temp + u'/' + name;
    if (!QDir().mkpath(root))
        throw std::runtime_error("cannot create library folder");
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Generation::MarkedRole& role = Generation::disposableLibraryRole();
    QFile marker(root + u'/' + role.markerName);
    if (!marker.open(QIODevice::WriteOnly) || marker.write(role.markerContent.toUtf8()) < 0)
        throw std::runtime_error("cannot write marker");
    marker.close();
    auto storage = std::make_unique<PlantStorage>(root);
    storage->open();
    // The two names have 11 and 12 characters, so the third argument of pngBytes is 10747 for the
    // first and 11724 for the second.
    for (const QString& latin : {QStringLiteral("Acer rubrum"), QStringLiteral("Quercus alba")}) {
        Plant plant = makePlant(*storage, latin);
        storage->save(plant, QStringLiteral("create"));
        storage->addPhoto(plant, QStringLiteral("leaf"), pngBytes(8, 8, latin.size() * 977u), QStringLiteral("png"),
                          QStringLiteral("test"));
    }
    return storage;
}

QString addToCandidate(const QString& candidate, const QString& latin)
{
    const QString id = PlantStorage::randomId();
    const QString file = QStringLiteral("import_") + id + QStringLiteral(".png");
    {
        SqliteDb db;
        db.open(candidate + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
        // Leaving write-ahead logging folds any log back into plants.sqlite, so no -wal or -shm
        // file stays beside the candidate once this block closes the connection.
        db.exec("PRAGMA journal_mode = DELETE");
        db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, updated_at, "
                   "updated_by, deleted) VALUES(?1, ?2, '', '{}', '{}', 1, 1, 'import', 0)")
            .bind(1, id)
            .bind(2, latin)
            .run();
        db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at) VALUES(?1, ?2, 'whole', ?3, 1)")
            .bind(1, PlantStorage::randomId())
            .bind(2, id)
            .bind(3, file)
            .run();
    }
    QFile out(candidate + QStringLiteral("/photos/") + file);
    const QByteArray bytes = pngBytes(4, 4, 0x102030);
    // NewOnly fails when the file already exists, and a short write counts as a failure too.
    if (!out.open(QIODevice::NewOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write candidate photograph");
    return id;
}

QMap<QString, QString> treeState(const QString& folder)
{
    QMap<QString, QString> out;
    // Without FollowSymlinks the iterator lists a linked folder but does not descend into it, so
    // content outside `folder` stays out of the result.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const EntryType type = entryType(path);
        QString what;
        if (type == EntryType::Link)
            what = QStringLiteral("link ") + QFileInfo(path).symLinkTarget();
        else if (type == EntryType::Directory)
            what = QStringLiteral("folder");
        else
            what = sha256Hex(readAll(path));
        out.insert(base.relativeFilePath(path), what);
    }
    return out;
}

Prepared prepareActivation(PlantStorage& storage)
{
    Prepared p;
    const X13LibraryInspection inspection = inspectDisposableSyncLibrary(storage);
    p.output = Generation::createMarkedFolder(Generation::candidateRole());
    const X14ApplicationCandidate copy = materializeDisposableApplicationCandidate(storage, inspection, p.output);
    p.addedId = addToCandidate(copy.folder, QStringLiteral("Betula nigra"));
    // Has to follow addToCandidate: the fingerprint covers the added entry, and one taken earlier
    // would no longer match the folder.
    p.candidate = fingerprintDisposableImportedCandidate(storage, copy);
    p.reconciled = {p.candidate.folder, p.candidate.sourceFingerprint, p.candidate.candidateFingerprint,
                    ManifestDigest};
    return p;
}

} // namespace actfix
