/*
 * Shows the state of AI research in two places: a progress line with a draft banner, and a row of
 * compact chips with a bell button. Both widgets build their children once in the constructor and
 * hide them, and showState then sets visibility, text and values from a ResearchHomeState. No
 * state object is kept here, so the owner has to call showState again after a change. Clicks leave
 * the widgets as signals, and the decision what to review or discard is taken by the receiver.
 */
#include "research/research_status_widget.h"

#include "research/research_home_state.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString ReadyText = QStringLiteral("New plant entry ready for review!");

// A bold chip that only shows a value; it follows the theme like every chip.
Chip* chip(QWidget* parent, const QString& name)
{
    auto* c = new Chip(QString(), parent);
    c->setObjectName(name);
    // Must come before setChecked, which has no effect on a button that is not checkable.
    c->setCheckable(true);
    c->setChecked(true);
    c->setFocusPolicy(Qt::NoFocus);
    // Clicks pass through to the parent, so the user cannot toggle the chip out of its checked
    // look; NoFocus does the same for the keyboard.
    c->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = c->font();
    font.setBold(true);
    c->setFont(font);
    return c;
}
} // namespace

ResearchStatusWidget::ResearchStatusWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("researchStatusWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 8);
    layout->setSpacing(8);

    // Bar and label share this container, so showState hides or shows both with one call.
    progress_ = new QWidget(this);
    progress_->setObjectName(QStringLiteral("researchProgressLine"));
    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(4);
    bar_ = new QProgressBar(progress_);
    bar_->setObjectName(QStringLiteral("researchProgressBar"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    progressLayout->addWidget(bar_);
    line_ = makeLabel(QString(), QStringLiteral("caption"), progress_);
    line_->setObjectName(QStringLiteral("researchProgressLabel"));
    line_->setWordWrap(true);
    progressLayout->addWidget(line_);
    layout->addWidget(progress_);

    // The Card pointer stays local because body() is needed below, while the member is a plain
    // QWidget.
    auto* banner = new Card(this, QStringLiteral("primary"));
    banner_ = banner;
    banner_->setObjectName(QStringLiteral("draftBanner"));
    auto* row = new QHBoxLayout;
    auto* text = makeLabel(ReadyText, QStringLiteral("subtitle"), banner);
    text->setObjectName(QStringLiteral("draftBannerLabel"));
    text->setWordWrap(true);
    // The stretch of 1 gives the text the spare width and keeps both buttons at the right.
    row->addWidget(text, 1);
    auto* review = makeButton(QStringLiteral("Review plant"), QStringLiteral("filled"), banner);
    review->setObjectName(QStringLiteral("reviewPlantButton"));
    connect(review, &QPushButton::clicked, this, &ResearchStatusWidget::reviewRequested);
    auto* discard = makeButton(QStringLiteral("Discard"), QStringLiteral("text"), banner);
    discard->setObjectName(QStringLiteral("discardDraftButton"));
    connect(discard, &QPushButton::clicked, this, &ResearchStatusWidget::discardRequested);
    row->addWidget(discard);
    row->addWidget(review);
    banner->body()->addLayout(row);
    layout->addWidget(banner_);
    progress_->setVisible(false);
    banner_->setVisible(false);
}

void ResearchStatusWidget::showState(const ResearchHomeState& state)
{
    progress_->setVisible(state.researching());
    bar_->setValue(state.percent());
    // With 42 percent the line reads "AI Research · 42% — " followed by the stage.
    line_->setText(QStringLiteral("AI Research · ") + QString::number(state.percent()) + QStringLiteral("% — ") +
                   state.stage());
    banner_->setVisible(state.draftReady());
    // With neither a job nor a draft the whole widget is hidden, so its margins take no room under
    // the title.
    setVisible(state.researching() || state.draftReady());
}

ResearchIndicatorsWidget::ResearchIndicatorsWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("researchIndicators"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auditChip_ = chip(this, QStringLiteral("auditPercentChip"));
    researchChip_ = chip(this, QStringLiteral("researchPercentChip"));
    bell_ = new QToolButton(this);
    bell_->setObjectName(QStringLiteral("draftBellButton"));
    bell_->setIcon(makeIcon(IconName::Info, currentScheme().primary));
    bell_->setIconSize(QSize(22, 22));
    bell_->setToolTip(ReadyText);
    // The button has an icon and no text, so screen readers need this name.
    bell_->setAccessibleName(ReadyText);
    connect(bell_, &QToolButton::clicked, this, &ResearchIndicatorsWidget::reviewRequested);
    layout->addWidget(auditChip_);
    layout->addWidget(researchChip_);
    layout->addWidget(bell_);
    auditChip_->setVisible(false);
    researchChip_->setVisible(false);
    bell_->setVisible(false);
}

// Audit, research and draft are shown independently, so all three can appear together. The audit
// chip reads "Audit 40%" and the research chip just "40%", which keeps them apart.
void ResearchIndicatorsWidget::showState(const ResearchHomeState& state)
{
    auditChip_->setVisible(state.auditing());
    auditChip_->setText(QStringLiteral("Audit ") + QString::number(state.auditPercent()) + u'%');
    researchChip_->setVisible(state.researching());
    researchChip_->setText(QString::number(state.percent()) + u'%');
    bell_->setVisible(state.draftReady());
}
