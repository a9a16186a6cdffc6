/*
 * Prepares two libraries and two bundles so that applying the second bundle brings both a changed
 * entry and new ones. Library A exports once, B takes that in, then A is changed and exports
 * again; B and the second bundle form the scene. The clock is not pinned here, so callers that
 * compare runs call pinSceneClock first.
 */
#include "apply_scene.h"

#include "core/clock.h"
#include "exchange/sync_service.h"
#include "storage/storage.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <stdexcept>

void pinSceneClock()
{
    // Never advanced, so each reading is the same; atomic because worker threads may read it.
    static std::atomic<qint64> tick{1800000000000000};
    setClockForTesting([] { return tick.load(); });
}

void copyLibrary(const QString& from, const QString& target)
{
    QDir().mkpath(target);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The rest keeps its leading slash: from "/t/Lib", "/t/Lib/p/a.jpg" gives "/p/a.jpg". So
        // `from` must not end in a slash.
        const QString to = target + path.mid(from.size());
        QDir().mkpath(QFileInfo(to).absolutePath());
        // QFile::copy does not overwrite, so a file already in the target ends the copy with an
        // exception.
        if (!QFile::copy(path, to))
            throw std::runtime_error("copy failed");
    }
}

ApplyScene buildApplyScene(const QString& folder)
{
    ApplyScene scene;
    scene.library = folder + "/B/Library";
    scene.bundle = folder + "/second.tarnwick.zip";
    PlantStorage a(folder + "/A/Library");
    a.open();
    Plant maple = makePlant(a, "Acer rubrum");
    a.save(maple, "create");
    a.addPhoto(maple, "whole", pngBytes(6, 6, 0x224466), "png", "Maple credit");
    Plant birch = makePlant(a, "Betula nigra");
    a.save(birch, "create");
    SyncService(a).exportBundle(folder + "/first.tarnwick.zip");
    {
        PlantStorage b(scene.library);
        b.open();
        SyncService sync(b);
        sync.apply(sync.inspect(folder + "/first.tarnwick.zip"), {});
        b.close();
    }
    // Edited after the first export, so B still holds the older maple when it meets the second
    // bundle.
    maple.setField(5, "Changed on A");
    a.save(maple, "edit");
    a.addPhoto(maple, "leaf", pngBytes(5, 7, 0x446622), "jpg", "Leaf credit");
    // Enough photographs that the apply stages them on more than one worker.
    for (const char* name : {"Cornus florida", "Ilex opaca"}) {
        Plant p = makePlant(a, name);
        a.save(p, "create");
        for (int i = 0; i < 20; ++i)
            a.addPhoto(p, "whole", pngBytes(7 + i % 4, 5 + i / 4, 0x664422 + i), "png", "");
    }
    SyncService(a).exportBundle(scene.bundle);
    a.close();
    scene.approved = {maple.id};
    return scene;
}
