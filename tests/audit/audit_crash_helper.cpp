// Runs an audit of the queue in the folder given as the first argument and ends abruptly at progress point K
// (AUDIT_CRASH_AT), as a killed program would. Every research call is appended to research.log first.
#include "support/crash_exit.h"
#include "audit/audit_fixture.h"
#include "storage/catalog.h"

#include <QCoreApplication>
#include <QFile>
#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Catalog::load();
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int crashAt = qEnvironmentVariableIntValue("AUDIT_CRASH_AT");
    FakeResearch research;
    research.answer = [root](const Plant& entry) {
        QFile log(root + QStringLiteral("/research.log"));
        if (log.open(QIODevice::Append)) {
            log.write(entry.id.toUtf8() + '\n');
            log.flush();
#ifdef _WIN32
            ::_commit(log.handle());
#else
            ::fsync(log.handle());
#endif
        }
        return FakeResearch::defaultAnswer(entry);
    };
    int point = 0;
    LibraryAudit::run(
        research,
        [&](int, const QString&) {
            if (++point == crashAt)
                endAsACrashWould(3);
        },
        root);
    return 0;
}
