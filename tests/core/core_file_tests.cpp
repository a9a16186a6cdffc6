#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/hashing.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"
#include "core/sqlite_db.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Goes through QFile rather than fileops, so the setup does not depend on the code under test.
// WriteOnly truncates an existing file. A failed ASSERT returns from this helper only, and the
// calling test carries on.
void writePlain(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A second name for the file `existing` (a hard link).
bool makeHardLink(const QString& existing, const QString& name)
{
#ifdef _WIN32
    return CreateHardLinkW(QDir::toNativeSeparators(name).toStdWString().c_str(),
                           QDir::toNativeSeparators(existing).toStdWString().c_str(), nullptr);
#else
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(name).constData()) == 0;
#endif
}
} // namespace

TEST(EntryType, LooksAtTheEntryItselfNeverThroughLinks)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    writePlain(d + "/file", "x");
    QDir().mkdir(d + "/folder");
    struct Case {
        const char* name;
        EntryType expected;
    };
    std::vector<Case> cases = {{"missing", EntryType::Absent},
                               {"file", EntryType::File},
                               {"folder", EntryType::Directory},
                               {"file/below", EntryType::Absent}};
    // Links where this system makes them (not under Wine).
    if (makeSymbolicLink(d + "/folder", d + "/dirlink") && makeSymbolicLink(d + "/file", d + "/filelink") &&
        makeSymbolicLink(d + "/nonexistent-target", d + "/dangling"))
        cases.insert(cases.end(),
                     {{"dirlink", EntryType::Link}, {"filelink", EntryType::Link}, {"dangling", EntryType::Link}});
#ifndef _WIN32 // a FIFO is a POSIX file type
    ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/fifo").constData(), 0600), 0);
    cases.push_back({"fifo", EntryType::Other});
#endif
    for (const auto& c : cases)
        EXPECT_EQ(entryType(d + "/" + c.name), c.expected) << c.name;
    EXPECT_EQ(hardLinkCount(d + "/file"), 1);
    ASSERT_TRUE(makeHardLink(d + "/file", d + "/hard"));
    EXPECT_EQ(hardLinkCount(d + "/file"), 2);
}

TEST(WriteAtomic, ReplacesWholeOrNotAtAllUnderEveryFault)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/state.json";
    writePlain(target, "old contents");
    const QByteArray next(300000, 'n');
    for (bool persistent : {false, true}) {
        for (int n = 1;; ++n) {
            FileOps::armFault(n, persistent);
            bool threw = false;
            try {
                FileOps::writeAtomic(target, next);
            } catch (const StateError&) {
                threw = true;
            }
            const bool hit = FileOps::faultWasHit();
            FileOps::disarmFault();
            const QByteArray now = readAll(target);
            ASSERT_TRUE(now == "old contents" || now == next) << "fault " << n;
            // A failure is reported whenever the new bytes did not land (the folder flush may fail after).
            if (now != next) {
                ASSERT_TRUE(threw) << "fault " << n;
            }
            ASSERT_EQ(entries(dir.path()), QStringList{"state.json"}) << "temporary file left at fault " << n;
            if (!hit)
                break;
            writePlain(target, "old contents");
        }
    }
    EXPECT_EQ(readAll(target), next);
}

TEST(WriteAtomic, PiecesLandWholeAndAFailingProducerLeavesTheTargetAsItWas)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/report.csv";
    writePlain(target, "old report");
    int made = 0;
    FileOps::writeAtomic(target, [&made](QByteArray& piece) {
        piece = QByteArray(700000, char('a' + made));
        return ++made < 3;
    });
    EXPECT_EQ(readAll(target), QByteArray(700000, 'a') + QByteArray(700000, 'b') + QByteArray(700000, 'c'));

    writePlain(target, "old report");
    made = 0;
    EXPECT_THROW(FileOps::writeAtomic(target,
                                      [&made](QByteArray& piece) -> bool {
                                          if (++made == 2)
                                              throw StateError(QStringLiteral("The report could not be made."));
                                          piece = "first piece";
                                          return true;
                                      }),
                 StateError);
    EXPECT_EQ(readAll(target), "old report");
    EXPECT_EQ(entries(dir.path()), QStringList{"report.csv"});
}

