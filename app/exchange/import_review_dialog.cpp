/*
 * Shows a window-modal dialog in which the user picks the shared or the local version for each
 * changed entry before an import goes on. The list model holds a copy of the changes and one
 * choice for each; the delegate draws them as cards and turns clicks into choices, an event filter
 * does the same for keys, and two buttons set all choices at once. Each of these routes ends in
 * the model's dataChanged signal, on which the dialog recounts, repaints and enables the import
 * button once nothing is undecided. review() opens the dialog and later passes on the approved
 * identifiers, or nothing after a cancel.
 */
#include "exchange/import_review_dialog.h"

#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Limits the names listed in the additions block; the remainder is given as a number.
constexpr int ShownAdditions = 30;
// Keeps one long field value from stretching its card without limit.
constexpr int MaxValueCharacters = 400;
constexpr int Padding = 14;
constexpr int CardGap = 10;
constexpr int ChoiceHeight = 30;
const QString SharedLabel = QStringLiteral("Use shared version");
const QString KeepLabel = QStringLiteral("Keep this device (ignore shared change)");

// Starts above Qt::UserRole so that these roles cannot collide with Qt's own. ChangeRole yields an
// index into the changes, or -1 for a row that is not a change.
enum Roles { KindRole = Qt::UserRole + 1, ChoiceRole, ChangeRole };
enum class Kind { Heading, Text, Divider, Change };

// 400 characters pass unchanged, while 401 become the first 400 and an ellipsis. Measuring and
// drawing must both go through this, or the text would not fit the rectangle computed for it.
QString clipped(const QString& text)
{
    return text.size() > MaxValueCharacters ? text.left(MaxValueCharacters) + QStringLiteral("…") : text;
}

} // namespace

// The rows of the list: the additions block and the explanation, then one row per change.
class ReviewListModel : public QAbstractListModel {
public:
    // A change row leaves `text` empty and points into changes_ through `change`; the other rows
    // do the opposite.
    struct Row {
        Kind kind;
        QString text;
        int change = -1;
    };

    explicit ReviewListModel(const ImportPreview& preview, QObject* parent) : QAbstractListModel(parent)
    {
        // Copied, so the model does not depend on the preview staying alive.
        changes_ = preview.changes;
        // fill() with a size also resizes, which gives choices_ one undecided element per change.
        // Both lists are read with the same index, so their lengths must stay equal.
        choices_.fill(ImportReviewDialog::Choice::None, changes_.size());
        if (preview.additions > 0) {
            rows_.append({Kind::Heading, QStringLiteral("New incoming plants (will be added when you confirm):")});
            QStringList names;
            for (const Plant& plant : preview.newPlants) {
                // A new entry that arrives already deleted is not named, and it does not use up
                // one of the shown places.
                if (plant.deleted)
                    continue;
                if (names.size() == ShownAdditions)
                    break;
                names.append(QStringLiteral("• ") + plant.latin);
            }
            // With 45 additions and 30 shown, the last line reads "… and 15 more additions".
            if (preview.additions > ShownAdditions)
                names.append(QStringLiteral("… and %1 more additions").arg(preview.additions - ShownAdditions));
            if (!names.isEmpty())
                rows_.append({Kind::Text, names.join(QLatin1Char('\n'))});
            rows_.append({Kind::Divider, QString()});
        }
        rows_.append({Kind::Text, QStringLiteral("Review every changed record. “Use shared” replaces the local record; "
                                                 "“Keep device” ignores the incoming change and preserves the local "
                                                 "record.")});
        // Changes form one unbroken block at the end of the rows, and chooseAll() and
        // rowOfChange() rely on this. Without additions the explanation is row 0 and the first
        // change is row 1.
        firstChangeRow_ = int(rows_.size());
        for (int i = 0; i < changes_.size(); ++i)
            rows_.append({Kind::Change, QString(), i});
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // The list is flat, so a valid parent has no children.
        return parent.isValid() ? 0 : int(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows_.size())
            return {};
        const Row& row = rows_.at(index.row());
        switch (role) {
        case Qt::DisplayRole: return row.kind == Kind::Change ? changes_.at(row.change).latin : row.text;
        case Qt::AccessibleTextRole:
            // A screen reader hears the entry with what was chosen for it; the divider says what it is.
            if (row.kind == Kind::Divider)
                return QStringLiteral("Separator");
            if (row.kind == Kind::Change) {
                const ImportReviewDialog::Choice choice = choices_.at(row.change);
                return QString(changes_.at(row.change).latin +
                               (choice == ImportReviewDialog::Choice::None     ? QStringLiteral(", not decided")
                                : choice == ImportReviewDialog::Choice::Shared ? QStringLiteral(", use shared version")
                                                                               : QStringLiteral(", keep this device")));
            }
            return row.text;
        case KindRole: return int(row.kind);
        case ChoiceRole:
            return row.kind == Kind::Change ? int(choices_.at(row.change)) : int(ImportReviewDialog::Choice::None);
        case ChangeRole: return row.change;
        default: return {};
        }
    }

