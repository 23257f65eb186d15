#pragma once

#include <QPointer>

class QWidget;
class Router;

// The key of the application's router: reaches it from anywhere.
class NavigatorKey {
public:
    Router *router() const;
    // The widget that shows the router's pages, when there is one.
    QWidget *currentContext() const;
    void attach(Router *router) { m_router = router; }

private:
    QPointer<Router> m_router;
};

NavigatorKey &appNavigatorKey();

// The back action of every page but the home page: back one page when there
// is one, else to "/".
namespace NavigationExtensions {
void safePop(const QWidget *context);
}
using NavigationExtensions::safePop;