namespace {
// Runs writeAtomic(target) in a helper process that ends while the content is half written, as a
// program killed mid-save does, and returns the temporary sibling it left behind.
QString leftoverOfKilledWrite(const QString& folder, const QString& target)
{
    const QStringList before = entries(folder);
    QProcess helper;
    helper.start(QStringLiteral(SORRELANE_CRASH_HELPER), {target, QStringLiteral("killed-write")});
    EXPECT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 86) << helper.readAllStandardError().toStdString();
    QStringList added = entries(folder);
    for (const QString& name : before)
        added.removeAll(name);
    EXPECT_EQ(added.size(), 1) << added.join(' ').toStdString();
    return added.value(0);
}
} // namespace

TEST(WriteAtomic, SweepRemovesOnlyTheLeftoversOfAKilledWriteToThatTarget)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/marks.json";
    writePlain(target, "current");
    const QString leftover = leftoverOfKilledWrite(dir.path(), target);
    ASSERT_TRUE(leftover.startsWith(".marks.json.") && leftover.endsWith(".tmp")) << leftover.toStdString();
    const QString otherLeftover = leftoverOfKilledWrite(dir.path(), dir.path() + "/marks.json.previous");
    const QString hex(32, u'a');
    // Names close to a leftover's that writeAtomic never makes, another target's leftover, and a
    // link and a folder under a leftover's name: all stay.
    const QStringList kept = {"marks.json",
                              ".marks.json." + QString(31, u'a') + ".tmp",
                              ".marks.json." + QString(33, u'a') + ".tmp",
                              ".marks.json." + QString(32, u'A') + ".tmp",
                              ".marks.json." + QString(31, u'a') + "g.tmp",
                              "marks.json." + hex + ".tmp",
                              ".marks.json." + hex + ".tmp.keep",
                              ".marks.json.tmp",
                              "marks.json.tmp",
                              ".plants.sqlite." + hex + ".tmp",
                              otherLeftover};
    for (const QString& name : kept)
        if (!QFile::exists(dir.path() + '/' + name))
            writePlain(dir.path() + '/' + name, "keep");
    const QString linked = ".marks.json." + QString(32, u'b') + ".tmp";
    const bool linkMade = makeSymbolicLink(target, dir.path() + '/' + linked); // not under Wine
    const QString folder = ".marks.json." + QString(32, u'c') + ".tmp";
    QDir().mkdir(dir.path() + '/' + folder);
    const QString stale = ".marks.json." + QString(32, u'd') + ".tmp";
    writePlain(dir.path() + '/' + stale, "stale");

    EXPECT_EQ(FileOps::removeStaleAtomicTemporaries(target), 2);
    QStringList expected = kept;
    expected << folder;
    if (linkMade)
        expected << linked;
    expected.sort();
    QStringList actual = entries(dir.path());
    actual.sort();
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(readAll(target), "current");
    EXPECT_EQ(FileOps::removeStaleAtomicTemporaries(dir.path() + "/marks.json.previous"), 1);
    EXPECT_FALSE(QFile::exists(dir.path() + '/' + otherLeftover));
    EXPECT_EQ(FileOps::removeStaleAtomicTemporaries(dir.path() + "/absent-folder/x.json"), 0);
}

TEST(WriteAtomic, SweepNeverTakesTheTemporaryOfAWriteInProgress)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/marks.json";
    int swept = -1;
    int pieces = 0;
    FileOps::writeAtomic(target, [&](QByteArray& piece) {
        if (++pieces == 2)
            swept = FileOps::removeStaleAtomicTemporaries(target);
        piece = QByteArray("piece ") + QByteArray::number(pieces);
        return pieces < 3;
    });
    EXPECT_EQ(swept, 0);
    EXPECT_EQ(readAll(target), "piece 1piece 2piece 3");
    EXPECT_EQ(entries(dir.path()), QStringList{"marks.json"});
}

