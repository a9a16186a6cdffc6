#pragma once
// Disposable libraries opened through the storage's root override, in a per-test folder that stands in
// for the system temporary folder, and the pieces an activation test builds on them.
#include "import/application_activation.h"
#include "storage/storage.h"

#include <QMap>
#include <QString>
#include <memory>

namespace actfix {

// Creates <temp>/<name> (mode 0700) with the disposable library marker and opens a storage on it
// holding two entries and one photograph each.
std::unique_ptr<PlantStorage> makeDisposableLibrary(const QString& temp,
                                                    const QString& name = QStringLiteral("ZQV_X12_lib"));

// Adds a live entry with one photograph to the candidate generation's database and photos/ directly,
// as an import would; returns its identifier.
QString addToCandidate(const QString& candidate, const QString& latin);

// Every file (with its SHA-256) and every folder below `folder`, links listed as links.
QMap<QString, QString> treeState(const QString& folder);

// A library, its inspection, and a materialised candidate with one extra entry, ready to activate.
struct Prepared {
    QString output;
    X14ApplicationCandidate candidate;
    X17ReconciledCandidate reconciled;
    QString addedId;
};
Prepared prepareActivation(PlantStorage& storage);

inline const QString ManifestDigest =
    QStringLiteral("ab12000000000000000000000000000000000000000000000000000000000000");

} // namespace actfix
