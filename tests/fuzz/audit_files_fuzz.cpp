// The files of a library audit: the queue, the progress file and one entry's report (the first byte
// picks which one the rest of the input replaces). Reading never changes them; the progress and the
// report readers never fail outward, the queue reader fails only with a clear error.
#include "audit/library_audit.h"
#include "core/errors.h"
#include "fuzz/fuzz_target.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const QString root = [] {
        FUZZ_CHECK(QDir().mkpath(LibraryAudit::reportDir(folder.path())));
        return folder.path();
    }();
    static const QString plantId = QStringLiteral("p1");
    static const QStringList targets = {LibraryAudit::queueFile(root), LibraryAudit::progressFile(root),
                                        LibraryAudit::reportFile(root, plantId)};
    const int which = size > 0 ? data[0] % int(targets.size()) : 0;
    const QByteArray input = size > 0 ? fuzzBytes(data + 1, size - 1) : QByteArray();
    for (const QString& t : targets)
        QFile::remove(t);
    {
        QFile f(targets[which]);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(input) == input.size());
    }
    try {
        const QList<AuditTask> tasks = LibraryAudit::queued(root);
        for (const AuditTask& t : tasks)
            AuditTask::fromJson(t.toJson());
    } catch (const AppError&) {
    }
    const Json status = LibraryAudit::status(root);
    FUZZ_CHECK(status.is_object());
    const std::optional<LibraryAuditReport> report = LibraryAudit::report(root, plantId);
    if (report)
        report->toJson();
    QFile f(targets[which]);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    FUZZ_CHECK(f.readAll() == input);
    return 0;
}
