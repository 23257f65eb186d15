#pragma once

// Export and share: the format sheet, the image road (JPEG, PNG, PDF, DICOM,
// ZIP bundle) and the video road. One export at a time; what it reads is
// taken once, when the format is chosen, so cine or a new file during the
// awaits never mixes two images in one file. Every file is owner-only.
//
// The frame and the file come from the model; the marks and whether a video
// plays come from the other areas through the hooks the page gives.

#include "pages/dicom_viewer/kit/drawn_path.h"
#include "pages/dicom_viewer/export/export_logic.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QDateTime>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>

class QThreadPool;

class ViewerExport : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The marks shown over the frame.
        std::function<DrawnPathList()> shownMarks;
        // A video player exists for the open file.
        std::function<bool()> hasVideoPlayer;
    };

    ViewerExport(const ViewerContext &context, Hooks hooks, QObject *parent = nullptr);

    // The share button: the video road for a video, else the image road;
    // nothing while an export runs.
    void _runShare();
    QCoro::Task<void> _exportImage();
    QCoro::Task<void> _exportVideo();
    // Writes the report on a worker.
    QCoro::Task<void> _exportAsPdf(QImage image, QString path, ExportLogic::Snapshot snapshot);
    // True once the bundle is written for a page still shown; otherwise
    // nothing it wrote is left. A failure throws.
    QCoro::Task<bool> _exportAsZipBundle(QImage image, QString zipPath, bool includeAnnotations,
                                         ExportLogic::Snapshot snapshot);
    // What an export reads, taken once when the format is chosen.
    ExportLogic::Snapshot _exportSnapshot() const;
    bool exportRunning() const { return m_exportRunning; }
    // The render, the encodes and the file work run here, not on the global
    // pool: Qt's painting waits on that one from the UI thread.
    static QThreadPool *workers();
    // The open records the MP4 it extracted, so an export reuses only its own.
    void _noteExtractedVideo(const QString &dicomPath, const QString &videoPath);

private:
    QCoro::Task<QVariant> _showExportFormatSheet();
    // Messages go to a page that is still shown.
    bool _pageVisible() const;

    const ViewerContext &m_ctx;
    Hooks m_hooks;
    bool m_exportRunning = false;
    struct ExtractedVideo {
        QString dicomPath;
        QDateTime modified;
        qint64 size = 0;
    };
    QMap<QString, ExtractedVideo> m_extractedVideos;  // by MP4 path
};
