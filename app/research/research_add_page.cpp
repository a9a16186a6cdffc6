/*
 * Builds a column of cards once, in the constructor, and afterwards changes them only through
 * showState, clearKey and clearName, apart from a placeholder that follows the selected kind.
 * Requests leave as signals: a tap on the manual or draft card, the close button, and the research
 * form, whose button and Return key both pass through requestResearch. The page starts no work and
 * keeps no state besides its widgets, so a request has no visible effect until the owner acts on
 * it and calls showState again. The constructor hides none of the status cards; the first
 * showState call decides which of them are seen.
 */
#include "research/research_add_page.h"

#include "research/api_key_store.h"
#include "research/research_home_state.h"
#include "storage/entry_types.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace {
// A card that acts as one large button.
class TappableCard : public Card {
public:
    // The callback runs without a test for emptiness, so it has to be a callable function; an
    // empty std::function would throw on the first tap.
    TappableCard(QWidget* parent, const QString& tone, std::function<void()> onTap)
        : Card(parent, tone), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        // Key events reach only the focused widget, so without a focus policy keyPressEvent would
        // never run. StrongFocus accepts focus by Tab as well as by click.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that took the press even when the pointer has since
        // left it. The rect test lets the user cancel a tap by dragging off the card before
        // letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap_();
        // The base handler still runs on this card after the callback, so a callback must not
        // delete the card directly; deleteLater would be the way to do that.
        Card::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Key_Return is the main key and Key_Enter the one on the number pad. Other keys go to the
        // base class, which lets unused ones travel on to the parent widget.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            onTap_();
        else
            Card::keyPressEvent(event);
    }

private:
    std::function<void()> onTap_;
};

QLabel* iconLabel(IconName icon, QWidget* parent, const QColor& colour = QColor())
{
    auto* label = new QLabel(parent);
    // The pixmap is drawn once for the pixel ratio the parent has at this moment. At 24 in a 28 by
    // 28 label it leaves a margin of 2 on each side.
    label->setPixmap(iconPixmap(icon, 24, colour, parent->devicePixelRatioF()));
    label->setFixedSize(28, 28);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Makes the page's multi-line labels. Word wrap lets long text grow downwards instead of forcing a
// wide minimum width on the page, and the object name makes the label findable through findChild.
QLabel* wrapped(const QString& text, const QString& role, QWidget* parent, const QString& name)
{
    QLabel* label = makeLabel(text, role, parent);
    label->setWordWrap(true);
    label->setObjectName(name);
    return label;
}
} // namespace

