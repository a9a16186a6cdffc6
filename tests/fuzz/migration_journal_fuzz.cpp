// A migration journal entry as found on disk at startup, read by the recovery's journal reader.
#include "core/errors.h"
#include "fuzz/fuzz_target.h"
#include "standalone_library_migration_testing.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const QString transaction = folder.path();
    {
        QFile file(transaction + QStringLiteral("/journal-0001.json"));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(fuzzBytes(data, size));
    }
    try {
        const std::optional<Json> journal = StandaloneLibraryMigrationTesting::latestJournal(transaction);
        if (journal) {
            // Only an entry of this schema, numbered as its name, with a text phase is ever taken.
            FUZZ_CHECK(journal->is_object());
            FUZZ_CHECK((*journal)["schema"] == Json(1) && (*journal)["sequence"] == Json(1));
            FUZZ_CHECK((*journal)["phase"].is_string());
        }
        FUZZ_CHECK(StandaloneLibraryMigrationTesting::nextJournalSequence(transaction) == 2);
    } catch (const AppError&) {
    }
    return 0;
}
