// Fills a library folder with a generated sample library:
//   sorrelane_sample_library --library DIR [--entries N] [--photos P] [--photo-size WxH] [--seed S]
// DIR is the Library folder (plants.sqlite and photos/ are created inside it).
#include "core/errors.h"
#include "sample_library.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"

#include <QCoreApplication>
#include <QSize>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString library;
    int entries = 300;
    int photos = 2;
    quint32 seed = 2025;
    QSize photoSize(480, 360);
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        // A flag given as the last argument has no value to take, so it matches no branch and ends
        // in the usage message, as an unknown word does.
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--library") && hasValue)
            library = args[++i];
        else if (args[i] == QLatin1String("--entries") && hasValue)
            entries = args[++i].toInt();
        else if (args[i] == QLatin1String("--photos") && hasValue)
            photos = args[++i].toInt();
        else if (args[i] == QLatin1String("--photo-size") && hasValue) {
            // "1024x768" gives two parts and a size. Text such as "1024" gives one part and a
            // default QSize, whose sides are -1, so the range check after the loop refuses it.
            // Letters in place of a number become 0 and are refused there too.
            const QStringList wh = args[++i].split(QLatin1Char('x'));
            photoSize = wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
        } else if (args[i] == QLatin1String("--seed") && hasValue)
            seed = args[++i].toUInt();
        else {
            std::fprintf(stderr, "usage: sorrelane_sample_library --library DIR [--entries N] [--photos P] "
                                 "[--photo-size WxH] [--seed S]\n");
            return 2;
        }
    }
    // Runs before the storage is created, so bad arguments leave the disk untouched. Both argument
    // errors exit with 2, while failures during the work exit with 1.
    if (library.isEmpty() || entries < 0 || photos < 0 || photoSize.width() < 16 || photoSize.height() < 16 ||
        photoSize.width() > 12000 || photoSize.height() > 12000) {
        std::fprintf(stderr, "A library folder, non-negative counts and a photograph size from 16x16 to "
                             "12000x12000 are required.\n");
        return 2;
    }
    try {
        Catalog::load();
        // With the course list loaded here, courseNames() in the generator finds entries and skips
        // its own load.
        NcCppBatches::load();
        PlantStorage storage(library);
        storage.open();
        const SampleLibraryResult result = generateSampleLibrary(storage, entries, photos, seed, photoSize);
        storage.close();
        std::printf("%d entries, %d photographs in %s\n", result.entries, result.photos, qPrintable(library));
    } catch (const std::exception& e) {
        // An exception skips the close() call above, and the storage is then destroyed while the
        // try block unwinds.
        std::fprintf(stderr, "%s\n", qPrintable(errorDisplayText(e)));
        return 1;
    }
    return 0;
}
