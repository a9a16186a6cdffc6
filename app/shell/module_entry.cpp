/*
 * Hands the host's window to moduleMain and turns a null window or a standard exception into
 * return code 1.
 */
#include "shell/module_entry.h"

#include "shell/module_main.h"

#include <QWidget>
#include <exception>

extern "C" SORRELANE_MODULE_EXPORT int sorrelane_module_main(QWidget* window, int, const char* const*)
{
    if (!window)
        return 1;
    try {
        moduleMain(window);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}
