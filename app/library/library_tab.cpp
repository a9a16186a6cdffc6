#include "library/library_tab.h"

#include "core/text.h"

#include "library/library_list_model.h"
#include "library/library_row_delegate.h"
#include "library/thumbnail_cache.h"
#include "ui/busy_indicator.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAction>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// "Photo" / "Latin name" / "Common name" above the wide rows, at the rows' own column positions.
class ColumnHeader : public QWidget {
public:
    // The labels are positioned by hand in place(), since a layout could not follow the columns
    // the delegate paints. The list is only referred to, not owned.
    ColumnHeader(QListView* list, QWidget* parent) : QWidget(parent), list_(list)
    {
        setObjectName(QStringLiteral("columnHeaderWidget"));
        setFixedHeight(22);
        photo_ = makeLabel(QStringLiteral("Photo"), QStringLiteral("caption"), this);
        photo_->setObjectName(QStringLiteral("photoColumnLabel"));
        latin_ = makeLabel(QStringLiteral("Latin name"), QStringLiteral("caption"), this);
        latin_->setObjectName(QStringLiteral("latinColumnLabel"));
        common_ = makeLabel(QStringLiteral("Common name"), QStringLiteral("caption"), this);
        common_->setObjectName(QStringLiteral("commonColumnLabel"));
        for (QLabel* label : {photo_, latin_, common_})
            label->setWordWrap(false);
    }

    // Measures the viewport, not this widget, because a vertical scroll bar makes the rows
    // narrower. Its own width serves only while the viewport has none.
    void place()
    {
        const int width = list_->viewport()->width() > 0 ? list_->viewport()->width() : this->width();
        const auto cols = LibraryRowDelegate::wideColumns(width);
        const int h = height();
        // 8 px is the padding before the thumbnail in an entry card, so the label lines up with
        // the picture.
        photo_->setGeometry(8, 0, cols.latin - 8, h);
        latin_->setGeometry(cols.latin, 0, cols.common - cols.latin, h);
        // At small widths the common-name column can start beyond the chevron; the label then gets
        // width 0, not a negative one.
        common_->setGeometry(cols.common, 0, qMax(0, cols.chevron - cols.common), h);
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    QListView* list_;
    QLabel* photo_;
    QLabel* latin_;
    QLabel* common_;
};

// The list view of the library. A change to one row that leaves its height as it was repaints that row
// alone: the plain list view lays every row out again after any change, which at a hundred thousand
// rows of differing heights costs more than the change itself.
class LibraryListView : public QListView {
public:
    using QListView::QListView;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override
    {
        const QList<int> heightRoles = LibraryListModel::rowHeightRoles();
        const bool keepsHeights = !roles.isEmpty() && std::none_of(roles.cbegin(), roles.cend(), [&](int role) {
            return heightRoles.contains(role);
        });
        if (!keepsHeights) {
            QListView::dataChanged(topLeft, bottomRight, roles);
            return;
        }
        // Of a range of rows, only those on screen are repainted: the plain view measures every row of
        // the range to find the area to repaint, thousands after an entry moved far within its group.
        int top = topLeft.row(), bottom = bottomRight.row();
        if (top != bottom) {
            const int middle = viewport()->width() / 2;
            const QModelIndex firstShown = indexAt(QPoint(middle, 0));
            const QModelIndex lastShown = indexAt(QPoint(middle, viewport()->height() - 1));
            if (firstShown.isValid())
                top = qMax(top, firstShown.row());
            if (lastShown.isValid())
                bottom = qMin(bottom, lastShown.row());
            if (top > bottom)
                return; // nothing shown changed
        }
        QAbstractItemView::dataChanged(model()->index(top, 0), model()->index(bottom, 0), roles);
    }
};

} // namespace

