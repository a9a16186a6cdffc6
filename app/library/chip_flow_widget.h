#pragma once
#include <QWidget>

class QLayout;

// A row of chips that wraps onto further lines as the width runs out (height for width).
class ChipFlowWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChipFlowWidget(QWidget* parent = nullptr, int spacing = 8);
    void addWidget(QWidget* widget);
};
