/*
 * Finds the application module, loads it through QLibrary and calls its entry point. load() must
 * have returned true before run(), which calls entry_ without checking it. When load() fails, it
 * leaves the reason in errorLine_ for the caller to show.
 */
#include "application_module.h"

#include <QDir>
#include <QFileInfo>

QString ApplicationModule::modulePath(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral(SORRELANE_MODULE_FILE_NAME));
}

bool ApplicationModule::load(const QString& path)
{
    // QLibrary's own message for a missing file names the variants it tried; say it plainly.
    if (!QFileInfo::exists(path)) {
        errorLine_ =
            QStringLiteral("Sorrelane: the application module %1 is missing.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    library_.setFileName(path);
    if (!library_.load()) {
        errorLine_ = QStringLiteral("Sorrelane: the application module %1 could not be loaded: %2")
                         .arg(QDir::toNativeSeparators(path), library_.errorString());
        // The system's loader message may span several lines, while errorLine() promises one.
        errorLine_.replace(u'\n', u' ');
        return false;
    }
    entry_ = reinterpret_cast<SorrelaneModuleMain>(library_.resolve(SORRELANE_MODULE_ENTRY_NAME));
    if (entry_ == nullptr) {
        errorLine_ = QStringLiteral("Sorrelane: the application module %1 has no entry point %2.")
                         .arg(QDir::toNativeSeparators(path), QStringLiteral(SORRELANE_MODULE_ENTRY_NAME));
        return false;
    }
    return true;
}

int ApplicationModule::run(QWidget* window, const std::vector<std::string>& argumentsUtf8) const
{
    // The pointers refer to the caller's strings, so they are valid only while argumentsUtf8
    // lives. The closing null is not counted: two arguments give a count of 2 and three pointers.
    std::vector<const char*> argv;
    argv.reserve(argumentsUtf8.size() + 1);
    for (const std::string& argument : argumentsUtf8)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return entry_(window, static_cast<int>(argumentsUtf8.size()), argv.data());
}
