#pragma once
// Small real generations and swap sandboxes for the generation tests and their crash helper, built in
// a per-test folder that stands in for the system temporary folder.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace genfix {

// A QTemporaryDir (mode 0700) that stands in for the system temporary folder while it lives.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    QString path() const;

private:
    QTemporaryDir dir_;
};

// Writes a generation into `folder` (created): plants.sqlite at schema 3 with one photo row per name
// in `photos`, the photo files (content depends on `flavour`) and the disposable library marker.
void writeGeneration(const QString& folder, const QString& flavour,
                     const QStringList& photos = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});

void writeFile(const QString& path, const QByteArray& bytes);
// Rewrites the file in place with `bytes` (same length) and puts its modification time back, so only
// its change time tells that it was written.
void rewriteKeepingTimes(const QString& path, const QByteArray& bytes);

struct SwapScene {
    QString temp;
    QString library;     // temp/ZQV_X12_lib (the baseline)
    QString transaction; // temp/StepR19_X17D_ZQV_X12_lib with its marker and candidate/
    QString candidate;
    QString r19() const { return transaction + QStringLiteral("/R19_Transaction"); }
};

// The paths of a scene in `temp`; makeSwapScene also lays it down.
SwapScene swapSceneAt(const QString& temp);
SwapScene makeSwapScene(const QString& temp);

} // namespace genfix
