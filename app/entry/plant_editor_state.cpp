/*
 * Turns the entry editor's inputs into changes of a working copy and answers, from flags and the
 * opener's callbacks, what the editor may do at the moment. Photograph results arrive with the
 * generation number of their load, so an outdated load cannot overwrite a newer one. On saving,
 * applyInputs() fills the copy, and the functions of EditorPhotoWork, which keep no state of their
 * own, mark the research origins and store the pending photographs. markResearchPhotos() changes
 * only the Plant object it is given, so it has to run before that plant is written.
 */
#include "entry/plant_editor_state.h"

#include "core/errors.h"
#include "core/platform_files.h"
#include "core/text.h"
#include "entry/entry_field_layout.h"
#include "library/trait_inference.h"
#include "photos/image_acceptance.h"
#include "photos/photo_gallery_model.h"
#include "photos/photo_intake.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/storage.h"

#include <QFile>

namespace {
// 25 × 1024 × 1024 bytes. readPhotoFile() asks for one byte more, so a result of 26214401 bytes
// shows that the file is over the limit.
constexpr qint64 MaxPhotoBytes = 26214400;
}

PlantEditorState::PlantEditorState(const Plant& plant, bool existing, QList<ResearchPhoto> research,
                                   EditorActions actions)
    : plant_(plant.copy()), existing_(existing), pending_(std::move(research)), actions_(std::move(actions))
{
}

QString PlantEditorState::kind() const
{
    return EntryTypes::kind(plant_);
}

bool PlantEditorState::isPlantKind() const
{
    return kind() == EntryTypes::Plant;
}

QString PlantEditorState::title() const
{
    return existing_ ? QStringLiteral("Edit: ") + plant_.latin : QStringLiteral("New ") + kind().toLower();
}

QString PlantEditorState::heading() const
{
    return kind() + QStringLiteral(" information");
}

QString PlantEditorState::categoryLabel(const QString& category) const
{
    // A category without a label for this kind is shown under its own key.
    return EntryTypes::photoLabels(kind()).value(category, category);
}

void PlantEditorState::excludePending(int index)
{
    // An index out of range is ignored. A removal shifts the later photographs down by one, so
    // indexes taken before it no longer fit.
    if (index >= 0 && index < pending_.size())
        pending_.removeAt(index);
}

bool PlantEditorState::pendingHas(const QString& category) const
{
    for (const ResearchPhoto& photo : pending_)
        if (photo.category == category)
            return true;
    return false;
}

bool PlantEditorState::editModeExpired() const
{
    // Without the callback this and editModeActive() are both false, so "not active" must not be
    // read as "expired".
    return actions_.isEditModeActive && !actions_.isEditModeActive();
}

bool PlantEditorState::editModeActive() const
{
    return actions_.isEditModeActive && actions_.isEditModeActive();
}

bool PlantEditorState::canManagePhotos() const
{
    // photosLoading_ starts as true, so managing stays off until a first load has succeeded; a
    // failed load turns it off again, because the order and primaries on display may then be
    // outdated.
    return existing_ && idle() && !photosLoading_ && !photosFailed_ && editModeActive();
}

bool PlantEditorState::photoDeletionAvailable() const
{
    return actions_.isPhotoDeletionAvailable && actions_.isPhotoDeletionAvailable();
}

bool PlantEditorState::finishPhotoLoad(int generation, const EditorPhotos& photos)
{
    // With loads 1 and 2 started, a late result of load 1 is dropped because loadGeneration_ is
    // already 2.
    if (generation != loadGeneration_)
        return false;
    photos_ = photos;
    photosLoading_ = false;
    photosFailed_ = false;
    return true;
}

bool PlantEditorState::failPhotoLoad(int generation)
{
    if (generation != loadGeneration_)
        return false;
    // Only the flags change; photos_ keeps the result of the last successful load.
    photosLoading_ = false;
    photosFailed_ = true;
    return true;
}

QList<Photo> PlantEditorState::categoryPhotos(const QString& category) const
{
    QList<Photo> out;
    for (const Photo& photo : photos_.ordered)
        if (photo.category == category)
            out.append(photo);
    return out;
}

