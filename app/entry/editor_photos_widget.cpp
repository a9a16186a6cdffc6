/*
 * Shows an entry's photographs by category and runs the work on them: attaching by picker, drop or
 * paste, reordering, choosing the primary, deleting and viewing. The three ways of attaching meet
 * in startAttachment(), then attachIncoming() filters and asks for a citation, and storeNext()
 * stores one item after another. Changes to stored photographs go through _managePhoto(). Library
 * writes and photograph loading run in background tasks, while the state's attachingPhoto and
 * managingPhoto flags mark the work as busy until the list has been reloaded. Widgets whose
 * enablement depends on the state register through bind() and are refreshed by updateEnablement().
 */
#include "entry/editor_photos_widget.h"

#include "core/background_task.h"
#include "core/errors.h"
#include "core/external_link.h"
#include "entry/editor_photo_card_widget.h"
#include "entry/image_picker_dialog.h"
#include "entry/plant_editor_page.h"
#include "entry/plant_editor_state.h"
#include "photos/photo_gallery_viewer.h"
#include "photos/photo_intake.h"
#include "photos/photo_presentation.h"
#include "storage/storage.h"
#include "ui/busy_indicator.h"
#include "ui/clear_layout.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/flow_widget.h"
#include "ui/focus_order.h"
#include "ui/icons.h"
#include "ui/message_dialog.h"
#include "ui/widgets.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

namespace {
} // namespace

