#pragma once
// A photograph stored on its side, as phone cameras write them: the pixels lie sideways and an EXIF
// orientation tag says how to turn them. Screens must show it upright.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRect>

namespace sideways {

// A JPEG whose stored pixels are `width` × `height` (wider than tall), tagged with orientation 6 (turn 90°
// clockwise to show): its left half is red and its right half blue, so shown upright it is taller than wide,
// red above blue.
inline QByteArray jpeg(int width = 40, int height = 20)
{
    QImage stored(width, height, QImage::Format_RGB32);
    stored.fill(QColor(20, 40, 230));
    QPainter(&stored).fillRect(QRect(0, 0, width / 2, height), QColor(230, 20, 20));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(stored);
    // A big-endian TIFF block with one entry: Orientation (tag 0x0112, SHORT) = 6.
    const QByteArray tiff("MM\0*\0\0\0\x08"
                          "\0\x01"
                          "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"
                          "\0\0\0\0",
                          26);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    return bytes.left(2) + segment + bytes.mid(2);
}

inline bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) < 70;
}
inline bool isBlue(QRgb c)
{
    return qBlue(c) > 200 && qRed(c) < 70 && qGreen(c) < 70;
}

// The smallest rectangle of `shot` that holds every red or blue pixel: the picture as it was painted.
inline QRect paintedArea(const QImage& shot)
{
    QRect area;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (const QRgb c = shot.pixel(x, y); isRed(c) || isBlue(c))
                area |= QRect(x, y, 1, 1);
    return area;
}

// True when `area` of `shot` shows the picture upright: red across the top and blue across the bottom
// (on its side it would be red on the left and blue on the right).
inline bool redAboveBlue(const QImage& shot, QRect area)
{
    if (area.width() < 4 || area.height() < 4)
        return false;
    const int top = area.top() + area.height() / 5;
    const int bottom = area.bottom() - area.height() / 5;
    for (int x : {area.left() + area.width() / 5, area.center().x(), area.right() - area.width() / 5})
        if (!isRed(shot.pixel(x, top)) || !isBlue(shot.pixel(x, bottom)))
            return false;
    return true;
}

} // namespace sideways
