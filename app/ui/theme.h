#pragma once
#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

class QApplication;

enum class ThemeMode { System, Light, Dark };

QString themeModeName(ThemeMode mode);
// "dark" → Dark, "light" → Light, anything else (including a wrong case) → System.
ThemeMode themeModeFromName(const QString& name);

struct Accent {
    QString name;
    QColor color;
};

// The accent table in the order the settings screen offers it.
const QList<Accent>& accentTable();
bool isAccentName(const QString& name);
QColor accentColor(const QString& name); // Green's colour for an unknown name

// Colour roles of one scheme, generated from a seed colour as tonal palettes.
struct ColorScheme {
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant, inverseSurface, inverseOnSurface, scrim;
};

ColorScheme schemeFromSeed(const QColor& seed, bool dark);
// A tone (0 black … 100 white) of the seed's hue at the given chroma (OKLCH, clipped to sRGB).
QColor toneOf(const QColor& seed, double tone, double chroma);

bool systemPrefersDark();
// Records the platform palette before the first applyTheme replaces it (called by applyTheme).
void rememberPlatformPalette();

// Applies the scheme for mode and accent to the whole application (palette and style sheet).
void applyTheme(ThemeMode mode, const QString& accentName);
const ColorScheme& currentScheme();
ThemeMode currentThemeMode();
QString currentAccentName();

// Notifies screens that draw with scheme colours to repaint.
class ThemeNotifier : public QObject {
    Q_OBJECT
public:
    static ThemeNotifier* instance();
Q_SIGNALS:
    void themeChanged();
};
