/*
 * Drives a real IdentifyTab with mouse clicks and reads back what it shows through child widgets
 * looked up by object name, so those names are part of what the tests fix. Every test begins with
 * the same shown tab holding five entries, four plants and one weed. A selection enters through
 * the chips or through setSelection and comes out as ranked result cards, a selection value and
 * the selectionChanged signal. The layout tests resize the tab and let pending events run before
 * they read any geometry, because positions are stale until then.
 */
#include "library/identify_tab.h"
#include "sample_library.h"
#include "storage/entry_types.h"

#include "support/test_support.h"
#include <QMap>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Builds an entry from names and traits alone. The id is derived from the latin name, "Viburnum"
// giving "id-Viburnum", so a test can tell which entry a signal reports.
Plant withTraits(const QString& latin, const QString& common, const QMap<QString, QStringList>& traits,
                 const QString& kind = EntryTypes::Plant)
{
    Plant p;
    p.id = QStringLiteral("id-") + latin;
    p.latin = latin;
    p.common = common;
    for (auto it = traits.begin(); it != traits.end(); ++it)
        p.traits.set(it.key(), it.value());
    EntryTypes::setKind(p, kind);
    return p;
}

class IdentifyTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // googletest makes a new fixture object for each test, so no selection, size or scroll
        // position carries over from one test to the next.
        tab = std::make_unique<IdentifyTab>();
        // 900 pixels is narrow enough for the results to lie under the trait cards; the tests that
        // need the column beside them widen the tab themselves.
        tab->resize(900, 800);
        tab->show();
        // The visibility checks need a shown window, since isVisible() is false while a parent is
        // hidden. A failure here makes googletest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
        // Four plants fill exactly the four result cards. Hydrangea and Viburnum share a leaf
        // arrangement but only Hydrangea records its light, so a conflict can be told from a
        // missing trait.
        tab->setPlants({
            withTraits("Hydrangea", "Bigleaf hydrangea",
                       {{"Leaf arrangement", {"Opposite"}}, {"Light", {"Partial shade"}}}),
            withTraits("Viburnum", "", {{"Leaf arrangement", {"Opposite"}}}),
            withTraits("Quercus", "Oak", {{"Leaf arrangement", {"Alternate"}}, {"Light", {"Full sun"}}}),
            withTraits("Zinnia", "Zinnia", {{"Flower color", {"Red"}}}),
            withTraits("Stellaria media", "Chickweed", {{"Leaf arrangement", {"Opposite"}}, {"Light", {"Full sun"}}},
                       EntryTypes::Weed),
        });
    }

    QPushButton* button(const QString& name) const { return tab->findChild<QPushButton*>(name); }
    // Ranks count from 1. The card is searched for anew on each call and the result is null when
    // no card has that rank, which is how a test checks that there are no results.
    QWidget* card(int rank) const
    {
        return tab->findChild<QWidget*>(QStringLiteral("matchCard") + QString::number(rank));
    }
    // The same label names recur in each card, so the search starts at the card and not at the
    // tab. The card must exist: neither pointer is checked here.
    QString cardText(int rank, const char* label) const { return card(rank)->findChild<QLabel*>(label)->text(); }
    void click(const QString& name) const
    {
        // ASSERT_NE returns from this helper only. With a misspelt name the test is marked as
        // failed but goes on with its next line.
        QPushButton* b = button(name);
        ASSERT_NE(b, nullptr) << qPrintable(name);
        // The event is sent to the button itself, so a chip that is scrolled out of sight can be
        // clicked too.
        QTest::mouseClick(b, Qt::LeftButton);
    }

    std::unique_ptr<IdentifyTab> tab;
};

} // namespace

TEST_F(IdentifyTabTest, PromptsUntilSomethingIsSelected)
{
    EXPECT_TRUE(tab->findChild<QLabel*>("matchPromptLabel")->isVisible());
    EXPECT_EQ(tab->findChild<QLabel*>("matchPromptLabel")->text(),
              QStringLiteral("Select plant characteristics to see your four closest matches."));
    EXPECT_EQ(card(1), nullptr);
    EXPECT_EQ(tab->findChild<QLabel*>("identifyNoteLabel")->text(),
              QStringLiteral("Percent = observed-trait agreement and record coverage, not scientific identification "
                             "confidence."));
    // Every trait has its card with one chip per allowed value.
    for (int t = 0; t < Traits::Count; ++t)
        EXPECT_EQ(tab->findChild<QWidget*>(IdentifyTab::nameStem(Traits::names()[t]) + "TraitCard")
                      ->findChildren<QPushButton*>(QString(), Qt::FindChildrenRecursively)
                      .size(),
                  Traits::allowed(t).size() + 1);
}