    // Clicks and keys both arrive here. Rows that are not changes are refused with false, which
    // the callers pass on as "not handled". The signal is what refreshes the card and the dialog's
    // progress.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != ChoiceRole || !index.isValid() || rows_.at(index.row()).kind != Kind::Change)
            return false;
        choices_[rows_.at(index.row()).change] = ImportReviewDialog::Choice(value.toInt());
        Q_EMIT dataChanged(index, index, {ChoiceRole});
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Headings and texts stay enabled, so the arrow keys can make them current too; setData()
        // then refuses a choice on them.
        return index.isValid() && rows_.at(index.row()).kind == Kind::Change ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                                                             : Qt::ItemIsEnabled;
    }

    void chooseAll(ImportReviewDialog::Choice choice)
    {
        // Replaces the choices already made one by one as well.
        choices_.fill(choice, changes_.size());
        // One signal covers the whole block, so the dialog recounts once and not once per row.
        // Without changes there is no such block to report.
        if (!changes_.isEmpty())
            Q_EMIT dataChanged(index(firstChangeRow_), index(int(rows_.size()) - 1), {ChoiceRole});
    }

    const PlantChange& change(int i) const { return changes_.at(i); }
    const QList<PlantChange>& changes() const { return changes_; }
    ImportReviewDialog::Choice choice(int i) const { return choices_.at(i); }
    int chosenCount() const
    {
        // Both Shared and Keep count as decided; only None does not.
        return int(std::count_if(choices_.begin(), choices_.end(),
                                 [](auto c) { return c != ImportReviewDialog::Choice::None; }));
    }
    int rowOfChange(int i) const { return firstChangeRow_ + i; }

private:
    QList<Row> rows_;
    QList<PlantChange> changes_;
    QList<ImportReviewDialog::Choice> choices_;
    int firstChangeRow_ = 0;
};

namespace {

// Draws each row; a change is a card with its differences and two choices that a click sets.
class ReviewCardDelegate : public QStyledItemDelegate {
public:
    // The view is made the Qt parent because setItemDelegate() takes no ownership.
    ReviewCardDelegate(ReviewListModel* model, QListView* view) : QStyledItemDelegate(view), model_(model), view_(view)
    {
    }

    // Geometry of one row, in the coordinates of the option's rectangle. `labels`, `locals` and
    // `shareds` run parallel to the change's differences; `shared` and `keep` are the areas that
    // take a click. Rows other than changes fill at most `title` and `height`.
    struct Layout {
        int height = 0;
        QRect card, title;
        QList<QRect> labels, locals, shareds;
        QRect shared, keep;
    };

