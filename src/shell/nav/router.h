#pragma once

#include "shell/nav/app_route.h"
#include "shell/nav/route_parameters.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

class AppStateNotifier;
class NavigatorKey;
class QWidget;

// The page stack. Each navigation matches its location against the routes
// and builds the route's page; a location that matches none gets the
// fallback page. Pages are owned by the router until a RouterView shows them.
class Router : public QObject {
    Q_OBJECT
public:
    using FallbackBuilder = AppRoute::Builder;

    // The key, when given, reaches this router already while the first page is built.
    Router(QList<AppRoute> routes, FallbackBuilder fallback, QString initialLocation,
           AppStateNotifier *refreshSource, NavigatorKey *key = nullptr, QObject *parent = nullptr);
    ~Router() override;

    const QList<AppRoute> &routes() const { return m_routes; }

    // Replaces the stack with the location's page.
    void go(const QString &location, const QVariant &extra = {});
    void goNamed(const QString &name, const QVariantMap &queryParameters = {}, const QVariant &extra = {});
    // Puts the location's page on top.
    void push(const QString &location, const QVariant &extra = {});
    void pushNamed(const QString &name, const QVariantMap &queryParameters = {}, const QVariant &extra = {});
    // Pushes the named route and completes once its page has left the stack
    // (popped, replaced by go(), or the router gone); at once when nothing
    // was pushed. A page that waits checks that it still exists afterwards.
    QCoro::Task<void> pushNamedAndWait(QString name, QVariantMap queryParameters = {}, QVariant extra = {});

    bool canPop() const { return m_entries.size() > 1; }
    // Removes the top page, unless it is the only one.
    void pop();

    // The location of the top page, percent-encoded.
    QString location() const;
    int depth() const { return int(m_entries.size()); }
    RouterState currentState() const;
    QWidget *currentPage() const;
    QList<QWidget *> pages() const;

    // The location of a named route with query values; empty for an unknown name.
    QString namedLocation(const QString &name, const QVariantMap &queryParameters = {}) const;

    // The widget handed to builders as their context (the view showing the pages).
    void setContext(QWidget *context) { m_context = context; }
    QWidget *context() const { return m_context; }

    // The router that shows the widget: found through its RouterView, else
    // the application's router.
    static Router *of(const QWidget *widget);

Q_SIGNALS:
    // The stack or one of its pages changed.
    void pagesChanged();
    void locationChanged(const QString &location);

private:
    struct Entry {
        RouterState state;
        int routeIndex = -1;
        QPointer<QWidget> page;
    };

    Entry makeEntry(const QString &location, const QVariant &extra);
    void buildPage(Entry &entry);
    void discard(Entry &entry);
    void refresh();
    void announce(const QString &before);
    bool holds(const QString &pageKey) const;

    QList<AppRoute> m_routes;
    FallbackBuilder m_fallback;
    QList<Entry> m_entries;
    QPointer<QWidget> m_context;
    quint64 m_nextKey = 1;
};
