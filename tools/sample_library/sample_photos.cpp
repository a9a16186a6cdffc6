// Photographs of the sample library, painted from simple shapes so they look like a plant portfolio
// at thumbnail size without shipping any image files.
#include "sample_library.h"

#include "library/library_sort.h"
#include "storage/entry_types.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtMath>

namespace {

// Shifts red, green and blue separately by up to the amount either way and clamps to 0–255. An
// amount of 12 draws 0 to 24 and subtracts 12, so a channel at 250 can reach at most 255.
QColor jitter(QRandomGenerator& rng, const QColor& base, int amount)
{
    auto shift = [&](int v) { return qBound(0, v + int(rng.bounded(2 * amount + 1)) - amount, 255); };
    return QColor(shift(base.red()), shift(base.green()), shift(base.blue()));
}

QColor foliageColor(QRandomGenerator& rng)
{
    // Five greens and one red-brown, so about one plant in six has reddish leaves.
    static const QList<QColor> greens = {QColor(0x3d7a3a), QColor(0x2f5e34), QColor(0x5b8c3a),
                                         QColor(0x4a7d5c), QColor(0x7a9a3d), QColor(0x8b3a2e)};
    return jitter(rng, greens[int(rng.bounded(int(greens.size())))], 18);
}

QColor flowerColor(QRandomGenerator& rng)
{
    static const QList<QColor> colours = {QColor(0xf2f0e8), QColor(0xe88fb0), QColor(0xc8323c), QColor(0xf2c53d),
                                          QColor(0xef8a2e), QColor(0x8e5cc2), QColor(0x4f78d1)};
    return jitter(rng, colours[int(rng.bounded(int(colours.size())))], 14);
}

// The two fills meet at the horizon and together cover the picture. That matters because a new
// QImage has undefined pixels, and the shapes painted later leave gaps.
void paintLandscape(QPainter& p, QRandomGenerator& rng, int w, int h, int horizon)
{
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, jitter(rng, QColor(0x8fbbe6), 12));
    sky.setColorAt(1, jitter(rng, QColor(0xdfeaf2), 8));
    p.fillRect(0, 0, w, horizon, sky);
    QLinearGradient ground(0, horizon, 0, h);
    ground.setColorAt(0, jitter(rng, QColor(0x6f9a48), 14));
    ground.setColorAt(1, jitter(rng, QColor(0x4b6b30), 14));
    p.fillRect(0, horizon, w, h - horizon, ground);
}

// Builds a rounded clump from overlapping ellipses. With rx 100, centres stray up to 50 and radii
// run from 55 to 85, so the clump reaches at most 135 from its centre. The gradient's centre sits
// up and to the left, which makes the light seem to come from there. The painter is left with no
// pen, and callers that want outlines must set one afterwards.
void blob(QPainter& p, QRandomGenerator& rng, QPointF centre, double rx, double ry, const QColor& colour, int parts)
{
    for (int i = 0; i < parts; ++i) {
        const double dx = (rng.generateDouble() - 0.5) * rx;
        const double dy = (rng.generateDouble() - 0.5) * ry;
        QRadialGradient g(centre + QPointF(dx - rx * 0.2, dy - ry * 0.2), rx * 0.9);
        g.setColorAt(0, colour.lighter(125));
        g.setColorAt(1, colour.darker(115));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre + QPointF(dx, dy), rx * (0.55 + 0.3 * rng.generateDouble()),
                      ry * (0.55 + 0.3 * rng.generateDouble()));
    }
}

