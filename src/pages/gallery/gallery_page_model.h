#pragma once

#include "shell/page_model.h"

#include <QString>
#include <QStringList>

#include <optional>

// The gallery page's model. Apart from the mode, its fields serve the
// local-files source: the files found under "DICOM Downloads", whether that
// scan runs, and its error.
class GalleryPageModel : public PageModel {
public:
    QString mode = QStringLiteral("local");
    QStringList localFiles;
    bool isLoading = false;
    std::optional<QString> error;
};
