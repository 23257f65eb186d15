#pragma once

#include <QList>
#include <QString>

// One library or typeface that the program ships, with its licence.
struct LicenseEntry {
    QString id;           // resource name: :/velmora/licenses/<id>.txt
    QString name;         // as the licence page lists it
    QString licenseName;  // short name of the licence
    QString text;         // the full text, or the fallback
    bool fullText = false;  // false: the text was missing at build time
};

// Every library and typeface the program ships, in the order the licence
// page lists them. Texts come from the resources embedded at build time; a
// missing one gets a short text naming the licence.
QList<LicenseEntry> shippedLicenses();

// The text shown for a library whose licence file was not found at build time.
QString fallbackLicenseText(const QString &name, const QString &licenseName);
