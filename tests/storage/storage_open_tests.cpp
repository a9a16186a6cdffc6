/*
 * Covers the life of a PlantStorage: it opens once, serves reads and writes, and after a close or
 * a failed open stays shut. New, older, newer and damaged databases are prepared on disk or by SQL
 * before a storage opens them. A refused open goes through expectOpenFails, which holds the shared
 * demands on the file and the instance; crafted databases that do open go on to the list read.
 * After reopen() the tests fetch storage() again instead of keeping the earlier reference.
 */
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_files.h"
#include "core/sqlite_db.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Lists the schema objects of one type, such as "table" or "index". The fixed order lets callers
// compare whole lists.
QStringList names(SqliteDb& db, const char* type)
{
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = ? ORDER BY name");
    st.bind(1, QString::fromLatin1(type));
    QStringList out;
    while (st.step())
        out.append(st.text(0));
    return out;
}

// Creates the parent folder first. A failed ASSERT in here leaves only this helper, not the test
// that called it. The file is closed when the helper returns, so a storage can open it straight
// after.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Opening must fail with a sentence, leave the database file byte for byte as it was, and make the
// instance unusable for good.
void expectOpenFails(const QString& root, const QString& expected = QString())
{
    const QString dbPath = root + "/plants.sqlite";
    // Taken before the storage exists, so even a change made early in open() would show in the
    // comparison below.
    const QByteArray before = readAll(dbPath);
    PlantStorage storage(root);
    try {
        storage.open();
        ADD_FAILURE() << "open succeeded";
    } catch (const AppError& e) {
        // With no expected sentence, throwing an AppError is enough.
        if (!expected.isEmpty()) {
            EXPECT_EQ(e.sentence(), expected);
        }
    }
    EXPECT_EQ(readAll(dbPath), before);
    EXPECT_TRUE(storage.isClosed());
    EXPECT_FALSE(storage.databaseOpen());
    // The second attempt reports the repeated open, not the original fault, so trying again takes
    // a new PlantStorage.
    try {
        storage.open();
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.sentence(), "Storage instance cannot be initialized twice.");
    }
}
} // namespace

TEST(StorageOpen, NewLibraryGetsSchemaVersionAndAStableDeviceId)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    // Opening creates the photograph folder along with the database.
    EXPECT_EQ(entryType(lib.root() + "/photos"), EntryType::Directory);
    SqliteDb& db = s.db();
    EXPECT_EQ(db.userVersion(), 3);
    // SQLite adds sqlite_sequence by itself once a table uses AUTOINCREMENT, so it belongs in the
    // expected list.
    EXPECT_EQ(names(db, "table"), (QStringList{"audit", "photos", "plants", "settings", "sqlite_sequence"}));
    // The filter drops the indexes SQLite makes for primary keys, whose names start with
    // sqlite_autoindex.
    EXPECT_EQ(names(db, "index").filter("_idx"), (QStringList{"photo_plant_category_idx", "plant_name_idx"}));
    auto pragma = [&](const char* sql) {
        auto st = db.prepare(sql);
        st.step();
        return st.text(0);
    };
    // This setting belongs to the connection and is not saved in the file, so it has to be
    // switched on at every open.
    EXPECT_EQ(pragma("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "delete");
    // SQLite reports the level FULL as 2.
    EXPECT_EQ(pragma("PRAGMA synchronous"), "2");
    const QString id = s.deviceId();
    EXPECT_EQ(s.setting("device_id"), id);
    // The id must come from the settings table; one made afresh at each open would differ here.
    lib.reopen();
    EXPECT_EQ(lib.storage().deviceId(), id);
}

TEST(StorageOpen, SecondOpenIsRefused)
{
    TempLibrary lib;
    try {
        lib.storage().open();
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.sentence(), "Storage instance cannot be initialized twice.");
    }
    // Refusing the second open must not disturb the first, which is still in use.
    EXPECT_TRUE(lib.storage().databaseOpen());
}

