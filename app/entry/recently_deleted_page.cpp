/*
 * Lists deleted entries and puts a chosen one back through a confirmed background task. The
 * constructor, a finished restore and a closed detail page all end in reload(), which reads
 * storage on a worker and hands the rows to the model. updateEnablement() derives the button
 * states from the current row and restoring_, so it has to run after either changes.
 * restoreCurrent() goes through confirmRestore(), whose callback notes which row to select before
 * it reloads. A generation number discards outdated reads, and guards on the widget stop callbacks
 * that outlive it.
 */
#include "entry/recently_deleted_page.h"

#include "core/background_task.h"
#include "entry/deleted_entries_model.h"
#include "entry/deleted_entry_delegate.h"
#include "entry/entry_restore.h"
#include "entry/plant_detail_page.h"
#include "library/thumbnail_cache.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Works in two asynchronous steps, the question and then the task, and each callback tests the
// guard first because the widget may be destroyed while it is pending. The storage is held as a
// plain pointer through both, so it must outlive the task even when `context` does not.
void confirmRestore(QWidget* context, PlantStorage& storage, const Plant& entry,
                    std::function<void(const QString& restoredId)> done)
{
    const QString latin = entry.latin.trimmed();
    const QString name = latin.isEmpty() ? QStringLiteral("This entry") : latin;
    QPointer<QWidget> guard(context);
    PlantStorage* library = &storage;
    // The callback keeps its own copy of the identifier, so the caller's `entry` may change or
    // disappear while the question is open, for example when a reload replaces the model's rows.
    confirm(context, QStringLiteral("Restore entry?"),
            name + QStringLiteral(" will return to the library with its photographs, fields and traits."),
            QStringLiteral("Restore"), [guard, library, id = entry.id, done = std::move(done)](bool confirmed) {
                if (!guard)
                    return;
                if (!confirmed) {
                    // Declining still reports back, since the caller may be holding a busy state
                    // that only `done` releases.
                    done(QString());
                    return;
                }
                runInBackground(
                    guard.data(), [library, id] { return EntryRestore::restore(*library, id); },
                    [guard, done](TaskOutcome<Plant> outcome) {
                        if (!guard)
                            return;
                        if (!outcome.ok()) {
                            notice(guard, QStringLiteral("Unable to restore: ") + outcome.error);
                            done(QString());
                            return;
                        }
                        const QString restoredName = outcome.value->latin.trimmed();
                        notice(guard, restoredName + QStringLiteral(" was restored."));
                        done(outcome.value->id);
                    });
            });
}

