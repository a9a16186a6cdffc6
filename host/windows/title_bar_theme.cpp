/*
 * Reads the user's app theme from the registry and passes it on to the window manager as a window
 * attribute. The setting is read afresh on each call, so nothing here has to be kept in step.
 */
#include "windows/title_bar_theme.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <dwmapi.h>

#include <cwchar>

namespace {

// Older SDK headers do not name it; the value is fixed by the system.
constexpr DWORD kUseImmersiveDarkMode = 20;

} // namespace

std::optional<unsigned long> appsUseLightTheme()
{
    DWORD value = 0;
    // In: the buffer's capacity in bytes. The call overwrites it with the size of the data.
    DWORD size = sizeof(value);
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    // The type filter also makes a value that is not a DWORD end here.
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void applyTitleBarTheme(void* windowHandle)
{
    const std::optional<unsigned long> light = appsUseLightTheme();
    if (!light || windowHandle == nullptr)
        return;
    // Any value other than 0 counts as light.
    const BOOL dark = *light == 0 ? TRUE : FALSE;
    ::DwmSetWindowAttribute(static_cast<HWND>(windowHandle), kUseImmersiveDarkMode, &dark, sizeof(dark));
}

bool isColourSchemeChange(unsigned int message, long long lParam)
{
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED)
        return true;
    // WM_SETTINGCHANGE may come without a text, and wcscmp must not be given a null pointer.
    if (message != WM_SETTINGCHANGE || lParam == 0)
        return false;
    const auto* area = reinterpret_cast<const wchar_t*>(static_cast<LPARAM>(lParam));
    return std::wcscmp(area, L"ImmersiveColorSet") == 0;
}
