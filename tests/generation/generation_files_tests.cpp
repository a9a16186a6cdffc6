// The generation helpers refuse links, mount crossings, sidecars and unsafe names with their own
// messages and write nothing while they look; the fingerprint depends only on the files; the verified
// copy holds exactly the approved generation; marked folders are recognised only where they belong.
#include "generation_fixtures.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/hashing.h"
#include "core/platform_file_system.h"
#include "generation/disposable_atomic_swap.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "qt_print.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Generation;
using genfix::writeFile;

namespace {

// Whether the last symlinkTo made its link: this system may make none (Windows without developer
// mode, Wine), and what needs one is then skipped.
bool lastLinkMade = true;

// The result is kept, not asserted, and the next call overwrites it. A caller that goes on to
// depend on the link therefore reads lastLinkMade straight after the call and before making
// another link.
void symlinkTo(const QString& target, const QString& link)
{
    lastLinkMade = makeSymbolicLink(target, link);
}

// Extends an emptied file by setting its length, without writing data, so files at the size limits
// can be made quickly where the file system supports holes. A failed ASSERT ends this helper but
// not the calling test, which then fails on what it expected of the file.
void sparseFile(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(f.resize(size));
}

} // namespace

TEST(GenerationNames, SafeFilenameRule)
{
    // The table fixes both sides of each bound: 255 characters pass and 256 do not. Device names
    // match without regard to case and also before an extension (nul.jpg, Com1.png), but only as
    // the whole stem, so CONSOLE.jpg and com10.jpg pass.
    const struct {
        QString name;
        bool safe;
    } cases[] = {
        {QStringLiteral("photo_1.jpg"), true},
        {QStringLiteral("A-b.c.webp"), true},
        {QString(255, u'a'), true},
        {QString(256, u'a'), false},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("trailing."), false},
        {QStringLiteral("trailing "), false},
        {QStringLiteral("a:b.jpg"), false},
        {QStringLiteral("a/b.jpg"), false},
        {QStringLiteral("a\\b.jpg"), false},
        {QStringLiteral("space in.jpg"), false},
        {QStringLiteral("caf\u00e9.jpg"), false},
        {QStringLiteral("CON"), false},
        {QStringLiteral("nul.jpg"), false},
        {QStringLiteral("Com1.png"), false},
        {QStringLiteral("LPT9"), false},
        {QStringLiteral("CONSOLE.jpg"), true},
        {QStringLiteral("com10.jpg"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_x13SafeFilename(c.name), c.safe) << c.name.toStdString();
}

TEST(GenerationNames, CanonicalJsonDigestsAndHashes)
{
    // Keys stand out of order at the top level and inside the array element, so sorting has to
    // reach objects nested in arrays. The é must come back as plain UTF-8, not as an escape.
    const Json value = Json::parse(R"({"b":[{"z":1,"a":2}],"a":{"y":true,"x":null},"c":"é"})");
    EXPECT_EQ(_x13Json(value).toStdString(), R"({"a":{"x":null,"y":true},"b":[{"a":2,"z":1}],"c":"é"})");
    // Array order carries meaning and is kept; only the members of objects are sorted.
    EXPECT_EQ(_x13Json(Json::parse("[3,1,2]")).toStdString(), "[3,1,2]");
    // This is the published SHA-256 test value for "abc", so the hash is checked against the
    // standard and not against another helper of the program.
    EXPECT_EQ(_x13Hash("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(_x13TextHash(QStringLiteral("abc")), _x13Hash("abc"));
    // A digest is 64 lower-case hexadecimal characters. The same hash in capitals and the same
    // hash one character short are both refused, so two spellings of one hash never both count as
    // valid.
    EXPECT_TRUE(_x13Digest(_x13Hash("abc")));
    EXPECT_FALSE(_x13Digest(_x13Hash("abc").toUpper()));
    EXPECT_FALSE(_x13Digest(_x13Hash("abc").left(63)));
}

// The canonical form as it was first written, member by member into an ordered object: the reference the
// sorted-map form must match byte for byte.
Json referenceCanonical(const Json& value)
{
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(it.key());
        // std::string compares its characters as unsigned bytes, so a key starting with 0xC3 sorts
        // after "z" (0x7A) whether or not char is signed.
        std::sort(keys.begin(), keys.end());
        Json out = Json::object();
        // Members go in already sorted, so the text comes out in that order even if the object
        // keeps the order of insertion. Each value is made canonical before it is stored, which
        // carries the sorting to any depth.
        for (const std::string& key : keys)
            out[key] = referenceCanonical(value.at(key));
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value)
            out.push_back(referenceCanonical(element));
        return out;
    }
    // Numbers, strings, booleans and null are returned untouched; how they are written out is left
    // to the serialiser.
    return value;
}

// One named value for the comparison. The value is a function so that it is built when its test
// runs, not while the test suite is being registered.
struct CanonicalCase {
    const char* name;
    std::function<Json()> value;
};

// GoogleTest finds this overload by the type of its argument and prints the row's name; without it
// a failing row would be shown as the raw bytes of the struct.
void PrintTo(const CanonicalCase& row, std::ostream* out)
{
    *out << row.name;
}

class CanonicalJson : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalJson, MatchesTheMemberByMemberFormByteForByte)
{
    // The same value goes down both paths, so a difference can come only from ordering or from how
    // the canonical form handles a value, not from the input.
    const Json value = GetParam().value();
    EXPECT_EQ(_x13Json(value).toStdString(), json::compactUtf8(referenceCanonical(value)).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Values, CanonicalJson,
    ::testing::Values(
        CanonicalCase{"EmptyObject", [] { return Json::object(); }},
        CanonicalCase{"EmptyArray", [] { return Json::array(); }},
        CanonicalCase{"Scalars",
                      [] {
                          return Json::array({nullptr, true, false, "", "text"});
                      }},
        CanonicalCase{"Numbers",
                      [] {
                          // The smallest signed and the largest unsigned 64-bit numbers do not fit
                          // one common integer type, and a double would round the larger one.
                          // Together with -0.0, 3.0 and 0.1 + 0.2 they show up any conversion to
                          // another number type on the way.
                          return Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::uint64_t>::max(), 0.5, -0.0, 1e300, 0.1 + 0.2,
                                              3.0, 1e-7});
                      }},
        CanonicalCase{"NestedObjectsInArraysInObjects",
                      [] {
                          Json inner = Json::object();
                          // Members are added in reverse order at each level (z before m, y before
                          // x, b before a), and inner is used twice at different depths, so a
                          // level left unsorted changes the text.
                          inner["z"] = Json::array({Json::object({{"b", 1}, {"a", Json::object()}}), Json::array()});
                          inner["m"] = nullptr;
                          Json outer = Json::object();
                          outer["y"] = inner;
                          outer["x"] = Json::array({inner, 7});
                          return outer;
                      }},
        CanonicalCase{
            "KeysByTheirBytes",
            [] {
                // Capitals before small letters; é (0xC3 0xA9) and 😀 after every ASCII key.
                Json o = Json::object();
                // Sorted by bytes the keys run: the empty key, "10", "9", "B", "_", "a", "a b",
                // "z", é, 😀. "10" precedes "9" because keys are compared as text, and "a" precedes
                // "a b" because a prefix sorts first.
                for (const char* key : {"\xc3\xa9", "z", "B", "a", "\xf0\x9f\x98\x80", "", "a b", "_", "10", "9"})
                    o[key] = key;
                return o;
            }},
        CanonicalCase{"EscapedAndInvalidText",
                      [] {
                          Json o = Json::object();
                          // The quote, backslash, tab, newline and control character 0x01 must be
                          // escaped in JSON, in keys as well as in values.
                          o["quote\"and\\back"] = "tab\tnew\nline\x01";
                          // Neither text is valid UTF-8: 0xFF occurs in no UTF-8 text, and 0xC3
                          // opens a two-byte character that never ends. Whatever is put in their
                          // place must be the same in both forms.
                          o["bad\xff"] = "\xc3";
                          return o;
                      }},
        CanonicalCase{"WideObject",
                      [] {
                          Json o = Json::object();
                          // 3001 is prime and does not divide 7919, so the 3000 values of i give
                          // 3000 different keys in scrambled order: i = 1 gives k1917 and i = 2
                          // gives k833. The largest product, 2999 * 7919 = 23749081, still fits an
                          // int.
                          for (int i = 2999; i >= 0; --i)
                              o["k" + std::to_string(i * 7919 % 3001)] = i;
                          return o;
                      }}),
    [](const ::testing::TestParamInfo<CanonicalCase>& row) { return std::string(row.param.name); });

