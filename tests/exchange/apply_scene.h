#pragma once
#include <QString>
#include <QStringList>

// A library and a bundle for the apply's fault and crash tests: `library` (a library root) shares entries
// with the bundle, which changes one of them (approved) and adds two with twenty photographs each.
struct ApplyScene {
    QString library;
    QString bundle;
    QStringList approved;
};

// Builds the scene below `folder`.
ApplyScene buildApplyScene(const QString& folder);
// Copies a library root to `target` (a new folder).
void copyLibrary(const QString& from, const QString& target);
// The clock every run of the scene uses, so two runs write the same rows and file names.
void pinSceneClock();
