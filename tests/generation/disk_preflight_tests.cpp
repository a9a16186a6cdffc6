// The disk budget counts every copy an operation may hold at once, compares it with the volume's free
// space, and refuses folders off the library volume or outside the marked disposable roots.
#include "generation_fixtures.h"

#include "core/errors.h"
#include "generation/disk_preflight.h"
#include "generation/generation_files.h"
#include "qt_print.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

using namespace Generation;

namespace {
constexpr qint64 GiB = 1073741824;
// Stands for the text that failure gives back when the call throws nothing, so accepted and
// refused cases can be compared in the same way.
const QString NoError = QStringLiteral("(no error)");

// Turns the budget calculation into a message that can be compared. The result reaches `out` only
// when nothing was thrown, so on a refusal the caller's value stays as it was.
QString budget(qint64 existing, qint64 incoming, qint64* out = nullptr)
{
    return failure<FormatError>([&] {
        const qint64 r = X18C5DiskBudget::requiredBytes(existing, incoming);
        if (out)
            *out = r;
    });
}

// Free space answered by the test while it lives.
struct FreeSpace {
    // The answer is a process-wide hook that ignores the path asked about. The destructor clears
    // it instead of restoring an earlier one, so two of these must not overlap; the tests below
    // give each its own block.
    explicit FreeSpace(qint64 bytes)
    {
        setAvailableBytesForTesting([bytes](const QString&) { return bytes; });
    }
    ~FreeSpace() { setAvailableBytesForTesting({}); }
};
} // namespace

TEST(DiskBudget, RequiredBytesAndAvailability)
{
    // The accepted rows follow three times the sum of both sizes plus a reserve, which is the
    // larger of 268435456 bytes and a tenth of the sum. With 5 GiB and 5 GiB that is 30 GiB + 1
    // GiB; with 1000 and 0 the tenth is only 100, so the fixed reserve applies. A sum of 17 GiB is
    // the last one accepted, and one more byte is refused. The row with the largest qint64 shows
    // that a sum too big for the type is refused and does not wrap to a small number.
    const struct {
        qint64 existing, incoming, required;
        QString message;
    } cases[] = {
        {1000, 0, 3000 + 268435456, NoError},
        {10 * GiB, 0, 30 * GiB + GiB, NoError},
        {5 * GiB, 5 * GiB, 30 * GiB + GiB, NoError},
        {1, 0, 3 + 268435456, NoError},
        {0, 5, 0, QStringLiteral("Invalid generation storage budget")},
        {10, -1, 0, QStringLiteral("Invalid generation storage budget")},
        {17 * GiB, 0, 51 * GiB + (17 * GiB) / 10, NoError},
        {17 * GiB, 1, 0, QStringLiteral("Generation exceeds supported storage profile")},
        {1, std::numeric_limits<qint64>::max(), 0, QStringLiteral("Generation exceeds supported storage profile")},
    };
    for (const auto& c : cases) {
        qint64 required = 0;
        EXPECT_EQ(budget(c.existing, c.incoming, &required), c.message) << c.existing << " + " << c.incoming;
        if (c.message == NoError) {
            EXPECT_EQ(required, c.required);
        }
    }
    const auto available = [](qint64 a, qint64 r) {
        return failure<FormatError>([&] { X18C5DiskBudget::requireAvailable(a, r); });
    };
    // Exactly enough room passes and one byte less fails. A requirement of zero is refused even
    // with 10 bytes free.
    const QString insufficient = QStringLiteral("Insufficient free space for guarded library operation");
    EXPECT_EQ(available(5000, 5000), NoError);
    EXPECT_EQ(available(4999, 5000), insufficient);
    EXPECT_EQ(available(-1, 0), insufficient);
    EXPECT_EQ(available(10, 0), insufficient);
}

class PreflightTest : public ::testing::Test {
protected:
    // Must stay declared before `library`, whose initializer calls temp.path(): members are
    // initialised in declaration order.
    genfix::TempFolder temp;
    // The folder name matters to the capacity checks: a generation written beside it under the
    // plain name "Library" is refused further down.
    QString library = temp.path() + QStringLiteral("/ZQV_X12_lib");
    void SetUp() override { genfix::writeGeneration(library, QStringLiteral("one")); }
};

