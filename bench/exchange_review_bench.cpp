// Opening the import review dialog with 2,000 changed records (target: well under a second), against a
// plain list view showing 2,000 one-line texts in the same run.
#include "bench_support.h"
#include "exchange/import_review_dialog.h"
#include "storage/plant.h"

#include <QApplication>
#include <QListView>
#include <QStringListModel>
#include <benchmark/benchmark.h>

namespace {

// Each record carries the same three differences and differs from the others only in id and latin,
// so the dialog has uniform work per record. The name repeats its first part every 97 records: i =
// 100 gives "Genus3 species100".
ImportPreview preview(int changes)
{
    ImportPreview p;
    for (int i = 0; i < changes; ++i) {
        PlantChange change;
        change.id = QString::number(i);
        change.latin = QStringLiteral("Genus%1 species%2").arg(i % 97).arg(i);
        change.differences = {{"Common name", "Red maple", "Swamp maple"},
                              {"Plant Type / Growth Habit", "Deciduous tree", "Large deciduous tree, 40 to 60 ft"},
                              {"Trait: Leaf arrangement", "Opposite", "Opposite, Whorled"}};
        p.changes.append(change);
    }
    return p;
}

QApplication& app()
{
    static int argc = 1;
    static char name[] = "exchange_review_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made once and never destroyed: a static QApplication would be destroyed after main returns,
    // when Qt's own statics are gone.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

void BM_ReviewDialogOpensWith2000Changes(benchmark::State& state)
{
    app();
    const ImportPreview changes = preview(2000);
    QWidget window;
    window.resize(1100, 800);
    window.show();
    QStringList lines;
    for (const PlantChange& c : changes.changes)
        lines.append(c.latin);
    double dialog = 0, plain = 0;
    for (auto _ : state) {
        // Construction, first paint and deletion all fall inside the timed lambda. Deleting here
        // also keeps an earlier dialog from staying behind as a child of the shared window.
        dialog = bestSeconds([&] {
            auto* d = new ImportReviewDialog(changes, &window);
            d->show();
            QApplication::processEvents();
            d->grab(); // the first frame, painted
            delete d;
            return 0;
        });
        plain = bestSeconds([&] {
            // setModel does not take ownership. The model lives on the stack and outlasts the
            // view, which is deleted before the lambda returns.
            QStringListModel model(lines);
            auto* view = new QListView(&window);
            view->setModel(&model);
            view->resize(590, 480);
            view->show();
            QApplication::processEvents();
            view->grab();
            delete view;
            return 0;
        });
    }
    state.counters["dialog_s"] = dialog;
    state.counters["plain_list_s"] = plain;
    state.counters["ratio"] = dialog / plain;
}

} // namespace

// The benchmark's own time covers the dialog and the plain list together, so the counters are the
// figures to read.
BENCHMARK(BM_ReviewDialogOpensWith2000Changes)->Iterations(1)->Unit(benchmark::kMillisecond);
