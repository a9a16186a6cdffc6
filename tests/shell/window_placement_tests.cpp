/*
 * Tests the rule that chooses where the main window opens, and the text form in which that place
 * is stored. Each row of the placement table gives monitors, an optional saved place and the
 * frame, and names the exact client rectangle expected. The monitors come from a helper that turns
 * device pixels into logical ones and takes off the taskbar. The setting tests then check that
 * malformed text yields no place and that a good place survives storing and reading.
 */
#include "shell/window_placement.h"

#include <gtest/gtest.h>
#include <ostream>

using WindowPlacement::Placement;
using WindowPlacement::Screen;

// GoogleTest finds PrintTo by the namespace of the argument's type. QRect is global and Placement
// is not, so each overload stands in its own type's namespace; elsewhere a failure would print raw
// bytes.
inline void PrintTo(const QRect& r, std::ostream* out)
{
    *out << '(' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}
namespace WindowPlacement {
inline void PrintTo(const Placement& p, std::ostream* out)
{
    *out << p.screen.toStdString() << ' ';
    ::PrintTo(p.client, out);
    *out << (p.maximized ? " maximized" : "");
}
} // namespace WindowPlacement

namespace {
enum class Taskbar { Bottom, Top, None };

// A monitor of `width` x `height` device pixels at `scale`, whose top-left corner sits at `origin` in
// logical pixels, with a taskbar 40 logical pixels high.
Screen monitor(const char* name, int width, int height, double scale, Taskbar taskbar = Taskbar::Bottom,
               QPoint origin = {0, 0})
{
    // Logical size is device size divided by scale: 1920x1080 at 1.5 becomes 1280x720.
    const QRect whole(origin, QSize(int(width / scale), int(height / scale)));
    QRect available = whole;
    // QRect::bottom() is the last row inside, so a height of 1080 has bottom 1079. Less 40 that is
    // 1039, which leaves 1040 rows.
    if (taskbar == Taskbar::Bottom)
        available.setBottom(whole.bottom() - 40);
    else if (taskbar == Taskbar::Top)
        available.setTop(whole.top() + 40);
    return {QString::fromLatin1(name), whole, available};
}

// A title bar of 31 and borders of 1, as on the users' system.
const QMargins WindowsFrame(1, 31, 1, 1);

struct PlacementCase {
    const char* name;
    QList<Screen> screens;
    // Empty when nothing was remembered, which selects the first rule.
    std::optional<Placement> saved;
    QMargins frame;
    Placement expected;
};

class WindowPlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacementTable, PlacesTheWindow)
{
    const PlacementCase& c = GetParam();
    // The 0 is the index of the monitor used when no saved one applies, so the order of the list
    // matters: with Second listed first, the window opens on DISPLAY2.
    const Placement placed = WindowPlacement::placement(c.screens, 0, c.saved, c.frame);
    EXPECT_EQ(placed, c.expected);
    // Whatever the case, the whole frame lies on the chosen monitor's available area.
    for (const Screen& screen : c.screens)
        if (screen.name == placed.screen) {
            // Saved and expected rectangles are client areas, so the frame is added before the
            // check.
            EXPECT_TRUE(screen.available.contains(placed.client.marginsAdded(c.frame)));
        }
}

// These constants and WindowsFrame must stay above Cases, which copies them. Objects in one file
// are initialised in order, so a later one would be copied before it was built.
const Screen Fhd = monitor("DISPLAY1", 1920, 1080, 1.0);
const Screen Laptop = monitor("DISPLAY1", 1366, 768, 1.0);
const Screen Second = monitor("DISPLAY2", 2560, 1440, 1.0, Taskbar::None, {1920, 0});

