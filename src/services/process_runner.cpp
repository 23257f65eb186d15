/*
 * Runs a program through QProcess inside a coroutine and reduces its outcome to a ProcessResult.
 * instance() hands out that runner unless a test has installed another one through
 * setInstanceForTesting.
 */
#include "services/process_runner.h"

#include <QCoro/QCoroProcess>
#include <QProcess>

namespace {
class QProcessRunner : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.start();
        ProcessResult result;
        // Waits up to 10 seconds for the start. On failure, started stays false and errorOutput
        // carries QProcess's reason.
        const bool started = co_await qCoro(process).waitForStarted(10000);
        if (!started) {
            result.errorOutput = process.errorString();
            co_return result;
        }
        result.started = true;
        // Allows 30 seconds to finish. After that the process is killed and given one blocking
        // second to exit, and the result keeps started true with exitCode -1.
        const bool finished = co_await qCoro(process).waitForFinished(30000);
        if (!finished) {
            process.kill();
            process.waitForFinished(1000);
            result.errorOutput = QStringLiteral("timed out");
            co_return result;
        }
        // A crash reports -1 rather than whatever exitCode holds after an abnormal exit.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.errorOutput = QString::fromUtf8(process.readAllStandardError()).trimmed();
        co_return result;
    }
};

ProcessRunner *g_override = nullptr;
}  // namespace

ProcessRunner &ProcessRunner::instance()
{
    static QProcessRunner real;
    return g_override ? *g_override : real;
}

void ProcessRunner::setInstanceForTesting(ProcessRunner *runner) { g_override = runner; }
