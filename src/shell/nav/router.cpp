/*
 * Keeps the navigation stack as a list of entries, each holding a state parsed from its location,
 * the index of the matched route and a guarded page widget. go and push add an entry, build its
 * page and announce it; go and pop discard the old pages. Every change emits pagesChanged, which a
 * RouterView follows, while locationChanged fires only when the top location differs.
 * Notifications from the refresh source rebuild the pages of routes marked rebuildOnRefresh, and
 * pushNamedAndWait turns a page's departure into something a caller can await.
 */
#include "shell/nav/router.h"

#include "shell/nav/navigator.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/route_location.h"
#include "shell/nav/router_view.h"
#include "shell/result_relay.h"

#include <QCoro/QCoroSignal>
#include <memory>

#include <QDebug>
#include <QWidget>

Router::Router(QList<AppRoute> routes, FallbackBuilder fallback, QString initialLocation,
               AppStateNotifier *refreshSource, NavigatorKey *key, QObject *parent)
    : QObject(parent), m_routes(std::move(routes)), m_fallback(std::move(fallback))
{
    // Attached before the first page is built, so that builder can already reach the router
    // through the key.
    if (key) key->attach(this);
    if (refreshSource) connect(refreshSource, &AppStateNotifier::changed, this, &Router::refresh);
    // No view has called setContext yet, so the first page's builder receives a null context.
    m_entries.append(makeEntry(initialLocation, {}));
    buildPage(m_entries.last());
}

Router::~Router()
{
    // Pages already deleted are null in their QPointer, so only living pages are deleted here.
    for (Entry &entry : m_entries) delete entry.page.data();
}

Router::Entry Router::makeEntry(const QString &location, const QVariant &extra)
{
    const ParsedLocation parsed = parseLocation(location);
    QStringList paths;
    for (const AppRoute &route : m_routes) paths.append(route.path);

    Entry entry;
    entry.routeIndex = matchRoutePath(paths, parsed.path);
    entry.state.path = parsed.path;
    entry.state.queryParameters = parsed.queryParameters;
    // The location is rebuilt from the parsed parts: "gallery/?b=2&a=1#x" becomes
    // "/gallery?a=1&b=2".
    entry.state.location = buildLocation(parsed.path, parsed.queryParameters);
    entry.state.extra = extra;
    // The counter only grows, so each new entry gets a key unique within this router; a rebuild in
    // refresh keeps the entry's key.
    entry.state.pageKey = QStringLiteral("page-%1").arg(m_nextKey++);
    if (entry.routeIndex >= 0) entry.state.name = m_routes.at(entry.routeIndex).name;
    return entry;
}

void Router::buildPage(Entry &entry)
{
    QWidget *page = nullptr;
    if (entry.routeIndex >= 0) {
        // Route pages and fallback pages both take the page key as their object name.
        page = m_routes.at(entry.routeIndex).build(m_context, entry.state);
    } else if (m_fallback) {
        page = m_fallback(m_context, RouteParameters(entry.state));
        if (page) page->setObjectName(entry.state.pageKey);
    }
    // The page may stay null when nothing matched and there is no fallback, or when a builder
    // returns null; pages() leaves such entries out.
    entry.page = page;
}

void Router::discard(Entry &entry)
{
    // Later: the page may be the one whose handler asked to leave.
    if (entry.page) {
        entry.page->hide();
        entry.page->deleteLater();
    }
    entry.page.clear();
}

void Router::go(const QString &location, const QVariant &extra)
{
    // Taken first so that announce can tell whether the top location changed.
    const QString before = this->location();
    Entry entry = makeEntry(location, extra);
    // Every old page is discarded, even when the new location equals the current one.
    for (Entry &old : m_entries) discard(old);
    m_entries.clear();
    m_entries.append(entry);
    buildPage(m_entries.last());
    announce(before);
}

void Router::push(const QString &location, const QVariant &extra)
{
    const QString before = this->location();
    m_entries.append(makeEntry(location, extra));
    buildPage(m_entries.last());
    announce(before);
}

