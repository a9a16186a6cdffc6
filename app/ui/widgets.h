#pragma once
// Small shared widgets: cards, chips, labels with a text role, dividers and the page scaffold.
#include <QFrame>
#include <QLabel>
#include <QPushButton>

class QAbstractButton;
class QBoxLayout;
class QVBoxLayout;

// A rounded surface; tone "" (outlined), "high", "primary" or "error".
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr, const QString& tone = QString());
    QVBoxLayout* body() const { return body_; }

private:
    QVBoxLayout* body_;
};

// A checkable filter/choice chip. A selected chip carries a check mark besides its fill, so the choice
// shows without relying on colour; a chip with an icon of its own gets the mark drawn over that icon.
class Chip : public QPushButton {
    Q_OBJECT
public:
    explicit Chip(const QString& text, QWidget* parent = nullptr);
    // The chip's own icon (a colour disc), shown whether or not it is selected.
    void setLeadingIcon(const QIcon& icon);

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Callers may check the chip with its signals blocked, so the mark also follows the state lazily.
    void syncMark() const;
    void updateMark();
    QIcon leading_;
    bool marked_ = false;
};

// A label styled for its role ("headline", "title", "subtitle", "caption", "smallprint", "error").
QLabel* makeLabel(const QString& text, const QString& role = QString(), QWidget* parent = nullptr);
QPushButton* makeButton(const QString& text, const QString& variant = QString(), QWidget* parent = nullptr);
QFrame* makeDivider(QWidget* parent = nullptr);
// A section's or page's heading (a "title" label) named `objectName`, added to `layout`, whose widget owns it.
QLabel* addHeading(QBoxLayout* layout, const QString& text, const QString& objectName);

// The labels of a list entry's row: a leading 24 px symbol, a title over a caption, a 20 px chevron.
struct ListEntryRow {
    QLabel* icon;
    QLabel* title;
    QLabel* subtitle;
    QLabel* chevron;
};
// Lays out that row as `button`'s layout; the labels let clicks through, so the whole row is the button.
// The caller names the labels and paints the symbol and the chevron.
ListEntryRow addListEntryRow(QAbstractButton* button, const QString& title, const QString& subtitle);
