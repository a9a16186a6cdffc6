#include "ui/button_keys.h"
#include "ui/theme.h"

#include <QApplication>
#include <gtest/gtest.h>

// Screen tests need a QApplication; they run offscreen (set by CTest) with the default theme.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    applyTheme(ThemeMode::Light, QStringLiteral("Green"));
    // The keyboard habits the module installs at start.
    installButtonKeys(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
