/*
 * Cuts metadata blocks out of JPEG, PNG and WebP files by walking their structure and copying the
 * parts to keep, without decoding the picture. stripped() picks the walker from the leading bytes,
 * and a walker that meets a length or marker that does not fit returns its input unchanged instead
 * of a partial copy. jpegQuality walks JPEG segments in the same way, but only to read a
 * quantisation table.
 */
#include "photos/photo_metadata.h"

#include <QtEndian>

namespace {

quint8 at(const QByteArray& b, qsizetype i)
{
    // char may be signed, so without the cast a byte such as 0xFF could compare as -1.
    return quint8(b[i]);
}

bool keptJpegSegment(quint8 marker, const QByteArray& b, qsizetype payload, qsizetype length)
{
    if (marker == 0xE0 || marker == 0xEE)
        return true; // JFIF, Adobe colour transform
    // The explicit length of 12 includes the zero byte that ends the identifier; a plain string
    // literal would stop before it.
    if (marker == 0xE2)
        return length >= 12 && b.mid(payload, 12) == QByteArray("ICC_PROFILE\0", 12);
    // Application segments and comments carry metadata; every other marker codes the picture.
    return !((marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE);
}

QByteArray strippedJpeg(const QByteArray& b)
{
    const qsizetype n = b.size();
    QByteArray out;
    out.reserve(n);
    out.append(b.constData(), 2);
    qsizetype i = 2;
    while (i + 1 < n) {
        if (at(b, i) != 0xFF)
            return b;
        if (at(b, i + 1) == 0xFF) {
            ++i; // fill byte
            continue;
        }
        const quint8 marker = at(b, i + 1);
        if (marker == 0xD9) {
            out.append("\xFF\xD9", 2);
            return out;
        }
        // These markers stand alone: no length field follows them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            out.append(b.constData() + i, 2);
            i += 2;
            continue;
        }
        if (i + 4 > n)
            return b;
        // The length counts its own two bytes but not the marker. A field of 00 10 means 16, so 18
        // bytes are copied or skipped, and 14 of them are payload.
        const qsizetype length = (qsizetype(at(b, i + 2)) << 8) | at(b, i + 3);
        if (length < 2 || i + 2 + length > n)
            return b;
        const qsizetype end = i + 2 + length;
        if (marker != 0xDA) {
            if (keptJpegSegment(marker, b, i + 4, length - 2))
                out.append(b.constData() + i, 2 + length);
            i = end;
            continue;
        }
        // A scan: its header, then entropy-coded data up to the next marker that is neither a stuffed
        // zero nor a restart marker.
        qsizetype j = end;
        while (true) {
            const qsizetype ff = b.indexOf('\xFF', j);
            if (ff < 0 || ff + 1 >= n)
                return b;
            const quint8 next = at(b, ff + 1);
            // Inside a scan, a data byte of 0xFF is written as FF 00, and restart markers belong
            // to the data. Neither ends the scan.
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                j = ff + 2;
                continue;
            }
            if (next == 0xFF) {
                j = ff + 1;
                continue;
            }
            j = ff;
            break;
        }
        // The outer loop resumes at the marker found, so a progressive JPEG with several scans,
        // and tables between them, is copied in full.
        out.append(b.constData() + i, j - i);
        i = j;
    }
    return b;
}

QByteArray strippedPng(const QByteArray& b)
{
    static const QByteArray dropped[] = {"eXIf", "tEXt", "zTXt", "iTXt", "tIME"};
    const qsizetype n = b.size();
    QByteArray out = b.left(8);
    qsizetype i = 8;
    while (i + 12 <= n) {
        const quint32 length = qFromBigEndian<quint32>(b.constData() + i);
        // Twelve bytes frame the data: length, type and checksum, four each. Subtracting on the
        // right side keeps a huge length from overflowing. Kept chunks are copied whole, so their
        // checksums stay valid.
        if (length > 0x7FFFFFFFu || qsizetype(length) > n - i - 12)
            return b;
        const QByteArray type = b.mid(i + 4, 4);
        const qsizetype whole = 12 + qsizetype(length);
        if (std::find(std::begin(dropped), std::end(dropped), type) == std::end(dropped))
            out.append(b.constData() + i, whole);
        i += whole;
        if (type == "IEND")
            return out;
    }
    return b;
}

