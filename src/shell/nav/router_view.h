#pragma once

#include <QPointer>
#include <QStackedWidget>

class Router;

// Shows the router's top page; the pages below stay alive, hidden.
class RouterView : public QStackedWidget {
    Q_OBJECT
public:
    explicit RouterView(Router *router, QWidget *parent = nullptr);

    Router *router() const;

private:
    void sync();

    QPointer<Router> m_router;
};
