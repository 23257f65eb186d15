#pragma once

// The frames of the image on screen: requests at the active window (only
// the newest request of the file shown counts), the frame cache and its
// preloads, the files series cine reads ahead, the fall-back search for a
// file of the series that renders, the frame and series thumbnails, and
// the 2D bottom bar that shows them. The page opens files; this area fills
// them with frames.

#include "models/frame_reply.h"
#include "pages/dicom_viewer/image/frame_cache.h"
#include "pages/dicom_viewer/image/frame_navigator.h"
#include "pages/dicom_viewer/image/frame_pixmaps.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

class ImageController : public QObject {
    Q_OBJECT
public:
    explicit ImageController(const ViewerContext &context, QObject *parent = nullptr);
    ~ImageController() override;

    // threw: the request itself failed, which ends an open as an error.
    enum class FrameOutcome { shown, failed, threw, dropped };

    // A frame reply read, and its bytes made a picture in the form it is
    // painted in, on a worker: the UI thread only puts it on screen.
    struct PreparedFrame {
        FrameReply reply;  // its facts; the bytes are dropped once converted
        QImage image;      // null when the reply failed or made no picture
        std::optional<QString> conversionError;  // why the bytes made no picture
        std::pair<double, double> window;        // the window it was asked at
        bool shows() const { return !reply.failed() && !image.isNull(); }
    };

    // Whether the frame is on screen.
    QCoro::Task<bool> _loadFrame(QString path, qint64 frameIndex);
    QCoro::Task<FrameOutcome> _showFrame(QString path, qint64 frameIndex);
    QCoro::Task<void> _loadFrameCached(QString path, qint64 frameIndex);
    QCoro::Task<void> _preloadFrame(QString path, qint64 frameIndex);
    QCoro::Task<std::optional<qint64>> _findRenderableInstanceIndex(qint64 direction, qint64 fromIndex);
    void _loadThumbnails(QString path, qint64 frameCount);
    void _loadSeriesThumbnails();
    // Empties the frame cache; stores made before are dropped when they land.
    void _clearFrameCache();
    // The window sent with a frame request: the model's when set, else 0/0.
    std::pair<double, double> _requestWindow() const;
    // The file's info text.
    QCoro::Task<QString> _fileInfo(QString path);
    // Series cine reads the next files ahead: frame 0 of each, made ready on a worker.
    void _prefetchSeriesAfter(qint64 index);
    // Frame 0 of a series file at the present window: what was read ahead,
    // or read now. Empty when the page went, wanted() stopped holding, or
    // the request itself failed.
    QCoro::Task<std::optional<PreparedFrame>> _preparedFile(QString path, std::function<bool()> wanted);
    // The reply read and its picture made on the frame workers; throws
    // ReplyError for a malformed reply.
    static QCoro::Task<PreparedFrame> _prepareFrame(QVariantMap answer);
    // Frame 0 of a file asked now, at the present window, for the open
    // that follows: the header and the frame are read together.
    void askFrameZero(const QString &path);
    // How many files series cine keeps read ahead at the present rate.
    qint64 seriesReadAhead() const;
    // A stopped cine keeps nothing it read ahead, nor what is still on its way.
    void clearPrefetched();

    // What the last failed frame left, for the open's text.
    const std::optional<QString> &frameFailure() const { return m_frameFailure; }
    // The frame on screen, converted once for painting.
    FramePixmaps &frames() { return m_frame; }

    // A new file: the frames and thumbnails of the last one go.
    void resetForOpen();
    // The new file's frame count and spacing; frame 0 is the one to show.
    void fileKnown(const OpenRules::FileFacts &facts);
    // The page closed.
    void dispose();
    // Brings the 2D bottom bar in line with the model; made in the place at first.
    void syncNavigator(QWidget *place);
    FrameNavigator *navigator() const { return m_navigator; }

    // An exception's text as the page shows it.
    static QString errorText(const std::exception &error);

    FrameCache _frameCache;  // bounded by bytes; the frames farthest from the shown one go
    QMap<qint64, QImage> _frameThumbnails;
    QMap<qint64, QImage> _seriesThumbnails;

Q_SIGNALS:
    // A file of the series was chosen on the bar; the page opens it.
    void openRequested(QString path, bool allowAutoSwitch, qint64 direction);
    // The bar's cine buttons; cine answers them.
    void previousFileRequested();
    void nextFileRequested();
    void previousFrameRequested();
    void nextFrameRequested();
    void playRequested();
    void speedRequested();

private:

    bool alive() const { return m_context.pageShown(); }
    DicomViewerModel &m() const { return m_context.m(); }
    QCoro::Task<void> _runThumbnails(QString path, qint64 frameCount);
    QCoro::Task<void> _runSeriesThumbnails();
    QCoro::Task<void> _prefetchFile(QString path, quint64 run);
    QCoro::Task<void> _awaitPrefetch(QString path);
    QCoro::Task<PreparedFrame> _frameReply(QString path, qint64 frameIndex, double centre, double width);
    // A file chosen on the bar's series strip or slider.
    void chooseSeriesFile(qint64 index);
    // A frame chosen on the bar's frame strip or slider.
    void chooseFrame(qint64 index);

    const ViewerContext &m_context;
    FramePixmaps m_frame;  // currentImage converted once
    quint64 m_frameRequest = 0;  // only the newest frame request is shown
    quint64 m_cacheEpoch = 0;    // raised when the frame cache is emptied
    std::optional<QString> m_frameFailure;  // what the last failed frame left
    QHash<QString, PreparedFrame> m_prefetched;  // frame 0 of the file, taken once by its step
    // The reads under way, each settled when it ends or the page closes.
    QHash<QString, std::shared_ptr<QPromise<void>>> m_prefetching;
    quint64 m_readAheadRun = 0;  // raised when what was read ahead is dropped
    QPointer<FrameNavigator> m_navigator;  // in the page's bottom bar, which owns it
};
