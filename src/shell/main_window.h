#pragma once

#include <QMainWindow>

class Router;
class RouterView;

// The program's one window; it shows the router's current page.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Router *router, QWidget *parent = nullptr);

    RouterView *routerView() const { return m_view; }

private:
    RouterView *m_view = nullptr;
};
