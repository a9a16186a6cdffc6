/*
 * Breaks the label's text into a limited number of lines and paints them itself instead of leaving
 * that to QLabel. layoutLines does the breaking and reports whether anything was cut; painting,
 * height, the tooltip and isElided all go through it, so they agree for the same width and font.
 * Nothing is cached, so the lines are worked out anew on each call.
 */
#include "ui/elided_label.h"

#include <QPainter>
#include <QTextLayout>

ElidedLabel::ElidedLabel(const QString& text, int maxLines, const QString& role, QWidget* parent)
    : QLabel(text, parent), maxLines_(std::max(1, maxLines))
{
    if (!role.isEmpty())
        setProperty("role", role);
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth, and wrapped lines would not
    // get their height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ElidedLabel::layoutLines(int width, bool* elided) const
{
    QStringList lines;
    if (elided)
        *elided = false;
    // QTextLayout breaks lines only at the Unicode line separator.
    QString full = text();
    full.replace(u'\n', QChar::LineSeparator);
    if (width <= 0 || full.isEmpty())
        return lines;
    const QFontMetrics metrics(font());
    QTextLayout layout(full, font());
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines_ - 1) {
            // The last allowed line takes the whole rest of the text, cut to the width.
            const QString rest = full.mid(line.textStart()).simplified();
            const QString cut = metrics.elidedText(rest, Qt::ElideRight, width);
            // The last line has its whitespace simplified, which turns forced breaks into spaces.
            // With one line allowed, "One" and "Two" on separate lines become "One Two"; even if
            // that fits, the further line found by createLine marks the text as cut.
            if (elided)
                *elided = cut != rest || layout.createLine().isValid();
            lines.append(cut);
            break;
        }
        lines.append(full.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

bool ElidedLabel::isElided() const
{
    bool elided = false;
    layoutLines(contentsRect().width(), &elided);
    return elided;
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // Margins come off the width before the layout and go back onto the height. Empty text still
    // counts as one line.
    const qsizetype count = std::max<qsizetype>(1, layoutLines(width - m.left() - m.right()).size());
    return int(count) * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Short text asks for its own width plus 2; longer text is capped at 320 and wraps, so a width
    // of 500 yields 320 and the height needed there.
    const int width = std::min(metrics.horizontalAdvance(text()) + 2, 320);
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Far smaller than the text, so that a layout may narrow the label and let it elide.
    return {QFontMetrics(font()).averageCharWidth() * 4, QFontMetrics(font()).lineSpacing()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    bool elided = false;
    layoutLines(contentsRect().width(), &elided);
    setToolTip(elided ? text() : QString());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const int lineSpacing = QFontMetrics(font()).lineSpacing();
    int y = area.top();
    for (const QString& line : layoutLines(area.width())) {
        painter.drawText(QRect(area.left(), y, area.width(), lineSpacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineSpacing;
    }
}
