#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "shell/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    dcmtk_plugin::registerPlugin();

    MainWindow window;
    window.show();
    return app.exec();
}