TEST_F(IdentifyTabTest, ChipsRankAtOnceWithMatchesConflictsAndPercent)
{
    // The spy must be in place before the first click, as it records only the signals sent after
    // it was made. Two clicks then have to give two signals.
    QSignalSpy changed(tab.get(), &IdentifyTab::selectionChanged);
    click("leafArrangementOppositeChip");
    click("lightFullSunChip");
    ASSERT_EQ(changed.size(), 2);
    // Each signal carries the whole selection, not just the chip that changed, so the last one
    // holds both traits.
    const Traits selection = changed.last().first().value<Traits>();
    EXPECT_EQ(selection.value("Leaf arrangement"), QStringList({"Opposite"}));
    EXPECT_EQ(selection.value("Light"), QStringList({"Full sun"}));
    EXPECT_EQ(tab->selection(), selection);

    EXPECT_FALSE(tab->findChild<QLabel*>("matchPromptLabel")->isVisible());
    // The selection is Opposite and Full sun. Hydrangea and Viburnum match the first only, Quercus
    // the second only and Zinnia neither. The scores fit a leaf arrangement that counts five times
    // as much as light: 5/6 is 83% and 1/6 is 17%.
    EXPECT_EQ(cardText(1, "matchLatinLabel"), QStringLiteral("Hydrangea"));
    EXPECT_EQ(cardText(1, "matchRankLabel"), QStringLiteral("1"));
    EXPECT_EQ(cardText(1, "matchCommonLabel"), QStringLiteral("Bigleaf hydrangea"));
    EXPECT_EQ(cardText(1, "matchMatchesLabel"), QStringLiteral("Matches: Leaf arrangement"));
    EXPECT_EQ(cardText(1, "matchConflictsLabel"), QStringLiteral("Conflicts: Light"));
    EXPECT_EQ(cardText(1, "matchScoreLabel"), QStringLiteral("83%"));
    // Viburnum has no light recorded. That is not listed as a conflict, yet it scores the same 83%
    // as Hydrangea, whose light does conflict.
    EXPECT_EQ(cardText(2, "matchLatinLabel"), QStringLiteral("Viburnum"));
    EXPECT_EQ(cardText(2, "matchConflictsLabel"), QStringLiteral("Conflicts: None"));
    EXPECT_EQ(cardText(2, "matchScoreLabel"), QStringLiteral("83%"));
    EXPECT_EQ(cardText(3, "matchScoreLabel"), QStringLiteral("17%"));
    EXPECT_EQ(cardText(4, "matchLatinLabel"), QStringLiteral("Zinnia"));
    EXPECT_EQ(cardText(4, "matchMatchesLabel"), QStringLiteral("Matches: None"));
    EXPECT_EQ(cardText(4, "matchScoreLabel"), QStringLiteral("0%"));
    // The weed has both selected values, so it would come first if it were ranked at all.
    for (const MatchResult& r : tab->results())
        EXPECT_NE(r.plant.latin, QStringLiteral("Stellaria media")); // weeds never take part

    QSignalSpy activated(tab.get(), &IdentifyTab::plantActivated);
    QTest::mouseClick(card(2), Qt::LeftButton);
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.first().first().toString(), QStringLiteral("id-Viburnum"));

    // Deselecting a chip removes just that value.
    click("lightFullSunChip");
    // With light gone from the selection, leaf arrangement is all that is compared, and the first
    // card rises from 83% to 100%.
    EXPECT_TRUE(tab->selection().value("Light").isEmpty());
    EXPECT_EQ(cardText(1, "matchScoreLabel"), QStringLiteral("100%"));
}

