/*
 * Works out the main window's rectangle by arithmetic alone and converts a placement to and from
 * its stored JSON text. placement() chooses between fitted(), for a saved place whose monitor is
 * still present, and firstClient(). Both fit the outer rectangle, frame included, and the frame is
 * taken off again at the end, because callers deal in client rectangles. Nothing is kept between
 * calls.
 */
#include "shell/window_placement.h"

#include "core/json.h"

#include <algorithm>

namespace WindowPlacement {
namespace {

// `outer` moved and shrunk as little as possible to lie inside `area` less the margin (a window larger
// than the area keeps the margin on every side).
QRect fitted(QRect outer, const QRect& area)
{
    // The available area less the margin. A window that already lies inside the area is left
    // alone, even when it is closer to an edge than the margin.
    const QRect room = area.adjusted(Margin, Margin, -Margin, -Margin);
    if (area.contains(outer))
        return outer;
    // Shrinking comes before moving, so a window pushed in from the right or bottom cannot stick
    // out on the other side. With an area of 1920 x 1040 at (0, 0), a window 1000 wide at x 1500
    // keeps its width, and its right edge moves to 1909, which puts its left edge at 910.
    outer.setWidth(std::min(outer.width(), room.width()));
    outer.setHeight(std::min(outer.height(), room.height()));
    if (outer.right() > area.right())
        outer.moveRight(room.right());
    if (outer.bottom() > area.bottom())
        outer.moveBottom(room.bottom());
    if (outer.left() < area.left())
        outer.moveLeft(room.left());
    if (outer.top() < area.top())
        outer.moveTop(room.top());
    return outer;
}

} // namespace

// With a frame of 1, 32, 1, 1 the outer size is 1282 x 753. An available area of 1366 x 728 at (0,
// 0) is too low for that, so the height drops to 708 and the client becomes 1280 x 675 at (11,
// 42).
QRect firstClient(const Screen& screen, const QMargins& frame)
{
    const QSize outerSize(FirstSize.width() + frame.left() + frame.right(),
                          FirstSize.height() + frame.top() + frame.bottom());
    QRect outer(screen.geometry.topLeft() + FirstOrigin, outerSize);
    if (!screen.available.contains(outer)) {
        const QRect room = screen.available.adjusted(Margin, Margin, -Margin, -Margin);
        outer = QRect(room.topLeft(),
                      QSize(std::min(outerSize.width(), room.width()), std::min(outerSize.height(), room.height())));
    }
    return outer.marginsRemoved(frame);
}

Placement placement(const QList<Screen>& screens, int primary, const std::optional<Placement>& saved,
                    const QMargins& frame)
{
    // An index out of range is clamped to the nearest monitor; an empty list has no valid index at
    // all.
    const Screen& main = screens.at(std::clamp(primary, 0, int(screens.size()) - 1));
    if (saved && saved->client.isValid()) {
        const auto same = std::find_if(screens.begin(), screens.end(),
                                       [&](const Screen& screen) { return screen.name == saved->screen; });
        if (same != screens.end())
            return {same->name, fitted(saved->client.marginsAdded(frame), same->available).marginsRemoved(frame),
                    saved->maximized};
    }
    return {main.name, firstClient(main, frame), saved && saved->maximized};
}

// fromSetting reads these same keys, and values already stored in libraries use them, so a renamed
// key would make old placements unreadable.
QString toSetting(const Placement& placement)
{
    Json value = Json::object();
    value["screen"] = placement.screen.toStdString();
    value["x"] = placement.client.x();
    value["y"] = placement.client.y();
    value["width"] = placement.client.width();
    value["height"] = placement.client.height();
    value["maximized"] = placement.maximized;
    return json::compactText(value);
}

// All or nothing: a missing key, a wrong type or a size below 1 rejects the whole value, so the
// caller falls back to the first rule rather than to half a placement.
std::optional<Placement> fromSetting(const QString& value)
{
    try {
        const Json parsed = json::parse(value, QStringLiteral("the window placement"));
        if (!parsed.is_object())
            return std::nullopt;
        auto integer = [&](const char* key) -> std::optional<int> {
            const auto it = parsed.find(key);
            if (it == parsed.end() || !it->is_number_integer())
                return std::nullopt;
            // Read as 64 bits and range-checked before it is narrowed to int. A number written
            // with a fraction, such as 10.0, was already refused above.
            const qint64 n = it->get<qint64>();
            // Beyond any desktop: a value from elsewhere is not a place.
            if (n < -100000 || n > 100000)
                return std::nullopt;
            return int(n);
        };
        const auto screen = parsed.find("screen");
        const auto maximized = parsed.find("maximized");
        const auto x = integer("x"), y = integer("y"), width = integer("width"), height = integer("height");
        if (screen == parsed.end() || !screen->is_string() || maximized == parsed.end() || !maximized->is_boolean() ||
            !x || !y || !width || !height || *width < 1 || *height < 1)
            return std::nullopt;
        return Placement{QString::fromStdString(screen->get<std::string>()), QRect(*x, *y, *width, *height),
                         maximized->get<bool>()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace WindowPlacement