TEST_F(PreflightTest, FreeSpaceComesFromTheLibraryVolumeOnly)
{
#ifdef _WIN32
    ULARGE_INTEGER available{};
    // The first result is the space available to the calling user, which can be less than the
    // volume's free total when quotas apply.
    ASSERT_TRUE(GetDiskFreeSpaceExW(QDir::toNativeSeparators(temp.path()).toStdWString().c_str(), &available, nullptr,
                                    nullptr));
    const qint64 expected = qint64(available.QuadPart);
#else
    struct statvfs sv;
    ASSERT_EQ(::statvfs(QFile::encodeName(temp.path()).constData(), &sv), 0);
    // f_bavail is counted in units of f_frsize. Both are widened before multiplying, since
    // 2,000,000 blocks of 4096 bytes already make 8,192,000,000, more than 32 bits hold.
    const qint64 expected = qint64(sv.f_bavail) * qint64(sv.f_frsize);
#endif
    const qint64 reported = _x18c5AvailableBytes(library);
    // Other writers share the disk; reserved blocks (f_bfree) would be gigabytes off.
    EXPECT_LT(std::abs(reported - expected), GiB);
    EXPECT_GT(_x18c6AvailableSpace(), 0);

    // Another mount stands for another drive: refused before any query. Under Wine Z: is the Linux root.
#ifdef _WIN32
    QTemporaryDir elsewhere(QStringLiteral("Z:/tmp/preflightXXXXXX"));
#else
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/preflightXXXXXX"));
#endif
    // Where the second mount does not exist or cannot be written, the folder is not created and
    // this check is skipped.
    if (elsewhere.isValid()) {
        EXPECT_EQ(failure<FormatError>([&] { _x18c5AvailableBytes(elsewhere.path()); }),
                  QStringLiteral("Only disposable Windows C-volume supported"));
    }
    EXPECT_EQ(failure<FormatError>([&] { _x18c5AvailableBytes(library + QStringLiteral("/none")); }),
              QStringLiteral("Required directory missing or linked"));
    // A negative answer means the query failed, and each function reports that in its own words.
    // The hook stays set until the test ends, so checks that need the real free space have to come
    // before this line.
    FreeSpace unknown(-1);
    EXPECT_EQ(failure<FormatError>([&] { _x18c5AvailableBytes(library); }),
              QStringLiteral("Unable to verify available disk space"));
    EXPECT_EQ(failure<FormatError>([&] { _x18c6AvailableSpace(); }),
              QStringLiteral("Unable to determine import disk capacity"));
}

