#pragma once
#include "storage/photo.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class CollapsibleSection;
class PlantEditorState;
class PlantStorage;
class QLabel;
class QMimeData;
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
    // The "Add photo" action of a category: one or more picked files, stored in the order picked.
    void attach(const QString& category);
    // Files or image data dropped on a category's card; what is not a JPG, PNG or WebP file is refused with a
    // notice naming it.
    void attachDropped(const QString& category, const QMimeData& dropped);
    // Ctrl+V in a category: the image or image files on the clipboard.
    void pasteInto(const QString& category);
    // Re-applies the enablement rules after a busy flag changed.
    void updateEnablement();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // A busy flag of the state changed; the page updates its own buttons.
    void busyChanged();

private:
    using Done = std::function<void()>;
    // One photograph to attach: a file, or bytes (a pasted image) with a name giving their type.
    struct Incoming {
        QString name;
        QString path;
        QByteArray bytes;
    };
    // Photographs attached together under one citation, stored one after the other.
    struct Batch {
        QString category;
        QList<Incoming> items;
        QString citation;
        qsizetype next = 0;
        int added = 0;
        qint64 originalBytes = 0;
        qint64 storedBytes = 0;
        QStringList failures;
    };
    static std::optional<Incoming> imageFromMime(const QMimeData& source);
    // The checks every attachment shares (busy, Edit Mode, a stored entry); sets attaching around `body`,
    // which calls its `done` when finished.
    void startAttachment(const QString& category, std::function<void(Done)> body);
    void _attachEditorPhoto(const QString& category, Done done);
    void attachIncoming(const QString& category, QList<Incoming> items, Done done);
    void storeNext(std::shared_ptr<Batch> batch, Done done);
    void finishBatch(std::shared_ptr<Batch> batch, Done done);
    void expandCategory(const QString& category);
    void showDropTarget(const QString& category, bool shown);
    // Lays the drop hint over the card's heading row (kept in place as the card resizes).
    void placeDropHint(const QString& category);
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
    // Per category, the card that takes drops and the hint it shows while a drag is over it.
    QHash<QString, QWidget*> cards_;
    QHash<QString, QLabel*> dropHints_;
    QList<QPair<QPointer<QWidget>, std::function<void(QWidget*)>>> bindings_;
};