// Client rectangles leave 10 pixels around the frame, so the first window starts at 10+1, 10+31.
// On the laptop the available height is 728, and 728-10-31-1-10 gives 676. At 150 percent the
// width is 1280-10-1-1-10, or 1258. A saved window keeps its size if it fits and moves only as far
// as needed: 800 wide at x 1700 goes to 1920-10-1-800, or 1109.
const PlacementCase Cases[] = {
    // The first rule.
    {"FullHdKeepsTheFirstWindow", {Fhd}, std::nullopt, WindowsFrame, {"DISPLAY1", {11, 41, 1280, 720}, false}},
    {"LaptopShortensItAboveTheTaskbar", {Laptop}, std::nullopt, WindowsFrame, {"DISPLAY1", {11, 41, 1280, 676}, false}},
    {"FullHdAt150PercentFitsBothWays",
     {monitor("DISPLAY1", 1920, 1080, 1.5)},
     std::nullopt,
     WindowsFrame,
     {"DISPLAY1", {11, 41, 1258, 628}, false}},
    {"QuadHdAt125PercentKeepsTheFirstWindow",
     {monitor("DISPLAY1", 2560, 1440, 1.25)},
     std::nullopt,
     WindowsFrame,
     {"DISPLAY1", {11, 41, 1280, 720}, false}},
    {"TaskbarAtTheTopMovesItBelow",
     {monitor("DISPLAY1", 1920, 1080, 1.0, Taskbar::Top)},
     std::nullopt,
     WindowsFrame,
     {"DISPLAY1", {11, 81, 1280, 720}, false}},
    {"ExactFitWithoutFrame",
     {{"X", QRect(0, 0, 1300, 740), QRect(0, 0, 1300, 740)}},
     std::nullopt,
     QMargins(),
     {"X", {10, 10, 1280, 720}, false}},
    {"FirstWindowOnThePrimaryOfTwo",
     {Second, Fhd},
     std::nullopt,
     WindowsFrame,
     {"DISPLAY2", {1931, 41, 1280, 720}, false}},
    // Remembered places.
    {"SavedOnTheSameMonitorComesBackAsItWas",
     {Fhd, Second},
     Placement{"DISPLAY2", {2100, 200, 1600, 900}, true},
     WindowsFrame,
     {"DISPLAY2", {2100, 200, 1600, 900}, true}},
    {"SavedOnAMonitorLeftOfThePrimary",
     {Fhd, monitor("DISPLAY0", 1920, 1080, 1.0, Taskbar::None, {-1920, 0})},
     Placement{"DISPLAY0", {-1800, 50, 1000, 700}, false},
     WindowsFrame,
     {"DISPLAY0", {-1800, 50, 1000, 700}, false}},
    {"SavedOnAScaledSecondMonitor",
     {Fhd, monitor("DISPLAY2", 3840, 2160, 2.0, Taskbar::None, {1920, 0})},
     Placement{"DISPLAY2", {2000, 100, 1200, 800}, false},
     WindowsFrame,
     {"DISPLAY2", {2000, 100, 1200, 800}, false}},
    {"SavedMonitorGoneFallsBackToTheFirstRule",
     {Laptop},
     Placement{"DISPLAY2", {2100, 200, 1600, 900}, false},
     WindowsFrame,
     {"DISPLAY1", {11, 41, 1280, 676}, false}},
    {"SavedMaximisedOnAGoneMonitorStaysMaximised",
     {Fhd},
     Placement{"DISPLAY2", {2100, 200, 1600, 900}, true},
     WindowsFrame,
     {"DISPLAY1", {11, 41, 1280, 720}, true}},
    {"SavedLargerThanTheMonitorNowShrinksToIt",
     {Laptop},
     Placement{"DISPLAY1", {100, 100, 1800, 1000}, false},
     WindowsFrame,
     {"DISPLAY1", {11, 41, 1344, 676}, false}},
    {"SavedPartlyOffTheMonitorMovesBackOn",
     {Fhd},
     Placement{"DISPLAY1", {1700, 900, 800, 600}, false},
     WindowsFrame,
     {"DISPLAY1", {1109, 429, 800, 600}, false}},
    {"SavedUnderTheTaskbarMovesAboveIt",
     {Fhd},
     Placement{"DISPLAY1", {300, 400, 1000, 640}, false},
     WindowsFrame,
     {"DISPLAY1", {300, 389, 1000, 640}, false}},
};

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Screens, WindowPlacementTable, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<PlacementCase>& row) { return row.param.name; });

struct SettingCase {
    const char* name;
    const char* value;
};
class WindowPlacementSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(WindowPlacementSetting, IsNotAPlace)
{
    // Bad text has to give an empty result, which placement() treats as nothing remembered.
    EXPECT_FALSE(WindowPlacement::fromSetting(QString::fromUtf8(GetParam().value)).has_value());
}

// Each row from NoScreen on breaks one thing in an otherwise good object, so a failure points to a
// single check. The width of 10000000000 is a whole number but exceeds a 32-bit int, whose largest
// value is 2147483647.
const SettingCase Malformed[] = {
    {"Empty", ""},
    {"NotJson", "{\"screen\":"},
    {"Array", "[1,2,3]"},
    {"NoScreen", R"({"x":1,"y":1,"width":10,"height":10,"maximized":false})"},
    {"ScreenNotText", R"({"screen":7,"x":1,"y":1,"width":10,"height":10,"maximized":false})"},
    {"FractionalX", R"({"screen":"A","x":1.5,"y":1,"width":10,"height":10,"maximized":false})"},
    {"WidthAsText", R"({"screen":"A","x":1,"y":1,"width":"10","height":10,"maximized":false})"},
    {"ZeroHeight", R"({"screen":"A","x":1,"y":1,"width":10,"height":0,"maximized":false})"},
    {"BeyondAnyDesktop", R"({"screen":"A","x":1,"y":1,"width":10000000000,"height":10,"maximized":false})"},
    {"MaximisedAsNumber", R"({"screen":"A","x":1,"y":1,"width":10,"height":10,"maximized":1})"},
};
INSTANTIATE_TEST_SUITE_P(Values, WindowPlacementSetting, ::testing::ValuesIn(Malformed),
                         [](const ::testing::TestParamInfo<SettingCase>& row) { return row.param.name; });

TEST(WindowPlacementSettingRoundTrip, KeepsEveryPart)
{
    // Picked to strain the text form: backslashes that JSON must escape, a letter outside ASCII, a
    // negative x as on a monitor left of the primary, and the flag set to true.
    const Placement place{QStringLiteral("\\\\.\\DISPLAY2 ü"), QRect(-1800, 50, 1000, 700), true};
    EXPECT_EQ(WindowPlacement::fromSetting(WindowPlacement::toSetting(place)), place);
}
} // namespace
