/*
 * Builds plant libraries in real folders for the migration tests. Entries go in through
 * PlantStorage; once that is closed, photo rows are inserted straight into plants.sqlite and the
 * image and side files are written beside it. The remaining database helpers each open their own
 * short-lived connection to that same file, so the library has to be built before they are called.
 * The scene functions lay out an active library, a source and a transaction folder under one
 * application folder, and makePrepared fills them and runs the migration's prepare step.
 */
#include "source_library.h"

#include "core/json.h"
#include "core/sqlite_db.h"
#include "photos/photo_presentation_store.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <gtest/gtest.h>

namespace sourcelib {
namespace {

// Creates missing parent folders and replaces an existing file. A failed open is a fatal test
// failure, but it returns from this helper only, so the caller still goes on to its next step.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The first path continues from library_audits exactly as the image build writes does, so it has a
// counterpart in the library. The second lies outside the library and has none.
QByteArray auditReport(const QString& plantId)
{
    Json report = Json::object();
    report["plantId"] = plantId.toStdString();
    report["photos"] = Json::array();
    // As a report written on the USB drive's own device records them: absolute Windows paths.
    Json photo = Json::object();
    photo["category"] = "leaf";
    photo["file"] = "E:\\Portfolio\\Library\\library_audits\\ai-images-1700000000000000\\leaf_1.jpg";
    report["photos"].push_back(photo);
    Json elsewhere = Json::object();
    elsewhere["category"] = "whole";
    elsewhere["file"] = "C:\\Users\\student\\Pictures\\whole.jpg";
    report["photos"].push_back(elsewhere);
    return json::compactUtf8(report);
}

} // namespace

void build(const QString& root, const Spec& spec)
{
    // Latin name to entry id, for the photo rows below. A photo naming a plant that is not in the
    // spec gets an empty plant id, with no failure raised here.
    QHash<QString, QString> ids;
    {
        PlantStorage storage(root);
        storage.open();
        for (const QString& latin : spec.plants) {
            Plant plant = makePlant(storage, latin);
            storage.save(plant, QStringLiteral("create"));
            ids.insert(latin, plant.id);
        }
        if (spec.deletedEntry) {
            // Its id is not kept in ids, so no photo of the spec can be attached to the deleted
            // entry.
            Plant gone = makePlant(storage, QStringLiteral("Deleted entry"));
            storage.save(gone, QStringLiteral("create"));
            storage.erase(gone);
        }
        // Closed before the direct connection opens the same database, so the inserts below do not
        // run beside a live storage.
        storage.close();
    }
    SqliteDb db;
    db.open(root + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
    int n = 0;
    for (const PhotoSpec& photo : spec.photos) {
        // Inserting the row directly lets the spec choose the file name and update time.
        auto st = db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at, credit, source) "
                             "VALUES(?, ?, ?, ?, ?, 'Test credit', '')");
        // The increment here also serves the image below: the first photo becomes photo01 and
        // passes 7, 6 and 0x204081 to pngBytes, the second photo02 with 8, 6 and 0x204082. The
        // same call is used whatever extension the file name has.
        st.bind(1, QStringLiteral("photo%1").arg(++n, 2, 10, QChar(u'0')))
            .bind(2, ids.value(photo.plant))
            .bind(3, photo.category)
            .bind(4, photo.fileName)
            .bind(5, photo.updatedAt);
        st.run();
        writeFile(root + QStringLiteral("/photos/") + photo.fileName, pngBytes(6 + n, 6, 0x204080u + unsigned(n)));
    }
    db.close();
    if (spec.marks) {
        Json marks = Json::object();
        marks["format"] = "SorrelaneMarks";
        marks["schema"] = 1;
        marks["marks"] = Json::object();
        marks["marks"]["plant:1:field"] = "present";
        marks["marks"]["plant:2:photo"] = "na";
        writeFile(root + QStringLiteral("/instructor-marks.json"), json::compactUtf8(marks));
    }
    if (spec.auditReports) {
        const QString audits = root + QStringLiteral("/library_audits");
        writeFile(audits + QStringLiteral("/ai-images-1700000000000000/leaf_1.jpg"), pngBytes(5, 5, 0x33aa33));
        // The report belongs to the first plant of the spec; with no plants its plantId is empty.
        writeFile(audits + QStringLiteral("/report-acer.json"), auditReport(ids.value(spec.plants.value(0))));
        writeFile(audits + QStringLiteral("/pending_queue.json"), "[]");
        writeFile(audits + QStringLiteral("/progress.json"), "{\"status\":\"completed\"}");
    }
    if (spec.extraFiles) {
        writeFile(root + QStringLiteral("/research_draft.json"), "{\"draft\":true}");
        writeFile(root + QStringLiteral("/notes/field trip/list.txt"), "Bring a hand lens.\n");
        writeFile(root + QStringLiteral("/notes/empty.txt"), QByteArray());
    }
}

