/*
 * Turns the bytes of a picked photograph into the bytes and extension to store, then hands them to
 * PlantStorage. addPhoto checks the extension and size, reads the reduction setting, runs
 * prepare() and stores its result. prepare() goes by content rather than by name: HEIC has its own
 * converter, while JPEG, PNG and WebP are either kept with their metadata cut out or decoded and
 * encoded again. A StateError from these steps leaves before the storage is asked to add anything.
 */
#include "photos/photo_intake.h"

#include "core/errors.h"
#include "photos/heif_decoder.h"
#include "photos/image_acceptance.h"
#include "photos/photo_metadata.h"
#include "storage/storage.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>
#include <algorithm>
#include <iterator>

namespace PhotoIntake {

namespace {

QString notAnImage()
{
    return QStringLiteral("The file is not a JPG, PNG or WebP image that can be read.");
}

// Whether any pixel is not fully opaque; only such an image loses something as a JPEG.
bool usesTransparency(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return false;
    // One fixed 32-bit format lets the scan lines be read as QRgb, whatever layout the decoder
    // chose. The scan stops at the first pixel with alpha below 255; a fully opaque image is read
    // to the end.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return true;
    }
    return false;
}

QByteArray encode(const QImage& image, const char* format, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (qstrcmp(format, "png") == 0)
        writer.setCompression(9);
    if (!writer.write(image))
        throw StateError(QStringLiteral("The photograph could not be converted: ") + writer.errorString() +
                         QStringLiteral("."));
    buffer.close();
    // Qt writes an image's text keys as comments or text chunks; they go too.
    return PhotoMetadata::stripped(out);
}

// A JPEG keeps the spelling "jpeg" if it was picked that way and otherwise becomes "jpg", so JPEG
// bytes picked as "png" are stored as "jpg". `given` must already be in lower case.
QString storedExtension(const QByteArray& format, const QString& given)
{
    if (format == "jpeg" || format == "jpg")
        return given == QStringLiteral("jpeg") ? QStringLiteral("jpeg") : QStringLiteral("jpg");
    return QString::fromLatin1(format);
}

} // namespace

QString heicRefusal()
{
    return QStringLiteral("HEIC photographs cannot be added on this computer. Export the photograph as JPEG "
                          "first (on the iPhone: Settings › Camera › Formats › Most Compatible, or share the "
                          "photo as JPEG).");
}

bool isHeicName(const QString& extension)
{
    const QString e = extension.toLower();
    return e == QStringLiteral("heic") || e == QStringLiteral("heif") || e == QStringLiteral("hif") ||
           e == QStringLiteral("avif");
}

bool isHeic(const QByteArray& b)
{
    // An ISO media file has its first box size in bytes 0-3, "ftyp" in 4-7 and the major brand in
    // 8-11, so twelve bytes are needed. The compatible brands that follow are not looked at.
    if (b.size() < 12 || b.mid(4, 4) != "ftyp")
        return false;
    static const QByteArray brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"};
    const QByteArray major = b.mid(8, 4);
    return std::find(std::begin(brands), std::end(brands), major) != std::end(brands);
}

bool worthReencoding(const QByteArray& bytes)
{
    const std::optional<int> quality = PhotoMetadata::jpegQuality(bytes);
    // An unreadable quality counts as worth trying. The quality is an estimate, hence the margin:
    // with ReducedQuality at 90, a JPEG at 92 is left alone and one at 93 is encoded again.
    return !quality || *quality > ReducedQuality + 2;
}

bool acceptsExtension(const QString& extension)
{
    static const QStringList accepted = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                         QStringLiteral("webp")};
    const QString e = extension.toLower();
    // isHeicName also matches avif, which is excluded here; addPhoto therefore refuses it with the
    // HEIC message.
    return accepted.contains(e) || (isHeicName(e) && e != QStringLiteral("avif") && HeifDecoder::available());
}

