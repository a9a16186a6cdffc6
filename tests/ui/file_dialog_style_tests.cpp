// The toolkit's own file dialog (Linux without a platform dialog) under the application's style sheet.
#include "ui/file_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

// The column header of the detail view stays readable: its sections are drawn in the palette's button colour
// behind the button text, not black (the application's transparent scroll areas) behind dark text.
TEST(FileDialogStyle, TheColumnHeaderIsReadable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QWidget window;
    window.resize(900, 600);
    window.show();
    QFileDialog* dialog = FileDialogs::makeFileDialog(&window, QStringLiteral("Export library"), folder.path());
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->resize(760, 480);
    dialog->show();
    QHeaderView* header = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QTreeView* view : dialog->findChildren<QTreeView*>())
                if (view->isVisible() && view->header()->isVisible() && view->header()->height() > 0)
                    header = view->header();
            return header != nullptr;
        },
        5000));
    const QImage image = header->grab().toImage();
    const QColor background = image.pixelColor(3, image.height() / 2);
    const QColor text = header->palette().color(QPalette::ButtonText);
    EXPECT_GT(std::abs(background.lightness() - text.lightness()), 100)
        << background.name().toStdString() << " behind " << text.name().toStdString();
    const QColor button = header->palette().color(QPalette::Button);
    EXPECT_LE(std::abs(background.red() - button.red()) + std::abs(background.green() - button.green()) +
                  std::abs(background.blue() - button.blue()),
              6)
        << background.name().toStdString() << " instead of " << button.name().toStdString();
    delete dialog;
}
