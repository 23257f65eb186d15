#pragma once

// Reads the plug-in's reply maps key by key, with the one check of each
// kind the typed replies share. A key that is absent or null is
// missing; one of another kind is a fault of the plug-in. Either throws a
// ReplyError whose text names the reply and the key:
// `Frame reply: "width" is missing`.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

class ReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ReplyReader {
public:
    // `what` heads the messages: "Frame" gives `Frame reply: ...`.
    ReplyReader(QVariantMap reply, QString what);

    // Present and not null.
    bool has(const QString &key) const;

    // Integers of any width; a fraction is not whole.
    qint64 whole(const QString &key) const;
    std::optional<qint64> optionalWhole(const QString &key) const;
    // Whole or fractional.
    double number(const QString &key) const;
    QByteArray bytes(const QString &key) const;
    std::optional<QByteArray> optionalBytes(const QString &key) const;
    QString text(const QString &key) const;
    std::optional<bool> optionalFlag(const QString &key) const;

    // For a rule of the caller's own, in the same wording: `problem` is
    // e.g. "is not above 0".
    [[noreturn]] void fail(const QString &key, const char *problem) const;

private:
    // Null when the key is absent or null.
    const QVariant *find(const QString &key) const;
    const QVariant &required(const QString &key) const;

    QVariantMap m_reply;
    QString m_what;
};