    // The single source of row geometry. sizeHint(), paint(), editorEvent() and the dialog's
    // choiceRect() all use it, so the clickable areas lie exactly where the choices are drawn. Any
    // change to spacing or fonts belongs here and in paintCard() together.
    Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        Layout l;
        // The lower bound keeps the text rectangles usable while the viewport is still very
        // narrow. The 4 pixels are split into a 2 pixel margin on either side.
        const int width = std::max(200, view_->viewport()->width() - 4);
        const QRect area(option.rect.left() + 2, option.rect.top(), width, 0);
        const Kind kind = Kind(index.data(KindRole).toInt());
        const QFontMetrics plain(option.font);
        if (kind == Kind::Divider) {
            l.height = 17;
            return l;
        }
        if (kind != Kind::Change) {
            const QFont font = kind == Kind::Heading ? bold(option.font) : option.font;
            // The huge height leaves only the width to limit the text, so boundingRect() returns
            // the full wrapped height.
            const QRect text = QFontMetrics(font).boundingRect(
                QRect(area.left() + 2, area.top() + 4, width - 4, 100000), Qt::TextWordWrap, index.data().toString());
            l.title = text;
            l.height = text.height() + 10;
            return l;
        }
        const PlantChange& change = model_->change(index.data(ChangeRole).toInt());
        const int inner = width - 2 * Padding;
        const int left = area.left() + Padding;
        int y = area.top() + CardGap / 2 + Padding;
        const QFontMetrics titleMetrics(titleFont(option.font));
        const QFontMetrics boldMetrics(bold(option.font));
        // Measures a text at the current y and moves y below it, so the order of calls is the
        // order on the card. The result has the full inner width, not the narrower measured one,
        // so that drawing wraps at the same points as measuring did.
        auto place = [&](const QFontMetrics& metrics, const QString& text) {
            const QRect r = metrics.boundingRect(QRect(left, y, inner, 100000), Qt::TextWordWrap, text);
            y += r.height();
            return QRect(left, r.top(), inner, r.height());
        };
        l.title = place(titleMetrics, change.latin);
        y += 8;
        for (const FieldDifference& d : change.differences) {
            l.labels.append(place(boldMetrics, d.label));
            y += 2;
            l.locals.append(place(plain, QStringLiteral("This device: ") + clipped(d.local)));
            l.shareds.append(place(plain, QStringLiteral("Shared: ") + clipped(d.shared)));
            y += 8;
        }
        // The extra 40 pixels hold the circle and margins of paintChoice(), which takes 36 of them
        // away from the text. On a narrow card the width is capped and the text is elided there.
        l.shared = QRect(left - 4, y, std::min(inner + 8, plain.horizontalAdvance(SharedLabel) + 40), ChoiceHeight);
        y += ChoiceHeight;
        l.keep = QRect(left - 4, y, std::min(inner + 8, plain.horizontalAdvance(KeepLabel) + 40), ChoiceHeight);
        y += ChoiceHeight + Padding;
        // The card starts 5 pixels below the row's top and the row ends 5 pixels below the card,
        // which puts 10 between neighbours. If y ends 200 below the top, the card is 195 high and
        // the row 205.
        l.card = QRect(area.left(), area.top() + CardGap / 2, width, y - area.top() - CardGap / 2);
        l.height = y - area.top() + CardGap / 2;
        return l;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int width = view_->viewport()->width();
        // Wrapping depends on the width, so heights measured for another width are dropped.
        // Keeping the rest spares a new text measurement each time the view asks; a choice does
        // not alter a card's height.
        if (width != cachedWidth_) {
            heights_.clear();
            cachedWidth_ = width;
        }
        const auto it = heights_.constFind(index.row());
        if (it != heights_.constEnd())
            return QSize(width - 4, *it);
        QStyleOptionViewItem opt = option;
        // Only the height is wanted, so the row is laid out at the origin.
        opt.rect = QRect(0, 0, width, 0);
        const int height = layout(opt, index).height;
        heights_.insert(index.row(), height);
        return QSize(width - 4, height);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ColorScheme& scheme = currentScheme();
        const Layout l = layout(option, index);
        const Kind kind = Kind(index.data(KindRole).toInt());
        // The view uses one painter for all rows, so pen, font and brush must not leak into the
        // next one.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (kind == Kind::Divider) {
            painter->fillRect(QRect(option.rect.left(), option.rect.center().y(), option.rect.width(), 1),
                              scheme.outlineVariant);
        } else if (kind != Kind::Change) {
            painter->setPen(scheme.onSurface);
            painter->setFont(kind == Kind::Heading ? bold(option.font) : option.font);
            painter->drawText(l.title, Qt::TextWordWrap, index.data().toString());
        } else {
            paintCard(painter, option, index, l, scheme);
        }
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        // Acting on the release gives one choice per click. The check also makes the cast to
        // QMouseEvent below valid.
        if (event->type() != QEvent::MouseButtonRelease || Kind(index.data(KindRole).toInt()) != Kind::Change)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The option's rectangle already includes the scroll position, so these areas and the
        // mouse position share the viewport's coordinates. A click elsewhere on the card changes
        // nothing.
        const Layout l = layout(option, index);
        const QPoint at = mouse->position().toPoint();
        if (l.shared.contains(at))
            return model->setData(index, int(ImportReviewDialog::Choice::Shared), ChoiceRole);
        if (l.keep.contains(at))
            return model->setData(index, int(ImportReviewDialog::Choice::Keep), ChoiceRole);
        return false;
    }

