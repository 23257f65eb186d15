/*
 * Supplies the fixed texts of the privacy page as plain strings, apart from any widget. Each
 * function builds its string on every call, so callers may keep or change the result freely. The
 * two online-policy functions both read the build-time base address. The URL function normalises
 * that base before joining it with the path from the header. The label function shows only the
 * base's host, with a generic wording when no host can be parsed.
 */
#include "pages/privacy_page/privacy_policy.h"

#include <QUrl>

#ifndef VELMORA_WEB_BASE_URL
#define VELMORA_WEB_BASE_URL "https://velmora.app"
#endif

namespace PrivacyPolicy {

// A fresh list is returned on each call, and the page shows the sections in the list's order, so
// reordering the entries reorders the page.
QList<Section> sections()
{
    return {
        {QStringLiteral("Information We Collect"),
         QStringLiteral("Velmora works entirely on your device. It needs no user account and no cloud service. "
                        "The DICOM files and images you open or receive stay on your device and are never sent "
                        "to our servers.")},
        {QStringLiteral("PACS Server Connections"),
         QStringLiteral("The connection details of the PACS servers you configure (host, port and AE titles) are "
                        "stored on your device. Images travel directly between your device and the PACS you "
                        "configured (C-FIND, C-GET, C-STORE); no intermediary service takes part.")},
        {QStringLiteral("Local Storage"),
         QStringLiteral("DICOM files, annotations, measurements and your preferences are stored on your device. "
                        "You can clear them from the settings page, and uninstalling the program removes them.")},
        {QStringLiteral("Data Security"),
         QStringLiteral("We take reasonable measures to protect the data stored by the program. DICOM "
                        "connections can use TLS where your PACS supports it. Please keep in mind that no "
                        "method of transmission or storage is entirely secure.")},
        {QStringLiteral("Children's Privacy"),
         QStringLiteral("Velmora is meant for healthcare professionals. It is not directed at children under 13, "
                        "and we do not knowingly collect information from them.")},
        {QStringLiteral("Your Rights"),
         QStringLiteral("You stay in control of your data: you can view, export and delete it at any time. Users "
                        "in the European Economic Area may exercise their rights under the GDPR, and residents "
                        "of California their rights under the CCPA, by contacting us.")},
        {QStringLiteral("Changes to This Policy"),
         QStringLiteral("We may update this policy together with updates of the program. Continuing to use the "
                        "program after an update means that you accept the updated policy.")},
    };
}

QString companyName()
{
    return QStringLiteral("Brannok Software");
}

QString contactAddress()
{
    return QStringLiteral("privacy@velmora.app");
}

QString contactInvitation()
{
    return QStringLiteral("If you have questions about this policy or want to exercise your data rights, write "
                          "to us at:");
}

QString dcmtkAttribution()
{
    return QStringLiteral("This application uses DCMTK — DICOM Toolkit, developed by OFFIS e.V., Oldenburg, "
                          "Germany. DCMTK is released under a BSD-style license.");
}

QString lastUpdated()
{
    return QStringLiteral("This policy was last updated on April 19, 2026.");
}

QString onlinePolicyUrl()
{
    // Trailing slashes are stripped so that joining with the path, which starts with "/", never
    // gives a double slash. A base ending in "//" loses both slashes before the join.
    QString base = QStringLiteral(VELMORA_WEB_BASE_URL);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + onlinePolicyPath;
}

QString onlinePolicyLabel()
{
    // Only the host part of the base is shown to the user. The path and the scheme are dropped.
    const QString host = QUrl(QStringLiteral(VELMORA_WEB_BASE_URL)).host();
    // When the base cannot be parsed into a host, for example a base written without a scheme, the
    // label falls back to a generic wording instead of ending on an empty name.
    return QStringLiteral("Read this policy online at ") + (host.isEmpty() ? QStringLiteral("our web site") : host);
}

}  // namespace PrivacyPolicy
