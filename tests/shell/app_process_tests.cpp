#include "core/sqlite_db.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// A copy of the built program laid out as it is installed: the host, and the module in data/.
struct Installation {
    QTemporaryDir dir;
    Installation()
    {
        QDir().mkpath(dir.path() + "/data");
        EXPECT_TRUE(QFile::copy(SORRELANE_HOST_PATH, dir.path() + "/Sorrelane"));
        EXPECT_TRUE(QFile::copy(SORRELANE_MODULE_PATH,
                                dir.path() + "/data/" + QFileInfo(QStringLiteral(SORRELANE_MODULE_PATH)).fileName()));
        QFile::setPermissions(dir.path() + "/Sorrelane", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString library() const { return dir.path() + "/Library"; }

    // Starts the program, waits until `ready` holds (or 60 s pass, for a loaded machine), then stops it.
    bool runUntil(const std::function<bool()>& ready)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(dir.path() + "/Sorrelane", {});
        if (!process.waitForStarted(10000))
            return false;
        bool ok = false;
        for (int i = 0; i < 1200 && process.state() == QProcess::Running; ++i) {
            if (ready()) {
                ok = true;
                break;
            }
            QThread::msleep(50);
        }
        // Let the window settle so the module is past its startup, then stop it.
        QThread::msleep(300);
        const bool stillRunning = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished(5000);
        return ok && stillRunning;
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
