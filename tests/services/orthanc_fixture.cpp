// Starts or stops the Orthanc that the CTest fixture "orthanc" shares
// between tests: "orthanc_fixture start STATE_FILE" leaves a running Orthanc
// described by STATE_FILE; "orthanc_fixture stop STATE_FILE" ends it by its
// process id. A start first ends an instance left over by an aborted run.

#include "support/orthanc_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 3 || (args[1] != QLatin1String("start") && args[1] != QLatin1String("stop"))) {
        err << "usage: orthanc_fixture start|stop STATE_FILE\n";
        return 2;
    }
    const QString stateFile = args[2];
    OrthancHarness::stopFromState(stateFile);
    if (args[1] == QLatin1String("stop")) return 0;

    QDir().mkpath(QFileInfo(stateFile).absolutePath());
    OrthancHarness orthanc;
    if (!orthanc.startDetached()) {
        err << "orthanc_fixture: " << orthanc.errorString() << "\n";
        return 1;
    }
    if (!orthanc.writeState(stateFile)) {
        err << "orthanc_fixture: cannot write " << stateFile << "\n";
        OrthancHarness::stopFromState(stateFile);
        return 1;
    }
    QTextStream(stdout) << "orthanc_fixture: Orthanc " << orthanc.pid() << " on HTTP "
                        << orthanc.httpPort() << ", DICOM " << orthanc.dicomPort() << "\n";
    return 0;
}