QString photoId(const QString& root, const QString& fileName)
{
    SqliteDb db;
    db.open(root + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadOnly);
    auto st = db.prepare("SELECT id FROM photos WHERE file_name = ?");
    st.bind(1, fileName);
    // An unknown file name gives a null string, not a test failure, so a caller should check for
    // it before using the id.
    return st.step() ? st.text(0) : QString();
}

void exec(const QString& root, const char* sql)
{
    SqliteDb db;
    db.open(root + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
    db.exec(sql);
}

void setUserVersion(const QString& root, int version)
{
    SqliteDb db;
    db.open(root + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
    db.setUserVersion(version);
}

// Also replaces the plant and category index with one on category alone. Only the index drop
// tolerates something already missing: SQLite rejects dropping an absent column, so this suits a
// library once.
void makeLegacyPhotos(const QString& root)
{
    exec(root, "DROP INDEX IF EXISTS photo_plant_category_idx");
    exec(root, "ALTER TABLE photos DROP COLUMN credit");
    exec(root, "ALTER TABLE photos DROP COLUMN source");
    exec(root, "CREATE INDEX photo_category_idx ON photos(category)");
}

void addPresentation(const QString& root, const QString& fileName, qint64 order, bool primary, qint64 updatedAt)
{
    SqliteDb db;
    db.open(root + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
    PhotoPresentationStore::ensureTable(db);
    // The photo id is looked up inside the insert, so a file name that matches no photo adds no
    // row and raises no error.
    auto st = db.prepare("INSERT INTO photo_presentation(photo_id, display_order, is_primary, updated_at) "
                         "SELECT id, ?, ?, ? FROM photos WHERE file_name = ?");
    st.bind(1, order).bind(2, qint64(primary ? 1 : 0)).bind(3, updatedAt).bind(4, fileName);
    st.run();
}

// The inner join leaves out rows whose photo no longer exists. A row with order 2, primary set and
// time 1000 reads "2/1/1000". Unlike addPresentation, this does not create the table.
QMap<QString, QString> presentation(const QString& root)
{
    QMap<QString, QString> rows;
    SqliteDb db;
    db.open(root + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadOnly);
    auto st = db.prepare("SELECT p.file_name, m.display_order, m.is_primary, m.updated_at FROM photo_presentation m "
                         "JOIN photos p ON p.id = m.photo_id");
    while (st.step())
        rows.insert(st.text(0), QStringLiteral("%1/%2/%3").arg(st.int64(1)).arg(st.int64(2)).arg(st.int64(3)));
    return rows;
}

} // namespace sourcelib

#include "migration/standalone_library_migration.h"

namespace sourcelib {

// Only computes paths and touches no disk, so a test can also use it to find the folders of a
// scene that already exists.
PreparedScene sceneAt(const QString& appDir)
{
    PreparedScene scene;
    scene.appDir = appDir;
    scene.library = appDir + QStringLiteral("/Library");
    scene.source = appDir + QStringLiteral("/usb/Library");
    scene.transaction = appDir + QStringLiteral("/QEL_StandaloneMigration_1700000000000000");
    scene.candidate = scene.transaction + QStringLiteral("/candidate");
    return scene;
}

PreparedScene makePrepared(const QString& appDir)
{
    const PreparedScene scene = sceneAt(appDir);
    // Only audit reports and marks are switched off; the deleted entry and the extra files keep
    // their defaults, so both libraries carry those.
    Spec active;
    active.plants = {QStringLiteral("Cornus florida"), QStringLiteral("Quercus alba")};
    active.photos = {{QStringLiteral("Cornus florida"), QStringLiteral("whole"), QStringLiteral("cornus.png"), 10}};
    active.auditReports = false;
    active.marks = false;
    build(scene.library, active);
    build(scene.source);
    // Only the transaction folder is made; the candidate inside it is left for prepare.
    QDir().mkpath(scene.transaction);
    PrepareOptions options;
    options.activatedRoot = scene.library;
    StandaloneLibraryMigration::prepare(scene.candidate, scene.source, options);
    return scene;
}

} // namespace sourcelib