// Gives each test its own folder holding a small valid generation: a database and the photographs
// a.jpg and b.jpg, whose contents are "one:" followed by the file name. Tests rely on those
// contents for their byte counts.
class GenerationTest : public ::testing::Test {
protected:
    // Must stay declared before gen, whose initialiser calls temp.path(); members are initialised
    // in the order of their declaration.
    genfix::TempFolder temp;
    QString gen = temp.path() + QStringLiteral("/ZQV_X12_gen");
    void SetUp() override { genfix::writeGeneration(gen, QStringLiteral("one")); }
};

TEST_F(GenerationTest, InventoryListsDatabaseThenPhotographsAndFingerprintsTheCanonicalRecords)
{
    // The size, 3145735 bytes, is three whole mebibytes and 7 bytes, so the hash has to join
    // several full chunks and a short last one. The leading "0" sorts before "a", which puts this
    // file ahead of the fixture's photographs.
    writeFile(gen + QStringLiteral("/photos/0first.png"), QByteArray(3 * 1048576 + 7, 'x'));
    const GenerationInventory inventory = _x14Generation(gen);
    // One database and three photographs. An ASSERT, because the lines below index into the list.
    ASSERT_EQ(inventory.records.size(), 4);
    EXPECT_EQ(inventory.records[0].path, QStringLiteral("plants.sqlite"));
    EXPECT_EQ(inventory.records[1].path, QStringLiteral("photos/0first.png"));
    EXPECT_EQ(inventory.records[1].bytes, 3 * 1048576 + 7);
    EXPECT_EQ(inventory.records[1].sha256, sha256Hex(QByteArray(3 * 1048576 + 7, 'x')));
    EXPECT_EQ(inventory.records[3].path, QStringLiteral("photos/b.jpg"));
    EXPECT_EQ(inventory.photographFiles, 3);
    // "one:a.jpg" and "one:b.jpg" are 9 bytes each, so the total is 3145735 + 18 = 3145753. The
    // database is not part of the photograph total.
    EXPECT_EQ(inventory.photographBytes, 3 * 1048576 + 7 + 2 * QByteArray("one:a.jpg").size());
    // The streamed digest is the one of the whole canonical list.
    EXPECT_EQ(inventory.fingerprint, _x13TextHash(QString::fromUtf8(_x13Json(inventory.recordsJson()))));
    EXPECT_EQ(_x17dFingerprint(gen), inventory.fingerprint);
}

TEST_F(GenerationTest, FingerprintFollowsContentNotCreationOrder)
{
    const QString other = temp.path() + QStringLiteral("/ZQV_X12_other");
    QDir().mkpath(other + QStringLiteral("/photos"));
    // The database is copied, not written anew, so both folders hold the same bytes and the
    // photographs' order of creation is the difference under test.
    QFile::copy(gen + QStringLiteral("/plants.sqlite"), other + QStringLiteral("/plants.sqlite"));
    writeFile(other + QStringLiteral("/photos/b.jpg"), "one:b.jpg");
    writeFile(other + QStringLiteral("/photos/a.jpg"), "one:a.jpg");
    EXPECT_EQ(_x17dFingerprint(other), _x17dFingerprint(gen));
    // One letter changes and the length stays at 9 bytes, so only a fingerprint that covers the
    // content, and not just names and sizes, can tell the folders apart.
    writeFile(other + QStringLiteral("/photos/a.jpg"), "one:a.jpG");
    EXPECT_NE(_x17dFingerprint(other), _x17dFingerprint(gen));
}

