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