void Router::goNamed(const QString &name, const QVariantMap &queryParameters, const QVariant &extra)
{
    const QString location = namedLocation(name, queryParameters);
    // An unknown name leaves the stack unchanged and only logs a warning.
    if (location.isEmpty()) {
        qWarning().noquote() << "router: no route named" << name;
        return;
    }
    go(location, extra);
}

void Router::pushNamed(const QString &name, const QVariantMap &queryParameters, const QVariant &extra)
{
    const QString location = namedLocation(name, queryParameters);
    if (location.isEmpty()) {
        qWarning().noquote() << "router: no route named" << name;
        return;
    }
    push(location, extra);
}

QCoro::Task<void> Router::pushNamedAndWait(QString name, QVariantMap queryParameters, QVariant extra)
{
    const int before = depth();
    pushNamed(name, queryParameters, extra);
    // Depth is unchanged when pushNamed did nothing (unknown name), so the wait ends at once.
    if (depth() <= before) co_return;
    // The key tells this page apart from later pushes, which do not end the wait.
    const QString key = m_entries.last().state.pageKey;
    // The relay lives in this frame, so a router deleted meanwhile still ends the wait.
    ResultRelay relay;
    // Shared, so ready is emitted once even when both pagesChanged and destroyed arrive.
    auto done = std::make_shared<bool>(false);
    auto finish = [&relay, done] {
        if (*done) return;
        *done = true;
        Q_EMIT relay.ready({});
    };
    // The relay is the context object, so both connections end with this coroutine frame. A
    // refresh keeps the key, so a rebuild does not end the wait; only losing the key does.
    connect(this, &Router::pagesChanged, &relay, [this, key, finish] {
        if (!holds(key)) finish();
    });
    connect(this, &QObject::destroyed, &relay, finish);
    co_await qCoro(&relay, &ResultRelay::ready);
}

bool Router::holds(const QString &pageKey) const
{
    for (const Entry &entry : m_entries)
        if (entry.state.pageKey == pageKey) return true;
    return false;
}

void Router::pop()
{
    if (!canPop()) return;
    const QString before = location();
    // The entry is removed first, then its page is discarded.
    Entry top = m_entries.takeLast();
    discard(top);
    announce(before);
}

QString Router::location() const
{
    return m_entries.isEmpty() ? QString() : m_entries.last().state.location;
}

RouterState Router::currentState() const
{
    return m_entries.isEmpty() ? RouterState{} : m_entries.last().state;
}

QWidget *Router::currentPage() const
{
    return m_entries.isEmpty() ? nullptr : m_entries.last().page.data();
}

QList<QWidget *> Router::pages() const
{
    QList<QWidget *> list;
    // Null pages are skipped, so the view never receives a null widget.
    for (const Entry &entry : m_entries)
        if (entry.page) list.append(entry.page.data());
    return list;
}

QString Router::namedLocation(const QString &name, const QVariantMap &queryParameters) const
{
    for (const AppRoute &route : m_routes)
        if (route.name == name) return buildLocation(route.path, queryParameters);
    return {};
}

void Router::refresh()
{
    bool rebuilt = false;
    for (Entry &entry : m_entries) {
        // Only matched entries of flagged routes are rebuilt; fallback pages are never rebuilt.
        // State and page key stay the same.
        if (entry.routeIndex < 0 || !m_routes.at(entry.routeIndex).rebuildOnRefresh) continue;
        discard(entry);
        buildPage(entry);
        rebuilt = true;
    }
    // No signal is sent when nothing was rebuilt.
    if (rebuilt) Q_EMIT pagesChanged();
}

void Router::announce(const QString &before)
{
    // pagesChanged is always sent, even when the location stays the same, e.g. a push of the
    // current location.
    Q_EMIT pagesChanged();
    if (location() != before) Q_EMIT locationChanged(location());
}

Router *Router::of(const QWidget *widget)
{
    // The nearest RouterView among the ancestors decides, so pages inside a nested view reach that
    // view's router before the global one.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto view = qobject_cast<const RouterView *>(w)) return view->router();
    return appNavigatorKey().router();
}