TEST(StorageOpen, VersionTwoDatabaseIsUpgradedInPlace)
{
    TempLibrary lib;
    // The old database has to be in place before the first lib.storage() call, because that call
    // opens the library and would otherwise create a new one.
    QDir().mkpath(lib.root());
    {
        // The block destroys this connection before the storage opens the same file.
        SqliteDb db;
        db.open(lib.root() + "/plants.sqlite");
        db.exec("CREATE TABLE plants(id TEXT PRIMARY KEY, latin TEXT NOT NULL, common TEXT NOT NULL, fields_json "
                "TEXT NOT NULL, traits_json TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
                "updated_by TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0)");
        // This table has no credit or source column; the upgrade has to supply them for the row
        // inserted below.
        db.exec("CREATE TABLE photos(id TEXT PRIMARY KEY, plant_id TEXT NOT NULL, category TEXT NOT NULL, file_name "
                "TEXT NOT NULL, updated_at INTEGER NOT NULL)");
        db.exec("CREATE INDEX photo_category_idx ON photos(category)");
        db.exec("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        db.exec("CREATE TABLE audit(seq INTEGER PRIMARY KEY AUTOINCREMENT, plant_id TEXT, event TEXT NOT NULL, at "
                "INTEGER NOT NULL, details TEXT NOT NULL)");
        db.exec("INSERT INTO plants VALUES('p1','Acer','', '{}', '{}', 1, 1, 'd', 0)");
        db.exec("INSERT INTO photos VALUES('f1','p1','leaf','f1.jpg', 7)");
        db.exec("INSERT INTO settings VALUES('device_id','olddevice')");
        db.setUserVersion(2);
    }
    PlantStorage& s = lib.storage();
    EXPECT_EQ(s.db().userVersion(), 3);
    // An upgrade keeps the existing device id instead of making a new one.
    EXPECT_EQ(s.deviceId(), "olddevice");
    const QList<Photo> photos = s.photos("p1");
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(photos[0].credit, "");
    EXPECT_EQ(photos[0].source, "");
    // The old photo_category_idx has given way to the index on plant and category. Unlike a new
    // library, an upgraded one does not have plant_name_idx here.
    EXPECT_EQ(names(s.db(), "index").filter("_idx"), QStringList{"photo_plant_category_idx"});
}

TEST(StorageOpen, NewerSchemaOpensWithoutChange)
{
    TempLibrary lib;
    {
        PlantStorage& s = lib.storage();
        // One above the version this code writes; opening must not set it back to 3.
        s.db().setUserVersion(4);
        lib.reopen();
    }
    EXPECT_EQ(lib.storage().db().userVersion(), 4);
}

TEST(StorageOpen, BadLibraryFilesBlockAndStayUntouched)
{
    {
        TempLibrary lib;
        // The 46 bytes repeated 200 times give 9200, well past SQLite's 100-byte header. An empty
        // file would not do, since SQLite takes that for a new database.
        writeFile(lib.root() + "/plants.sqlite",
                  QByteArray("This is not a database, but a student's notes.").repeated(200));
        expectOpenFails(lib.root());
    }
    {
        TempLibrary lib;
        // Here the root itself is a file, so there is no plants.sqlite for expectOpenFails to
        // compare.
        writeFile(lib.root(), "a file where the library folder should be");
        PlantStorage storage(lib.root());
        EXPECT_THROW(storage.open(), StateError);
        EXPECT_EQ(readAll(lib.root()), "a file where the library folder should be");
    }
    {
        TempLibrary lib;
        // The first call creates a real database; reopen() then lets go of it before the file is
        // made read-only.
        lib.storage();
        lib.reopen();
        const QString database = lib.root() + "/plants.sqlite";
#ifdef _WIN32
        const std::wstring native = QDir::toNativeSeparators(database).toStdWString();
        ASSERT_TRUE(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));
        // Wine run by root writes through the attribute, as root does through file modes.
        const HANDLE writer =
            CreateFileW(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // The expectation counts only where the attribute really stops a writer, so the test tries
        // that first.
        if (writer == INVALID_HANDLE_VALUE)
            expectOpenFails(lib.root(), "The library database is read-only.");
        else
            CloseHandle(writer);
        // Windows refuses to delete a read-only file, so the attribute comes off before the
        // temporary library is cleared away.
        SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
        // Mode 0444 takes away the owner's write permission too. It needs no undoing, as deleting
        // a file depends on the mode of its folder.
        ASSERT_EQ(::chmod(QFile::encodeName(database).constData(), 0444), 0);
        if (::geteuid() != 0) // root writes through file modes
            expectOpenFails(lib.root(), "The library database is read-only.");
#endif
    }
    {
        TempLibrary lib;
        // A folder now stands under the database's name.
        QDir().mkpath(lib.root() + "/plants.sqlite");
        expectOpenFails(lib.root(), "The library database is not an ordinary file.");
    }
}

TEST(StorageGuard, RefusesAfterCloseAndCountsOperationsInFlight)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    // The action runs while its operation is counted, so a close() from inside it finds a count of
    // 1 and must refuse, leaving the database open.
    s.withDatabase([&](SqliteDb&) {
        EXPECT_EQ(s.activeOperations(), 1);
        try {
            s.close();
            ADD_FAILURE();
        } catch (const StateError& e) {
            EXPECT_EQ(e.sentence(), "Library operations are still active.");
        }
        return 0;
    });
    EXPECT_EQ(s.activeOperations(), 0);
    EXPECT_TRUE(s.databaseOpen());
    // A failing action still leaves the counter balanced.
    EXPECT_THROW(s.withDatabase([](SqliteDb&) -> int { throw StateError("boom."); }), StateError);
    EXPECT_EQ(s.activeOperations(), 0);
    s.close();
    // A closed storage refuses in two ways: reads such as allPlants() report missing library
    // access, while db() has a sentence of its own.
    try {
        s.allPlants();
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.sentence(), "Library access is currently unavailable.");
    }
    try {
        s.db();
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.sentence(), "Library database access is suspended.");
    }
    // An instance that was never opened refuses as well, even though the library on disk is
    // complete.
    PlantStorage fresh(lib.root());
    EXPECT_THROW(fresh.setting("theme"), StateError);
}

