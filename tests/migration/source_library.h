#pragma once
#include <QString>
#include <QStringList>

// Standalone libraries as another copy of the application leaves them, built on real folders for the
// preparation and activation tests: a database made by the storage, photographs with chosen times,
// and the side files (instructor marks, audit reports, research files) a library carries.
namespace sourcelib {

struct PhotoSpec {
    QString plant;    // Latin name of the entry it belongs to
    QString category; // "whole", "leaf", ...
    QString fileName;
    qint64 updatedAt = 0;
};

struct Spec {
    QStringList plants = {QStringLiteral("Acer rubrum"), QStringLiteral("Ilex opaca")};
    QList<PhotoSpec> photos = {
        {QStringLiteral("Acer rubrum"), QStringLiteral("whole"), QStringLiteral("acer_whole_1.png"), 1000},
        {QStringLiteral("Acer rubrum"), QStringLiteral("whole"), QStringLiteral("acer_whole_2.png"), 3000},
        {QStringLiteral("Acer rubrum"), QStringLiteral("whole"), QStringLiteral("acer_whole_3.png"), 2000},
        {QStringLiteral("Acer rubrum"), QStringLiteral("leaf"), QStringLiteral("acer_leaf_1.jpg"), 500},
        {QStringLiteral("Ilex opaca"), QStringLiteral("whole"), QStringLiteral("ilex_whole_1.webp"), 700},
    };
    bool deletedEntry = true; // one more entry, tombstoned
    bool marks = true;        // instructor-marks.json with two marks
    bool auditReports = true; // library_audits/ with a report whose photos carry Windows paths
    bool extraFiles = true;   // research files and notes in nested folders, one of them empty
};

// Builds the library in `root` (created). Returns nothing; every failure is a test failure.
void build(const QString& root, const Spec& spec = Spec());

// The ids of the photographs by file name, and helpers to shape the database afterwards.
QString photoId(const QString& root, const QString& fileName);
void exec(const QString& root, const char* sql);
void setUserVersion(const QString& root, int version);
// Drops the credit and source columns, as a library from before they existed has it.
void makeLegacyPhotos(const QString& root);
void addPresentation(const QString& root, const QString& fileName, qint64 order, bool primary, qint64 updatedAt);

// photo_presentation rows by file name: "order/primary/updated_at".
QMap<QString, QString> presentation(const QString& root);

} // namespace sourcelib

namespace sourcelib {

// An application folder with an active library (two entries), a standalone source under usb/, and a
// transaction whose candidate was made from the source by prepare, ready for activation.
struct PreparedScene {
    QString appDir, library, source, transaction, candidate;
};
PreparedScene sceneAt(const QString& appDir);
PreparedScene makePrepared(const QString& appDir);

} // namespace sourcelib
