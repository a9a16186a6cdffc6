#include "core/file_ops.h"
#include "photos/library_photo_reduction.h"
#include "photos/photo_intake.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QByteArray noisy(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 seed = 99;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (x % 16 == 0) // noise in stripes: costly enough to compress, quick to make
                seed = seed * 1664525u + 1013904223u;
            line[x] = qRgb(int(seed >> 24), (x + y) & 0xFF, int((seed >> 8) & 0xFF));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// A library holding photographs stored as they came, before adding reduced them.
struct Fixture {
    TempLibrary lib;
    Plant plant;
    QHash<QString, QByteArray> original; // photo id → bytes as first stored
    QString small;

    Fixture()
    {
        PlantStorage& s = lib.storage();
        plant = makePlant(s, QStringLiteral("Acer rubrum"));
        s.save(plant, QStringLiteral("create"));
        static const QByteArray jpeg = noisy(2800, 2100, "jpeg");
        static const QByteArray png = noisy(2700, 1800, "png");
        add(jpeg, QStringLiteral("jpg"));
        add(png, QStringLiteral("png"));
        small = add(jpegPhoto(400, 300), QStringLiteral("jpg"));
    }
    QString add(const QByteArray& bytes, const QString& extension)
    {
        const Photo p = lib.storage().addPhoto(plant, QStringLiteral("leaf"), bytes, extension, QStringLiteral("Own"));
        original.insert(p.id, bytes);
        return p.id;
    }

    // Every record names a file that is there and is either the photograph as first stored or its reduced
    // form; no file of a photograph is left that its record does not name; the database is sound.
    void expectWhole(bool allReduced)
    {
        PlantStorage& s = lib.storage();
        const QList<Photo> photos = s.everyPhoto();
        ASSERT_EQ(photos.size(), 3);
        QSet<QString> named;
        for (const Photo& p : photos) {
            named.insert(p.fileName);
            const QByteArray bytes = readAll(s.photoFile(p));
            ASSERT_FALSE(bytes.isEmpty()) << p.fileName.toStdString();
            const bool unchanged = bytes == original.value(p.id);
            QImageReader reader(s.photoFile(p));
            const QSize size = reader.size();
            if (!unchanged) {
                EXPECT_EQ(qMax(size.width(), size.height()), PhotoIntake::MaxLongSide) << p.fileName.toStdString();
                EXPECT_TRUE(p.fileName.endsWith(".jpg"));
            }
            if (allReduced && p.id != small) {
                EXPECT_FALSE(unchanged) << p.fileName.toStdString();
            }
            if (p.id == small) {
                EXPECT_TRUE(unchanged);
            }
        }
        LibraryPhotoReduction::sweepReplaced(s);
        for (const QString& name : QDir(s.photoDir()).entryList(QDir::Files))
            EXPECT_TRUE(named.contains(name)) << "left behind: " << name.toStdString();
        auto check = s.db().prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");
    }
};

TEST(LibraryPhotoReduction, ReducesWhatIsOverTheLimitsAndSaysWhatItWouldSave)
{
    Fixture f;
    PlantStorage& s = f.lib.storage();
    const LibraryPhotoReduction::Survey survey = LibraryPhotoReduction::survey(s);
    ASSERT_EQ(survey.candidates.size(), 2);
    EXPECT_GT(survey.bytes, survey.estimatedBytes);
    std::atomic<bool> cancel{false};
    QList<int> progress;
    const LibraryPhotoReduction::Outcome outcome = LibraryPhotoReduction::reduce(
        s, survey.candidates, cancel, [&](int done, int) { progress.append(done); }, 2);
    EXPECT_EQ(outcome.reduced, 2);
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join("; ").toStdString();
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(progress.size(), 2);
    EXPECT_LT(outcome.bytesAfter, outcome.bytesBefore);
    f.expectWhole(true);
    EXPECT_TRUE(LibraryPhotoReduction::survey(s).candidates.isEmpty());
    auto audit = s.db().prepare("SELECT COUNT(*) FROM audit WHERE event = 'photo-reduce:leaf'");
    ASSERT_TRUE(audit.step());
    EXPECT_EQ(audit.int64(0), 2);
}

