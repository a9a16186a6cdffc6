#pragma once
#include <QLabel>

// A plain-text label wrapped to at most `maxLines` lines, the last one cut with an ellipsis when the text
// does not fit. text() keeps the whole text; the tooltip shows it when it was cut.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, int maxLines, const QString& role = QString(), QWidget* parent = nullptr);
    int maxLines() const { return maxLines_; }
    // Whether the text was cut at the current width.
    bool isElided() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The lines drawn at `width`, the last one already elided.
    QStringList layoutLines(int width, bool* elided = nullptr) const;
    int maxLines_;
};
