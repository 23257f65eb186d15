#pragma once

// The create-patient page's rules without widgets: the sex entries, the
// patient ID to send, and how the plug-in's reply reads.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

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

// A failure is only a `success` that is present and neither true nor 1; a
// reply without it counts as done.
bool isFailure(const QVariantMap &result);
// The reply's `error` as text, "Unknown error" when there is none.
QString errorText(const QVariantMap &result);
// The reply's `warning`, empty when absent; a warning that is not text throws
// (the page reports it as an error).
QString warningOf(const QVariantMap &result);

}  // namespace CreatePatientLogic
