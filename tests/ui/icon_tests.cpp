#include "ui/icons.h"
#include "ui/svg_path.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

struct PathCase {
    const char* name;
    const char* data;
    QRectF bounds;                // expected bounding rectangle
    std::vector<QPointF> inside;  // filled points
    std::vector<QPointF> outside; // points left empty
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class SvgPathCases : public testing::TestWithParam<PathCase> {};

TEST_P(SvgPathCases, FillsWhatTheDataDescribes)
{
    const PathCase& c = GetParam();
    const QPainterPath path = parseSvgPath(c.data);
    const QRectF bounds = path.boundingRect();
    EXPECT_NEAR(bounds.left(), c.bounds.left(), 0.02);
    EXPECT_NEAR(bounds.top(), c.bounds.top(), 0.02);
    EXPECT_NEAR(bounds.right(), c.bounds.right(), 0.02);
    EXPECT_NEAR(bounds.bottom(), c.bounds.bottom(), 0.02);
    for (const QPointF& p : c.inside)
        EXPECT_TRUE(path.contains(p)) << p.x() << "," << p.y();
    for (const QPointF& p : c.outside)
        EXPECT_FALSE(path.contains(p)) << p.x() << "," << p.y();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SvgPathCases,
    testing::Values(
        PathCase{"AbsoluteLinesAndClose", "M2 2L22 2L22 22L2 22Z", {2, 2, 20, 20}, {{12, 12}}, {{1, 1}, {23, 12}}},
        PathCase{"RelativeAndImplicitLines", "m2 2 20 0v20h-20z", {2, 2, 20, 20}, {{3, 21}}, {{1, 12}}},
        // "19.5.5" is two numbers, "4-4" is two numbers.
        PathCase{"CompactNumbers", "M4.5.5l15 0 0 4-15 0z", {4.5, 0.5, 15, 4}, {{12, 2}}, {{12, 5}}},
        PathCase{"ExponentNumbers", "M0 0h1e1v1E1H0z", {0, 0, 10, 10}, {{5, 5}}, {{11, 5}}},
        // A full circle from two half arcs; the flags written together as icons often do.
        PathCase{"ArcsMakeACircle",
                 "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20z",
                 {2, 2, 20, 20},
                 {{12, 12}, {4, 12}, {12, 20.5}},
                 {{3, 3}, {21, 21}}},
        PathCase{"ArcFlagsWithoutSeparators",
                 "M2 12a10 10 0 0010 10 10 10 0 0010-10z",
                 {2, 12, 20, 10},
                 {{12, 18}},
                 {{3, 21}, {12, 11}}},
        // A ring: the inner circle is drawn the other way round, so the nonzero rule leaves a hole.
        PathCase{"RingHasAHole",
                 "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 0-8-3.59-8-8s3.59-8 "
                 "8-8 8 3.59 8 8-3.59 8-8 8z",
                 {2, 2, 20, 20},
                 {{3, 12}, {12, 21}},
                 {{12, 12}, {1, 1}}},
        PathCase{"SmoothQuadratics",
                 "M2 12Q7 2 12 12T22 12V22H2z",
                 {2, 7, 20, 15},
                 {{7, 10}, {17, 20}},
                 {{17, 13}, {7, 6}}}),
    [](const testing::TestParamInfo<PathCase>& param) { return std::string(param.param.name); });

TEST(SvgPath, MalformedDataEndsThePathWithoutReadingPastIt)
{
    EXPECT_TRUE(parseSvgPath(nullptr).isEmpty());
    EXPECT_TRUE(parseSvgPath("").isEmpty());
    // A command short of numbers ends the path there; what came before stays.
    const QPainterPath cut = parseSvgPath("M0 0H10V10H0zM20 20L30");
    EXPECT_TRUE(cut.contains(QPointF(5, 5)));
    EXPECT_LE(cut.boundingRect().right(), 20.01);
    EXPECT_TRUE(parseSvgPath("M0 0 X 5 5").elementCount() <= 1);
}

// Alpha of the pixel at the point (x, y) in the icon's own 24-unit square.
int alphaAt(const QImage& image, qreal x, qreal y)
{
    const qreal scale = image.width() / 24.0;
    return qAlpha(image.pixel(int(x * scale), int(y * scale)));
}

TEST(Icons, DrawnAtTheScreensScaleStaySharp)
{
    for (const qreal dpr : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        const QPixmap pm = iconPixmap(IconName::Add, 24, QColor(0, 0, 0), dpr);
        EXPECT_EQ(pm.size(), QSize(24, 24) * dpr) << dpr;
        EXPECT_EQ(pm.devicePixelRatio(), dpr);
        const QImage image = pm.toImage();
        // Drawn from the path at the device's own resolution: the plus sign's bars are solid and the
        // corners empty at every scale, 150 % included.
        EXPECT_EQ(alphaAt(image, 12, 12), 255) << dpr;
        EXPECT_EQ(alphaAt(image, 6, 12), 255) << dpr;
        EXPECT_EQ(alphaAt(image, 3, 3), 0) << dpr;
        EXPECT_EQ(alphaAt(image, 20.5, 20.5), 0) << dpr;
    }
    // Disabled icons keep their shape at reduced opacity.
    const QIcon icon = makeIcon(IconName::Add, QColor(0, 0, 0));
    const QImage disabled = icon.pixmap(QSize(36, 36), QIcon::Disabled).toImage();
    const int a = qAlpha(disabled.pixel(18, 18));
    EXPECT_GT(a, 60);
    EXPECT_LT(a, 140);
    EXPECT_EQ(qAlpha(disabled.pixel(2, 2)), 0);
}

} // namespace