TEST_F(GenerationTest, InventoryRefusalsNameTheirReasonAndWriteNothing)
{
    const QString photos = gen + QStringLiteral("/photos");
    const QString db = gen + QStringLiteral("/plants.sqlite");
    // Each row damages a freshly written generation in one way and names the exact refusal.
    // Sidecars are refused by name alone, whether they are an empty file, a folder or a dangling
    // link.
    const struct {
        const char* name;
        std::function<void()> change;
        QString message;
    } cases[] = {
        {"empty wal", [&] { writeFile(db + QStringLiteral("-wal"), ""); }, "Unexpected SQLite recovery sidecar"},
        {"shm folder", [&] { QDir().mkdir(db + QStringLiteral("-shm")); }, "Unexpected SQLite recovery sidecar"},
        {"journal link", [&] { symlinkTo(QStringLiteral("/nonexistent"), db + QStringLiteral("-journal")); },
         "Unexpected SQLite recovery sidecar"},
        {"database missing", [&] { QFile::remove(db); }, "Required file missing or linked"},
        {"database empty", [&] { writeFile(db, ""); }, "Application database exceeds candidate bounds"},
        {"database linked",
         [&] {
             // The real database stays beside the link and is still valid, so the refusal comes
             // from the link itself and not from an unreadable target.
             QFile::rename(db, gen + QStringLiteral("/real.sqlite"));
             symlinkTo(gen + QStringLiteral("/real.sqlite"), db);
         },
         "Required file missing or linked"},
        {"photos linked",
         [&] {
             // The folder behind the link still holds the right photographs; being a link is
             // enough to be refused.
             QFile::rename(photos, gen + QStringLiteral("/elsewhere"));
             symlinkTo(gen + QStringLiteral("/elsewhere"), photos);
         },
         "Required directory missing or linked"},
        {"photo links inside photos",
         [&] { symlinkTo(photos + QStringLiteral("/a.jpg"), photos + QStringLiteral("/z.jpg")); },
         "Required file missing or linked"},
        {"folder in photos", [&] { QDir().mkdir(photos + QStringLiteral("/sub")); }, "Required file missing or linked"},
#ifndef _WIN32 // a FIFO is a POSIX file type
        {"fifo in photos", [&] { ::mkfifo(QFile::encodeName(photos + QStringLiteral("/f.jpg")).constData(), 0600); },
         "Required file missing or linked"},
#endif
#ifndef _WIN32 // Windows paths drop a trailing space or dot, so no such name can be made there
        {"trailing space", [&] { writeFile(photos + QStringLiteral("/x.jpg "), "x"); },
         "Unsafe or duplicate photograph filename"},
#endif
        {"colon", [&] { writeFile(photos + QStringLiteral("/x:y.jpg"), "x"); },
         "Unsafe or duplicate photograph filename"},
#ifndef _WIN32
        {"trailing dot", [&] { writeFile(photos + QStringLiteral("/x.jpg."), "x"); },
         "Unsafe or duplicate photograph filename"},
#endif
#ifndef _WIN32 // Windows opens the device for a name such as NUL.jpg, so no such file can be made there
        {"device name", [&] { writeFile(photos + QStringLiteral("/NUL.jpg"), "x"); },
         "Unsafe or duplicate photograph filename"},
#endif
#ifndef _WIN32 // names differing only in case are one name in a Windows folder
        {"case twins", [&] { writeFile(photos + QStringLiteral("/A.jpg"), "x"); },
         "Unsafe or duplicate photograph filename"},
#endif
        {"photo one byte too large", [&] { sparseFile(photos + QStringLiteral("/big.jpg"), PhotographLimitBytes + 1); },
         "Photograph exceeds application size limit"},
#ifndef _WIN32 // names as bytes that are not UTF-8 are a POSIX rule
        // Last: the folder cleanup between cases cannot reach a name that is not text.
        {"name that is not text", [&] { writeRawNamedFile(photos, "\xE9t\xE9.jpg", "x"); },
         QStringLiteral("Photograph file name is not valid text: ") + photos + QStringLiteral("/\\xE9t\\xE9.jpg")},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each row, because a row may have removed the database or put a link in
        // place of photos, which would hide the next row's own refusal.
        QDir(gen).removeRecursively();
        genfix::writeGeneration(gen, QStringLiteral("one"));
        // Reset because many rows make no link: after a failed link in an earlier row they would
        // otherwise be skipped too.
        lastLinkMade = true;
        c.change();
        if (!lastLinkMade)
            continue;
        // Taken of the whole temporary folder, not just the generation, so a file written beside
        // the generation would be noticed as well.
        const auto before = treeSnapshot(temp.path());
        EXPECT_EQ(failure<FormatError>([&] { _x14Generation(gen); }), c.message);
        EXPECT_EQ(treeSnapshot(temp.path()), before);
    }
    FileOps::removeTree(gen); // the last case's name is not text, out of QDir's reach
}

TEST_F(GenerationTest, LimitsAndLinkedGenerationFolder)
{
    // Exactly at the limit, which is still accepted; the refusal table above has the same file one
    // byte larger.
    sparseFile(gen + QStringLiteral("/photos/big.jpg"), PhotographLimitBytes);
    EXPECT_EQ(_x14Generation(gen).photographBytes, PhotographLimitBytes + 2 * QByteArray("one:a.jpg").size());
    const QString link = temp.path() + QStringLiteral("/ZQV_X12_link");
    EXPECT_TRUE(_x17dAbsent(gen + QStringLiteral("/none")));
    // The rest of the test goes through this link, so it ends here where none can be made.
    symlinkTo(gen, link);
    if (!lastLinkMade)
        return;
    EXPECT_EQ(failure<FormatError>([&] { _x14Generation(link); }),
              QStringLiteral("Required directory missing or linked"));
    // The file itself is no link, but a folder above it is. The last part of the path passes a
    // plain check, and the refusal comes from comparing where the whole path resolves with where
    // it was expected.
    EXPECT_EQ(failure<FormatError>([&] { _x14PlainFile(link + QStringLiteral("/plants.sqlite")); }),
              QStringLiteral("File resolves outside expected location"));
    EXPECT_EQ(failure<FormatError>([&] { _x14PlainDirectory(link + QStringLiteral("/photos")); }),
              QStringLiteral("Directory resolves outside expected location"));
    symlinkTo(QStringLiteral("/nonexistent"), gen + QStringLiteral("/dangling"));
    // A dangling link occupies its name although an existence check that follows links reports
    // nothing there. Counting it as absent would let a later step try to create something on a
    // name already taken.
    EXPECT_FALSE(_x17dAbsent(gen + QStringLiteral("/dangling")));
}

