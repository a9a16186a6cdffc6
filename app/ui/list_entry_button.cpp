/*
 * Builds a clickable row whose labels come from addListEntryRow, while the button itself paints
 * only the hover, press and focus feedback. The icon pixmaps have their colours fixed when
 * rendered, so drawChevron runs once at construction and again at each theme change.
 */
#include "ui/list_entry_button.h"

#include "ui/theme.h"
#include "ui/widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

ListEntryButton::ListEntryButton(IconName icon, const QString& name, const QString& title, const QString& subtitle,
                                 QWidget* parent)
    : QAbstractButton(parent), iconName_(icon)
{
    setObjectName(name);
    // Not drawn, since paintEvent replaces the button's painting; the title on screen is a label.
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    // Makes Qt repaint on enter and leave, which paintEvent needs to show and clear the hover
    // layer.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const ListEntryRow labels = addListEntryRow(this, title, subtitle);
    labels.title->setObjectName(name + QStringLiteral("TitleLabel"));
    labels.subtitle->setObjectName(name + QStringLiteral("SubtitleLabel"));
    icon_ = labels.icon;
    chevron_ = labels.chevron;
    drawChevron();
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, [this] { drawChevron(); });
}

void ListEntryButton::paintEvent(QPaintEvent*)
{
    if (!underMouse() && !hasFocus() && !isDown())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor layer = currentScheme().onSurface;
    layer.setAlphaF(isDown() ? 0.12f : 0.08f);
    QPainterPath path;
    // The inset of 1 keeps the outer half of the 2 wide focus outline inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    p.fillPath(path, layer);
    if (hasFocus()) {
        p.setPen(QPen(currentScheme().primary, 2));
        p.drawPath(path);
    }
}

void ListEntryButton::drawChevron()
{
    icon_->setPixmap(iconPixmap(iconName_, 24, currentScheme().primary, devicePixelRatioF()));
    chevron_->setPixmap(iconPixmap(IconName::ChevronRight, 20, QColor(), devicePixelRatioF()));
}
