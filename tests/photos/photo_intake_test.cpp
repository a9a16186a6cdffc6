/*
 * Checks what becomes of a photograph's bytes on their way into a library. Test pictures are
 * painted with a red top-left quarter, encoded, and given an EXIF block or text where a case needs
 * it; the intake then prepares them, and the stored bytes are read back to compare type, size,
 * metadata and the red corner's place. Further tests cover refusals, the stored setting for
 * reduction, HEIC conversion, quality estimates and the size text. The helpers build the input in
 * memory, so no sample files are needed.
 */
#include "core/errors.h"
#include "photos/heif_decoder.h"
#include "photos/photo_intake.h"
#include "photos/photo_metadata.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>
#include <cstring>
#ifdef SORRELANE_HAVE_HEIF
#include <libheif/heif.h>
#endif
#include <functional>
#include <gtest/gtest.h>

namespace {

// The place and the device a phone writes, as a big-endian EXIF block: Make, Model, Orientation and a GPS
// directory with a latitude.
QByteArray exifSegment(quint16 orientation)
{
    // Offsets count from this header's first byte. The first directory starts at 8 and takes 2 + 4
    // × 12 + 4 bytes, ending at 62, where Make goes; 16 bytes later comes Model at 78, and 8 later
    // the GPS directory at 86. That one takes 2 + 2 × 12 + 4 bytes, so its latitude lies at 116.
    // Adding an entry or changing a text's length moves the offsets after it.
    QByteArray t("MM\0*\0\0\0\x08", 8);
    auto u16 = [&t](quint16 v) { t.append(char(v >> 8)).append(char(v & 0xFF)); };
    auto u32 = [&t](quint32 v) {
        for (int s = 24; s >= 0; s -= 8)
            t.append(char((v >> s) & 0xFF));
    };
    auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value, bool shortValue = false) {
        u16(tag);
        u16(type);
        u32(count);
        // A 16-bit value sits in the first half of the four-byte value field in big-endian order,
        // so zeros follow it; written as 32 bits, orientation 6 would read as 0.
        if (shortValue) {
            u16(quint16(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    u16(4);
    entry(0x010F, 2, 16, 62);               // Make
    entry(0x0110, 2, 8, 78);                // Model
    entry(0x0112, 3, 1, orientation, true); // Orientation
    entry(0x8825, 4, 1, 86);                // GPS directory
    u32(0);
    t.append("TestMaker Phone\0", 16);
    t.append("Model X\0", 8);
    u16(2);
    entry(0x0001, 2, 2, 0x4E000000); // GPSLatitudeRef "N"
    entry(0x0002, 5, 3, 116);        // GPSLatitude
    u32(0);
    for (quint32 v : {35u, 1u, 46u, 1u, 1234u, 100u})
        u32(v);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + t;
    QByteArray segment("\xFF\xE1", 2);
    // A segment's length includes its own two bytes but not the marker: 6 + 140 bytes of payload
    // give 148.
    const int length = int(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    return segment;
}

// A picture whose top-left quarter is red, so a turn shows where that corner went; `noise` makes it costly
// to compress, as a photograph is.
QImage picture(int width, int height, bool alpha = false, bool noise = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? qRgba(40, 120, 60, 128) : qRgb(40, 120, 60));
    if (noise) {
        // A fixed seed makes the same noise on each run, so whether a picture is over the size
        // limit does not vary; the unsigned arithmetic wraps, which is well defined.
        quint32 seed = 12345;
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The shift by 25 leaves seven bits, so red stays at or below 127 and noise cannot
                // pass for the red corner, which reddish accepts above 180.
                line[x] = qRgba(int(seed >> 25), int((seed >> 16) & 0xFF), int((seed >> 8) & 0xFF), alpha ? 128 : 255);
            }
        }
    }
    // Painted last so that the noise cannot cover the corner; the opaque red also replaces the
    // half-transparent fill there.
    QPainter p(&image);
    p.fillRect(QRect(0, 0, width / 2, height / 2), QColor(230, 20, 20));
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

QByteArray withExif(const QByteArray& jpeg, quint16 orientation)
{
    // The EXIF segment goes straight after the two-byte start marker, ahead of the encoder's own
    // segments.
    return jpeg.left(2) + exifSegment(orientation) + jpeg.mid(2);
}

QByteArray pngWithText(const QImage& image)
{
    QImage tagged = image;
    tagged.setText(QStringLiteral("Author"), QStringLiteral("TestMaker Phone"));
    return encoded(tagged, "png");
}

// The markers of a JPEG's segments, up to its first scan.
QList<int> jpegMarkers(const QByteArray& b)
{
    QList<int> out;
    // Starts past the two-byte start marker. Each step adds 2 for the marker to the stored length,
    // so the EXIF segment above, with length 148, advances 150 bytes. The walk ends at the scan,
    // because the compressed data after it has no such lengths.
    qsizetype i = 2;
    while (i + 4 <= b.size() && quint8(b[i]) == 0xFF) {
        const int marker = quint8(b[i + 1]);
        out.append(marker);
        if (marker == 0xDA)
            break;
        i += 2 + ((qsizetype(quint8(b[i + 2])) << 8) | quint8(b[i + 3]));
    }
    return out;
}

struct Stored {
    QByteArray bytes;
    QByteArray format;
    QSize size;
    bool turned = false;
    QColor topLeft, topRight;
};

// Reads the picture as it is stored: the reader does not apply an orientation by default, so size
// and colours ignore any tag left behind, and turned reports such a tag. If decoding fails, the
// colours stay invalid and do not count as reddish.
Stored readBack(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    Stored s{bytes, reader.format(), reader.size(), reader.transformation() != QImageIOHandler::TransformationNone, {},
             {}};
    const QImage image = reader.read();
    if (!image.isNull()) {
        // An eighth in from the edges is well away from the red quarter's border, where lossy
        // compression blurs colours.
        s.topLeft = image.pixelColor(image.width() / 8, image.height() / 8);
        s.topRight = image.pixelColor(image.width() * 7 / 8, image.height() / 8);
    }
    return s;
}

bool reddish(const QColor& c)
{
    return c.red() > 180 && c.green() < 80;
}

// One case of the table. make builds the input when the test runs, not when the table is set up,
// so costly encoding is done case by case.
struct IntakeRow {
    const char* name;
    std::function<QByteArray()> make;
    QString extension;
    bool reduce;
    // Expected: stored type, size, whether the stored bytes are the original's (metadata removed) unchanged,
    // and whether the red corner is at the top right (a 90° turn).
    QString storedExtension;
    QSize size;
    bool losslessCopy;
    bool turnedRight;
};

std::ostream& operator<<(std::ostream& os, const IntakeRow& row)
{
    return os << row.name;
}

class PhotoIntakeTable : public ::testing::TestWithParam<IntakeRow> {};

// 4000 × 3000 with orientation 6 (turn 90° clockwise) and a GPS directory, as a phone writes it.
const QByteArray& phonePhoto()
{
    // Encoded once and shared, because a 12-megapixel picture is slow to make and several tests
    // use it.
    static const QByteArray bytes = withExif(encoded(picture(4000, 3000), "jpeg", 92), 6);
    return bytes;
}

TEST_P(PhotoIntakeTable, StoredBytesAreUprightCleanAndWithinTheSize)
{
    const IntakeRow& row = GetParam();
    const QByteArray original = row.make();
    const PhotoIntake::Prepared prepared = PhotoIntake::prepare(original, row.extension, row.reduce);
    const Stored s = readBack(prepared.bytes);
    EXPECT_EQ(prepared.extension, row.storedExtension);
    EXPECT_EQ(s.size, row.size);
    EXPECT_FALSE(s.turned) << "an orientation tag is left";
    EXPECT_FALSE(prepared.bytes.contains("TestMaker")) << "device data is left";
    EXPECT_FALSE(prepared.bytes.contains("Exif")) << "an EXIF block is left";
    if (row.storedExtension == "jpg" || row.storedExtension == "jpeg") {
        EXPECT_FALSE(jpegMarkers(prepared.bytes).contains(0xE1));
    }
    if (row.losslessCopy) {
        // Dropping metadata must not recompress the picture, so the result has to equal the
        // stripped original byte for byte.
        EXPECT_EQ(prepared.bytes, PhotoMetadata::stripped(original));
    } else {
        EXPECT_NE(prepared.bytes, original);
    }
    // Orientation 6 takes the stored top-left corner to the top right, so a turned row looks for
    // red there and checks that the other side lacks it.
    EXPECT_TRUE(reddish(row.turnedRight ? s.topRight : s.topLeft)) << "the picture is not upright";
    EXPECT_FALSE(reddish(row.turnedRight ? s.topLeft : s.topRight));
    if (row.reduce) {
        // A reduced result may exceed the limit, but then it must not be larger than what came in.
        EXPECT_LE(prepared.bytes.size(), qMax<qsizetype>(PhotoIntake::MaxKeptBytes, original.size()));
    }
}

// Expected sizes with reduction on have a longest side of at most 2560. The phone photograph, 3000
// × 4000 when upright, becomes 1920 × 2560, as 3000 × 2560 / 4000 is 1920; for 3000 × 2000 the
// height comes to 1706.67, cut down to 1706. The two heavy JPEGs have the same pixels and differ
// in quality: 100 is encoded again, 90 is kept. Row names become test names, so each must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Intake, PhotoIntakeTable,
    ::testing::Values(
        IntakeRow{
            "PhonePhotoTurnedWithGps", [] { return phonePhoto(); }, "JPG", true, "jpg", {1920, 2560}, false, true},
        IntakeRow{"PhonePhotoKeptAtFullSizeButUpright",
                  [] { return phonePhoto(); },
                  "jpeg",
                  false,
                  "jpeg",
                  {3000, 4000},
                  false,
                  true},
        IntakeRow{"SmallJpegWithGpsLosesOnlyItsMetadata",
                  [] { return withExif(encoded(picture(800, 600), "jpeg"), 1); },
                  "jpg",
                  true,
                  "jpg",
                  {800, 600},
                  true,
                  false},
        IntakeRow{"SmallJpegTurnedIsReencodedUpright",
                  [] { return withExif(encoded(picture(800, 600), "jpeg"), 6); },
                  "jpg",
                  true,
                  "jpg",
                  {600, 800},
                  false,
                  true},
        IntakeRow{"HeavyJpegWithinTheSideIsReencoded",
                  [] { return encoded(picture(2000, 1500, false, true), "jpeg", 100); },
                  "jpg",
                  true,
                  "jpg",
                  {2000, 1500},
                  false,
                  false},
        IntakeRow{"HeavyJpegAlreadyAtTheReducedQualityIsKept",
                  [] { return encoded(picture(2000, 1500, false, true), "jpeg", 90); },
                  "jpg",
                  true,
                  "jpg",
                  {2000, 1500},
                  true,
                  false},
        IntakeRow{"LargeTransparentPngStaysPng",
                  [] { return pngWithText(picture(3000, 2000, true)); },
                  "png",
                  true,
                  "png",
                  {2560, 1706},
                  false,
                  false},
        IntakeRow{"SmallTransparentPngLosesItsText",
                  [] { return pngWithText(picture(300, 200, true)); },
                  "png",
                  true,
                  "png",
                  {300, 200},
                  true,
                  false},
        IntakeRow{"LargeOpaquePngBecomesJpeg",
                  [] { return encoded(picture(3000, 2000, false, true), "png"); },
                  "png",
                  true,
                  "jpg",
                  {2560, 1706},
                  false,
                  false},
        IntakeRow{"LargeOpaquePngKeptWhenOriginalsAreKept",
                  [] { return encoded(picture(3000, 2000, false, true), "png"); },
                  "png",
                  false,
                  "png",
                  {3000, 2000},
                  true,
                  false},
        IntakeRow{"LargeWebpBecomesJpeg",
                  [] { return encoded(picture(3000, 2000), "webp"); },
                  "webp",
                  true,
                  "jpg",
                  {2560, 1706},
                  false,
                  false},
        IntakeRow{"SmallWebpIsKept",
                  [] { return encoded(picture(640, 480), "webp"); },
                  "webp",
                  true,
                  "webp",
                  {640, 480},
                  true,
                  false},
        IntakeRow{"PngUnderAJpegNameIsStoredAsPng",
                  [] { return encoded(picture(64, 48), "png"); },
                  "jpg",
                  true,
                  "png",
                  {64, 48},
                  true,
                  false}),
    [](const ::testing::TestParamInfo<IntakeRow>& row) { return std::string(row.param.name); });

TEST(PhotoIntake, WhatIsNoPhotographIsRefusedWithASentence)
{
    // Enough of a HEIC header to be recognised, with no picture behind it, so a build with a
    // decoder fails on reading and a build without one refuses the format.
    const QByteArray heic = QByteArray("\0\0\0\x18", 4) + "ftypheic" + QByteArray(64, '\0');
    const struct {
        const char* name;
        QByteArray bytes;
        QString message;
    } cases[] = {
        {"text under an image name", "this is not a picture at all",
         "The file is not a JPG, PNG or WebP image that can be read."},
        {"HEIC", heic,
         HeifDecoder::available() ? QStringLiteral("The HEIC photograph could not be read. Export it as JPEG first (on "
                                                   "the iPhone: Settings › Camera › Formats › Most Compatible, or "
                                                   "share the photo as JPEG).")
                                  : PhotoIntake::heicRefusal()},
        {"GIF", QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 13), "Use JPG, PNG or WebP images."},
        {"JPEG cut short", phonePhoto().left(phonePhoto().size() / 2),
         "The image file is incomplete; it may have been cut short while copying or downloading."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is passed as jpg, so the message has to come from the bytes and not from the
        // extension.
        const QString text = failure<StateError>([&] { PhotoIntake::prepare(c.bytes, QStringLiteral("jpg"), true); });
        EXPECT_EQ(text, c.message);
    }
    EXPECT_TRUE(PhotoIntake::heicRefusal().contains("Most Compatible"));
}

TEST(PhotoIntake, TheLibrarysSettingDecidesAndTheRecordKeepsCreditAndSource)
{
    TempLibrary lib;
    PlantStorage& storage = lib.storage();
    Plant plant = makePlant(storage, QStringLiteral("Acer rubrum"));
    storage.save(plant, QStringLiteral("create"));
    EXPECT_TRUE(PhotoIntake::reduceSetting(storage)); // on by default

    const PhotoIntake::Added reduced =
        PhotoIntake::addPhoto(storage, plant, QStringLiteral("leaf"), phonePhoto(), QStringLiteral("jpg"),
                              QStringLiteral("Own photo"), QStringLiteral("Garden"));
    EXPECT_EQ(reduced.originalBytes, phonePhoto().size());
    const QByteArray onDisk = readAll(storage.photoFile(reduced.photo));
    EXPECT_EQ(reduced.storedBytes, onDisk.size());
    EXPECT_EQ(readBack(onDisk).size, QSize(1920, 2560));
    EXPECT_FALSE(onDisk.contains("TestMaker"));

    // Reopening shows that the setting is kept in the library and not just in memory.
    PhotoIntake::putReduceSetting(storage, false);
    lib.reopen();
    PlantStorage& again = lib.storage();
    EXPECT_FALSE(PhotoIntake::reduceSetting(again));
    const PhotoIntake::Added kept = PhotoIntake::addPhoto(again, plant, QStringLiteral("leaf"), phonePhoto(),
                                                          QStringLiteral("jpg"), QStringLiteral("Own photo"));
    EXPECT_EQ(readBack(readAll(again.photoFile(kept.photo))).size, QSize(3000, 4000));
    bool found = false;
    for (const Photo& p : again.photos(plant.id)) {
        if (p.id == reduced.photo.id) {
            found = true;
            EXPECT_EQ(p.credit, "Own photo");
            EXPECT_EQ(p.source, "Garden");
            EXPECT_TRUE(p.fileName.endsWith(".jpg"));
        }
    }
    // Without this check the loop would pass when the photograph is not listed at all.
    EXPECT_TRUE(found);
    // Without a decoder the heic extension alone is refused, even though these bytes are a
    // readable JPEG.
    if (!HeifDecoder::available()) {
        EXPECT_EQ(failure<StateError>([&] {
                      PhotoIntake::addPhoto(again, plant, QStringLiteral("leaf"), phonePhoto(), QStringLiteral("heic"),
                                            QStringLiteral("x"));
                  }),
                  PhotoIntake::heicRefusal());
    }
}

#ifdef SORRELANE_HAVE_HEIF
// A HEIC photograph as an iPhone saves it, encoded here with libheif's HEVC encoder.
QByteArray heicPhoto(const QImage& picture)
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 85);
    heif_image* image = nullptr;
    heif_image_create(picture.width(), picture.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, picture.width(), picture.height(), 8);
    int stride = 0;
    // The stride may exceed three bytes per pixel times the width, and QImage pads its rows in its
    // own way, so rows are copied one at a time.
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, nullptr, nullptr).code, heif_error_Ok);
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // libheif hands over the encoded data through a C callback, so the lambda captures nothing and
    // receives the byte array through its last argument, which heif_context_write passes on.
    writer.write = [](heif_context*, const void* data, size_t size, void* target) {
        static_cast<QByteArray*>(target)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    EXPECT_EQ(heif_context_write(context, &writer, &out).code, heif_error_Ok);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

TEST(PhotoIntake, HeicIsConvertedToAnUprightJpeg)
{
    const QByteArray heic = heicPhoto(picture(2800, 1800));
    ASSERT_TRUE(PhotoIntake::isHeic(heic));
    EXPECT_TRUE(PhotoIntake::acceptsExtension(QStringLiteral("HEIC")));
    // HEIC becomes JPEG whatever the setting, which shows here in the size: 1800 × 2560 / 2800 is
    // 1645.7, cut down to 1645.
    for (const bool reduce : {true, false}) {
        SCOPED_TRACE(reduce ? "reduced" : "kept at full size");
        const PhotoIntake::Prepared prepared = PhotoIntake::prepare(heic, QStringLiteral("heic"), reduce);
        const Stored s = readBack(prepared.bytes);
        EXPECT_EQ(prepared.extension, "jpg");
        EXPECT_EQ(s.format, "jpeg");
        EXPECT_EQ(s.size, reduce ? QSize(2560, 1645) : QSize(2800, 1800));
        EXPECT_TRUE(reddish(s.topLeft));
        EXPECT_FALSE(reddish(s.topRight));
    }
}
#endif

TEST(PhotoIntake, JpegQualityIsReadFromTheQuantisationTable)
{
    for (int quality : {50, 75, 90, 95, 100}) {
        const std::optional<int> read = PhotoMetadata::jpegQuality(encoded(picture(64, 64), "jpeg", quality));
        ASSERT_TRUE(read.has_value());
        // The quality is worked back from rounded table entries, so it may be off by one.
        EXPECT_NEAR(*read, quality, 1);
    }
    EXPECT_FALSE(PhotoMetadata::jpegQuality(encoded(picture(64, 64), "png")).has_value());
}

TEST(PhotoIntake, SizeChangeReadsAsAFileManagerShowsIt)
{
    // Binary units, as the size limits and the file manager on Windows count them.
    EXPECT_EQ(PhotoIntake::sizeChangeText(2202010, 655360), "2.1 MB → 640 KB");
    // 5000 / 1024 is 4.88, shown as 5; equal sizes give one figure without an arrow.
    EXPECT_EQ(PhotoIntake::sizeChangeText(5000, 5000), "5 KB");
    EXPECT_EQ(PhotoIntake::sizeChangeText(900, 2048), "900 bytes → 2 KB");
    EXPECT_EQ(PhotoIntake::sizeChangeText(1572864, 1572864), "1.5 MB");
    // The cast keeps the product, 2,338,000,000, from overflowing a 32-bit int. Divided by 1024
    // three times it is 2.177, shown as 2.18, while 1000 stays below 1024 and so in bytes.
    EXPECT_EQ(PhotoIntake::sizeChangeText(qint64(2338) * 1000 * 1000, 1000), "2.18 GB → 1000 bytes");
}

} // namespace