TEST(LibraryPhotoReduction, ACancelBeforeTheFirstPhotographChangesNothing)
{
    Fixture f;
    std::atomic<bool> cancel{true};
    const auto outcome = LibraryPhotoReduction::reduce(
        f.lib.storage(), LibraryPhotoReduction::survey(f.lib.storage()).candidates, cancel);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.reduced, 0);
    f.expectWhole(false);
    for (const Photo& p : f.lib.storage().everyPhoto())
        EXPECT_EQ(readAll(f.lib.storage().photoFile(p)), f.original.value(p.id));
}

// Every counted write, flush, rename and remove failed in turn, once and for good: the library stays whole,
// and a later run without faults finishes the work.
TEST(LibraryPhotoReduction, AFailureAtAnyStepLeavesEveryPhotographWhole)
{
    for (const bool persistent : {false, true}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE((persistent ? "persistent fault at " : "fault at ") + std::to_string(n));
            Fixture f;
            const auto candidates = LibraryPhotoReduction::survey(f.lib.storage()).candidates;
            std::atomic<bool> cancel{false};
            FileOps::armFault(n, persistent);
            try {
                LibraryPhotoReduction::reduce(f.lib.storage(), candidates, cancel, {}, 1);
            } catch (const std::exception&) {
                // A failed sweep may raise; the check below is what counts.
            }
            const bool hit = FileOps::faultWasHit();
            FileOps::disarmFault();
            f.expectWhole(false);
            if (!hit)
                break;
            const auto outcome = LibraryPhotoReduction::reduce(
                f.lib.storage(), LibraryPhotoReduction::survey(f.lib.storage()).candidates, cancel, {}, 1);
            EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join("; ").toStdString();
            f.expectWhole(true);
            ASSERT_LT(n, 200);
        }
    }
}

// The program ended after each photograph, and the two states a program ended inside a replacement leaves:
// the new file written but not yet named, and the record changed but the old file not yet removed.
TEST(LibraryPhotoReduction, AProgramEndedAtAnyPointLeavesEveryPhotographWhole)
{
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE("ended after photograph " + std::to_string(k));
        Fixture f;
        f.lib.reopen();
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REDUCTION_CRASH_AT"), QString::number(k));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_REDUCTION_CRASH_HELPER), {f.lib.root()});
        ASSERT_TRUE(helper.waitForFinished(120000));
        EXPECT_EQ(helper.exitCode(), 3) << helper.readAllStandardError().toStdString();
        f.expectWhole(false);
        std::atomic<bool> cancel{false};
        LibraryPhotoReduction::reduce(f.lib.storage(), LibraryPhotoReduction::survey(f.lib.storage()).candidates,
                                      cancel, {}, 1);
        f.expectWhole(true);
    }
    Fixture f;
    PlantStorage& s = f.lib.storage();
    Photo png;
    for (const Photo& p : s.everyPhoto())
        if (p.fileName.endsWith(".png"))
            png = p;
    ASSERT_FALSE(png.id.isEmpty());
    // Written, not yet named: the record still names the PNG, which is whole; the new file goes at the sweep.
    Photo renamed = png;
    renamed.fileName = png.id + QStringLiteral(".jpg");
    FileOps::writeAtomic(s.photoFile(renamed), jpegPhoto(2560, 1706));
    EXPECT_EQ(LibraryPhotoReduction::survey(s).candidates.size(), 2);
    f.expectWhole(false);
    EXPECT_FALSE(QFileInfo::exists(s.photoFile(renamed)));
    // Named, old file still there: the record names the new file; the old one goes at the sweep.
    FileOps::writeAtomic(s.photoFile(renamed), jpegPhoto(2560, 1706));
    s.db().prepare("UPDATE photos SET file_name = ? WHERE id = ?").bind(1, renamed.fileName).bind(2, png.id).run();
    f.original.insert(png.id, jpegPhoto(2560, 1706));
    f.expectWhole(false);
    EXPECT_FALSE(QFileInfo::exists(s.photoFile(png)));
}

} // namespace
