/*
 * Turns a colour scheme into the application's style sheet text, and supplies a second,
 * palette-based sheet for the file dialog. The main sheet is one literal in which colours and
 * arrow images stand as @ tokens; a list pairs the colour tokens with values worked out from the
 * scheme, and plain text replacement puts them in. That replacement knows nothing of word ends, so
 * the order of the list matters: a token that begins with another token's name has to come first.
 * The dialog sheet takes no scheme, because its palette() references are resolved by Qt.
 */
#include "ui/style_sheet.h"

#include "ui/theme.h"

namespace {
// Used for the tints that must let what lies behind them show, such as hover layers and disabled
// fills. The opacity comes only from `alpha`; an alpha stored in the colour itself is not read.
QString rgba(const QColor& c, double alpha = 1.0)
{
    // Each arg() fills the lowest placeholder left, so the calls must stay in red, green, blue,
    // alpha order. Black at 0.08 becomes rgba(0,0,0,0.080). A plain %4 is formatted with a decimal
    // point in every locale; a decimal comma would read as a further argument.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha, 0, 'f', 3);
}
} // namespace

// The result holds colour values, not references to `s`, so a change of scheme needs a new sheet
// to be built and set. `s.dark` decides only the arrow images; everything else follows from the
// colour roles. Qt evaluates the property selectors when it polishes a widget, so code that
// changes a property such as `kind` or `tone` on a widget already shown has to unpolish and polish
// it again.
QString buildStyleSheet(const ColorScheme& s)
{
    // Attributes and pseudo-states weigh the same, and among equal rules the later wins. So
    // variants repeat :disabled, which their own background would otherwise override, and the
    // outcome rules must follow the variant rules. Where focus thickens a border, the padding
    // shrinks to match and the content stays put: a plain button goes from 0+8 px to 2+6 px, a
    // line edit from 1+7 to 2+6. Middle and last segments drop their left border so that
    // neighbours share one line. A closing parenthesis directly followed by a double quote would
    // end this literal.
    QString css = QStringLiteral(R"(
* { font-size: 14px; }
QWidget { color: @onSurface; }
QMainWindow { background: @surface; }
QDialog { background: @surfaceContainerHigh; }
QToolTip { background: @inverseSurface; color: @inverseOnSurface; border: none; padding: 6px 8px; border-radius: 4px; }
QLabel { background: transparent; }
QLabel[role="headline"] { font-size: 24px; font-weight: 600; }
QLabel[role="title"] { font-size: 17px; font-weight: 600; }
QLabel[role="subtitle"] { font-size: 15px; font-weight: 600; color: @onSurface; }
QLabel[role="caption"] { font-size: 12px; color: @onSurfaceVariant; }
QLabel[role="smallprint"] { font-size: 11px; color: @onSurfaceVariant; }
QLabel[role="error"] { color: @error; }
QLabel[role="badge"] { background: @primary; color: @onPrimary; border-radius: 12px; font-weight: 600;
    min-width: 24px; max-width: 24px; min-height: 24px; max-height: 24px; qproperty-alignment: AlignCenter; }

QPushButton { background: @secondaryContainer; color: @onSecondaryContainer; border: none; border-radius: 18px;
    padding: 8px 18px; min-height: 20px; font-weight: 600; }
QPushButton:hover { background: @secondaryContainerHover; }
QPushButton:pressed { background: @secondaryContainerPressed; }
QPushButton:focus { outline: none; border: 2px solid @primary; padding: 6px 16px; }
QPushButton:disabled { background: @disabledFill; color: @disabledText; }
QPushButton[variant="filled"] { background: @primary; color: @onPrimary; }
QPushButton[variant="filled"]:hover { background: @primaryHover; }
QPushButton[variant="filled"]:pressed { background: @primaryPressed; }
QPushButton[variant="filled"]:disabled { background: @disabledFill; color: @disabledText; }
QPushButton[variant="danger"] { background: @error; color: @onError; }
QPushButton[variant="danger"]:hover { background: @errorHover; }
QPushButton[variant="danger"]:disabled { background: @disabledFill; color: @disabledText; }
QPushButton[variant="outlined"] { background: transparent; color: @primary; border: 1px solid @outline; padding: 7px 17px; }
QPushButton[variant="outlined"]:hover { background: @primaryHoverLayer; }
QPushButton[variant="outlined"]:disabled { color: @disabledText; border-color: @disabledFill; background: transparent; }
QPushButton[variant="text"] { background: transparent; color: @primary; padding: 8px 12px; }
QPushButton[variant="text"]:hover { background: @primaryHoverLayer; }
QPushButton[variant="text"]:disabled { color: @disabledText; background: transparent; }
QPushButton[outcome="right"]:disabled { background: @primaryContainer; color: @onPrimaryContainer; border: 2px solid @primary; padding: 6px 16px; }
QPushButton[outcome="wrong"]:disabled { background: @errorContainer; color: @onErrorContainer; border: 2px solid @error; padding: 6px 16px; }
QPushButton[outcome="other"]:disabled { background: transparent; color: @onSurfaceVariant; border: 1px solid @outlineVariant; }
QPushButton[chip="true"] { background: transparent; color: @onSurfaceVariant; border: 1px solid @outline;
    border-radius: 8px; padding: 5px 12px; font-weight: 500; min-height: 18px; }
QPushButton[chip="true"]:hover { background: @onSurfaceHoverLayer; }
QPushButton[chip="true"]:checked { background: @secondaryContainer; color: @onSecondaryContainer; border: 1px solid @secondaryContainer; }
QPushButton[chip="true"]:focus { border: 2px solid @primary; padding: 4px 11px; }
QPushButton[chip="true"]:disabled { color: @disabledText; border-color: @disabledFill; }

QPushButton[segment] { background: transparent; color: @onSurface; border: 1px solid @outline; border-radius: 0px;
    padding: 7px 20px; font-weight: 600; min-width: 72px; }
QPushButton[segment="middle"], QPushButton[segment="last"] { border-left: none; }
QPushButton[segment="first"] { border-top-left-radius: 18px; border-bottom-left-radius: 18px; }
QPushButton[segment="last"] { border-top-right-radius: 18px; border-bottom-right-radius: 18px; }
QPushButton[segment]:hover { background: @onSurfaceHoverLayer; }
QPushButton[segment]:checked { background: @secondaryContainer; color: @onSecondaryContainer; }
QPushButton[segment]:focus { border-color: @primary; padding: 7px 20px; }
QPushButton[segment="middle"]:focus, QPushButton[segment="last"]:focus { border-left: none; }

QToolButton { background: transparent; border: none; border-radius: 16px; padding: 6px; color: @onSurfaceVariant; }
QToolButton:hover { background: @onSurfaceHoverLayer; }
QToolButton:pressed { background: @onSurfacePressedLayer; }
QToolButton:disabled { color: @disabledText; }
QToolButton:checked { background: @secondaryContainer; color: @onSecondaryContainer; }
QToolButton:focus { border: 2px solid @primary; padding: 4px; }

QFrame[card="true"] { background: @surfaceContainerLow; border: 1px solid @outlineVariant; border-radius: 12px; }
QFrame[card="true"][tone="high"] { background: @surfaceContainerHigh; border: none; }
QFrame[card="true"][tone="primary"] { background: @primaryContainer; border: none; }
QFrame[card="true"][tone="error"] { background: @errorContainer; border: none; }
QFrame[card="true"][tone="error"] QLabel { color: @onErrorContainer; }
QFrame[card="true"][tone="primary"] QLabel { color: @onPrimaryContainer; }
QFrame[divider="true"] { background: @outlineVariant; max-height: 1px; min-height: 1px; border: none; }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
    background: @surfaceContainerLowest; border: 1px solid @outline; border-radius: 8px; padding: 7px 10px;
    selection-background-color: @primary; selection-color: @onPrimary; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus { border: 2px solid @primary; padding: 6px 9px; }
QLineEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled { color: @disabledText; border-color: @disabledFill; }
/* A plain drop-down list below the box: the over-the-box popup cut short lists with scroll arrows. */
QComboBox { combobox-popup: 0; padding-right: 30px; }
QComboBox:focus { padding-right: 29px; }
/* The arrow sits inside the box's own frame, not on a separate button with a frame of its own. */
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 30px; border: none;
    background: transparent; }
QComboBox::down-arrow { image: url(@chevronDown); width: 12px; height: 12px; }
/* The step buttons sit inside the box's own frame too, one chevron over the other. */
QSpinBox { padding-right: 30px; }
QSpinBox:focus { border: 2px solid @primary; padding: 6px 29px 6px 9px; }
QSpinBox:disabled { color: @disabledText; border-color: @disabledFill; }
QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 28px; border: none;
    background: transparent; }
QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 8px; }
QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 8px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: @onSurfaceHoverLayer; }
QSpinBox::up-arrow { image: url(@chevronUp); width: 12px; height: 12px; }
QSpinBox::down-arrow { image: url(@chevronDown); width: 12px; height: 12px; }
QComboBox QAbstractItemView { background: @surfaceContainer; border: 1px solid @outlineVariant; outline: none;
    selection-background-color: @secondaryContainer; selection-color: @onSecondaryContainer; }
QComboBox QAbstractItemView::item { padding: 6px 10px; }
QLineEdit[search="true"] { border-radius: 22px; padding-left: 16px; background: @surfaceContainerHigh; border: none; min-height: 26px; }
QLineEdit[search="true"]:focus { border: 2px solid @primary; padding-left: 14px; }

QCheckBox, QRadioButton { spacing: 8px; background: transparent; }

QProgressBar { background: @surfaceContainerHighest; border: none; border-radius: 2px; max-height: 4px; min-height: 4px; text-align: center; color: transparent; }
QProgressBar::chunk { background: @primary; border-radius: 2px; }

QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QAbstractScrollArea { background: transparent; }
QListView, QTreeView { background: transparent; border: none; outline: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: @outlineVariant; border-radius: 3px; min-height: 32px; min-width: 32px; }
QScrollBar::handle:hover { background: @outline; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QWidget#titleBar { background: @surface; }
QWidget#navigationBar { background: @surfaceContainer; }
QToolButton[nav="true"] { border-radius: 16px; padding: 4px 20px; color: @onSurfaceVariant; font-size: 12px; font-weight: 600; }
QToolButton[nav="true"]:checked { background: transparent; color: @onSurface; }
QToolButton[nav="true"]:focus { padding: 2px 18px; }

QWidget#identifySummaryBar { background: @surfaceContainer; border-top: 1px solid @outlineVariant; }

QWidget#noticeBar { background: @inverseSurface; border-radius: 8px; }
QWidget#noticeBar QLabel { color: @inverseOnSurface; }
QWidget#noticeBar[kind="error"] { background: @errorContainer; border: 1px solid @error; }
QWidget#noticeBar[kind="error"] QLabel { color: @onErrorContainer; }
QWidget#noticeBar[kind="error"] QPushButton { color: @onErrorContainer; font-weight: 600; }

QMenu { background: @surfaceContainer; border: 1px solid @outlineVariant; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 4px; }
QMenu::item:selected { background: @onSurfaceHoverLayer; }
)");
    // Mixes `over` into `base` to give an opaque hover or pressed colour. Filled buttons need this
    // because a :hover background replaces the normal one instead of being painted on it; a
    // translucent colour there would show the page through the button. Widgets that are
    // transparent at rest use rgba() instead.
    auto layer = [&](const QColor& base, const QColor& over, double a) {
        // A channel at 1.0 under a channel at 0.0 with `a` = 0.08 gives 0.92. With `a` between 0
        // and 1 the mix stays between the two inputs, so it needs no clamping.
        return QColor::fromRgbF(float(base.redF() * (1 - a) + over.redF() * a),
                                float(base.greenF() * (1 - a) + over.greenF() * a),
                                float(base.blueF() * (1 - a) + over.blueF() * a));
    };
    // Longer names stand before the names they begin with. If @surface came first,
    // @surfaceContainerHigh would turn into a hex colour followed by "ContainerHigh", and the rule
    // would be broken. The leading @ keeps @surface from matching inside @onSurface or
    // @inverseSurface. Solid roles use name(), which writes #rrggbb without alpha, so translucent
    // ones have to go through rgba().
    const QList<QPair<QString, QString>> roles = {
        {"@onSurfaceVariant", s.onSurfaceVariant.name()},
        {"@onSurfaceHoverLayer", rgba(s.onSurface, 0.08)},
        {"@onSurfacePressedLayer", rgba(s.onSurface, 0.12)},
        {"@onSurface", s.onSurface.name()},
        {"@surfaceContainerLowest", s.surfaceContainerLowest.name()},
        {"@surfaceContainerLow", s.surfaceContainerLow.name()},
        {"@surfaceContainerHighest", s.surfaceContainerHighest.name()},
        {"@surfaceContainerHigh", s.surfaceContainerHigh.name()},
        {"@surfaceContainer", s.surfaceContainer.name()},
        {"@surface", s.surface.name()},
        {"@inverseSurface", s.inverseSurface.name()},
        {"@inverseOnSurface", s.inverseOnSurface.name()},
        {"@secondaryContainerHover", layer(s.secondaryContainer, s.onSecondaryContainer, 0.08).name()},
        {"@secondaryContainerPressed", layer(s.secondaryContainer, s.onSecondaryContainer, 0.12).name()},
        {"@onSecondaryContainer", s.onSecondaryContainer.name()},
        {"@secondaryContainer", s.secondaryContainer.name()},
        {"@primaryHoverLayer", rgba(s.primary, 0.08)},
        {"@primaryHover", layer(s.primary, s.onPrimary, 0.08).name()},
        {"@primaryPressed", layer(s.primary, s.onPrimary, 0.12).name()},
        {"@onPrimaryContainer", s.onPrimaryContainer.name()},
        {"@primaryContainer", s.primaryContainer.name()},
        {"@onPrimary", s.onPrimary.name()},
        {"@primary", s.primary.name()},
        {"@errorHover", layer(s.error, s.onError, 0.08).name()},
        {"@onErrorContainer", s.onErrorContainer.name()},
        {"@errorContainer", s.errorContainer.name()},
        {"@onError", s.onError.name()},
        {"@error", s.error.name()},
        {"@outlineVariant", s.outlineVariant.name()},
        {"@outline", s.outline.name()},
        {"@disabledFill", rgba(s.onSurface, 0.12)},
        {"@disabledText", rgba(s.onSurface, 0.38)},
    };
    // A style sheet cannot tint a PNG, so there is one image for each kind of scheme. The
    // replacement reaches both users of the token, the combo box arrow and the spin box's lower
    // arrow.
    css.replace(QStringLiteral("@chevronDown"), s.dark ? QStringLiteral(":/assets/ui/chevron-down-dark.png")
                                                       : QStringLiteral(":/assets/ui/chevron-down-light.png"));
    // No other token begins with either chevron name and the paths contain no @, so these two
    // replacements may run before or after the colour roles.
    css.replace(QStringLiteral("@chevronUp"), s.dark ? QStringLiteral(":/assets/ui/chevron-up-dark.png")
                                                     : QStringLiteral(":/assets/ui/chevron-up-light.png"));
    // Runs in list order and replaces each occurrence of a token. A new token in the sheet needs
    // an entry in the list: without one it stays as literal text, or is cut up by a shorter name
    // that it begins with.
    for (const auto& [token, value] : roles)
        css.replace(token, value);
    return css;
}

// A sheet set on a widget wins over the application's where the two conflict, so these rules undo
// the transparent lists there. Application rules that are not contradicted, such as the font size,
// still reach the dialog.
QString fileDialogStyleSheet()
{
    // Background and text colour are set in pairs from matching palette roles, so the text stays
    // readable whichever palette is active. The QHeaderView rule covers the strip beyond the last
    // column, while ::section paints the column titles; these have only right and bottom borders,
    // so adjoining sections do not double their lines.
    return QStringLiteral(R"(
QListView, QTreeView { background: palette(base); color: palette(text); border: 1px solid palette(mid);
    border-radius: 4px; selection-background-color: palette(highlight); selection-color: palette(highlighted-text); }
QHeaderView { background: palette(button); color: palette(button-text); border: none; }
QHeaderView::section { background: palette(button); color: palette(button-text); border: none;
    border-right: 1px solid palette(mid); border-bottom: 1px solid palette(mid); padding: 4px 8px; }
QHeaderView::down-arrow, QHeaderView::up-arrow { width: 10px; height: 10px; }
)");
}
