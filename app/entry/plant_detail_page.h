#pragma once
#include "storage/photo.h"
#include "storage/plant.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class PlantStorage;
class DetailPhotoStripWidget;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The read-only page of one library entry: names, the photograph strip in presentation order, the field
// sections, citations, research sources and identification traits. Its only way to change the entry is the
// edit action, after which it reloads, and for a deleted entry the restore action. Reading failures are silent: the
// page keeps what it showed.
class PlantDetailPage : public QWidget {
    Q_OBJECT
public:
    // The action behind the edit button; it calls `closed` once the editor has closed.
    using EditAction = std::function<void(const Plant& entry, std::function<void()> closed)>;
    // How a report card shows what it read, against the entry and photographs the same reload read.
    using ReportCardView = std::function<void(const Plant& entry, const QList<Photo>& photos)>;
    // A card under the names for a report an area above this one keeps about the entry (Home hands in the
    // audit report card). `read` runs on each reload's worker thread; the view it returns runs on the UI
    // thread once the reload is done, and shows or hides `widget`. The card is hidden until then.
    struct ReportCard {
        QWidget* widget = nullptr;
        std::function<ReportCardView(const QString& plantId)> read;
    };
    // Makes the report card of a page; the page parents its widget.
    using ReportCardMaker = std::function<ReportCard(PlantDetailPage& page)>;

    PlantDetailPage(PlantStorage& storage, const QString& plantId, QWidget* parent = nullptr,
                    const ReportCardMaker& reportCard = {});
    PlantDetailPage(PlantStorage& storage, const Plant& plant, QWidget* parent = nullptr,
                    const ReportCardMaker& reportCard = {});

    // Replaces the default edit action, which pushes the editor on the page stack.
    void setEditAction(EditAction action) { editAction_ = std::move(action); }

    // Reads the entry, its photographs and their presentation, then replaces the page state at once.
    void reload();
    // Goes back to the page below, as the back button does.
    void leave();

    // The entry as shown: the loaded entry, else the one the page was opened with.
    const Plant& entry() const { return loaded_ ? *loaded_ : input_; }
    const QList<Photo>& orderedPhotos() const { return ordered_; }
    int completedReloads() const { return completedReloads_; }

Q_SIGNALS:
    // A reload finished and the page shows its result (not emitted after a failed reload).
    void reloaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct LoadedState {
        std::optional<Plant> entry;
        QList<Photo> ordered;
        QSet<QString> primaryIds;
        ReportCardView reportCardView;
    };

    void buildFrame(const ReportCardMaker& reportCard);
    void render();
    void edit();
    // A tombstone's way back: the shared confirmation, then the restore and a reload.
    void restore();
    void _openPhotoViewer(const Photo& photo);
    QWidget* section(const QString& title, bool expandedByDefault);
    void addRow(QWidget* section, const QString& title, const QString& body, bool italicBody = false);

    PlantStorage& storage_;
    Plant input_;
    std::optional<Plant> loaded_;
    QList<Photo> ordered_;
    QSet<QString> primaryIds_;
    ReportCardView reportCardView_;
    int reloadGeneration_ = 0;
    int completedReloads_ = 0;
    EditAction editAction_;
    // Sections keep the state the user gave them across reloads.
    QHash<QString, bool> expanded_;

    // Set by the edit action: a reload that then finds the entry deleted closes the page.
    bool closeWhenDeleted_ = false;

    QLabel* titleLabel_ = nullptr;
    QWidget* scroll_ = nullptr;
    bool focusedOnce_ = false;
    QToolButton* editButton_ = nullptr;
    QLabel* deletedLabel_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
    bool restoring_ = false;
    QLabel* latinLabel_ = nullptr;
    QLabel* commonLabel_ = nullptr;
    QWidget* kindChip_ = nullptr;
    ReportCard reportCard_;
    DetailPhotoStripWidget* strip_ = nullptr;
    QVBoxLayout* sectionsLayout_ = nullptr;
};