void paintWhole(QPainter& p, QRandomGenerator& rng, const Plant& plant, int w, int h)
{
    // The horizon lies at 58 to 68 percent of the height, for example row 208 to 244 of 360, which
    // leaves room for ground below it.
    const int horizon = int(h * (0.58 + 0.1 * rng.generateDouble()));
    paintLandscape(p, rng, w, h, horizon);
    // Uses the library's own sorting, so the painted shape follows the group the entry is listed
    // under.
    const QString group = LibrarySort::locate(plant).group;
    const QColor leaf = foliageColor(rng);
    const double cx = w * (0.4 + 0.2 * rng.generateDouble());
    const QColor trunk = jitter(rng, QColor(0x5a4030), 12);
    if (group == QLatin1String("Trees") || group == QLatin1String("Palms")) {
        p.setPen(Qt::NoPen);
        p.setBrush(trunk);
        // The trunk ends 8 pixels below the horizon so that it stands in the ground. The crown is
        // painted afterwards and covers its top.
        p.drawRect(QRectF(cx - w * 0.02, h * 0.35, w * 0.04, horizon - h * 0.35 + 8));
        if (group == QLatin1String("Palms")) {
            p.setPen(QPen(leaf, 7, Qt::SolidLine, Qt::RoundCap));
            for (int i = 0; i < 9; ++i) {
                // Nine angles from -π to 0 spread the fronds from left to right. The sine is zero
                // or negative here, so subtracting it puts the tips level with the crown or below
                // it, while the control point above makes them arch.
                const double a = -M_PI + i * M_PI / 8;
                QPainterPath frond(QPointF(cx, h * 0.33));
                frond.quadTo(QPointF(cx + std::cos(a) * w * 0.12, h * 0.2),
                             QPointF(cx + std::cos(a) * w * 0.22, h * 0.33 - std::sin(a) * h * 0.12));
                p.drawPath(frond);
            }
        } else {
            blob(p, rng, QPointF(cx, h * 0.3), w * 0.2, h * 0.22, leaf, 9);
        }
    } else if (group == QLatin1String("Grasses") || EntryTypes::kind(plant) == EntryTypes::Weed) {
        p.setPen(QPen(leaf, 3, Qt::SolidLine, Qt::RoundCap));
        // Blades start 30 pixels below the horizon, and their tips lean up to 30 pixels to either
        // side. Weeds get this shape too unless their group is Trees or Palms.
        for (int i = 0; i < 60; ++i) {
            const double x = cx + (rng.generateDouble() - 0.5) * w * 0.3;
            p.drawLine(QPointF(x, horizon + 30),
                       QPointF(x + (rng.generateDouble() - 0.5) * 60, h * 0.3 + rng.bounded(60)));
        }
    } else if (group == QLatin1String("Vines")) {
        p.setPen(QPen(jitter(rng, QColor(0x8a7a60), 10), 6));
        // The posts are a fixed 40 pixels apart, so wider pictures get more of them: a width of
        // 480 gives six, from 120 to 320.
        for (int x = int(w * 0.25); x < int(w * 0.75); x += 40)
            p.drawLine(x, int(h * 0.2), x, horizon);
        p.setPen(QPen(leaf.darker(120), 4));
        QPainterPath stem(QPointF(w * 0.25, horizon));
        // Climbs an eighth of the way per step and drops odd points by 20 pixels, which gives the
        // zigzag.
        for (int i = 1; i < 8; ++i)
            stem.lineTo(w * (0.25 + 0.07 * i), horizon - i * (horizon - h * 0.2) / 8 + (i % 2) * 20);
        p.drawPath(stem);
        // Leaves sit at random points along the finished path, so they follow the stem wherever it
        // bends.
        for (int i = 0; i < 18; ++i)
            blob(p, rng, stem.pointAtPercent(rng.generateDouble()), 16, 12, leaf, 1);
    } else if (group == QLatin1String("Ground Covers")) {
        // The bound for the draw must be positive, and the horizon's limit of 68 percent ensures
        // that at usable heights.
        for (int i = 0; i < 14; ++i)
            blob(p, rng, QPointF(w * rng.generateDouble(), horizon + 20 + rng.bounded(h - horizon)), 50, 16, leaf, 2);
    } else {
        // Any group not named above ends here as a rounded bush.
        blob(p, rng, QPointF(cx, horizon - h * 0.06), w * 0.16, h * 0.14, leaf, 8);
        if (group == QLatin1String("Perennials") || group == QLatin1String("Annuals")) {
            const QColor bloom = flowerColor(rng);
            // The flowers have no outline because blob() left the pen off.
            p.setBrush(bloom);
            for (int i = 0; i < 24; ++i)
                p.drawEllipse(QPointF(cx + (rng.generateDouble() - 0.5) * w * 0.3,
                                      horizon - h * 0.06 + (rng.generateDouble() - 0.6) * h * 0.25),
                              6, 6);
        }
    }
    // Disease spots and the insect go on top of the plant, so this has to stay after the group
    // shapes. The spots are partly transparent and let the leaves show through.
    if (EntryTypes::kind(plant) == EntryTypes::Disease) {
        p.setBrush(QColor(250, 250, 245, 170));
        for (int i = 0; i < 30; ++i)
            p.drawEllipse(
                QPointF(cx + (rng.generateDouble() - 0.5) * w * 0.3, horizon - h * 0.1 * rng.generateDouble()), 5, 4);
    } else if (EntryTypes::kind(plant) == EntryTypes::Insect) {
        const QPointF body(w * 0.55, h * 0.5);
        p.setBrush(jitter(rng, QColor(0x3a6b3f), 30));
        p.setPen(QPen(QColor(0x202020), 3));
        // Three pairs of legs are drawn before the body, which then hides their inner ends. Sizes
        // are in pixels, so the insect looks smaller in a large photograph.
        for (int i = -1; i <= 1; ++i) {
            p.drawLine(body + QPointF(i * 22, 0), body + QPointF(i * 30, -50));
            p.drawLine(body + QPointF(i * 22, 0), body + QPointF(i * 30, 50));
        }
        p.drawEllipse(body, 60, 32);
        p.drawEllipse(body + QPointF(66, 0), 18, 18);
    }
}

