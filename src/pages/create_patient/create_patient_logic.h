#pragma once

// The create-patient page's rules without widgets: the sex entries and the
// patient ID to send.

#include <QList>
#include <QString>

namespace CreatePatientLogic {

struct SexEntry {
    QString label;
    QString value;
};
// "Male", "Female" and "Other" with the DICOM codes they stand for.
const QList<SexEntry> &sexEntries();
// The value a choice writes into the sex controller; an empty choice is "O".
QString sexValueFor(const QString &choice);

// The typed ID trimmed; when that is empty, "VL-" and the time in ms.
QString patientIdFor(const QString &typed, qint64 nowMs);

}  // namespace CreatePatientLogic
