/*
 * Shows one entry read-only and keeps it current by reading storage on a worker thread. The
 * constructor builds the fixed widgets once and draws the entry it was given; from then on each
 * successful reload swaps in the new state and calls render, which rewrites the labels and builds
 * the sections anew. Edit and restore hand the work to other code and come back through reload. A
 * generation counter decides which reload may change the page, so the displayed state comes from a
 * single read.
 */
#include "entry/plant_detail_page.h"

#include "core/background_task.h"
#include "core/external_link.h"
#include "entry/detail_photo_strip_widget.h"
#include "entry/editor_launch.h"
#include "entry/entry_field_layout.h"
#include "entry/plant_detail_content.h"
#include "entry/recently_deleted_page.h"
#include "photos/photo_gallery_model.h"
#include "photos/photo_gallery_viewer.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "ui/clear_layout.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/focus_order.h"
#include "ui/icons.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace {

// Reads on the calling thread, so the page can open with real content. An entry that is not found
// gives the same placeholder as a failed read; its identifier is what lets reload look the entry
// up again.
Plant initialEntry(PlantStorage& storage, const QString& plantId)
{
    try {
        if (std::optional<Plant> stored = storage.byId(plantId))
            return *stored;
    } catch (const std::exception&) {
        // The first reload tries again; until then the page shows the identifier only.
    }
    Plant placeholder;
    placeholder.id = plantId;
    return placeholder;
}

// A research source: the address on at most two lines with an open-in-new icon; activating it opens the
// address in the default browser.
class SourceLink : public QFrame {
public:
    SourceLink(const QString& address, QWidget* parent) : QFrame(parent), address_(address)
    {
        setObjectName(QStringLiteral("researchSourceLink"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(address);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        auto* text = new ElidedLabel(address, 2, QString(), this);
        text->setObjectName(QStringLiteral("researchSourceLabel"));
        // Runs once now and again whenever the theme changes, since the colour is copied into the
        // label and would otherwise stay that of the old theme. The label is the connection's
        // context, so the connection ends with it.
        auto colour = [text] {
            QPalette palette = text->palette();
            palette.setColor(QPalette::WindowText, currentScheme().primary);
            text->setPalette(palette);
            text->setStyleSheet(QStringLiteral("color: %1;").arg(currentScheme().primary.name()));
        };
        colour();
        connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, text, colour);
        layout->addWidget(text, 1);
        auto* icon = new QLabel(this);
        icon->setPixmap(iconPixmap(IconName::OpenInNew, 18, QColor(), devicePixelRatioF()));
        layout->addWidget(icon, 0, Qt::AlignTop);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The link opens on release, and only with the pointer still inside, so a press can be
        // taken back by dragging off the link.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            open();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            open();
        else
            QFrame::keyPressEvent(event);
    }

private:
    void open()
    {
        // An empty text means the address was opened; otherwise the text is the reason shown to
        // the user.
        const QString failure = openExternalLinkOrReason(QUrl(address_));
        if (!failure.isEmpty())
            notice(this, failure);
    }

    QString address_;
};

} // namespace

PlantDetailPage::PlantDetailPage(PlantStorage& storage, const QString& plantId, QWidget* parent,
                                 const ReportCardMaker& reportCard)
    : PlantDetailPage(storage, initialEntry(storage, plantId), parent, reportCard)
{
}

PlantDetailPage::PlantDetailPage(PlantStorage& storage, const Plant& plant, QWidget* parent,
                                 const ReportCardMaker& reportCard)
    : QWidget(parent), storage_(storage), input_(plant)
{
    setObjectName(QStringLiteral("plantDetailPage"));
    editAction_ = [this](const Plant& entry, std::function<void()> closed) {
        editEntry(this, storage_, entry, std::move(closed));
    };
    // The order matters: render writes to widgets that buildFrame makes, and reload copies the
    // report card's `read`, which buildFrame sets. Until the first reload is done, the page shows
    // the entry it was opened with.
    buildFrame(reportCard);
    render();
    reload();
}

