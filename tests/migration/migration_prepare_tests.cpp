// Preparation of a standalone library on real folders: the verified copy, the schema upgrade, the
// seeded photograph order, re-pointed audit reports, and every refusal, with the source read only.
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/json.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"
#include "core/sqlite_db.h"
#include "migration/library_load.h"
#include "qt_print.h"
#include "source_library.h"
#include "standalone_library_migration_testing.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

using Migration = StandaloneLibraryMigration;

// One temporary folder with the two sides of a migration: usb/Library is the source, and app holds
// the transaction. The constructor builds the source and the transaction folder but not the
// candidate, because prepare refuses a destination that exists. It builds no app/Library either; a
// test that needs an active library makes it.
struct Scene {
    QTemporaryDir dir;
    QString usb() const { return dir.path() + QStringLiteral("/usb"); }
    QString source() const { return usb() + QStringLiteral("/Library"); }
    QString app() const { return dir.path() + QStringLiteral("/app"); }
    QString library() const { return app() + QStringLiteral("/Library"); }
    QString tx() const { return app() + QStringLiteral("/QEL_StandaloneMigration_1700000000000000"); }
    QString candidate() const { return tx() + QStringLiteral("/candidate"); }
    // Set where this system makes no links (the case is then skipped).
    bool linkUnmade = false;
    // The flag is sticky: after one failure it stays set, and the short circuit keeps later calls
    // from trying further links.
    void link(const QString& target, const QString& at) { linkUnmade = linkUnmade || !makeSymbolicLink(target, at); }

    explicit Scene(const sourcelib::Spec& spec = sourcelib::Spec())
    {
        sourcelib::build(source(), spec);
        QDir().mkpath(tx());
    }
    StandaloneMigrationResult prepare(const PrepareOptions& options = {}) const
    {
        return Migration::prepare(candidate(), source(), options);
    }
    // Returns the refusal's sentence, or "(no error)" when prepare succeeds, the same marker that
    // failure gives. Only AppError is caught; another exception type escapes and fails the test.
    QString error(const PrepareOptions& options = {}) const
    {
        try {
            prepare(options);
        } catch (const AppError& e) {
            return e.sentence();
        }
        return QStringLiteral("(no error)");
    }
};

// Opened read only, so that looking at a database, the source's included, does not alter it.
int userVersion(const QString& database)
{
    SqliteDb db;
    db.open(database, SqliteDb::Mode::ReadOnly);
    return db.userVersion();
}

QStringList photoColumns(const QString& database)
{
    SqliteDb db;
    db.open(database, SqliteDb::Mode::ReadOnly);
    auto st = db.prepare("PRAGMA table_info(photos)");
    QStringList columns;
    // Column 1 of a table_info row is the column's name; column 0 is its index.
    while (st.step())
        columns.append(st.text(1));
    return columns;
}

} // namespace

