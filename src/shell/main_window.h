#pragma once

#include <QMainWindow>

// The program's one window; pages are shown inside it by the router.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};
