#pragma once
#include <QMap>
#include <QString>
#include <functional>

// The evidence a standalone-library activation leaves on disk when it stops between two of its
// steps, built on real folders: for recovery tests now, and for the activation's own tests later.
//
// Steps, in the order activation takes them (each a durable fact once done):
//   1 marker written, 2 journal "prepared", 3 Library/ renamed to previous/, 4 journal
//   "previous_saved", 5 candidate/ renamed to Library/, 6 journal "candidate_activated",
//   7 journal "committed".
namespace activation {

constexpr int MarkerWritten = 1;
constexpr int PreparedJournalled = 2;
constexpr int ActiveMovedToPrevious = 3;
constexpr int PreviousSavedJournalled = 4;
constexpr int CandidateMovedToLibrary = 5;
constexpr int CandidateActivatedJournalled = 6;
constexpr int CommittedJournalled = 7;
constexpr int StepCount = 7;

QString stepName(int step);

inline const QString DefaultTransactionName = QStringLiteral("QEL_StandaloneMigration_1700000000000000");

struct Scene {
    QString appDir;      // stands for the executable's folder
    QString library;     // appDir/Library
    QString transaction; // appDir/<transaction name>
    QString candidate;   // transaction/candidate
    QString previous;    // transaction/previous
};

// The paths of a scene in an existing folder.
Scene sceneAt(const QString& appDir, const QString& transactionName = DefaultTransactionName);

// Builds, in an empty `appDir`: an active library and a prepared candidate (two different real
// libraries, made by the storage, with entries and photographs), the transaction folder holding the
// candidate, and bystander files around them (notes, a plain file named like a stage folder, a plain
// file named like a transaction) that recovery must never touch.
Scene makeScene(const QString& appDir, const QString& transactionName = DefaultTransactionName);

// Performs activation steps 1..lastStep on the scene; `afterStep(k)` runs after step k (a crash
// helper ends the process there).
void runSteps(const Scene& scene, int lastStep, const std::function<void(int)>& afterStep = {});

// A scene stopped after `lastStep` (0 leaves the prepared transaction untouched).
Scene makeInterrupted(const QString& appDir, int lastStep);

// Writes the first half of the next journal entry, as a crash in the middle of writing it leaves it.
void writeTornJournal(const Scene& scene, const QString& phase);

} // namespace activation