TEST_F(GenerationTest, FileGrowingWhileHashedIsRefused)
{
    const QString photo = gen + QStringLiteral("/photos/grow.jpg");
    // Two mebibytes and one byte, so data is still unread when the observer reports the first
    // mebibyte.
    writeFile(photo, QByteArray(2 * 1048576 + 1, 'g'));
    bool writerAdmitted = false;
    setChunkObserverForTesting([&](const QString& path, qint64 bytes) {
        // The byte count is the running total for that file, so this holds once per reading.
        // Checking the path first leaves the other photographs alone.
        if (path == photo && bytes == 1048576) {
            QFile f(photo);
            // Append adds to the end without disturbing what was already read, so the file ends up
            // longer than the size seen when it was listed.
            writerAdmitted = f.open(QIODevice::Append);
            f.write("more");
        }
    });
    const QString message = failure<FormatError>([&] { _x14Generation(gen); });
    // The observer holds references to this test's local variables and must be removed before they
    // go out of scope; otherwise a later read in another test would call into them.
    setChunkObserverForTesting({});
    EXPECT_TRUE(writerAdmitted) << "a reader shares the file with writers, as other programs expect";
    EXPECT_EQ(message, QStringLiteral("Photograph changed during generation inspection"));
}

TEST_F(GenerationTest, ReaderRefusesAFifoOrAnotherFileSwappedInWithoutBlocking)
{
    const QString photo = gen + QStringLiteral("/photos/a.jpg");
    const Platform::Node seen = Platform::inspect(native(photo));
    // Renamed and not deleted: while the old file exists the system cannot give its identity to
    // the replacement, so the new file is sure to be a different one.
    QFile::rename(photo, photo + QStringLiteral(".old"));
    Platform::Reader reader;
#ifndef _WIN32 // a FIFO is a POSIX file type
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that opened it in the plain way would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(photo).constData(), 0600), 0);
    EXPECT_EQ(reader.open(native(photo), seen), Platform::Reader::Open::NotSame);
    QFile::remove(photo);
#endif
    // Same name and same bytes as the file first seen, yet refused: the reader compares the
    // identity of the file, not its content.
    writeFile(photo, "one:a.jpg");
    EXPECT_EQ(reader.open(native(photo), seen), Platform::Reader::Open::NotSame);
    // A new name alone does no harm. The file is the one inspected, so it opens.
    EXPECT_EQ(reader.open(native(photo + QStringLiteral(".old")), seen), Platform::Reader::Open::Ok);
    symlinkTo(photo + QStringLiteral(".old"), gen + QStringLiteral("/photos/l.jpg"));
    if (lastLinkMade) {
        // The link leads to the very file that was inspected but is not followed, and it is
        // reported as Missing, not as NotSame.
        EXPECT_EQ(reader.open(native(gen + QStringLiteral("/photos/l.jpg")), seen), Platform::Reader::Open::Missing);
    }
}

TEST_F(GenerationTest, VerifiedCopyHoldsTheApprovedGeneration)
{
    writeFile(gen + QStringLiteral("/photos/c.png"), QByteArray(1048576 * 2 + 3, 'c'));
    const QString fingerprint = _x17dFingerprint(gen);
    const QString to = temp.path() + QStringLiteral("/ZQV_X12_copy");
    // Kept to show after the copy that the source was only read.
    const auto source = treeSnapshot(gen);
    _x17dCopy(gen, to, fingerprint);
    EXPECT_EQ(_x17dFingerprint(to), fingerprint);
    EXPECT_EQ(treeSnapshot(gen), source);
    EXPECT_TRUE(markerHolds(to + QStringLiteral("/X12_DISPOSABLE_ONLY.txt"),
                            QStringLiteral("ZQV_X12_DISPOSABLE_STORAGE_MAINTENANCE_V1")));
    // The fingerprint covers the database and the photographs alone; the number of entries also
    // catches a partial or stray file left elsewhere in the copy.
    EXPECT_EQ(treeSnapshot(to).size(), source.size());

    // A changed source or an existing destination is refused before anything is created.
    const auto before = treeSnapshot(temp.path());
    const QString fresh = temp.path() + QStringLiteral("/ZQV_X12_fresh");
    // The fingerprint of something else stands in for a source that changed after it was approved.
    EXPECT_EQ(failure<FormatError>([&] { _x17dCopy(gen, fresh, _x13Hash("other")); }),
              QStringLiteral("Approved generation changed or destination exists"));
    // Here the fingerprint is right and the destination, made by the first copy, is the reason.
    // Both refusals share one message.
    EXPECT_EQ(failure<FormatError>([&] { _x17dCopy(gen, to, fingerprint); }),
              QStringLiteral("Approved generation changed or destination exists"));
    EXPECT_EQ(treeSnapshot(temp.path()), before);

    // A source that changes while it is copied (its second read; the first is the inventory's).
    int reads = 0;
    bool writerAdmitted = false;
    setChunkObserverForTesting([&](const QString& path, qint64 bytes) {
        // The count goes up only for this source file and only at its first mebibyte, because the
        // tests before ++reads fail for other calls. Reading 1 belongs to the inventory and
        // reading 2 to the copy, so the change lands after the fingerprint was approved.
        if (path == gen + QStringLiteral("/photos/c.png") && bytes == 1048576 && ++reads == 2) {
            QFile f(path);
            // ReadWrite keeps the content; opening with WriteOnly would cut the file to nothing
            // and turn this into a change of size.
            writerAdmitted = f.open(QIODevice::ReadWrite);
            // The file has 2097155 bytes and one mebibyte has been read, so the byte at 2097152 is
            // still to come. The length stays the same and only the content gives the change away.
            f.seek(2 * 1048576);
            f.write("X");
        }
    });
    // fresh can be used again because the refused attempt above created nothing there.
    const QString message = failure<FormatError>([&] { _x17dCopy(gen, fresh, fingerprint); });
    setChunkObserverForTesting({});
    EXPECT_TRUE(writerAdmitted) << "a reader shares the file with writers, as other programs expect";
    EXPECT_EQ(message, QStringLiteral("Application generation changed during copy"));
}

