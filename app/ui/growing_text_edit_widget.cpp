#include "ui/growing_text_edit_widget.h"

#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <cmath>

GrowingTextEditWidget::GrowingTextEditWidget(const QString& text, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), maxLines_(std::max(1, maxLines))
{
    setPlainText(text);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextEditWidget::fitHeight);
    fitHeight();
}

int GrowingTextEditWidget::countLines() const
{
    // Laid out here at the viewport's width: the document's own layout catches up with a resize only later.
    const int width = viewport()->width() - int(2 * document()->documentMargin());
    if (width <= 0)
        return 1;
    QTextOption option;
    option.setWrapMode(document()->defaultTextOption().wrapMode());
    // An empty input is as high as its placeholder needs, so the whole hint shows.
    QStringList texts;
    if (document()->isEmpty() && !placeholderText().isEmpty())
        texts.append(placeholderText());
    else
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            texts.append(block.text());
    int lines = 0;
    for (const QString& text : texts) {
        QTextLayout layout(text, document()->defaultFont());
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        lines += std::max(1, count);
    }
    return lines;
}

void GrowingTextEditWidget::fitHeight()
{
    const int lines = countLines();
    visibleLines_ = std::clamp(lines, 1, maxLines_);
    const int height = heightForLines(visibleLines_);
    if (height != this->height())
        setFixedHeight(height);
    setVerticalScrollBarPolicy(lines > maxLines_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

int GrowingTextEditWidget::heightForLines(int lines) const
{
    // Border and padding as the style draws them around an input field.
    QStyleOptionFrame option;
    option.initFrom(this);
    const int chrome = style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(0, 0), this).height();
    // Laid-out lines are as high as the font (ascent and descent), which can exceed the line spacing; and the
    // plain text edit counts a line as shown only when a pixel of room stays below it.
    const int lineHeight = std::max(int(std::ceil(QFontMetricsF(font()).height())), fontMetrics().lineSpacing());
    return lines * lineHeight + int(2 * document()->documentMargin()) + chrome + 2;
}

void GrowingTextEditWidget::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void GrowingTextEditWidget::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    fitHeight();
}

void GrowingTextEditWidget::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitHeight();
        // The viewport takes its new margins in the next layout pass.
        QTimer::singleShot(0, this, &GrowingTextEditWidget::fitHeight);
    }
}
