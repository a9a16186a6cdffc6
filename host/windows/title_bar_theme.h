#pragma once
#include <optional>

// Windows only. The title bar follows the user's app theme: dark exactly when
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize\AppsUseLightTheme is 0.

// The stored value, or none when it cannot be read.
std::optional<unsigned long> appsUseLightTheme();

// Turns the immersive dark title bar on or off for the window; an unreadable value leaves it as it is.
void applyTitleBarTheme(void* windowHandle);

// Whether a window message announces a change of the colour scheme (then apply the theme again).
bool isColourSchemeChange(unsigned int message, long long lParam);
