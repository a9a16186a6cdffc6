/*
 * Draws a rotating 270-degree arc by letting a timer advance an angle and request a repaint, and
 * runs that timer only between show and hide events.
 */
#include "ui/busy_indicator.h"

#include "ui/theme.h"

#include <QPainter>
#include <QTimer>

BusyIndicator::BusyIndicator(QWidget* parent, int diameter) : QWidget(parent), diameter_(diameter)
{
    timer_ = new QTimer(this);
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 6) % 360;
        update();
    });
    setFixedSize(diameter_, diameter_);
}

QSize BusyIndicator::sizeHint() const { return QSize(diameter_, diameter_); }

void BusyIndicator::showEvent(QShowEvent*) { timer_->start(); }
void BusyIndicator::hideEvent(QHideEvent*) { timer_->stop(); }

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(currentScheme().primary, std::max(2, diameter_ / 8));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const int m = pen.width();
    // Qt measures arc angles counterclockwise in sixteenths of a degree, so the minus sign makes
    // it turn clockwise. Insetting by the pen width keeps the stroke inside the widget.
    p.drawArc(QRect(m, m, width() - 2 * m, height() - 2 * m), -angle_ * 16, 270 * 16);
}
