// The entry points of library maintenance linked with the gate the program ships: every one stops at
// the gate's refusal and nothing in the temporary folder changes.
#include "activation_fixtures.h"
#include "generation_fixtures.h"

#include "core/errors.h"
#include "generation/generation_files.h"
#include "import/import_caller.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// The whole message is compared, so a refusal raised for a different reason fails the test even
// when it is also a StateError.
const QString Refusal =
    QStringLiteral("This synchronization runtime has not been authorized for the selected application edition.");

TEST(RefusedEditionTest, EveryEntryPointEndsAtTheGateAndWritesNothing)
{
    loadReferenceAssets();
    genfix::TempFolder temp;
    // The library lives inside the temporary folder, so the tree snapshots below cover it together
    // with the marked folders.
    auto storage = actfix::makeDisposableLibrary(temp.path());
    const QString output = Generation::createMarkedFolder(Generation::candidateRole());
    const QString digest = actfix::ManifestDigest;
    // The candidate folder is only named here, not created, and one digest fills every fingerprint
    // argument. The calls below must therefore be refused at the gate and not by a check of their
    // arguments, which would give another message.
    const X14ApplicationCandidate candidate{output + QStringLiteral("/candidate"), digest, digest};
    // Taken once the library and the output folder exist. Whatever the test adds later has to be
    // removed again before the last comparison with this state.
    const auto before = actfix::treeState(temp.path());
    const struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"begin", [&] { storage->beginDisposableMaintenance(); }},
        {"reopen", [&] { storage->reopenDisposableMaintenance(); }},
        {"inspect", [&] { inspectDisposableSyncLibrary(*storage); }},
        {"materialise", [&] { materializeDisposableApplicationCandidate(*storage, {digest}, output); }},
        {"fingerprint", [&] { fingerprintDisposableImportedCandidate(*storage, candidate); }},
        {"activate",
         [&] {
             activateDisposableApplication(*storage, digest, digest, digest,
                                           {candidate.folder, digest, digest, digest});
         }},
        {"recover", [&] { recoverDisposableApplication(*storage, digest, digest, digest); }},
    };
    // The import caller is checked apart from the table because it reports a FormatError with its
    // own text. It gets a separate snapshot that includes the archive.
    const QString archive = Generation::createMarkedFolder(Generation::zipArchiveRole());
    genfix::writeFile(archive + QStringLiteral("/backup.zip"), "PK");
    const auto withArchive = actfix::treeState(temp.path());
    EXPECT_FALSE(disposableImportCallerAvailable(*storage));
    EXPECT_EQ(failure<FormatError>([&] { openDisposableImportJob(*storage, archive); }),
              "Disposable import caller unavailable");
    EXPECT_EQ(actfix::treeState(temp.path()), withArchive);
    QFile::remove(archive + QStringLiteral("/backup.zip"));
    // rmdir removes only an empty folder, so the archive and the marker file have to go first.
    QFile::remove(archive + u'/' + Generation::zipArchiveRole().markerName);
    QDir().rmdir(archive);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure<StateError>(c.call), Refusal);
        // A refused call must not leave the storage suspended, or the following calls would start
        // from a different state.
        EXPECT_FALSE(storage->isSuspended());
    }
    // A pending activation found at startup is not recovered either.
    const QString transaction = R19DisposableAtomicSwap::applicationTransactionRoot(storage->root());
    QDir().mkpath(transaction);
    genfix::writeFile(transaction + QStringLiteral("/X17D_Pending.json"), "{}");
    const auto pending = actfix::treeState(temp.path());
    // A second storage object on the same root stands for the program starting again with the
    // pending file in place.
    PlantStorage restarted(storage->root());
    EXPECT_EQ(failure<StateError>([&] { openWithPendingRecovery(restarted); }), Refusal);
    EXPECT_EQ(actfix::treeState(temp.path()), pending);
    QFile::remove(transaction + QStringLiteral("/X17D_Pending.json"));
    QDir().rmdir(transaction);
    EXPECT_EQ(actfix::treeState(temp.path()), before);
    // The first storage object still reads both plants after all the refusals.
    EXPECT_EQ(storage->allPlants().size(), 2);
}

} // namespace
