#pragma once

// Runs an external program (no shell, no extra environment) and reports how
// it ended. The real runner uses QProcess; tests install a recording double.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

struct ProcessResult {
    bool started = false;
    int exitCode = -1;
    QString errorOutput;  // the run's standard error, or why it could not start
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments) = 0;

    // The process-wide runner; tests may replace it (nullptr restores the real one).
    static ProcessRunner &instance();
    static void setInstanceForTesting(ProcessRunner *runner);
};
