#pragma once

// The viewer's model: the plain record of everything the page shows, which
// the layout, the painters and every viewer operation read and write.
// Nothing of it is stored; it lives as long as the page.

#include "models/annotation_data.h"
#include "shell/page_model.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

enum class VolumeRenderMode { mip, volume };

class DicomViewerModel : public PageModel {
public:
    std::optional<QImage> currentImage;
    std::optional<QString> dicomInfo;  // info text, or an error or status shown in place of the image
    bool isLoading = false;
    std::optional<QString> currentFilePath;
    qint64 currentFrame = 0;
    qint64 totalFrames = 1;
    std::optional<QString> modality;  // upper case
    QStringList seriesFiles;          // empty for a single file
    qint64 seriesIndex = 0;
    bool isVideo = false;
    std::optional<QString> videoMimeType;
    bool isMonochrome = true;
    bool cineStarted = false;  // never cleared
    double cineFps = 15;
    bool isCinePlaying = false;
    bool wlMode = false;
    double windowCenter = 0;  // used only with customWindow
    double windowWidth = 0;
    bool customWindow = false;  // otherwise 0/0 is sent: the file's own window
    std::optional<QString> wlPresetName;
    bool annotationMode = false;
    quint32 annotationColor = 0xFFF44336;
    double strokeWidth = 3;
    AnnotationTool currentTool = AnnotationTool::select;
    bool isFullscreen = false;
    double pixelSpacingRow = 0;  // mm; 0 unknown
    double pixelSpacingCol = 0;
    bool invert = false;
    qint64 rotationTurns = 0;  // clockwise quarter turns, 0..3
    bool flipHorizontal = false;
    bool flipVertical = false;
    std::optional<QString> sopInstanceUid;  // key of the image's stored marks
    std::optional<QString> studyInstanceUid;
    bool mprMode = false;
    bool mprBuilding = false;
    std::optional<qint64> volumeId;  // freed when the page closes
    qint64 volumeWidth = 0;
    qint64 volumeHeight = 0;
    qint64 volumeDepth = 0;
    double voxelSpacingX = 1;
    double voxelSpacingY = 1;
    double voxelSpacingZ = 1;
    double volumeWindowCenter = 40;
    double volumeWindowWidth = 400;
    qint64 axialSlice = 0;
    qint64 sagittalSlice = 0;
    qint64 coronalSlice = 0;
    std::optional<QImage> axialImage;
    std::optional<QImage> sagittalImage;
    std::optional<QImage> coronalImage;
    qint64 maximizedPanel = -1;  // 0 axial, 1 sagittal, 2 coronal, -1 none
    bool is3dMode = false;
    bool isRendering3d = false;
    double elevation = 20;  // sent as rotationX
    double azimuth = 0;     // sent as rotationY
    double windowCenter3d = 0;
    double windowWidth3d = 0;
    double zoom3d = 1;
    VolumeRenderMode renderMode = VolumeRenderMode::mip;
    QString volumePreset = QStringLiteral("Muscle");
    std::optional<QImage> image3d;
};
