/*
 * Generates the two drill libraries and one pristine drill on first use, then gives each caller
 * its own copy of that drill. Both live in static temporary folders that last until the program
 * ends, so only the first call pays for the building. Failures while copying are thrown as
 * exceptions.
 */
#include "drill_fixture.h"

#include "core/platform_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

const recoverydrill::DrillLibraries& drillLibraries()
{
    static QTemporaryDir work;
    static const recoverydrill::DrillLibraries libraries = recoverydrill::generateLibraries(work.path());
    return libraries;
}

namespace {
// A plain copy; QFile::copy goes through an anonymous temporary file, which is far slower here.
bool copyFile(const QString& from, const QString& to)
{
    // NewOnly refuses a target that already exists, and a short write counts as a failure.
    QFile in(from), out(to);
    return in.open(QIODevice::ReadOnly) && out.open(QIODevice::NewOnly) && out.write(in.readAll()) == in.size();
}
} // namespace

void writeDrill(const QString& transactionFolder)
{
    static QTemporaryDir templateDir;
    static const QString pristine = [] {
        const QString path = templateDir.path() + QStringLiteral("/drill");
        recoverydrill::buildDrill(path, drillLibraries());
        return path;
    }();
    if (!QDir().mkpath(transactionFolder))
        throw std::runtime_error("cannot create the drill folder");
    // Hidden entries are included, so the copy is complete.
    QDirIterator it(pristine, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(pristine);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = transactionFolder + u'/' + base.relativeFilePath(path);
        if (!(entryType(path) == EntryType::Directory ? QDir().mkpath(target) : copyFile(path, target)))
            throw std::runtime_error("cannot copy the drill");
    }
}
