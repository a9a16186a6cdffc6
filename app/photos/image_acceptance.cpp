#include "photos/image_acceptance.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <limits>

namespace {

quint8 byteAt(const QByteArray& b, qsizetype i)
{
    return quint8(b[i]);
}

// Segments from the start-of-image marker; each scan's entropy-coded data runs to the next marker that
// is neither a stuffed FF 00 nor a restart marker.
bool jpegComplete(const QByteArray& b)
{
    const qsizetype n = b.size();
    qsizetype i = 2;
    while (true) {
        // Fill bytes (FF) may precede a marker.
        while (i < n && byteAt(b, i) == 0xFF && i + 1 < n && byteAt(b, i + 1) == 0xFF)
            ++i;
        if (i + 1 >= n || byteAt(b, i) != 0xFF)
            return false;
        const quint8 marker = byteAt(b, i + 1);
        i += 2;
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (i + 2 > n)
            return false;
        const qsizetype length = (qsizetype(byteAt(b, i)) << 8) | byteAt(b, i + 1);
        if (length < 2 || i + length > n)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data of the scan.
        while (true) {
            const qsizetype ff = b.indexOf('\xFF', i);
            if (ff < 0 || ff + 1 >= n)
                return false;
            const quint8 next = byteAt(b, ff + 1);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                i = ff + 2;
                continue;
            }
            if (next == 0xFF) {
                i = ff + 1;
                continue;
            }
            i = ff;
            break;
        }
    }
}

bool pngComplete(const QByteArray& b)
{
    const qsizetype n = b.size();
    qsizetype i = 8;
    while (i + 12 <= n) {
        const quint32 length = qFromBigEndian<quint32>(b.constData() + i);
        if (length > 0x7FFFFFFFu || qsizetype(length) > n - i - 12)
            return false;
        if (b.mid(i + 4, 4) == "IEND")
            return true;
        i += 12 + qsizetype(length);
    }
    return false;
}

bool webpComplete(const QByteArray& b)
{
    const quint32 declared = qFromLittleEndian<quint32>(b.constData() + 4);
    return qint64(declared) + 8 <= qint64(b.size());
}

} // namespace

namespace ImageAcceptance {

bool isComplete(const QByteArray& b)
{
    if (b.size() >= 3 && byteAt(b, 0) == 0xFF && byteAt(b, 1) == 0xD8 && byteAt(b, 2) == 0xFF)
        return jpegComplete(b);
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return pngComplete(b);
    if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP")
        return webpComplete(b);
    return true;
}

bool decodes(const QByteArray& bytes, int maxSide)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > maxSide || size.height() > maxSide)
        return false;
    // Qt refuses decodes over 128 MB by default; a picture within the side limit may need up to
    // maxSide² × 4 bytes where a decoder cannot read at a reduced size.
    const qint64 largest = qint64(maxSide) * maxSide * 4;
    reader.setAllocationLimit(int(qMin<qint64>((largest >> 20) + 1, std::numeric_limits<int>::max())));
    constexpr int Preview = 256;
    if (size.width() > Preview || size.height() > Preview)
        reader.setScaledSize(size.scaled(Preview, Preview, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return !reader.read().isNull();
}

} // namespace ImageAcceptance
