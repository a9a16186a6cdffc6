/*
 * Draws the grading table with its own cell painter and sets the column widths by hand.
 * fitPlantColumn() gives the columns after the name the width columnWidth() measures and leaves
 * the remainder to the name; the constructor runs it once and every resize again. The painter
 * splits names with plantNameLines() and reads the current colour scheme at each paint, while the
 * header's style sheet has to be rebuilt by applyTheme() when the theme changes. A click on the
 * audit cell or Enter on a row ends in auditRequested() with the row number.
 */
#include "review/grading_table_view.h"

#include "review/review_models.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

namespace {

constexpr int MinColumnWidth = 48;
constexpr int MinPlantWidth = 150;
constexpr int CellPadding = 12;  // each side of a cell's text
constexpr int HeaderPadding = 6; // each side of a header's text

// Incomplete cells in the error colour, complete ones in the normal text colour; the "Audit" cell an
// open icon.
class GradingCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ColorScheme& s = currentScheme();
        QStyleOptionViewItem opt(option);
        // Fills in the index's text, font and alignment, which the drawing below takes from opt.
        // The base paint() is not called, so the cell shows only what is drawn here.
        initStyleOption(&opt, index);
        painter->save();
        if (opt.state & QStyle::State_MouseOver)
            painter->fillRect(opt.rect, QColor(s.onSurface.red(), s.onSurface.green(), s.onSurface.blue(), 14));
        if (index.column() == GradingTableModel::AuditColumn) {
            // columnWidth() counts with the same 22 pixels for this column; change both together.
            const int size = 22;
            const QRect icon(opt.rect.center().x() - size / 2, opt.rect.center().y() - size / 2, size, size);
            painter->drawPixmap(
                icon, iconPixmap(IconName::OpenInNew, size, s.primary, painter->device()->devicePixelRatioF()));
        } else {
            QFont font = opt.font;
            const bool plant = index.column() == GradingTableModel::PlantColumn;
            if (plant)
                font.setItalic(true);
            if (index.column() == GradingTableModel::TotalColumn)
                font.setWeight(QFont::DemiBold);
            // Set before any text is measured: painter->fontMetrics() answers for the painter's
            // current font, and italic or semi-bold text has other widths.
            painter->setFont(font);
            // A name has no completeness of its own, so it gets the normal colour.
            const bool complete = plant || index.data(GradingTableModel::CompleteRole).toBool();
            painter->setPen(complete ? s.onSurface : s.error);
            const QRect text = opt.rect.adjusted(CellPadding, 0, -CellPadding, 0);
            if (plant) {
                // Names of one species differ at their end (the cultivar): two lines, the second cut in
                // the middle, keep both the start and the end in view.
                const QFontMetrics metrics = painter->fontMetrics();
                const QStringList lines = GradingTableView::plantNameLines(opt.text, metrics, text.width());
                const int height = metrics.height() * int(lines.size());
                // Centres the block of lines. The + 1 makes up for center() rounding: in a 44
                // pixel row starting at 0 it is 21, so two lines of 16 pixels start at 21 - 16 + 1
                // = 6 and end at 38, with 6 pixels free above and below.
                QRect line(text.left(), text.center().y() - height / 2 + 1, text.width(), metrics.height());
                for (const QString& shown : lines) {
                    painter->drawText(line, int(Qt::AlignLeft | Qt::AlignVCenter), shown);
                    line.translate(0, metrics.height());
                }
            } else {
                const QString shown = painter->fontMetrics().elidedText(opt.text, Qt::ElideRight, text.width());
                painter->drawText(text, int(opt.displayAlignment), shown);
            }
        }
        // Stands in for the grid, which the constructor turns off; drawn last, so the hover tint
        // does not cover it.
        painter->setPen(s.outlineVariant);
        painter->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Must equal the default section size set in the constructor, which the fixed rows use.
        size.setHeight(44);
        return size;
    }
};

} // namespace

// `metrics` must belong to the font the lines are drawn in, or they are split and cut at the wrong
// place.
QStringList GradingTableView::plantNameLines(const QString& name, const QFontMetrics& metrics, int width)
{
    if (width <= 0 || metrics.horizontalAdvance(name) <= width)
        return {name};
    // The first line takes whole words while they fit; the rest goes on the second line.
    const QStringList words = name.split(u' ');
    QString first;
    int taken = 0;
    // With room for 12 characters of equal width, "Acer palmatum Osakazuki" keeps "Acer" on the
    // first line, because "Acer palmatum" needs 13; "palmatum Osakazuki" is then cut in the middle
    // on the second.
    for (; taken < words.size(); ++taken) {
        const QString wider = first.isEmpty() ? words[taken] : first + u' ' + words[taken];
        if (metrics.horizontalAdvance(wider) > width)
            break;
        first = wider;
    }
    // Not even the first word fits, so the whole name becomes a single line cut in the middle.
    if (first.isEmpty())
        return {metrics.elidedText(name, Qt::ElideMiddle, width)};
    const QString rest = words.mid(taken).join(u' ');
    return {first, metrics.elidedText(rest, Qt::ElideMiddle, width)};
}

