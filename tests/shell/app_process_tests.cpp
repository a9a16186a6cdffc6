#include "core/sqlite_db.h"
#include "support/program_copy.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// The program as built, copied into a temporary installation.
struct Installation : ProgramCopy {
    Installation() : ProgramCopy(QStringLiteral(SORRELANE_HOST_PATH), QStringLiteral(SORRELANE_MODULE_PATH)) {}

    // Runs the program until `ready` holds (60 s at most, for a loaded machine), lets it settle and
    // stops it; true when `ready` held and the program was still running.
    bool runUntil(const std::function<bool()>& ready)
    {
        bool stillRunning = false;
        const bool held = run(ready, 60000, stillRunning) >= 0;
        return held && stillRunning;
    }
};

QString deviceId(const QString& dbPath)
{
    SqliteDb db;
    db.open(dbPath, SqliteDb::Mode::ReadOnly);
    auto st = db.prepare("SELECT value FROM settings WHERE key = 'device_id'");
    return st.step() ? st.text(0) : QString();
}
} // namespace

TEST(AppProcess, CreatesTheLibraryBesideItselfAndKeepsTheDeviceId)
{
    Installation app;
    const QString dbPath = app.library() + "/plants.sqlite";
    auto hasDevice = [&] {
        try {
            return QFile::exists(dbPath) && !deviceId(dbPath).isEmpty();
        } catch (...) {
            return false;
        }
    };
    ASSERT_TRUE(app.runUntil(hasDevice));
    const QString first = deviceId(dbPath);
    EXPECT_EQ(first.size(), 32);
    {
        SqliteDb db;
        db.open(dbPath, SqliteDb::Mode::ReadOnly);
        EXPECT_EQ(db.userVersion(), 3);
    }
    ASSERT_TRUE(app.runUntil(hasDevice));
    EXPECT_EQ(deviceId(dbPath), first);
}

TEST(AppProcess, BrokenDatabaseStaysUntouchedBehindTheBlockedScreen)
{
    Installation app;
    QDir().mkpath(app.library());
    const QByteArray junk = QByteArray("definitely not sqlite\n").repeated(500);
    {
        QFile f(app.library() + "/plants.sqlite");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    int polls = 0;
    // The program keeps running on the blocked screen; it never exits on its own.
    ASSERT_TRUE(app.runUntil([&] { return ++polls > 20; }));
    EXPECT_EQ(readAll(app.library() + "/plants.sqlite"), junk);
    EXPECT_EQ(QDir(app.library()).entryList(QDir::Files | QDir::Hidden), QStringList{"plants.sqlite"});
}

// A crafted library (valid SQLite, hostile entries) once killed the program at every start; now it
// starts and stays up, showing the failure, and the file is left as it was.
TEST(AppProcess, CraftedLibraryNeverCrashesTheProgram)
{
    const QByteArray deep = QByteArray(65000, '{').replace("{", "{\"k\":") + "0" + QByteArray(65000, '}');
    const QByteArray columns[][2] = {{"fields_json", "{\"5\":" + deep + "}"},
                                     {"traits_json", QByteArray(65000, '[') + QByteArray(65000, ']')},
                                     {"id", "bad\xff"}};
    for (const auto& [column, value] : columns) {
        SCOPED_TRACE(column.toStdString());
        Installation app;
        {
            PlantStorage storage(app.library());
            storage.open();
            Plant sound = makePlant(storage, "Acer rubrum");
            storage.save(sound, "create");
            storage.db().exec("INSERT INTO plants VALUES('bad','Zelkova','', '{}', '{}', 1, 1, 'd', 0)");
            const QByteArray sql = "UPDATE plants SET " + column + " = ? WHERE id = 'bad'";
            storage.db().prepare(sql.constData()).bindUtf8(1, value).run();
            storage.close();
        }
        const QByteArray before = readAll(app.library() + "/plants.sqlite");
        int polls = 0;
        EXPECT_TRUE(app.runUntil([&] { return ++polls > 80; })) << "the program ended";
        EXPECT_EQ(readAll(app.library() + "/plants.sqlite"), before);
    }
}

// Another program holding a read transaction while the program starts: the start waits for it
// instead of stopping on "Recovery required", and writes what a start writes once it lets go.
TEST(AppProcess, StartWaitsForAnOutsideReader)
{
    Installation app;
    const QString dbPath = app.library() + "/plants.sqlite";
    {
        PlantStorage storage(app.library());
        storage.open();
        Plant p = makePlant(storage, "Acer rubrum");
        storage.save(p, "create");
        // Without a device id the start writes one, which needs the reader gone.
        storage.db().exec("DELETE FROM settings WHERE key = 'device_id'");
        storage.close();
    }
    OutsideReader reader(dbPath, 2000);
    ASSERT_TRUE(reader.holding());
    auto hasDevice = [&] {
        try {
            return !deviceId(dbPath).isEmpty();
        } catch (...) {
            return false;
        }
    };
    EXPECT_TRUE(app.runUntil(hasDevice));
}