QByteArray strippedWebp(const QByteArray& b)
{
    // The RIFF size leaves out the first eight bytes. Anything beyond the declared end is not
    // copied.
    const qsizetype declared = qsizetype(qFromLittleEndian<quint32>(b.constData() + 4)) + 8;
    if (declared > b.size())
        return b;
    QByteArray out = b.left(12);
    qsizetype i = 12;
    qsizetype flagsAt = -1;
    while (i + 8 <= declared) {
        const QByteArray type = b.mid(i, 4);
        const qsizetype length = qsizetype(qFromLittleEndian<quint32>(b.constData() + i + 4));
        // Chunks are padded to an even length: 5 bytes of data take 8 + 5 + 1 = 14. The padding
        // byte may be absent at the very end, hence the qMin below.
        const qsizetype whole = 8 + length + (length & 1);
        if (length > declared - i - 8)
            return b;
        // The position is noted before the chunk is appended, when out.size() is still its start;
        // the flags byte follows the 8-byte chunk header.
        if (type == "VP8X" && length >= 1)
            flagsAt = out.size() + 8;
        if (type != "EXIF" && type != "XMP ")
            out.append(b.constData() + i, qMin(whole, declared - i));
        i += whole;
    }
    if (flagsAt >= 0)
        out[flagsAt] = char(quint8(out[flagsAt]) & ~quint8(0x08 | 0x04)); // EXIF and XMP present
    // The size must shrink with the dropped chunks: an output of 1000 bytes stores 992.
    qToLittleEndian<quint32>(quint32(out.size() - 8), out.data() + 4);
    return out;
}

} // namespace

namespace PhotoMetadata {

QByteArray stripped(const QByteArray& b)
{
    if (b.size() >= 4 && at(b, 0) == 0xFF && at(b, 1) == 0xD8 && at(b, 2) == 0xFF)
        return strippedJpeg(b);
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return strippedPng(b);
    if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP")
        return strippedWebp(b);
    return b;
}

std::optional<int> jpegQuality(const QByteArray& b)
{
    // The luminance table of the JPEG standard's annex K, which encoders scale by quality.
    static const int standard[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    if (b.size() < 4 || at(b, 0) != 0xFF || at(b, 1) != 0xD8)
        return std::nullopt;
    qsizetype i = 2;
    while (i + 4 <= b.size() && at(b, i) == 0xFF) {
        const quint8 marker = at(b, i + 1);
        const qsizetype length = (qsizetype(at(b, i + 2)) << 8) | at(b, i + 3);
        if (marker == 0xDA || length < 2 || i + 2 + length > b.size())
            return std::nullopt;
        // 67 is two length bytes, one table byte and 64 values. The table is found only if it
        // comes first in its segment.
        if (marker == 0xDB && length >= 67 && at(b, i + 4) == 0x00) { // 8-bit table 0
            qint64 sum = 0, standardSum = 0;
            for (int k = 0; k < 64; ++k) {
                // The file stores its values in zigzag order and `standard` is in rows, but only
                // the sums are compared, so order does not matter.
                sum += at(b, i + 5 + k);
                standardSum += standard[k];
            }
            const double scale = 100.0 * double(sum) / double(standardSum);
            // Reverses the usual libjpeg scaling. `standard` sums to 3688; a table summing to 738
            // gives a scale of about 20 and quality 90, and one summing to 7376 gives 200 and
            // quality 25.
            const double quality = scale <= 100.0 ? (200.0 - scale) / 2.0 : 5000.0 / scale;
            return qBound(1, int(quality + 0.5), 100);
        }
        i += 2 + length;
    }
    return std::nullopt;
}

bool hasMetadata(const QByteArray& bytes)
{
    // Bytes after a JPEG's end marker count too, since stripped() drops them.
    return stripped(bytes) != bytes;
}

} // namespace PhotoMetadata