void PlantDetailPage::buildFrame(const ReportCardMaker& reportCard)
{
    const PageScaffold frame =
        buildPageScaffold(this, {QStringLiteral("detailTitleLabel"), QStringLiteral("detailScrollArea"), 1000, 10,
                                 QStringLiteral("editButton"), QStringLiteral("Edit (password required)")});
    connect(frame.back, &QToolButton::clicked, this, &PlantDetailPage::leave);
    // The context limits both keys to times when the focus is on this page or a widget inside it,
    // so other pages in the same window do not react.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &PlantDetailPage::leave);
    }
    // Ctrl+E is the edit button; a tombstone offers no editing.
    auto* editShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    editShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(editShortcut, &QShortcut::activated, this, [this] {
        // The shortcut does not go through the button, so it has to ask for the enabled state
        // itself; render clears that state for a deleted entry.
        if (editButton_->isEnabled())
            edit();
    });
    titleLabel_ = frame.title;
    titleLabel_->setStyleSheet(QStringLiteral("font-style: italic;"));
    scroll_ = frame.scroll;
    // The page body takes the keyboard first, so the arrow keys scroll it.
    frame.scroll->setFocusPolicy(Qt::StrongFocus);
    editButton_ = frame.action;
    editButton_->setIcon(makeIcon(IconName::Edit));
    connect(editButton_, &QToolButton::clicked, this, &PlantDetailPage::edit);
    QWidget* column = frame.column->parentWidget();
    QVBoxLayout* layout = frame.column;

    latinLabel_ = makeLabel(QString(), QStringLiteral("headline"), column);
    latinLabel_->setObjectName(QStringLiteral("latinNameLabel"));
    QFont italic = latinLabel_->font();
    italic.setItalic(true);
    latinLabel_->setFont(italic);
    latinLabel_->setStyleSheet(QStringLiteral("font-style: italic;"));
    latinLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(latinLabel_);
    commonLabel_ = makeLabel(QString(), QStringLiteral("subtitle"), column);
    commonLabel_->setObjectName(QStringLiteral("commonNameLabel"));
    commonLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(commonLabel_);
    auto* chip = new Chip(QString(), column);
    chip->setObjectName(QStringLiteral("kindChip"));
    chip->setCheckable(false);
    chip->setFocusPolicy(Qt::NoFocus);
    chip->setCursor(Qt::ArrowCursor);
    kindChip_ = chip;
    layout->addWidget(chip, 0, Qt::AlignLeft);
    // Without a maker the card keeps its defaults: no widget to lay out and no `read` for the
    // worker to call.
    if (reportCard)
        reportCard_ = reportCard(*this);
    if (reportCard_.widget) {
        reportCard_.widget->setVisible(false);
        layout->addWidget(reportCard_.widget);
    }
    deletedLabel_ = makeLabel(QStringLiteral("This entry has been deleted. It is kept as a tombstone with its "
                                             "photographs; restore it to edit it again."),
                              QStringLiteral("error"), column);
    deletedLabel_->setObjectName(QStringLiteral("deletedEntryLabel"));
    deletedLabel_->hide();
    layout->addWidget(deletedLabel_);
    restoreButton_ = makeButton(QStringLiteral("Restore"), QStringLiteral("outlined"), column);
    restoreButton_->setObjectName(QStringLiteral("restoreEntryButton"));
    restoreButton_->setIcon(makeIcon(IconName::Refresh));
    restoreButton_->hide();
    connect(restoreButton_, &QPushButton::clicked, this, &PlantDetailPage::restore);
    layout->addWidget(restoreButton_, 0, Qt::AlignLeft);

    layout->addWidget(makeLabel(QStringLiteral("Photographs"), QStringLiteral("title"), column));
    auto* stripScroll = new QScrollArea(column);
    stripScroll->setObjectName(QStringLiteral("photoStripScrollArea"));
    stripScroll->setFixedHeight(DetailPhotoStripWidget::StripHeight);
    stripScroll->setWidgetResizable(true);
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_ = new DetailPhotoStripWidget(stripScroll);
    stripScroll->setWidget(strip_);
    connect(strip_, &DetailPhotoStripWidget::photoActivated, this, &PlantDetailPage::_openPhotoViewer);
    layout->addWidget(stripScroll);

    // The sections have a layout of their own, so render can empty it without touching the names,
    // the notices or the photograph strip above.
    sectionsLayout_ = new QVBoxLayout;
    sectionsLayout_->setSpacing(4);
    layout->addLayout(sectionsLayout_);
    layout->addStretch();
}