RecentlyDeletedPage::RecentlyDeletedPage(PlantStorage& storage, QWidget* parent,
                                         PlantDetailPage::ReportCardMaker reportCard)
    : QWidget(parent), storage_(storage), reportCard_(std::move(reportCard))
{
    setObjectName(QStringLiteral("recentlyDeletedPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const PageTitleBar bar =
        buildPageTitleBar(this, QStringLiteral("Recently deleted"), QStringLiteral("recentlyDeletedTitleLabel"));
    connect(bar.back, &QToolButton::clicked, this, &RecentlyDeletedPage::leave);
    outer->addWidget(bar.bar);

    auto* body = new QWidget(this);
    auto* centre = new QHBoxLayout(body);
    centre->setContentsMargins(20, 4, 20, 16);
    auto* column = new QWidget(body);
    column->setMaximumWidth(1000);
    centre->addWidget(column);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* intro = makeLabel(QStringLiteral("Deleted entries are kept with their photographs. Restore one to return it "
                                           "to the library, identification and quizzes."),
                            QString(), column);
    intro->setObjectName(QStringLiteral("recentlyDeletedIntroLabel"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    countLabel_ = makeLabel(QString(), QStringLiteral("caption"), column);
    countLabel_->setObjectName(QStringLiteral("deletedCountLabel"));
    layout->addWidget(countLabel_);

    model_ = new DeletedEntriesModel(this);
    thumbnails_ = new ThumbnailCache(this);
    list_ = new QListView(column);
    list_->setObjectName(QStringLiteral("deletedEntriesListView"));
    list_->setAccessibleName(QStringLiteral("Deleted entries"));
    list_->setModel(model_);
    // A view does not take ownership of its delegate, so the list is passed as parent to have it
    // deleted with the list.
    list_->setItemDelegate(new DeletedEntryDelegate(thumbnails_, list_));
    // Lets the view measure one row and reuse that size, which holds only while the delegate gives
    // all rows the same height.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without tracking, the view receives mouse moves only while a button is held, so rows could
    // not react to the pointer passing over them.
    list_->setMouseTracking(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    connect(thumbnails_, &ThumbnailCache::ready, list_->viewport(), qOverload<>(&QWidget::update));
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, list_->viewport(), qOverload<>(&QWidget::update));
    // Has to follow setModel(), which installs a new selection model; a connection made earlier
    // would stay on the old one.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &RecentlyDeletedPage::updateEnablement);
    connect(list_, &QListView::doubleClicked, this, &RecentlyDeletedPage::openCurrent);
    emptyLabel_ = makeLabel(QStringLiteral("No deleted entries."), QString(), column);
    emptyLabel_->setObjectName(QStringLiteral("deletedEmptyLabel"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    body_ = new QStackedWidget(column);
    body_->addWidget(list_);
    body_->addWidget(emptyLabel_);
    layout->addWidget(body_, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    openButton_ = makeButton(QStringLiteral("Open"), QStringLiteral("outlined"), column);
    openButton_->setObjectName(QStringLiteral("openDeletedButton"));
    connect(openButton_, &QPushButton::clicked, this, &RecentlyDeletedPage::openCurrent);
    actions->addWidget(openButton_);
    restoreButton_ = makeButton(QStringLiteral("Restore"), QStringLiteral("filled"), column);
    restoreButton_->setObjectName(QStringLiteral("restoreDeletedButton"));
    connect(restoreButton_, &QPushButton::clicked, this, &RecentlyDeletedPage::restoreCurrent);
    actions->addWidget(restoreButton_);
    layout->addLayout(actions);
    outer->addWidget(body, 1);

    // The context covers the page and its children, so these keys work wherever the focus is
    // inside the page but not from another page.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &RecentlyDeletedPage::leave);
    }
    // Return is the main key and Enter the one on the keypad. Both are bound to the list alone, so
    // they do not open a row while a button has the focus.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), list_);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, &RecentlyDeletedPage::openCurrent);
    }
    // No row is current yet, so this disables both buttons until the first read delivers rows.
    updateEnablement();
    reload();
}

RecentlyDeletedPage::~RecentlyDeletedPage() = default;

// Reads entries and photograph paths on a worker, then updates the widgets in the result callback.
// A failed read leaves the old rows in place and neither counts as completed nor emits reloaded().
void RecentlyDeletedPage::reload()
{
    // Each call takes a new number, and a result counts only if its number is still the latest.
    // With two quick calls numbered 1 and 2, result 1 finds 2 in the member and is dropped, even
    // if it arrives last.
    const int generation = ++reloadGeneration_;
    PlantStorage* storage = &storage_;
    struct Loaded {
        QList<EntryRestore::DeletedEntry> entries;
        QVector<QString> thumbnails;
    };
    runInBackground(
        this,
        [storage] {
            Loaded loaded;
            loaded.entries = EntryRestore::deletedEntries(*storage);
            loaded.thumbnails.reserve(loaded.entries.size());
            // Appends one path per entry, empty when there is no photograph, so both lists keep
            // the same length and order.
            for (const EntryRestore::DeletedEntry& row : std::as_const(loaded.entries))
                loaded.thumbnails.append(row.firstPhoto ? storage->photoFile(*row.firstPhoto) : QString());
            return loaded;
        },
        [this, generation](TaskOutcome<Loaded> outcome) {
            if (generation != reloadGeneration_)
                return;
            if (!outcome.ok()) {
                notice(this, QStringLiteral("Unable to read deleted entries: ") + outcome.error);
                return;
            }
            // Picks the identifier to select, and must do so before setEntries() replaces the
            // rows. A pending selectAfterReload_ wins and is cleared by the exchange, so it
            // applies once; otherwise the current row is kept. Identifiers are used because row
            // numbers shift when an entry leaves the list.
            const QString keep = selectAfterReload_.isEmpty() && list_->currentIndex().isValid()
                                     ? list_->currentIndex().data(DeletedEntriesModel::IdRole).toString()
                                     : std::exchange(selectAfterReload_, QString());
            thumbnails_->forgetFailures();
            model_->setEntries(std::move(outcome.value->entries), std::move(outcome.value->thumbnails));
            const int count = model_->rowCount();
            countLabel_->setText(count == 1 ? QStringLiteral("1 deleted entry")
                                            : QString::number(count) + QStringLiteral(" deleted entries"));
            countLabel_->setVisible(count > 0);
            // The cast gives both branches a common type; a list view and a label pointer have
            // none of their own.
            body_->setCurrentWidget(count > 0 ? static_cast<QWidget*>(list_) : emptyLabel_);
            const int row = model_->rowOf(keep);
            if (row >= 0)
                list_->setCurrentIndex(model_->index(row));
            updateEnablement();
            // Raised before the signal, so a slot reading completedReloads() already sees this
            // reload counted.
            ++completedReloads_;
            Q_EMIT reloaded();
        });
}

void RecentlyDeletedPage::updateEnablement()
{
    const bool chosen = list_->currentIndex().isValid() && model_->rowCount() > 0;
    restoreButton_->setEnabled(chosen && !restoring_);
    openButton_->setEnabled(chosen);
}

// restoring_ is set before the question appears and cleared in the callback, whatever the outcome,
// so a second restore cannot start in between.
void RecentlyDeletedPage::restoreCurrent()
{
    const EntryRestore::DeletedEntry* row = model_->entryAt(list_->currentIndex().row());
    if (!row || restoring_)
        return;
    restoring_ = true;
    updateEnablement();
    // The next row takes the restored one's place in the selection.
    const int index = list_->currentIndex().row();
    // Prefers the row below and falls back to the one above. With three rows and the last chosen,
    // index 3 has no entry, so index 1 is taken; with a single row neither exists and the
    // identifier stays empty.
    const EntryRestore::DeletedEntry* next =
        model_->entryAt(index + 1) ? model_->entryAt(index + 1) : model_->entryAt(index - 1);
    const QString nextId = next ? next->entry.id : QString();
    // Capturing `this` directly relies on confirmRestore() not calling back once its context, this
    // page, is gone.
    confirmRestore(this, storage_, row->entry, [this, nextId](const QString& restoredId) {
        restoring_ = false;
        updateEnablement();
        if (restoredId.isEmpty())
            return;
        selectAfterReload_ = nextId;
        Q_EMIT restored(restoredId);
        reload();
    });
}

// Does nothing without a current row or an enclosing page stack. The detail page's destruction
// triggers the reload, whether or not the entry was restored there.
void RecentlyDeletedPage::openCurrent()
{
    const EntryRestore::DeletedEntry* row = model_->entryAt(list_->currentIndex().row());
    PageStack* stack = PageStack::of(this);
    if (!row || !stack)
        return;
    // The detail page may restore the entry; the list reads again once it is back on top.
    QPointer<RecentlyDeletedPage> guard(this);
    auto* detail = new PlantDetailPage(storage_, row->entry, stack, reportCard_);
    connect(detail, &QObject::destroyed, this, [guard] {
        if (guard)
            guard->reload();
    });
    stack->push(detail);
}

void RecentlyDeletedPage::leave()
{
    if (PageStack* stack = PageStack::of(this))
        stack->closePage(this);
}
