/*
 * Turns an icon name into a QIcon or a QPixmap by filling an SVG path with a single colour. Both
 * ways end in drawIcon, which looks up the path text, has it parsed and scales the result into the
 * target rectangle. makeIcon gives Qt an engine that paints on demand, so an icon without a colour
 * of its own takes the scheme's colour at each paint. iconPixmap renders once with the colour of
 * that moment, so its callers must ask again after a theme change.
 */
#include "ui/icons.h"

#include "ui/svg_path.h"
#include "ui/theme.h"

#include <QIconEngine>
#include <QPainter>

namespace {

// Returns a string literal, so the pointer stays valid for the whole run and the caller frees
// nothing. Coordinates have to fit the 24-unit square that drawIcon scales from; a path made for
// another grid would come out at the wrong size.
const char* pathData(IconName name)
{
    // Without a default label, a compiler that warns about unhandled enum values can report a new
    // IconName that has no path yet.
    switch (name) {
    // Two names share this drawing, as Identify and Search, and Add and ZoomIn, do below. To give
    // one of them its own shape, move its label to a new return.
    case IconName::Library:
    case IconName::Leaf:
        // Numbers are packed: a minus sign or a second decimal point starts the next one, so
        // "7.15-.02" is 7.15 and then -0.02. Adjacent literals join with nothing between them, so
        // the space before a line break counts: without it, "-5.39" and "9.32" here would run
        // together and read as -5.399 and .32.
        return "M6.05 8.05c-2.73 2.73-2.73 7.15-.02 9.88 1.47-3.4 4.09-6.24 7.36-7.93-2.77 2.34-4.71 5.61-5.39 "
               "9.32 2.6 1.23 5.8.78 7.95-1.37C19.43 14.47 20 4 20 4S9.53 4.57 6.05 8.05z";
    case IconName::Identify:
    case IconName::Search:
        return "M15.5 14h-.79l-.28-.27C15.41 12.59 16 11.11 16 9.5 16 5.91 13.09 3 9.5 3S3 5.91 3 9.5 5.91 16 9.5 "
               "16c1.61 0 3.09-.59 4.23-1.57l.27.28v.79l5 4.99L20.49 19l-4.99-5zm-6 0C7.01 14 5 11.99 5 9.5S7.01 5 "
               "9.5 5 14 7.01 14 9.5 11.99 14 9.5 14z";
    case IconName::Quiz:
        return "M11 18h2v-2h-2v2zm1-16C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 "
               "0-8-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8zm0-14c-2.21 0-4 1.79-4 4h2c0-1.1.9-2 2-2s2 .9 2 2c0 "
               "2-3 1.75-3 5h2c0-2.25 3-2.5 3-5 0-2.21-1.79-4-4-4z";
    case IconName::Settings:
        // Some line breaks in this path fall inside a number: a literal that ends in "-" and the
        // ".47" after it make -.47. When rewrapping, keep every character and add no space at the
        // joins.
        return "M19.14 12.94c.04-.3.06-.61.06-.94 0-.32-.02-.64-.07-.94l2.03-1.58c.18-.14.23-.41.12-.61l-1.92-3.32"
               "c-.12-.22-.37-.29-.59-.22l-2.39.96c-.5-.38-1.03-.7-1.62-.94l-.36-2.54c-.04-.24-.24-.41-.48-.41h-3.84"
               "c-.24 0-.43.17-.47.41l-.36 2.54c-.59.24-1.13.57-1.62.94l-2.39-.96c-.22-.08-.47 0-.59.22L2.74 8.87"
               "c-.12.21-.08.47.12.61l2.03 1.58c-.05.3-.09.63-.09.94s.02.64.07.94l-2.03 1.58c-.18.14-.23.41-.12.61"
               "l1.92 3.32c.12.22.37.29.59.22l2.39-.96c.5.38 1.03.7 1.62.94l.36 2.54c.05.24.24.41.48.41h3.84c.24 0 "
               ".44-.17.47-.41l.36-2.54c.59-.24 1.13-.56 1.62-.94l2.39.96c.22.08.47 0 .59-.22l1.92-3.32c.12-.22.07-"
               ".47-.12-.61l-2.01-1.58zM12 15.6c-1.98 0-3.6-1.62-3.6-3.6s1.62-3.6 3.6-3.6 3.6 1.62 3.6 3.6-1.62 "
               "3.6-3.6 3.6z";
    case IconName::Back: return "M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z";
    case IconName::Close:
        return "M19 6.41L17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 "
               "12z";
    case IconName::Add:
    case IconName::ZoomIn: return "M19 13h-6v6h-2v-6H5v-2h6V5h2v6h6v2z";
    // A path small enough to trace: start at (19, 13), go left to x = 5, up 2 to y = 11, right 14
    // to x = 19, down 2 and close. That is a bar 14 wide and 2 high, centred on (12, 12).
    case IconName::ZoomOut: return "M19 13H5v-2h14v2z";
    case IconName::Edit:
        return "M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04c.39-.39.39-1.02 0-1.41l-2.34-2.34c-.39"
               "-.39-1.02-.39-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z";
    case IconName::Delete: return "M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z";
    case IconName::Star:
        return "M12 17.27L18.18 21l-1.64-7.03L22 9.24l-7.19-.61L12 2 9.19 8.63 2 9.24l5.46 4.73L5.82 21z";
    case IconName::StarOutline:
        return "M22 9.24l-7.19-.62L12 2 9.19 8.63 2 9.24l5.46 4.73L5.82 21 12 17.27 18.18 21l-1.63-7.03L22 9.24zM12 "
               "15.4l-3.76 2.27 1-4.28-3.32-2.88 4.38-.38L12 6.1l1.71 4.04 4.38.38-3.32 2.88 1 4.28L12 15.4z";
    case IconName::ExpandMore: return "M16.59 8.59L12 13.17 7.41 8.59 6 10l6 6 6-6z";
    case IconName::ExpandLess: return "M12 8l-6 6 1.41 1.41L12 10.83l4.59 4.58L18 14z";
    case IconName::ChevronLeft: return "M15.41 7.41L14 6l-6 6 6 6 1.41-1.41L10.83 12z";
    case IconName::ChevronRight: return "M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z";
    case IconName::Warning: return "M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z";
    case IconName::Image:
        return "M21 19V5c0-1.1-.9-2-2-2H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h14c1.1 0 2-.9 2-2zM8.5 13.5l2.5 3.01L14.5 "
               "12l4.5 6H5l3.5-4.5z";
    case IconName::BrokenImage:
        return "M21 5v6.59l-3-3.01-4 4.01-4-4-4 4-3-3.01V5c0-1.1.9-2 2-2h14c1.1 0 2 .9 2 2zm-3 6.42l3 3.01V19c0 1.1"
               "-.9 2-2 2H5c-1.1 0-2-.9-2-2v-6.58l3 2.99 4-4 4 4 4-3.99z";
    case IconName::OpenInNew:
        return "M19 19H5V5h7V3H5c-1.11 0-2 .9-2 2v14c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2v-7h-2v7zM14 3v2h3.59l-9.83 "
               "9.83 1.41 1.41L19 6.41V10h2V3h-7z";
    case IconName::Camera:
        // The lens is drawn with arc commands, while the other paths use lines and cubic curves,
        // so parseSvgPath must keep its arc support for this icon. The first arc goes from (12,
        // 15.2) to (12, 8.8) and the second back again, which gives a full circle of radius 3.2
        // around (12, 12).
        return "M12 15.2a3.2 3.2 0 1 0 0-6.4 3.2 3.2 0 0 0 0 6.4zM9 2L7.17 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1"
               " 0 2-.9 2-2V6c0-1.1-.9-2-2-2h-3.17L15 2H9zm3 15c-2.76 0-5-2.24-5-5s2.24-5 5-5 5 2.24 5 5-2.24 5-5 5z";
    case IconName::ArrowUp: return "M4 12l1.41 1.41L11 7.83V20h2V7.83l5.58 5.59L20 12l-8-8-8 8z";
    case IconName::ArrowDown: return "M20 12l-1.41-1.41L13 16.17V4h-2v12.17l-5.58-5.59L4 12l8 8 8-8z";
    case IconName::Check: return "M9 16.17L4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z";
    case IconName::Checklist:
        return "M22 7h-9v2h9V7zm0 8h-9v2h9v-2zM5.54 11L2 7.46l1.41-1.41 2.12 2.12 4.24-4.24 1.41 1.41L5.54 11zm0 "
               "8L2 15.46l1.41-1.41 2.12 2.12 4.24-4.24 1.41 1.41L5.54 19z";
    case IconName::Error:
        return "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm1 15h-2v-2h2v2zm0-4h-2V7h2v6z";
    case IconName::Refresh:
        return "M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 7.73-6h-2.08"
               "c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z";
    case IconName::Plant:
        return "M12 22c4.97 0 9-4.03 9-9-4.97 0-9 4.03-9 9zM5.6 10.25c0 1.38 1.12 2.5 2.5 2.5.53 0 1.01-.16 1.42-.44"
               "l-.02.19c0 1.38 1.12 2.5 2.5 2.5s2.5-1.12 2.5-2.5l-.02-.19c.4.28.89.44 1.42.44 1.38 0 2.5-1.12 2.5-2.5"
               " 0-1-.59-1.85-1.43-2.25.84-.4 1.43-1.25 1.43-2.25 0-1.38-1.12-2.5-2.5-2.5-.53 0-1.01.16-1.42.44l.02-."
               "19C14.5 2.12 13.38 1 12 1S9.5 2.12 9.5 3.5l.02.19c-.4-.28-.89-.44-1.42-.44-1.38 0-2.5 1.12-2.5 2.5 0 "
               "1 .59 1.85 1.43 2.25-.84.4-1.43 1.25-1.43 2.25zM12 5.5c1.38 0 2.5 1.12 2.5 2.5s-1.12 2.5-2.5 2.5S9.5 "
               "9.38 9.5 8s1.12-2.5 2.5-2.5zM3 13c0 4.97 4.03 9 9 9 0-4.97-4.03-9-9-9z";
    case IconName::Bug:
        return "M20 8h-2.81c-.45-.78-1.07-1.45-1.82-1.96L17 4.41 15.59 3l-2.17 2.17C12.96 5.06 12.49 5 12 5c-.49 0-"
               ".96.06-1.41.17L8.41 3 7 4.41l1.62 1.63C7.88 6.55 7.26 7.22 6.81 8H4v2h2.09c-.05.33-.09.66-.09 1v1H4v2"
               "h2v1c0 .34.04.67.09 1H4v2h2.81c1.04 1.79 2.97 3 5.19 3s4.15-1.21 5.19-3H20v-2h-2.09c.05-.33.09-.66.09-1"
               "v-1h2v-2h-2v-1c0-.34-.04-.67-.09-1H20V8zm-6 8h-4v-2h4v2zm0-4h-4v-2h4v2z";
    // The path text equals that of Error but is a separate copy, so a change to one does not reach
    // the other.
    case IconName::Disease:
        return "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm1 15h-2v-2h2v2zm0-4h-2V7h2v6z";
    case IconName::Weed:
        return "M12 22c4.97 0 9-4.03 9-9-4.97 0-9 4.03-9 9zM3 13c0 4.97 4.03 9 9 9 0-4.97-4.03-9-9-9zm9-11C9 5 9 9 "
               "12 12c3-3 3-7 0-10z";
    case IconName::Info:
        return "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm1 15h-2v-6h2v6zm0-8h-2V7h2v2z";
    case IconName::Save:
        return "M17 3H5c-1.11 0-2 .9-2 2v14c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2V7l-4-4zm-5 16c-1.66 0-3-1.34-3-3s1.34-3 "
               "3-3 3 1.34 3 3-1.34 3-3 3zm3-10H5V5h10v4z";
    case IconName::Remove:
        return "M7 11v2h10v-2H7zm5-9C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 0-8-3.59"
               "-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8z";
    case IconName::Lock:
        return "M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V10c0-1.1"
               "-.9-2-2-2zm-6 9c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2zm3.1-9H8.9V6c0-1.71 1.39-3.1 3.1-3.1 1.71 0 "
               "3.1 1.39 3.1 3.1v2z";
    case IconName::LockOpen:
        return "M12 17c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2zm6-9h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6h1.9c0-1.71 "
               "1.39-3.1 3.1-3.1 1.71 0 3.1 1.39 3.1 3.1v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V10c0"
               "-1.1-.9-2-2-2zm0 12H6V10h12v10z";
    case IconName::Download: return "M19 9h-4V3H9v6H5l7 7 7-7zM5 18v2h14v-2H5z";
    case IconName::CheckCircle:
        return "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm-2 15l-5-5 1.41-1.41L10 14.17l7.59"
               "-7.59L19 8l-9 9z";
    case IconName::Cancel:
        return "M12 2C6.47 2 2 6.47 2 12s4.47 10 10 10 10-4.47 10-10S17.53 2 12 2zm5 13.59L15.59 17 12 13.41 8.41 17 7 "
               "15.59 10.59 12 7 8.41 8.41 7 12 10.59 15.59 7 17 8.41 13.41 12 17 15.59z";
    case IconName::Key:
        return "M12.65 10C11.83 7.67 9.61 6 7 6c-3.31 0-6 2.69-6 6s2.69 6 6 6c2.61 0 4.83-1.67 "
               "5.65-4H17v4h4v-4h2v-4H12.65"
               "zM7 14c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2z";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "";
}

// The path fills a 24-unit square; it is drawn at the size of `rect`, so the icon stays sharp at every
// size and scale factor.
void drawIcon(QPainter* painter, IconName name, const QColor& color, const QRectF& rect)
{
    // Pen, brush, render hint and transform all change below. The painter belongs to the caller,
    // who may go on drawing with it, so its state is put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // With a pen the contour would be stroked as well, at a width that can grow with the scale
    // below, and the shape would look heavier.
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    // Move first, then scale: the later call applies to the path's points first. For a 48 by 48
    // rect at (10, 20), the point (12, 12) is doubled to (24, 24) and then moved to (34, 44), the
    // centre of the rect. In the other order the offset itself would be doubled to (20, 40).
    painter->translate(rect.topLeft());
    // The two axes scale separately, so a rect that is not square stretches the icon.
    painter->scale(rect.width() / 24.0, rect.height() / 24.0);
    painter->drawPath(parseSvgPath(pathData(name)));
    painter->restore();
}

// Renders at the requested size each time, so icons stay sharp at every scale factor.
class PathIconEngine : public QIconEngine {
public:
    // The colour is kept as given, even when invalid. paint() resolves it, so the engine follows a
    // scheme change without being rebuilt.
    PathIconEngine(IconName name, QColor color) : name_(name), color_(color) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Qt prints warnings when an inactive painter is used, so leave before drawIcon touches
        // it.
        if (rect.isEmpty() || !painter->isActive())
            return;
        QColor c = color_.isValid() ? color_ : currentScheme().onSurfaceVariant;
        // Only Disabled looks different; Active and Selected are drawn like Normal, and the on/off
        // state is ignored. The alpha is replaced, not multiplied, so a colour that was already
        // translucent also ends at 0.38.
        if (mode == QIcon::Disabled)
            c.setAlphaF(0.38f);
        drawIcon(painter, name_, c, rect);
    }
    // Goes through paint(), so the scheme colour and the disabled look are the same on both
    // routes.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // A button squeezed below its icon asks for what fits, which can be nothing: an empty pixmap then,
        // since a painter cannot begin on one.
        if (size.isEmpty())
            return {};
        QPixmap pm(size);
        // A new pixmap holds undefined pixels, which would show around the shape if they were not
        // cleared first.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    // QIcon clones its engine when a shared icon is about to be modified. Passing on the
    // unresolved colour lets the copy follow the scheme too.
    QIconEngine* clone() const override { return new PathIconEngine(name_, color_); }

private:
    IconName name_;
    QColor color_;
};

} // namespace

// The QIcon owns the engine and deletes it with its last copy.
QIcon makeIcon(IconName name, const QColor& color)
{
    return QIcon(new PathIconEngine(name, color));
}

// `size` is in logical pixels: 24 at a ratio of 1.5 gives a pixmap of 36 by 36 pixels that still
// takes up 24 by 24 in a layout.
QPixmap iconPixmap(IconName name, int size, const QColor& color, qreal dpr)
{
    if (size <= 0 || dpr <= 0)
        return {};
    QPixmap pm(QSize(size, size) * dpr);
    // Must be set before the painter begins, since it makes the painter work in logical units.
    // Otherwise the 24-unit rect would cover only the top left 24 of those 36 pixels.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawIcon(&p, name, color.isValid() ? color : currentScheme().onSurfaceVariant, QRectF(0, 0, size, size));
    return pm;
}