private:
    static QFont bold(QFont font)
    {
        font.setBold(true);
        return font;
    }
    static QFont titleFont(QFont font)
    {
        font.setBold(true);
        // pixelSize() is -1 for a font set in points, so the unit in use is the one scaled. A 15
        // pixel font gives 17.3 after rounding is added, cut to 17.
        if (font.pixelSize() > 0)
            font.setPixelSize(int(font.pixelSize() * 1.12 + 0.5));
        else
            font.setPointSizeF(font.pointSizeF() * 1.12);
        return font;
    }

    void paintCard(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index, const Layout& l,
                   const ColorScheme& scheme) const
    {
        const auto choice = ImportReviewDialog::Choice(index.data(ChoiceRole).toInt());
        // The focused card is the one that the keys act on, so it gets a thicker outline in the
        // primary colour.
        const bool focused = option.state & QStyle::State_HasFocus;
        QPainterPath card;
        // The half pixel inset centres a one pixel outline on whole pixels and keeps it inside the
        // card's rectangle.
        card.addRoundedRect(QRectF(l.card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter->fillPath(card, scheme.surfaceContainerLow);
        painter->setPen(QPen(focused ? scheme.primary : scheme.outlineVariant, focused ? 2 : 1));
        painter->drawPath(card);

        const PlantChange& change = model_->change(index.data(ChangeRole).toInt());
        painter->setPen(scheme.onSurface);
        painter->setFont(titleFont(option.font));
        painter->drawText(l.title, Qt::TextWordWrap, change.latin);
        // Draws the same strings that layout() measured, prefixes and clipping included; a text
        // altered in just one of the two places would overflow its rectangle or leave a gap.
        for (int i = 0; i < change.differences.size(); ++i) {
            const FieldDifference& d = change.differences.at(i);
            painter->setFont(bold(option.font));
            painter->setPen(scheme.onSurface);
            painter->drawText(l.labels.at(i), Qt::TextWordWrap, d.label);
            painter->setFont(option.font);
            painter->setPen(scheme.onSurfaceVariant);
            painter->drawText(l.locals.at(i), Qt::TextWordWrap, QStringLiteral("This device: ") + clipped(d.local));
            painter->setPen(scheme.onSurface);
            painter->drawText(l.shareds.at(i), Qt::TextWordWrap, QStringLiteral("Shared: ") + clipped(d.shared));
        }
        paintChoice(painter, option, l.shared, SharedLabel, choice == ImportReviewDialog::Choice::Shared, scheme);
        paintChoice(painter, option, l.keep, KeepLabel, choice == ImportReviewDialog::Choice::Keep, scheme);
    }

    // Draws a choice in the manner of a radio button; a selected one also gets a filled background
    // and a dot.
    static void paintChoice(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                            const QString& text, bool selected, const ColorScheme& scheme)
    {
        if (selected) {
            QPainterPath pill;
            pill.addRoundedRect(QRectF(rect).adjusted(0, 2, 0, -2), 8, 8);
            painter->fillPath(pill, scheme.secondaryContainer);
        }
        // The circle's box is 16 pixels wide. The ring is inset by 1 and the dot by 5, which
        // leaves a dot 6 pixels across.
        const QRectF circle(rect.left() + 8, rect.center().y() - 8, 16, 16);
        painter->setPen(QPen(selected ? scheme.primary : scheme.onSurfaceVariant, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(circle.adjusted(1, 1, -1, -1));
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(scheme.primary);
            painter->drawEllipse(circle.adjusted(5, 5, -5, -5));
        }
        painter->setPen(selected ? scheme.onSecondaryContainer : scheme.onSurface);
        painter->setFont(option.font);
        // The text starts 32 pixels in, past the circle, and stops 4 before the right edge, hence
        // the 36 in the elided width.
        painter->drawText(rect.adjusted(32, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          option.fontMetrics.elidedText(text, Qt::ElideRight, rect.width() - 36));
    }

    ReviewListModel* model_;
    QListView* view_;
    // Row number to measured height, filled by the const sizeHint() and therefore mutable.
    mutable QHash<int, int> heights_;
    // -1 matches no real width, so the first sizeHint() call records the actual one.
    mutable int cachedWidth_ = -1;
};

// Lets the keyboard choose for the current card: S or 1 for the shared version, K or 2 to keep this device.
class ChoiceKeys : public QObject {
public:
    ChoiceKeys(QListView* view, ReviewListModel* model) : QObject(view), view_(view), model_(model) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees a key before the list does, so S and K choose a version instead of
        // starting the list's type-to-search. On a row that is not a change setData() returns
        // false and the key goes on to the list.
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const QModelIndex current = view_->currentIndex();
            if (current.isValid() && (key == Qt::Key_S || key == Qt::Key_1))
                return model_->setData(current, int(ImportReviewDialog::Choice::Shared), ChoiceRole);
            if (current.isValid() && (key == Qt::Key_K || key == Qt::Key_2))
                return model_->setData(current, int(ImportReviewDialog::Choice::Keep), ChoiceRole);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QListView* view_;
    ReviewListModel* model_;
};

} // namespace

namespace {
// "1 changed record", "2 changed records".
QString counted(qsizetype n, const QString& one, const QString& many)
{
    // Zero takes the plural, as in "0 changed records".
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}
} // namespace

QString ImportReviewDialog::summaryText(const ImportPreview& preview)
{
    // Two additions, one change and five photographs give "2 new shared records · 0 local-only
    // records · 1 changed record · 5 shared photo references."
    return counted(preview.additions, QStringLiteral("new shared record"), QStringLiteral("new shared records")) +
           QStringLiteral(" · 0 local-only records · ") +
           counted(preview.changes.size(), QStringLiteral("changed record"), QStringLiteral("changed records")) +
           QStringLiteral(" · ") +
           counted(preview.photos.size(), QStringLiteral("shared photo reference"),
                   QStringLiteral("shared photo references")) +
           QLatin1Char('.');
}

ImportReviewDialog::ImportReviewDialog(const ImportPreview& preview, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("importReviewDialog"));
    setWindowTitle(QStringLiteral("Review imported changes"));
    setModal(true);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(12);

    addHeading(layout, QStringLiteral("Review imported changes"), QStringLiteral("reviewTitleLabel"));
    auto* summary = makeLabel(summaryText(preview), QString(), this);
    summary->setObjectName(QStringLiteral("reviewSummaryLabel"));
    summary->setWordWrap(true);
    layout->addWidget(summary);

    // Created before the list, because the delegate and the key filter are handed the model.
    model_ = new ReviewListModel(preview, this);
    // Without changes there is nothing to decide, so the bulk buttons and the key hint are left
    // out.
    if (!preview.changes.isEmpty()) {
        auto* bulk = new QHBoxLayout;
        bulk->setSpacing(8);
        useShared_ = makeButton(QStringLiteral("Use shared for all"), QStringLiteral("outlined"), this);
        useShared_->setObjectName(QStringLiteral("useSharedForAllButton"));
        keepDevice_ = makeButton(QStringLiteral("Keep this device for all"), QStringLiteral("outlined"), this);
        keepDevice_->setObjectName(QStringLiteral("keepDeviceForAllButton"));
        useShared_->setToolTip(QStringLiteral("Or press S on a record to use its shared version"));
        keepDevice_->setToolTip(QStringLiteral("Or press K on a record to keep this device's version"));
        bulk->addWidget(useShared_);
        bulk->addWidget(keepDevice_);
        bulk->addStretch();
        layout->addLayout(bulk);
        auto* keys = makeLabel(QStringLiteral("Keys: ↑ ↓ move between records · S use shared version · K keep this "
                                              "device"),
                               QStringLiteral("caption"), this);
        keys->setObjectName(QStringLiteral("reviewKeysHintLabel"));
        keys->setWordWrap(true);
        layout->addWidget(keys);
        connect(useShared_, &QPushButton::clicked, this, [this] { model_->chooseAll(Choice::Shared); });
        connect(keepDevice_, &QPushButton::clicked, this, [this] { model_->chooseAll(Choice::Keep); });
    }

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("reviewList"));
    list_->setAccessibleName(QStringLiteral("Incoming records"));
    list_->setModel(model_);
    list_->setItemDelegate(new ReviewCardDelegate(model_, list_));
    // A card can be taller than the viewport, and scrolling by whole rows would jump past parts of
    // it.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setSingleStep(24);
    // The current row, not a selection, marks the card that the keys act on.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Lays the rows out again when the list is resized, so the cards wrap to the new width.
    list_->setResizeMode(QListView::Adjust);
    // Rows are laid out 100 at a time between events, so a long import does not block the window
    // while every card is measured.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(100);
    list_->setUniformItemSizes(false);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    // Installed on the list itself, which holds the keyboard focus, and not on its viewport.
    list_->installEventFilter(new ChoiceKeys(list_, model_));
    layout->addWidget(list_, 1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    progress_ = makeLabel(QString(), QStringLiteral("caption"), this);
    progress_->setObjectName(QStringLiteral("reviewProgressLabel"));
    footer->addWidget(progress_, 1);
    auto* cancel = makeButton(QStringLiteral("Cancel"), QStringLiteral("text"), this);
    cancel->setObjectName(QStringLiteral("reviewCancelButton"));
    importButton_ = makeButton(QStringLiteral("Import selected changes"), QStringLiteral("filled"), this);
    importButton_->setObjectName(QStringLiteral("importSelectedButton"));
    importButton_->setDefault(true);
    footer->addWidget(cancel);
    footer->addWidget(importButton_);
    layout->addLayout(footer);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(importButton_, &QPushButton::clicked, this, [this] {
        // Repeats the condition that enables the button, so an undecided change cannot slip
        // through. With no changes it compares 0 with 0, and an import of additions alone can be
        // confirmed.
        if (model_->chosenCount() == model_->changes().size())
            accept();
    });
    // Clicks, keys and the bulk buttons are all covered by this one connection, since each changes
    // the model.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] {
        updateState();
        list_->viewport()->update();
    });

    // 60% of a tall window; a low one (800 × 600) gives the records most of its height instead.
    const QWidget* window = parent ? parent->window() : nullptr;
    // A window 1200 high gives 720, one 600 high gives 520, and one 500 high gives 460, which
    // still leaves 40 pixels of the window free.
    const int height =
        window ? std::max(360, std::min(window->height() - 40, std::max(int(window->height() * 0.6), 520))) : 560;
    const int width = window ? std::min(590, std::max(360, window->width() - 32)) : 590;
    resize(width, height);
    // No choice has been signalled yet, so the button and the progress text are set once by hand.
    updateState();
    // The keys act on the current record: the first change is current, with the focus in the list.
    if (!preview.changes.isEmpty()) {
        // Without scrolling to it when shown: the additions and the explanation above it stay in view.
        list_->setAutoScroll(false);
        list_->setCurrentIndex(model_->index(model_->rowOfChange(0)));
        // Turned on again so that moving with the arrow keys brings the next card into view.
        list_->setAutoScroll(true);
        list_->setFocus();
    }
}

