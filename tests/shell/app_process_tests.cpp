#include "core/sqlite_db.h"
#include "support/program_copy.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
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

namespace {

// Distinct pixel values of the X screen's root window as `xwd` dumps it (0 when it cannot be read).
// An undrawn screen is one colour; a painted window with text has many.
int distinctScreenColours(const QString& display)
{
    QProcess xwd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    xwd.setProcessEnvironment(env);
    xwd.start("xwd", {"-root", "-silent"});
    if (!xwd.waitForFinished(20000) || xwd.exitCode() != 0) {
        std::fprintf(stderr, "xwd: %s\n", xwd.readAllStandardError().constData());
        return 0;
    }
    const QByteArray dump = xwd.readAllStandardOutput();
    auto field = [&](int index) -> quint32 {
        const int at = index * 4;
        if (dump.size() < at + 4)
            return 0;
        return quint32(uchar(dump[at])) << 24 | quint32(uchar(dump[at + 1])) << 16 | quint32(uchar(dump[at + 2])) << 8 |
               quint32(uchar(dump[at + 3]));
    };
    const quint32 headerSize = field(0), width = field(4), height = field(5), bytesPerLine = field(12),
                  colours = field(19);
    const qint64 pixels = qint64(headerSize) + qint64(colours) * 12;
    const int step = width ? int(bytesPerLine / width) : 0;
    if (step < 3 || dump.size() < pixels + qint64(bytesPerLine) * height) {
        std::fprintf(stderr, "xwd dump of %lld bytes not understood\n", qint64(dump.size()));
        return 0;
    }
    QSet<quint32> seen;
    const auto* data = reinterpret_cast<const uchar*>(dump.constData() + pixels);
    for (quint32 y = 0; y < height && seen.size() < 1000; y += 3)
        for (quint32 x = 0; x < width; x += 3) {
            const uchar* p = data + qint64(y) * bytesPerLine + qint64(x) * step;
            seen.insert(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16);
        }
    return int(seen.size());
}

} // namespace

// On a computer with one logical processor the library read of a large library once waited for a
// pool thread that did not exist, and the window never drew. The real program, pinned to one CPU
// under a real X server, draws its window over a 30,000-entry library.
TEST(AppProcess, ALargeLibraryOpensOnASingleProcessor)
{
    for (const char* tool : {"Xvfb", "xwd", "taskset"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    Installation app;
    {
        loadReferenceAssets();
        PlantStorage storage(app.library());
        storage.open();
        Plant model = makePlant(storage, "Betula nigra");
        model.common = "River birch";
        storage.save(model, "create");
        cloneEntries(storage, model, 30000);
    }
    QProcess server;
    server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray number;
    for (int i = 0; i < 200 && !number.contains('\n'); ++i) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    const QString display = ":" + QString::fromLatin1(number.trimmed());
    ASSERT_GT(display.size(), 1);
    const int blank = distinctScreenColours(display);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(app.folder());
    program.start("taskset", {"-c", "0", app.folder() + "/Sorrelane"});
    ASSERT_TRUE(program.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    int colours = 0;
    while (timer.elapsed() < 120000 && program.state() == QProcess::Running) {
        colours = distinctScreenColours(display);
        if (colours > 40)
            break;
        program.waitForFinished(250);
    }
    const bool running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(5000);
    server.kill();
    server.waitForFinished(5000);
    EXPECT_LE(blank, 2);
    EXPECT_TRUE(running) << program.readAllStandardError().toStdString();
    EXPECT_GT(colours, 40) << "the window was not drawn within " << timer.elapsed() << " ms";
}