TEST(StorageSettings, MissingKeyIsNoneAndPutReplaces)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    // A missing key gives an empty optional, neither an error nor an empty string.
    EXPECT_FALSE(s.setting("theme").has_value());
    s.putSetting("theme", "dark");
    s.putSetting("theme", "light");
    EXPECT_EQ(s.setting("theme"), "light");
    // Reading "light" back would not prove a replacement; the count shows that the second put left
    // no extra row.
    auto st = s.db().prepare("SELECT count(*) FROM settings WHERE key = 'theme'");
    st.step();
    EXPECT_EQ(st.int64(0), 1);
}

// A crafted plants.sqlite (valid SQLite) opens to a clear error, or opens and refuses the list read
// with one, while a sound entry stays readable by id. Nothing crashes or hangs.
TEST(StorageOpen, CraftedLibrariesGiveAClearError)
{
    // The brackets balance, 65,000 opening and 65,000 closing, so depth is the only thing wrong
    // with this JSON.
    const QByteArray deep = QByteArray(65000, '[') + QByteArray(65000, ']');
    struct Case {
        const char* name;
        // Runs on an open, healthy library, before the reopen that has to cope with the result.
        std::function<void(SqliteDb&)> craft;
        QString openError; // empty: open succeeds and the list read fails with listError
        QString listError;
    };
    // Builds an action that overwrites one column of the 'bad' row. The column name is joined into
    // the SQL because a parameter can stand only for a value. The value is bound as raw bytes, so
    // invalid UTF-8 reaches the file unchanged, and it is captured by copy because the action runs
    // later.
    auto setColumn = [](const char* column, const QByteArray& value) {
        return [column, value](SqliteDb& db) {
            const QByteArray sql = QByteArray("UPDATE plants SET ") + column + " = ? WHERE id = 'bad'";
            db.prepare(sql.constData()).bindUtf8(1, value).run();
        };
    };
    const QString wrongType = QStringLiteral("Invalid library entry: a stored column has the wrong type.");
    const Case cases[] = {
        {"recursive view for plants",
         [](SqliteDb& db) {
             // The recursion has no end, so a scan of this view would never finish. The open has
             // to reject it by its kind, without reading rows from it.
             db.exec("ALTER TABLE plants RENAME TO plants_old");
             db.exec("CREATE VIEW plants AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
                     "SELECT 'x' AS id, 'x' AS latin, '' AS common, '{}' AS fields_json, '{}' AS traits_json, 1 AS "
                     "created_at, 1 AS updated_at, 'd' AS updated_by, 0 AS deleted FROM r");
         },
         "The library database is damaged: \"plants\" is not a table.",
         {}},
        {"settings is a view",
         [](SqliteDb& db) {
             // The view returns the very same rows as the table, so its kind alone is the reason
             // for the refusal.
             db.exec("ALTER TABLE settings RENAME TO settings_old");
             db.exec("CREATE VIEW settings AS SELECT * FROM settings_old");
         },
         "The library database is damaged: \"settings\" is not a table.",
         {}},
        {"audit missing",
         [](SqliteDb& db) { db.exec("DROP TABLE audit"); },
         "The library database is damaged: \"audit\" is not a table.",
         {}},
        {"fields not JSON", setColumn("fields_json", "{\"5\":"), {}, "Malformed library entry fields."},
        {"fields nested 65,000 deep",
         setColumn("fields_json", "{\"5\":" + deep + "}"),
         {},
         "Malformed library entry fields: nested more than 256 levels deep."},
        {"traits nested 65,000 deep",
         setColumn("traits_json", deep),
         {},
         "Malformed library entry traits: nested more than 256 levels deep."},
        {"fields a number",
         [](SqliteDb& db) { db.exec("UPDATE plants SET fields_json = 5 WHERE id = 'bad'"); },
         {},
         "Invalid library entry: fields are not an object."},
        {"fields NULL",
         [](SqliteDb& db) {
             // CREATE TABLE AS copies columns and rows but not NOT NULL or PRIMARY KEY, so the
             // rebuilt table accepts the NULL.
             db.exec("CREATE TABLE p2 AS SELECT * FROM plants");
             db.exec("DROP TABLE plants");
             db.exec("ALTER TABLE p2 RENAME TO plants");
             db.exec("UPDATE plants SET fields_json = NULL WHERE id = 'bad'");
         },
         {},
         "Malformed library entry fields."},
        {"latin NULL",
         [](SqliteDb& db) {
             // Rebuilt without constraints for the same reason, this time for a NULL name.
             db.exec("CREATE TABLE p2 AS SELECT * FROM plants");
             db.exec("DROP TABLE plants");
             db.exec("ALTER TABLE p2 RENAME TO plants");
             db.exec("UPDATE plants SET latin = NULL WHERE id = 'bad'");
         },
         {},
         wrongType},
        {"id not UTF-8",
         setColumn("id", "bad\xff\xfe"),
         {},
         "The library database holds text that is not valid UTF-8."},
        {"common name with a lone surrogate",
         setColumn("common", "\xed\xa0\x80"),
         {},
         "The library database holds text that is not valid UTF-8."},
        {"duplicate ids",
         [](SqliteDb& db) {
             // Losing the primary key is what lets the last statement copy the 'bad2' row, giving
             // two entries with one id.
             db.exec("CREATE TABLE p2 AS SELECT * FROM plants");
             db.exec("DROP TABLE plants");
             db.exec("ALTER TABLE p2 RENAME TO plants");
             db.exec("UPDATE plants SET id = 'bad2' WHERE id = 'bad'");
             db.exec("INSERT INTO plants SELECT * FROM plants WHERE id = 'bad2'");
         },
         {},
         "The library holds two entries with the same identifier."},
    };
    // Each case gets a new library with one sound and one bad entry, so damage from one case
    // cannot reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempLibrary lib;
        QString soundId;
        {
            PlantStorage& s = lib.storage();
            Plant sound = makePlant(s, "Acer rubrum");
            s.save(sound, "create");
            soundId = sound.id;
            // Plain SQL goes around save(), giving the actions a row with a known id to damage.
            s.db().exec("INSERT INTO plants VALUES('bad','Zelkova','', '{}', '{}', 1, 1, 'd', 0)");
            // Lets the actions drop and rebuild the plants table without foreign key checks
            // getting in the way. It lasts only for this connection.
            s.db().exec("PRAGMA foreign_keys = OFF");
            try {
                c.craft(s.db());
            } catch (const SqliteError& e) {
                // A statement that failed would leave a healthier library than the case describes,
                // so the test stops here and shows SQLite's reason.
                FAIL() << e.detail().toStdString();
            }
            lib.reopen();
        }
        if (!c.openError.isEmpty()) {
            expectOpenFails(lib.root(), c.openError);
            continue;
        }
        PlantStorage& s = lib.storage();
        EXPECT_EQ(failure<AppError>([&] { s.allPlants(); }), c.listError);
        EXPECT_EQ(s.byId(soundId)->latin, "Acer rubrum");
    }
}
