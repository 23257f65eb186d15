#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The router's state for one navigation.
struct RouterState {
    QString location;  // as reported: path and percent-encoded query
    QString path;
    QString name;      // the matched route's name; empty for an unknown location
    QVariantMap pathParameters;
    QVariantMap queryParameters;
    QVariant extra;    // a map of names to values, or nothing
    QString pageKey;
};

// Read-only views of a router state.
namespace RouteStateExtensions {
// The extra value as a map; empty when the navigation has none (or not a map).
QVariantMap extraMap(const RouterState &state);
// Path, then query, then extra values; a later source wins on equal names.
QVariantMap allParams(const RouterState &state);
}

class RouteParameters {
public:
    RouteParameters() = default;
    explicit RouteParameters(RouterState state) : m_state(std::move(state)) {}

    const RouterState &state() const { return m_state; }

    // The value of the name, unchanged whatever its kind; a null QVariant
    // when absent.
    QVariant getParam(const QString &name) const;
    // The value when it is a text; nothing otherwise.
    std::optional<QString> textParam(const QString &name) const;
    // An extra entry that is a list, as texts; nothing when absent or not a
    // list. Entries that are not texts are left out.
    std::optional<QStringList> extraTextList(const QString &name) const;

private:
    RouterState m_state;
};
