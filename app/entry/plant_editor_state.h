#pragma once
#include "entry/research_photo.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class PlantStorage;

// What the opener of the editor lets it do. An absent isEditModeActive hides the presentation controls
// (research draft review, audit application); an absent isPhotoDeletionAvailable makes deletion unavailable.
struct EditorActions {
    std::function<bool()> isEditModeActive;
    std::function<bool()> isPhotoDeletionAvailable;
};

// The entry's stored photographs in presentation order with the identifiers of the primary ones.
struct EditorPhotos {
    QList<Photo> ordered;
    QSet<QString> primaryIds;
};

// The editor's decisions, without widgets: the working copy, the research photographs still to store, the
// photograph display state with its load generations, the busy flags and the enablement rules built on them.
// The working copy is a copy; the entry the editor was opened with is never changed.
class PlantEditorState {
public:
    PlantEditorState(const Plant& plant, bool existing, QList<ResearchPhoto> research, EditorActions actions);

    Plant& plant() { return plant_; }
    const Plant& plant() const { return plant_; }
    bool existing() const { return existing_; }
    QString kind() const;
    bool isPlantKind() const;

    // "Edit: " + Latin name, or "New " + the kind in lower case.
    QString title() const;
    QString heading() const;
    QString categoryLabel(const QString& category) const;

    // Research photographs still to store on save.
    const QList<ResearchPhoto>& pending() const { return pending_; }
    void excludePending(int index);
    bool pendingHas(const QString& category) const;

    // Busy flags.
    bool saving = false;
    bool managingPhoto = false;
    bool attachingPhoto = false;
    // A deletion runs; it excludes the other three like they exclude each other.
    bool deleting = false;
    bool idle() const { return !saving && !managingPhoto && !attachingPhoto && !deleting; }

    bool hasEditModeAction() const { return bool(actions_.isEditModeActive); }
    // The action is present and gives false: the session has ended.
    bool editModeExpired() const;
    bool editModeActive() const;
    bool canManagePhotos() const;
    bool photoDeletionAvailable() const;
    // The move, primary and delete buttons and the presentation note exist on this editor.
    bool showsPresentationControls() const { return existing_ && hasEditModeAction(); }

    // Photograph display state. Only the newest load may change it.
    bool photosLoading() const { return photosLoading_; }
    bool photosFailed() const { return photosFailed_; }
    int loadGeneration() const { return loadGeneration_; }
    int beginPhotoLoad() { return ++loadGeneration_; }
    // False (and nothing changes) when a newer load has started.
    bool finishPhotoLoad(int generation, const EditorPhotos& photos);
    bool failPhotoLoad(int generation);
    const EditorPhotos& photos() const { return photos_; }
    QList<Photo> categoryPhotos(const QString& category) const;
    bool isPrimary(const QString& photoId) const { return photos_.primaryIds.contains(photoId); }
    // The number of stored photographs, " photographs attached" and " (AI images pending)" when it applies.
    QString categorySubtitle(const QString& category) const;
    // The category's identifiers with `photo` moved by delta; nothing when the move leaves the list.
    std::optional<QStringList> movedOrder(const Photo& photo, int delta) const;

    // Trait selection of the working copy.
    bool traitSelected(int group, const QString& option) const;
    void setTraitSelected(int group, const QString& option, bool selected);
    // The group name, three spaces and the selected count in parentheses.
    QString traitSectionTitle(int group) const;

    // Copies the inputs into the working copy as saving does: every catalogue text row for plants; names,
    // field 5 "Other" and every kind field for the other kinds. Texts are trimmed.
    void applyInputs(const QMap<int, QString>& catalogue, const QMap<QString, QString>& kindFields);
    // Stores every catalogue text row, trimmed, then adds the traits inferred from the fields.
    void autoFill(const QMap<int, QString>& catalogue);

    // The required-name message for the given name input text, or nothing when it is valid.
    std::optional<QString> nameError(const QString& nameText) const;

    // An image search for the field-2 text (the working copy's name when it is blank) and the label.
    QUrl imageSearchUrl(const QString& field2Text, const QString& categoryLabel) const;

private:
    Plant plant_;
    bool existing_;
    QList<ResearchPhoto> pending_;
    EditorActions actions_;
    EditorPhotos photos_;
    bool photosLoading_ = true;
    bool photosFailed_ = false;
    int loadGeneration_ = 0;
};

namespace EditorPhotoWork {

// The text after the last "." in lower case, or the whole name in lower case without one.
QString extensionOf(const QString& fileName);
// The image types a photograph may be added as: jpg, jpeg, png and webp, and HEIC where this build decodes it.
bool isAcceptedExtension(const QString& extension);

// Reads at most one byte more than a photograph may hold, so an oversized file is refused by the storage's
// size check without being read whole. StateError when the file cannot be read.
QByteArray readPhotoFile(const QString& path);

// StateError when the bytes are a JPEG, PNG or WebP cut short (it would show with a grey or missing part).
void requireWholeImage(const QByteArray& bytes);

// The stored photographs of an entry with their presentation; nothing for an entry not stored yet.
EditorPhotos load(PlantStorage& storage, const QString& plantId, bool existing);

// Records that the categories of the kept research photographs got their photograph from research: the
// origin mark "ai" replaces the category's typed credit. Applied at save, so excluded photographs leave none.
void markResearchPhotos(Plant& plant, const QList<ResearchPhoto>& photos);
// The stored credit of a research photograph: its author and its rights in one line, "Wendy Cutler · CC BY
// 2.0 (https://creativecommons.org/licenses/by/2.0/)", the licence and its address each left out when blank.
// Within the credit's 4096 characters: an over-long line drops the licence address first, then shortens the
// author, and keeps the licence.
QString researchCredit(const ResearchPhoto& photo);
// Adds each research photograph to the stored entry, credited by researchCredit() and sourced by its page.
// A failing item is recorded as its category, ": " and the error's display text, and the next item is tried.
QStringList storeResearchPhotos(PlantStorage& storage, const Plant& plant, const QList<ResearchPhoto>& photos);

// "Saved plant. Some photos failed: " + the failures joined by "; ".
QString failureNotice(const QStringList& failures);

} // namespace EditorPhotoWork
