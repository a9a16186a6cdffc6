/*
 * Builds the shared widgets and gives them dynamic properties such as card, chip, role and variant
 * for a style sheet to match. Chip is the part with state: updateMark is the one place that sets
 * its icon, and it notes in marked_ what it drew. It runs at once on a toggle, a new leading icon
 * or a theme change, while syncMark compares marked_ with the button before a size hint or a
 * paint.
 */
#include "ui/widgets.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

Card::Card(QWidget* parent, const QString& tone) : QFrame(parent)
{
    setProperty("card", true);
    if (!tone.isEmpty())
        setProperty("tone", tone);
    setAttribute(Qt::WA_StyledBackground);
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(16, 14, 16, 14);
    body_->setSpacing(8);
}

Chip::Chip(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setProperty("chip", true);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
    connect(this, &QPushButton::toggled, this, &Chip::updateMark);
}

void Chip::setLeadingIcon(const QIcon& icon)
{
    leading_ = icon;
    updateMark();
}

void Chip::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // Without a leading icon the check's colour comes from the scheme in force when it was drawn,
    // so a theme change needs a new icon although marked_ still agrees with the button.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        updateMark();
}

QSize Chip::sizeHint() const
{
    syncMark();
    QSize hint = QPushButton::sizeHint();
    // An unselected chip keeps the room of the check mark (the icon's width and QPushButton's 4-unit gap), so
    // selecting it never widens it and pushes its neighbours along under the pointer.
    if (isCheckable() && icon().isNull())
        hint.rwidth() += iconSize().width() + 4;
    return hint;
}

void Chip::paintEvent(QPaintEvent* event)
{
    syncMark();
    QPushButton::paintEvent(event);
}

void Chip::syncMark() const
{
    if (marked_ != (isCheckable() && isChecked()))
        const_cast<Chip*>(this)->updateMark();
}

void Chip::updateMark()
{
    const bool marked = isCheckable() && isChecked();
    // Noted before setIcon, so a size hint or paint that follows from it finds marked_ in
    // agreement and does not start another update.
    marked_ = marked;
    if (leading_.isNull()) {
        setIcon(marked ? makeIcon(IconName::Check, currentScheme().onSecondaryContainer) : QIcon());
        return;
    }
    if (!marked) {
        setIcon(leading_);
        return;
    }
    // The mark over the chip's own icon, light or dark against the icon's middle.
    const qreal dpr = devicePixelRatioF();
    const QSize size = iconSize();
    QPixmap pm = leading_.pixmap(size, dpr);
    if (pm.isNull()) {
        setIcon(leading_);
        return;
    }
    // Counted in device pixels: a 16-unit icon at a ratio of 2 gives a 32 by 32 pixmap, sampled at
    // (16, 16).
    const QColor middle = pm.toImage().pixelColor(pm.width() / 2, pm.height() / 2);
    // Lightness is half the sum of the largest and smallest channel: (200, 120, 40) gives 120 /
    // 255, about 0.47, and a white mark; (230, 220, 150) gives about 0.75 and a black one.
    const QColor mark = middle.lightnessF() < 0.55 ? QColor(Qt::white) : QColor(Qt::black);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    // For a 16-unit icon the mark is 12 wide and starts at 2, which leaves 2 on either side.
    const QPixmap check = iconPixmap(IconName::Check, size.width() - 4, mark, dpr);
    painter.drawPixmap(QPointF(2, 2), check);
    painter.end();
    QIcon icon;
    icon.addPixmap(pm, QIcon::Normal);
    // Without this entry QIcon would derive a greyed picture for a disabled chip.
    icon.addPixmap(pm, QIcon::Disabled);
    setIcon(icon);
}

QLabel* makeLabel(const QString& text, const QString& role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    if (!role.isEmpty())
        label->setProperty("role", role);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* addHeading(QBoxLayout* layout, const QString& text, const QString& objectName)
{
    auto* heading = makeLabel(text, QStringLiteral("title"), layout->parentWidget());
    heading->setObjectName(objectName);
    layout->addWidget(heading);
    return heading;
}

QPushButton* makeButton(const QString& text, const QString& variant, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    if (!variant.isEmpty())
        button->setProperty("variant", variant);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame* makeDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setProperty("divider", true);
    return line;
}

ListEntryRow addListEntryRow(QAbstractButton* button, const QString& title, const QString& subtitle)
{
    auto* row = new QHBoxLayout(button);
    // The same geometry as the settings tab's other list entries.
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(16);
    ListEntryRow labels{new QLabel(button), makeLabel(title, QStringLiteral("subtitle"), button),
                        makeLabel(subtitle, QStringLiteral("caption"), button), new QLabel(button)};
    labels.icon->setFixedSize(24, 24);
    row->addWidget(labels.icon, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(labels.title);
    text->addWidget(labels.subtitle);
    // The text column takes the spare width, which keeps the chevron at the far edge; it starts 12
    // + 24 + 16 = 52 in, even while the icon label is empty.
    row->addLayout(text, 1);
    labels.chevron->setFixedSize(20, 20);
    row->addWidget(labels.chevron, 0, Qt::AlignVCenter);
    for (QLabel* child : {labels.icon, labels.title, labels.subtitle, labels.chevron})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return labels;
}
