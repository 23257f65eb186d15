/*
 * Picks the icon and colours the PACS browser shows for a patient's sex and a series' modality. It
 * also works out an age against the program's clock rather than the system date. Every match
 * upper-cases its input first, so it is case-insensitive, and unrecognised values fall through to
 * a neutral default.
 */
#include "pages/gallery/gallery_formatters.h"

#include "services/clock.h"

namespace GalleryFormat {

QString _calculateAge(const QString &birthDate)
{
    // Today comes from the Clock singleton and is converted to local time before the date is
    // taken, so the age turns over on the local calendar day. The two-argument overload does the
    // counting.
    return _calculateAge(birthDate, Clock::instance().now().toLocalTime().date());
}

Icon _sexIcon(const QString &sex)
{
    // Only "M" and "F" are recognised after upper-casing; an empty or any other value gets the
    // generic person icon.
    const QString upper = sex.toUpper();
    if (upper == QLatin1String("M")) return Icon::Male;
    if (upper == QLatin1String("F")) return Icon::Female;
    return Icon::Person;
}

SexColours sexColours(const QString &sex, QColor primary)
{
    const QString upper = sex.toUpper();
    if (upper == QLatin1String("F")) return {QColor::fromRgba(0xFFE91E63), QColor::fromRgba(0xFFFCE4EC)};
    if (upper == QLatin1String("M")) return {QColor::fromRgba(0xFF2196F3), QColor::fromRgba(0xFFE3F2FD)};
    // For anyone else the icon uses the primary colour, and the circle uses the same colour at 15%
    // opacity.
    QColor circle = primary;
    circle.setAlphaF(0.15);
    return {primary, circle};
}

QColor _modalityColor(const QString &modality)
{
    // Several modalities share one colour; an empty or unlisted modality gets the final fallback
    // colour.
    const QString m = modality.toUpper();
    if (m == QLatin1String("CT")) return QColor::fromRgba(0xFF2196F3);
    if (m == QLatin1String("MR")) return QColor::fromRgba(0xFF9C27B0);
    if (m == QLatin1String("US")) return QColor::fromRgba(0xFF009688);
    if (m == QLatin1String("XA") || m == QLatin1String("XR") || m == QLatin1String("CR") || m == QLatin1String("DX"))
        return QColor::fromRgba(0xFFFF9800);
    if (m == QLatin1String("NM") || m == QLatin1String("PT")) return QColor::fromRgba(0xFF4CAF50);
    if (m == QLatin1String("SC")) return QColor::fromRgba(0xFF9E9E9E);
    if (m == QLatin1String("SR")) return QColor::fromRgba(0xFF795548);
    if (m == QLatin1String("SEG")) return QColor::fromRgba(0xFF3F51B5);
    if (m == QLatin1String("RTSTRUCT") || m == QLatin1String("RTPLAN") || m == QLatin1String("RTDOSE"))
        return QColor::fromRgba(0xFFF44336);
    return QColor::fromRgba(0xFF607D8B);
}

}  // namespace GalleryFormat
