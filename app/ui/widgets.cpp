#include "ui/widgets.h"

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
