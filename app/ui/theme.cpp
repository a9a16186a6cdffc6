/*
 * Turns an accent colour and a light or dark choice into the application's colours. schemeFromSeed
 * takes the hue of the seed and has toneOf produce each role at a set lightness, converting
 * through OKLCH. applyTheme keeps the mode, accent name and scheme in function-local statics,
 * which the getters read, then sets the palette and style sheet and at the end emits themeChanged.
 * The platform's own palette has to be read before the first applyTheme replaces it.
 */
#include "ui/theme.h"

#include "ui/app_style.h"
#include "ui/style_sheet.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QStyleHints>
#include <QSettings>
#include <cmath>
#include <optional>

namespace {

// ---- OKLab / OKLCH, used to build tonal palettes with even perceived lightness steps ----

double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double fromLinear(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

struct Lch {
    double l, c, h;
};

// The channels are made linear first, since the matrices hold only for linear light. Chroma is the
// length of the vector (A, B) and hue its angle in radians, from -pi to pi. For a grey both axes
// are close to 0, so its hue carries no meaning.
Lch toLch(const QColor& color)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const double A = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const double B = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    return {L, std::hypot(A, B), std::atan2(B, A)};
}

// Runs toLch backwards and tells whether the colour fits sRGB. The colour is written in both
// cases, with each channel cut to 0 to 1, so toneOf has a result even when no try fits.
bool fromLch(const Lch& c, QColor* out)
{
    const double A = c.c * std::cos(c.h), B = c.c * std::sin(c.h);
    const double l = std::pow(c.l + 0.3963377774 * A + 0.2158037573 * B, 3);
    const double m = std::pow(c.l - 0.1055613458 * A - 0.0638541728 * B, 3);
    const double s = std::pow(c.l - 0.0894841775 * A - 1.2914855480 * B, 3);
    const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    const double b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
    // Rounding can push a colour on the edge of sRGB just past 0 or 1. Without this margin toneOf
    // would take chroma away from a colour that fits.
    const double eps = 1e-4;
    const bool inGamut = r >= -eps && r <= 1 + eps && g >= -eps && g <= 1 + eps && b >= -eps && b <= 1 + eps;
    auto clamp = [](double v) { return std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
    *out = QColor::fromRgbF(float(clamp(r)), float(clamp(g)), float(clamp(b)));
    return inGamut;
}

// Built on first use, so currentScheme() works before applyTheme has run and then gives the light
// Green scheme. The seed repeats Green's entry in accentTable(); change both together.
ColorScheme& scheme()
{
    static ColorScheme s = schemeFromSeed(QColor(0x3C, 0x70, 0x46), false);
    return s;
}
ThemeMode& mode()
{
    static ThemeMode m = ThemeMode::System;
    return m;
}
QString& accent()
{
    static QString a = QStringLiteral("Green");
    return a;
}

QPalette paletteFor(const ColorScheme& s)
{
    QPalette p;
    auto set = [&](QPalette::ColorRole role, const QColor& c) {
        p.setColor(QPalette::All, role, c);
    };
    set(QPalette::Window, s.surface);
    set(QPalette::WindowText, s.onSurface);
    set(QPalette::Base, s.surfaceContainerLowest);
    set(QPalette::AlternateBase, s.surfaceContainerLow);
    set(QPalette::ToolTipBase, s.inverseSurface);
    set(QPalette::ToolTipText, s.inverseOnSurface);
    set(QPalette::PlaceholderText, s.onSurfaceVariant);
    set(QPalette::Text, s.onSurface);
    set(QPalette::Button, s.surfaceContainerHigh);
    set(QPalette::ButtonText, s.onSurface);
    set(QPalette::BrightText, s.error);
    set(QPalette::Highlight, s.primary);
    set(QPalette::HighlightedText, s.onPrimary);
    set(QPalette::Link, s.primary);
    set(QPalette::LinkVisited, s.tertiary);
    set(QPalette::Light, s.surfaceContainerHighest);
    set(QPalette::Midlight, s.surfaceContainerHigh);
    set(QPalette::Mid, s.outlineVariant);
    set(QPalette::Dark, s.outline);
    set(QPalette::Shadow, s.scrim);
    // Has to come after the calls above, which write all colour groups including Disabled and
    // would overwrite it. The 0.38 is the same opacity that @disabledText has in the style sheet.
    QColor disabledText = s.onSurface;
    disabledText.setAlphaF(0.38f);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

} // namespace

QString themeModeName(ThemeMode m)
{
    switch (m) {
    case ThemeMode::Light: return QStringLiteral("light");
    case ThemeMode::Dark: return QStringLiteral("dark");
    default: return QStringLiteral("system");
    }
}

ThemeMode themeModeFromName(const QString& name)
{
    if (name == QLatin1String("dark"))
        return ThemeMode::Dark;
    if (name == QLatin1String("light"))
        return ThemeMode::Light;
    return ThemeMode::System;
}

// Green must stay first: accentColor falls back on the first entry, while applyTheme falls back on
// the name Green.
const QList<Accent>& accentTable()
{
    static const QList<Accent> table = {
        {"Green", QColor(0x3C7046)},  {"Blue", QColor(0x3265A7)},   {"Red", QColor(0xBD3542)},
        {"Black", QColor(0x3B3B3B)},  {"Teal", QColor(0x007F83)},   {"Purple", QColor(0x7952A1)},
        {"Orange", QColor(0xB65B13)}, {"Amber", QColor(0x9F7200)},  {"Pink", QColor(0xB94480)},
        {"Indigo", QColor(0x454EB3)}, {"Cyan", QColor(0x087DA1)},   {"Brown", QColor(0x79543B)},
    };
    return table;
}

bool isAccentName(const QString& name)
{
    for (const Accent& a : accentTable())
        if (a.name == name)
            return true;
    return false;
}

QColor accentColor(const QString& name)
{
    for (const Accent& a : accentTable())
        if (a.name == name)
            return a.color;
    return accentTable().first().color;
}

// Takes only the hue from the seed and replaces its lightness and chroma; tone 45 becomes l =
// 0.45. Each try that doesn't fit leaves 90 percent of the chroma for the next one. If all 40
// fail, the last one, at about 1.6 percent of the requested chroma, is used with its channels
// clipped.
QColor toneOf(const QColor& seed, double tone, double chroma)
{
    Lch lch = toLch(seed);
    lch.l = std::clamp(tone / 100.0, 0.0, 1.0);
    lch.c = chroma;
    QColor out;
    // Reduce chroma until the colour fits sRGB, so hue and lightness stay true.
    for (int i = 0; i < 40 && !fromLch(lch, &out); ++i)
        lch.c *= 0.9;
    return out;
}

ColorScheme schemeFromSeed(const QColor& seed, bool dark)
{
    const double seedChroma = toLch(seed).c;
    // The other chromas follow from this one, held between 0.02 and 0.16. A seed at 0.20 gives pc
    // 0.16, sc 0.056, nc 0.012 and nvc 0.025, the last two set by their caps. A near grey seed is
    // raised to 0.02, which gives 0.007, 0.0024 and 0.005.
    const double pc = std::max(0.02, std::min(seedChroma, 0.16)); // primary chroma
    const double sc = pc * 0.35;                                   // secondary
    const double nc = std::min(0.012, pc * 0.12);                  // neutral
    const double nvc = std::min(0.025, pc * 0.25);                 // neutral variant
    QColor tertiarySeed = seed;
    {
        Lch t = toLch(seed);
        t.h += 1.0; // about 60 degrees round the hue circle
        // Only the hue of this colour is used, as toneOf replaces the rest. The hue may pass pi,
        // which sine and cosine allow, and the result is written whatever the call returns.
        fromLch({0.6, 0.08, t.h}, &tertiarySeed);
    }
    auto P = [&](double t) { return toneOf(seed, t, pc); };
    auto S = [&](double t) { return toneOf(seed, t, sc); };
    auto T = [&](double t) { return toneOf(tertiarySeed, t, pc * 0.7); };
    auto N = [&](double t) { return toneOf(seed, t, nc); };
    auto NV = [&](double t) { return toneOf(seed, t, nvc); };
    const QColor errorSeed(0xB3261E);
    auto E = [&](double t) { return toneOf(errorSeed, t, 0.17); };

    ColorScheme s;
    s.dark = dark;
    // Text stays readable because each "on" tone lies far from the tone under it: 100 on 45 for
    // primary, 22 on 91 for its container. From Lowest to Highest the surface containers darken
    // from 100 to 92 here and lighten from 13 to 28.5 in the dark branch.
    if (!dark) {
        s.primary = P(45); s.onPrimary = P(100); s.primaryContainer = P(91); s.onPrimaryContainer = P(22);
        s.secondary = S(45); s.onSecondary = S(100); s.secondaryContainer = S(91); s.onSecondaryContainer = S(22);
        s.tertiary = T(45); s.tertiaryContainer = T(91); s.onTertiaryContainer = T(22);
        s.error = E(48); s.onError = E(100); s.errorContainer = E(92); s.onErrorContainer = E(25);
        s.surface = N(98.5); s.onSurface = N(20); s.surfaceVariant = NV(92); s.onSurfaceVariant = NV(40);
        s.surfaceContainerLowest = N(100); s.surfaceContainerLow = N(97); s.surfaceContainer = N(95.5);
        s.surfaceContainerHigh = N(94); s.surfaceContainerHighest = N(92);
        s.outline = NV(60); s.outlineVariant = NV(86); s.inverseSurface = N(30); s.inverseOnSurface = N(96);
    } else {
        s.primary = P(82); s.onPrimary = P(30); s.primaryContainer = P(36); s.onPrimaryContainer = P(92);
        s.secondary = S(82); s.onSecondary = S(30); s.secondaryContainer = S(35); s.onSecondaryContainer = S(92);
        s.tertiary = T(82); s.tertiaryContainer = T(36); s.onTertiaryContainer = T(92);
        s.error = E(80); s.onError = E(30); s.errorContainer = E(38); s.onErrorContainer = E(92);
        s.surface = N(17); s.onSurface = N(92); s.surfaceVariant = NV(32); s.onSurfaceVariant = NV(80);
        s.surfaceContainerLowest = N(13); s.surfaceContainerLow = N(20); s.surfaceContainer = N(22);
        s.surfaceContainerHigh = N(25); s.surfaceContainerHighest = N(28.5);
        s.outline = NV(62); s.outlineVariant = NV(36); s.inverseSurface = N(92); s.inverseOnSurface = N(25);
    }
    s.scrim = QColor(0, 0, 0);
    return s;
}

namespace {
// The platform's own palette, captured before the application's palette replaces it.
std::optional<bool>& platformDark()
{
    static std::optional<bool> dark;
    return dark;
}
} // namespace

// Asks the Windows registry first, then GTK_THEME, and last the platform palette, where a window
// colour with a lightness below 128 of 255 counts as dark. The first two are read again on each
// call, the palette once.
bool systemPrefersDark()
{
#ifdef _WIN32
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (light.isValid())
        return light.toInt() == 0;
#endif
    const QByteArray gtkTheme = qgetenv("GTK_THEME");
    if (gtkTheme.endsWith(":dark"))
        return true;
    // Without a QGuiApplication the answer is false and nothing is stored, so a later call can
    // still read the palette.
    if (!platformDark().has_value()) {
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            platformDark() = app->palette().color(QPalette::Window).lightness() < 128;
        else
            return false;
    }
    return *platformDark();
}

void rememberPlatformPalette()
{
    if (!platformDark().has_value())
        (void)systemPrefersDark();
}

void applyTheme(ThemeMode m, const QString& accentName)
{
    // Must run before setPalette below, or the stored answer could come from this application's
    // own colours and System mode would follow the previous theme.
    rememberPlatformPalette();
    mode() = m;
    accent() = isAccentName(accentName) ? accentName : QStringLiteral("Green");
    const bool dark = m == ThemeMode::Dark || (m == ThemeMode::System && systemPrefersDark());
    scheme() = schemeFromSeed(accentColor(accent()), dark);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        static bool styled = false;
        if (!styled) {
            app->setStyle(new AppStyle);
            styled = true;
        }
        app->setPalette(paletteFor(scheme()));
        app->setStyleSheet(buildStyleSheet(scheme()));
    }
    // Sent last, so that a slot calling currentScheme() gets the new colours.
    Q_EMIT ThemeNotifier::instance()->themeChanged();
}

// Returns the shared scheme itself, which applyTheme overwrites in place: a reference that is kept
// follows theme changes, a copy doesn't.
const ColorScheme& currentScheme() { return scheme(); }
ThemeMode currentThemeMode() { return mode(); }
QString currentAccentName() { return accent(); }

ThemeNotifier* ThemeNotifier::instance()
{
    static ThemeNotifier notifier;
    return &notifier;
}
