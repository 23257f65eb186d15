/*
 * Runs dciodvfy from the PATH on one file, with its two output channels merged, and keeps only the
 * lines that start with "Error", trimmed.
 */
#include "support/iod_check.h"

#include <QProcess>
#include <QStandardPaths>

namespace iod_check {

std::optional<QStringList> iodErrors(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dciodvfy"));
    if (tool.isEmpty()) return std::nullopt;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {path});
    // A run that lasts past 30 seconds is killed and reported as one Error line, so a hung
    // validator fails the test instead of counting as not installed.
    if (!p.waitForFinished(30000)) {
        p.kill();
        return QStringList{QStringLiteral("Error - dciodvfy did not finish")};
    }
    QStringList errors;
    for (const QString &line : QString::fromLocal8Bit(p.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Error"))) errors << line.trimmed();
    return errors;
}

}  // namespace iod_check
