/*
 * Reads SVG path text in one forward pass and builds a QPainterPath from it. A small reader splits
 * the text into commands, numbers and arc flags, and the parser's loop keeps the current point,
 * the subpath's start, the last control point and the previous command, on which relative, closing
 * and smooth commands depend. Elliptical arcs are converted to cubic curves first. Each command
 * reads all its arguments before it draws, so a command cut short adds nothing and the path built
 * so far is returned.
 */
#include "ui/svg_path.h"

#include <QtMath>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// A cursor over text it does not own: the data must end in a null character and outlive the
// reader.
class Reader {
public:
    explicit Reader(const char* data) : p_(data) {}

    void skipSeparators()
    {
        while (*p_ && (std::isspace(static_cast<unsigned char>(*p_)) || *p_ == ','))
            ++p_;
    }
    bool atEnd()
    {
        skipSeparators();
        return *p_ == '\0';
    }
    // Looks at one character only, so a lone sign or dot passes here and is refused later by
    // number().
    bool atNumber()
    {
        skipSeparators();
        return *p_ == '-' || *p_ == '+' || *p_ == '.' || std::isdigit(static_cast<unsigned char>(*p_));
    }
    char command()
    {
        skipSeparators();
        return *p_ ? *p_++ : '\0';
    }
    // A number as SVG writes them: "1.5.5" is 1.5 then .5, "2-3" is 2 then -3.
    bool number(qreal& out)
    {
        if (!atNumber())
            return false;
        const char* start = p_;
        if (*p_ == '-' || *p_ == '+')
            ++p_;
        bool digits = false;
        while (std::isdigit(static_cast<unsigned char>(*p_)))
            ++p_, digits = true;
        if (*p_ == '.') {
            ++p_;
            while (std::isdigit(static_cast<unsigned char>(*p_)))
                ++p_, digits = true;
        }
        // The cursor has already passed the sign or dot, so a caller cannot retry from here; the
        // parser stops instead.
        if (!digits)
            return false;
        // An exponent is taken only when a digit follows; otherwise the "e" is left unread.
        if (*p_ == 'e' || *p_ == 'E') {
            const char* e = p_ + 1;
            if (*e == '-' || *e == '+')
                ++e;
            if (std::isdigit(static_cast<unsigned char>(*e))) {
                p_ = e;
                while (std::isdigit(static_cast<unsigned char>(*p_)))
                    ++p_;
            }
        }
        // Copying just the scanned characters keeps strtod from reading further: for "0x10" the
        // scan stops after "0", where strtod would take a hex number.
        out = std::strtod(QByteArray(start, int(p_ - start)).constData(), nullptr);
        return true;
    }
    // An arc's flags may be written without separators ("a1 1 0 1010 10").
    bool flag(bool& out)
    {
        // Takes a single digit. In "1010" the flags are 1 and 0, and the 10 left over is the next
        // coordinate; number() would swallow all four.
        skipSeparators();
        if (*p_ != '0' && *p_ != '1')
            return false;
        out = *p_++ == '1';
        return true;
    }

private:
    const char* p_;
};

// The elliptical arc from `from` to `to` (SVG's endpoint form, F.6 of the SVG 1.1 notes), as cubic
// curves of at most a quarter turn each.
void arcTo(QPainterPath& path, QPointF from, qreal rx, qreal ry, qreal angleDegrees, bool large, bool sweep, QPointF to)
{
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const qreal phi = qDegreesToRadians(angleDegrees);
    const qreal cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const qreal dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
    // Moves to a frame centred on the chord's midpoint and aligned with the ellipse's axes, where
    // the ends are (x1, y1) and (-x1, -y1).
    const qreal x1 = cosPhi * dx + sinPhi * dy;
    const qreal y1 = -sinPhi * dx + cosPhi * dy;
    const qreal lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // The radii are too small to span the ends, so both grow by the same factor. Ends 10 apart
    // with radii of 1 give lambda 25 and radii of 5.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const qreal num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const qreal den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After that scaling the numerator is about zero and rounding may make it negative, hence the
    // max before the root.
    qreal coef = den > 0 ? std::sqrt(std::max<qreal>(0, num / den)) : 0;
    if (large == sweep)
        coef = -coef;
    const qreal cx1 = coef * rx * y1 / ry;
    const qreal cy1 = -coef * ry * x1 / rx;
    const qreal cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const qreal cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;

    auto angle = [](qreal ux, qreal uy, qreal vx, qreal vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const qreal theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    qreal delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // atan2 gives the shorter way round; a full turn is added or taken off when that runs against
    // `sweep`, so -90 degrees becomes 270.
    if (!sweep && delta > 0)
        delta -= 2 * M_PI;
    else if (sweep && delta < 0)
        delta += 2 * M_PI;

    // The small subtraction keeps a quarter turn with a rounding error from being split in two.
    const int segments = std::max(1, int(std::ceil(std::abs(delta) / (M_PI / 2) - 1e-9)));
    const qreal step = delta / segments;
    // Handle length relative to the derivative, about 0.552 for a quarter turn. It is negative for
    // a negative step, which turns the handles the right way.
    const qreal k = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](qreal t) {
        const qreal ex = rx * std::cos(t), ey = ry * std::sin(t);
        return QPointF(cx + cosPhi * ex - sinPhi * ey, cy + sinPhi * ex + cosPhi * ey);
    };
    auto derivative = [&](qreal t) {
        const qreal ex = -rx * std::sin(t), ey = ry * std::cos(t);
        return QPointF(cosPhi * ex - sinPhi * ey, sinPhi * ex + cosPhi * ey);
    };
    qreal t = theta;
    for (int i = 0; i < segments; ++i) {
        const qreal next = t + step;
        // The last piece ends exactly on `to`, so rounding leaves no gap before the next command.
        const QPointF end = i + 1 == segments ? to : point(next);
        path.cubicTo(point(t) + k * derivative(t), end - k * derivative(next), end);
        t = next;
    }
}

} // namespace

