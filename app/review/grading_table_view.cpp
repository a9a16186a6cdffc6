/*
 * Paints the grading rows with its own delegate and keeps the column widths in step with the
 * viewport. The delegate reads the text and completeness of a cell from the model and the colours
 * from the current scheme at each paint, so neither is cached here. Only the header holds colours,
 * inside its style sheet, which is why a theme change goes through applyTheme(). A click on the
 * audit cell and Enter on a row both end in auditRequested() with the model row.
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

// The constructor sets this width and fitPlantColumn() multiplies by it, so both must keep using
// the same value.
constexpr int SectionWidth = 84;
constexpr int MinPlantWidth = 150;

// Incomplete cells in the error colour, complete ones in the normal text colour; the "Audit" cell an
// open icon.
class GradingCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base paint() is not called: hover layer, icon or text and the divider are all drawn
    // here. initStyleOption() must come first, because it fills opt.text and opt.displayAlignment
    // from the model.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ColorScheme& s = currentScheme();
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        painter->save();
        // An alpha of 14 out of 255 is a tint of about 5 percent, so the text drawn over it stays
        // readable.
        if (opt.state & QStyle::State_MouseOver)
            painter->fillRect(opt.rect, QColor(s.onSurface.red(), s.onSurface.green(), s.onSurface.blue(), 14));
        if (index.column() == GradingTableModel::AuditColumn) {
            const int size = 22;
            // Half the size is taken off the centre, so the 22 px icon starts 11 px to the left of
            // and above it.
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
            painter->setFont(font);
            // The model gives no CompleteRole value for the plant column, which would read as
            // false; without the plant test the Latin names would be painted in the error colour.
            const bool complete = plant || index.data(GradingTableModel::CompleteRole).toBool();
            painter->setPen(complete ? s.onSurface : s.error);
            // With 12 px taken off each side, a section cell of 84 px leaves 60 px for its text.
            const QRect text = opt.rect.adjusted(12, 0, -12, 0);
            // fontMetrics() measures the font set on the painter, so the italic or demi-bold font
            // has to be set before the text is elided.
            const QString shown = painter->fontMetrics().elidedText(opt.text, Qt::ElideRight, text.width());
            painter->drawText(text, int(opt.displayAlignment), shown);
        }
        // This line under each cell stands in for the grid, which the view switches off.
        painter->setPen(s.outlineVariant);
        painter->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only the width of the base hint is kept; the height equals the fixed row height set on
        // the vertical header.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(44);
        return size;
    }
};

} // namespace

GradingTableView::GradingTableView(GradingTableModel* model, QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("gradeTable"));
    // The model comes before the column widths, because the header has no sections to resize until
    // it knows the model's columns.
    setModel(model);
    setItemDelegate(new GradingCellDelegate(this));
    setShowGrid(false);
    setWordWrap(false);
    setMouseTracking(true);
    // Without selection the view still has a current index, and that is what keyPressEvent() works
    // from.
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
    // Fixed sections cannot be dragged by the user, so the widths change only through
    // resizeSection().
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(60);
    for (int c = GradingTableModel::FirstSectionColumn; c < GradingTableModel::ColumnCount; ++c)
        header->resizeSection(c, SectionWidth);
    // A stretched last section would take width that fitPlantColumn() counts as the plant
    // column's.
    header->setStretchLastSection(false);
    fitPlantColumn();
    applyTheme();
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, &GradingTableView::applyTheme);
    connect(this, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == GradingTableModel::AuditColumn)
            Q_EMIT auditRequested(index.row());
    });
}

void GradingTableView::keyPressEvent(QKeyEvent* event)
{
    // Enter works from whichever column is current, unlike a click. Without a current cell, as in
    // an empty table, the key goes on to the base class.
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

// The plant column takes the width the others leave; below its minimum the table scrolls sideways.
void GradingTableView::fitPlantColumn()
{
    // For example, eight other columns take 672 px: a viewport of 1000 px leaves 328 for the plant
    // column, while one of 700 leaves 28 and the minimum of 150 applies.
    const int others = SectionWidth * (GradingTableModel::ColumnCount - 1);
    horizontalHeader()->resizeSection(GradingTableModel::PlantColumn,
                                      std::max(MinPlantWidth, viewport()->width() - others));
}

void GradingTableView::applyTheme()
{
    const ColorScheme& s = currentScheme();
    // The colours are written into the sheet as text, so it has to be rebuilt for each theme. %1
    // fills both the header's background and that of its sections.
    horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView { background: %1; border: none; }"
                       "QHeaderView::section { background: %1; color: %2; border: none; border-bottom: 1px solid %3; "
                       "padding: 10px 8px; font-weight: 600; }")
            .arg(s.surfaceContainer.name(), s.onSurfaceVariant.name(), s.outlineVariant.name()));
    // The cells look up the scheme while painting, so a repaint is enough for them.
    viewport()->update();
}
