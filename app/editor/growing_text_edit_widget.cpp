/*
 * Keeps a plain-text input as tall as its wrapped text needs, from one line up to maxLines_, after
 * which it scrolls. Text edits, resizing, showing and font or style changes all lead to fitHeight,
 * which counts the laid-out lines and adds chrome_, the share that resizeEvent measures around the
 * viewport.
 */
#include "editor/growing_text_edit_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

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
    // A paragraph can wrap to several lines, so layout lines are counted; a block not laid out yet
    // counts as one.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    visibleLines_ = std::clamp(lines, 1, maxLines_);
    const int height = visibleLines_ * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + chrome_;
    // A new height triggers resizeEvent, which calls back here; skipping an equal height ends that
    // loop.
    if (height != this->height())
        setFixedHeight(height);
    // With maxLines_ at 3, five lines show three and allow a scroll bar.
    setVerticalScrollBarPolicy(lines > maxLines_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void GrowingTextEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // Only here do the widget and its viewport agree: the frame, padding and margins are the difference.
    if (viewport()->height() > 0)
        chrome_ = std::max(0, height() - viewport()->height());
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
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitHeight();
        // The viewport takes its new margins in the next layout pass.
        QTimer::singleShot(0, this, &GrowingTextEdit::fitHeight);
    }
}