GradingTableView::GradingTableView(GradingTableModel* model, QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("gradeTable"));
    setModel(model);
    setItemDelegate(new GradingCellDelegate(this));
    setShowGrid(false);
    setWordWrap(false);
    setMouseTracking(true);
    // Without selection the view still keeps a current cell, which keyPressEvent() relies on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    verticalHeader()->setVisible(false);
    // Every row has the same height, so the view never measures the rows it does not show.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(44);
    QHeaderView* header = horizontalHeader();
    header->setObjectName(QStringLiteral("gradeTableHeader"));
    // Users cannot drag the columns; their widths come from fitPlantColumn() alone.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(MinColumnWidth);
    header->setStretchLastSection(false);
    fitPlantColumn();
    // themeChanged reports only later changes, so the first style has to be applied here.
    applyTheme();
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, &GradingTableView::applyTheme);
    connect(this, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == GradingTableModel::AuditColumn)
            Q_EMIT auditRequested(index.row());
    });
}

void GradingTableView::keyPressEvent(QKeyEvent* event)
{
    // Any cell of the row will do, not just the audit cell. The key is used up here and does not
    // reach QTableView.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        Q_EMIT auditRequested(currentIndex().row());
        return;
    }
    QTableView::keyPressEvent(event);
}

void GradingTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fitPlantColumn();
}

// Each number column is as wide as its header or its widest value needs, so the names get the rest;
// below its minimum the table scrolls sideways.
int GradingTableView::columnWidth(int column) const
{
    QFont headerFont = horizontalHeader()->font();
    // The style sheet in applyTheme() draws the header at weight 600, so it is measured semi-bold
    // too.
    headerFont.setWeight(QFont::DemiBold);
    const int header = QFontMetrics(headerFont)
                           .horizontalAdvance(model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
                       2 * HeaderPadding + 4;
    QFont cellFont = font();
    // Only the total column is drawn semi-bold; the others are measured at that weight as well.
    cellFont.setWeight(QFont::DemiBold);
    const QFontMetrics cell(cellFont);
    // A section has at most 16 checks ("16/16"); the total is at most "100%"; the audit cell an icon.
    int value = 22;
    if (column == GradingTableModel::TotalColumn)
        value = cell.horizontalAdvance(QStringLiteral("100%"));
    else if (column != GradingTableModel::AuditColumn)
        value = cell.horizontalAdvance(QStringLiteral("00/00"));
    // A header of 70 pixels needs 70 + 12 + 4 = 86 and wins over a value of 40, which needs 40 +
    // 24 = 64. The audit icon needs 22 + 24 = 46, so the minimum of 48 applies unless its header
    // is wider.
    return std::max({MinColumnWidth, header, value + 2 * CellPadding});
}

void GradingTableView::fitPlantColumn()
{
    QHeaderView* header = horizontalHeader();
    int others = 0;
    for (int c = GradingTableModel::FirstSectionColumn; c < GradingTableModel::ColumnCount; ++c) {
        const int width = columnWidth(c);
        header->resizeSection(c, width);
        others += width;
    }
    // With 600 pixels taken by the others, a viewport of 900 leaves 300 for the names; one of 700
    // would leave 100, so they get 150 and the table is 50 pixels too wide for its view.
    header->resizeSection(GradingTableModel::PlantColumn, std::max(MinPlantWidth, viewport()->width() - others));
}

void GradingTableView::applyTheme()
{
    const ColorScheme& s = currentScheme();
    // columnWidth() counts with this padding and font weight; a change here must be made there
    // too.
    horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView { background: %1; border: none; }"
                       "QHeaderView::section { background: %1; color: %2; border: none; border-bottom: 1px solid %3; "
                       "padding: 10px %4px; font-weight: 600; }"
                       // "Plant" starts where the names do.
                       "QHeaderView::section:first { padding-left: %5px; }")
            .arg(s.surfaceContainer.name(), s.onSurfaceVariant.name(), s.outlineVariant.name())
            .arg(HeaderPadding)
            .arg(CellPadding));
    // Cells pick their colours while painting, so a repaint is all they need.
    viewport()->update();
}
