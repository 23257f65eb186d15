/*
 * Holds the create-patient page's rules without widgets: the three sex choices with their codes,
 * "O" for no choice, and a patient ID that falls back to one built from the time.
 */
#include "pages/create_patient/create_patient_logic.h"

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
    // Typed " A12 " gives "A12"; typed "  " with nowMs 12345 gives "VL-12345".
    return id.isEmpty() ? QStringLiteral("VL-") + QString::number(nowMs) : id;
}

}  // namespace CreatePatientLogic
