#pragma once
#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <optional>

// Where the main window goes, decided from the monitors alone, without a window. All rectangles are in
// logical pixels (Qt's device-independent coordinates), so a scaled monitor counts at its logical size.
namespace WindowPlacement {

// One monitor: its name (stable across runs), its whole area and the area left by the taskbar and docks.
struct Screen {
    QString name;
    QRect geometry;
    QRect available;
};

// A window's place: the monitor it is on, its normal (not maximised) client rectangle and whether it
// is maximised. What is stored for a library, and what placement() answers.
struct Placement {
    QString screen;
    QRect client;
    bool maximized = false;
    bool operator==(const Placement& other) const = default;
};

// The first window: 1280 x 720 with its frame's corner at (10, 10) from the monitor's corner.
inline constexpr QPoint FirstOrigin{10, 10};
inline constexpr QSize FirstSize{1280, 720};
// The gap kept between the window's frame and the edges of the available area when it has to fit.
inline constexpr int Margin = 10;

// The first rule: the first window where it fits inside the monitor's available area (frame included);
// otherwise the available area less the margin on every side, never larger than the first size.
// Answers the client rectangle, which lies inside the frame by `frame`.
QRect firstClient(const Screen& screen, const QMargins& frame);

// Restores `saved` on the monitor of that name, moved and shrunk only as far as needed to keep the whole
// frame inside the available area; without a saved place, or when its monitor is gone, the first rule
// on `screens[primary]` (a saved maximised state is kept). `screens` must not be empty.
Placement placement(const QList<Screen>& screens, int primary, const std::optional<Placement>& saved,
                    const QMargins& frame);

// The settings value for a placement (compact JSON), and back; nothing for a value that is not one.
QString toSetting(const Placement& placement);
std::optional<Placement> fromSetting(const QString& value);

// The settings key that holds the main window's placement in each library.
inline const QString SettingKey = QStringLiteral("window_placement"); // frozen: stored in libraries

} // namespace WindowPlacement
