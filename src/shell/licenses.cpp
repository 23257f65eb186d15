/*
 * Turns the static table of shipped libraries and typefaces into LicenseEntry values, reading each
 * licence text from the Qt resource named after the entry's id. An entry whose resource cannot be
 * opened or holds only whitespace gets a generated text instead, with fullText left false.
 */
#include "shell/licenses.h"

#include <QFile>

namespace {
struct Shipped {
    const char *id;
    const char *name;
    const char *licenseName;
};

// The order of this table is the order the licence page lists the entries.
const Shipped shipped[] = {
    {"qt", "Qt", "GNU Lesser General Public License v3"},
    {"dcmtk", "DCMTK", "BSD-3-Clause license"},
    {"sqlite", "SQLite", "public domain dedication"},
    {"openssl", "OpenSSL", "Apache License 2.0"},
    {"qcoro", "QCoro", "MIT License"},
    {"qtkeychain", "QtKeychain", "BSD-2-Clause license"},
    {"ffmpeg", "FFmpeg", "GNU Lesser General Public License v2.1 or later"},
    {"libzip", "libzip", "BSD-3-Clause license"},
    {"openjpeg", "OpenJPEG", "BSD-2-Clause license"},
    {"outfit", "Outfit", "SIL Open Font License 1.1"},
    {"readex-pro", "Readex Pro", "SIL Open Font License 1.1"},
};
}  // namespace

// Example: name "Qt" and licence name "MIT License" yield "Qt is distributed under the MIT
// License." followed by a blank line and the note that the full text was not available.
QString fallbackLicenseText(const QString &name, const QString &licenseName)
{
    return name + QStringLiteral(" is distributed under the ") + licenseName +
           QStringLiteral(".\n\nThe full licence text was not available when this copy of the program was "
                          "built; it is published with the source code of ") +
           name + QStringLiteral(".");
}

QList<LicenseEntry> shippedLicenses()
{
    QList<LicenseEntry> entries;
    for (const Shipped &s : shipped) {
        LicenseEntry entry;
        entry.id = QString::fromLatin1(s.id);
        entry.name = QString::fromLatin1(s.name);
        entry.licenseName = QString::fromLatin1(s.licenseName);
        // For id "qt" this opens ":/velmora/licenses/qt.txt".
        QFile file(QStringLiteral(":/velmora/licenses/") + entry.id + QStringLiteral(".txt"));
        if (file.open(QIODevice::ReadOnly)) {
            entry.text = QString::fromUtf8(file.readAll());
            // A file holding only whitespace counts as missing.
            entry.fullText = !entry.text.trimmed().isEmpty();
        }
        // Also covers a file that failed to open, since fullText starts false.
        if (!entry.fullText) entry.text = fallbackLicenseText(entry.name, entry.licenseName);
        entries.append(entry);
    }
    return entries;
}
