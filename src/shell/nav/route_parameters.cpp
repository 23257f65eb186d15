/*
 * Reads parameters from a router state: the extra value as a map, one merged view of path, query
 * and extra values, and typed lookups over that view.
 */
#include "shell/nav/route_parameters.h"

QVariantMap RouteStateExtensions::extraMap(const RouterState &state)
{
    // An extra that is not a map, such as a list, is treated as empty.
    if (state.extra.typeId() == QMetaType::QVariantMap) return state.extra.toMap();
    return {};
}

QVariantMap RouteStateExtensions::allParams(const RouterState &state)
{
    // Later inserts overwrite earlier ones, so with id=1 in the path, 2 in the query and 3 in
    // extra, id reads 3.
    QVariantMap all = state.pathParameters;
    for (auto it = state.queryParameters.constBegin(); it != state.queryParameters.constEnd(); ++it)
        all.insert(it.key(), it.value());
    const QVariantMap extra = extraMap(state);
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) all.insert(it.key(), it.value());
    return all;
}

QVariant RouteParameters::getParam(const QString &name) const
{
    // The merged map is rebuilt on every call.
    return RouteStateExtensions::allParams(m_state).value(name);
}

std::optional<QString> RouteParameters::textParam(const QString &name) const
{
    const QVariant value = getParam(name);
    // The type check is strict: a number 5 gives nothing, not "5".
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

std::optional<QStringList> RouteParameters::extraTextList(const QString &name) const
{
    const QVariant value = RouteStateExtensions::extraMap(m_state).value(name);
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    // A QVariantList keeps only its texts, e.g. ["a", 3, "b"] gives ["a", "b"]; an empty list
    // gives an empty list, not nothing.
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList texts;
    for (const QVariant &entry : value.toList())
        if (entry.typeId() == QMetaType::QString) texts.append(entry.toString());
    return texts;
}
