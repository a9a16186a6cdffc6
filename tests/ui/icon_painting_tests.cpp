// Icons painted where there is no room: a squeezed tool button, a zero-sized request. Qt then asks the icon for
// an empty pixmap, and painting into that printed "QPainter::begin: Paint device returned engine == 0" and
// "Painter not active" in normal use.
#include "ui/icons.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

QStringList& warnings()
{
    static QStringList list;
    return list;
}

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    warnings().append(message);
}

// Collects every Qt message printed while it lives.
struct MessageCatcher {
    MessageCatcher()
    {
        warnings().clear();
        previous = qInstallMessageHandler(collect);
    }
    ~MessageCatcher() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

} // namespace

TEST(IconPainting, NoRoomMeansNothingIsPainted)
{
    MessageCatcher catcher;
    const QIcon icon = makeIcon(IconName::Back);
    for (const QSize size : {QSize(0, 0), QSize(0, 22), QSize(22, 0), QSize(-1, 22)})
        EXPECT_TRUE(icon.pixmap(size).isNull()) << size.width() << "x" << size.height();
    EXPECT_TRUE(iconPixmap(IconName::Check, 0, Qt::black, 1.0).isNull());
    EXPECT_FALSE(iconPixmap(IconName::Check, 18, Qt::black, 1.0).isNull());

    // A tool button squeezed below its icon's size asks the icon for what fits: nothing at all here.
    QToolButton button;
    button.setIcon(icon);
    button.setIconSize(QSize(22, 22));
    button.setStyleSheet(QStringLiteral("QToolButton { padding: 6px; border: none; }"));
    button.resize(10, 10);
    QImage canvas(button.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    button.render(&canvas);
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
}
