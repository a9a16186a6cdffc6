/*
 * Lets the user pick observed traits on chips and lists the best matching plants as cards. A chip
 * or button changes `selection_`, then the plants are ranked, the result cards rebuilt and the new
 * selection signalled; the public setters rank without signalling. There is a single results
 * panel, which moves between the scrolled column and a side area as the width changes. While it
 * sits below the cards and out of view, a summary line names the best match. Resizing, scrolling,
 * showing and ranking all bring that line up to date.
 */
#include "library/identify_tab.h"

#include "ui/flow_widget.h"
#include "ui/focus_order.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Width of the trait cards' area from which they sit in two columns.
constexpr int TwoColumnWidth = 740;
// Tab width from which the results stand in a column of their own beside the trait cards, so every chip
// click shows its effect without scrolling.
constexpr int SideResultsWidth = 1000;
constexpr int SideResultsColumn = 360;

// A result card that opens its plant when clicked or when Enter is pressed on it.
class ResultCard : public Card {
public:
    ResultCard(QWidget* parent, std::function<void()> onActivate) : Card(parent), onActivate_(std::move(onActivate))
    {
        setCursor(Qt::PointingHandCursor);
        // Lets the card take the focus by Tab as well as by click, which the key handling below
        // depends on.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The button must be released inside the card, so dragging off it before letting go
        // cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onActivate_();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Space activates as well. Other keys go to the base class, so they are not swallowed
        // here.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            onActivate_();
        else
            Card::keyPressEvent(event);
    }

private:
    std::function<void()> onActivate_;
};

QString listOrNone(const QStringList& names)
{
    return names.isEmpty() ? QStringLiteral("None") : names.join(", ");
}

} // namespace

// Builds a camel-case object name from a label. In "Leaf shape" the L is lowered, "eaf" is kept,
// the space sets `upper` and the s becomes S, which gives "leafShape". Text without a letter or
// digit gives an empty name.
QString IdentifyTab::nameStem(const QString& text)
{
    QString out;
    bool upper = false;
    for (const QChar c : text) {
        if (!c.isLetterOrNumber()) {
            // Separators before the first letter do not count, since the name must start in lower
            // case.
            upper = !out.isEmpty();
            continue;
        }
        out += out.isEmpty() ? c.toLower() : upper ? c.toUpper() : c;
        upper = false;
    }
    return out;
}

