#pragma once
#include "library/matcher.h"
#include "storage/plant.h"

#include <QList>
#include <QWidget>

class Chip;
class QGridLayout;
class QHBoxLayout;
class QScrollArea;
class QLabel;
class QVBoxLayout;

// The identify tab of the home screen: one card per trait with a chip per allowed value and an
// "Unknown" button, then the four best matches of the library's plants for the selection
// (identify()), re-ranked on every change. The home screen owns the selection and the plants; the tab
// shows no page title of its own.
class IdentifyTab : public QWidget {
    Q_OBJECT
public:
    explicit IdentifyTab(QWidget* parent = nullptr);

    // The live entries to rank (entries of other kinds never appear among the results).
    void setPlants(const QList<Plant>& plants);
    // Lets go of the shared entry list so its owner can change it in place; setPlants follows.
    void releasePlants() { plants_ = {}; }
    // Shows `selection` and ranks for it; does not emit selectionChanged.
    void setSelection(const Traits& selection);
    Traits selection() const { return selection_; }
    // The results on screen, best first.
    const QList<MatchResult>& results() const { return results_; }

    // The objectName stem of a trait or value: "Leaf arrangement" → "leafArrangement".
    static QString nameStem(const QString& text);

Q_SIGNALS:
    // The user changed the selection (a chip, "Unknown" or "Clear all").
    void selectionChanged(const Traits& selection);
    // The user chose a result; the home screen opens its detail page.
    void plantActivated(const QString& id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void userChanged();
    void syncChips();
    void rank();
    void placeCards();
    bool resultsBeside() const;
    QWidget* resultCard(int rank, const MatchResult& result);
    QWidget* buildSummaryBar(QWidget* parent);
    // Shows the best-match line while the results are out of sight below the cards.
    void updateSummary();

    QList<Plant> plants_;
    Traits selection_;
    QList<MatchResult> results_;
    bool ranked_ = false; // the results on screen were ranked at least once
    QList<QWidget*> traitCards_;
    QList<QList<Chip*>> chips_; // per trait, in vocabulary order
    QHBoxLayout* outer_;
    QVBoxLayout* contentLayout_;
    QWidget* resultsPanel_;
    QScrollArea* scroll_;
    QScrollArea* sideScroll_;
    QWidget* summaryBar_;
    QLabel* summaryLabel_;
    QGridLayout* cardGrid_;
    int columns_ = 0;
    QVBoxLayout* resultsLayout_;
    QLabel* promptLabel_;
    QList<QWidget*> resultCards_;
};