TEST_F(IdentifyTabTest, UnknownAndClearAllResetTheSelection)
{
    click("leafArrangementOppositeChip");
    click("leafArrangementAlternateChip");
    click("flowerColorRedChip");
    // Made after the three chip clicks, so the count of 2 at the end stands for one signal from
    // Unknown and one from Clear all, however many chips each of them unchecks.
    QSignalSpy changed(tab.get(), &IdentifyTab::selectionChanged);
    click("leafArrangementUnknownButton");
    EXPECT_TRUE(tab->selection().value("Leaf arrangement").isEmpty());
    EXPECT_FALSE(button("leafArrangementOppositeChip")->isChecked());
    EXPECT_FALSE(button("leafArrangementAlternateChip")->isChecked());
    // Unknown clears its own trait only. Red stays selected, and Zinnia, the one plant with that
    // color, moves to the first card.
    EXPECT_EQ(tab->selection().value("Flower color"), QStringList({"Red"}));
    EXPECT_EQ(cardText(1, "matchLatinLabel"), QStringLiteral("Zinnia"));

    click("clearAllButton");
    EXPECT_EQ(tab->selection(), Traits::empty());
    EXPECT_FALSE(button("flowerColorRedChip")->isChecked());
    EXPECT_TRUE(tab->findChild<QLabel*>("matchPromptLabel")->isVisible());
    EXPECT_EQ(changed.size(), 2);
}

TEST_F(IdentifyTabTest, SetSelectionShowsTheHomeScreensChoiceWithoutEchoingIt)
{
    // A selection set from code must update chips and results without a signal, so that two
    // screens which pass their selection to each other do not go round in a loop.
    QSignalSpy changed(tab.get(), &IdentifyTab::selectionChanged);
    Traits selection = Traits::empty();
    selection.set(QStringLiteral("Flower color"), {QStringLiteral("Red")});
    tab->setSelection(selection);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(button("flowerColorRedChip")->isChecked());
    EXPECT_EQ(cardText(1, "matchScoreLabel"), QStringLiteral("100%"));
}

TEST_F(IdentifyTabTest, RanksTheSampleLibraryLikeIdentify)
{
    loadReferenceAssets();
    const QList<Plant> plants = generateSamplePlants(300, 4);
    // Replaces the five entries from SetUp; the chips clicked next rank the sample plants only.
    tab->setPlants(plants);
    click("leafArrangementOppositeChip");
    click("lightFullSunChip");
    click("leafMarginSerratedChip");
    // No scores are written down here: the cards must agree with identify() run on the same plants
    // and the tab's own selection, in order and in percent text.
    const QList<MatchResult> expected = identify(plants, tab->selection());
    ASSERT_EQ(expected.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cardText(i + 1, "matchLatinLabel"), expected[i].plant.latin);
        EXPECT_EQ(cardText(i + 1, "matchScoreLabel"), matchPercentText(expected[i].score));
        EXPECT_TRUE(EntryTypes::isPlant(expected[i].plant));
    }
}

TEST_F(IdentifyTabTest, OnAWideTabTheResultsStandBesideTheTraitCardsAndStayInView)
{
    // Looked up once and used in all three layouts, so the tab has to move this widget between its
    // places and not build another.
    auto* results = tab->findChild<QWidget*>("identifyResultsWidget");
    auto* firstCard = tab->findChild<QWidget*>("growthHabitTraitCard");
    auto* lastCard = tab->findChild<QWidget*>("soilMoistureTraitCard");
    // Maps to the tab's coordinates, since the widgets sit in different parents and their own
    // positions cannot be compared.
    const auto topIn = [&](QWidget* w) { return w->mapTo(tab.get(), QPoint(0, 0)); };
    // Narrow: the order stays, the results under the last trait card.
    QApplication::processEvents();
    EXPECT_GT(topIn(results).y(), topIn(lastCard).y());
    EXPECT_FALSE(tab->findChild<QWidget*>("identifyResultsScrollArea")->isVisible());

    tab->resize(1200, 800);
    // The new layout is carried out by posted events; without this the checks would read the
    // positions of the narrow layout.
    QApplication::processEvents();
    EXPECT_TRUE(tab->findChild<QWidget*>("identifyResultsScrollArea")->isVisible());
    EXPECT_GT(topIn(results).x(), topIn(firstCard).x() + firstCard->width());
    EXPECT_LT(topIn(results).y(), 100);
    // A chip far down the cards shows its effect in the column at once.
    auto* scroll = tab->findChild<QScrollArea*>("identifyScrollArea");
    // Scrolls the trait cards to their end, so the checks below show that the results column does
    // not scroll away with them.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    click("leafArrangementOppositeChip");
    QApplication::processEvents();
    ASSERT_NE(card(1), nullptr);
    EXPECT_TRUE(card(1)->isVisible());
    EXPECT_TRUE(results->isAncestorOf(card(1)));
    EXPECT_LT(topIn(card(1)).y(), tab->height());

    tab->resize(700, 800);
    QApplication::processEvents();
    EXPECT_GT(topIn(results).y(), topIn(lastCard).y());
    EXPECT_TRUE(card(1)->isVisibleTo(tab.get()));
}

