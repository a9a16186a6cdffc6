// The digest cache of an import job: an unchanged file is answered without reading it, and any change
// to a file (same size, modification time put back, change time only, a same-tick write, another file
// moved to the same path) is read again, so results always equal the uncached ones.
#include "generation_fixtures.h"

#include "core/errors.h"
#include "core/hashing.h"
#include "core/platform_file_system.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using namespace Generation;
using genfix::writeFile;

namespace {

Platform::FileStamp stampOf(const QString& path)
{
    Platform::Reader reader;
    Platform::FileStamp stamp;
    if (reader.open(native(path), Platform::inspect(native(path))) != Platform::Reader::Open::Ok ||
        !reader.stamp(stamp))
        throw std::runtime_error("cannot stamp a file");
    return stamp;
}

// Waits (bounded) until the file's times are older than the file-time clock, as they are for any
// file written a moment before an import reads it; until then no digest of it may be kept.
void settle(const QString& path)
{
    for (int i = 0; i < 400; ++i) {
        const Platform::FileStamp s = stampOf(path);
        if (DigestCache::settled(s, Platform::stampClockNow()))
            return;
        QThread::msleep(5);
    }
    throw std::runtime_error("file times never settled");
}

class DigestCacheTest : public ::testing::Test {
protected:
    genfix::TempFolder temp;
    QString gen = temp.path() + QStringLiteral("/ZQV_X12_gen");
    std::shared_ptr<DigestCache> cache = std::make_shared<DigestCache>();
    void SetUp() override
    {
        genfix::writeGeneration(gen, QStringLiteral("one"), {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
        writeFile(gen + QStringLiteral("/photos/c.jpg"), QByteArray(2 * 1048576 + 5, 'c'));
        for (const char* name : {"plants.sqlite", "photos/a.jpg", "photos/b.jpg", "photos/c.jpg"})
            settle(gen + u'/' + QLatin1String(name));
    }
    // Bytes read to hash while `f` runs.
    template <typename F> qint64 bytesHashedBy(F&& f)
    {
        const qint64 before = hashedFileBytes();
        f();
        return hashedFileBytes() - before;
    }
    GenerationInventory cachedInventory()
    {
        const DigestCacheScope scope(cache);
        return _x14Generation(gen);
    }
};

void expectSameInventory(const GenerationInventory& a, const GenerationInventory& b)
{
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_EQ(a.toJson(), b.toJson());
}

TEST_F(DigestCacheTest, AnUnchangedGenerationIsNotReadAgainAndGivesTheUncachedInventory)
{
    const GenerationInventory uncached = _x14Generation(gen);
    const qint64 generationBytes = uncached.records[0].bytes + uncached.photographBytes;
    GenerationInventory first, second;
    EXPECT_EQ(bytesHashedBy([&] { first = cachedInventory(); }), generationBytes);
    EXPECT_EQ(cache->size(), 4u);
    EXPECT_EQ(bytesHashedBy([&] { second = cachedInventory(); }), 0);
    expectSameInventory(first, uncached);
    expectSameInventory(second, uncached);
    // Without a scope nothing is served from a cache.
    EXPECT_EQ(bytesHashedBy([&] { _x14Generation(gen); }), generationBytes);

    // A copy's sources are answered from the cache; the copy is still read back from the drive and
    // its digest kept once settled, so fingerprinting the copy reads nothing more.
    const QString to = temp.path() + QStringLiteral("/ZQV_X12_copy");
    {
        const DigestCacheScope scope(cache);
        EXPECT_EQ(bytesHashedBy([&] { _x17dCopy(gen, to, uncached.fingerprint); }), generationBytes);
    }
    for (const GenerationRecord& r : uncached.records)
        settle(to + u'/' + r.path);
    const DigestCacheScope scope(cache);
    EXPECT_EQ(_x17dFingerprint(to), uncached.fingerprint);
    EXPECT_EQ(bytesHashedBy([&] { EXPECT_EQ(_x17dFingerprint(to), uncached.fingerprint); }), 0);
}

TEST_F(DigestCacheTest, EveryKindOfChangeIsReadAgain)
{
    const QString photo = gen + QStringLiteral("/photos/c.jpg");
    const QByteArray original(2 * 1048576 + 5, 'c');
    QByteArray changed = original;
    changed[1048576] = 'X';
    const struct {
        const char* what;
        std::function<void()> change;
        QByteArray content;
    } cases[] = {
        {"content rewritten in place, same size, modification time put back",
         [&] { genfix::rewriteKeepingTimes(photo, changed); }, changed},
#ifndef _WIN32 // the change time (ctime) of a mode change is POSIX's
        {"only the change time moved (permissions)",
         [&] { QFile::setPermissions(photo, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup); }, original},
#endif
        {"another file of the same size and times moved to the path",
         [&] {
             const QString other = photo + QStringLiteral(".new");
             writeFile(other, changed);
#ifdef _WIN32
             const std::wstring from = QDir::toNativeSeparators(other).toStdWString();
             const std::wstring to = QDir::toNativeSeparators(photo).toStdWString();
             const auto open = [](const std::wstring& path, DWORD access) {
                 return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             };
             FILETIME created, accessed, written;
             const HANDLE seen = open(to, FILE_READ_ATTRIBUTES);
             ASSERT_TRUE(GetFileTime(seen, &created, &accessed, &written));
             CloseHandle(seen);
             const HANDLE made = open(from, FILE_WRITE_ATTRIBUTES);
             ASSERT_TRUE(SetFileTime(made, &created, &accessed, &written));
             CloseHandle(made);
             ASSERT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
#else
             struct stat st;
             ::stat(QFile::encodeName(photo).constData(), &st);
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0);
             ::rename(QFile::encodeName(other).constData(), QFile::encodeName(photo).constData());
#endif
         },
         changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(photo, original);
        settle(photo);
        EXPECT_EQ(cachedInventory().records[3].sha256, sha256Hex(original));
        EXPECT_EQ(bytesHashedBy([&] { cachedInventory(); }), 0);
        c.change();
        qint64 read = 0;
        GenerationInventory after;
        read = bytesHashedBy([&] { after = cachedInventory(); });
        EXPECT_EQ(read, original.size());
        EXPECT_EQ(after.records[3].sha256, sha256Hex(c.content));
        expectSameInventory(after, _x14Generation(gen));
    }
}

TEST_F(DigestCacheTest, ADigestIsKeptOnlyForAStampOlderThanTheReadAndUnchangedByIt)
{
    Platform::FileStamp stamp;
    stamp.device = 1;
    stamp.inode = 2;
    stamp.size = 3;
    stamp.modified = 5 * Platform::StampTicksPerSecond + 100;
    stamp.changed = 5 * Platform::StampTicksPerSecond + 200;
    const QString digest = sha256Hex("x");
    // A write in the same clock tick as the read began carries that tick's time: never kept.
    EXPECT_FALSE(cache->store(stamp, stamp, stamp.changed, digest));
    EXPECT_FALSE(cache->store(stamp, stamp, stamp.modified, digest));
    Platform::FileStamp moved = stamp;
    moved.changed += 1;
    EXPECT_FALSE(cache->store(stamp, moved, stamp.changed + 10, digest)); // changed while read
    EXPECT_FALSE(cache->find(stamp));
    EXPECT_TRUE(cache->store(stamp, stamp, stamp.changed + 1, digest));
    EXPECT_EQ(cache->find(stamp), digest);
    EXPECT_FALSE(cache->find(moved));
    // Whole-second times mark a file system that keeps seconds (or two): the file must be older than
    // the second before the one reading began in.
    Platform::FileStamp coarse = stamp;
    coarse.modified = coarse.changed = 5 * Platform::StampTicksPerSecond;
    EXPECT_FALSE(DigestCache::settled(coarse, 6 * Platform::StampTicksPerSecond + 900));
    EXPECT_TRUE(DigestCache::settled(coarse, 7 * Platform::StampTicksPerSecond + 1));

    // A real file hashed in the tick it was written is read again the next time.
    const QString fresh = gen + QStringLiteral("/photos/fresh.jpg");
    const DigestCacheScope scope(cache);
    for (int attempt = 0; attempt < 50; ++attempt) {
        writeFile(fresh, QByteArray(4096, char('a' + attempt % 26)));
        const HashResult hash = hashFile(fresh, Platform::inspect(native(fresh)));
        if (DigestCache::settled(stampOf(fresh), Platform::stampClockNow()))
            continue; // the clock moved on between the write and the read: not the case under test
        EXPECT_EQ(hash.sha256, sha256Hex(QByteArray(4096, char('a' + attempt % 26))));
        EXPECT_FALSE(cache->find(stampOf(fresh)));
        return;
    }
    GTEST_SKIP() << "no write and read fell into one clock tick";
}

TEST_F(DigestCacheTest, ASourceChangedWhileCopiedFromTheCacheIsRefused)
{
    const GenerationInventory inventory = cachedInventory();
    const QString photo = gen + QStringLiteral("/photos/c.jpg");
    bool writerAdmitted = false;
    setChunkObserverForTesting([&](const QString& path, qint64 bytes) {
        if (path == photo && bytes == 1048576) {
            QFile f(path);
            writerAdmitted = f.open(QIODevice::ReadWrite);
            f.seek(2 * 1048576);
            f.write("X");
        }
    });
    const DigestCacheScope scope(cache);
    const QString message = failure<FormatError>(
        [&] { _x17dCopy(gen, temp.path() + QStringLiteral("/ZQV_X12_copy"), inventory.fingerprint); });
    setChunkObserverForTesting({});
    EXPECT_TRUE(writerAdmitted) << "a reader shares the file with writers, as other programs expect";
    EXPECT_EQ(message, QStringLiteral("Application generation changed during copy"));
}

} // namespace
