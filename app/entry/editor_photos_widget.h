#pragma once
#include "storage/photo.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class CollapsibleSection;
class PlantEditorState;
class PlantStorage;
class QLabel;
class QVBoxLayout;

// The editor's photograph section: the research photographs that saving will store, the stored photographs
// of each category in presentation order, adding a photograph with its required citation, and (on an
// existing entry while Edit Mode is active) moving, choosing the primary and deleting. Presentation changes
// are stored at once, independently of saving the entry. Storage work runs off the UI thread.
class EditorPhotosWidget : public QWidget {
    Q_OBJECT
public:
    // `field2Text` gives the current text of the name input, used by "Find online".
    EditorPhotosWidget(PlantStorage& storage, PlantEditorState& state, std::function<QString()> field2Text,
                       QWidget* parent = nullptr);

    // (Re)loads the stored photographs; `done` runs when this load has ended, newest or not.
    void _reloadEditorPhotos(std::function<void()> done = {});
    // The "Add photo" action of a category.
    void attach(const QString& category);
    // Re-applies the enablement rules after a busy flag changed.
    void updateEnablement();

Q_SIGNALS:
    // A busy flag of the state changed; the page updates its own buttons.
    void busyChanged();

private:
    void _attachEditorPhoto(const QString& category, std::function<void()> done);
    void storeAttachment(const QString& category, const QString& path, const QString& extension,
                         const QString& citation, std::function<void()> done);
    // `check` runs on the UI thread and may raise to refuse; `action` runs on a worker with the storage.
    void _managePhoto(std::function<void()> check, std::function<void(PlantStorage&)> action);
    void _moveEditorPhoto(const Photo& photo, int delta);
    void _selectEditorPrimary(const Photo& photo);
    void _requestEditorPhotoDeletion(const Photo& photo);
    void _openEditorPhotoViewer(const Photo& photo);
    void findOnline(const QString& category);

    void rebuildPending();
    void rebuildStatus();
    void rebuildCategories();
    void reorderPage();
    QWidget* _editorPhotoCard(const Photo& photo, int number, int count, QWidget* parent);
    QWidget* pendingCard(int index, QWidget* parent);
    // Keeps `apply` as the rule that sets the widget's enablement (and tooltip) from the current state.
    void bind(QWidget* widget, std::function<void(QWidget*)> apply);

    PlantStorage& storage_;
    PlantEditorState& state_;
    std::function<QString()> field2Text_;

    QVBoxLayout* pendingLayout_ = nullptr;
    QVBoxLayout* statusLayout_ = nullptr;
    QHash<QString, CollapsibleSection*> sections_;
    QHash<QString, QLabel*> subtitles_;
    QHash<QString, QWidget*> cardAreas_;
    // Per category, what the last attachment stored ("Stored: 2.1 MB → 640 KB").
    QHash<QString, QLabel*> storedSizes_;
    QList<QPair<QPointer<QWidget>, std::function<void(QWidget*)>>> bindings_;
};