class MarkedFolderTest : public ::testing::Test {
protected:
    genfix::TempFolder temp;
};

TEST_F(MarkedFolderTest, CreatedLikeMkdtempAndRecognisedOnlyWhereTheyBelong)
{
    const QString made = createMarkedFolder(candidateRole());
    EXPECT_TRUE(QFileInfo(made).fileName().startsWith(QStringLiteral("ZQV_X14_")));
#ifndef _WIN32 // this user's alone is a POSIX mode rule
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
    // The mask leaves the nine permission bits, dropping the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    // failure returns the text of the error it caught and "(no error)" when nothing was thrown, so
    // acceptance is compared in the same way as a refusal.
    EXPECT_EQ(failure<FormatError>([&] { _x17TempDirectory(made); }), QStringLiteral("(no error)"));

    // Carries its slash so that it can be appended to a folder; mid(1) below takes the slash off
    // again where the bare file name is needed.
    const QString marker = QStringLiteral("/X14_CANDIDATE_ONLY.txt");
    const QString bad = QStringLiteral("Invalid disposable integration directory");
    const QString markerBad = QStringLiteral("Disposable integration marker differs");
    const struct {
        const char* name;
        std::function<QString()> folder;
        QString message;
    } cases[] = {
        {"padded marker",
         [&]() -> QString {
             const QString f = createMarkedFolder(candidateRole());
             // Spaces and line ends around the marker text are ignored, so a marker saved by an
             // editor that adds a newline is still recognised.
             writeFile(f + marker, "  \nZQV_X14_APPLICATION_CANDIDATE_ONLY_V1\r\n ");
             return f;
         },
         "(no error)"},
        {"wrong prefix",
         [&]() -> QString {
             // The marker content is wrong here too, but the message is the one for the directory,
             // so the folder's name is judged before its marker is read.
             return createMarkedFolder({QStringLiteral("ZQV_X15_"), marker.mid(1), QStringLiteral("x")});
         },
         bad},
        {"one level deeper",
         [&]() -> QString {
             const QString f = createMarkedFolder(candidateRole());
             // The inner folder has the right prefix and a right marker; only its place, inside
             // another marked folder, is wrong.
             return createMarkedFolder(candidateRole(), f);
         },
         bad},
#ifndef _WIN32 // "writable by others" is a POSIX mode rule
        {"writable by others",
         [&]() -> QString {
             const QString f = createMarkedFolder(candidateRole());
             ::chmod(QFile::encodeName(f).constData(), 0777);
             return f;
         },
         bad},
#endif
        {"folder is a link",
         [&]() -> QString {
             const QString f = createMarkedFolder(candidateRole());
             // The link's own name carries the right prefix and leads to a folder that would be
             // accepted, which leaves the link as the reason.
             symlinkTo(f, temp.path() + QStringLiteral("/ZQV_X14_link"));
             return temp.path() + QStringLiteral("/ZQV_X14_link");
         },
         "Required directory missing or linked"},
        {"marker missing",
         [&]() -> QString {
             const QString f = createMarkedFolder(candidateRole());
             QFile::remove(f + marker);
             return f;
         },
         markerBad},
        {"marker differs",
         [&]() -> QString {
             const QString f = createMarkedFolder(candidateRole());
             writeFile(f + marker, "ZQV_X14_APPLICATION_CANDIDATE_ONLY_V2");
             return f;
         },
         markerBad},
        {"marker too long",
         [&]() -> QString {
             const QString f = createMarkedFolder(candidateRole());
             // Trimmed, this text would equal the right marker. It is refused for its length, so a
             // marker has to be short as well as correct.
             writeFile(f + marker, "ZQV_X14_APPLICATION_CANDIDATE_ONLY_V1" + QByteArray(1000, ' '));
             return f;
         },
         markerBad},
        {"marker is a link",
         [&]() -> QString {
             const QString f = createMarkedFolder(candidateRole());
             const QString g = createMarkedFolder(candidateRole());
             QFile::remove(f + marker);
             // The link leads to a marker with the right content in another marked folder. The
             // marker must be a plain file of the folder it vouches for.
             symlinkTo(g + marker, f + marker);
             return f;
         },
         markerBad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lastLinkMade = true;
        // Built outside the failure call, so an error while setting up is not mistaken for the
        // refusal under test.
        const QString folder = c.folder();
        if (!lastLinkMade)
            continue;
        EXPECT_EQ(failure<FormatError>([&] { _x17TempDirectory(folder); }), c.message);
    }
}

TEST_F(MarkedFolderTest, ImportGuardUsesItsOwnMessages)
{
    const QString folder = createMarkedFolder(fileImportRole());
    const MarkedRole& role = fileImportRole();
    const auto guard = [&](const QString& f) {
        return failure<FormatError>([&] { _x18c6Guard(f, role.prefix, role.markerName, role.markerContent); });
    };
    EXPECT_EQ(guard(folder), QStringLiteral("(no error)"));
    // A folder marked for another role is refused: the prefix and marker handed to the guard
    // decide, not the mere presence of a marker.
    EXPECT_EQ(guard(createMarkedFolder(candidateRole())),
              QStringLiteral("Import requires marked Windows temporary fixture"));
    EXPECT_EQ(guard(QStringLiteral("/proc/ZQV_X18C6_x")),
              QStringLiteral("Import requires marked Windows temporary fixture"));
    writeFile(folder + u'/' + role.markerName, "nope");
    EXPECT_EQ(guard(folder), QStringLiteral("Invalid disposable import marker"));
    // A missing marker and a wrong one have different messages, so the marker is first overwritten
    // and then deleted in the same folder.
    QFile::remove(folder + u'/' + role.markerName);
    EXPECT_EQ(guard(folder), QStringLiteral("Import file missing or linked"));
    writeFile(folder + QStringLiteral("/x.bin"), "abc");
    EXPECT_EQ(_x18c6Hash(folder + QStringLiteral("/x.bin")), _x13Hash("abc"));
    symlinkTo(folder + QStringLiteral("/x.bin"), folder + QStringLiteral("/y.bin"));
    if (lastLinkMade) {
        // Hashing a file for import refuses a link by the same rule and message as the marker,
        // although its target hashed correctly just above.
        EXPECT_EQ(failure<FormatError>([&] { _x18c6Hash(folder + QStringLiteral("/y.bin")); }),
                  QStringLiteral("Import file missing or linked"));
    }
}

TEST_F(MarkedFolderTest, FixtureParentIsThePersistentFolderOnlyWhenItIsMarkedAndOwned)
{
    const QString fixed = persistentFixtureFolder();
#ifdef _WIN32
    // On Windows the persistent folder is on drive C itself, outside this test's folder: only its place is
    // checked here.
    EXPECT_EQ(fixed, QStringLiteral("C:/QEL/v0.4.8-build/Testing/PersistentTransactions"));
#else
    EXPECT_EQ(fixed, temp.path() + QStringLiteral("/QEL/v0.4.8-build/Testing/PersistentTransactions"));
    const QString inFixed = fixed + QStringLiteral("/ZQV_X12_lib");
    const QString inTemp = temp.path() + QStringLiteral("/ZQV_X12_lib");
    // Returns the refusal text where the parent itself is of no interest; accepted paths are
    // compared directly instead.
    const auto parentOf = [](const QString& f) {
        return failure<StateError>([&] { R19DisposableAtomicSwap::x21b9FixtureParent(f); });
    };
    // Checked while the persistent folder does not exist yet: a library outside it needs neither
    // that folder nor its marker.
    EXPECT_EQ(R19DisposableAtomicSwap::x21b9FixtureParent(inTemp), temp.path());
    // The transaction folder lies beside the library and is named after it: ZQV_X12_lib gives
    // StepR19_X17D_ZQV_X12_lib.
    EXPECT_EQ(R19DisposableAtomicSwap::applicationTransactionRoot(inTemp),
              temp.path() + QStringLiteral("/StepR19_X17D_ZQV_X12_lib"));
    EXPECT_EQ(parentOf(inFixed), QStringLiteral("Persistent fixture parent missing or linked"));
    ASSERT_TRUE(QDir().mkpath(fixed));
    // The folder exists now but has no marker, which shows that the check for the folder comes
    // before the one for the marker.
    EXPECT_EQ(parentOf(inFixed), QStringLiteral("Persistent fixture marker differs"));
    writeFile(fixed + QStringLiteral("/X21B9_PERSISTENT_ONLY.txt"), "QEL_X21B9_PERSISTENT_DISPOSABLE_ONLY_V1\n");
    EXPECT_EQ(R19DisposableAtomicSwap::x21b9FixtureParent(inFixed), fixed);
    // The transaction folder's own name is accepted too, so the parent can be found from either
    // side of a swap.
    EXPECT_EQ(R19DisposableAtomicSwap::x21b9FixtureParent(fixed + QStringLiteral("/StepR19_X17D_ZQV_X12_lib")), fixed);
    EXPECT_EQ(R19DisposableAtomicSwap::applicationTransactionRoot(inFixed),
              fixed + QStringLiteral("/StepR19_X17D_ZQV_X12_lib"));
    // From here the folder and its marker are valid, so the name is what is refused: first one
    // without the expected prefix, then one with a dot in it.
    EXPECT_EQ(parentOf(fixed + QStringLiteral("/Library")),
              QStringLiteral("Invalid persistent disposable transaction name"));
    EXPECT_EQ(parentOf(fixed + QStringLiteral("/ZQV_X12_a.b")),
              QStringLiteral("Invalid persistent disposable transaction name"));
    // Only direct children belong to the persistent folder. One level further down, the path is
    // treated like any other and gets the temporary folder.
    EXPECT_EQ(R19DisposableAtomicSwap::x21b9FixtureParent(fixed + QStringLiteral("/sub/ZQV_X12_lib")), temp.path());
    // Another user's (or a shared) level on the way down is not this user's fixture.
    ::chmod(QFile::encodeName(temp.path() + QStringLiteral("/QEL")).constData(), 0777);
    // Only the level above has changed, while the fixture folder and its marker are as accepted
    // before. The mode is put back afterwards so that the link check below cannot pass because of
    // it.
    EXPECT_EQ(parentOf(inFixed), QStringLiteral("Persistent fixture parent missing or linked"));
    ::chmod(QFile::encodeName(temp.path() + QStringLiteral("/QEL")).constData(), 0755);
    // A linked fixture folder.
    QDir(temp.path() + QStringLiteral("/QEL")).rename(QStringLiteral("v0.4.8-build"), QStringLiteral("real"));
    // The moved folder still holds the valid marker, so following the link would find everything
    // in order; the link on the way down is what must be refused.
    symlinkTo(temp.path() + QStringLiteral("/QEL/real"), temp.path() + QStringLiteral("/QEL/v0.4.8-build"));
    if (lastLinkMade) {
        EXPECT_EQ(parentOf(inFixed), QStringLiteral("Persistent fixture parent missing or linked"));
    }
#endif
}

#ifndef _WIN32 // a private mount namespace is Linux's; Windows mounts no volume without an administrator
TEST(GenerationMounts, AVolumeMountedInsideAGenerationIsRefusedLikeALink)
{
    genfix::TempFolder temp;
    QProcess probe;
    // The mounting happens in a separate process, so its private mount namespace ends with it and
    // the test's own view of the file system does not change.
    probe.start(QStringLiteral(SORRELANE_MOUNT_PROBE), {temp.path()});
    ASSERT_TRUE(probe.waitForFinished(60000));
    // 77 is the probe's way of saying that it could not set up its namespace. It is tested before
    // the check for 0, so such a machine skips the test instead of failing it.
    if (probe.exitCode() == 77)
        GTEST_SKIP() << "no private mount namespace on this machine";
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    QMap<QString, QString> said;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        // Splits at the first '=', so a value may contain more of them: "transaction-absent=1"
        // gives the key transaction-absent and the value 1. Lines without a key are dropped, among
        // them the empty piece after the last newline.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            said.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    // A key the probe never printed reads as an empty string, so a check that did not run fails
    // here instead of passing unnoticed.
    EXPECT_EQ(said.value("inventory-photos"), QStringLiteral("Required directory missing or linked"));
    EXPECT_EQ(said.value("bytes-photos"), QStringLiteral("Required directory missing or linked"));
    EXPECT_EQ(said.value("inventory-file"), QStringLiteral("Required file missing or linked"));
    EXPECT_EQ(said.value("copy-file"), QStringLiteral("Required file missing or linked"));
    EXPECT_EQ(said.value("swap-prepare"), QStringLiteral("Linked application library."));
    EXPECT_EQ(said.value("transaction-absent"), QStringLiteral("1"));
}
#endif

// Copies the generation with a fault armed at every counted write and flush in turn, until a copy runs
// through: a fault anywhere is reported, the source stays as it was, and what was created stays for
// inspection (never marked disposable); the copy that runs through is whole.
void expectEveryCopyFaultReported(const QString& gen, const QString& folder, int fewestSteps, int mostSteps)
{
    const QString fingerprint = _x17dFingerprint(gen);
    const auto source = treeSnapshot(gen);
    // n is the counted step that fails. The loop has no end condition of its own: it stops when a
    // copy finishes without reaching step n, or at the bound below.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        // A new name each round, because the copy refuses a destination that already exists.
        const QString to = folder + QStringLiteral("/ZQV_X12_copy%1").arg(n);
        FileOps::armFault(n);
        const QString message = failure<AppError>([&] { _x17dCopy(gen, to, fingerprint); });
        // Disarmed before the checks, so a fault that was not reached cannot strike them. Whether
        // it was hit can still be asked afterwards.
        FileOps::disarmFault();
        EXPECT_EQ(treeSnapshot(gen), source);
        if (!FileOps::faultWasHit()) {
            EXPECT_EQ(message, QStringLiteral("(no error)"));
            EXPECT_EQ(_x17dFingerprint(to), fingerprint);
            // Guards against faults that are no longer counted: with fewestSteps at 5 the first
            // whole copy may come at n = 6 at the earliest, after five reported faults.
            EXPECT_GT(n, fewestSteps);
            break;
        }
        EXPECT_NE(message, QStringLiteral("(no error)"));
        // The marker tells other code that a folder may be disposed of, so a copy that broke off
        // must not carry a valid one.
        EXPECT_FALSE(
            markerHolds(to + QStringLiteral("/X12_DISPOSABLE_ONLY.txt"), disposableLibraryRole().markerContent));
        FileOps::removeTree(to);
        // Ends the loop if faults keep striking, for example when the number of steps grows
        // without limit; otherwise the test would never finish.
        ASSERT_LT(n, mostSteps);
    }
}

