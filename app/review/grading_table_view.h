#pragma once
#include <QTableView>

class GradingTableModel;

// The instructor's grading table: one row per entry, scrolling sideways on narrow windows. Only the
// visible rows are painted. A click on the "Audit" cell, or Enter on a row, asks for that entry's audit.
class GradingTableView : public QTableView {
    Q_OBJECT
public:
    explicit GradingTableView(GradingTableModel* model, QWidget* parent = nullptr);

Q_SIGNALS:
    void auditRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme();
    void fitPlantColumn();
};