// Cards appear in the order they are added to the layout. The widgets showState and
// requestResearch use later are kept in members; the rest are reached only through their Qt
// parent, which also deletes them.
ResearchAddPage::ResearchAddPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("researchAddPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 4, 16, 24);
    layout->setSpacing(12);
    layout->addWidget(wrapped(QStringLiteral("Create a library entry"), QStringLiteral("headline"), this,
                              QStringLiteral("addHeadingLabel")));

    auto* manual = new TappableCard(this, QString(), [this] { Q_EMIT manualEntryRequested(); });
    manual->setObjectName(QStringLiteral("manualEntryCard"));
    auto* manualRow = new QHBoxLayout;
    auto* manualText = new QVBoxLayout;
    manualText->addWidget(wrapped(QStringLiteral("Manual entry · Plants, Diseases, Insects, Weeds"),
                                  QStringLiteral("title"), manual, QStringLiteral("manualEntryTitleLabel")));
    manualText->addWidget(wrapped(QStringLiteral("Add any plant (including plants not on the NC CPP list), disease, "
                                                 "insect or weed. Each entry type has its own fields and photo "
                                                 "categories."),
                                  QStringLiteral("caption"), manual, QStringLiteral("manualEntryTextLabel")));
    // The stretch of 1 gives the text column the spare width, so the chevron stays at the right
    // edge at its fixed size.
    manualRow->addLayout(manualText, 1);
    manualRow->addWidget(iconLabel(IconName::ChevronRight, manual));
    manual->body()->addLayout(manualRow);
    layout->addWidget(manual);

    auto* research = new Card(this, QStringLiteral("high"));
    research->setObjectName(QStringLiteral("researchCard"));
    research->body()->addWidget(wrapped(QStringLiteral("AI research"), QStringLiteral("title"), research,
                                        QStringLiteral("researchCardTitleLabel")));
    research->body()->addWidget(wrapped(
        QStringLiteral("Researches the name on NC State Extension and other authoritative sites and gathers credited "
                       "photographs in the background. Nothing is saved until you review the draft."),
        QStringLiteral("caption"), research, QStringLiteral("researchCardTextLabel")));
    auto* inputs = new QHBoxLayout;
    kind_ = new QComboBox(research);
    kind_->setObjectName(QStringLiteral("researchKindCombo"));
    // The kind is stored both as visible text and as item data. The code below reads only the
    // data, so the visible wording could change without altering what researchRequested carries.
    for (const QString& kind : EntryTypes::all())
        kind_->addItem(kind, kind);
    inputs->addWidget(kind_);
    name_ = new QLineEdit(research);
    name_->setObjectName(QStringLiteral("researchNameEdit"));
    name_->setPlaceholderText(QStringLiteral("Latin name, e.g. Acer rubrum"));
    // QLineEdit cuts longer input, pasted text included, down to this length.
    name_->setMaxLength(200);
    // The placeholder is only a hint and goes once text is typed: the field keeps a name of its own.
    name_->setAccessibleName(QStringLiteral("Name to research"));
    inputs->addWidget(name_, 1);
    research->body()->addLayout(inputs);
    // Connected after the items are added, so the selection addItem makes on an empty combo does
    // not run this. The first placeholder is therefore the one set above, and this handler
    // replaces it only on a later change of kind.
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] {
        name_->setPlaceholderText(kind_->currentData().toString() == EntryTypes::Plant
                                      ? QStringLiteral("Latin name, e.g. Acer rubrum")
                                      : QStringLiteral("Name, e.g. Fire blight"));
    });
    key_ = new QLineEdit(research);
    key_->setObjectName(QStringLiteral("researchKeyEdit"));
    key_->setEchoMode(QLineEdit::Password);
    key_->setPlaceholderText(QStringLiteral("OpenAI API key"));
    key_->setAccessibleName(QStringLiteral("OpenAI API key"));
    research->body()->addWidget(key_);
    // The text is read here and again in each showState call, so the hint follows what the key
    // store reports at that time.
    keyHint_ = wrapped(ApiKeyStore::instance().keepingText(), QStringLiteral("caption"), research,
                       QStringLiteral("researchKeyHintLabel"));
    research->body()->addWidget(keyHint_);
    start_ = makeButton(QStringLiteral("Research"), QStringLiteral("filled"), research);
    start_->setObjectName(QStringLiteral("startResearchButton"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(start_);
    research->body()->addLayout(buttonRow);
    connect(start_, &QPushButton::clicked, this, &ResearchAddPage::requestResearch);
    // Return in the name field does not go through the button, which is why requestResearch checks
    // the button's enabled state itself.
    connect(name_, &QLineEdit::returnPressed, this, &ResearchAddPage::requestResearch);
    layout->addWidget(research);

    researching_ = new Card(this, QStringLiteral("primary"));
    researching_->setObjectName(QStringLiteral("researchingCard"));
    auto* progressRow = new QHBoxLayout;
    auto* progressText = new QVBoxLayout;
    researchingTitle_ =
        wrapped(QString(), QStringLiteral("title"), researching_, QStringLiteral("researchingTitleLabel"));
    researchingStage_ =
        wrapped(QString(), QStringLiteral("caption"), researching_, QStringLiteral("researchingStageLabel"));
    progressText->addWidget(researchingTitle_);
    progressText->addWidget(researchingStage_);
    progressRow->addLayout(progressText, 1);
    researchingPercent_ = makeLabel(QString(), QStringLiteral("title"), researching_);
    researchingPercent_->setObjectName(QStringLiteral("researchingPercentLabel"));
    progressRow->addWidget(researchingPercent_);
    researching_->body()->addLayout(progressRow);
    layout->addWidget(researching_);

    // Only emits the request. The card stays until showState is called with a state that no longer
    // has a draft ready.
    draftReady_ = new TappableCard(this, QStringLiteral("primary"), [this] { Q_EMIT reviewRequested(); });
    draftReady_->setObjectName(QStringLiteral("draftReadyCard"));
    auto* draftRow = new QHBoxLayout;
    draftRow->addWidget(iconLabel(IconName::Info, draftReady_));
    draftRow->addWidget(wrapped(QStringLiteral("New plant entry ready for review!"), QStringLiteral("title"),
                                draftReady_, QStringLiteral("draftReadyLabel")),
                        1);
    draftRow->addWidget(iconLabel(IconName::ChevronRight, draftReady_));
    draftReady_->body()->addLayout(draftRow);
    layout->addWidget(draftReady_);

    failure_ = new Card(this, QStringLiteral("error"));
    failure_->setObjectName(QStringLiteral("researchFailureCard"));
    auto* failureRow = new QHBoxLayout;
    failureRow->addWidget(iconLabel(IconName::Warning, failure_), 0, Qt::AlignTop);
    auto* failureText = new QVBoxLayout;
    failureText->addWidget(wrapped(QStringLiteral("AI Research failed"), QStringLiteral("title"), failure_,
                                   QStringLiteral("researchFailureTitleLabel")));
    failureText_ = wrapped(QString(), QString(), failure_, QStringLiteral("researchFailureTextLabel"));
    // Lets the user select and copy the error text, for instance to pass it on.
    failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failureText->addWidget(failureText_);
    failureRow->addLayout(failureText, 1);
    auto* close = new QToolButton(failure_);
    close->setObjectName(QStringLiteral("closeFailureButton"));
    close->setIcon(makeIcon(IconName::Close));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    // The failure belongs to the state object, so closing only asks for its removal. Hiding the
    // card here would not last: the next showState would bring it back while the state still held
    // the failure.
    connect(close, &QToolButton::clicked, this, [this] { Q_EMIT failureCloseRequested(); });
    failureRow->addWidget(close, 0, Qt::AlignTop);
    failure_->body()->addLayout(failureRow);
    layout->addWidget(failure_);

    count_ = wrapped(QString(), QStringLiteral("caption"), this, QStringLiteral("entryCountLabel"));
    layout->addWidget(count_);
    // The trailing stretch takes up spare height, so the cards stay together at the top as others
    // are shown or hidden.
    layout->addStretch();
}

// Rewrites every changing part of the page from its arguments, without comparing against what was
// shown before, so it can be called repeatedly and in any state. Text typed into the name and key
// fields is left alone.
void ResearchAddPage::showState(const ResearchHomeState& state, bool hasKey, int entryCount, bool startBlocked)
{
    // Any one of the three conditions locks the form: with an audit running and no research, idle
    // is false and all four controls are disabled, yet the researching card stays hidden because
    // it depends on researching() alone.
    const bool idle = !state.researching() && !state.auditing() && !startBlocked;
    kind_->setEnabled(idle);
    name_->setEnabled(idle);
    key_->setEnabled(idle);
    start_->setEnabled(idle);
    // requestResearch reads this hidden state to decide whether the typed key counts.
    key_->setVisible(!hasKey);
    keyHint_->setVisible(!hasKey);
    keyHint_->setText(ApiKeyStore::instance().keepingText());
    researching_->setVisible(state.researching());
    // A percent of 40 gives "40%" here and "Researching · 40%" in the title. The labels are filled
    // even while their card is hidden, so they are never stale when it appears.
    const QString percent = QString::number(state.percent()) + u'%';
    researchingTitle_->setText(QStringLiteral("Researching · ") + percent);
    researchingStage_->setText(state.stage());
    researchingPercent_->setText(percent);
    draftReady_->setVisible(state.draftReady());
    failure_->setVisible(state.failure().has_value());
    // Without a failure the label is emptied, so an old message does not linger in the hidden
    // card.
    failureText_->setText(state.failure().value_or(QString()));
    count_->setText(QStringLiteral("Database currently contains ") + QString::number(entryCount) +
                    QStringLiteral(" entries. Plants outside the NC CPP list are fully supported and do not alter "
                                   "fixed verification batches."));
}

// The single way out of the form. The name is trimmed but not checked, so a receiver of
// researchRequested must be ready for an empty one.
void ResearchAddPage::requestResearch()
{
    if (!start_->isEnabled())
        return;
    // isHidden() is true only when the field itself was hidden, while isVisible() would also be
    // false whenever the page is not on screen. Text left in a hidden key field is not sent; an
    // empty string goes out instead.
    Q_EMIT researchRequested(name_->text().trimmed(), kind_->currentData().toString(),
                             !key_->isHidden() ? key_->text().trimmed() : QString());
}

void ResearchAddPage::clearKey()
{
    key_->clear();
}

void ResearchAddPage::clearName()
{
    name_->clear();
}
