#pragma once

// Scripted answers to the plug-in's readBadgeFacts on a FakeChannelHandler:
// one entry a path asked, in that order, made by the test from the path.

#include "support/fake_channel_handler.h"

#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace badge_facts_script {

// `entry` gives every key but "filePath", which comes first.
inline FakeChannelHandler::Answerer by(std::function<QVariantMap(const QString &path)> entry)
{
    return [entry](const QVariantMap &values) {
        QVariantList out;
        for (const QVariant &path : values.value(QStringLiteral("filePaths")).toList()) {
            QVariantMap one = entry(path.toString());
            one.insert(QStringLiteral("filePath"), path.toString());
            out << one;
        }
        return FakeChannelHandler::Response::withValue(out);
    };
}

// Every file read with no class and no UID: nothing to badge.
inline FakeChannelHandler::Answerer nothingToBadge()
{
    return by([](const QString &) {
        return QVariantMap{{QStringLiteral("sopClassUID"), QString()}, {QStringLiteral("sopInstanceUID"), QString()}};
    });
}

}  // namespace badge_facts_script