QString PlantEditorState::categorySubtitle(const QString& category) const
{
    QString text = countedText(categoryPhotos(category).size(), QStringLiteral("photograph attached"),
                               QStringLiteral("photographs attached"));
    if (pendingHas(category))
        text += QStringLiteral(" (AI images pending)");
    return text;
}

std::optional<QStringList> PlantEditorState::movedOrder(const Photo& photo, int delta) const
{
    QStringList ids;
    for (const Photo& p : categoryPhotos(photo.category))
        ids.append(p.id);
    const qsizetype i = ids.indexOf(photo.id);
    const qsizetype j = i + delta;
    // An unknown photograph needs its own check: indexOf() gives -1, and with a delta of 1 the
    // target would be 0 and look valid. For the order a, b, c, moving b by 1 gives a, c, b, while
    // moving a by -1 gives nothing.
    if (i < 0 || j < 0 || j >= ids.size())
        return std::nullopt;
    ids.move(i, j);
    return ids;
}

bool PlantEditorState::traitSelected(int group, const QString& option) const
{
    return plant_.traits.at(group).contains(option);
}

void PlantEditorState::setTraitSelected(int group, const QString& option, bool selected)
{
    QStringList values = plant_.traits.at(group);
    // Selecting an option twice adds it once, and deselecting one that is absent changes nothing.
    if (selected && !values.contains(option))
        values.append(option);
    else if (!selected)
        values.removeAll(option);
    plant_.traits.set(group, values);
}

QString PlantEditorState::traitSectionTitle(int group) const
{
    return Traits::names().at(group) + QStringLiteral("   (") + QString::number(plant_.traits.at(group).size()) + u')';
}

void PlantEditorState::applyInputs(const QMap<int, QString>& catalogue, const QMap<QString, QString>& kindFields)
{
    if (isPlantKind()) {
        // A row missing from the map reads as an empty text and clears its field, so callers must
        // pass every row and not just the changed ones.
        for (int n : Catalog::textRows())
            plant_.setField(n, catalogue.value(n).trimmed());
        return;
    }
    plant_.setField(2, catalogue.value(2).trimmed());
    plant_.setField(4, catalogue.value(4).trimmed());
    plant_.setField(5, QStringLiteral("Other"));
    for (const QString& label : EntryFieldLayout::kindFieldLabels(kind())) {
        const QString key = EntryFieldLayout::kindFieldKey(label);
        plant_.fields.insert(key, kindFields.value(key).trimmed());
    }
}

void PlantEditorState::autoFill(const QMap<int, QString>& catalogue)
{
    // The fields are written first because inferTraits() reads them; it also receives the traits
    // selected so far.
    for (int n : Catalog::textRows())
        plant_.setField(n, catalogue.value(n).trimmed());
    plant_.traits = inferTraits(plant_.fields, plant_.traits);
}

std::optional<QString> PlantEditorState::nameError(const QString& nameText) const
{
    if (!nameText.trimmed().isEmpty())
        return std::nullopt;
    return EntryFieldLayout::requiredNameMessage(kind());
}