// Starts a read and returns at once; the second function below runs later and applies the result.
// Calls may overlap. If reload 1 is still running when reload 2 starts, the counter stands at 2,
// so the result of 1 is dropped even if it arrives first.
void PlantDetailPage::reload()
{
    const int generation = ++reloadGeneration_;
    // The worker gets copies of the identifier and of the card's reader, plus a pointer to the
    // storage, so it does not read page members while the UI thread may be changing them.
    const QString id = entry().id;
    PlantStorage* storage = &storage_;
    runInBackground(
        this,
        [storage, id, readReport = reportCard_.read] {
            LoadedState state;
            state.entry = storage->byId(id);
            const QList<Photo> photos = storage->photos(id);
            // The view combines the photographs with their stored presentation. Order and primary
            // marks are both taken from it here, so the page needs no further storage read to draw
            // them.
            const PhotoGalleryView view(photos, storage->readEntryPhotoPresentation(id, photos));
            state.ordered = view.orderedPhotos();
            for (const Photo& photo : state.ordered)
                if (view.isPrimary(photo.id))
                    state.primaryIds.insert(photo.id);
            if (readReport)
                state.reportCardView = readReport(id);
            return state;
        },
        [this, generation](TaskOutcome<LoadedState> outcome) {
            // A failed reload keeps the previous state; an older reload never replaces a newer one.
            if (!outcome.ok() || generation != reloadGeneration_)
                return;
            // If the entry was not found, loaded_ becomes empty: entry() falls back to the one the
            // page was opened with, and render hides the restore button.
            loaded_ = std::move(outcome.value->entry);
            ordered_ = std::move(outcome.value->ordered);
            primaryIds_ = std::move(outcome.value->primaryIds);
            reportCardView_ = std::move(outcome.value->reportCardView);
            ++completedReloads_;
            // The exchange comes first in the condition, so the flag is cleared whatever was read:
            // the first reload applied after an edit settles whether the page closes. A dropped or
            // failed reload returns above and leaves the flag set for the next one.
            if (std::exchange(closeWhenDeleted_, false) && loaded_ && loaded_->deleted) {
                const QString latin = loaded_->latin.trimmed();
                // The name and the stack are fetched before leaving, and the notice is given to
                // the stack because this page is the one being closed.
                PageStack* stack = PageStack::of(this);
                leave();
                notice(stack, latin.isEmpty() ? QStringLiteral("The entry was deleted.")
                                              : latin + QStringLiteral(" was deleted."));
                return;
            }
            render();
            Q_EMIT reloaded();
        });
}

// Adds an empty section at the end of the page and returns it for addRow. The title is also the
// key under which the open state is remembered, so two sections with the same title would share
// one state.
QWidget* PlantDetailPage::section(const QString& title, bool expandedByDefault)
{
    // The remembered state wins over the default: a section that starts closed and was opened by
    // the user is stored as true and is built open by the next render.
    auto* section = new CollapsibleSection(title, expanded_.value(title, expandedByDefault));
    section->setObjectName(EntryFieldLayout::slug(title) + QStringLiteral("Section"));
    // Long titles are clipped on narrow windows rather than widening the page.
    section->headerButton()->setMinimumWidth(1);
    connect(section, &CollapsibleSection::expandedChanged, this,
            [this, title](bool expanded) { expanded_.insert(title, expanded); });
    sectionsLayout_->addWidget(section);
    return section;
}

// The widget must come from section(), because the cast to CollapsibleSection is not checked.
void PlantDetailPage::addRow(QWidget* sectionWidget, const QString& title, const QString& body, bool italicBody)
{
    auto* section = static_cast<CollapsibleSection*>(sectionWidget);
    auto* row = new QWidget(section->contentWidget());
    row->setObjectName(QStringLiteral("detailRowWidget"));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 6);
    layout->setSpacing(2);
    auto* titleLabel = makeLabel(title, QStringLiteral("caption"), row);
    titleLabel->setObjectName(QStringLiteral("detailRowTitleLabel"));
    layout->addWidget(titleLabel);
    auto* bodyLabel = makeLabel(body, QString(), row);
    bodyLabel->setObjectName(QStringLiteral("detailRowBodyLabel"));
    bodyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (italicBody)
        bodyLabel->setStyleSheet(QStringLiteral("font-style: italic;"));
    layout->addWidget(bodyLabel);
    section->content()->addWidget(row);
}

