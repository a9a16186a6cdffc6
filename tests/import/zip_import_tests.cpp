// The ZIP import: crafted archives through the extraction helper, and a whole import from an archive
// folder to an activated library.
#include "activation_fixtures.h"
#include "exchange_test_support.h"
#include "generation_fixtures.h"

#include "core/errors.h"
#include "core/sqlite_db.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "import/import_caller.h"
#include "import/zip_import.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

using Generation::_x17dFingerprint;

namespace {

// What one run of the extraction helper left behind. The exit code starts at -1, and both streams
// are trimmed so that they can be compared with a bare message.
struct Extraction {
    int exitCode = -1;
    QString error;
    QString output;
};

// Runs the helper on `zip` into a fresh marked extraction folder, as the import does.
Extraction extract(const QString& zip, const QString& folder)
{
    // The helper takes no arguments. The archive and the destination reach it through two
    // environment variables added to a copy of this process's environment.
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZQV_X18C7_ZIP"), zip);
    env.insert(QStringLiteral("ZQV_X18C7_OUTPUT"), folder);
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(SORRELANE_ZIP_EXTRACT), {});
    // The limit is two minutes. A timeout is recorded as a failure, but the function still goes on
    // to return what it can read.
    EXPECT_TRUE(helper.waitForFinished(120000));
    return {helper.exitCode(), QString::fromUtf8(helper.readAllStandardError()).trimmed(),
            QString::fromUtf8(helper.readAllStandardOutput()).trimmed()};
}

// Writes the lowest `bytes` bytes of the value, least significant first, as ZIP fields are stored:
// le(17, 4) gives 11 00 00 00, and le(0x06054b50, 4) gives 50 4b 05 06, which begins with the
// letters PK.
QByteArray le(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

// Only end records, declaring two million entries in the ZIP64 form.
QByteArray twoMillionEntries()
{
    QByteArray zip;
    // The ZIP64 end record. Its size field leaves out the signature and the size field itself, so
    // the 56 bytes written here are declared as 56 - 12 = 44.
    zip += le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(2000000, 8) +
           le(2000000, 8) + le(0, 8) + le(0, 8);
    // The locator that leads a reader to the ZIP64 record. The offset is 0 because that record
    // opens the file.
    zip += le(0x07064b50, 4) + le(0, 4) + le(0, 8) + le(1, 4);
    // In the classic end record, fields filled with ones mean that the real value stands in the
    // ZIP64 record. The file is 56 + 20 + 22 = 98 bytes long, so the two million entries exist
    // only as a declared count.
    zip += le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(0xffff, 2) + le(0xffff, 2) + le(0xffffffff, 4) +
           le(0xffffffff, 4) + le(0, 2);
    return zip;
}

// Opens the file against what inspect just reported for the path and reads the stamp from the open
// reader. Failure throws, so a caller cannot mistake a default stamp for that of a real file.
Platform::FileStamp stampOf(const QString& path)
{
    Platform::Reader reader;
    Platform::FileStamp stamp;
    if (reader.open(Generation::native(path), Platform::inspect(Generation::native(path))) !=
            Platform::Reader::Open::Ok ||
        !reader.stamp(stamp))
        throw std::runtime_error("cannot stamp a file");
    return stamp;
}

// Whether the job's digest cache holds the file as it is now, once its times are old enough to be kept
// (a file read in the clock tick it was written in is read again instead).
bool cacheHolds(const X18C9ImportJob& job, const QString& path)
{
    // The stamp and the clock are read anew on each pass, for at most 400 waits of 5 ms, about two
    // seconds. If the times never settle, the code carries on and the lookup at the end gives the
    // answer.
    for (int i = 0; i < 400 && !Generation::DigestCache::settled(stampOf(path), Platform::stampClockNow()); ++i)
        QThread::msleep(5);
    // The scope ties hashing to this job's cache until the function returns. The hash value is
    // dropped, since the call is made for the entry it leaves in the cache.
    const Generation::DigestCacheScope scope(job.digests);
    Generation::_x18c6Hash(path);
    return job.digests->find(stampOf(path)).has_value();
}

// Gives each test its own temporary folder and points the import at the built extraction helper.
// Tests put archives in marked folders through archiveWith and then either run the helper directly
// or go through the import functions.
class ZipImportTest : public testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        temp = std::make_unique<genfix::TempFolder>();
        setExtractionProgramForTesting(QStringLiteral(SORRELANE_ZIP_EXTRACT));
    }
    void TearDown() override
    {
        // The program path and the hook are set through free functions and so outlive the fixture
        // object. A hook left in place would run in a later test with references to local
        // variables that are gone.
        setExtractionProgramForTesting(QString());
        setAfterExtractionHookForTesting({});
    }

    // Returns the marked folder and not the archive path, because the import functions take the
    // folder. Code that runs the helper directly has to append /backup.zip. Each call makes a new
    // folder, so archives do not overwrite each other.
    QString archiveWith(const QList<CraftedEntry>& entries)
    {
        const QString folder = Generation::createMarkedFolder(Generation::zipArchiveRole());
        writeZip(folder + QStringLiteral("/backup.zip"), entries);
        return folder;
    }

    std::unique_ptr<genfix::TempFolder> temp;
};

