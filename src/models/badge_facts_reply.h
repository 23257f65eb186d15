#pragma once

// What readBadgeFacts answers of each file, read once where the reply
// arrives. One entry of the wrong shape costs only its own file: it is
// kept as malformed, with the reader's message, and the others stand.

#include "models/reply_reader.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

struct BadgeFacts {
    enum class Outcome { Read, Unreadable, Malformed };
    Outcome outcome = Outcome::Read;
    // Unreadable: the plug-in's message; Malformed: what is wrong with the entry.
    QString problem;
    QString sopClassUid;
    QString sopInstanceUid;
    // A presentation state's first referenced image, when its content was read.
    std::optional<QString> referencedSopInstanceUid;
    // The reference came in a wrong kind: the file is still what its class says.
    std::optional<QString> referenceProblem;

    // One entry per path asked, in that order; an entry for another path is
    // malformed. Throws ReplyError when the reply is not a list of one
    // entry a path.
    static QList<BadgeFacts> listFrom(const QVariant &reply, const QStringList &paths);
    // Every path unreadable with the one message: the call itself failed.
    static QList<BadgeFacts> allUnreadable(qsizetype count, const QString &message);
};