TEST_F(PreflightTest, GenerationAndExistingBytesCountDatabasePhotographsAndSidecars)
{
    const qint64 db = QFileInfo(library + QStringLiteral("/plants.sqlite")).size();
    // Each photograph holds text as long as "one:a.jpg", 9 bytes, so the two add 18.
    const qint64 photos = 2 * QByteArray("one:a.jpg").size();
    EXPECT_EQ(_x18c5GenerationBytes(library), db + photos);
    genfix::writeFile(library + QStringLiteral("/plants.sqlite-wal"), "12345");
    EXPECT_EQ(_x18c5GenerationBytes(library), db + photos + 5);
    EXPECT_EQ(_x18c6ExistingBytes(library), db + photos + 5);

    // Creating a link can be refused by the system, in which case these checks are skipped.
    if (makeSymbolicLink(library + QStringLiteral("/photos/a.jpg"), library + QStringLiteral("/photos/l.jpg"))) {
        EXPECT_EQ(failure<FormatError>([&] { _x18c6ExistingBytes(library); }),
                  QStringLiteral("Import file missing or linked"));
        EXPECT_EQ(failure<FormatError>([&] { _x18c5GenerationBytes(library); }),
                  QStringLiteral("Required file missing or linked"));
        // The link has to go, or the size checks below would stop at it with the linked-file
        // message.
        QFile::remove(library + QStringLiteral("/photos/l.jpg"));
    }

    // Resizing gives the file a length one byte over the limit without writing that much content.
    QFile big(library + QStringLiteral("/photos/big.jpg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(PhotographLimitBytes + 1));
    big.close();
    EXPECT_EQ(failure<FormatError>([&] { _x18c5GenerationBytes(library); }),
              QStringLiteral("Photograph exceeds storage profile"));
    // The oversized photograph is still in place, yet the database message is expected: the
    // database is checked before the photographs.
    genfix::writeFile(library + QStringLiteral("/plants.sqlite"), "");
    EXPECT_EQ(failure<FormatError>([&] { _x18c5GenerationBytes(library); }),
              QStringLiteral("Database exceeds application storage profile"));
}

TEST_F(PreflightTest, CandidateCapacityNeedsMarkedRootsAndRoom)
{
    const QString output = createMarkedFolder(candidateRole());
    const qint64 bytes = _x18c5GenerationBytes(library);
    // The generation is tiny, so the fixed reserve outweighs a tenth of its size and applies here.
    const qint64 required = bytes * 3 + X18C5DiskBudget::ReserveBytes;
    const auto check = [&](const QString& out, const QString& gen) {
        return failure<FormatError>([&] { _x18c5RequireCandidateCapacity(out, gen); });
    };
    {
        // Each amount of room has its own block, so one hook is cleared before the next is set.
        FreeSpace room(required);
        EXPECT_EQ(check(output, library), NoError);
    }
    {
        FreeSpace room(required - 1);
        EXPECT_EQ(check(output, library), QStringLiteral("Insufficient free space for guarded library operation"));
    }
    const QString preflight = QStringLiteral("Disk preflight requires marked disposable roots");
    const QString plain = temp.path() + QStringLiteral("/Library");
    genfix::writeGeneration(plain, QStringLiteral("two"));
    EXPECT_EQ(check(output, plain), preflight);
    EXPECT_EQ(check(library, library), preflight);
    // A folder inside the marked root does not inherit its mark; the root itself has to be passed.
    EXPECT_EQ(check(output + QStringLiteral("/ZQV_X14_inner"), library), preflight);
    EXPECT_EQ(failure<FormatError>([&] { _x18c5RequireAvailableCapacity(library, bytes); }),
              QStringLiteral("Capacity check requires disposable output root"));
    EXPECT_EQ(failure<FormatError>([&] { _x18c5RequireAvailableCapacity(output, 0); }),
              QStringLiteral("Invalid generation storage budget"));
    EXPECT_EQ(failure<FormatError>(
                  [&] { _x18c5RequireAvailableCapacity(output, X18C5DiskBudget::GenerationProfileBytes + 1); }),
              QStringLiteral("Generation exceeds supported storage profile"));
}

TEST_F(PreflightTest, ImportBudgetsCountTheBackupOfAZipImport)
{
    const qint64 existing = 1000, incoming = 500;
    // Works out to 3 * 1500 + 268435456 = 268439956 bytes.
    const qint64 required = X18C5DiskBudget::requiredBytes(existing, incoming);
    const auto fileImport = [&] {
        return failure<FormatError>([&] { requireFileImportCapacity(existing, incoming); });
    };
    const auto zipImport = [&] { return failure<FormatError>([&] { requireZipImportCapacity(existing, incoming); }); };
    const QString insufficient = QStringLiteral("Insufficient free space for guarded library operation");
    {
        FreeSpace room(required);
        EXPECT_EQ(fileImport(), NoError);
        // A zip import also needs room for a backup of the existing 1000 bytes, 268440956 in all,
        // so the room that just suits a file import is 1000 short.
        EXPECT_EQ(zipImport(), insufficient);
    }
    {
        FreeSpace room(required + existing);
        EXPECT_EQ(zipImport(), NoError);
        EXPECT_EQ(failure<FormatError>([&] { requireZipImportCapacity(0, 1); }),
                  QStringLiteral("Invalid generation storage budget"));
        // The room set above is far below what a generation of this size would need, yet the size
        // limit is what gets reported: the budget is validated before free space is compared.
        EXPECT_EQ(failure<FormatError>([&] { requireZipImportCapacity(X18C5DiskBudget::GenerationProfileBytes, 1); }),
                  QStringLiteral("Generation exceeds supported storage profile"));
    }
}
