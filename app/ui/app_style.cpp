/*
 * Wraps Qt's Fusion style and takes over just the check box and radio button indicators; other
 * primitives and metrics pass through to the base style. The size reported by pixelMetric and the
 * offsets in drawPrimitive belong together, so changing one means checking the other. Colours are
 * fetched from the current scheme at each paint, so a theme change shows at the next repaint.
 */
#include "ui/app_style.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight: return 18;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const ColorScheme& s = currentScheme();
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool partial = option->state & State_NoChange;
    QColor accent = s.primary, edge = s.onSurfaceVariant, mark = s.onPrimary;
    // A disabled control uses one faded colour for both outline and fill, so checked and unchecked
    // look equally inactive.
    if (!enabled) {
        accent = s.onSurface;
        accent.setAlphaF(0.38f);
        edge = accent;
        mark = s.surface;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Leaves room for the 2-pixel pen, which reaches 1 pixel beyond the path. An 18-pixel
    // indicator gives a 15-pixel shape.
    const QRectF r = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    if (element == PE_IndicatorRadioButton) {
        painter->setPen(QPen(on ? accent : edge, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(r);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            // Insets the dot by 4 on each side: 15 becomes 7.
            painter->drawEllipse(r.adjusted(4, 4, -4, -4));
        }
    } else {
        if (on || partial) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            // Grown by 1 to 17 pixels, matching the outer edge of the stroked empty box, so the
            // box keeps its size when toggled.
            painter->drawRoundedRect(r.adjusted(-1, -1, 1, 1), 3, 3);
            QPen pen(mark, 2.2);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->setPen(pen);
            // Tested before the tick, so a partial state wins if both flags are set.
            if (partial) {
                painter->drawLine(QPointF(r.left() + 3.5, r.center().y()), QPointF(r.right() - 3.5, r.center().y()));
            } else {
                // For an 18-pixel indicator at the origin, the tick runs from (4.5, 9.5) down to
                // (7.8, 13) and up to (13.5, 5).
                QPainterPath tick;
                tick.moveTo(r.left() + 3, r.center().y() + 0.5);
                tick.lineTo(r.left() + r.width() * 0.42, r.bottom() - 3.5);
                tick.lineTo(r.right() - 3, r.top() + 3.5);
                painter->drawPath(tick);
            }
        } else {
            painter->setPen(QPen(edge, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(r, 2, 2);
        }
    }
    painter->restore();
}
