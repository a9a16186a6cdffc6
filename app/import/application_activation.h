#pragma once
// Maintenance of the open library's own generation, only on a marked disposable library and only past
// the edition gate: one fingerprint of everything the library holds, a verified copy of it as a
// candidate generation, and the activation of a candidate in its place through the atomic swap with an
// explicit recovery step. While an activation is pending ("X17D_Pending.json" in the application
// transaction root) the library does not open; openWithPendingRecovery() is the way back at startup.
// Checks raise FormatError; the gates and suspension raise StateError. Nothing here deletes anything.
#include "generation/disposable_atomic_swap.h"

#include <QByteArray>
#include <QString>
#include <functional>

class PlantStorage;

// The open library's fingerprint over its rows, photograph mappings and retained photo files.
struct X13LibraryInspection {
    QString fingerprint;
};

// A candidate generation in a marked output, with the fingerprints of its source and of itself.
struct X14ApplicationCandidate {
    QString folder; // <ZQV_X14_ output>/candidate
    QString sourceFingerprint;
    QString candidateFingerprint;
};

// A candidate as approved for activation: its folder, both fingerprints and the import manifest's digest.
struct X17ReconciledCandidate {
    QString folder;
    QString sourceFingerprint;
    QString candidateFingerprint;
    QString manifestDigest;
};

// Inspects the open disposable library inside its operation guard; reads only.
X13LibraryInspection inspectDisposableSyncLibrary(PlantStorage& storage);
// Refuses a candidate output unless it is an empty marked "ZQV_X14_" folder in the system temporary folder.
void _requireOutput(PlantStorage& storage, const QString& output);
// Copies the suspended library, still as inspected, into output/candidate and proves the copy; reopens it.
X14ApplicationCandidate materializeDisposableApplicationCandidate(PlantStorage& storage,
                                                                  const X13LibraryInspection& expectedInspection,
                                                                  const QString& output);
// The candidate with its fingerprint taken anew from the disk (after an import wrote into it).
X14ApplicationCandidate fingerprintDisposableImportedCandidate(PlantStorage& storage,
                                                               const X14ApplicationCandidate& candidate);
// Puts the approved candidate in the library's place through the atomic swap, then recovers explicitly.
R19RecoveryResult activateDisposableApplication(PlantStorage& storage, const QString& candidateFingerprint,
                                                const QString& manifestDigest, const QString& sourceFingerprint,
                                                const X17ReconciledCandidate& reconciled);
// The explicit recovery of a pending activation: proves the binding, finishes or undoes the swap, reopens.
R19RecoveryResult recoverDisposableApplication(PlantStorage& storage, const QString& candidateFingerprint,
                                               const QString& manifestDigest, const QString& sourceFingerprint);

// The activation binding: canonical JSON of the approved digests.
QByteArray activationBinding(const QString& sourceFingerprint, const QString& candidateFingerprint,
                             const QString& manifestDigest);

// Opens the storage; when its disposable library has a pending activation, first runs the explicit
// recovery (past the edition gate) with the digests of the pending binding, which reopens it.
void openWithPendingRecovery(PlantStorage& storage);