// Builds one card per category and records its parts in maps keyed by category, which the rebuild
// and drop methods look up later. `field2Text` is a callback so that a search uses the text at the
// moment of the click.
EditorPhotosWidget::EditorPhotosWidget(PlantStorage& storage, PlantEditorState& state,
                                       std::function<QString()> field2Text, QWidget* parent)
    : QWidget(parent), storage_(storage), state_(state), field2Text_(std::move(field2Text))
{
    setObjectName(QStringLiteral("editorPhotosWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(makeLabel(QStringLiteral("Photographs"), QStringLiteral("title"), this));
    if (state_.showsPresentationControls()) {
        auto* note = makeLabel(QStringLiteral("Photo order and primary selections are saved immediately. These "
                                              "presentation preferences are currently local to this device."),
                               QStringLiteral("caption"), this);
        note->setObjectName(QStringLiteral("presentationNoteLabel"));
        layout->addWidget(note);
    }
    pendingLayout_ = new QVBoxLayout;
    pendingLayout_->setSpacing(8);
    layout->addLayout(pendingLayout_);
    statusLayout_ = new QVBoxLayout;
    layout->addLayout(statusLayout_);

    for (const QString& category : PhotoCategories::all()) {
        auto* card = new Card(this);
        card->setObjectName(category + QStringLiteral("PhotoCard"));
        // Photographs dropped on the card, or pasted while it holds the focus, go to this category.
        card->setProperty("photoCategory", category);
        card->setAcceptDrops(true);
        // A click gives the card the focus, which its paste shortcut needs in order to fire.
        card->setFocusPolicy(Qt::ClickFocus);
        card->installEventFilter(this);
        // Limited to the card and its children, so that the paste shortcuts of the several cards
        // do not compete and the focus decides which category receives the image.
        auto* paste = new QShortcut(QKeySequence::Paste, card, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(paste, &QShortcut::activated, this, [this, category] { pasteInto(category); });
        auto* hint = makeLabel(QStringLiteral("Drop to add to ") + state_.categoryLabel(category),
                               QStringLiteral("subtitle"), card);
        hint->setObjectName(QStringLiteral("dropHintLabel"));
        // Laid over the card's heading row rather than into its layout: a hint that pushed the cards
        // down would move the target out from under the pointer while the user is dropping.
        hint->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // Lets the pointer through to the widgets beneath, so the hint does not interfere with the
        // drag it describes.
        hint->setAttribute(Qt::WA_TransparentForMouseEvents);
        hint->setVisible(false);
        cards_.insert(category, card);
        dropHints_.insert(category, hint);
        auto* section = new CollapsibleSection(state_.categoryLabel(category), false, card);
        section->setObjectName(category + QStringLiteral("PhotoSection"));
        auto* subtitle = makeLabel(QString(), QStringLiteral("caption"), section);
        subtitle->setObjectName(QStringLiteral("photoCountLabel"));
        subtitle->setContentsMargins(8, 0, 8, 4);
        // Index 1 puts the count directly after the first item of the section's layout.
        static_cast<QVBoxLayout*>(section->layout())->insertWidget(1, subtitle);

        auto* buttons = new FlowWidget(section->contentWidget());
        auto* find = makeButton(QStringLiteral("Find online"), QStringLiteral("outlined"), section);
        find->setObjectName(QStringLiteral("findOnlineButton"));
        find->setIcon(makeIcon(IconName::Search));
        connect(find, &QPushButton::clicked, this, [this, category] { findOnline(category); });
        // Searching changes no photographs, so only saving blocks it, whereas adding a photograph
        // below requires the state to be idle.
        bind(find, [this](QWidget* w) { w->setEnabled(!state_.saving); });
        auto* add = makeButton(QStringLiteral("Add photo"), QStringLiteral("tonal"), section);
        add->setObjectName(QStringLiteral("addPhotoButton"));
        add->setIcon(makeIcon(IconName::Add));
        connect(add, &QPushButton::clicked, this, [this, category] { attach(category); });
        bind(add, [this](QWidget* w) { w->setEnabled(state_.idle()); });
        buttons->add(find);
        buttons->add(add);
        section->content()->addWidget(buttons);
        auto* stored = makeLabel(QString(), QStringLiteral("caption"), section->contentWidget());
        stored->setObjectName(QStringLiteral("storedSizeLabel"));
        stored->setVisible(false);
        section->content()->addWidget(stored);
        storedSizes_.insert(category, stored);
        // The cards get a container of their own, so rebuildCategories() can empty its layout
        // without touching the buttons and the size label above it.
        auto* cards = new QWidget(section->contentWidget());
        cards->setObjectName(QStringLiteral("photoCardsWidget"));
        auto* cardsLayout = new QVBoxLayout(cards);
        cardsLayout->setContentsMargins(0, 0, 0, 0);
        cardsLayout->setSpacing(8);
        section->content()->addWidget(cards);
        card->body()->setContentsMargins(4, 4, 4, 4);
        card->body()->addWidget(section);
        layout->addWidget(card);
        sections_.insert(category, section);
        subtitles_.insert(category, subtitle);
        cardAreas_.insert(category, cards);
    }
    // These come after the loop because they look up subtitles_ and cardAreas_ for each category
    // and use the pointers without a check.
    rebuildPending();
    rebuildStatus();
    rebuildCategories();
}

// Applies the rule at once, so a new widget starts in the right state, and keeps it for later
// updateEnablement() calls. The weak pointer lets the widget be destroyed without being
// unregistered.
void EditorPhotosWidget::bind(QWidget* widget, std::function<void(QWidget*)> apply)
{
    apply(widget);
    bindings_.append({QPointer<QWidget>(widget), std::move(apply)});
}

void EditorPhotosWidget::updateEnablement()
{
    // Cards are replaced on each rebuild and leave null pointers behind. They must go before the
    // loop, because the rules use the widget without testing it.
    bindings_.removeIf([](const auto& binding) { return binding.first.isNull(); });
    for (const auto& [widget, apply] : bindings_)
        apply(widget);
}

// Loads the photographs in the background and rebuilds the cards from the result. The identifier
// and the existing flag are copied first, so the task does not read the editor's state. `done`
// runs whether the load succeeded, failed or was not accepted, which callers rely on to clear
// their busy flag.
void EditorPhotosWidget::_reloadEditorPhotos(std::function<void()> done)
{
    const int generation = state_.beginPhotoLoad();
    PlantStorage* storage = &storage_;
    const QString id = state_.plant().id;
    const bool existing = state_.existing();
    runInBackground(
        this, [storage, id, existing] { return EditorPhotoWork::load(*storage, id, existing); },
        [this, generation, done](TaskOutcome<EditorPhotos> outcome) {
            // The generation goes back with the result so that the state can tell which load it
            // belongs to. When the state reports no change, the cards on display are left alone.
            const bool changed =
                outcome.ok() ? state_.finishPhotoLoad(generation, *outcome.value) : state_.failPhotoLoad(generation);
            if (changed) {
                rebuildStatus();
                rebuildCategories();
                Q_EMIT busyChanged();
            }
            if (done)
                done();
        });
}

// Shows a busy indicator or a failure card with a retry button, or nothing once the photographs
// are loaded.
void EditorPhotosWidget::rebuildStatus()
{
    clearLayout(statusLayout_);
    if (state_.photosLoading()) {
        auto* indicator = new BusyIndicator(this, 24);
        indicator->setObjectName(QStringLiteral("photosBusyIndicator"));
        statusLayout_->addWidget(indicator, 0, Qt::AlignLeft);
    } else if (state_.photosFailed()) {
        auto* card = new Card(this, QStringLiteral("error"));
        card->setObjectName(QStringLiteral("photosFailedCard"));
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(card);
        icon->setPixmap(iconPixmap(IconName::Warning, 22, QColor(), devicePixelRatioF()));
        row->addWidget(icon);
        auto* text = makeLabel(QStringLiteral("Unable to load photographs"), QString(), card);
        text->setObjectName(QStringLiteral("photosFailedLabel"));
        row->addWidget(text, 1);
        auto* retry = makeButton(QStringLiteral("Retry"), QStringLiteral("text"), card);
        retry->setObjectName(QStringLiteral("retryButton"));
        connect(retry, &QPushButton::clicked, this, [this] { _reloadEditorPhotos(); });
        row->addWidget(retry);
        card->body()->addLayout(row);
        statusLayout_->addWidget(card);
    }
}

// Recreates all the pending cards, because each remembers its index in the list. The category
// subtitles are refreshed as well, since their text is taken from the same state.
void EditorPhotosWidget::rebuildPending()
{
    clearLayout(pendingLayout_);
    const auto& pending = state_.pending();
    if (!pending.isEmpty()) {
        auto* note = makeLabel(QStringLiteral("AI-found images: check identification before saving. Photo rights may "
                                              "be unverified; review before publishing or sharing. Remove unsuitable "
                                              "images."),
                               QStringLiteral("caption"), this);
        note->setObjectName(QStringLiteral("pendingNoteLabel"));
        pendingLayout_->addWidget(note);
    }
    for (int i = 0; i < pending.size(); ++i)
        pendingLayout_->addWidget(pendingCard(i, this));
    for (const QString& category : PhotoCategories::all())
        subtitles_[category]->setText(state_.categorySubtitle(category));
    reorderPage();
}

void EditorPhotosWidget::rebuildCategories()
{
    for (const QString& category : PhotoCategories::all()) {
        subtitles_[category]->setText(state_.categorySubtitle(category));
        QWidget* area = cardAreas_[category];
        clearLayout(area->layout());
        // The area stays empty while loading or after a failure; "No photographs attached" would
        // claim something that is not known yet.
        if (state_.photosLoading() || state_.photosFailed())
            continue;
        const QList<Photo> photos = state_.categoryPhotos(category);
        // Cards count from 1, so three photographs become 1, 2 and 3 of 3, as the card's move
        // buttons expect.
        for (int i = 0; i < photos.size(); ++i)
            area->layout()->addWidget(_editorPhotoCard(photos[i], i + 1, int(photos.size()), area));
        if (photos.isEmpty()) {
            auto* none = makeLabel(QStringLiteral("No photographs attached"), QStringLiteral("caption"), area);
            none->setObjectName(QStringLiteral("noPhotosLabel"));
            area->layout()->addWidget(none);
        }
    }
    reorderPage();
}

// Climbs to the enclosing editor page so that the order covers the whole page; without one it ends
// at the topmost ancestor.
void EditorPhotosWidget::reorderPage()
{
    // Cards added after the page was built would otherwise come last when tabbing.
    QWidget* page = this;
    while (page->parentWidget() && !qobject_cast<PlantEditorPage*>(page))
        page = page->parentWidget();
    applyReadingTabOrder(page);
}

// An empty result means the link was opened; otherwise it holds the reason to show.
void EditorPhotosWidget::findOnline(const QString& category)
{
    const QString failure = openExternalLinkOrReason(
        state_.imageSearchUrl(field2Text_ ? field2Text_() : QString(), state_.categoryLabel(category)));
    if (!failure.isEmpty())
        notice(this, failure);
}

void EditorPhotosWidget::attach(const QString& category)
{
    startAttachment(category, [this, category](Done done) { _attachEditorPhoto(category, done); });
}

void EditorPhotosWidget::_attachEditorPhoto(const QString& category, Done done)
{
    ImagePicker::pickImages(this, [this, category, done](const QStringList& paths) {
        // A cancelled picker must still call done(), or attachingPhoto would stay set and block
        // further attachments.
        if (paths.isEmpty()) {
            done();
            return;
        }
        QList<Incoming> items;
        // Only name and path are recorded here; storeNext() reads the file when its turn comes.
        for (const QString& path : paths)
            items.append({QFileInfo(path).fileName(), path, {}});
        attachIncoming(category, items, done);
    });
}

// Sorts the dropped addresses into local files, which are attached, and remote ones, which are
// only named in a notice. Two files and a web image dropped together attach the two files and
// report the third by its file name, or by its host when it has none.
void EditorPhotosWidget::attachDropped(const QString& category, const QMimeData& dropped)
{
    QList<Incoming> items;
    QStringList remote;
    for (const QUrl& url : dropped.urls()) {
        if (url.isLocalFile())
            items.append({QFileInfo(url.toLocalFile()).fileName(), url.toLocalFile(), {}});
        else
            remote.append(url.fileName().isEmpty() ? url.host() : url.fileName());
    }
    // Raw image data is considered only when the drop carries no addresses at all, so a drop of
    // nothing but web links ends with the notice about them.
    if (items.isEmpty() && !dropped.hasUrls()) {
        std::optional<Incoming> image = imageFromMime(dropped);
        if (!image) {
            notice(this, QStringLiteral("Unable to attach image: nothing dropped is a photograph file. Drop JPG, "
                                        "PNG or WebP files."));
            return;
        }
        items.append(*image);
    }
    if (!remote.isEmpty())
        notice(this, QStringLiteral("Unable to attach image: ") + remote.join(QStringLiteral(", ")) +
                         QStringLiteral(" is not a file on this computer. Save the image first, then drop the file."));
    if (items.isEmpty())
        return;
    // The items are captured by value because the drop's data belongs to the event, while the
    // citation prompt and the storing come later.
    startAttachment(category, [this, category, items](Done done) { attachIncoming(category, items, done); });
}

// Prefers copied local files and falls back to image data. Unlike a drop, remote addresses are
// passed over without a notice, so an image copied along with its web address is still taken from
// its data.
void EditorPhotosWidget::pasteInto(const QString& category)
{
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    QList<Incoming> items;
    if (clip) {
        for (const QUrl& url : clip->urls())
            if (url.isLocalFile())
                items.append({QFileInfo(url.toLocalFile()).fileName(), url.toLocalFile(), {}});
        if (items.isEmpty())
            if (std::optional<Incoming> image = imageFromMime(*clip))
                items.append(*image);
    }
    if (items.isEmpty()) {
        notice(this, QStringLiteral("Unable to attach image: the clipboard holds no image. Copy a photograph or "
                                    "its file first."));
        return;
    }
    startAttachment(category, [this, category, items](Done done) { attachIncoming(category, items, done); });
}

// Returns the first non-empty encoding in the order PNG, JPEG, WebP, so a source offering both PNG
// and JPEG yields the PNG bytes. A decoded image is encoded as PNG only when none of the three is
// present, which avoids recompressing bytes that can be kept as they are.
std::optional<EditorPhotosWidget::Incoming> EditorPhotosWidget::imageFromMime(const QMimeData& source)
{
    // The encoded bytes as the source offered them, where it offered a type the library keeps.
    const struct {
        const char* mime;
        const char* extension;
    } types[] = {{"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"}};
    for (const auto& type : types) {
        const QByteArray bytes = source.data(QString::fromLatin1(type.mime));
        // The made-up name matters for its ending: attachIncoming() and storeNext() derive the
        // extension from it. The empty path marks the item as held in memory.
        if (!bytes.isEmpty())
            return Incoming{QStringLiteral("Pasted image.") + QString::fromLatin1(type.extension), {}, bytes};
    }
    if (!source.hasImage())
        return std::nullopt;
    const QImage image = qvariant_cast<QImage>(source.imageData());
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Lossless; the intake turns a large opaque picture into a JPEG.
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return Incoming{QStringLiteral("Pasted image.png"), {}, bytes};
}

// Common entry of the three ways to attach. It does nothing unless the state is idle, then marks
// it busy and hands `body` a callback that ends the busy state. Each way out of `body` has to call
// that callback, or the editor stays busy.
void EditorPhotosWidget::startAttachment(const QString& category, std::function<void(Done)> body)
{
    if (!state_.idle())
        return;
    if (state_.editModeExpired()) {
        notice(this, QStringLiteral("Edit Mode has expired."));
        return;
    }
    // Opens the category first, so the new card and the stored size will be visible there.
    expandCategory(category);
    state_.attachingPhoto = true;
    Q_EMIT busyChanged();
    // The callback may run after a dialog or background task has outlived this widget, so it
    // reaches the state only through a guarded pointer.
    QPointer<EditorPhotosWidget> guard(this);
    const Done done = [guard] {
        if (!guard)
            return;
        guard->state_.attachingPhoto = false;
        Q_EMIT guard->busyChanged();
    };
    // The busy flag is already set at this point, so this early exit has to call done() as well.
    if (!state_.existing()) {
        notice(this, QStringLiteral("Save this new plant first; then use Edit to attach photographs."));
        done();
        return;
    }
    body(done);
}

void EditorPhotosWidget::expandCategory(const QString& category)
{
    if (CollapsibleSection* section = sections_.value(category); section && !section->isExpanded())
        section->setExpanded(true);
}

void EditorPhotosWidget::attachIncoming(const QString& category, QList<Incoming> items, Done done)
{
    // The storage refuses these anyway; saying so now spares the user typing a citation for nothing.
    QStringList refused;
    // Runs from the back so that removeAt() does not shift the items still to be checked;
    // prepending restores the original order in the notice.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const QString extension = EditorPhotoWork::extensionOf(items[i].name);
        if (EditorPhotoWork::isAcceptedExtension(extension))
            continue;
        const QString text =
            StateError(PhotoIntake::isHeicName(extension) ? PhotoIntake::heicRefusal()
                                                          : QStringLiteral("Use JPG, PNG or WebP images."))
                .displayText();
        refused.prepend(items.size() == 1 ? text : items[i].name + QStringLiteral(": ") + text);
        items.removeAt(i);
    }
    if (!refused.isEmpty())
        notice(this, QStringLiteral("Unable to attach image: ") + refused.join(QStringLiteral("; ")));
    // When some items were refused, the rest carry on; only an empty list ends the attachment
    // here.
    if (items.isEmpty()) {
        done();
        return;
    }
    const TextPrompt prompt{QStringLiteral("Photo citation / source"),
                            QStringLiteral("Photographer, website URL, or personal photograph")};
    // One citation covers the whole batch. Dismissing the prompt ends quietly, while a blank
    // answer is explained; in both cases nothing is stored.
    askText(this, prompt, [this, category, items, done](std::optional<QString> citation) {
        if (!citation) {
            done();
            return;
        }
        if (citation->trimmed().isEmpty()) {
            notice(this, QStringLiteral("User-added photographs require a citation."));
            done();
            return;
        }
        // Shared ownership keeps the counters and the remaining items alive from one background
        // callback to the next.
        auto batch = std::make_shared<Batch>();
        batch->category = category;
        batch->items = items;
        batch->citation = citation->trimmed();
        storeNext(batch, done);
    });
}

// Stores the batch one item at a time: each item's final callback calls this method again, until
// `next` reaches the size and finishBatch() takes over. With three items of which the second
// fails, `next` goes 1, 2, 3, and the batch ends with two added and one failure.
void EditorPhotosWidget::storeNext(std::shared_ptr<Batch> batch, Done done)
{
    if (batch->next >= batch->items.size()) {
        finishBatch(batch, done);
        return;
    }
    // `next` moves on before the work starts, so a failed item is skipped rather than tried again.
    const Incoming item = batch->items.at(batch->next++);
    // Records the error and continues with the next item. The name is put in front only when the
    // batch has several items, since a single one needs no telling apart.
    auto fail = [this, batch, done, name = item.name](const QString& error) {
        batch->failures.append(batch->items.size() == 1 ? error : name + QStringLiteral(": ") + error);
        storeNext(batch, done);
    };
    runInBackground(
        this,
        [item] {
            // An empty path means the bytes came with the drop or paste. Either way they are
            // checked before anything is handed to the storage.
            QByteArray bytes = item.path.isEmpty() ? item.bytes : EditorPhotoWork::readPhotoFile(item.path);
            EditorPhotoWork::requireWholeImage(bytes);
            return bytes;
        },
        [this, batch, done, item, fail](TaskOutcome<QByteArray> read) {
            if (!read.ok()) {
                fail(read.error);
                return;
            }
            // Checked again for each item, because the prompt and the earlier items take time.
            // Moving `next` to the end drops the remaining items, while those already stored are
            // kept and reported by finishBatch().
            if (state_.editModeExpired()) {
                notice(this, QStringLiteral("Edit Mode expired before attachment."));
                batch->next = batch->items.size();
                finishBatch(batch, done);
                return;
            }
            PlantStorage* storage = &storage_;
            // Copied before the second task starts, so that the task works on its own plant and
            // not on the editor's state.
            const Plant plant = state_.plant();
            const QString extension = EditorPhotoWork::extensionOf(item.name);
            runInBackground(
                this,
                [storage, plant, category = batch->category, bytes = std::move(*read.value), extension,
                 citation = batch->citation] {
                    return PhotoIntake::addPhoto(*storage, plant, category, bytes, extension, citation);
                },
                [this, batch, done, fail](TaskOutcome<PhotoIntake::Added> added) {
                    // Only a stored item counts towards the totals, so the size text leaves out
                    // those that failed.
                    if (!added.ok()) {
                        fail(added.error);
                        return;
                    }
                    ++batch->added;
                    batch->originalBytes += added.value->originalBytes;
                    batch->storedBytes += added.value->storedBytes;
                    storeNext(batch, done);
                });
        });
}

// Reports all failures in one notice and shows the combined size change. `done` is passed to the
// reload, so the editor stays busy until the new cards are in place.
void EditorPhotosWidget::finishBatch(std::shared_ptr<Batch> batch, Done done)
{
    if (!batch->failures.isEmpty())
        notice(this, QStringLiteral("Unable to attach image: ") + batch->failures.join(QStringLiteral("; ")));
    // When nothing was added, the size label keeps what an earlier batch left there.
    if (batch->added > 0) {
        QLabel* stored = storedSizes_.value(batch->category);
        const QString sizes = PhotoIntake::sizeChangeText(batch->originalBytes, batch->storedBytes);
        stored->setText(batch->added == 1 ? QStringLiteral("Stored: ") + sizes
                                          : QStringLiteral("Stored %1 photographs: ").arg(batch->added) + sizes);
        stored->setVisible(true);
    }
    _reloadEditorPhotos(done);
}

// Handles drag and drop for the category cards, which are recognized by the property set in the
// constructor. Objects without it are passed to the base class.
bool EditorPhotosWidget::eventFilter(QObject* watched, QEvent* event)
{
    const QString category = watched->property("photoCategory").toString();
    if (category.isEmpty())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        // Refused while other work is going on, or when the drag offers neither addresses nor an
        // image.
        if (!state_.idle() || !(drag->mimeData()->hasUrls() || drag->mimeData()->hasImage())) {
            drag->ignore();
            return true;
        }
        drag->acceptProposedAction();
        showDropTarget(category, true);
        return true;
    }
    case QEvent::DragMove: static_cast<QDragMoveEvent*>(event)->acceptProposedAction(); return true;
    // The hint is in no layout, so it has to follow the card's size here. The event is still
    // passed on.
    case QEvent::Resize: placeDropHint(category); return QWidget::eventFilter(watched, event);
    case QEvent::DragLeave: showDropTarget(category, false); return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The highlight goes first, because attachDropped() can put up a notice or the citation
        // prompt.
        showDropTarget(category, false);
        drop->acceptProposedAction();
        attachDropped(category, *drop->mimeData());
        return true;
    }
    default: return QWidget::eventFilter(watched, event);
    }
}

