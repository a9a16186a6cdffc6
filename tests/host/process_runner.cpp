/*
 * Runs child programs for the tests through QProcess, either as one blocking run to the end or as
 * a background program a test can wait on and then finish. Both ways close the child's standard
 * input as the signal to end and kill a child that outlasts its time limit. The outcome comes back
 * as a ProcessResult, whose defaults stand for failure.
 */
#include "process_runner.h"

#include <QDeadlineTimer>
#include <QProcess>

ProcessResult runProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                         const QString& workingDirectory, int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start();
    ProcessResult result;
    // The defaults (not finished, code -1, empty streams) are the failure answer, so callers look
    // at finished before trusting the rest.
    if (!process.waitForStarted(timeoutMs))
        return result;
    // A child that reads its input now sees the end of it instead of waiting until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // kill() does not wait, so this gives the child time to go before the QProcess is
        // destroyed.
        process.waitForFinished(5000);
        return result;
    }
    // After a crash finished is false, yet both streams are still filled in below.
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

RunningProcess::RunningProcess(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment, const QString& workingDirectory)
    : process_(std::make_unique<QProcess>())
{
    process_->setProgram(program);
    process_->setArguments(arguments);
    process_->setProcessEnvironment(environment);
    process_->setWorkingDirectory(workingDirectory);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start();
    process_->waitForStarted(30000);
}

RunningProcess::~RunningProcess()
{
    kill();
}

bool RunningProcess::waitForLine(const QByteArray& line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The whole buffer is searched again each pass, so a line read during an earlier wait is found
    // at once.
    while (!outputLines(output_).contains(line)) {
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // At least 1 ms, since the remaining time can reach 0 after the check above.
        if (process_->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            output_ += process_->readAllStandardOutput();
    }
    return true;
}

ProcessResult RunningProcess::finishByClosingInput(int timeoutMs)
{
    ProcessResult result;
    process_->closeWriteChannel();
    if (!process_->waitForFinished(timeoutMs)) {
        kill();
        return result;
    }
    result.finished = process_->exitStatus() == QProcess::NormalExit;
    result.exitCode = process_->exitCode();
    // Added to what waitForLine already took, so the result holds the stream from its start.
    output_ += process_->readAllStandardOutput();
    result.standardOutput = output_;
    result.standardError = process_->readAllStandardError();
    return result;
}

void RunningProcess::kill()
{
    // Makes a second call harmless, such as the destructor's after the program has finished.
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

QList<QByteArray> outputLines(const QByteArray& stream)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : stream.split('\n')) {
        // Also drops the "\r" of Windows line ends, so "ready\r\n" matches "ready".
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}
