/*
 * Turns the plug-in's readBadgeFacts reply into one BadgeFacts per asked path. listFrom rejects
 * the reply as a whole only when it is not a list or its length differs from the number of paths.
 * Each entry then goes through entryFrom, which records its own problems in the entry instead of
 * throwing.
 */
#include "models/badge_facts_reply.h"

namespace {

BadgeFacts entryFrom(const QVariant &value, const QString &path)
{
    BadgeFacts facts;
    if (value.typeId() != QMetaType::QVariantMap) {
        facts.outcome = BadgeFacts::Outcome::Malformed;
        facts.problem = QStringLiteral("readBadgeFacts reply: an entry is not a map");
        return facts;
    }
    const ReplyReader entry(value.toMap(), QStringLiteral("readBadgeFacts"));
    // A ReplyError thrown while reading the path, the error or either UID makes the whole entry
    // malformed and drops any UID read so far.
    try {
        // Entries are matched to paths by position, so an entry naming a different file marks that
        // position malformed.
        if (entry.text(QStringLiteral("filePath")) != path) {
            facts.outcome = BadgeFacts::Outcome::Malformed;
            facts.problem = QStringLiteral("readBadgeFacts reply: the entry of another file");
            return facts;
        }
        if (entry.has(QStringLiteral("error"))) {
            facts.outcome = BadgeFacts::Outcome::Unreadable;
            facts.problem = entry.text(QStringLiteral("error"));
            return facts;
        }
        facts.sopClassUid = entry.text(QStringLiteral("sopClassUID"));
        facts.sopInstanceUid = entry.text(QStringLiteral("sopInstanceUID"));
    } catch (const ReplyError &e) {
        facts = BadgeFacts{BadgeFacts::Outcome::Malformed, QString::fromUtf8(e.what()), {}, {}, {}, {}};
        return facts;
    }
    // Read in its own try block, so a reference of the wrong kind keeps the UIDs already read and
    // only sets referenceProblem.
    try {
        if (entry.has(QStringLiteral("referencedSOPInstanceUID")))
            facts.referencedSopInstanceUid = entry.text(QStringLiteral("referencedSOPInstanceUID"));
    } catch (const ReplyError &e) {
        facts.referenceProblem = QString::fromUtf8(e.what());
    }
    return facts;
}

}  // namespace

QList<BadgeFacts> BadgeFacts::listFrom(const QVariant &reply, const QStringList &paths)
{
    if (reply.typeId() != QMetaType::QVariantList) throw ReplyError("readBadgeFacts reply: not a list");
    const QVariantList entries = reply.toList();
    if (entries.size() != paths.size())
        throw ReplyError(QStringLiteral("readBadgeFacts reply: %1 entries for %2 files")
                             .arg(entries.size())
                             .arg(paths.size())
                             .toStdString());
    QList<BadgeFacts> out;
    out.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) out << entryFrom(entries.at(i), paths.at(i));
    return out;
}

QList<BadgeFacts> BadgeFacts::allUnreadable(qsizetype count, const QString &message)
{
    // Each entry has the outcome Unreadable and the message as its problem; every other field is
    // empty.
    return QList<BadgeFacts>(count, BadgeFacts{Outcome::Unreadable, message, {}, {}, {}, {}});
}