// Draws the whole page from entry(), ordered_, primaryIds_ and reportCardView_. It may run any
// number of times, on the UI thread, and must be called after any change to them.
void PlantDetailPage::render()
{
    const Plant& shown = entry();
    const QString kind = EntryTypes::kind(shown);
    titleLabel_->setText(shown.latin);
    latinLabel_->setText(shown.latin);
    commonLabel_->setText(shown.common);
    commonLabel_->setVisible(!shown.common.isEmpty());
    static_cast<Chip*>(kindChip_)->setText(PlantDetailContent::kindChipText(kind));
    kindChip_->setVisible(kind != EntryTypes::Plant);
    // Empty until a reload has delivered a view, so the first render, made by the constructor,
    // leaves the card hidden.
    if (reportCardView_)
        reportCardView_(shown, ordered_);
    // A tombstone is shown, never offered for editing.
    editButton_->setEnabled(!shown.deleted);
    deletedLabel_->setVisible(shown.deleted);
    // Restoring is offered only for an entry that a reload has read, not for one merely passed to
    // the constructor.
    restoreButton_->setVisible(shown.deleted && loaded_.has_value());
    // Taken from restoring_ rather than set to true, so a reload that ends while a restore is
    // under way does not enable the button again.
    restoreButton_->setEnabled(!restoring_);
    strip_->setPhotos(kind, ordered_, primaryIds_, [this](const Photo& photo) { return storage_.photoFile(photo); });

    // The old sections go first; otherwise every reload would add a second set below them. Their
    // open state survives in expanded_.
    clearLayout(sectionsLayout_);
    if (kind == EntryTypes::Plant) {
        for (const auto& fieldSection : EntryFieldLayout::plantSections()) {
            // Rows carry no field number, so the one to set in italics is found by comparing its
            // title with the label of field 2.
            QWidget* s = section(fieldSection.title, fieldSection.startsExpanded);
            // The Latin name reads as a name wherever it is shown.
            for (const auto& row : PlantDetailContent::plantSectionRows(shown, fieldSection))
                addRow(s, row.title, row.body, row.title == Catalog::label(2));
        }
    } else {
        QWidget* s = section(kind + QStringLiteral(" details"), true);
        for (const auto& row : PlantDetailContent::kindFieldRows(shown))
            addRow(s, row.title, row.body);
    }
    if (PlantDetailContent::hasCitationSection(shown)) {
        QWidget* s = section(QStringLiteral("User photograph citations"), false);
        for (const auto& row : PlantDetailContent::citationRows(shown))
            addRow(s, row.title, row.body);
    }
    if (PlantDetailContent::hasResearchSourcesSection(shown)) {
        auto* s = static_cast<CollapsibleSection*>(
            section(QStringLiteral("Research sources (separate from plant information)"), false));
        for (const QString& address : PlantDetailContent::researchSources(shown))
            s->content()->addWidget(new SourceLink(address, s->contentWidget()));
    }
    // Built for other kinds as well, where traitRows returns nothing and the section stays empty.
    QWidget* traits = section(QStringLiteral("Identification traits"), false);
    for (const auto& row : PlantDetailContent::traitRows(shown))
        addRow(traits, row.title, row.body);
    // Comes last because the sections and their links are new widgets on each render and have no
    // place in the tab order yet.
    applyReadingTabOrder(this);
}

void PlantDetailPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show moves the focus; when the page is shown again, the focus is left where
    // it is.
    if (!std::exchange(focusedOnce_, true))
        scroll_->setFocus(Qt::OtherFocusReason);
}

void PlantDetailPage::leave()
{
    if (PageStack* stack = PageStack::of(this))
        stack->closePage(this);
}

// Passes the entry to the edit action and reloads when that reports the editor closed. Nothing is
// taken from the editor directly: what the page shows next comes from storage.
void PlantDetailPage::edit()
{
    if (!editAction_ || entry().deleted)
        return;
    closeWhenDeleted_ = true;
    // The page may be destroyed while the editor is open; the guard then turns the late call into
    // nothing.
    QPointer<PlantDetailPage> guard(this);
    editAction_(entry(), [guard] {
        if (guard)
            guard->reload();
    });
}

// restoring_ stays true from the question until its callback, which blocks a second request in
// between. An empty identifier means nothing was restored, so no reload is needed.
void PlantDetailPage::restore()
{
    if (!entry().deleted || restoring_)
        return;
    restoring_ = true;
    restoreButton_->setEnabled(false);
    confirmRestore(this, storage_, entry(), [this](const QString& restoredId) {
        restoring_ = false;
        restoreButton_->setEnabled(true);
        if (!restoredId.isEmpty())
            reload();
    });
}

// Opens the gallery on the activated photograph, with only the photographs of its category and in
// the strip's order. With categories A, B, A in the strip, activating the last one opens a gallery
// of two, starting at the second.
void PlantDetailPage::_openPhotoViewer(const Photo& photo)
{
    QList<Photo> gallery;
    for (const Photo& p : ordered_)
        if (p.category == photo.category)
            gallery.append(p);
    // A category without a label for this kind gives its own name as the title.
    const QString title = EntryTypes::photoLabels(EntryTypes::kind(entry())).value(photo.category, photo.category);
    try {
        // The viewer may outlive the page; the storage lives for the whole run.
        PlantStorage* storage = &storage_;
        showPhotoGallery(
            this, title, [storage](const Photo& p) { return storage->photoFile(p); }, gallery, primaryIds_, photo.id);
    } catch (const std::exception& error) {
        notice(this, errorDisplayText(error));
    }
}