// Builds the trait cards, the results panel, the side area and the summary line in that order, and
// only then places and ranks. Both closing calls use widgets from all of these parts, so they must
// stay at the end.
IdentifyTab::IdentifyTab(QWidget* parent) : QWidget(parent)
{
    outer_ = new QHBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
    auto* cardsColumn = new QWidget(this);
    auto* cardsColumnLayout = new QVBoxLayout(cardsColumn);
    cardsColumnLayout->setContentsMargins(0, 0, 0, 0);
    cardsColumnLayout->setSpacing(0);
    auto* scroll = new QScrollArea(cardsColumn);
    scroll->setObjectName(QStringLiteral("identifyScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chips and cards take the keyboard; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll_ = scroll;
    cardsColumnLayout->addWidget(scroll, 1);
    outer_->addWidget(cardsColumn, 1);
    // Scrolling decides whether the results are in view, and with that whether the summary line
    // shows.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &IdentifyTab::updateSummary);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    contentLayout_ = layout;
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(12);

    addHeading(layout, QStringLiteral("Identify a plant"), QStringLiteral("identifyTitleLabel"));
    auto* intro = makeLabel(QStringLiteral("Choose only what you can observe. Unselected traits are unknown. Results "
                                           "are ranked locally without AI calls."),
                            QString(), content);
    intro->setObjectName(QStringLiteral("identifyIntroLabel"));
    layout->addWidget(intro);

    cardGrid_ = new QGridLayout;
    cardGrid_->setSpacing(12);
    layout->addLayout(cardGrid_);
    // `t` is the trait's index in `Traits`. `chips_` and `traitCards_` are filled in this order,
    // so `chips_[t]` belongs to `selection_.at(t)`.
    for (int t = 0; t < Traits::Count; ++t) {
        const QString trait = Traits::names()[t];
        const QString stem = nameStem(trait);
        auto* card = new Card(content);
        card->setObjectName(stem + QStringLiteral("TraitCard"));
        auto* header = new QHBoxLayout;
        auto* name = makeLabel(trait, QStringLiteral("subtitle"), card);
        header->addWidget(name, 1);
        auto* unknown = makeButton(QStringLiteral("Unknown"), QStringLiteral("text"), card);
        unknown->setObjectName(stem + QStringLiteral("UnknownButton"));
        unknown->setAccessibleName(trait + QStringLiteral(": Unknown"));
        connect(unknown, &QPushButton::clicked, this, [this, t] {
            // With nothing chosen for this trait there is no change, so nothing is ranked or
            // signalled.
            if (selection_.at(t).isEmpty())
                return;
            // Clears the trait first and then the chips with their signals blocked, so that
            // several chosen values lead to one ranking and one signal instead of one for each
            // chip.
            selection_.set(t, {});
            syncChips();
            userChanged();
        });
        header->addWidget(unknown);
        card->body()->addLayout(header);
        auto* flow = new FlowWidget(card);
        QList<Chip*> traitChips;
        for (const QString& value : Traits::allowed(t)) {
            auto* chip = new Chip(value, flow);
            // The value's stem gets a capital so that it joins the trait's: trait "Leaf shape"
            // with value "Broad oval" would give "leafShapeBroadOvalChip".
            chip->setObjectName(stem + nameStem(value).replace(0, 1, nameStem(value).left(1).toUpper()) +
                                QStringLiteral("Chip"));
            chip->setAccessibleName(trait + QStringLiteral(": ") + value);
            // Several values of one trait can be on together. The `contains` test keeps a value
            // from being entered twice.
            connect(chip, &QPushButton::toggled, this, [this, t, value](bool on) {
                QStringList values = selection_.at(t);
                if (on && !values.contains(value))
                    values.append(value);
                else if (!on)
                    values.removeAll(value);
                selection_.set(t, values);
                userChanged();
            });
            flow->add(chip);
            traitChips.append(chip);
        }
        chips_.append(traitChips);
        card->body()->addWidget(flow);
        // Cards of one row share its height; their chips stay at the top.
        card->body()->addStretch(1);
        traitCards_.append(card);
    }

    // The results, below the cards on a narrow tab and in a column of their own on a wide one.
    resultsPanel_ = new QWidget(content);
    resultsPanel_->setObjectName(QStringLiteral("identifyResultsWidget"));
    auto* panel = new QVBoxLayout(resultsPanel_);
    panel->setContentsMargins(0, 4, 0, 0);
    panel->setSpacing(12);
    auto* resultsHeader = new QHBoxLayout;
    auto* top = makeLabel(QStringLiteral("Top 4 matches"), QStringLiteral("title"), resultsPanel_);
    top->setObjectName(QStringLiteral("topMatchesLabel"));
    resultsHeader->addWidget(top, 1);
    auto* clear = makeButton(QStringLiteral("Clear all"), QStringLiteral("tonal"), resultsPanel_);
    clear->setObjectName(QStringLiteral("clearAllButton"));
    clear->setIcon(makeIcon(IconName::Refresh));
    connect(clear, &QPushButton::clicked, this, [this] {
        if (selection_.isEmpty())
            return;
        selection_ = Traits::empty();
        syncChips();
        userChanged();
    });
    resultsHeader->addWidget(clear);
    panel->addLayout(resultsHeader);

    resultsLayout_ = new QVBoxLayout;
    resultsLayout_->setSpacing(8);
    // Shares the layout with the result cards and stays its first item; it is shown only while
    // there are no results. Its parent also becomes the parent of the cards.
    promptLabel_ = makeLabel(QStringLiteral("Select plant characteristics to see your four closest matches."),
                             QString(), resultsPanel_);
    promptLabel_->setObjectName(QStringLiteral("matchPromptLabel"));
    resultsLayout_->addWidget(promptLabel_);
    panel->addLayout(resultsLayout_);

    auto* note = makeLabel(QStringLiteral("Percent = observed-trait agreement and record coverage, not scientific "
                                          "identification confidence."),
                           QStringLiteral("smallprint"), resultsPanel_);
    note->setObjectName(QStringLiteral("identifyNoteLabel"));
    panel->addWidget(note);
    panel->addStretch(1);
    layout->addWidget(resultsPanel_);
    layout->addStretch(1);

    sideScroll_ = new QScrollArea(this);
    sideScroll_->setObjectName(QStringLiteral("identifyResultsScrollArea"));
    sideScroll_->setWidgetResizable(true);
    sideScroll_->setFrameShape(QFrame::NoFrame);
    sideScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideScroll_->setFixedWidth(SideResultsColumn);
    sideScroll_->setFocusPolicy(Qt::NoFocus);
    // Being hidden is also the record that the results are below the cards: `resultsBeside()`
    // reads it, and `placeCards()` compares it with the mode the width asks for.
    sideScroll_->hide();
    outer_->addWidget(sideScroll_);

    // Made last, so the keyboard reaches it after the cards and the matches.
    cardsColumnLayout->addWidget(buildSummaryBar(cardsColumn));

    placeCards();
    rank();
}

void IdentifyTab::setPlants(const QList<Plant>& plants)
{
    plants_ = plants;
    rank();
}

// Emits no signal, so code that sets the selection does not get its own change back.
void IdentifyTab::setSelection(const Traits& selection)
{
    selection_ = selection;
    syncChips();
    rank();
}

void IdentifyTab::userChanged()
{
    rank();
    Q_EMIT selectionChanged(selection_);
}

void IdentifyTab::syncChips()
{
    // Finds a chip's state by its text, so the text must stay equal to the trait value.
    for (int t = 0; t < Traits::Count; ++t) {
        for (Chip* chip : chips_[t]) {
            // Without the block, each changed chip would run its toggled handler, which edits
            // `selection_` in the middle of the loop and ranks again.
            const QSignalBlocker block(chip);
            chip->setChecked(selection_.at(t).contains(chip->text()));
        }
    }
}

// Ranks the plants, replaces the result cards and rewrites the summary line.
void IdentifyTab::rank()
{
    QList<MatchResult> results = identify(plants_, selection_);
    // Without a selection nothing ranks, whatever the entries: the cards stay as they are.
    if (ranked_ && results.isEmpty() && results_.isEmpty())
        return;
    // False until the first call, which must run to the end even without results, because it gives
    // the summary line its text.
    ranked_ = true;
    results_ = std::move(results);
    // A card may be the one being clicked right now, so it leaves the layout at once and is deleted later.
    for (QWidget* card : resultCards_) {
        card->hide();
        // The old card lives on until the event loop deletes it. Without its name, a search for
        // "matchCard1" finds the new card only.
        card->setObjectName(QString());
        resultsLayout_->removeWidget(card);
        card->deleteLater();
    }
    resultCards_.clear();
    promptLabel_->setVisible(results_.isEmpty());
    for (int i = 0; i < results_.size(); ++i) {
        QWidget* card = resultCard(i + 1, results_[i]);
        resultsLayout_->addWidget(card);
        resultCards_.append(card);
    }
    if (results_.isEmpty()) {
        summaryLabel_->setTextFormat(Qt::PlainText);
        summaryLabel_->setText(promptLabel_->text());
    } else {
        const MatchResult& best = results_.first();
        // Rich text is needed for the italic name, which is escaped so that a "<" in it shows as a
        // character. The prompt above is set as plain text.
        summaryLabel_->setTextFormat(Qt::RichText);
        summaryLabel_->setText(QStringLiteral("Best match: <i>") + best.plant.latin.toHtmlEscaped() +
                               QStringLiteral("</i>, ") + matchPercentText(best.score));
    }
    summaryLabel_->setAccessibleName(
        summaryLabel_->text().remove(QStringLiteral("<i>")).remove(QStringLiteral("</i>")));
    // New widgets join the end of Qt's focus chain, so the order has to be set again after the
    // cards are rebuilt.
    applyReadingTabOrder(this);
    updateSummary();
}

QWidget* IdentifyTab::buildSummaryBar(QWidget* parent)
{
    // Below the cards on a narrow tab the matches sit far down; this line keeps the best of them in sight, so
    // every chip click shows its effect without scrolling.
    summaryBar_ = new QWidget(parent);
    summaryBar_->setObjectName(QStringLiteral("identifySummaryBar"));
    summaryBar_->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(summaryBar_);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(12);
    summaryLabel_ = makeLabel(QString(), QStringLiteral("subtitle"), summaryBar_);
    summaryLabel_->setObjectName(QStringLiteral("identifySummaryLabel"));
    summaryLabel_->setWordWrap(false);
    // With the width ignored and wrapping off, a long plant name is cut at the edge instead of
    // forcing the tab to stay wide.
    summaryLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(summaryLabel_, 1);
    auto* show = makeButton(QStringLiteral("Show matches"), QStringLiteral("text"), summaryBar_);
    show->setObjectName(QStringLiteral("showMatchesButton"));
    connect(show, &QPushButton::clicked, this, [this] {
        // The keyboard goes first, so the line that hides on arrival does not pass it on to a neighbour.
        if (!resultCards_.isEmpty())
            resultCards_.first()->setFocus(Qt::OtherFocusReason);
        // The panel's top within the scrolled content, less 8 pixels so a small gap stays above
        // the heading. The scroll bar limits a value beyond its range.
        scroll_->verticalScrollBar()->setValue(resultsPanel_->mapTo(scroll_->widget(), QPoint(0, 0)).y() - 8);
    });
    row->addWidget(show);
    summaryBar_->hide();
    return summaryBar_;
}

// Shows the summary line only while the results are out of view. Hiding the line makes the
// viewport taller, which keeps the results in view, so the two states do not flip back and forth.
void IdentifyTab::updateSummary()
{
    bool resultsInView = resultsBeside();
    if (!resultsInView) {
        // The heading "Top 4 matches" and a little of what follows it are on screen.
        QWidget* viewport = scroll_->viewport();
        // In a viewport 600 pixels high, the panel counts as in view once its top is above 536. A
        // negative position, when the user has scrolled past the top, counts too.
        resultsInView = resultsPanel_->mapTo(viewport, QPoint(0, 0)).y() < viewport->height() - 64;
    }
    summaryBar_->setVisible(!resultsInView);
}

QWidget* IdentifyTab::resultCard(int rank, const MatchResult& result)
{
    // Copied because the card's callback outlives `result`, whose list is replaced by the next
    // ranking.
    const QString id = result.plant.id;
    // The prompt's parent is the results panel, so the card moves with it between the two places.
    auto* card = new ResultCard(promptLabel_->parentWidget(), [this, id] { Q_EMIT plantActivated(id); });
    card->setObjectName(QStringLiteral("matchCard") + QString::number(rank));
    card->setAccessibleName(result.plant.latin);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* badge = new QLabel(QString::number(rank), card);
    badge->setProperty("role", "badge");
    badge->setObjectName(QStringLiteral("matchRankLabel"));
    row->addWidget(badge, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* latin = makeLabel(result.plant.latin, QStringLiteral("subtitle"), card);
    latin->setObjectName(QStringLiteral("matchLatinLabel"));
    latin->setStyleSheet(QStringLiteral("font-style: italic;"));
    text->addWidget(latin);
    auto* common = makeLabel(result.plant.common, QString(), card);
    common->setObjectName(QStringLiteral("matchCommonLabel"));
    text->addWidget(common);
    auto* matches =
        makeLabel(QStringLiteral("Matches: ") + listOrNone(result.matched), QStringLiteral("caption"), card);
    matches->setObjectName(QStringLiteral("matchMatchesLabel"));
    text->addWidget(matches);
    auto* conflicts =
        makeLabel(QStringLiteral("Conflicts: ") + listOrNone(result.missed), QStringLiteral("caption"), card);
    conflicts->setObjectName(QStringLiteral("matchConflictsLabel"));
    text->addWidget(conflicts);
    row->addLayout(text, 1);
    auto* score = makeLabel(matchPercentText(result.score), QStringLiteral("title"), card);
    score->setObjectName(QStringLiteral("matchScoreLabel"));
    score->setWordWrap(false);
    row->addWidget(score, 0, Qt::AlignVCenter);
    card->body()->addLayout(row);
    return card;
}

bool IdentifyTab::resultsBeside() const
{
    // Tells whether the area would show if the tab itself were showing. `isVisible()` would be
    // false before the tab first appears and give the wrong mode.
    return sideScroll_->isVisibleTo(this);
}

// Moves the results panel when the width crosses `SideResultsWidth`, then lays the trait cards out
// in one or two columns. Each part does its work only when its outcome changes, so most resize
// steps cost little.
void IdentifyTab::placeCards()
{
    const bool beside = width() >= SideResultsWidth;
    if (beside != resultsBeside()) {
        if (beside) {
            contentLayout_->removeWidget(resultsPanel_);
            auto* holder = new QWidget;
            auto* holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(4, 8, 16, 16);
            // Changing the parent hides a widget in Qt, which is why the panel is shown again
            // after either branch.
            resultsPanel_->setParent(holder);
            holderLayout->addWidget(resultsPanel_);
            holderLayout->addStretch(1);
            sideScroll_->setWidget(holder);
            sideScroll_->show();
        } else {
            // Taking the widget out hands its ownership back, so the holder has to be deleted
            // here.
            QWidget* holder = sideScroll_->takeWidget();
            sideScroll_->hide();
            // Must come before the holder is deleted, or the panel would be destroyed along with
            // it.
            resultsPanel_->setParent(contentLayout_->parentWidget());
            // Back to its place in the Part's order: after the cards, before the closing stretch.
            contentLayout_->insertWidget(contentLayout_->count() - 1, resultsPanel_);
            delete holder;
        }
        resultsPanel_->show();
    }
    // The side column takes 360 pixels from the cards. A tab 999 wide has two columns, one 1000
    // wide leaves 640 for the cards and drops to one, and from 1100 the remaining 740 are enough
    // for two again.
    const int cardsWidth = beside ? width() - SideResultsColumn : width();
    const int columns = cardsWidth >= TwoColumnWidth ? 2 : 1;
    if (columns == columns_)
        return;
    columns_ = columns;
    // All cards leave the grid before any is added again. Card 3 (from 0) then goes to row 1,
    // column 1 of two columns, or to row 3 of a single one.
    for (QWidget* card : traitCards_)
        cardGrid_->removeWidget(card);
    for (int i = 0; i < traitCards_.size(); ++i)
        cardGrid_->addWidget(traitCards_[i], i / columns, i % columns);
    // Covers both columns, because an empty second column would keep its stretch, and half the
    // width, after a change to one.
    for (int c = 0; c < 2; ++c)
        cardGrid_->setColumnStretch(c, c < columns ? 1 : 0);
    applyReadingTabOrder(this);
}

void IdentifyTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Placed before the summary is updated, since the summary depends on whether the results now
    // stand beside the cards.
    placeCards();
    updateSummary();
}

void IdentifyTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Positions worked out while the tab was hidden may be out of date, so the line is decided
    // again on showing.
    updateSummary();
}
