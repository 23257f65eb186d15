#include "services/dicom_listing.h"

namespace DicomListing {

std::optional<QString> value(const QString &listing, QStringView key)
{
    // A plain scan: a series reads a listing per file, and a pattern built
    // per call costs more than the listing itself.
    qsizetype at = 0;
    while (at < listing.size()) {
        qsizetype end = listing.indexOf(QLatin1Char('\n'), at);
        if (end < 0) end = listing.size();
        const QStringView line = QStringView(listing).mid(at, end - at);
        if (line.startsWith(key) && line.mid(key.size()).startsWith(QLatin1Char(':'))) {
            const QString found = line.mid(key.size() + 1).trimmed().toString();
            if (found.isEmpty()) return std::nullopt;
            return found;
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace DicomListing
