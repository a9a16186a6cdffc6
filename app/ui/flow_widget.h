#pragma once
#include <QList>
#include <QWidget>

// Lays its widgets out left to right and wraps them onto further rows when the width runs out, so a row
// of chips or buttons never makes a narrow window scroll sideways.
class FlowWidget : public QWidget {
    Q_OBJECT
public:
    explicit FlowWidget(QWidget* parent = nullptr, int gap = 8);
    void add(QWidget* widget);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    int arrange(int width, bool apply) const;
    QList<QWidget*> items_;
    int gap_;
};