TEST(WriteAtomic, RefusesLinksAndFoldersAtTheTarget)
{
    QTemporaryDir dir;
    writePlain(dir.path() + "/real", "keep");
    if (makeSymbolicLink(dir.path() + "/real", dir.path() + "/link")) { // not under Wine
        EXPECT_THROW(FileOps::writeAtomic(dir.path() + "/link", "new"), StateError);
    }
    QDir().mkdir(dir.path() + "/folder");
    EXPECT_THROW(FileOps::writeAtomic(dir.path() + "/folder", "new"), StateError);
    EXPECT_EQ(readAll(dir.path() + "/real"), "keep");
}

TEST(CreateExclusive, NeverOverwritesAndCleansUpAfterAFault)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/photo.jpg";
    writePlain(path, "existing");
    EXPECT_THROW(FileOps::createExclusive(path, "new"), StateError);
    EXPECT_EQ(readAll(path), "existing");
    const QString fresh = dir.path() + "/fresh.jpg";
    FileOps::armFault(1);
    EXPECT_THROW(FileOps::createExclusive(fresh, QByteArray(10, 'x')), StateError);
    FileOps::disarmFault();
    EXPECT_EQ(entryType(fresh), EntryType::Absent);
    FileOps::createExclusive(fresh, "data");
    EXPECT_EQ(readAll(fresh), "data");
}

TEST(FileOps, MakeDirectoriesRefusesAFileInTheWay)
{
    QTemporaryDir dir;
    writePlain(dir.path() + "/Library", "I am a file");
    EXPECT_THROW(FileOps::makeDirectories(dir.path() + "/Library/photos"), StateError);
    EXPECT_EQ(readAll(dir.path() + "/Library"), "I am a file");
    FileOps::makeDirectories(dir.path() + "/a/b/c");
    EXPECT_EQ(entryType(dir.path() + "/a/b/c"), EntryType::Directory);
}

TEST(FileOps, ReadFileTrustsNoDeclaredSize)
{
    QTemporaryDir dir;
    writePlain(dir.path() + "/f", QByteArray(100, 'a'));
    EXPECT_EQ(FileOps::readFile(dir.path() + "/f").size(), 100);
    EXPECT_THROW(FileOps::readFile(dir.path() + "/f", 99), StateError);
    EXPECT_THROW(FileOps::readFile(dir.path() + "/none"), StateError);
}

namespace {
// Arms the check-to-use hook for one scope: `swap` runs once, between a type test and the use.
struct SwapBetweenCheckAndUse {
    explicit SwapBetweenCheckAndUse(std::function<void(const QString&)> swap)
    {
        // std::function may copy the lambda, so the flag sits behind a shared pointer and all
        // copies see the same value.
        setCheckToUseHookForTesting([swap = std::move(swap), done = std::make_shared<bool>(false)](const QString& p) {
            if (!*done) {
                *done = true;
                // The flag is already set here, so a hook call made from within swap would not
                // start it again.
                swap(p);
            }
        });
    }
    // Clears the hook even when a test leaves the scope early, so later file calls are not
    // affected.
    ~SwapBetweenCheckAndUse() { setCheckToUseHookForTesting({}); }
};

#ifndef _WIN32
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}
#endif
} // namespace

