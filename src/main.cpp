#include "app/my_app.h"
#include "app/start_up.h"
#include "pages/home_page/home_page_widget.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "shell/app_update_prompt.h"
#include "services/shared_inbox.h"
#include "services/windows_handoff.h"
#include "shell/app_fonts.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDebug>
#include <QStyleFactory>
#include <QTimer>

#include <memory>

namespace {

std::unique_ptr<MyAppState> g_appState;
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

    // The annotation store opens its database on first use; the plug-in
    // answers every DICOM call from here on.
    dcmtk_plugin::registerPlugin();
    AppFonts::load();

    // A store that cannot be read starts empty; the program still opens.
    co_await loadStoredSettings();

    // Each home page looks for a newer version after its first frame.
    HomePageWidget::setUpdateCheck([](QWidget *page) { AppUpdatePrompt::check(page); });

    g_appState = std::make_unique<MyAppState>();
    g_window = std::make_unique<MainWindow>(g_appState->router());
    g_window->show();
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
    // One style on every platform, so the theme's palette reads the same.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QTimer::singleShot(0, [arguments] { startUp(arguments); });
    const int code = app.exec();
    g_window.reset();
    g_appState.reset();
    return code;
}
