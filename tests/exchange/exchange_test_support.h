#pragma once
#include "core/json.h"
#include "storage/storage.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <ostream>

// Everything a library holds, as text: every row of every table (audit rows included) and the SHA-256 of
// every file below the library root except backups/. Two equal states are the same library.
struct LibraryState {
    QStringList rows;
    QMap<QString, QString> files;
    bool operator==(const LibraryState& other) const = default;
};
LibraryState libraryState(PlantStorage& storage);

// Photograph records whose file is missing from photos/ (must always be empty).
QStringList recordsWithoutFiles(PlantStorage& storage);

// Counts audit rows with `event` (and `plantId` when given).
int auditCount(PlantStorage& storage, const QString& event, const QString& plantId = QString());

// One entry of a hand-made archive.
struct CraftedEntry {
    CraftedEntry(QByteArray n, QByteArray d, bool z = false, std::optional<quint32> mode = std::nullopt, bool e = false)
        : name(std::move(n)), data(std::move(d)), deflate(z), unixMode(mode), encrypt(e)
    {
    }
    QByteArray name;
    QByteArray data;
    bool deflate = false;
    std::optional<quint32> unixMode; // e.g. 0120777 for a symbolic link
    bool encrypt = false;
};
// Writes `entries` with libzip, in order.
void writeZip(const QString& path, const QList<CraftedEntry>& entries);

// A stored archive written byte by byte, for directories libzip would never write: each central
// directory record names an entry of `locals` by position and may carry another name than its local header.
struct RawLocal {
    QByteArray name;
    QByteArray data;
};
struct RawCentral {
    QByteArray name;
    int local = 0;
};
void writeRawZip(const QString& path, const QList<RawLocal>& locals, const QList<RawCentral>& centrals);

// A schema 1 manifest for the given records.
Json manifestJson(const QList<Plant>& plants, const QList<Json>& photos, int schema = 1);
Json photoJson(const QString& id, const QString& plantId, const QString& fileName,
               const QString& category = QStringLiteral("whole"), qint64 updatedAt = 1000);
Plant bundlePlant(const QString& id, const QString& latin, bool deleted = false);

// Replaces every occurrence of `from` with `to` (same length) in the file.
void patchFile(const QString& path, const QByteArray& from, const QByteArray& to);

// The sync service's test seams: the photographs' total one exported package may hold (so a small
// library stands for one over 300 MB), and the free bytes its room check sees. Both reset on destruction.
struct SyncServiceTestAccess {
    explicit SyncServiceTestAccess(qint64 exportPhotoLimit = -1, std::function<qint64(const QString&)> room = {});
    ~SyncServiceTestAccess();
    SyncServiceTestAccess(const SyncServiceTestAccess&) = delete;
    SyncServiceTestAccess& operator=(const SyncServiceTestAccess&) = delete;
};

// Readable GoogleTest failure output for Qt text and library states.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const LibraryState& state, std::ostream* out)
{
    for (const QString& row : state.rows)
        *out << "\n  " << row.left(160).toStdString();
    for (auto it = state.files.constBegin(); it != state.files.constEnd(); ++it)
        *out << "\n  " << it.key().toStdString();
}
