#pragma once
#include "entry/plant_editor_state.h"
#include "entry/research_photo.h"
#include "storage/plant.h"

#include <QList>
#include <QMap>
#include <QWidget>
#include <memory>

class PlantStorage;
class EditorFieldsWidget;
class EditorTraitsWidget;
class EditorPhotosWidget;
class QPushButton;
class QToolButton;
class QLabel;
class QScrollArea;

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
    // A new entry's first save keeps the page open on the stored entry (now an existing one), so that
    // photographs can be attached at once; otherwise saving closes the page.
    void setStaysOpenAfterCreate(bool stays) { staysOpenAfterCreate_ = stays; }
    // Leaves the page (back button, Escape, Alt+Left): asks first when there are unsaved changes.
    void requestLeave();
    // Inputs, traits or kept research photographs differ from what the page opened (or last saved) with.
    bool hasUnsavedChanges() const;

Q_SIGNALS:
    void finished(bool changed);
    // A new entry was stored for the first time; the page stays open on it as an existing entry.
    void created(const QString& id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void buildShortcuts();
    void autoFill();
    void updateEnablement();
    void focusAddPhoto();
    void finish(bool changed);
    void takeBaseline();
    // After the first save of a new entry: the page is rebuilt on the stored entry, now an existing one.
    void reopenAsExisting(const Plant& saved);

    PlantStorage& storage_;
    // Kept for the state that replaces the first one after a new entry's first save.
    EditorActions actions_;
    std::unique_ptr<PlantEditorState> state_;
    bool closing_ = false;
    // Something was stored since opening (a new entry's first save), so closing reports a change.
    bool storedSomething_ = false;
    bool staysOpenAfterCreate_ = false;
    bool focusedOnce_ = false;
    QScrollArea* scroll_ = nullptr;
    QMap<int, QString> baselineCatalogue_;
    QMap<QString, QString> baselineKind_;
    Traits baselineTraits_;
    int baselinePending_ = 0;

    QLabel* titleLabel_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QToolButton* saveAction_ = nullptr;
    QPushButton* saveEntryButton_ = nullptr;
    QPushButton* deleteEntryButton_ = nullptr;
    EditorFieldsWidget* fields_ = nullptr;
    EditorTraitsWidget* traits_ = nullptr;
    EditorPhotosWidget* photos_ = nullptr;
};