QUrl PlantEditorState::imageSearchUrl(const QString& field2Text, const QString& categoryLabel) const
{
    QString name = field2Text.trimmed();
    if (name.isEmpty())
        name = plant_.latin;
    // Percent-encode the whole text so "&", "+" and "#" in a name stay part of the query.
    QUrl url(QStringLiteral("https://www.google.com/search"));
    // The text is already encoded, so "A & B" with the label "Leaf" becomes "A%20%26%20B%20Leaf";
    // strict mode takes it as it stands instead of correcting it.
    url.setQuery(QStringLiteral("tbm=isch&q=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(name + u' ' + categoryLabel)),
                 QUrl::StrictMode);
    return url;
}

namespace EditorPhotoWork {

bool isAcceptedExtension(const QString& extension)
{
    return PhotoIntake::acceptsExtension(extension);
}

QString extensionOf(const QString& fileName)
{
    // "scan.tar.JPG" gives "jpg", "README" gives "readme", and a name ending in a dot gives an
    // empty text.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
}

QByteArray readPhotoFile(const QString& path)
{
    // A picked FIFO or device is refused instead of waited on.
    QFile file;
    if (!tryOpenRegularFile(path, file))
        throw StateError(QStringLiteral("The photograph file could not be read."));
    QByteArray bytes = file.read(MaxPhotoBytes + 1);
    // read() returns an empty array for an empty file as well as for a failure, so only the error
    // state tells them apart.
    if (file.error() != QFileDevice::NoError)
        throw StateError(QStringLiteral("The photograph file could not be read."));
    return bytes;
}

void requireWholeImage(const QByteArray& bytes)
{
    if (!ImageAcceptance::isComplete(bytes))
        throw StateError(
            QStringLiteral("The image file is incomplete; it may have been cut short while copying or downloading."));
}

EditorPhotos load(PlantStorage& storage, const QString& plantId, bool existing)
{
    EditorPhotos out;
    if (!existing)
        return out;
    const QList<Photo> photos = storage.photos(plantId);
    const PhotoGalleryView view(photos, storage.readEntryPhotoPresentation(plantId, photos));
    out.ordered = view.orderedPhotos();
    for (const Photo& photo : out.ordered)
        if (view.isPrimary(photo.id))
            out.primaryIds.insert(photo.id);
    return out;
}

void markResearchPhotos(Plant& plant, const QList<ResearchPhoto>& photos)
{
    for (const ResearchPhoto& photo : photos) {
        // For the category "leaf" this drops "_photo_credit_leaf" and sets "_photo_origin_leaf"; a
        // second photograph of the same category leaves the same result.
        plant.fields.remove(QStringLiteral("_photo_credit_") + photo.category);
        plant.fields.insert(QStringLiteral("_photo_origin_") + photo.category, QStringLiteral("ai"));
    }
}

QString researchCredit(const ResearchPhoto& photo)
{
    // simplified() also turns line breaks into single spaces, which keeps the credit on one line.
    const QString author = photo.author.simplified();
    const QString license = photo.license.simplified();
    const QString address = photo.licenseUrl.trimmed();
    const QString separator = QStringLiteral(" · ");
    // The separators depend on what is already there: a blank author with the licence "CC0" gives
    // just "CC0", without a leading dot.
    auto line = [&](const QString& who, bool withAddress) {
        QString out = who;
        if (!license.isEmpty())
            out += (out.isEmpty() ? QString() : separator) + license;
        if (withAddress && !address.isEmpty())
            out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + u'(' + address + u')';
        return out;
    };
    const int limit = Photo::MaxAttributionLength;
    if (const QString full = line(author, true); full.size() <= limit)
        return full;
    if (const QString named = line(author, false); named.size() <= limit)
        return named;
    // The licence may take at most half the limit, so room for the author always remains. With a
    // limit of 4096 and the licence "CC BY 2.0", the rights take 12 characters and the ellipsis 1,
    // leaving 4083 for the author.
    const QString rights = license.isEmpty() ? QString() : separator + license.left(limit / 2);
    const QString ellipsis = QStringLiteral("…");
    return author.left(limit - rights.size() - ellipsis.size()) + ellipsis + rights;
}

QStringList storeResearchPhotos(PlantStorage& storage, const Plant& plant, const QList<ResearchPhoto>& photos)
{
    QStringList failures;
    for (const ResearchPhoto& photo : photos) {
        // Reading the file is inside the try as well, so an unreadable file counts as a failure of
        // that photograph alone. Photographs added before it are not undone.
        try {
            PhotoIntake::addPhoto(storage, plant, photo.category, readPhotoFile(photo.file), photo.extension,
                                  researchCredit(photo), photo.pageUrl);
        } catch (const std::exception& error) {
            failures.append(photo.category + QStringLiteral(": ") + errorDisplayText(error));
        }
    }
    return failures;
}

QString failureNotice(const QStringList& failures)
{
    // Meant for a list with entries; an empty one would still yield the text that some photographs
    // failed.
    return QStringLiteral("Saved plant. Some photos failed: ") + failures.join(QStringLiteral("; "));
}

} // namespace EditorPhotoWork
