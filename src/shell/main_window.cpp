#include "shell/main_window.h"

#include <QWidget>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Velmora"));
    setMinimumSize(480, 360);
    resize(1280, 800);
    setCentralWidget(new QWidget(this));
}