QPainterPath parseSvgPath(const char* data)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill); // SVG's default fill-rule, nonzero
    if (!data)
        return path;
    Reader in(data);
    QPointF current, start, lastControl;
    char previous = '\0';
    char command = '\0';
    while (!in.atEnd()) {
        // Without a new letter the last command repeats: "L1 1 2 2" draws two lines.
        if (!in.atNumber()) {
            command = in.command();
        } else if (command == 'M' || command == 'm') {
            command = command == 'M' ? 'L' : 'l'; // further pairs after a move are lines
        } else if (command == '\0' || command == 'Z' || command == 'z') {
            // Numbers before any command, or straight after a close, have no meaning, so parsing
            // ends.
            break;
        }
        const bool relative = std::islower(static_cast<unsigned char>(command));
        const QPointF origin = relative ? current : QPointF();
        qreal a[7];
        auto numbers = [&](int count) {
            for (int i = 0; i < count; ++i)
                if (!in.number(a[i]))
                    return false;
            return true;
        };
        const char upper = char(std::toupper(static_cast<unsigned char>(command)));
        switch (upper) {
        case 'M':
            if (!numbers(2))
                return path;
            current = origin + QPointF(a[0], a[1]);
            start = current;
            path.moveTo(current);
            break;
        case 'L':
            if (!numbers(2))
                return path;
            current = origin + QPointF(a[0], a[1]);
            path.lineTo(current);
            break;
        case 'H':
            if (!numbers(1))
                return path;
            current.setX((relative ? current.x() : 0) + a[0]);
            path.lineTo(current);
            break;
        case 'V':
            if (!numbers(1))
                return path;
            current.setY((relative ? current.y() : 0) + a[0]);
            path.lineTo(current);
            break;
        case 'C': {
            if (!numbers(6))
                return path;
            const QPointF c1 = origin + QPointF(a[0], a[1]), c2 = origin + QPointF(a[2], a[3]);
            current = origin + QPointF(a[4], a[5]);
            path.cubicTo(c1, c2, current);
            lastControl = c2;
            break;
        }
        case 'S': {
            if (!numbers(4))
                return path;
            const bool smooth = previous == 'C' || previous == 'S';
            // Mirrors the last control point: with current (10,10) and control (8,6) it is
            // (12,14). After any command but C or S, `lastControl` is stale, so the current point
            // serves instead.
            const QPointF c1 = smooth ? 2 * current - lastControl : current;
            const QPointF c2 = origin + QPointF(a[0], a[1]);
            current = origin + QPointF(a[2], a[3]);
            path.cubicTo(c1, c2, current);
            lastControl = c2;
            break;
        }
        case 'Q': {
            if (!numbers(4))
                return path;
            const QPointF c = origin + QPointF(a[0], a[1]);
            current = origin + QPointF(a[2], a[3]);
            path.quadTo(c, current);
            lastControl = c;
            break;
        }
        case 'T': {
            if (!numbers(2))
                return path;
            const bool smooth = previous == 'Q' || previous == 'T';
            const QPointF c = smooth ? 2 * current - lastControl : current;
            current = origin + QPointF(a[0], a[1]);
            path.quadTo(c, current);
            // Stores the mirrored point, so a run of T commands keeps reflecting from it.
            lastControl = c;
            break;
        }
        case 'A': {
            bool large = false, sweep = false;
            if (!numbers(3) || !in.flag(large) || !in.flag(sweep) || !in.number(a[3]) || !in.number(a[4]))
                return path;
            const QPointF to = origin + QPointF(a[3], a[4]);
            arcTo(path, current, a[0], a[1], a[2], large, sweep, to);
            current = to;
            break;
        }
        case 'Z':
            path.closeSubpath();
            // A relative command after the close is measured from the subpath's start.
            current = start;
            break;
        default: return path;
        }
        previous = upper;
    }
    return path;
}
