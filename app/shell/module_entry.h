#pragma once
// The one seam between the native host and the application module.
//
// The host creates the QApplication and the top-level window, loads the module from data/ beside
// itself and calls sorrelane_module_main with the window and the arguments after the program name
// (UTF-8). The module builds its first screen inside the window and returns 0; the host then shows
// the window and runs the event loop. A non-zero return means the module could not start at all.

#ifdef __cplusplus
class QWidget;
extern "C" {
#else
typedef struct QWidget QWidget;
#endif

#if defined(_WIN32)
#define SORRELANE_MODULE_EXPORT __declspec(dllexport)
#else
#define SORRELANE_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#define SORRELANE_MODULE_ENTRY_NAME "sorrelane_module_main"

typedef int (*SorrelaneModuleMain)(QWidget* window, int argc, const char* const* argvUtf8);

SORRELANE_MODULE_EXPORT int sorrelane_module_main(QWidget* window, int argc, const char* const* argvUtf8);

#ifdef __cplusplus
}
#endif