LibraryTab::LibraryTab(QWidget* parent) : QWidget(parent)
{
    thumbnails_ = new ThumbnailCache(this);
    model_ = new LibraryListModel(this);
    delegate_ = new LibraryRowDelegate(thumbnails_, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 0);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    searchEdit_ = new QLineEdit(this);
    searchEdit_->setObjectName(QStringLiteral("searchEdit"));
    searchEdit_->setProperty("search", true);
    searchEdit_->setPlaceholderText(QStringLiteral("Search names, descriptions and traits"));
    searchEdit_->setClearButtonEnabled(true);
    // Tall enough for the field's fully rounded ends: a corner radius above half the height is dropped.
    searchEdit_->setStyleSheet(QStringLiteral("QLineEdit { min-height: 30px; }"));
    searchEdit_->setAccessibleName(QStringLiteral("Search"));
    // The magnifier is a button of the field to assistive technology: it needs a name of its own.
    searchEdit_->addAction(makeIcon(IconName::Search), QLineEdit::LeadingPosition)->setText(QStringLiteral("Search"));
    top->addWidget(searchEdit_, 1);
    addButton_ = new QToolButton(this);
    addButton_->setObjectName(QStringLiteral("addResearchButton"));
    addButton_->setIcon(makeIcon(IconName::Add));
    addButton_->setIconSize(QSize(24, 24));
    addButton_->setToolTip(QStringLiteral("Add / Research"));
    addButton_->setAccessibleName(QStringLiteral("Add / Research"));
    addButton_->setCursor(Qt::PointingHandCursor);
    top->addWidget(addButton_);
    layout->addLayout(top);

    countLabel_ = makeLabel(QString(), QStringLiteral("caption"), this);
    countLabel_->setObjectName(QStringLiteral("entryCountLabel"));
    layout->addWidget(countLabel_);

    listView_ = new LibraryListView(this);
    listView_->setObjectName(QStringLiteral("libraryListView"));
    listView_->setModel(model_);
    listView_->setItemDelegate(delegate_);
    listView_->setUniformItemSizes(false);
    listView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listView_->verticalScrollBar()->setSingleStep(24);
    listView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView_->setMouseTracking(true);
    listView_->viewport()->setAttribute(Qt::WA_Hover);
    listView_->viewport()->setCursor(Qt::PointingHandCursor);
    listView_->setFrameShape(QFrame::NoFrame);
    listView_->installEventFilter(this);
    listView_->viewport()->installEventFilter(this);
    listView_->setAccessibleName(QStringLiteral("Library entries"));
    searchEdit_->installEventFilter(this);

    columnHeader_ = new ColumnHeader(listView_, this);
    layout->addWidget(columnHeader_);

    emptyLabel_ = makeLabel(QString(), QStringLiteral("body"), this);
    emptyLabel_->setObjectName(QStringLiteral("emptyStateLabel"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    loadingPanel_ = new QWidget(this);
    loadingPanel_->setObjectName(QStringLiteral("libraryLoadingPanel"));
    {
        auto* column = new QVBoxLayout(loadingPanel_);
        column->addStretch(1);
        auto* spinner = new BusyIndicator(loadingPanel_, 28);
        spinner->setObjectName(QStringLiteral("libraryLoadingIndicator"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* text = makeLabel(loadingText(), QStringLiteral("body"), loadingPanel_);
        text->setObjectName(QStringLiteral("libraryLoadingLabel"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        column->addStretch(1);
    }
    body_ = new QStackedWidget(this);
    body_->addWidget(listView_);
    body_->addWidget(emptyLabel_);
    body_->addWidget(loadingPanel_);
    layout->addWidget(body_, 1);

    connect(searchEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        rebuild(false);
        if (!settingText_)
            Q_EMIT searchTextChanged(text);
    });
    connect(addButton_, &QToolButton::clicked, this, &LibraryTab::addRequested);
    connect(listView_, &QListView::clicked, this, &LibraryTab::activateRow);
    connect(thumbnails_, &ThumbnailCache::ready, listView_->viewport(), qOverload<>(&QWidget::update));
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, listView_->viewport(),
            qOverload<>(&QWidget::update));

    narrow_ = width() < WideMinimumWidth;
    rebuild(false);
}

LibraryTab::~LibraryTab() = default;

void LibraryTab::setData(const QList<Plant>& plants, const QHash<QString, Photo>& thumbnails,
                         std::function<QString(const Photo&)> photoFile)
{
    const QString chosen = chosenId();
    index_.setPlants(plants);
    thumbnailPaths_.clear();
    thumbnailPaths_.reserve(plants.size());
    for (const LibraryIndex::Entry& entry : index_.entries()) {
        const auto it = thumbnails.constFind(entry.id);
        thumbnailPaths_.append(it != thumbnails.constEnd() && photoFile ? photoFile(it.value()) : QString());
    }
    // A refresh may follow a change of photographs: files that failed before get another try.
    thumbnails_->forgetFailures();
    rebuild(true, chosen);
}

void LibraryTab::updateEntry(const QList<Plant>& plants, int removedAt, int insertedAt, const QString& thumbnail)
{
    const LibraryPlacement before = removedAt >= 0 ? index_.entries()[removedAt].placement : LibraryPlacement();
    const QString chosen = chosenId(); // read while the rows still match the index
    const LibraryIndex::Move move = index_.moveEntry(plants, removedAt, insertedAt);
    if (removedAt >= 0 && removedAt == insertedAt) {
        thumbnailPaths_[removedAt] = thumbnail;
    } else {
        if (removedAt >= 0)
            thumbnailPaths_.remove(removedAt);
        if (insertedAt >= 0)
            thumbnailPaths_.insert(insertedAt, thumbnail);
    }
    // The entry's photographs may have changed: a file that failed before gets another try.
    thumbnails_->forgetFailures();
    // The entry stayed in its group and subsection of the unfiltered list: its row is replaced where it
    // stands or, renamed, moved among its neighbours (the rows between shift by one, every row keeps its
    // height, and the chosen entry stays chosen in its new row).
    const bool keepsItsGroup = !loading_ && move.from >= 0 && move.to >= 0 &&
                               before == index_.entries()[insertedAt].placement &&
                               LibraryIndex::queryOf(searchEdit_->text()).isEmpty();
    if (keepsItsGroup && move.from == move.to) {
        model_->replaceEntry(removedAt, insertedAt);
        return;
    }
    if (keepsItsGroup && model_->moveEntryWithin(removedAt, insertedAt, move.to - move.from)) {
        chooseAgain(chosen);
        return;
    }
    rebuild(true, chosen);
}

void LibraryTab::setThumbnails(const QHash<QString, Photo>& thumbnails, std::function<QString(const Photo&)> photoFile)
{
    thumbnailPaths_.clear();
    thumbnailPaths_.reserve(index_.entries().size());
    for (const LibraryIndex::Entry& entry : index_.entries()) {
        const auto it = thumbnails.constFind(entry.id);
        thumbnailPaths_.append(it != thumbnails.constEnd() && photoFile ? photoFile(it.value()) : QString());
    }
    thumbnails_->forgetFailures();
    rebuild(true, chosenId());
}

QString LibraryTab::loadingText()
{
    return QStringLiteral("Loading the library…");
}

void LibraryTab::setLoading(bool loading)
{
    if (loading == loading_)
        return;
    loading_ = loading;
    rebuild(true, chosenId());
}

void LibraryTab::setSearchText(const QString& text)
{
    if (text == searchEdit_->text())
        return;
    // setText() emits textChanged before it returns, so the flag covers exactly that one emission.
    // The list is still rebuilt; only searchTextChanged is held back.
    settingText_ = true;
    searchEdit_->setText(text);
    settingText_ = false;
}

QString LibraryTab::searchText() const
{
    return searchEdit_->text();
}

void LibraryTab::setAddButtonVisible(bool visible)
{
    addButton_->setVisible(visible);
}

void LibraryTab::focusSearch()
{
    searchEdit_->setFocus(Qt::ShortcutFocusReason);
    searchEdit_->selectAll();
}

QModelIndex LibraryTab::rowOfPlant(const QString& id) const
{
    const QVector<LibraryIndex::Entry>& entries = index_.entries();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].id == id) {
            const int row = model_->rowOfEntry(i);
            return row >= 0 ? model_->index(row) : QModelIndex();
        }
    }
    return {};
}

bool LibraryTab::selectPlant(const QString& id)
{
    QModelIndex index = rowOfPlant(id);
    // In the narrow form the entry's group may be collapsed: open the headings above it one by one.
    for (int row = model_->rowCount() - 1; !index.isValid() && row >= 0; --row) {
        // Going from the bottom up keeps the remaining row numbers valid, since opening a header
        // adds rows only below it.
        const QModelIndex heading = model_->index(row);
        if (heading.data(LibraryListModel::CollapsibleRole).toBool() &&
            !heading.data(LibraryListModel::ExpandedRole).toBool()) {
            // The model remembers each toggle, so a header that does not reveal the entry is
            // toggled back to leave it as the user had it.
            model_->toggle(row);
            index = rowOfPlant(id);
            if (!index.isValid())
                model_->toggle(row);
        }
    }
    // The search text is not touched, so an entry that the current search excludes cannot be
    // selected and the caller gets false.
    if (!index.isValid())
        return false;
    listView_->setCurrentIndex(index);
    listView_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

QString LibraryTab::chosenId() const
{
    return listView_->currentIndex().data(LibraryListModel::IdRole).toString();
}

void LibraryTab::chooseAgain(const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    const QModelIndex again = rowOfPlant(chosen);
    if (again.isValid() && again != listView_->currentIndex())
        listView_->selectionModel()->setCurrentIndex(again, QItemSelectionModel::ClearAndSelect);
}

void LibraryTab::rebuild(bool keepScroll, const QString& chosen)
{
    const int scroll = listView_->verticalScrollBar()->value();
    countLabel_->setVisible(!loading_);
    if (loading_) {
        columnHeader_->setVisible(false);
        body_->setCurrentWidget(loadingPanel_);
        return;
    }
    const QString query = LibraryIndex::queryOf(searchEdit_->text());
    const QVector<int> shown = index_.filter(query);
    countLabel_->setText(countedText(shown.size(), QStringLiteral("library entry"), QStringLiteral("library entries")) +
                         QStringLiteral(" - Local search only"));
    columnHeader_->setVisible(!narrow_ && !shown.isEmpty());
    model_->setContent(&index_, index_.sections(shown), &thumbnailPaths_, query, narrow_);
    if (shown.isEmpty()) {
        emptyLabel_->setText(index_.entries().isEmpty()
                                 ? QStringLiteral("No entries yet. Use + to add your first plant.")
                                 : QStringLiteral("No matching plants."));
        body_->setCurrentWidget(emptyLabel_);
        return;
    }
    body_->setCurrentWidget(listView_);
    if (keepScroll) {
        // The chosen row stays chosen when the rows are laid out again around it, wherever it went.
        chooseAgain(chosen);
        // Lay the rows out now so the scroll range is known before the old position is restored.
        listView_->doItemsLayout();
        listView_->verticalScrollBar()->setValue(scroll);
    } else {
        listView_->scrollToTop();
    }
}

// Does nothing for an invalid index, as when Enter is pressed with no current row. On a wide
// heading toggle() just returns false, so a click there has no effect.
void LibraryTab::activateRow(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const auto kind = LibraryListModel::RowKind(index.data(LibraryListModel::KindRole).toInt());
    if (kind == LibraryListModel::RowKind::Entry)
        Q_EMIT plantActivated(index.data(LibraryListModel::IdRole).toString());
    else
        model_->toggle(index.row());
}

void LibraryTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool narrow = width() < WideMinimumWidth;
    // Rebuilding on every resize step would be wasteful and would reset the scroll position; only
    // a change of form needs new rows.
    if (narrow != narrow_) {
        narrow_ = narrow;
        rebuild(false);
    }
    // The cast holds because the constructor always puts a ColumnHeader in columnHeader_.
    static_cast<ColumnHeader*>(columnHeader_)->place();
}

bool LibraryTab::eventFilter(QObject* watched, QEvent* event)
{
    // Escape empties the search first; with nothing typed it goes on to whatever else listens for it.
    if (watched == searchEdit_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !searchEdit_->text().isEmpty()) {
        searchEdit_->clear();
        return true;
    }
    // Down from the search moves into the list, onto the first entry (or the one already chosen).
    if (watched == searchEdit_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && body_->currentWidget() == listView_) {
        QModelIndex target = listView_->currentIndex();
        for (int row = 0; !target.isValid() && row < model_->rowCount(); ++row)
            if (model_->index(row).data(LibraryListModel::KindRole).toInt() == int(LibraryListModel::RowKind::Entry))
                target = model_->index(row);
        if (!target.isValid() && model_->rowCount() > 0)
            target = model_->index(0);
        listView_->setFocus(Qt::TabFocusReason);
        listView_->setCurrentIndex(target);
        listView_->scrollTo(target);
        return true;
    }
    if (watched == listView_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            activateRow(listView_->currentIndex());
            return true;
        }
    }
    if (watched == listView_->viewport() && event->type() == QEvent::Resize)
        static_cast<ColumnHeader*>(columnHeader_)->place();
    return QWidget::eventFilter(watched, event);
}
