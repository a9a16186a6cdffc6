// The application module started as the program starts it (moduleMain in a window, the library
// beside this executable), driven the way a user drives it:
//   load_library_driver load USB-FOLDER   picks USB-FOLDER in "Load Library from USB", confirms, and
//                                         returns the application's own exit code
//   load_library_driver inspect           prints "blocked: <message>" or the open library's entries
//                                         (one Latin name a line, deleted ones included) and exits 0
#include "shell/home.h"
#include "shell/module_main.h"
#include "shell/tarnwick_app.h"
#include "storage/storage.h"
#include "ui/file_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace {

QWidget* shown(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    return nullptr;
}

// Polls until `step` returns true, then stops; gives up (exit code 2) after a minute.
void every(QObject* owner, std::function<bool()> step)
{
    auto* timer = new QTimer(owner);
    auto* elapsed = new int(0);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, elapsed, step] {
        if (step()) {
            timer->stop();
            return;
        }
        if ((*elapsed += 50) > 60000) {
            std::fprintf(stderr, "driver: gave up waiting\n");
            QCoreApplication::exit(2);
        }
    });
    timer->start(50);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QWidget window;
    moduleMain(&window);
    window.resize(1000, 760);
    window.show();
    auto* root = window.findChild<TarnwickApp*>();
    if (mode == QLatin1String("inspect")) {
        if (!root) {
            QLabel* details = nullptr;
            for (QLabel* label : window.findChildren<QLabel*>())
                if (label->text().contains(QLatin1String("Details: ")))
                    details = label;
            std::printf("blocked: %s\n", details ? qPrintable(details->text()) : "");
            return 0;
        }
        for (const Plant& plant : root->storage().allPlants(true))
            std::printf("%s\n", plant.latin.toUtf8().constData());
        return 0;
    }
    if (mode != QLatin1String("load") || argc != 3 || !root) {
        std::fprintf(stderr, "usage: load_library_driver load USB-FOLDER | inspect (library must open)\n");
        return 2;
    }
    root->home()->selectTab(Home::SettingsTabIndex);
    FileDialogs::queueNextFolderAnswer(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    QTimer::singleShot(0, root, [root] {
        QTest::mouseClick(root->findChild<QAbstractButton*>(QStringLiteral("loadLibraryButton")), Qt::LeftButton);
    });
    every(root, [] {
        QWidget* dialog = shown("loadLibraryConfirmDialog");
        if (!dialog)
            return false;
        std::printf("%s\n",
                    qPrintable(dialog->findChild<QLabel*>(QStringLiteral("loadLibraryConfirmBodyLabel"))->text()));
        std::fflush(stdout);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("loadLibraryAcceptButton")), Qt::LeftButton);
        return true;
    });
    // The end of the activation waits for the user to read it and press "Close Sorrelane".
    every(root, [] {
        QWidget* dialog = shown("migrationProgressDialog");
        auto* close = dialog ? dialog->findChild<QPushButton*>(QStringLiteral("migrationCloseButton")) : nullptr;
        if (!close || !close->isVisible())
            return false;
        QTest::mouseClick(close, Qt::LeftButton);
        return true;
    });
    return QApplication::exec();
}
