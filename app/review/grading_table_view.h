#pragma once
#include <QStringList>
#include <QTableView>

class QFontMetrics;

class GradingTableModel;

// The instructor's grading table: one row per entry, scrolling sideways on narrow windows. Only the
// visible rows are painted. A click on the "Audit" cell, or Enter on a row, asks for that entry's audit.
class GradingTableView : public QTableView {
    Q_OBJECT
public:
    explicit GradingTableView(GradingTableModel* model, QWidget* parent = nullptr);

    // The lines a name is shown in within `width`: one when it fits, else the words that fit and the rest
    // cut in the middle, so names that differ only at their end stay told apart.
    static QStringList plantNameLines(const QString& name, const QFontMetrics& metrics, int width);

Q_SIGNALS:
    void auditRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme();
    void fitPlantColumn();
    int columnWidth(int column) const;
};