namespace {

// A HEIC photograph is always converted: the library keeps JPEG, PNG and WebP only.
Prepared prepareHeic(const QByteArray& bytes, bool reduce)
{
    if (!HeifDecoder::available())
        throw StateError(heicRefusal());
    std::optional<QImage> image = HeifDecoder::decode(bytes, 12000);
    if (!image)
        throw StateError(QStringLiteral("The HEIC photograph could not be read. Export it as JPEG first (on the "
                                        "iPhone: Settings › Camera › Formats › Most Compatible, or share the photo "
                                        "as JPEG)."));
    Prepared out;
    const int longSide = qMax(image->width(), image->height());
    // A 4000 × 3000 picture becomes 2560 × 1920. A smaller one is not enlarged, and `reduced`
    // stays false although the file is converted.
    if (reduce && longSide > MaxLongSide) {
        *image = image->scaled(MaxLongSide, MaxLongSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        out.reduced = true;
    }
    const int quality = reduce ? ReducedQuality : UprightQuality;
    if (usesTransparency(*image)) {
        out.bytes = encode(*image, "png", quality);
        out.extension = QStringLiteral("png");
    } else {
        out.bytes = encode(image->convertToFormat(QImage::Format_RGB32), "jpeg", quality);
        out.extension = QStringLiteral("jpg");
    }
    return out;
}

} // namespace

Prepared prepare(const QByteArray& bytes, const QString& extension, bool reduce)
{
    // The header decides, so a HEIC file renamed to .jpg is still converted.
    if (isHeic(bytes))
        return prepareHeic(bytes, reduce);
    if (!ImageAcceptance::isComplete(bytes))
        throw StateError(
            QStringLiteral("The image file is incomplete; it may have been cut short while copying or downloading."));
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format().toLower();
    if (format == "gif" || format == "bmp" || format == "tiff" || format == "svg")
        throw StateError(QStringLiteral("Use JPG, PNG or WebP images."));
    if (format != "jpeg" && format != "jpg" && format != "png" && format != "webp")
        throw StateError(notAnImage());
    // This is the size before turning. Swapping width and height leaves the long side the same, so
    // the limit below holds for turned photographs too.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw StateError(notAnImage());
    const bool turned = reader.transformation() != QImageIOHandler::TransformationNone;
    const int longSide = qMax(size.width(), size.height());
    const QString given = extension.toLower();
    const QByteArray cleaned = PhotoMetadata::stripped(bytes);
    // A 2000 × 1500 JPEG of 2 MB is large at quality 95 but not at 90. The quality is looked up
    // only for a JPEG that is over the byte limit and within the pixel limit.
    const bool large =
        longSide > MaxLongSide || (bytes.size() > MaxKeptBytes && (format != "jpeg" || worthReencoding(bytes)));

    // A turned photograph cannot take this path: stripping removes the EXIF block that holds its
    // orientation, and the stored copy would show sideways.
    if ((!reduce || !large) && !turned) {
        // Kept as it is: only its metadata blocks go. It must still decode, or it is no photograph.
        if (!ImageAcceptance::decodes(cleaned, 12000))
            throw StateError(notAnImage());
        return {cleaned, storedExtension(format, given), false};
    }

    // Both settings must come before read(). 12000 × 12000 × 4 bytes is about 549.3 MB, just under
    // the limit.
    reader.setAllocationLimit(DecodeLimitMegabytes);
    reader.setAutoTransform(true);
    const bool shrink = reduce && longSide > MaxLongSide;
    // Scaling inside the reader avoids handing back the full-size picture. A 10000 × 1 strip would
    // work out as 2560 × 0, so each side is held to at least 1.
    if (shrink)
        reader.setScaledSize(size.scaled(MaxLongSide, MaxLongSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        throw StateError(notAnImage());

    const bool transparent = format != "jpeg" && usesTransparency(image);
    Prepared out;
    // A photograph that is only turned is not reported as reduced.
    out.reduced = reduce && large;
    if (transparent) {
        const char* keep = format == "webp" ? "webp" : "png";
        out.bytes = encode(image, keep, reduce ? ReducedQuality : UprightQuality);
        out.extension = QString::fromLatin1(keep);
    } else {
        // The pixels are known to be opaque here, so dropping the alpha channel loses nothing.
        if (image.hasAlphaChannel())
            image = image.convertToFormat(QImage::Format_RGB32);
        out.bytes = encode(image, "jpeg", reduce ? ReducedQuality : UprightQuality);
        out.extension = storedExtension("jpeg", given);
    }
    // Re-encoding at the same size can save little or even grow the file; an upright original whose only
    // fault was its bytes is then kept, cleaned, rather than lose detail for nothing.
    if (!shrink && !turned && cleaned.size() * 4 <= out.bytes.size() * 5)
        return {cleaned, storedExtension(format, given), false};
    // An upright copy of unchanged dimensions gets here only if it saves more than a fifth. For
    // 2,000,000 cleaned bytes, a copy of 1,500,000 is used (8,000,000 > 7,500,000), while one of
    // 1,700,000 is discarded (8,000,000 <= 8,500,000).
    return out;
}

bool reduceSetting(PlantStorage& storage)
{
    // The comparison is exact, so "False" or "0" would still mean reduce.
    return storage.setting(ReduceSettingKey).value_or(QString()) != QStringLiteral("false");
}

void putReduceSetting(PlantStorage& storage, bool reduce)
{
    storage.putSetting(ReduceSettingKey, reduce ? QStringLiteral("true") : QStringLiteral("false"));
}

Added addPhoto(PlantStorage& storage, const Plant& plant, const QString& category, const QByteArray& bytes,
               const QString& extension, const QString& credit, const QString& source)
{
    // The storage's own refusals come first, as they would for the bytes as given.
    if (!acceptsExtension(extension))
        throw StateError(isHeicName(extension) ? heicRefusal() : QStringLiteral("Use JPG, PNG or WebP images."));
    // 26214400 is 25 × 1024 × 1024. The limit applies to the bytes as picked, before any decoding,
    // so a larger file is refused even if its reduced copy would fit.
    if (bytes.isEmpty() || bytes.size() > 26214400)
        throw StateError(QStringLiteral("Photograph must be between 1 byte and 25 MB."));
    const Prepared prepared = prepare(bytes, extension, reduceSetting(storage));
    Added added;
    // The prepared extension is passed, not the picked one, because the content may have changed
    // type.
    added.photo = storage.addPhoto(plant, category, prepared.bytes, prepared.extension, credit, source);
    added.originalBytes = bytes.size();
    added.storedBytes = prepared.bytes.size();
    return added;
}

QString sizeText(qint64 bytes)
{
    // Binary units, as the file manager on Windows counts them and as the size limits are set.
    constexpr double KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    // 655360 bytes read as "640 KB" and 1572864 as "1.5 MB".
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(qRound(double(bytes) / KiB));
    if (bytes < qint64(GiB))
        return QStringLiteral("%1 MB").arg(QString::number(double(bytes) / MiB, 'f', 1));
    return QStringLiteral("%1 GB").arg(QString::number(double(bytes) / GiB, 'f', 2));
}

QString sizeChangeText(qint64 from, qint64 to)
{
    // The texts are compared, not the byte counts, so a saving too small to show after rounding
    // does not appear as "1.5 MB → 1.5 MB".
    if (sizeText(from) == sizeText(to))
        return sizeText(to);
    return sizeText(from) + QStringLiteral(" → ") + sizeText(to);
}

} // namespace PhotoIntake
