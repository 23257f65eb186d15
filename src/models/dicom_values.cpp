/*
 * Turns DICOM values from C-FIND rows into shown text: a row's value as text, a caret-separated
 * name with spaces, an eight-character date as yyyy-MM-dd, a time as HH:mm, and an age in whole
 * years. The date and the age share one reader that takes the year, month and day by position.
 */
#include "models/dicom_values.h"

namespace GalleryFormat {

namespace {
// The date's three parts as numbers; false when one is not a number.
bool dateParts(const QString &date, int &year, int &month, int &day)
{
    bool okYear = false, okMonth = false, okDay = false;
    // Parts are taken by position, so "20230415" gives 2023, 4 and 15; any characters after the
    // eighth are never read.
    year = date.mid(0, 4).toInt(&okYear);
    month = date.mid(4, 2).toInt(&okMonth);
    day = date.mid(6, 2).toInt(&okDay);
    return okYear && okMonth && okDay;
}
}  // namespace

QString textOf(const QVariantMap &row, const QString &key)
{
    const QVariant value = row.value(key);
    // A missing key gives an invalid QVariant, which is null, so it reads as empty text.
    return value.isNull() ? QString() : value.toString();
}

QString _formatPatientName(const QString &name)
{
    if (name.isEmpty()) return QStringLiteral("Unknown");
    QString shown = name;
    shown.replace(QLatin1Char('^'), QLatin1Char(' '));
    return shown.trimmed();
}

QString _formatDicomDate(const QString &date)
{
    if (date.size() < 8) return {};
    int year = 0, month = 0, day = 0;
    if (!dateParts(date, year, month, day)) return date;
    // Counted from the first of January, so out-of-range parts roll over.
    const QDate shown = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    // Year 0 makes an invalid QDate, so "00000101" comes back unchanged; "20230230" rolls from 1
    // February plus 29 days to "2023-03-02".
    if (!shown.isValid()) return date;
    return shown.toString(QStringLiteral("yyyy-MM-dd"));
}

QString _formatDicomTime(const QString &time)
{
    if (time.size() < 4) return {};
    // Only the first four characters are used and are not checked to be digits: "143012.5" gives
    // "14:30".
    return time.mid(0, 2) + QLatin1Char(':') + time.mid(2, 2);
}

QString _calculateAge(const QString &birthDate, QDate today)
{
    if (birthDate.size() < 8) return {};
    int year = 0, month = 0, day = 0;
    if (!dateParts(birthDate, year, month, day)) return {};
    int years = today.year() - year;
    // One year comes off while this year's birthday is still ahead: born "20000615", 2024-06-14
    // gives "23y" and 2024-06-15 gives "24y".
    if (today.month() < month || (today.month() == month && today.day() < day)) --years;
    return QString::number(years) + QLatin1Char('y');
}

}  // namespace GalleryFormat
