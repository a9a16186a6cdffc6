#pragma once
// A copy of the program refused by the installation lock asks the copy that holds it to bring its window
// forward, so the user sees the program they already have instead of a box alone. The running copy listens
// on a local socket (a named pipe on Windows) named after its installation folder, for its own user only.
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

// The socket name for the installation in `executableDirectory` (a short digest of the folder, so copies in
// other folders never meet).
QString runningCopyServerName(const QString& executableDirectory);

// Held by the running copy for its whole run; `bringForward` runs on the UI thread for each request.
class RunningCopyListener : public QObject {
public:
    RunningCopyListener(const QString& name, std::function<void()> bringForward, QObject* parent = nullptr);
    bool listening() const;

private:
    QLocalServer* server_;
    std::function<void()> bringForward_;
};

// Asks the copy listening under `name` to bring its window forward and waits up to `timeoutMs` for its
// answer. False when no copy answered (none listens, or it is too busy); the caller goes on either way.
bool askRunningCopyToRaise(const QString& name, int timeoutMs = 2000);
