#pragma once
#include <QListView>

class ReviewCardModel;

// One card per entry: the Latin name, "n/m present; k missing" and the percentage at the right. Only the
// visible cards are painted, so a class library of many thousand entries scrolls smoothly. Clicking a
// card, or Enter on it, asks for that entry's audit.
class ReviewCardListView : public QListView {
    Q_OBJECT
public:
    static constexpr int CardHeight = 76;

    explicit ReviewCardListView(ReviewCardModel* model, QWidget* parent = nullptr);

Q_SIGNALS:
    void auditRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