// A link, FIFO or other file swapped in after the type test saw an ordinary file is refused when
// reading or hashing: never followed, never waited on.
TEST(FileOps, ReadAndHashOnlyTheFileTheTypeTestSaw)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    writePlain(d + "/secret", "not for this reader");
    // Links where this system makes them (not under Wine).
    const bool links = makeSymbolicLink(d + "/secret", d + "/probe-link");
    const struct {
        const char* name;
        std::function<void(const QString&)> swap;
    } swaps[] = {
        {"link",
         [&](const QString& p) {
             QFile::remove(p);
             ASSERT_TRUE(makeSymbolicLink(d + "/secret", p));
         }},
#ifndef _WIN32 // a FIFO is a POSIX file type
        {"fifo",
         [](const QString& p) {
             QFile::remove(p);
             ASSERT_EQ(::mkfifo(native(p).constData(), 0600), 0);
         }},
#endif
        {"other file",
         [&](const QString& p) {
             // The checked file stays alive under another name, so the newcomer cannot reuse its inode.
             QFile::remove(d + "/checked");
             ASSERT_TRUE(makeHardLink(p, d + "/checked"));
             writePlain(d + "/newcomer", "a different file");
#ifdef _WIN32
             ASSERT_TRUE(MoveFileExW(QDir::toNativeSeparators(d + "/newcomer").toStdWString().c_str(),
                                     QDir::toNativeSeparators(p).toStdWString().c_str(), MOVEFILE_REPLACE_EXISTING));
#else
             ASSERT_EQ(::rename(native(d + "/newcomer").constData(), native(p).constData()), 0);
#endif
         }},
    };
    for (const auto& s : swaps) {
        SCOPED_TRACE(s.name);
        if (!links && QLatin1String(s.name) == QLatin1String("link"))
            continue;
        for (bool hashing : {false, true}) {
            const QString path = d + "/target";
            QFile::remove(path);
            writePlain(path, "the file that was checked");
            SwapBetweenCheckAndUse swap(s.swap);
            if (hashing)
                EXPECT_THROW(sha256File(path), StateError);
            else
                EXPECT_THROW(FileOps::readFile(path), StateError);
        }
    }
    writePlain(d + "/plain", "abc");
    EXPECT_EQ(FileOps::readFile(d + "/plain"), "abc");
    EXPECT_EQ(sha256File(d + "/plain").sha256, sha256Hex("abc"));
}

// A target that appears between renamePath's own check and the rename is never replaced.
TEST(FileOps, RenameNeverReplacesATargetThatAppears)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    for (bool folders : {false, true}) {
        SCOPED_TRACE(folders ? "folders" : "files");
        const QString from = d + (folders ? "/from-dir" : "/from-file");
        const QString to = d + (folders ? "/to-dir" : "/to-file");
        folders ? (void)QDir().mkdir(from) : writePlain(from, "moving");
        {
            SwapBetweenCheckAndUse swap([&](const QString& p) {
                folders ? (void)QDir().mkdir(p) : writePlain(p, "arrived meanwhile");
                if (folders)
                    writePlain(p + "/kept", "kept");
            });
            EXPECT_EQ(failure<StateError>([&] { FileOps::renamePath(from, to); }), "The rename target already exists.");
        }
        EXPECT_EQ(entryType(from), folders ? EntryType::Directory : EntryType::File);
        EXPECT_EQ(readAll(folders ? to + "/kept" : to), folders ? "kept" : "arrived meanwhile");
        const QString free = to + "-free";
        FileOps::renamePath(from, free);
        EXPECT_EQ(entryType(free), folders ? EntryType::Directory : EntryType::File);
        EXPECT_EQ(entryType(from), EntryType::Absent);
    }
    // An empty folder at the target is not replaced either (plain rename(2) would).
    QDir().mkdir(d + "/a");
    QDir().mkdir(d + "/b");
    EXPECT_THROW(FileOps::renamePath(d + "/a", d + "/b"), StateError);
}

