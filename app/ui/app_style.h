#pragma once
#include <QProxyStyle>

// Fusion with check boxes and radio buttons drawn in the current scheme's colours, so they read well
// in both themes (the style sheet leaves these primitives to the style).
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
