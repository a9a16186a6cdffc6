#pragma once
#include "entry/plant_editor_state.h"
#include "entry/research_photo.h"
#include "storage/plant.h"

#include <QList>
#include <QWidget>
#include <memory>

class PlantStorage;
class EditorFieldsWidget;
class EditorTraitsWidget;
class EditorPhotosWidget;
class QPushButton;
class QToolButton;
class QLabel;

// How the editor was opened: whether the entry is stored already, the research photographs offered with
// it, and the opener's Edit Mode and photograph-deletion actions.
struct EditorOptions {
    bool existing = false;
    QList<ResearchPhoto> researchPhotos;
    EditorActions actions;
};

// The page on which an entry is created or changed. It edits a private copy: catalogue fields for plants,
// the kind-specific fields for diseases, insects and weeds, the plant's traits, and for stored entries the
// photographs. Saving writes the copy and then the kept research photographs; nothing unsaved is written.
// It closes itself through the page stack and reports finished(true) after a save or a deletion.
class PlantEditorPage : public QWidget {
    Q_OBJECT
public:
    PlantEditorPage(PlantStorage& storage, const Plant& plant, EditorOptions options, QWidget* parent = nullptr);
    // A new entry of `kind`.
    PlantEditorPage(PlantStorage& storage, const QString& kind, QList<ResearchPhoto> researchPhotos = {},
                    EditorActions actions = {}, QWidget* parent = nullptr);
    ~PlantEditorPage() override;

    // An empty entry of `kind` with a new identifier and this device as updated-by; field 5 is "Other" for
    // every kind but "Plant".
    static Plant newEntry(PlantStorage& storage, const QString& kind);

    const PlantEditorState& state() const { return *state_; }

    // Validates, stores the working copy and the kept research photographs, then closes with true.
    void save();
    // Asks for confirmation, then keeps the entry only as a tombstone and closes with true.
    void requestDelete();

Q_SIGNALS:
    void finished(bool changed);

private:
    void build();
    void autoFill();
    void updateEnablement();
    void finish(bool changed);

    PlantStorage& storage_;
    std::unique_ptr<PlantEditorState> state_;
    bool closing_ = false;

    QLabel* titleLabel_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QToolButton* saveAction_ = nullptr;
    QPushButton* saveEntryButton_ = nullptr;
    QPushButton* deleteEntryButton_ = nullptr;
    EditorFieldsWidget* fields_ = nullptr;
    EditorTraitsWidget* traits_ = nullptr;
    EditorPhotosWidget* photos_ = nullptr;
};
