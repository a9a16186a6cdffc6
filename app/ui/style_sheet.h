#pragma once
#include <QString>

struct ColorScheme;

// The application style sheet for a colour scheme. Widgets choose variants with dynamic properties:
//   QPushButton  variant = "filled" | "tonal" (default) | "outlined" | "text" | "danger"; chip = true;
//                segment = "first" | "middle" | "last" (a segmented single-choice selector)
//   QToolButton  variant = "icon"
//   QFrame       card = true; tone = "high" | "primary" | "error"
//   QLabel       role = "headline" | "title" | "subtitle" | "body" | "caption" | "smallprint" | "error"
QString buildStyleSheet(const ColorScheme& scheme);

// Set on the toolkit's own file dialog, over the application's sheet: that sheet's rules are written for the
// application's pages (transparent lists and scroll areas over cards, unstyled headers), and inside the dialog
// they left its column header black with dark text. The dialog's lists and header go back to the palette.
QString fileDialogStyleSheet();