// Selecting a chip fills it and adds its check mark; the mark's room is kept while unselected, so no chip
// moves, and the one under the pointer stays there for the next click.
TEST_F(IdentifyTabTest, SelectingAChipMovesNoChip)
{
    QApplication::processEvents();
    QList<QPushButton*> chips;
    for (QPushButton* b : tab->findChildren<QPushButton*>())
        if (b->property("chip").toBool())
            chips.append(b);
    // Guards the loop at the end, which would pass without checking anything if no chip were
    // found.
    ASSERT_GT(chips.size(), 40);
    QMap<QPushButton*, QRect> before;
    for (QPushButton* chip : chips)
        before[chip] = chip->geometry(); // within its trait card's flow of chips
    for (const char* name : {"leafArrangementOppositeChip", "leafShapeOvateChip", "flowerColorRedChip"})
        click(QString::fromLatin1(name));
    QApplication::processEvents();
    for (QPushButton* chip : chips)
        EXPECT_EQ(chip->geometry(), before[chip]) << chip->objectName().toStdString();
}

// At 800 × 600 the matches sit far below the trait cards: a line at the foot of the tab names the best match,
// so a click on a chip shows its effect at once, and "Show matches" goes to them.
TEST_F(IdentifyTabTest, ANarrowTabKeepsTheBestMatchInSight)
{
    // focusWidget() reports a widget only while the application has an active window, and the
    // focus is checked further down.
    QApplication::setActiveWindow(tab.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    tab->resize(800, 600);
    QApplication::processEvents();
    auto* bar = tab->findChild<QWidget*>("identifySummaryBar");
    ASSERT_NE(bar, nullptr);
    auto* line = tab->findChild<QLabel*>("identifySummaryLabel");
    // isVisible() stays true for a widget that is clipped or scrolled away, so the whole rectangle
    // must also lie within the tab.
    const auto onScreen = [&](QWidget* w) {
        return w->isVisible() && tab->rect().contains(QRect(w->mapTo(tab.get(), QPoint(0, 0)), w->size()));
    };
    EXPECT_TRUE(onScreen(line));
    EXPECT_EQ(line->text(), QStringLiteral("Select plant characteristics to see your four closest matches."));
    click("leafArrangementOppositeChip");
    EXPECT_TRUE(onScreen(line));
    // Hydrangea and Viburnum both match fully here, and the line names the one on the first card.
    // The accessible name is plain text, while the shown text carries markup for the italics.
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Best match: Hydrangea, 100%"));
    EXPECT_TRUE(line->text().contains("<i>Hydrangea</i>"));

    QApplication::processEvents(); // the new result cards are shown
    click("showMatchesButton");
    // Waits for up to five seconds, so the scroll to the matches need not be finished when the
    // click returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 5000));
    auto* scroll = tab->findChild<QScrollArea*>("identifyScrollArea");
    // Only the top left corner of the first card has to be inside the viewport; a card taller than
    // the space left would still pass.
    EXPECT_TRUE(scroll->viewport()->rect().contains(card(1)->mapTo(scroll->viewport(), QPoint(0, 0))));
    EXPECT_EQ(QApplication::focusWidget(), card(1))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    // Back up among the cards, the line returns.
    scroll->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(bar->isVisible());

    // Where the results stand beside the cards the line is not needed.
    tab->resize(1200, 800);
    QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
}
