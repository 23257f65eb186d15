#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "services/shared_inbox.h"
#include "services/windows_handoff.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDebug>
#include <QTimer>

#include <memory>

namespace {

std::unique_ptr<MainWindow> g_window;

// Start-up in its fixed order; a start that only hands a batch to the running
// instance ends before any database, setting or page is touched.
QCoro::Task<void> startUp(QStringList arguments)
{
    co_await WindowsHandoff::registerProtocol();
    SharedInbox::adoptLaunchArgs(arguments);
    // Awaited into a local: GCC 12 mishandles co_await inside a condition.
    const bool forwarded = co_await WindowsHandoff::forwardToRunningInstance(arguments);
    if (forwarded) {
        qDebug().noquote() << QStringLiteral("sent batch %1 to the running instance")
                                  .arg(WindowsHandoff::batchFromLaunchArgs(arguments).value_or(QString()));
        QCoreApplication::exit(0);
        co_return;
    }

    dcmtk_plugin::registerPlugin();

    g_window = std::make_unique<MainWindow>();
    g_window->show();
    SharedInbox::init();  // not awaited: binds the listener, then opens the launch batch
}

}  // namespace

int main(int argc, char *argv[])
{
    // Taken before the toolkit removes the options it reads for itself.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    QTimer::singleShot(0, [arguments] { startUp(arguments); });
    const int code = app.exec();
    g_window.reset();
    return code;
}