TEST_F(GenerationTest, CopyFaultAtEveryCountedWriteIsReportedAndLeavesTheSourceAlone)
{
    // One mebibyte and 5 bytes, so this photograph takes more than one chunk and a fault can fall
    // in the middle of a file.
    writeFile(gen + QStringLiteral("/photos/c.png"), QByteArray(1048576 + 5, 'c'));
    expectEveryCopyFaultReported(gen, temp.path(), 5, 100);
}

void addPhotographs(const QString& gen, int count)
{
    // Names are padded to three digits (m000.jpg, m001.jpg) and each file is one byte longer than
    // the one before, so two files mixed up would change the fingerprint. A count of 0 adds
    // nothing.
    for (int i = 0; i < count; ++i)
        writeFile(gen + QStringLiteral("/photos/m%1.jpg").arg(i, 3, 10, QLatin1Char('0')), QByteArray(700 + i, 'm'));
}

// Enough photographs for the copy to flush its file system once instead of each file.
TEST_F(GenerationTest, ManyFilesFlushedTogetherReportAFaultAtEveryCountedWriteAndFlush)
{
    // With the fixture's two this makes 82 photographs. More than 80 steps are demanded, so the
    // faults must reach into the writing of the single files.
    addPhotographs(gen, 80);
    expectEveryCopyFaultReported(gen, temp.path(), 80, 200);
}

