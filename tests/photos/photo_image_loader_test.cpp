/*
 * Checks decoding of image files to a bounding size, both directly and through a loader that works
 * in the background. The static decode reads one file and reports failure as a null result. A
 * loader request announces its end with the ready signal and leaves the result in a cache, looked
 * up by key and wanted size. The tests therefore request, wait for the signal and then look at the
 * cache, because an earlier lookup may find nothing.
 */
#include "photos/photo_image_loader.h"
#include "support/sideways_photo.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {
QString writeImage(const QTemporaryDir& dir, const QString& name, const QImage& image, const char* format)
{
    const QString path = dir.filePath(name);
    image.save(path, format);
    return path;
}

QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 90));
    return image;
}
} // namespace

TEST(PhotoImageLoader, DecodesToFitWithoutEnlarging)
{
    QTemporaryDir dir;
    const QString jpeg = writeImage(dir, "big.jpg", gradient(1600, 1200), "JPEG");
    DecodedPhoto big = PhotoImageLoader::decode(jpeg, QSize(400, 400));
    EXPECT_EQ(big.originalSize, QSize(1600, 1200));
    // 1600 × 1200 shrinks by 4 to fit 400 × 400, giving 400 × 300; the 40 × 20 picture below
    // already fits and keeps its size.
    EXPECT_EQ(big.image.size(), QSize(400, 300));

    const QString png = writeImage(dir, "small.png", gradient(40, 20), "PNG");
    DecodedPhoto small = PhotoImageLoader::decode(png, QSize(400, 400));
    EXPECT_EQ(small.image.size(), QSize(40, 20));

    EXPECT_TRUE(PhotoImageLoader::decode(dir.filePath("missing.jpg"), QSize(100, 100)).isNull());
    QFile junk(dir.filePath("junk.jpg"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image at all");
    junk.close();
    EXPECT_TRUE(PhotoImageLoader::decode(junk.fileName(), QSize(100, 100)).isNull());
}

TEST(PhotoImageLoader, APhotographTaggedAsTurnedIsSizedAndShownUpright)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("side.jpg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sideways::jpeg(480, 240));
    file.close();
    // Stored 480 × 240 on its side: upright it is 240 × 480, fitted inside the bounds as it is shown.
    const DecodedPhoto fitted = PhotoImageLoader::decode(file.fileName(), QSize(100, 100));
    EXPECT_EQ(fitted.originalSize, QSize(240, 480));
    // The upright height is the limit: 480 shrinks to 100, so 240 becomes 50.
    EXPECT_EQ(fitted.image.size(), QSize(50, 100));
    EXPECT_TRUE(sideways::redAboveBlue(fitted.image, fitted.image.rect()));
    const DecodedPhoto whole = PhotoImageLoader::decode(file.fileName(), QSize(1000, 1000));
    EXPECT_EQ(whole.image.size(), QSize(240, 480));
    EXPECT_TRUE(sideways::redAboveBlue(whole.image, whole.image.rect()));
}

TEST(PhotoImageLoader, RequestsDecodeInTheBackgroundAndCacheBySize)
{
    QTemporaryDir dir;
    const QString path = writeImage(dir, "p.jpg", gradient(1200, 600), "JPEG");
    PhotoImageLoader loader;
    QSignalSpy ready(&loader, &PhotoImageLoader::ready);
    loader.request("p", path, QSize(300, 300));
    EXPECT_TRUE(loader.isLoading("p"));
    loader.request("p", path, QSize(200, 200)); // served by the running decode
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_EQ(ready.count(), 1);
    ASSERT_NE(loader.cached("p", QSize(300, 300)), nullptr);
    EXPECT_EQ(loader.cached("p", QSize(300, 300))->image.size(), QSize(300, 150));
    // The cached 300 × 150 is too small for 900 × 900 while the file holds more pixels, so this
    // lookup misses; anyCached still gives the smaller picture.
    EXPECT_EQ(loader.cached("p", QSize(900, 900)), nullptr);
    EXPECT_NE(loader.anyCached("p"), nullptr);

    loader.request("p", path, QSize(5000, 5000)); // sharper, capped at the full size
    ASSERT_TRUE(ready.wait(5000));
    // Once the full 1200 × 600 is held, nothing sharper can be decoded, so even a 9000 × 9000
    // lookup hits.
    EXPECT_EQ(loader.cached("p", QSize(9000, 9000))->image.size(), QSize(1200, 600));

    // A failure is cached too: the entry exists but holds a null picture, which tells a failed
    // file from one not decoded yet.
    loader.request("gone", dir.filePath("gone.jpg"), QSize(100, 100));
    ASSERT_TRUE(ready.wait(5000));
    ASSERT_NE(loader.cached("gone", QSize(100, 100)), nullptr);
    EXPECT_TRUE(loader.cached("gone", QSize(100, 100))->isNull());
}

TEST(PhotoImageLoader, KeepsWithinItsMemoryBudget)
{
    QTemporaryDir dir;
    const QString path = writeImage(dir, "p.png", gradient(200, 200), "PNG");
    // 200 × 200 × 4 is 160,000 bytes a picture, so the budget is 320,000 and the third picture
    // forces one out.
    PhotoImageLoader loader(nullptr, 200 * 200 * 4 * 2); // room for two pictures
    QSignalSpy ready(&loader, &PhotoImageLoader::ready);
    for (const char* key : {"a", "b", "c"}) {
        loader.request(key, path, QSize(200, 200));
        // Waiting for each decode fixes the order of arrival, so the oldest, a, is the one that
        // must go.
        ASSERT_TRUE(ready.wait(5000));
    }
    EXPECT_EQ(loader.cached("a", QSize(200, 200)), nullptr);
    EXPECT_NE(loader.cached("b", QSize(200, 200)), nullptr);
    EXPECT_NE(loader.cached("c", QSize(200, 200)), nullptr);
}

// A FIFO, a link or a folder in the photo folder, named like a photograph, decodes to nothing at once: the
// decoder never waits on a FIFO (a thumbnail worker would hang for good) nor follows a link out. Windows
// has no FIFOs in folders, and Wine makes no links.
TEST(PhotoImageLoader, NeverWaitsOnAFifoOrFollowsALink)
{
    QTemporaryDir dir;
    const QString real = dir.path() + "/real.png";
    {
        // The block closes the file, which flushes its bytes before decode reads it.
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngBytes(40, 20));
    }
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/folder.png"));
    QStringList odd = {"folder.png", "missing.png"};
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path() + "/fifo.png").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(real, dir.path() + "/link.png"));
    odd << "fifo.png"
        << "link.png";
#endif
    // A default QSize sets no bounds, so the real picture comes back at its own size. It also
    // shows that the odd names fail for what they are and not because of the call.
    EXPECT_EQ(PhotoImageLoader::decode(real, QSize()).image.size(), QSize(40, 20));
    for (const QString& name : odd) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(PhotoImageLoader::decode(dir.path() + "/" + name, QSize()).image.isNull());
    }
}
