#pragma once
#include <QPainterPath>

// The path data of an SVG <path d="..."> element as a QPainterPath in the path's own units: every
// command of the path mini-language (M L H V C S Q T A Z, absolute and relative). The icons are drawn
// from such paths at whatever size and scale a screen asks for, so they stay sharp at every scale
// without an SVG renderer. Malformed data ends the path where it stops making sense.
QPainterPath parseSvgPath(const char* data);
