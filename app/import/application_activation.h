#pragma once
// Maintenance of the open library's own generation, only on a marked disposable library and only past
// the edition gate: one fingerprint of everything the library holds, a verified copy of it as a
// candidate generation, and the activation of a candidate in its place through the atomic swap with an
// explicit recovery step. While an activation is pending ("X17D_Pending.json" in the application
// transaction root) the library does not open; openWithPendingRecovery() is the way back at startup.
// Checks raise FormatError; the gates and suspension raise StateError. Nothing here deletes anything.
#include "import/r19_disposable_atomic_swap.h"

#include <QByteArray>
#include <QString>
#include <functional>

class PlantStorage;

struct X13LibraryInspection {
    QString fingerprint;
};

struct X14ApplicationCandidate {
    QString folder; // <ZQV_X14_ output>/candidate
    QString sourceFingerprint;
    QString candidateFingerprint;
};

struct X17ReconciledCandidate {
    QString folder;
    QString sourceFingerprint;
    QString candidateFingerprint;
    QString manifestDigest;
};

X13LibraryInspection inspectDisposableSyncLibrary(PlantStorage& storage);
void _requireOutput(PlantStorage& storage, const QString& output);
X14ApplicationCandidate materializeDisposableApplicationCandidate(PlantStorage& storage,
                                                                  const X13LibraryInspection& expectedInspection,
                                                                  const QString& output);
X14ApplicationCandidate fingerprintDisposableImportedCandidate(PlantStorage& storage,
                                                               const X14ApplicationCandidate& candidate);
R19RecoveryResult activateDisposableApplication(PlantStorage& storage, const QString& candidateFingerprint,
                                                const QString& manifestDigest, const QString& sourceFingerprint,
                                                const X17ReconciledCandidate& reconciled);
R19RecoveryResult recoverDisposableApplication(PlantStorage& storage, const QString& candidateFingerprint,
                                               const QString& manifestDigest, const QString& sourceFingerprint);

// The activation binding: canonical JSON of the approved digests.
QByteArray activationBinding(const QString& sourceFingerprint, const QString& candidateFingerprint,
                             const QString& manifestDigest);

bool _x17dIsDisposableRoot(const QString& root);
// StateError while a disposable library has a pending activation.
void _x17dCheckPending(const QString& root);

// Opens the storage; when its disposable library has a pending activation, first runs the explicit
// recovery (past the edition gate) with the digests of the pending binding, which reopens it.
void openWithPendingRecovery(PlantStorage& storage);
