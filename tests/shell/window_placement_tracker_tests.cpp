/*
 * Checks that a window's geometry and maximised state are kept in the settings of the library it
 * was opened with. A tracker gets a widget and a storage pointer, apply() places the widget before
 * it is shown, and the stored value is read back through WindowPlacement::fromSetting. The tests
 * need a primary screen, because the expected first place is computed from it.
 */
#include "shell/window_placement.h"
#include "shell/window_placement_tracker.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
// Asks the production rule for the expected place instead of fixing numbers, so the tests hold on
// a screen of any size.
QRect firstClientHere()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return WindowPlacement::firstClient({screen->name(), screen->geometry(), screen->availableGeometry()}, {});
}
} // namespace

// The window comes back where it was closed, per library; a place on a monitor that is gone, or a
// damaged value, gives the first rule.
TEST(WindowPlacementTracker, TheLibraryRemembersWhereItsWindowWas)
{
    TempLibrary lib;
    {
        QWidget window;
        // Declared after the window, so it is destroyed first, while the widget it points to still
        // exists.
        WindowPlacementTracker tracker(&window, &lib.storage());
        tracker.apply();
        EXPECT_EQ(window.geometry(), firstClientHere());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setGeometry(50, 60, 400, 300);
        // The window system may apply a new geometry late; closing before it arrives could store
        // the old one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.geometry() == QRect(50, 60, 400, 300); }));
        window.close();
    }
    // Reopening makes the next read come from the database on disk and not from the instance that
    // wrote it.
    lib.reopen();
    const std::optional<QString> stored = lib.storage().setting(WindowPlacement::SettingKey);
    ASSERT_TRUE(stored.has_value());
    const std::optional<WindowPlacement::Placement> place = WindowPlacement::fromSetting(*stored);
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->screen, QGuiApplication::primaryScreen()->name());
    EXPECT_EQ(place->client, QRect(50, 60, 400, 300));
    EXPECT_FALSE(place->maximized);
    {
        QWidget window;
        WindowPlacementTracker tracker(&window, &lib.storage());
        tracker.apply();
        EXPECT_EQ(window.geometry(), QRect(50, 60, 400, 300));
        EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
    }
    // Another library folder has its own place.
    TempLibrary other;
    {
        QWidget window;
        WindowPlacementTracker tracker(&window, &other.storage());
        tracker.apply();
        EXPECT_EQ(window.geometry(), firstClientHere());
    }
    // The first value is well formed but names a screen that does not exist; the second is JSON
    // cut off after a key.
    for (const char* value :
         {R"({"screen":"gone","x":50,"y":60,"width":400,"height":300,"maximized":false})", "{\"screen\":"}) {
        SCOPED_TRACE(value);
        lib.storage().putSetting(WindowPlacement::SettingKey, QString::fromUtf8(value));
        QWidget window;
        WindowPlacementTracker tracker(&window, &lib.storage());
        tracker.apply();
        EXPECT_EQ(window.geometry(), firstClientHere());
    }
}

TEST(WindowPlacementTracker, AMaximisedWindowComesBackMaximisedOverItsNormalPlace)
{
    TempLibrary lib;
    lib.storage().putSetting(
        WindowPlacement::SettingKey,
        WindowPlacement::toSetting({QGuiApplication::primaryScreen()->name(), QRect(40, 30, 500, 400), true}));
    QWidget window;
    WindowPlacementTracker tracker(&window, &lib.storage());
    tracker.apply();
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.close();
    const std::optional<WindowPlacement::Placement> place =
        WindowPlacement::fromSetting(lib.storage().setting(WindowPlacement::SettingKey).value_or(QString()));
    ASSERT_TRUE(place.has_value());
    EXPECT_TRUE(place->maximized);
    // While maximised the window covers more than this, yet the normal place of 500 by 400 at (40,
    // 30) must survive the round trip.
    EXPECT_EQ(place->client, QRect(40, 30, 500, 400));
}

// Without a library (a blocked start) the first rule applies and closing stores nothing anywhere.
TEST(WindowPlacementTracker, WithoutALibraryOnlyTheFirstRuleApplies)
{
    QWidget window;
    WindowPlacementTracker tracker(&window, nullptr);
    // A geometry set beforehand shows that the match below comes from apply() and not from the
    // widget's own default.
    window.setGeometry(0, 0, 3000, 3000);
    tracker.apply();
    EXPECT_EQ(window.geometry(), firstClientHere());
    window.show();
    window.close();
}
