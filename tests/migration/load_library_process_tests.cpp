// The whole load through the application as it runs: a copy of the program beside its library
// picks a USB library, confirms, and ends with code 0; the next start opens the migrated library,
// the previous one is byte for byte in the transaction's previous/, and the USB library is unchanged.
#include "core/platform_files.h"
#include "qt_print.h"
#include "source_library.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int code = -1;
    QString out;
};

ProgramRun run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    ProgramRun result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    if (result.code != 0)
        ADD_FAILURE() << process.readAllStandardError().toStdString();
    return result;
}

} // namespace

TEST(LoadLibraryProcess, ConfirmedLoadExitsZeroAndTheNextStartOpensTheMigratedLibrary)
{
    QTemporaryDir install;
    const QString program = install.path() + "/load_library_driver";
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORRELANE_LOAD_LIBRARY_DRIVER), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    loadReferenceAssets();
    sourcelib::Spec active;
    active.plants = {"Cornus florida"};
    active.photos = {{"Cornus florida", "whole", "cornus.png", 10}};
    sourcelib::build(install.path() + "/Library", active);
    QTemporaryDir usb;
    sourcelib::build(usb.path() + "/Library");
    const auto previous = treeSnapshot(install.path() + "/Library");
    const auto source = treeSnapshot(usb.path());

    EXPECT_EQ(run(program, {"inspect"}).out, "Cornus florida\nDeleted entry\n");
    const ProgramRun load = run(program, {"load", usb.path()});
    EXPECT_EQ(load.code, 0);
    EXPECT_TRUE(load.out.contains("Plants (including deleted records): 3\nPhotographs: 5\n")) << load.out.toStdString();

    EXPECT_EQ(run(program, {"inspect"}).out, "Acer rubrum\nDeleted entry\nIlex opaca\n");
    const QStringList txs = QDir(install.path()).entryList({"QEL_StandaloneMigration_*"}, QDir::Dirs);
    ASSERT_EQ(txs.size(), 1);
    EXPECT_EQ(treeSnapshot(install.path() + u'/' + txs[0] + "/previous"), previous);
    EXPECT_EQ(treeSnapshot(usb.path()), source);
    EXPECT_EQ(entryType(install.path() + u'/' + txs[0] + "/candidate"), EntryType::Absent);
    // A third start still opens it: the committed transaction is final.
    EXPECT_EQ(run(program, {"inspect"}).out, "Acer rubrum\nDeleted entry\nIlex opaca\n");
}
