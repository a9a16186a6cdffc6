#pragma once
// Small shared widgets: cards, chips, labels with a text role, dividers and the page scaffold.
#include <QFrame>
#include <QLabel>
#include <QPushButton>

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

// A checkable filter/choice chip.
class Chip : public QPushButton {
    Q_OBJECT
public:
    explicit Chip(const QString& text, QWidget* parent = nullptr);
};

// A label styled for its role ("headline", "title", "subtitle", "caption", "smallprint", "error").
QLabel* makeLabel(const QString& text, const QString& role = QString(), QWidget* parent = nullptr);
QPushButton* makeButton(const QString& text, const QString& variant = QString(), QWidget* parent = nullptr);
QFrame* makeDivider(QWidget* parent = nullptr);
