/*
 * Stacks a clickable header button above a content widget and hides or shows that content as one
 * flag changes. A click goes through setExpanded, the same path callers use, which updates the
 * flag, the content's visibility and the header before it emits the signal. The constructor
 * applies the starting state directly, so no signal is emitted for it.
 */
#include "ui/collapsible_section.h"

#include "ui/icons.h"

#include <QToolButton>
#include <QVBoxLayout>

CollapsibleSection::CollapsibleSection(const QString& title, bool expanded, QWidget* parent)
    : QWidget(parent), title_(title), expanded_(expanded)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("sectionHeaderButton"));
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setStyleSheet(QStringLiteral("QToolButton { text-align: left; font-weight: 600; font-size: 15px; "
                                          "border-radius: 8px; padding: 8px 6px; border: 2px solid transparent; }"
                                          "QToolButton:focus { border: 2px solid palette(highlight); }"));
    header_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(header_);
    contentWidget_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(contentWidget_);
    contentLayout_->setContentsMargins(8, 0, 8, 8);
    contentLayout_->setSpacing(8);
    layout->addWidget(contentWidget_);
    // Uses the starting flag directly, because setExpanded would return early when the value is
    // unchanged.
    contentWidget_->setVisible(expanded_);
    connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    updateHeader();
}

void CollapsibleSection::setExpanded(bool expanded)
{
    // Without this check, a handler that writes the same value back would trigger the signal
    // again.
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    contentWidget_->setVisible(expanded_);
    updateHeader();
    // Emitted last, so a handler that calls isExpanded() or looks at the content sees the new
    // state.
    Q_EMIT expandedChanged(expanded_);
}

void CollapsibleSection::setTitle(const QString& title)
{
    title_ = title;
    updateHeader();
}

void CollapsibleSection::updateHeader()
{
    // A title is plain text: "&" is shown, not taken as a shortcut marker.
    header_->setText(QString(title_).replace(u'&', QStringLiteral("&&")));
    header_->setIcon(makeIcon(expanded_ ? IconName::ExpandLess : IconName::ExpandMore));
    header_->setAccessibleName(title_);
}
