#pragma once
#include <QPlainTextEdit>

// A multi-line input that is one line high when empty and grows with its text up to `maxLines` lines,
// then scrolls.
class GrowingTextEditWidget : public QPlainTextEdit {
    Q_OBJECT
public:
    GrowingTextEditWidget(const QString& text, int maxLines, QWidget* parent = nullptr);
    int maxLines() const { return maxLines_; }
    // The number of lines the input currently shows, from 1 to maxLines.
    int visibleLines() const { return visibleLines_; }
    // The height this input takes to show `lines` lines, with the style's border and padding.
    int heightForLines(int lines) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitHeight();
    int countLines() const;
    int maxLines_;
    int visibleLines_ = 1;
};
