#pragma once
#include <QString>
#include <QTemporaryDir>
#include <functional>

// A copy of the built program laid out as it is installed (the host, the module in data/) in a
// temporary folder, so a test can start the real thing with a library of its own beside it.
class ProgramCopy {
public:
    ProgramCopy(const QString& hostPath, const QString& modulePath);
    QString folder() const { return dir_.path(); }
    QString library() const { return dir_.path() + QStringLiteral("/Library"); }

    // Starts the program offscreen and runs it until `done` holds or `limitMs` pass, then stops it.
    // Returns the time taken until `done` held, or -1; `stillRunning` tells whether the program was
    // still up at the end (it never exits on its own, also not on the blocked screen).
    qint64 run(const std::function<bool()>& done, int limitMs, bool& stillRunning);

private:
    QTemporaryDir dir_;
};