// The hint is a child of the card, so the card's own rectangle is the right coordinate system. A
// card of 400 by 200 gives a hint at 16, 12 that is 364 wide and 180 high.
void EditorPhotosWidget::placeDropHint(const QString& category)
{
    if (QWidget* card = cards_.value(category); card && dropHints_.value(category))
        dropHints_.value(category)->setGeometry(card->rect().adjusted(16, 12, -20, -8));
}

void EditorPhotosWidget::showDropTarget(const QString& category, bool shown)
{
    QWidget* card = cards_.value(category);
    QLabel* hint = dropHints_.value(category);
    if (!card || !hint)
        return;
    card->setProperty("tone", shown ? QStringLiteral("primary") : QString());
    // Qt does not re-evaluate a style sheet when a dynamic property changes, so the card is
    // unpolished and polished again. The labels inside get the same treatment, as their rules may
    // depend on the card's tone.
    card->style()->unpolish(card);
    card->style()->polish(card);
    for (QLabel* label : card->findChildren<QLabel*>()) {
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    if (shown) {
        placeDropHint(category);
        // The hint was created before the section and would otherwise lie beneath it.
        hint->raise();
    }
    hint->setVisible(shown);
}

// Runs one change to stored photographs: permission test, busy flag, `check` on the calling
// thread, `action` in the background, then a reload. `check` may be empty and refuses by throwing.
// `action` must use only the storage it receives and values it captured, not the widget or its
// state.
void EditorPhotosWidget::_managePhoto(std::function<void()> check, std::function<void(PlantStorage&)> action)
{
    if (!state_.canManagePhotos()) {
        notice(this, QStringLiteral("Photograph management requires active Edit Mode."));
        return;
    }
    state_.managingPhoto = true;
    Q_EMIT busyChanged();
    QPointer<EditorPhotosWidget> guard(this);
    // Clears the flag through a guarded pointer, as the widget may be gone by the time the reload
    // ends.
    auto finish = [guard] {
        if (!guard)
            return;
        guard->state_.managingPhoto = false;
        Q_EMIT guard->busyChanged();
    };
    // A failure also reloads, so that the cards show what the library really holds, and only then
    // ends the busy state.
    auto fail = [this, finish](const QString& text) {
        notice(this, QStringLiteral("Unable to update photograph: ") + text);
        _reloadEditorPhotos(finish);
    };
    try {
        // Thrown inside the try block so that an expired Edit Mode takes the same path as a failed
        // check: notice, reload, flag cleared.
        if (!state_.editModeActive())
            throw StateError(QStringLiteral("Edit Mode has expired."));
        if (check)
            check();
    } catch (const std::exception& error) {
        fail(errorDisplayText(error));
        return;
    }
    PlantStorage* storage = &storage_;
    runInBackground(
        this, [storage, action] { action(*storage); },
        [this, fail, finish](TaskOutcome<std::monostate> outcome) {
            if (!outcome.ok())
                fail(outcome.error);
            else
                _reloadEditorPhotos(finish);
        });
}

// The new order is worked out before the background task starts. When the state offers none, the
// action writes nothing and only the reload takes place.
void EditorPhotosWidget::_moveEditorPhoto(const Photo& photo, int delta)
{
    const std::optional<QStringList> order = state_.movedOrder(photo, delta);
    const QString plantId = state_.plant().id;
    _managePhoto({}, [order, plantId, category = photo.category](PlantStorage& storage) {
        if (order)
            storage.reorderPhotos(plantId, category, *order);
    });
}

// The identifiers are captured by value, because the card that sent the request may be replaced
// before the task runs.
void EditorPhotosWidget::_selectEditorPrimary(const Photo& photo)
{
    _managePhoto({}, [plantId = state_.plant().id, photo](PlantStorage& storage) {
        storage.setPrimaryPhoto(plantId, photo.category, photo.id);
    });
}

// Deletion passes its conditions three times: before the question, after the answer, and in the
// check that _managePhoto() runs just before the action. Without deletion support the user gets an
// explanation in place of the question.
void EditorPhotosWidget::_requestEditorPhotoDeletion(const Photo& photo)
{
    if (!state_.canManagePhotos()) {
        notice(this, QStringLiteral("Photograph deletion requires active Edit Mode."));
        return;
    }
    if (!state_.photoDeletionAvailable()) {
        showMessage(this, QStringLiteral("Photograph deletion unavailable"),
                    QStringLiteral("Individual photograph deletion requires compatible library synchronization. No "
                                   "photographs have been removed."));
        return;
    }
    confirm(this, QStringLiteral("Delete photograph?"),
            QStringLiteral("This will remove the selected photograph from the local library entry. Other photographs "
                           "will remain. If this is the primary photograph, another photograph will automatically "
                           "become primary. Publish local changes to synchronize the deletion with the TEST NAS."),
            QStringLiteral("Delete photograph"), [this, photo](bool confirmed) {
                if (!confirmed)
                    return;
                // The question can stay open for any length of time, so the permissions that held
                // when it appeared may have lapsed by the time it is answered.
                if (!state_.canManagePhotos() || !state_.photoDeletionAvailable()) {
                    notice(this, QStringLiteral("Photograph deletion authorization expired. No photographs have "
                                                "been removed."));
                    return;
                }
                _managePhoto(
                    [this] {
                        if (!state_.photoDeletionAvailable())
                            throw StateError(QStringLiteral("Compatible TEST synchronization is no longer available."));
                    },
                    [plantId = state_.plant().id, photo](PlantStorage& storage) {
                        storage.deletePhoto(plantId, photo.category, photo.id);
                    });
            });
}

// The viewer gets the whole category along with the identifier of the clicked photograph, and asks
// the storage for each file through the callback. An exception while opening becomes a notice.
void EditorPhotosWidget::_openEditorPhotoViewer(const Photo& photo)
{
    PlantStorage* storage = &storage_;
    try {
        showPhotoGallery(
            this, state_.categoryLabel(photo.category), [storage](const Photo& p) { return storage->photoFile(p); },
            state_.categoryPhotos(photo.category), state_.photos().primaryIds, photo.id);
    } catch (const std::exception& error) {
        notice(this, errorDisplayText(error));
    }
}

QWidget* EditorPhotosWidget::_editorPhotoCard(const Photo& photo, int number, int count, QWidget* parent)
{
    auto* card = new EditorPhotoCard(photo, storage_.photoFile(photo), number, count, state_.isPrimary(photo.id),
                                     state_.showsPresentationControls(), parent);
    connect(card, &EditorPhotoCard::viewRequested, this, &EditorPhotosWidget::_openEditorPhotoViewer);
    connect(card, &EditorPhotoCard::primaryRequested, this, &EditorPhotosWidget::_selectEditorPrimary);
    connect(card, &EditorPhotoCard::moveRequested, this, &EditorPhotosWidget::_moveEditorPhoto);
    connect(card, &EditorPhotoCard::deleteRequested, this, &EditorPhotosWidget::_requestEditorPhotoDeletion);
    // The rule runs at once and again on each updateEnablement(), so the buttons follow Edit Mode
    // and busy changes without the card being rebuilt.
    bind(card, [this](QWidget* w) {
        static_cast<EditorPhotoCard*>(w)->setManagement(state_.canManagePhotos(), state_.photoDeletionAvailable());
    });
    return card;
}

// The card stands for a position in the pending list, not for a particular photograph, so it is
// valid only until that list changes.
QWidget* EditorPhotosWidget::pendingCard(int index, QWidget* parent)
{
    const ResearchPhoto& photo = state_.pending().at(index);
    auto* card = new PendingPhotoCard(photo, state_.categoryLabel(photo.category), parent);
    connect(card, &PendingPhotoCard::excludeRequested, this, [this, index] {
        // Excluding index 0 of three makes the former 1 and 2 into 0 and 1, so the cards must be
        // rebuilt at once; an old card would otherwise exclude the wrong photograph.
        state_.excludePending(index);
        rebuildPending();
    });
    bind(card, [this](QWidget* w) { w->setEnabled(!state_.saving); });
    return card;
}