void paintCloseUp(QPainter& p, QRandomGenerator& rng, const QString& category, int w, int h)
{
    // Covers the whole picture first, since the image starts with undefined pixels.
    p.fillRect(0, 0, w, h, jitter(rng, QColor(0x40553a), 20));
    const QPointF c(w / 2.0, h / 2.0);
    if (category == QLatin1String("leaf") || category == QLatin1String("propagation")) {
        const QColor leaf = foliageColor(rng);
        // The second curve ends at the point where the first began, so the outline closes and can
        // be filled.
        QPainterPath blade(QPointF(w * 0.12, h * 0.5));
        blade.cubicTo(QPointF(w * 0.35, h * 0.05), QPointF(w * 0.75, h * 0.1), QPointF(w * 0.9, h * 0.5));
        blade.cubicTo(QPointF(w * 0.75, h * 0.9), QPointF(w * 0.35, h * 0.95), QPointF(w * 0.12, h * 0.5));
        p.setBrush(leaf);
        p.setPen(QPen(leaf.darker(140), 2));
        p.drawPath(blade);
        p.setPen(QPen(leaf.lighter(140), 3));
        p.drawLine(QPointF(w * 0.12, h * 0.5), QPointF(w * 0.9, h * 0.5));
        for (int i = 1; i < 7; ++i) {
            const double x = w * (0.12 + 0.11 * i);
            // Side veins alternate: an odd i ends 60 pixels below the midrib, an even one 60
            // above.
            p.drawLine(QPointF(x, h * 0.5), QPointF(x + 30, h * 0.5 - 60 + (i % 2) * 120));
        }
    } else if (category == QLatin1String("bark_stem")) {
        const QColor bark = jitter(rng, QColor(0x6b5644), 25);
        // Replaces the background completely; the streaks over it are 2 to 6 pixels wide and
        // darker than the bark by varying amounts.
        p.fillRect(0, 0, w, h, bark);
        for (int i = 0; i < 40; ++i) {
            p.setPen(QPen(bark.darker(120 + int(rng.bounded(40))), 2 + int(rng.bounded(5))));
            const double x = w * rng.generateDouble();
            p.drawLine(QPointF(x, 0), QPointF(x + (rng.generateDouble() - 0.5) * 40, h));
        }
    } else if (category == QLatin1String("flower")) {
        const QColor petal = flowerColor(rng);
        const int petals = 5 + int(rng.bounded(4));
        p.setPen(QPen(petal.darker(130), 1));
        p.setBrush(petal);
        for (int i = 0; i < petals; ++i) {
            // Saving and restoring around each petal keeps the rotations from adding up. Five
            // petals stand 72 degrees apart. The ellipse's centre is one radius away from the
            // origin, so its inner tip touches the middle of the flower.
            p.save();
            p.translate(c);
            p.rotate(360.0 * i / petals);
            p.drawEllipse(QPointF(0, -h * 0.2), h * 0.1, h * 0.2);
            p.restore();
        }
        // Painted last to cover the place where the petals meet.
        p.setBrush(jitter(rng, QColor(0xe8b830), 20));
        p.drawEllipse(c, h * 0.07, h * 0.07);
    } else {
        // Any category without a branch of its own is painted as fruit, in a darkened flower
        // colour.
        const QColor fruit = flowerColor(rng).darker(110);
        for (int i = 0; i < 9; ++i) {
            const QPointF at =
                c + QPointF((rng.generateDouble() - 0.5) * w * 0.5, (rng.generateDouble() - 0.5) * h * 0.5);
            QRadialGradient g(at - QPointF(8, 8), 34);
            g.setColorAt(0, fruit.lighter(150));
            g.setColorAt(1, fruit);
            p.setBrush(g);
            p.setPen(Qt::NoPen);
            p.drawEllipse(at, 26, 26);
        }
    }
}

} // namespace

QByteArray generateSamplePhoto(const Plant& plant, const QString& category, quint32 seed, int width, int height)
{
    QRandomGenerator rng(seed);
    // This format stores 32 bits per pixel, which the grain loop needs in order to treat a scan
    // line as QRgb values.
    QImage image(width, height, QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are changed directly and saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (category == QLatin1String("whole"))
            paintWhole(p, rng, plant, width, height);
        else
            paintCloseUp(p, rng, category, width, height);
    }
    // The longer side decides: 4000x3000 gets grain, exactly 2000 does not.
    if (qMax(width, height) > 2000) {
        // Sensor grain: painted shapes alone compress to a tenth of what a phone writes.
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                // One offset from -12 to 12 serves all three channels, so the grain changes
                // brightness more than hue. With 10, the pixel (250, 100, 50) becomes (255, 110,
                // 60).
                const int n = int(rng.bounded(25u)) - 12;
                const QRgb c = line[x];
                line[x] =
                    qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
            }
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Asked at run time because Qt's image formats can come from plugins. The -1 leaves PNG at
    // Qt's default quality setting.
    const bool jpeg = QImageWriter::supportedImageFormats().contains("jpeg");
    image.save(&buffer, jpeg ? "JPG" : "PNG", jpeg ? 82 : -1);
    return bytes;
}