// A bind mount is POSIX's (a mounted folder on Windows needs an administrator).
#ifndef _WIN32
// A stale folder holding a bind mount (or a mounted drive) is never emptied through it.
TEST(FileOps, RemoveTreeNeverCrossesAMountPoint)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QDir().mkpath(d + "/drive");
    writePlain(d + "/drive/precious", "on the mounted drive");
    QDir().mkpath(d + "/stage/mnt");
    writePlain(d + "/stage/notes", "stale");
    if (::mount(native(d + "/drive").constData(), native(d + "/stage/mnt").constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts need privileges this run does not have";
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{native(d + "/stage/mnt")};
    EXPECT_EQ(failure<StateError>([&] { FileOps::removeTree(d + "/stage"); }),
              "Refusing to remove a folder that holds another mounted drive or folder.");
    EXPECT_EQ(readAll(d + "/drive/precious"), "on the mounted drive");
    EXPECT_EQ(failure<StateError>([&] { FileOps::removeTree(d + "/stage/mnt"); }),
              "Refusing to remove a folder that holds another mounted drive or folder.");
    EXPECT_EQ(readAll(d + "/stage/mnt/precious"), "on the mounted drive");
}
#endif

// Names as bytes that are not UTF-8 are a POSIX rule (Wine makes no name with an unpaired surrogate).
#ifndef _WIN32
TEST(FolderNames, NamesThatAreNotTextAreListedEscapedNeverDropped)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    writePlain(d + QString::fromUtf8("/café.txt"), "utf-8 name");
    writeRawNamedFile(d, "caf\xE9.txt", "latin-1 name");
    makeRawNamedFolder(d, "r\xE9sum\xE9s");
    writeRawNamedFile(d, "\xC3(\xF0\x9F\x8C\xB1.jpg", "a broken sequence, then a valid four-byte one");
    QDir().mkpath(d + "/plain");

    FolderNames listing = listFolderNames(d);
    listing.names.sort();
    listing.unrepresentable.sort();
    EXPECT_EQ(listing.names, QStringList({QString::fromUtf8("café.txt"), "plain"}));
    EXPECT_EQ(listing.unrepresentable,
              QStringList({QString::fromUtf8("\\xC3(\U0001F331.jpg"), "caf\\xE9.txt", "r\\xE9sum\\xE9s"}));

    const QString refusal = failure<StateError>([&] { listRepresentableNames(d, "%1 cannot be copied."); });
    EXPECT_EQ(refusal, QString::fromUtf8("%1/\\xC3(\U0001F331.jpg cannot be copied.").arg(d));
    QDir().mkpath(d + "/clean");
    writePlain(d + "/clean/b", "b");
    writePlain(d + "/clean/a", "a");
    EXPECT_EQ(listRepresentableNames(d + "/clean", "%1"), QStringList({"a", "b"}));
    EXPECT_EQ(failure<StateError>([&] { listFolderNames(d + "/absent"); }),
              QStringLiteral("The folder %1/absent could not be listed.").arg(d));
    FileOps::removeTree(d); // QTemporaryDir cannot reach names that are not text
}
#endif

TEST(FolderNames, EscapingShowsOnlyTheBytesThatAreNotUtf8)
{
    const struct {
        QByteArray raw;
        const char* shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"caf\xE9.txt", "caf\\xE9.txt"},
        {"\xC0\xAF", "\\xC0\\xAF"},                   // an overlong "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // past U+10FFFF
        {"end\xE2\x82", "end\\xE2\\x82"},             // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapedFileName(c.raw), QString::fromUtf8(c.shown)) << c.shown;
}

TEST(PublishNew, AppearsWholeOrNotAtAllAndALeftoverSiblingIsNoAuthority)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/MARKER.txt";
    const QString sibling = dir.path() + "/" + FileOps::partialSiblingName("MARKER.txt");
    EXPECT_EQ(sibling, dir.path() + "/.MARKER.txt.partial");
    // Every counted step failing in turn: the name never appears short, and nothing is left beside it.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FileOps::armFault(n);
        bool ok = true;
        try {
            FileOps::publishNew(path, "MARKER_V1");
        } catch (const StateError&) {
            ok = false;
        }
        FileOps::disarmFault();
        if (ok) {
            EXPECT_EQ(readAll(path), "MARKER_V1");
            EXPECT_EQ(entries(dir.path()), QStringList({"MARKER.txt"}));
            break;
        }
        // Only the flush of the folder comes after the rename: then the file is there, and whole.
        if (entryType(path) != EntryType::Absent) {
            EXPECT_EQ(readAll(path), "MARKER_V1");
            QFile::remove(path);
        }
        EXPECT_EQ(entries(dir.path()), QStringList());
        ASSERT_LT(n, 20);
    }
    EXPECT_EQ(failure<StateError>([&] { FileOps::publishNew(path, "other"); }),
              "A file with that name already exists.");
    EXPECT_EQ(readAll(path), "MARKER_V1");

    // A sibling left by a write that was cut short is replaced, never renamed into place as it was.
    const QString next = dir.path() + "/journal-0002.json";
    writePlain(dir.path() + "/.journal-0002.json.partial", "");
    FileOps::publishNew(next, "{\"phase\":\"prepared\"}");
    EXPECT_EQ(readAll(next), "{\"phase\":\"prepared\"}");
    EXPECT_EQ(entryType(dir.path() + "/.journal-0002.json.partial"), EntryType::Absent);
}

