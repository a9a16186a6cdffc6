/*
 * Tests the two checks of ImageAcceptance on images encoded in memory, then cut, padded or given
 * an embedded thumbnail. isComplete has to tell whole files from shortened ones, and those counted
 * as complete must also decode, apart from the bytes that are no supported image.
 */
#include "photos/image_acceptance.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

namespace {

QByteArray encoded(const char* format, bool progressive = false)
{
    // The varying pattern keeps the compressed data sizeable, so a cut at a share of the length
    // removes real picture data. A flat colour would shrink to little more than headers.
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 5) % 256, (y * 3) % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(90);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

// A JPEG whose first segment carries a small picture of its own, end-of-image marker included, as cameras
// store their thumbnails.
QByteArray withThumbnail(const QByteArray& jpeg)
{
    const QByteArray thumbnail = jpegPhoto(16, 16);
    QByteArray app1("\xFF\xE1", 2);
    // A JPEG segment length counts its own two bytes but not the marker, high byte first: a
    // 700-byte thumbnail gives 702, written as 02 BE. The thumbnail must stay within 65533 bytes
    // to fit. The segment goes in right after the two-byte start marker.
    const int length = int(thumbnail.size()) + 2;
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(thumbnail);
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

TEST(ImageAcceptance, AFileCutShortIsIncompleteWhateverItsType)
{
    const QByteArray jpeg = encoded("JPEG");
    const QByteArray progressive = encoded("JPEG", true);
    const QByteArray png = encoded("PNG");
    const QByteArray webp = encoded("WEBP");
    // The small cuts matter: one byte off a JPEG splits its end marker, and 12 bytes are exactly
    // the PNG IEND chunk (length, type and checksum, no data). Bytes of an unrecognised type count
    // as complete.
    const struct {
        const char* name;
        QByteArray bytes;
        bool complete;
    } cases[] = {
        {"JPEG", jpeg, true},
        {"JPEG padded after its end", jpeg + QByteArray(300, '\0'), true},
        {"JPEG cut at 60 %", jpeg.left(jpeg.size() * 6 / 10), false},
        {"JPEG without its last byte", jpeg.chopped(1), false},
        {"progressive JPEG", progressive, true},
        {"progressive JPEG cut at 60 %", progressive.left(progressive.size() * 6 / 10), false},
        {"JPEG with a thumbnail", withThumbnail(jpeg), true},
        {"JPEG with a thumbnail, cut", withThumbnail(jpeg).left(withThumbnail(jpeg).size() * 6 / 10), false},
        {"PNG", png, true},
        {"PNG without IEND", png.chopped(12), false},
        {"PNG cut in its data", png.left(png.size() / 2), false},
        {"WebP", webp, true},
        {"WebP cut", webp.left(webp.size() - 10), false},
        {"other bytes", QByteArray("GIF89a not judged here"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageAcceptance::isComplete(c.bytes), c.complete) << c.name;
        // Wrapping the name in QByteArray compares text; two plain character pointers would
        // compare addresses.
        if (c.complete && QByteArray(c.name) != "other bytes") {
            EXPECT_TRUE(ImageAcceptance::decodes(c.bytes, 12000)) << c.name;
        }
    }
    EXPECT_FALSE(ImageAcceptance::decodes(jpeg, 300)); // wider than the side limit
    EXPECT_FALSE(ImageAcceptance::decodes("GIF89a not an image", 12000));
}

} // namespace