ImportReviewDialog::~ImportReviewDialog() = default;

// Needs the model, the import button and the progress label to exist. With 3 of 5 changes decided
// the label reads "3 of 5 changed records decided."
void ImportReviewDialog::updateState()
{
    const int total = int(model_->changes().size());
    const int chosen = model_->chosenCount();
    importButton_->setEnabled(chosen == total);
    if (total == 0)
        progress_->setText(QStringLiteral("No changed records to review."));
    else
        progress_->setText(
            QStringLiteral("%1 of %2 decided.")
                .arg(chosen)
                .arg(counted(total, QStringLiteral("changed record"), QStringLiteral("changed records"))));
}

// Collects the incoming identifiers of the changes set to Shared. Kept and undecided ones are both
// left out, so the set is a complete answer only once the dialog has been accepted.
QSet<QString> ImportReviewDialog::approved() const
{
    QSet<QString> out;
    for (int i = 0; i < model_->changes().size(); ++i)
        if (model_->choice(i) == Choice::Shared)
            out.insert(model_->change(i).id);
    return out;
}

int ImportReviewDialog::changeCount() const
{
    return int(model_->changes().size());
}

// `change` is a position in the preview's list of changes and must lie between 0 and changeCount()
// - 1.
ImportReviewDialog::Choice ImportReviewDialog::choice(int change) const
{
    return model_->choice(change);
}

