#include "editor/growing_text_edit_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

GrowingTextEdit::GrowingTextEdit(const QString& text, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), maxLines_(std::max(1, maxLines))
{
    setPlainText(text);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextEdit::fitHeight);
    fitHeight();
}

void GrowingTextEdit::fitHeight()
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    visibleLines_ = std::clamp(lines, 1, maxLines_);
    const int chrome = int(2 * document()->documentMargin()) + 2 * frameWidth() + contentsMargins().top() +
                       contentsMargins().bottom() + viewportMargins().top() + viewportMargins().bottom();
    const int height = visibleLines_ * fontMetrics().lineSpacing() + chrome + 4;
    if (height != this->height())
        setFixedHeight(height);
    setVerticalScrollBarPolicy(lines > maxLines_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void GrowingTextEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void GrowingTextEdit::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    fitHeight();
}

void GrowingTextEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitHeight();
}
