#pragma once
#include <QStackedWidget>

// Pages pushed over the home screen (detail, editor, viewer pages, review pages). The top page is
// shown; popping it deletes it and shows the one below. A page asks to be closed by calling
// PageStack::closePage(this) (or emitting a signal its owner connects to closePage).
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);
    void push(QWidget* page);
    // Removes and deletes `page` and every page above it.
    void closePage(QWidget* page);
    QWidget* top() const;
    int depth() const { return count(); }
    // The stack that holds `widget`, or nullptr.
    static PageStack* of(QWidget* widget);

Q_SIGNALS:
    // A page was closed; `remaining` is the new top.
    void pageClosed(QWidget* remaining);
};