TEST(MigrationPrepare, CopiesVerifiesAndCountsEverythingWithoutTouchingTheSource)
{
    Scene scene;
    const auto sourceBefore = treeSnapshot(scene.source());
    const StandaloneMigrationResult r = scene.prepare();
    EXPECT_EQ(r.plantCount, 3); // the deleted entry counts
    EXPECT_EQ(r.photoCount, 5);
    EXPECT_GE(r.auditRecordCount, 4);
    EXPECT_EQ(r.settingCount, 1);
    // As many as the photographs: the source has no order of its own here, so prepare seeds one
    // row for each.
    EXPECT_EQ(r.presentationRecordCount, 5);
    EXPECT_EQ(r.instructorMarkCount, 2);
    EXPECT_EQ(r.externalAuditReportCount, 1);
    // research_draft.json, two notes, the report, the queue, the progress file and the audit photograph
    EXPECT_EQ(r.additionalFileCount, 7);
    EXPECT_EQ(treeSnapshot(scene.source()), sourceBefore);

    // Every source file but the database and the re-pointed report is in the copy byte for byte.
    const auto copy = treeSnapshot(scene.candidate());
    for (auto it = sourceBefore.begin(); it != sourceBefore.end(); ++it) {
        // These two differ on purpose: the database is upgraded and seeded in the copy, and the
        // report gets new photograph paths.
        if (it.key() == "plants.sqlite" || it.key() == "library_audits/report-acer.json")
            continue;
        EXPECT_EQ(copy.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(copy.value("notes/empty.txt"), sourceBefore.value("notes/empty.txt"));
    EXPECT_NO_THROW(StandaloneLibraryMigrationTesting::validateLibrary(scene.candidate()));
    // Version 3 is what the copy ends with, whether the source starts at 1, 2 or 3.
    EXPECT_EQ(userVersion(scene.candidate() + "/plants.sqlite"), 3);
    // No journal companions are left beside the copied database.
    EXPECT_EQ(QDir(scene.candidate()).entryList({"plants.sqlite-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

TEST(MigrationPrepare, AuditReportPhotosPointAtTheLibraryTheCopyBecomes)
{
    Scene scene;
    PrepareOptions options;
    // The candidate is renamed into place on activation, so the report has to name the library's
    // later path; a path into the transaction folder would be dead after the swap.
    options.activatedRoot = scene.library();
    scene.prepare(options);
    const Json report = json::parse(readAll(scene.candidate() + "/library_audits/report-acer.json"));
    EXPECT_EQ(json::toQString(report["photos"][0]["file"]),
              QDir::toNativeSeparators(scene.library() + "/library_audits/ai-images-1700000000000000/leaf_1.jpg"));
    // A photograph kept outside the reports' folder stays as it was.
    EXPECT_EQ(json::toQString(report["photos"][1]["file"]), "C:\\Users\\student\\Pictures\\whole.jpg");
    // The other fields must survive the rewriting of the report; the plant's id still has its 32
    // characters.
    EXPECT_EQ(json::toQString(report["plantId"]).size(), 32);
}

// Covers the three outcomes of mappedAuditPath: a path inside the candidate, no value when the
// report entry is to stay as it is, and an error. The drive, the kind of separator and the case of
// library_audits do not matter, and of two such folders the last counts:
// E:\x\library_audits\old\library_audits\sub\a.jpg becomes library_audits/sub/a.jpg.
TEST(MigrationPrepare, MappedAuditPaths)
{
    QTemporaryDir dir;
    const QString candidate = dir.path();
    QDir().mkpath(candidate + "/library_audits/sub");
    {
        // The mapping looks for the file in the candidate, so the good rows need a real one with
        // content.
        QFile f(candidate + "/library_audits/sub/a.jpg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("jpeg");
    }
    {
        // Left at zero length: an empty photograph is refused with the same message as a missing
        // one.
        QFile f(candidate + "/library_audits/sub/empty.jpg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // After library_audits, a segment of "..", "." or nothing at all (two separators in a row) is
    // refused before it could lead out of the folder. A path without library_audits is not an
    // error; it is left unchanged.
    const struct {
        const char* path;
        const char* expected; // relative to the candidate; "" for unchanged
        const char* error;
    } cases[] = {
        {"E:\\Library\\library_audits\\sub\\a.jpg", "library_audits/sub/a.jpg", ""},
        {"/media/usb/Library/LIBRARY_AUDITS/sub/a.jpg", "library_audits/sub/a.jpg", ""},
        {"E:\\x\\library_audits\\old\\library_audits\\sub\\a.jpg", "library_audits/sub/a.jpg", ""},
        {"C:\\Pictures\\a.jpg", "", ""},
        {"E:\\Library\\library_audits\\sub\\..\\..\\plants.sqlite", "", "Unsafe audit report photograph path."},
        {"E:\\Library\\library_audits\\sub\\\\a.jpg", "", "Unsafe audit report photograph path."},
        {"E:\\Library\\library_audits\\.\\a.jpg", "", "Unsafe audit report photograph path."},
        {"E:\\Library\\library_audits\\sub\\missing.jpg", "",
         "An external audit report photograph is missing from the library copy."},
        {"E:\\Library\\library_audits\\sub\\empty.jpg", "",
         "An external audit report photograph is missing from the library copy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Set inside the lambda, so it stays empty both when the call throws and when it returns
        // no value; the error text tells the two apart.
        std::optional<QString> mapped;
        const QString error = failure<StateError>(
            [&] { mapped = StandaloneLibraryMigrationTesting::mappedAuditPath(QString::fromUtf8(c.path), candidate); });
        if (*c.error) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_EQ(error, "(no error)");
        if (*c.expected)
            EXPECT_EQ(mapped, QDir::toNativeSeparators(candidate + u'/' + c.expected));
        else
            EXPECT_FALSE(mapped);
    }
}

// Each row changes a good source and names the refusal; nothing is ever written to the source.
TEST(MigrationPrepare, RefusalsLeaveTheSourceUntouched)
{
    using Setup = std::function<void(Scene&)>;
    // Creates or overwrites a file. Empty bytes still leave a file of length zero, which the rows
    // for -wal and the empty database depend on.
    const auto file = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The error is compared as a beginning, so rows whose message goes on with a path or other
    // detail give only the fixed part. An empty error accepts any refusal.
    const struct {
        const char* name;
        Setup setup;
        const char* error;
    } cases[] = {
        {"photographs but no photos folder", [](Scene& s) { FileOps::removeTree(s.source() + "/photos"); },
         "Invalid source photograph directory."},
        {"photos is a file",
         [&](Scene& s) {
             // The folder has to go first, since a file cannot be created under the name of an
             // existing folder.
             FileOps::removeTree(s.source() + "/photos");
             file(s.source() + "/photos", "x");
         },
         "Invalid source photograph directory."},
#ifndef _WIN32 // names differing only in case are one name in a Windows folder
        {"names differing in case", [&](Scene& s) { file(s.source() + "/photos/ACER_LEAF_1.jpg", "other"); },
         "Unsupported, linked or duplicate photograph file: acer_leaf_1.jpg"},
#endif
        {"a file that is no photograph", [&](Scene& s) { file(s.source() + "/photos/notes.txt", "x"); },
         "Unsupported, linked or duplicate photograph file: notes.txt"},
        {"a linked photograph",
         [](Scene& s) { s.link(s.source() + "/photos/acer_leaf_1.jpg", s.source() + "/photos/l.png"); },
         "Unsupported, linked or duplicate photograph file: l.png"},
#ifndef _WIN32
        // A FIFO is a POSIX file type; Windows keeps its named pipes outside the file system.
        {"a FIFO among the photographs",
         [](Scene& s) { ASSERT_EQ(::mkfifo(QFile::encodeName(s.source() + "/photos/pipe.png").constData(), 0644), 0); },
         "Unsupported, linked or duplicate photograph file: pipe.png"},
        {"a FIFO among the side files",
         [](Scene& s) { ASSERT_EQ(::mkfifo(QFile::encodeName(s.source() + "/notes/pipe").constData(), 0644), 0); },
         "Unsupported or linked library item: "},
#endif
        {"a linked folder among the side files",
         [](Scene& s) { s.link(s.dir.path(), s.source() + "/notes/elsewhere"); },
         "Unsupported or linked library item: "},
        {"a database photo without its file",
         [](Scene& s) { FileOps::removeFile(s.source() + "/photos/acer_whole_2.png"); },
         "One or more database photographs are missing."},
        {"a duplicate name in the database",
         [](Scene& s) {
             // The new name differs from acer_whole_1.png only in case, so this row shows that
             // duplicates are found without regard to case.
             sourcelib::exec(s.source(), "UPDATE photos SET file_name='ACER_WHOLE_1.png' WHERE id='photo02'");
         },
         "Invalid or duplicate photograph filename."},
        {"an unsafe name in the database",
         [](Scene& s) { sourcelib::exec(s.source(), "UPDATE photos SET file_name='../x.png' WHERE id='photo02'"); },
         "Invalid or duplicate photograph filename."},
        {"user version 0", [](Scene& s) { sourcelib::setUserVersion(s.source(), 0); },
         "Unsupported database version: 0"},
        {"user version 4", [](Scene& s) { sourcelib::setUserVersion(s.source(), 4); },
         "Unsupported database version: 4"},
        {"no audit table", [](Scene& s) { sourcelib::exec(s.source(), "DROP TABLE audit"); },
         "Missing required table: audit"},
        {"an open source (-wal)", [&](Scene& s) { file(s.source() + "/plants.sqlite-wal", ""); },
         "Close the source application before migrating."},
        {"an open source (-journal)", [&](Scene& s) { file(s.source() + "/plants.sqlite-journal", "j"); },
         "Close the source application before migrating."},
        {"a journal in a side folder", [&](Scene& s) { file(s.source() + "/notes/plants.sqlite-shm", "j"); },
         "SQLite journal files must be closed before migration."},
        {"an empty database",
         [&](Scene& s) {
             FileOps::removeFile(s.source() + "/plants.sqlite");
             file(s.source() + "/plants.sqlite", "");
         },
         "Empty file: "},
        {"a corrupt database",
         [&](Scene& s) {
             FileOps::removeFile(s.source() + "/plants.sqlite");
             // Fifteen bytes of the SQLite header followed by 'x' where the header needs a zero
             // byte, so SQLite does not accept the file. The wording of that refusal is left open.
             file(s.source() + "/plants.sqlite", QByteArray("SQLite format 3").append(4096, 'x'));
         },
         ""},
        {"marks of another format",
         [&](Scene& s) {
             FileOps::removeFile(s.source() + "/instructor-marks.json");
             file(s.source() + "/instructor-marks.json", R"({"format":"Other","schema":1,"marks":{}})");
         },
         "Invalid instructor marks."},
        {"a mark outside its set",
         [&](Scene& s) {
             // The format and schema are valid here, so the refusal comes from the value "maybe"
             // and not from the header that the row above tests.
             FileOps::removeFile(s.source() + "/instructor-marks.json");
             file(s.source() + "/instructor-marks.json",
                  R"({"format":"SorrelaneMarks","schema":1,"marks":{"a":"maybe"}})");
         },
         "Invalid grading record."},
        {"an audit photo path with ..",
         [&](Scene& s) {
             FileOps::removeFile(s.source() + "/library_audits/report-acer.json");
             // In the raw string each doubled backslash is JSON's escape for one, so the path read
             // is E:\Library\library_audits\..\plants.sqlite, which would lead out of the reports'
             // folder to the database.
             file(s.source() + "/library_audits/report-acer.json",
                  R"({"photos":[{"file":"E:\\Library\\library_audits\\..\\plants.sqlite"}]})");
         },
         "Unsafe audit report photograph path."},
        {"duplicate presentation order",
         [](Scene& s) {
             // The arguments after the name are the order, the primary flag and the update time.
             // Both rows take order 0 in one group, and only one is primary, so the order is what
             // clashes.
             sourcelib::addPresentation(s.source(), "acer_whole_1.png", 0, true, 1);
             sourcelib::addPresentation(s.source(), "acer_whole_2.png", 0, false, 1);
         },
         "Duplicate photograph display order."},
        {"two primaries in a group",
         [](Scene& s) {
             // Orders 0 and 1 differ, so the second primary flag is the only conflict.
             sourcelib::addPresentation(s.source(), "acer_whole_1.png", 0, true, 1);
             sourcelib::addPresentation(s.source(), "acer_whole_2.png", 1, true, 1);
         },
         "Multiple primary photographs in one category."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.setup(scene);
        // Without the link the row would test an intact source and expect a refusal that cannot
        // come.
        if (scene.linkUnmade)
            continue;
        // Taken after the setup, which changes the source itself, so a difference later can come
        // only from prepare. The snapshot covers the whole drive and would also show a file
        // written beside Library.
        const auto before = treeSnapshot(scene.usb());
        const QString error = scene.error();
        if (*c.error)
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
        else
            EXPECT_NE(error, "(no error)");
        EXPECT_EQ(treeSnapshot(scene.usb()), before);
        // A source found open is refused before anything is copied.
        if (QString::fromUtf8(c.error).startsWith("Close the source")) {
            // For the other rows the candidate may exist by now, since some faults show only once
            // the copy is under way.
            EXPECT_EQ(entryType(scene.candidate()), EntryType::Absent);
        }
    }
}

// Tells apart a source that is itself a link, which is refused, and a link higher up in its path,
// which is resolved. The destination must lie outside the source, however it is spelled, because a
// copy made inside would write to the drive.
TEST(MigrationPrepare, SourceAndDestinationMustBeIndependentRealFolders)
{
    Scene scene;
    QDir().mkpath(scene.dir.path() + "/links");
    if (!makeSymbolicLink(scene.source(), scene.dir.path() + "/links/Library") ||
        !makeSymbolicLink(scene.usb(), scene.dir.path() + "/links/usb"))
        GTEST_SKIP() << "this system makes no symbolic links";
    EXPECT_EQ(failure<StateError>([&] { Migration::prepare(scene.candidate(), scene.dir.path() + "/links/Library"); }),
              "Select a valid standalone Library folder.");
    EXPECT_EQ(failure<StateError>([&] { Migration::prepare(scene.source() + "/notes/candidate", scene.source()); }),
              "Independent migration destination required.");
    // A destination spelled through a link into the source is inside it all the same.
    EXPECT_EQ(failure<StateError>(
                  [&] { Migration::prepare(scene.dir.path() + "/links/usb/Library/notes/candidate", scene.source()); }),
              "Independent migration destination required.");
    // The scene has already created the transaction folder, so using it as the destination meets
    // the rule that the destination must not exist.
    EXPECT_EQ(failure<StateError>([&] { Migration::prepare(scene.tx(), scene.source()); }),
              "Migration destination already exists.");
    // A link above the source is resolved; the library behind it migrates.
    EXPECT_EQ(Migration::prepare(scene.candidate(), scene.dir.path() + "/links/usb/Library").photoCount, 5);
}

TEST(MigrationPrepare, SourceWithoutPhotosAndReadmeInCapitals)
{
    {
        sourcelib::Spec spec;
        spec.photos.clear();
        Scene scene(spec);
        // With no photograph in the database a missing photos folder is accepted; the same removal
        // with photographs listed is a refusal in the table above.
        FileOps::removeTree(scene.source() + "/photos");
        const StandaloneMigrationResult r = scene.prepare();
        EXPECT_EQ(r.photoCount, 0);
        EXPECT_EQ(r.presentationRecordCount, 0);
        // The copy gets an empty photos folder although the source has none.
        EXPECT_EQ(entryType(scene.candidate() + "/photos"), EntryType::Directory);
        EXPECT_NO_THROW(StandaloneLibraryMigrationTesting::validateLibrary(scene.candidate()));
    }
    Scene scene;
    QFile readme(scene.source() + "/photos/README.TXT");
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.write("about these photos");
    // Closed so that the buffered bytes are on disk before prepare reads the folder.
    readme.close();
    QFile stray(scene.source() + "/photos/unlisted.png");
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("a photograph no row names");
    stray.close();
    const StandaloneMigrationResult r = scene.prepare();
    EXPECT_EQ(entryType(scene.candidate() + "/photos/README.TXT"), EntryType::Absent);
    EXPECT_EQ(readAll(scene.candidate() + "/photos/unlisted.png"), "a photograph no row names");
    // Still the 7 of the plain scene: neither the readme, which is not copied, nor the unlisted
    // photograph counts as an additional file.
    EXPECT_EQ(r.additionalFileCount, 7);
}

TEST(MigrationPrepare, OlderSchemasAreUpgradedAndPhotoOrderIsSeeded)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        Scene scene;
        // Gives the source the older photos table of five columns, so that prepare has to add
        // credit and source.
        sourcelib::makeLegacyPhotos(scene.source());
        sourcelib::setUserVersion(scene.source(), version);
        scene.prepare();
        const QString copy = scene.candidate() + "/plants.sqlite";
        EXPECT_EQ(userVersion(copy), 3);
        EXPECT_TRUE(photoColumns(copy).contains("credit"));
        EXPECT_TRUE(photoColumns(copy).contains("source"));
        // The source keeps its five columns; the upgrade runs on the copy alone.
        EXPECT_EQ(photoColumns(scene.source() + "/plants.sqlite").size(), 5);
        // The newest photograph of each group is primary; orders follow descending update times.
        const QMap<QString, QString> expected = {{"acer_whole_2.png", "0/1/3000"},
                                                 {"acer_whole_3.png", "1/0/2000"},
                                                 {"acer_whole_1.png", "2/0/1000"},
                                                 {"acer_leaf_1.jpg", "0/1/500"},
                                                 {"ilex_whole_1.webp", "0/1/700"}};
        // The 14 characters cut off are "/plants.sqlite", which leaves the candidate folder. A
        // value reads order/primary/update time, so "0/1/3000" is the first photograph of its
        // group, primary, updated at 3000.
        EXPECT_EQ(sourcelib::presentation(copy.chopped(14)), expected);
    }
}

TEST(MigrationPrepare, PartialPresentationIsKeptAndNewPhotosAreAppended)
{
    Scene scene;
    // One photograph of the group already has order 4 and is primary. The other two follow at 5
    // and 6, newest first (3000, then 2000), and neither becomes primary although both are newer.
    // The groups without any row are seeded from 0 as usual.
    sourcelib::addPresentation(scene.source(), "acer_whole_1.png", 4, true, 77);
    scene.prepare();
    const QMap<QString, QString> expected = {{"acer_whole_1.png", "4/1/77"},
                                             {"acer_whole_2.png", "5/0/3000"},
                                             {"acer_whole_3.png", "6/0/2000"},
                                             {"acer_leaf_1.jpg", "0/1/500"},
                                             {"ilex_whole_1.webp", "0/1/700"}};
    EXPECT_EQ(sourcelib::presentation(scene.candidate()), expected);
}

TEST(MigrationPrepare, SourceChangingDuringTheCopyIsRefused)
{
    Scene scene;
    bool changed = false;
    PrepareOptions options;
    // Once everything is copied, a photograph on the drive changes, as a second program would change it.
    options.progress = [&](const MigrationProgress& p) {
        // Upgrading may be reported more than once; the flag limits the change to the first
        // report.
        if (p.step == MigrationProgress::Step::Upgrading && !changed) {
            QFile f(scene.source() + "/photos/acer_leaf_1.jpg");
            ASSERT_TRUE(f.open(QIODevice::Append));
            // One byte appended makes the photograph longer than what was copied, so the check of
            // the source at the end has a difference to find.
            f.write("x");
            changed = true;
        }
    };
    EXPECT_EQ(scene.error(options), "Source changed during migration.");
    // Shows that the callback really ran and the refusal answers this change.
    EXPECT_TRUE(changed);
}

TEST(MigrationPrepare, ProgressCoversEveryStepAndCancelStopsTheCopy)
{
    Scene scene;
    {
        // Large enough for its read-back to be shown as a step of its own.
        QFile recording(scene.source() + "/notes/recording.bin");
        ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
        // 9 << 20 is 9,437,184 bytes.
        recording.write(QByteArray(9 << 20, 'v'));
    }
    QList<MigrationProgress::Step> steps;
    MigrationProgress last;
    PrepareOptions options;
    options.progress = [&](const MigrationProgress& p) {
        // Records a step only when it differs from the one before. A step that comes back later is
        // listed again, which is why the middle steps are looked up with contains and only the
        // first and last are tied to a position.
        if (steps.isEmpty() || steps.last() != p.step)
            steps.append(p.step);
        last = p;
    };
    scene.prepare(options);
    EXPECT_EQ(steps.first(), MigrationProgress::Step::Copying);
    EXPECT_TRUE(steps.contains(MigrationProgress::Step::Verifying));
    EXPECT_TRUE(steps.contains(MigrationProgress::Step::Upgrading));
    EXPECT_EQ(steps.last(), MigrationProgress::Step::Rechecking);
    EXPECT_GT(last.filesTotal, 10);

    Scene cancelled;
    // Atomic because the copying threads may read it while the callback sets it.
    std::atomic<bool> cancel{false};
    PrepareOptions stop;
    stop.cancel = &cancel;
    // The first report already asks for the stop, so the request arrives while the work is still
    // going on.
    stop.progress = [&](const MigrationProgress&) { cancel = true; };
    EXPECT_EQ(cancelled.error(stop), "The operation was cancelled.");
}

TEST(MigrationPrepare, DriveRootAndLibraryFolderGiveTheSameSource)
{
    Scene scene;
    EXPECT_EQ(LibraryLoad::sourceInPickedFolder(scene.usb()), scene.source());
    EXPECT_EQ(LibraryLoad::sourceInPickedFolder(scene.source()), scene.source());
    // A trailing separator and the platform's own separators must still give the same source path.
    EXPECT_EQ(LibraryLoad::sourceInPickedFolder(QDir::toNativeSeparators(scene.usb() + "/")), scene.source());
    // The photos folder holds neither plants.sqlite nor Library/plants.sqlite, so it is refused,
    // and the search does not climb to the parent.
    EXPECT_EQ(failure<StateError>([&] { LibraryLoad::sourceInPickedFolder(scene.source() + "/photos"); }),
              "Select the USB drive root containing Library/plants.sqlite, or select the Library folder itself.");
    // Only URLs of local files can become a folder path; another scheme is refused by name.
    EXPECT_EQ(failure<StateError>([&] { LibraryLoad::folderFromPickerUrl(QUrl("content://media/tree/1")); }),
              "Windows directory picker returned an unsupported URI scheme: content.");
    EXPECT_EQ(LibraryLoad::folderFromPickerUrl(QUrl::fromLocalFile(scene.usb())),
              QDir::toNativeSeparators(scene.usb()));
    QDir().mkpath(scene.app());
    // The link makes app/Library and usb/Library two spellings of one folder, so comparing the
    // texts of the paths would not find that the active library was picked.
    if (makeSymbolicLink(scene.source(), scene.app() + "/Library")) { // where this system makes links
        EXPECT_EQ(
            failure<StateError>([&] { LibraryLoad::requireNotActive(scene.usb() + "/Library", scene.library()); }),
            "The selected folder is already the active library.");
    }
}

// A small volume of its own is a tmpfs mount (POSIX); Windows mounts no volume without an administrator.
#ifndef _WIN32
// Prepare onto a volume too small for the library: the user learns how much room the copy needs,
// and nothing is written. Needs permission to mount a small tmpfs.
TEST(MigrationPrepare, FullDiskNamesTheSpaceNeeded)
{
    Scene scene;
    {
        QFile big(scene.source() + "/notes/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // 3 << 20 is 3,145,728 bytes, three times what the 1 MiB volume can hold.
        big.write(QByteArray(3 << 20, 'b'));
    }
    const QString volume = scene.dir.path() + "/small";
    QDir().mkpath(volume);
    if (::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no permission to mount a small volume";
    // Declared after the scene and therefore destroyed before it, also on an early return: the
    // volume is unmounted before the temporary folder that contains it is deleted.
    struct Unmount {
        QString path;
        ~Unmount() { ::umount(QFile::encodeName(path).constData()); }
    } unmount{volume};
    QDir().mkpath(volume + "/tx");
    const QString error = failure<StateError>([&] { Migration::prepare(volume + "/tx/candidate", scene.source()); });
    // The small files add to the 3,145,728 bytes, so only the leading 3 of the figure is fixed.
    EXPECT_TRUE(error.startsWith("Not enough free space for the library copy: it needs 3.")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("free. Free some space and try again.")) << error.toStdString();
    // The space is checked before the candidate folder is made.
    EXPECT_EQ(entryType(volume + "/tx/candidate"), EntryType::Absent);

    // Room at the start that is gone once copying has begun (another program fills the drive): the
    // copy stops at the write that finds the drive full, with the same message.
    const QString roomy = scene.dir.path() + "/roomy";
    QDir().mkpath(roomy);
    // 16 MiB is enough for the check at the start to pass, so the copy begins. The mount above has
    // worked, so a failure here is an error and no longer a reason to skip.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(roomy).constData(), "tmpfs", 0, "size=16m"), 0);
    const Unmount unmountRoomy{roomy};
    QDir().mkpath(roomy + "/tx");
    bool filled = false;
    PrepareOptions options;
    options.progress = [&](const MigrationProgress&) {
        if (filled)
            return;
        // Set before the writing, so later reports return at once.
        filled = true;
        QFile filler(roomy + "/filler.bin");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 << 10, 'f');
        // Writes blocks of 64 KiB until at most 256 KiB are free, far less than the large file
        // needs. The flush in the body hands each block to the system; otherwise bytes waiting in
        // the file's buffer would be missing from the free space measured.
        while (freeDiskBytes(roomy) > (256 << 10) && filler.write(block) == block.size())
            filler.flush();
    };
    const QString midway =
        failure<StateError>([&] { Migration::prepare(roomy + "/tx/candidate", scene.source(), options); });
    EXPECT_TRUE(filled);
    EXPECT_TRUE(midway.startsWith("Not enough free space for the library copy: it needs 3.")) << midway.toStdString();
    // The flow deletes what was copied.
    discardTransaction(roomy + "/tx");
    EXPECT_EQ(entryType(roomy + "/tx"), EntryType::Absent);
}
#endif

// Every write of prepare failing in turn: prepare fails or succeeds whole, the flow's cleanup leaves
// no transaction behind, and neither the source nor the active library changes.
TEST(MigrationPrepare, FaultAtEveryWriteLeavesBothLibrariesUntouched)
{
    Scene scene;
    sourcelib::build(scene.library());
    const auto source = treeSnapshot(scene.usb());
    const auto active = treeSnapshot(scene.library());
    // Run n makes the n-th counted file operation fail. The loop ends with the first run in which
    // the fault was not reached, which means prepare needs fewer than n operations and each of
    // them has failed once.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        // Each run needs a fresh transaction, because prepare refuses a candidate left by the run
        // before.
        FileOps::removeTree(scene.tx());
        QDir().mkpath(scene.tx());
        // Armed after the folder is set up, so that the count starts with prepare's own
        // operations.
        FileOps::armFault(n);
        bool ok = true;
        try {
            scene.prepare();
        } catch (const AppError&) {
            ok = false;
        }
        // Disarmed before the cleanup, so that a fault not yet reached cannot strike
        // discardTransaction. Whether it was hit can still be asked afterwards.
        FileOps::disarmFault();
        const bool hit = FileOps::faultWasHit();
        if (!ok) {
            discardTransaction(scene.tx());
            EXPECT_EQ(entryType(scene.tx()), EntryType::Absent);
        } else {
            // A fault may be hit and prepare still succeed; the copy must then be complete, so it
            // is validated whether or not the fault struck.
            EXPECT_NO_THROW(StandaloneLibraryMigrationTesting::validateLibrary(scene.candidate()));
        }
        EXPECT_EQ(treeSnapshot(scene.usb()), source);
        EXPECT_EQ(treeSnapshot(scene.library()), active);
        if (!hit)
            break;
        // Stops the test if the fault is still being hit at run 2000, instead of letting it go on
        // without end.
        ASSERT_LT(n, 2000);
    }
}

// The load screen prepares the copy as a pooled task; its copying threads must not need that pool.
TEST(MigrationPrepare, FinishesAsAPooledTaskOnAOneOrTwoThreadPool)
{
    // With one thread the task itself takes up the whole pool; if prepare waited for work queued
    // in that pool, it would never finish. Two threads leave one spare, which must not be needed
    // either.
    for (const int poolThreads : {1, 2}) {
        SCOPED_TRACE(poolThreads);
        Scene scene;
        PrepareOptions options;
        int reports = 0;
        options.progress = [&](const MigrationProgress&) { ++reports; };
        StandaloneMigrationResult r;
        // The result and the counter are read right after this call, so it has to return only once
        // the task is done.
        runAsPooledTask(poolThreads, [&] { r = scene.prepare(options); });
        EXPECT_EQ(r.photoCount, 5);
        EXPECT_GT(reports, 0);
    }
}

// Names as bytes that are not UTF-8 are a POSIX rule (Wine makes no name with an unpaired surrogate).
#ifndef _WIN32
// Names that are not valid text (Latin-1 bytes from another system) cannot be copied under their own
// name: the whole library is refused before anything is copied, naming the entry with its bytes shown.
TEST(MigrationPrepare, NamesThatAreNotTextAreRefusedByNameBeforeAnythingIsCopied)
{
    // In these literals \xE9 is one byte, while the doubled backslash in the shown names is the
    // visible text \xE9. A hex escape takes in every hex digit that follows it, so a new name must
    // not have a letter from a to f or a digit right after the byte.
    const struct {
        const char* what;
        std::function<void(const QString& source)> make;
        const char* shown; // relative to the source, as the refusal names it
    } cases[] = {
        {"a side file", [](const QString& s) { writeRawNamedFile(s, "caf\xE9.txt", "notes"); }, "caf\\xE9.txt"},
        {"a side folder",
         [](const QString& s) {
             // Both the folder and its path to cv.txt contain the bytes; the refusal names the
             // folder, the first entry that cannot be copied.
             makeRawNamedFolder(s + "/notes", "r\xE9sum\xE9s");
             writeRawNamedFile(s + "/notes", "r\xE9sum\xE9s/cv.txt", "cv");
         },
         "notes/r\\xE9sum\\xE9s"},
        {"a photograph", [](const QString& s) { writeRawNamedFile(s + "/photos", "\xE9t\xE9.jpg", "jpeg"); },
         "photos/\\xE9t\\xE9.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        c.make(scene.source());
        EXPECT_EQ(scene.error(), QStringLiteral("The name of %1/%2 is not valid text, so it cannot be copied. Rename "
                                                "it on the USB drive and try again.")
                                     .arg(scene.source(), QLatin1String(c.shown)));
        // The names are checked throughout the library first, so a bad one deep in a side folder
        // also leaves nothing half copied.
        EXPECT_EQ(entryType(scene.candidate()), EntryType::Absent);
        FileOps::removeTree(scene.dir.path()); // QTemporaryDir cannot reach names that are not text
    }
}
#endif

// A library that carries the startup gate's transaction folder would block every start once active.
TEST(MigrationPrepare, ALibraryHoldingARecoveryTransactionIsRefusedBeforeCopying)
{
    // The name alone decides: a folder with a transaction in it and an empty file are refused
    // alike.
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        Scene scene;
        const QString evidence = scene.source() + "/NAS_Phase4E2_Transactions";
        if (folder)
            QDir().mkpath(evidence + "/tx-1");
        else
            writeRawNamedFile(scene.source(), "NAS_Phase4E2_Transactions", "");
        EXPECT_EQ(scene.error(), "The USB library holds an interrupted synchronization transaction "
                                 "(NAS_Phase4E2_Transactions), which would block every start of the loaded library, "
                                 "so it cannot be loaded.");
        EXPECT_EQ(entryType(scene.candidate()), EntryType::Absent);
    }
}

// A damaged database on the USB drive is named as the USB library's, not as the user's own library.
TEST(MigrationPrepare, ADamagedUsbDatabaseIsNamedAsTheUsbLibrarys)
{
    Scene scene;
    QFile database(scene.source() + "/plants.sqlite");
    ASSERT_TRUE(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 8192 bytes without the SQLite header, so opening it as a database has to fail.
    database.write(QByteArray(8192, 'z'));
    database.close();
    const QString error = scene.error();
    // SQLite's own wording stands between the checked beginning and end and is left open, since it
    // belongs to the library.
    EXPECT_TRUE(error.startsWith("The database of the USB library is damaged or is not a plant library database, so "
                                 "it cannot be loaded (SQLite: "))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith("). The library on this computer is unchanged.")) << error.toStdString();
    // The general message speaks of the library database without saying whose; it must not appear
    // inside the new text either.
    EXPECT_FALSE(error.contains("The library database could not"));
}

#ifndef _WIN32 // a small volume of its own is a tmpfs mount, as above
// The drive filling up midway: once the flow has removed the partial copy, the free space it reports
// is what the drive has then, not what it had with the partial copy still on it.
TEST(MigrationPrepare, OutOfSpaceReportsTheFreeSpaceAfterThePartialCopyIsRemoved)
{
    Scene scene;
    {
        QFile big(scene.source() + "/notes/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // 6 << 20 is 6,291,456 bytes: it fits on the empty 16 MiB volume but not on what the
        // filler leaves.
        big.write(QByteArray(6 << 20, 'b'));
    }
    const QString volume = scene.dir.path() + "/roomy";
    QDir().mkpath(volume);
    if (::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "no permission to mount a small volume";
    struct Unmount {
        QString path;
        ~Unmount() { ::umount(QFile::encodeName(path).constData()); }
    } unmount{volume};
    QDir().mkpath(volume + "/Library");
    // Goes through the class that runs the whole preparation, cleanup included, where the tests
    // above call prepare and discard the transaction themselves.
    LibraryPreparation preparation(scene.source(), volume + "/Library");
    std::atomic<bool> filled{false};
    // Another program takes what is left of the drive as the copy opens the large file, after the
    // smaller ones are copied.
    setCheckToUseHookForTesting([&](const QString& path) {
        // The path is compared first, so other files do not use up the flag. exchange sets it and
        // returns the old value in one step, so the drive is filled once even if the hook is
        // called again.
        if (!path.endsWith("/notes/big.bin") || filled.exchange(true))
            return;
        QFile filler(volume + "/filler.bin");
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(64 << 10, 'f');
        // Leaves at most 64 KiB free, so the large file cannot be written; each block is flushed
        // so that the measured free space includes it.
        while (freeDiskBytes(volume) > (64 << 10) && filler.write(block) == block.size())
            filler.flush();
    });
    // Clears the hook on every way out, early returns included. It is declared after the flag the
    // hook captures by reference, so it is destroyed first and the hook never sees a dead flag.
    struct Unhook {
        ~Unhook() { setCheckToUseHookForTesting({}); }
    } unhook;
    QString error;
    bool done = false;
    // Connected before start, so that an early end cannot be missed.
    QObject::connect(&preparation, &LibraryPreparation::failed, [&](const QString& text, bool) {
        error = text;
        done = true;
    });
    // An unexpected success also ends the wait; the empty error text then fails the check below at
    // once instead of after two minutes.
    QObject::connect(&preparation, &LibraryPreparation::prepared, [&] { done = true; });
    preparation.start();
    QElapsedTimer waited;
    waited.start();
    // No event loop runs in a test, so events are processed here by hand until a signal arrives or
    // 120 seconds have passed.
    while (!done && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Without this a failure for another reason could pass for the full drive.
    ASSERT_TRUE(filled.load());
    ASSERT_TRUE(error.startsWith("Bad state: Not enough free space for the library copy: it needs "))
        << error.toStdString();
    // Checked before the free space is measured: the figure is comparable only once the partial
    // copy is gone.
    EXPECT_EQ(entryType(preparation.transaction()), EntryType::Absent);
    // The filler still occupies the drive, so this is what the removed copy gave back plus the
    // little that was left. The text has to match the message exactly, hence the same English
    // format with one decimal and SI units.
    const QString freeNow =
        QLocale(QLocale::English).formattedDataSize(freeDiskBytes(volume), 1, QLocale::DataSizeSIFormat);
    EXPECT_TRUE(error.endsWith(" and the drive of this device's library has " + freeNow +
                               " free. Free some space and try again."))
        << error.toStdString() << " / " << freeNow.toStdString();
}
#endif
