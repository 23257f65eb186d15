#include "shell/main_window.h"

#include "shell/nav/router_view.h"

MainWindow::MainWindow(Router *router, QWidget *parent) : QMainWindow(parent)
{
    // The application's title, as the task switcher shows it.
    setWindowTitle(QStringLiteral("velmora"));
    setMinimumSize(480, 360);
    resize(1280, 800);
    m_view = new RouterView(router, this);
    setCentralWidget(m_view);
}
