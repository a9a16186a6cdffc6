// The recovery drill's source manifest, or one scenario's journal, replaced by the input inside an
// otherwise well-formed drill. The audit never fails outward and never changes the folder.
#include "drill_fixture.h"
#include "fuzz/fuzz_target.h"
#include "recovery/startup_recovery_journal_audit.h"

#include <QFile>
#include <QTemporaryDir>

namespace {
QByteArray readWhole(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const QString root = [] {
        const QString path = folder.path() + QStringLiteral("/NAS_Phase4E2_Transactions");
        writeDrill(path);
        return path;
    }();
    static const QStringList targets = {QStringLiteral("source-manifest.json"),
                                        QStringLiteral("before_promotion/journal.json"),
                                        QStringLiteral("committed/journal.json")};
    static const QList<QByteArray> originals = [] {
        QList<QByteArray> out;
        for (const QString& t : targets)
            out.append(readWhole(root + u'/' + t));
        return out;
    }();
    // The first byte picks the file the rest replaces.
    const int which = size > 0 ? data[0] % int(targets.size()) : 0;
    const QByteArray input = size > 0 ? fuzzBytes(data + 1, size - 1) : QByteArray();
    for (int i = 0; i < targets.size(); ++i)
        writeWhole(root + u'/' + targets[i], i == which ? input : originals[i]);
    const StartupJournalAuditResult result = StartupRecoveryJournalAudit::inspect(root);
    FUZZ_CHECK(!result.summary.isEmpty());
    FUZZ_CHECK(readWhole(root + u'/' + targets[which]) == input);
    return 0;
}
