#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "shell/app_fonts.h"
#include "shell/app_theme.h"
#include "shell/main_window.h"
#include "shell/my_app.h"
#include "shell/nav/app_state_notifier.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // One style on every platform, so the theme's palette reads the same.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    AppFonts::load();

    dcmtk_plugin::registerPlugin();

    // The stores answer at once; nothing else runs yet.
    syncWait(AppTheme::initialize());
    syncWait(AppStateNotifier::instance()->loadPrivacyAcceptance());

    MyAppState appState;
    MainWindow window(appState.router());
    window.show();
    return app.exec();
}
