#pragma once
#include <QList>
#include <QWidget>

class CollapsibleSection;
class Chip;
class PlantEditorState;
class QPushButton;

// The plant's simplified identification traits: one collapsible section per trait group with a chip per
// option and the selected count in its title, and the Auto-fill button that asks the page to infer them.
class EditorTraitsWidget : public QWidget {
    Q_OBJECT
public:
    explicit EditorTraitsWidget(PlantEditorState& state, QWidget* parent = nullptr);
    // Shows the working copy's selection again (after Auto-fill).
    void refresh();
    QPushButton* autoFillButton() const { return autoFill_; }

Q_SIGNALS:
    void autoFillRequested();

private:
    PlantEditorState& state_;
    QPushButton* autoFill_ = nullptr;
    QList<CollapsibleSection*> sections_;
    QList<QList<Chip*>> chips_;
};
