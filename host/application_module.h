#pragma once
#include "shell/module_entry.h"

#include <QLibrary>
#include <QString>
#include <string>
#include <vector>

class QWidget;

// The application module loaded at run time from data/ beside the executable. The host never links
// it: the module holds all of the application, the host only its window.
class ApplicationModule {
public:
    // The module file for this platform inside `dataFolder`.
    static QString modulePath(const QString& dataFolder);

    // Loads the module and finds its entry point. On failure errorLine() tells why, in one line.
    bool load(const QString& path);

    // Calls the entry point with the window and the arguments after the program name (UTF-8).
    int run(QWidget* window, const std::vector<std::string>& argumentsUtf8) const;

    const QString& errorLine() const { return errorLine_; }

private:
    QLibrary library_;
    SorrelaneModuleMain entry_ = nullptr;
    QString errorLine_;
};
