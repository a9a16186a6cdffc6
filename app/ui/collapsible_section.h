/*
 * Pairs a header button with a content area whose visibility follows one expanded flag.
 */
#pragma once
#include <QWidget>

class QToolButton;
class QVBoxLayout;
class QLabel;

// A heading that shows or hides its content when clicked.
class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    explicit CollapsibleSection(const QString& title, bool expanded = false, QWidget* parent = nullptr);
    // Callers add their widgets here; they then hide and show together with contentWidget().
    QVBoxLayout* content() const { return contentLayout_; }
    QWidget* contentWidget() const { return contentWidget_; }
    QToolButton* headerButton() const { return header_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void setTitle(const QString& title);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void updateHeader();
    QToolButton* header_;
    QWidget* contentWidget_;
    QVBoxLayout* contentLayout_;
    // Kept as given, without the doubled "&" of the button text, so it can serve as the accessible
    // name.
    QString title_;
    bool expanded_;
};
