#pragma once
#include <QString>

// What a path names, looked at without following links (lstat; reparse points on Windows).
enum class EntryType { Absent, File, Directory, Link, Other };

EntryType entryType(const QString& path);

// Number of hard links of a file (1 for an ordinary file); -1 when it cannot be read.
int hardLinkCount(const QString& path);

// The folder holding the fully resolved path of the running executable.
QString executableDirectory();

// Overrides executableDirectory() for tests and tools that run a library elsewhere.
void setExecutableDirectoryForTesting(const QString& folder);
