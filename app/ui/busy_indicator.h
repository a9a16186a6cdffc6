/*
 * Spins an arc by advancing one angle from a timer while the widget is shown.
 */
#pragma once
#include <QWidget>

class QTimer;

// A small spinning circular progress indicator.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr, int diameter = 20);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* timer_;
    // Degrees; steps of 6 modulo 360 keep it within 0 to 354.
    int angle_ = 0;
    int diameter_;
};