// A copy that differs from its source once on the drive is refused, whether each file is flushed and
// read back on its own or all are read back after one flush of their file system.
class CopyReadBack : public GenerationTest, public ::testing::WithParamInterface<int> {};

TEST_P(CopyReadBack, ACopyChangedBeforeItIsReadBackIsRefused)
{
    addPhotographs(gen, GetParam());
    writeFile(gen + QStringLiteral("/photos/c.png"), QByteArray(1048576 + 3, 'c'));
    const QString fingerprint = _x17dFingerprint(gen);
    const QString to = temp.path() + QStringLiteral("/ZQV_X12_copy");
    const QString copy = to + QStringLiteral("/photos/c.png");
    bool changed = false;
    setChunkObserverForTesting([&](const QString& path, qint64 bytes) {
        // Matching the path of the copy leaves the readings of the source alone. The flag limits
        // the change to one, however often the copy is read.
        if (path == copy && bytes == 1048576 && !changed) {
            QFile f(path);
            // The file has 1048579 bytes; the byte changed is at 1048577, just past the mebibyte
            // already read. The length stays the same, so only reading the content back can reveal
            // it.
            changed = f.open(QIODevice::ReadWrite) && f.seek(1048576 + 1) && f.write("X") == 1;
        }
    });
    const QString message = failure<FormatError>([&] { _x17dCopy(gen, to, fingerprint); });
    setChunkObserverForTesting({});
    EXPECT_TRUE(changed);
    // Not the message for a source that changed during the copy: here the source is intact and the
    // copy is at fault.
    EXPECT_EQ(message, QStringLiteral("Application generation copy differs"));
}

INSTANTIATE_TEST_SUITE_P(Flushes, CopyReadBack, ::testing::Values(0, 80), [](const ::testing::TestParamInfo<int>& row) {
    return std::string(row.param == 0 ? "EachFileFlushed" : "FileSystemFlushedOnce");
});