// A small volume of its own is a tmpfs mount (POSIX); Windows mounts no volume without an administrator.
#ifndef _WIN32
// Writes onto a full drive say which file could not be written, that the drive is full and how much
// room the write needs. Needs permission to mount a small tmpfs.
TEST(FullDrive, WritesNameTheFileTheFullDriveAndTheRoomNeeded)
{
    QTemporaryDir dir;
    const QString volume = dir.path() + "/small";
    QDir().mkpath(volume);
    if (::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no permission to mount a small volume";
    struct Unmount {
        QString path;
        ~Unmount() { ::umount(QFile::encodeName(path).constData()); }
    } unmount{volume};
    const QByteArray big(1 << 20, 'x');
    const QString pattern = QStringLiteral("Could not write %1/%2 because the drive is full: it needs at least 1.0 MB "
                                           "of free space and ");
    const struct {
        const char* name;
        std::function<void(const QString&)> write;
    } cases[] = {
        {"exclusive.bin", [&](const QString& p) { FileOps::createExclusive(p, big); }},
        {"atomic.bin", [&](const QString& p) { FileOps::writeAtomic(p, big); }},
        {"published.bin", [&](const QString& p) { FileOps::publishNew(p, big); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = volume + u'/' + QLatin1String(c.name);
        const QString error = failure<NoSpaceError>([&] { c.write(path); });
        EXPECT_TRUE(error.startsWith(pattern.arg(volume, QLatin1String(c.name)))) << error.toStdString();
        EXPECT_TRUE(error.endsWith(" is free. Free some space on the drive and try again.")) << error.toStdString();
        EXPECT_EQ(entries(volume), QStringList());
    }

    // The library database meeting the full drive says so too, and names the database file.
    SqliteDb db;
    db.open(volume + "/plants.sqlite");
    db.exec("CREATE TABLE notes(body BLOB)");
    const QString full = failure<SqliteError>([&] {
        for (int i = 0; i < 1000; ++i)
            db.exec("INSERT INTO notes VALUES (zeroblob(65536))");
    });
    EXPECT_EQ(full, QStringLiteral("Could not write the library database %1/plants.sqlite because the drive is full. "
                                   "Free some space on the drive (a few megabytes at least, more for a large library) "
                                   "and try again.")
                        .arg(volume));
    db.close();
}
#endif

// One strict reading of SQLite's checks for every caller: exactly "ok", and no dangling reference unless
// the caller checks references itself.
TEST(SqliteIntegrity, OnlyASingleOkAndNoDanglingReferencePass)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/t.sqlite";
    {
        SqliteDb db;
        db.open(path, SqliteDb::Mode::ReadWriteCreate);
        db.exec("CREATE TABLE a(id TEXT PRIMARY KEY)");
        db.exec("CREATE TABLE b(id TEXT PRIMARY KEY, a_id TEXT NOT NULL REFERENCES a(id))");
        db.exec("INSERT INTO a VALUES('x')");
        db.exec("INSERT INTO b VALUES('1', 'x')");
        EXPECT_TRUE(db.integrityOk());
        db.exec("PRAGMA foreign_keys = OFF");
        db.exec("INSERT INTO b VALUES('2', 'missing')");
        EXPECT_FALSE(db.integrityOk());
        EXPECT_TRUE(db.integrityOk(false));
        for (int i = 0; i < 200; ++i)
            db.exec("INSERT INTO a VALUES(hex(randomblob(200)))");
    }
    // A damaged page makes integrity_check answer with its findings instead of "ok".
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    ASSERT_GT(size, 3 * 4096);
    // Every page after the first two: b-tree headers included, so the check cannot miss it.
    file.seek(2 * 4096);
    file.write(QByteArray(int(size - 2 * 4096), '\x5A'));
    file.close();
    SqliteDb damaged;
    damaged.open(path, SqliteDb::Mode::ReadOnly);
    bool ok = true;
    try {
        ok = damaged.integrityOk(false);
    } catch (const AppError&) {
        ok = false; // SQLite may also report the damage as an error
    }
    EXPECT_FALSE(ok);
}
