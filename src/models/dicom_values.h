#pragma once

// How DICOM values from a PACS are written as text. Values are shown as
// they come; a value that cannot be read keeps its text or gives none.

#include <QDate>
#include <QString>
#include <QVariantMap>

namespace GalleryFormat {

// A C-FIND value as text; a missing key is empty.
QString textOf(const QVariantMap &row, const QString &key);

// "Unknown" for none; carets become spaces, ends trimmed.
QString _formatPatientName(const QString &name);
// "yyyy-MM-dd" from a DICOM date; a month or day out of range rolls over
// (month 13 of 2023 is January 2024); shorter than 8 gives none, parts that
// are not numbers give the text unchanged.
QString _formatDicomDate(const QString &date);
// "HH:mm" from the first four characters; shorter gives none.
QString _formatDicomTime(const QString &time);
// Whole years from the birth date to today, with "y"; negative for a future
// date; none when the date cannot be read.
QString _calculateAge(const QString &birthDate, QDate today);

}  // namespace GalleryFormat
