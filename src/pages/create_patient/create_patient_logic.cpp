#include "pages/create_patient/create_patient_logic.h"

#include "plugins/dcmtk_bridge/channel_reply.h"

namespace CreatePatientLogic {

const QList<SexEntry> &sexEntries()
{
    static const QList<SexEntry> entries = {{QStringLiteral("Male"), QStringLiteral("M")},
                                            {QStringLiteral("Female"), QStringLiteral("F")},
                                            {QStringLiteral("Other"), QStringLiteral("O")}};
    return entries;
}

QString sexValueFor(const QString &choice)
{
    return choice.isEmpty() ? QStringLiteral("O") : choice;
}

QString patientIdFor(const QString &typed, qint64 nowMs)
{
    const QString id = typed.trimmed();
    return id.isEmpty() ? QStringLiteral("VL-") + QString::number(nowMs) : id;
}

bool isFailure(const QVariantMap &result)
{
    const QVariant success = result.value(QStringLiteral("success"));
    if (channel_reply::isNone(success)) return false;
    if (channel_reply::isFlag(success)) return !success.toBool();
    if (channel_reply::isWhole(success)) return success.toLongLong() != 1;
    return true;
}

QString errorText(const QVariantMap &result)
{
    const QVariant error = result.value(QStringLiteral("error"));
    if (channel_reply::isNone(error)) return QStringLiteral("Unknown error");
    if (channel_reply::isText(error)) return error.toString();
    // A number or a flag still says something; other kinds have no text form.
    const QString text = error.toString();
    return text.isEmpty() ? channel_reply::kindName(error) : text;
}

QString warningOf(const QVariantMap &result)
{
    return channel_reply::optionalText(result, QStringLiteral("warning")).value_or(QString());
}

}  // namespace CreatePatientLogic
