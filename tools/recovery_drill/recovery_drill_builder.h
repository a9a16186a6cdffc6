#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// Builds the crash-interruption drill that the startup journal audit accepts: a transaction folder
// with its disposable marker, a source manifest fingerprinting a baseline and a candidate library,
// and five interrupted-transaction scenarios, each with its journal and a live copy of the library
// files that scenario leaves. The libraries are real ones made by the application's own storage, and
// every fingerprint is the SHA-256 of the file as written.
namespace recoverydrill {

inline const QStringList Scenarios = {QStringLiteral("before_promotion"), QStringLiteral("partial_media"),
                                      QStringLiteral("database_only"), QStringLiteral("media_only"),
                                      QStringLiteral("committed")};

struct FileRecord {
    QString path; // "plants.sqlite" or "photos/<name>"
    qint64 bytes = 0;
    QString sha256;
};

struct DrillLibraries {
    QString baseline;            // a library folder: plants.sqlite and 15 photographs
    QString candidate;           // a changed database, the same 15 photographs and 7 more
    QStringList addedPhotoPaths; // "photos/<name>" of the 7, in the order they were added
};

// Makes both libraries below `workFolder` (created when missing). Throws AppError on failure.
DrillLibraries generateLibraries(const QString& workFolder);

// The records of a library folder: plants.sqlite, then every photograph in name order.
QList<FileRecord> libraryRecords(const QString& libraryFolder);

// Writes a well-formed drill at `transactionFolder`, which must not exist yet (its parent must).
void buildDrill(const QString& transactionFolder, const DrillLibraries& libraries);

} // namespace recoverydrill
