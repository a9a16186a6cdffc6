// Lays down generations with a volume mounted inside them, in a private mount namespace of its own,
// and prints what the generation helpers say about each, one "case=message" line per case:
//   mount_probe TEMP-FOLDER
// Exit code 77 when this machine does not allow a private mount namespace (the test then skips).
#include "generation_fixtures.h"

#include "core/errors.h"
#include "generation/disk_preflight.h"
#include "generation/disposable_atomic_swap.h"
#include "generation/generation_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <sys/mount.h>

namespace {

QString outcome(const std::function<void()>& body)
{
    try {
        body();
    } catch (const AppError& e) {
        return e.sentence();
    }
    return QStringLiteral("(no error)");
}

bool mountTmpfs(const QString& at)
{
    return ::mount("none", QFile::encodeName(at).constData(), "tmpfs", 0, "size=1m") == 0;
}

bool bindFile(const QString& from, const QString& at)
{
    return ::mount(QFile::encodeName(from).constData(), QFile::encodeName(at).constData(), nullptr, MS_BIND, nullptr) ==
           0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists: a mount namespace is per process only while it is single-threaded.
    if (argc != 2 || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    QCoreApplication app(argc, argv);
    Generation::setSystemTempFolderForTesting(QString::fromLocal8Bit(argv[1]));
    const QString temp = Generation::systemTempFolder();

    // photos/ is itself another volume.
    const QString a = temp + QStringLiteral("/ZQV_X12_photosmount");
    genfix::writeGeneration(a, QStringLiteral("one"));
    if (!mountTmpfs(a + QStringLiteral("/photos")))
        return 77;
    genfix::writeFile(a + QStringLiteral("/photos/a.jpg"), "one:a.jpg");
    genfix::writeFile(a + QStringLiteral("/photos/b.jpg"), "one:b.jpg");
    std::printf("inventory-photos=%s\n", qPrintable(outcome([&] { Generation::_x14Generation(a); })));
    std::printf("bytes-photos=%s\n", qPrintable(outcome([&] { _x18c5GenerationBytes(a); })));

    // One photograph is a file of another volume bound over the name.
    const QString b = temp + QStringLiteral("/ZQV_X12_filemount");
    genfix::writeGeneration(b, QStringLiteral("one"));
    const QString outside = temp + QStringLiteral("/outside");
    QDir().mkpath(outside);
    if (!mountTmpfs(outside))
        return 77;
    genfix::writeFile(outside + QStringLiteral("/other.jpg"), "one:a.jpg");
    if (!bindFile(outside + QStringLiteral("/other.jpg"), b + QStringLiteral("/photos/a.jpg")))
        return 77;
    std::printf("inventory-file=%s\n", qPrintable(outcome([&] { Generation::_x14Generation(b); })));
    std::printf("copy-file=%s\n", qPrintable(outcome([&] {
                    Generation::_x17dCopy(b, temp + QStringLiteral("/ZQV_X12_copy"), QStringLiteral("0"));
                })));

    // The swap refuses a library root with a volume inside it.
    const genfix::SwapScene scene = genfix::makeSwapScene(temp);
    if (!mountTmpfs(scene.library + QStringLiteral("/photos")))
        return 77;
    genfix::writeFile(scene.library + QStringLiteral("/photos/a.jpg"), "baseline:a.jpg");
    genfix::writeFile(scene.library + QStringLiteral("/photos/b.jpg"), "baseline:b.jpg");
    std::printf("swap-prepare=%s\n",
                qPrintable(outcome([&] { R19DisposableAtomicSwap(scene.transaction, scene.library).prepare(); })));
    std::printf("transaction-absent=%d\n", Generation::_x17dAbsent(scene.r19()) ? 1 : 0);
    return 0;
}
