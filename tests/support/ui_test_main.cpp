#include "ui/button_keys.h"
#include "ui/theme.h"

#include <QApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Leak reports off: libcrypto's per-thread state and the HEIF encoder's are still held at exit.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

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
