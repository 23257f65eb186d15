#pragma once

// What the route opens the viewer page with: the single file, or the
// series' files (the route's extra value), and the server they came from.

#include <QString>
#include <QStringList>

#include <optional>

struct DicomViewerRoute {
    std::optional<QString> filePath;      // used only without filePaths
    std::optional<QStringList> filePaths;  // non-empty: series mode
    std::optional<QString> serverId;       // target of the presentation-state upload
};
