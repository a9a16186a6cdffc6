#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;

struct ProcessResult {
    bool finished = false; // false when it could not start, crashed or ran past the time limit
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program to its end with a time limit; a program still running then is killed.
ProcessResult runProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                         const QString& workingDirectory, int timeoutMs = 30000);

// A program left running in the background until the test ends it (or the object goes).
class RunningProcess {
public:
    RunningProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                   const QString& workingDirectory);
    ~RunningProcess();

    // Waits until its standard output holds `line` as a whole line.
    bool waitForLine(const QByteArray& line, int timeoutMs = 30000);
    // Closes its standard input (a guard driver ends on that) and waits for it to exit.
    ProcessResult finishByClosingInput(int timeoutMs = 30000);
    void kill();
    const QByteArray& output() const { return output_; }

private:
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
};

// Exactly the non-empty lines of a process stream.
QList<QByteArray> outputLines(const QByteArray& stream);
