#pragma once

// DCMTK's process-wide set-up, done once when the plug-in starts (and by any
// entry point reached without the plug-in host, before its first file): the
// data dictionary must be there (without it every keyword lookup fails), and
// the decoders of every compressed transfer syntax are registered, here and
// nowhere else: DCMTK keeps the first registration of a codec and ignores
// later ones, so a second set elsewhere would decide by the order of calls.

#include <QString>

namespace dcmtk_plugin {

// Safe from any thread; throws PluginError("setup-failed") when DCMTK's data
// dictionary could not be loaded.
void ensureDcmtkReady();

// Collects the errors DCMTK logs on this thread while it lives. DicomImage
// only says that it failed; its decoder's reason ("JPEG 2000 header
// unreadable", "precision exceeds ...") goes to DCMTK's log.
class DcmtkErrorCapture {
public:
    DcmtkErrorCapture();
    ~DcmtkErrorCapture();
    DcmtkErrorCapture(const DcmtkErrorCapture &) = delete;
    DcmtkErrorCapture &operator=(const DcmtkErrorCapture &) = delete;

    // The first error line (the cause; later ones follow from it), or empty.
    QString firstError() const { return _first; }
    void add(const QString &line)
    {
        if (_first.isEmpty()) _first = line;
    }

private:
    DcmtkErrorCapture *_outer;
    QString _first;
};

}  // namespace dcmtk_plugin