TEST_F(GenerationTest, MediaBudgetCountsEveryPhotograph)
{
    // Sparse photographs of the largest size filling 16 GiB exactly, then one byte more.
    const qint64 small = 2 * QByteArray("one:a.jpg").size();
    // Whole division gives the number of full-size photographs that fit beside the fixture's own
    // 18 bytes.
    const qint64 fit = (MediaLimitBytes - small) / PhotographLimitBytes;
    for (qint64 i = 0; i < fit; ++i)
        sparseFile(gen + QStringLiteral("/photos/m%1.jpg").arg(i, 4, 10, QLatin1Char('0')), PhotographLimitBytes);
    // Fills what is left and adds one byte, for a total of MediaLimitBytes + 1. The remainder is
    // smaller than one full photograph, so this file stays within the limit for a single file and
    // only the total can be refused.
    sparseFile(gen + QStringLiteral("/photos/z.jpg"), MediaLimitBytes - small - fit * PhotographLimitBytes + 1);
    EXPECT_EQ(failure<FormatError>([&] { _x14Generation(gen); }),
              QStringLiteral("Application candidate media budget exceeded"));
}

// Photographs are checked and read on many threads at once; of two refusals the one first in path order
// is reported, wherever it lies among hundreds of files.
TEST_F(GenerationTest, TheFirstRefusalInPathOrderIsReportedHoweverTheThreadsMeetThem)
{
#ifdef _WIN32
    GTEST_SKIP() << "its refusals are POSIX names and links: case twins, trailing dots and spaces, symbolic links";
#endif
    const QString photos = gen + QStringLiteral("/photos");
    // The link's success is not checked, because this test runs only where symbolic links can be
    // made.
    const auto link = [&](const char* name) { symlinkTo(photos + QStringLiteral("/a.jpg"), photos + u'/' + name); };
    const auto file = [&](const char* name) { writeFile(photos + u'/' + QLatin1String(name), "x"); };
    // Order goes by bytes, capitals first, and a case twin counts at the later of its two names.
    // With B.jpg, Z.jpg and b.jpg the link Z.jpg comes before the duplicate b.jpg; with B.jpg,
    // b.jpg and c.jpg the duplicate comes before the link c.jpg.
    const struct {
        const char* name;
        std::function<void()> change;
        QString message;
    } cases[] = {
        {"link before a case twin", [&] { link("Z.jpg"), file("B.jpg"); }, "Required file missing or linked"},
        {"case twin before a link", [&] { file("B.jpg"), link("c.jpg"); }, "Unsafe or duplicate photograph filename"},
        {"case twin before a large photograph",
         [&] { file("B.jpg"), sparseFile(photos + QStringLiteral("/c.jpg"), PhotographLimitBytes + 1); },
         "Unsafe or duplicate photograph filename"},
        {"large photograph before an unsafe name",
         [&] { sparseFile(photos + QStringLiteral("/p9.jpg"), PhotographLimitBytes + 1), file("z.jpg."); },
         "Photograph exceeds application size limit"},
        {"unsafe name before a link", [&] { file("p0.jpg "), link("z.jpg"); },
         "Unsafe or duplicate photograph filename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(gen).removeRecursively();
        genfix::writeGeneration(gen, QStringLiteral("one"));
        // The files p000.jpg to p299.jpg lie between some of the refusals: "p0.jpg " sorts before
        // them, since '.' precedes '0', while p9.jpg and z.jpg sort after them. The two faults of
        // a row can thus reach different threads in either order.
        for (int i = 0; i < 300; ++i)
            writeFile(photos + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0')), QByteArray(512 + i, 'p'));
        c.change();
        EXPECT_EQ(failure<FormatError>([&] { _x14Generation(gen); }), c.message);
    }
}

// A photograph read through photos/ after that folder was swapped for a link is refused, also when
// every file it leads to is the one that was listed.
TEST_F(GenerationTest, PhotosSwappedForALinkWhileTheyAreReadIsRefused)
{
    const QString photos = gen + QStringLiteral("/photos");
    const QString moved = gen + QStringLiteral("/moved");
    writeFile(photos + QStringLiteral("/c.png"), QByteArray(1048576 + 3, 'c'));
    bool swapped = false;
    setChunkObserverForTesting([&](const QString& path, qint64) {
        if (path.endsWith(QStringLiteral("/c.png")) && !swapped) {
            // Renames the folder and puts a link to it in its old place, so each path still opens
            // the same unchanged file. Comparing contents or file identities would notice nothing.
            swapped = QFile::rename(photos, moved) && QFile::link(moved, photos);
        }
    });
    const QString message = failure<FormatError>([&] { _x14Generation(gen); });
    setChunkObserverForTesting({});
    // Without the swap the message below would say nothing about links, so the test stops here if
    // it did not happen.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(message, QStringLiteral("File resolves outside expected location"));
}

// The import screens hash and copy generations from pooled tasks; the hashing threads are the loop's own.
TEST_F(GenerationTest, InventoryFingerprintAndVerifiedCopyFinishAsPooledTasksOnAOneOrTwoThreadPool)
{
    for (int i = 0; i < 40; ++i)
        writeFile(gen + QStringLiteral("/photos/p%1.jpg").arg(i), QByteArray(4096 + i, char('a' + i % 26)));
    // On a pool of one thread the task itself takes up the only thread. If hashing queued its work
    // on that pool and waited for it, the task would never finish.
    for (const int poolThreads : {1, 2}) {
        SCOPED_TRACE(poolThreads);
        GenerationInventory inventory;
        QString fingerprint;
        runAsPooledTask(poolThreads, [&] {
            inventory = _x14Generation(gen);
            fingerprint = _x17dFingerprint(gen);
        });
        // The 40 photographs written here and the fixture's two.
        EXPECT_EQ(inventory.photographFiles, 42);
        EXPECT_EQ(fingerprint, inventory.fingerprint);
        const QString to = temp.path() + QStringLiteral("/ZQV_X12_copy%1").arg(poolThreads);
        runAsPooledTask(poolThreads, [&] { _x17dCopy(gen, to, fingerprint); });
        EXPECT_EQ(_x17dFingerprint(to), fingerprint);
    }
}