// An empty but well-formed manifest. It lists no photographs, yet the accepted archive below
// carries one, so the helper does not match photo entries against the manifest.
const QByteArray Manifest = R"({"format":"Tarnwick","schema":1,"plants":[],"photos":[]})";

// Each archive breaks one rule, and the exact message is checked so that a case cannot pass by
// being refused for another reason. An accepted archive follows, to show that the helper does not
// simply refuse everything.
TEST_F(ZipImportTest, CraftedArchivesAreRefusedAndNothingOutsideTheExtractionFolderIsWritten)
{
    const QByteArray jpg(64, 'j');
    // One byte more than 50 MiB (50 * 1024 * 1024 = 52428800). Together with the empty photograph
    // it tests both ends of the size rule.
    const QByteArray big(52428801, 'b');
    const struct {
        const char* name;
        std::function<QString()> zip; // the archive path
        const char* message;
    } cases[] = {
        {"capital P folder",
         [&] {
             return archiveWith({{"manifest.json", Manifest}, {"Photos/a.jpg", jpg}});
         },
         "Unexpected or unsafe ZIP entry."},
        {"sub-folder",
         [&] {
             return archiveWith({{"manifest.json", Manifest}, {"photos/x/a.jpg", jpg}});
         },
         "Unexpected or unsafe ZIP entry."},
        {"mixed-case extension",
         [&] {
             return archiveWith({{"manifest.json", Manifest}, {"photos/a.Jpg", jpg}});
         },
         "Unexpected or unsafe ZIP entry."},
        {"device name",
         [&] {
             // Windows reserves CON as a device name even when an extension follows it.
             return archiveWith({{"manifest.json", Manifest}, {"photos/CON.jpg", jpg}});
         },
         "Reserved Windows filename."},
        {"two manifests differing in case",
         [&] {
             // The two names differ only in case and would be one file on a file system that
             // ignores case. The expected message shows that duplicates are found without regard
             // to case.
             return archiveWith({{"manifest.json", Manifest}, {"MANIFEST.json", Manifest}});
         },
         "Duplicate ZIP entry."},
        {"no manifest",
         [&] {
             return archiveWith({{"photos/a.jpg", jpg}});
         },
         "Missing or duplicate manifest."},
        {"oversize photograph",
         [&] {
             return archiveWith({{"manifest.json", Manifest}, {"photos/a.jpg", big, true}});
         },
         "Invalid photograph size."},
        {"empty photograph",
         [&] {
             return archiveWith({{"manifest.json", Manifest}, {"photos/a.jpg", ""}});
         },
         "Invalid photograph size."},
        {"folder entry with content",
         [&] {
             return archiveWith({{"manifest.json", Manifest}, {"photos/", "x"}});
         },
         "Invalid directory entry."},
        {"symbolic link",
         [&] {
             // Mode 0120777 marks the entry as a Unix symbolic link, whose content is the link's
             // target. The name alone would be acceptable, so the refusal has to come from the
             // mode.
             return archiveWith({{"manifest.json", Manifest}, {"photos/a.jpg", "/etc/passwd", false, 0120777}});
         },
         "Unexpected or unsafe ZIP entry."},
        {"bad CRC",
         [&] {
             const QString f = archiveWith({{"manifest.json", Manifest}, {"photos/a.jpg", "0123456789abcdef"}});
             // Changes the last content byte from f to X after the archive was written. The length
             // stays 16 and the recorded checksum stays that of the old content, so only the CRC
             // check can notice.
             patchFile(f + QStringLiteral("/backup.zip"), "0123456789abcdef", "0123456789abcdeX");
             return f;
         },
         "ZIP entry CRC mismatch."},
        {"size that lies",
         [&] {
             const QString f = archiveWith({{"manifest.json", Manifest}, {"photos/a.jpg", "0123456789abcdef"}});
             // Both size fields of the entry (local header and central directory) claim 17 bytes.
             patchFile(f + QStringLiteral("/backup.zip"), le(16, 4) + le(16, 4), le(16, 4) + le(17, 4));
             return f;
         },
         "ZIP entry truncated."},
        {"two million entries",
         [&] {
             const QString f = Generation::createMarkedFolder(Generation::zipArchiveRole());
             genfix::writeFile(f + QStringLiteral("/backup.zip"), twoMillionEntries());
             return f;
         },
         "ZIP record inventory exceeds profile."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases return the marked folder, so the archive's name is added here. The archive is
        // built before the snapshot below, or it would itself count as a change.
        const QString archive = c.zip() + QStringLiteral("/backup.zip");
        const QString folder = Generation::createMarkedFolder(Generation::fileImportRole());
        // Keeps only the paths that do not begin with the extraction folder's prefix. Comparing
        // keys shows that no path appeared or vanished elsewhere; it does not compare file
        // contents.
        const auto outside =
            actfix::treeState(temp->path()).keys().filter(QRegularExpression(QStringLiteral("^(?!ZQV_X18C6_)")));
        const Extraction result = extract(archive, folder);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(result.error, QString::fromLatin1(c.message));
        // Standard output carries the completion word on success, so a refused archive must leave
        // it empty.
        EXPECT_TRUE(result.output.isEmpty());
        EXPECT_EQ(actfix::treeState(temp->path()).keys().filter(QRegularExpression(QStringLiteral("^(?!ZQV_X18C6_)"))),
                  outside);
    }
    // Capital extensions are accepted, and the folder entry is skipped.
    const QString archive =
        archiveWith({{"photos/", "", false, 040755}, {"manifest.json", Manifest, true}, {"photos/A-1.JPEG", jpg}}) +
        "/backup.zip";
    // A fresh folder is needed, because the helper does not write over existing photographs, as
    // the second run below shows.
    const QString folder = Generation::createMarkedFolder(Generation::fileImportRole());
    const Extraction ok = extract(archive, folder);
    EXPECT_EQ(ok.exitCode, 0) << ok.error.toStdString();
    EXPECT_EQ(ok.output, QStringLiteral("X18C7_EXTRACTION_COMPLETE"));
    EXPECT_EQ(readAll(folder + QStringLiteral("/photos/A-1.JPEG")), jpg);
    EXPECT_EQ(readAll(folder + QStringLiteral("/manifest.json")), Manifest);
    // A second run into the same folder creates nothing over what is there.
    EXPECT_EQ(extract(archive, folder).error, QStringLiteral("Photo output already exists."));
}

// Follows one import through inspection, preparation and activation. The fingerprint taken at the
// start ties the stages together: the backup must match it, the candidate must name it as its
// source, and the live library must keep it until activation.
TEST_F(ZipImportTest, AWholeImportMakesABackupAndACandidateAndActivates)
{
    auto storage = actfix::makeDisposableLibrary(temp->path());
    // If the plant is missing, an empty Plant is returned, and the later checks on its id fail.
    const Plant acer = [&] {
        for (const Plant& p : storage->allPlants())
            if (p.latin == QLatin1String("Acer rubrum"))
                return p;
        return Plant();
    }();
    // Keeps the local id and changes only the common name, so the import sees an overwrite. Betula
    // gets a random new id and so counts as an addition, which is why the overwrite set holds acer
    // alone.
    Plant shared = acer;
    shared.common = QStringLiteral("Red maple");
    Plant betula = bundlePlant(PlantStorage::randomId(), QStringLiteral("Betula nigra"));
    betula.latin = QStringLiteral("Betula nigra");
    const Json manifest =
        manifestJson({shared, betula}, {photoJson(QStringLiteral("ph-b"), betula.id, QStringLiteral("b.png"))});
    const QString archiveFolder =
        archiveWith({{"manifest.json", json::compactUtf8(manifest), true}, {"photos/b.png", pngBytes(3, 3, 0x112233)}});
    const QString extraction = Generation::createMarkedFolder(Generation::fileImportRole());
    const QString before = _x17dFingerprint(storage->root());

    const X18C6FileImportPreview preview = inspectDisposableZipBackup(*storage, archiveFolder, extraction);
    EXPECT_EQ(preview.overwriteIdentifiers, QSet<QString>({acer.id}));
    // The inspection above has filled the extraction folder, so using it again is refused. The
    // first preview remains the one used from here on.
    EXPECT_EQ(failure<FormatError>([&] { inspectDisposableZipBackup(*storage, archiveFolder, extraction); }),
              "ZIP extraction destination is not empty");
    const QString same = Generation::createMarkedFolder(Generation::candidateRole());
    EXPECT_EQ(failure<FormatError>([&] { prepareDisposableZipImport(*storage, same, same, {acer.id}, preview); }),
              "Backup and import destinations must differ");
    // The single entry is the folder's own marker: the refusal came before anything was written to
    // it.
    EXPECT_EQ(QDir(same).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);

    const X18C7PreparedImport prepared =
        prepareDisposableZipImport(*storage, Generation::createMarkedFolder(Generation::candidateRole()),
                                   Generation::createMarkedFolder(Generation::candidateRole()), {acer.id}, preview);
    // The backup is a copy of the library as it stood, so its fingerprint equals the starting one.
    // The imported candidate records that same value as its source but has a fingerprint of its
    // own.
    EXPECT_EQ(prepared.backup.candidateFingerprint, before);
    EXPECT_EQ(prepared.imported.sourceFingerprint, before);
    EXPECT_EQ(_x17dFingerprint(prepared.backup.folder), before);
    EXPECT_EQ(_x17dFingerprint(prepared.imported.folder), prepared.imported.candidateFingerprint);
    // Preparation works in the two output folders only; the live library is still unchanged here.
    EXPECT_EQ(_x17dFingerprint(storage->root()), before);

    // The order here is folder, source, candidate, manifest, while the activation call takes
    // candidate, manifest, source. All are strings, so the compiler does not notice a swap.
    const X17ReconciledCandidate reconciled{prepared.imported.folder, before, prepared.imported.candidateFingerprint,
                                            preview.manifestDigest};
    EXPECT_EQ(activateDisposableApplication(*storage, prepared.imported.candidateFingerprint, preview.manifestDigest,
                                            before, reconciled),
              R19RecoveryResult::candidate);
    EXPECT_EQ(storage->byId(acer.id)->common, QStringLiteral("Red maple"));
    EXPECT_EQ(storage->photos(betula.id).size(), 1);
    // Activation replaced the library's content but left the backup as it was.
    EXPECT_EQ(_x17dFingerprint(prepared.backup.folder), before);
}

TEST_F(ZipImportTest, AnExtractionEndedPartWayLeavesAFolderThatIsRefusedAsNotEmpty)
{
    auto storage = actfix::makeDisposableLibrary(temp->path());
    QList<CraftedEntry> entries{{"manifest.json", Manifest}};
    // 400 photographs of 256 KiB make 100 MiB, enough work for the helper to be still writing when
    // it is ended.
    for (int i = 0; i < 400; ++i)
        entries.append({QStringLiteral("photos/p%1.jpg").arg(i).toLatin1(), QByteArray(262144, char('a' + i % 26))});
    const QString archiveFolder = archiveWith(entries);
    const QString folder = Generation::createMarkedFolder(Generation::fileImportRole());
    // The process is started here and not through extract, which waits for the helper to finish.
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZQV_X18C7_ZIP"), archiveFolder + QStringLiteral("/backup.zip"));
    env.insert(QStringLiteral("ZQV_X18C7_OUTPUT"), folder);
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(SORRELANE_ZIP_EXTRACT), {});
    ASSERT_TRUE(helper.waitForStarted());
    // Polls for up to ten seconds until five photographs exist, so that the kill falls after the
    // first writes and before the last. A new QDir on each poll reads the folder afresh.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QDir(folder + QStringLiteral("/photos")).entryList(QDir::Files).size() >= 5; }, 10000));
    helper.kill();
    helper.waitForFinished();
    // Without leftover files the refusal below would show nothing about an interrupted extraction.
    EXPECT_FALSE(QDir(folder + QStringLiteral("/photos")).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(failure<FormatError>([&] { inspectDisposableZipBackup(*storage, archiveFolder, folder); }),
              "ZIP extraction destination is not empty");
}

TEST_F(ZipImportTest, AnArchiveReplacedDuringExtractionIsRefused)
{
    auto storage = actfix::makeDisposableLibrary(temp->path());
    const QString archiveFolder = archiveWith({{"manifest.json", Manifest}});
    // The replacement differs by one trailing space and is still a valid archive with a valid
    // manifest. Only the fact that it changed can cause the refusal.
    setAfterExtractionHookForTesting([&] {
        writeZip(archiveFolder + QStringLiteral("/backup.zip"), {{"manifest.json", Manifest + " "}});
    });
    EXPECT_EQ(failure<FormatError>([&] {
                  inspectDisposableZipBackup(*storage, archiveFolder,
                                             Generation::createMarkedFolder(Generation::fileImportRole()));
              }),
              "ZIP changed during extraction");
#ifdef _WIN32
    // The volume rule is the path's drive letter, which a folder not made yet passes.
    const char* const absentOutput = "Import directory missing or linked";
#else
    // The volume rule asks for the folder's mount, which a folder not made yet has not.
    const char* const absentOutput = "Import requires marked Windows temporary fixture";
#endif
    EXPECT_EQ(failure<FormatError>([&] {
                  // The added x names a sibling of the marked folder that was never made.
                  inspectDisposableZipBackup(*storage, archiveFolder,
                                             Generation::createMarkedFolder(Generation::fileImportRole()) + "x");
              }),
              absentOutput);
}

// Takes jobs through the caller's steps: open, review, then complete with the approved ids and a
// confirmation callback. The declined job comes first, then a confirmed one, then jobs whose
// extracted photograph is altered at different moments.
TEST_F(ZipImportTest, TheCallerReviewsBindsTheApprovalAndActivatesOnlyWhenConfirmed)
{
    auto storage = actfix::makeDisposableLibrary(temp->path());
    storage->withDatabase([](SqliteDb& db) {
        // Adds a table the import does not supply, with a known value, so that the end of the test
        // can see whether activation carries it over.
        db.exec("CREATE TABLE x13_sync_state(id INTEGER PRIMARY KEY, cursor INTEGER NOT NULL)");
        db.exec("INSERT INTO x13_sync_state VALUES(1, 42)");
    });
    ASSERT_TRUE(disposableImportCallerAvailable(*storage));
    // Both local plants return with a changed common name and betula is new. The review should
    // therefore list three plants, one addition and two changes.
    QList<Plant> shared = storage->allPlants();
    for (Plant& p : shared)
        p.common = QStringLiteral("shared ") + p.latin;
    Plant betula = bundlePlant(PlantStorage::randomId(), QStringLiteral("Betula nigra"));
    betula.latin = QStringLiteral("Betula nigra");
    const Json manifest = manifestJson(shared + QList<Plant>{betula},
                                       {photoJson(QStringLiteral("ph-b"), betula.id, QStringLiteral("b.png"))});
    const QList<CraftedEntry> entries{{"manifest.json", json::compactUtf8(manifest), true},
                                      {"photos/b.png", pngBytes(3, 3, 0x445566)}};

    const X18C9ImportJob job = openDisposableImportJob(*storage, archiveWith(entries));
    const ImportPreview report = reviewDisposableImportJob(*storage, job);
    EXPECT_EQ(report.plants.size(), 3);
    EXPECT_EQ(report.additions, 1);
    ASSERT_EQ(report.changes.size(), 2);
    // The approval line is the last difference of a changed plant, and the photograph count comes
    // just before it.
    const FieldDifference approval = report.changes[0].differences.last();
    EXPECT_EQ(approval,
              (FieldDifference{QStringLiteral("Import approval"), QStringLiteral("Keep existing local record"),
                               QStringLiteral("Merge approved incoming record and photographs")}));
    EXPECT_EQ(report.changes[0].differences[report.changes[0].differences.size() - 2].local,
              QStringLiteral("1 existing photograph records"));

    // Declined: prepared folders stay, the library does not change; the binding follows the approved set only.
    const QString before = _x17dFingerprint(storage->root());
    QStringList bindings;
    const QSet<QString> both{shared[0].id, shared[1].id};
    EXPECT_EQ(failure<FormatError>([&] {
                  completeDisposableImportJob(
                      *storage, both,
                      [&](const X18C7PreparedImport& prepared) {
                          bindings.append(disposableImportBinding(prepared));
                          X18C7PreparedImport reordered = prepared;
                          // The same two ids inserted in the opposite order. The binding must not
                          // depend on insertion order, or equal approvals would not match.
                          reordered.approvedOverwrites = QSet<QString>{shared[1].id, shared[0].id};
                          bindings.append(disposableImportBinding(reordered));
                          // Dropping one approved id must give another binding, so that a
                          // confirmation for one set cannot stand for a different one.
                          reordered.approvedOverwrites = QSet<QString>{shared[0].id};
                          bindings.append(disposableImportBinding(reordered));
                          // The refusal comes after preparation, so the job ends with an error
                          // although its folders are already made.
                          return false;
                      },
                      job);
              }),
              "Prepared import activation was not approved");
    // Each run of the callback adds three bindings, so three in total means it ran exactly once.
    ASSERT_EQ(bindings.size(), 3);
    EXPECT_EQ(bindings[0], bindings[1]);
    EXPECT_NE(bindings[0], bindings[2]);
    EXPECT_EQ(_x17dFingerprint(storage->root()), before);

    const X18C9ImportJob second = openDisposableImportJob(*storage, archiveWith(entries));
    // Only the first plant is approved. It takes the shared name, the second keeps its local one,
    // and betula is added without being in the set, since an addition overwrites nothing.
    EXPECT_EQ(completeDisposableImportJob(
                  *storage, {shared[0].id}, [](const X18C7PreparedImport&) { return true; }, second),
              R19RecoveryResult::candidate);
    EXPECT_EQ(storage->byId(shared[0].id)->common, shared[0].common);
    EXPECT_NE(storage->byId(shared[1].id)->common, shared[1].common);
    EXPECT_TRUE(storage->byId(betula.id).has_value());
    // The job's backup holds the library from before the activation.
    EXPECT_EQ(_x17dFingerprint(second.backupOutput + QStringLiteral("/candidate")), before);
    EXPECT_EQ(storage->withDatabase([](SqliteDb& db) {
        auto st = db.prepare("SELECT cursor FROM x13_sync_state");
        // -1 stands for a missing row, so a lost row and a changed value both fail the comparison
        // with 42.
        return st.step() ? st.int64(0) : -1;
    }),
              42);
    // The new reference state: the refused jobs that follow must all leave the library at this
    // fingerprint.
    const QString activated = _x17dFingerprint(storage->root());

    // A photograph changed after the review is refused at preparation.
    const X18C9ImportJob third = openDisposableImportJob(*storage, archiveWith(entries));
    // Changes the extracted copy, not the archive, to a valid picture whose colour differs by one.
    // The callback would confirm, so the refusal has to come from the photograph check.
    genfix::writeFile(third.preview.backupFolder + QStringLiteral("/photos/b.png"), pngBytes(3, 3, 0x445567));
    EXPECT_EQ(failure<FormatError>([&] {
                  completeDisposableImportJob(
                      *storage, {}, [](const X18C7PreparedImport&) { return true; }, third);
              }),
              "ZIP import photograph approval changed");

    // The same while the job's digest cache holds the photograph: rewritten in place with the same
    // size and its modification time put back, after the review and after the confirmation.
    const QByteArray original = pngBytes(3, 3, 0x445566);
    QByteArray tampered = original;
    // XOR with a non-zero value always changes the byte, and the length stays the same. With the
    // time put back as well, neither size nor modification time gives the change away.
    tampered[tampered.size() - 20] = char(tampered[tampered.size() - 20] ^ 0x5a);
    for (const bool afterConfirmation : {false, true}) {
        SCOPED_TRACE(afterConfirmation ? "after confirmation" : "after review");
        const X18C9ImportJob cachedJob = openDisposableImportJob(*storage, archiveWith(entries));
        const QString photo = cachedJob.preview.backupFolder + QStringLiteral("/photos/b.png");
        // Required before tampering: if the cache did not hold the photograph, the case would not
        // show that a stale digest is rejected.
        ASSERT_TRUE(cacheHolds(cachedJob, photo));
        const auto tamper = [&] { genfix::rewriteKeepingTimes(photo, tampered); };
        if (!afterConfirmation)
            tamper();
        EXPECT_EQ(failure<FormatError>([&] {
                      completeDisposableImportJob(
                          *storage, {},
                          [&](const X18C7PreparedImport&) {
                              // The callback runs after preparation has accepted the photograph,
                              // so a later check must find this change, and it reports a different
                              // message.
                              if (afterConfirmation)
                                  tamper();
                              return true;
                          },
                          cachedJob);
                  }),
                  afterConfirmation ? "Approved import media changed" : "ZIP import photograph approval changed");
    }
    // None of the refused jobs changed the activated library.
    EXPECT_EQ(_x17dFingerprint(storage->root()), activated);
}

} // namespace