QRect ImportReviewDialog::choiceRect(int change, Choice choice)
{
    const QModelIndex index = model_->index(model_->rowOfChange(change));
    // Scrolls the list as a side effect, and does so first because visualRect() depends on the
    // scroll position. The returned rectangle is in viewport coordinates and goes stale with the
    // next scroll or resize.
    list_->scrollTo(index, QAbstractItemView::PositionAtTop);
    // Rebuilds by hand the option that the view would pass to the delegate; layout() reads its
    // font and rectangle.
    QStyleOptionViewItem option;
    option.initFrom(list_);
    option.font = list_->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.rect = list_->visualRect(index);
    auto* delegate = static_cast<ReviewCardDelegate*>(list_->itemDelegate());
    const ReviewCardDelegate::Layout l = delegate->layout(option, index);
    return choice == Choice::Keep ? l.keep : l.shared;
}

// Returns at once; `done` is called later, when the dialog finishes, with the approved identifiers
// or with nothing after a cancel.
void ImportReviewDialog::review(QWidget* context, const ImportPreview& preview,
                                std::function<void(std::optional<QSet<QString>>)> done)
{
    // Tracks the context's lifetime: if that widget is destroyed before the dialog finishes,
    // `done` is not called, as it may refer to it.
    QPointer<QWidget> guard(context);
    auto* dialog = new ImportReviewDialog(preview, context ? context->window() : nullptr);
    // The dialog frees itself. Qt defers that deletion to the event loop, so the handler below can
    // still read the choices.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, dialog, [guard, dialog, done = std::move(done)](int result) {
        if (!guard)
            return;
        if (result == QDialog::Accepted)
            done(dialog->approved());
        else
            done(std::nullopt);
    });
    dialog->open();
}
