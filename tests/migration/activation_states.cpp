/*
 * Builds two real plant libraries inside an application folder, then replays the swap between them
 * step by step and stops wherever the caller asks. sceneAt computes the paths, makeScene fills
 * them, runSteps performs the swap, and makeInterrupted chains the last two. Scene holds just path
 * strings, so the progress of a swap lives on disk as a marker, numbered journal entries and two
 * folder renames. The order matters: Library/ must be moved away before candidate/ can take its
 * name. writeTornJournal adds a truncated entry to a scene that has already been built.
 */
#include "activation_states.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "standalone_library_migration_testing.h"
#include "storage/entry_types.h"
#include "storage/storage.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace activation {
namespace {

// The seed fixes both width and colour, so pictures differ but are repeatable: seed 1 gives 11x10
// pixels with hue 53, seed 40 gives 10x10 with hue 2120 % 360 = 320.
QByteArray imageBytes(int seed)
{
    QImage image(10 + seed % 4, 10, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 53) % 360, 180, 190));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Uses two seeds per plant. In makeScene the active library takes seeds 1 to 4 and the candidate
// 40 to 45, so the two share no picture.
void makeLibrary(const QString& root, const QStringList& names, int seed)
{
    PlantStorage storage(root);
    storage.open();
    for (const QString& latin : names) {
        Plant plant = Plant::empty(PlantStorage::randomId(), storage.deviceId());
        plant.setField(2, latin);
        EntryTypes::setKind(plant, QStringLiteral("Plant"));
        storage.save(plant, QStringLiteral("create"));
        storage.addPhoto(plant, QStringLiteral("whole"), imageBytes(seed++), QStringLiteral("png"),
                         QStringLiteral("Test photograph"));
        storage.addPhoto(plant, QStringLiteral("leaf"), imageBytes(seed++), QStringLiteral("png"),
                         QStringLiteral("Test photograph"));
    }
    // Ends this storage's use of the folder, which runSteps later renames as a whole.
    storage.close();
}

} // namespace

QString stepName(int step)
{
    static const QStringList names = {QStringLiteral("nothing done"),
                                      QStringLiteral("marker written"),
                                      QStringLiteral("journal prepared"),
                                      QStringLiteral("Library moved to previous"),
                                      QStringLiteral("journal previous_saved"),
                                      QStringLiteral("candidate moved to Library"),
                                      QStringLiteral("journal candidate_activated"),
                                      QStringLiteral("journal committed")};
    // The index is the step constant itself, with 0 for an untouched scene; a number outside the
    // list, such as 8, becomes "step 8".
    return step >= 0 && step < names.size() ? names[step] : QStringLiteral("step %1").arg(step);
}

Scene sceneAt(const QString& appDir, const QString& transactionName)
{
    Scene scene;
    scene.appDir = appDir;
    scene.library = appDir + QStringLiteral("/Library");
    scene.transaction = appDir + u'/' + transactionName;
    scene.candidate = scene.transaction + QStringLiteral("/candidate");
    scene.previous = scene.transaction + QStringLiteral("/previous");
    return scene;
}

Scene makeScene(const QString& appDir, const QString& transactionName)
{
    const Scene scene = sceneAt(appDir, transactionName);
    makeLibrary(scene.library, {QStringLiteral("Acer rubrum"), QStringLiteral("Ilex opaca")}, 1);
    FileOps::makeDirectories(scene.transaction);
    makeLibrary(
        scene.candidate,
        {QStringLiteral("Cornus florida"), QStringLiteral("Magnolia grandiflora"), QStringLiteral("Quercus alba")}, 40);
    FileOps::createExclusive(appDir + QStringLiteral("/notes.txt"), "kept beside the library\n");
    FileOps::createExclusive(appDir + QStringLiteral("/qel-usb-stage-note.txt"), "a file, not a stage folder\n");
    FileOps::createExclusive(appDir + QStringLiteral("/QEL_StandaloneMigration_readme.txt"), "not a transaction\n");
    FileOps::makeDirectories(appDir + QStringLiteral("/other"));
    FileOps::createExclusive(appDir + QStringLiteral("/other/inner.txt"), "another folder\n");
    return scene;
}

// A callback that ends the process at step k leaves exactly the state after step k. With lastStep
// 3 the marker and "prepared" are written, Library/ has become previous/, and the journal does not
// yet record the move.
void runSteps(const Scene& scene, int lastStep, const std::function<void(int)>& afterStep)
{
    // The callback runs before the comparison, so it also sees the last step. An empty
    // std::function would throw if called, hence the check.
    const auto done = [&](int step) {
        if (afterStep)
            afterStep(step);
        return step >= lastStep;
    };
    // Without this, a lastStep of 0 would still write the marker, since the first comparison comes
    // after step 1.
    if (lastStep <= 0)
        return;
    FileOps::createExclusive(scene.transaction + u'/' + StandaloneLibraryMigration::MarkerName,
                             StandaloneLibraryMigration::MarkerText.toUtf8());
    if (done(MarkerWritten))
        return;
    StandaloneLibraryMigrationTesting::writeJournal(scene.transaction, QStringLiteral("prepared"));
    if (done(PreparedJournalled))
        return;
    // From here until the candidate is renamed, the application folder has no Library/ at all.
    FileOps::renamePath(scene.library, scene.previous);
    if (done(ActiveMovedToPrevious))
        return;
    StandaloneLibraryMigrationTesting::writeJournal(scene.transaction, QStringLiteral("previous_saved"));
    if (done(PreviousSavedJournalled))
        return;
    FileOps::renamePath(scene.candidate, scene.library);
    if (done(CandidateMovedToLibrary))
        return;
    StandaloneLibraryMigrationTesting::writeJournal(scene.transaction, QStringLiteral("candidate_activated"));
    if (done(CandidateActivatedJournalled))
        return;
    StandaloneLibraryMigrationTesting::writeJournal(scene.transaction, QStringLiteral("committed"));
    done(CommittedJournalled);
}

Scene makeInterrupted(const QString& appDir, int lastStep)
{
    const Scene scene = makeScene(appDir);
    runSteps(scene, lastStep);
    return scene;
}

void writeTornJournal(const Scene& scene, const QString& phase)
{
    const qint64 sequence = StandaloneLibraryMigrationTesting::nextJournalSequence(scene.transaction);
    Json entry = Json::object();
    entry["schema"] = 1;
    entry["sequence"] = sequence;
    entry["phase"] = phase.toStdString();
    entry["at"] = "2024-03-01T10:00:00.000000Z";
    const QByteArray whole = json::compactUtf8(entry);
    // The number is padded to four digits, so sequence 2 gives journal-0002.json. Half of the text
    // lacks the closing brace and cannot parse as JSON.
    FileOps::createExclusive(scene.transaction + QStringLiteral("/journal-%1.json").arg(sequence, 4, 10, QChar(u'0')),
                             whole.left(whole.size() / 2));
}

} // namespace activation
