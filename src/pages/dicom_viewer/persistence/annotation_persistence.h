#pragma once

// The image's annotations between the local store and the presentation
// states beside it: the load of both sets and the choice of one, the source
// banner and its commands, a presentation-state file opened directly, and
// the upload of the shown marks as a presentation state.
//
// The shown marks belong to the annotation layer; this controller reaches
// them only through the hooks the page gives. Loads and scans belong to the
// open that started them: after every await they stop, touching nothing,
// once the controller or the page is gone or another file opened.

#include "pages/dicom_viewer/kit/drawn_path.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AnnotationSourceBanner;
class QWidget;

class AnnotationPersistence : public QObject {
    Q_OBJECT
public:
    // What the controller needs from the other areas and the page.
    struct Hooks {
        // The marks shown over the image.
        std::function<DrawnPathList()> shownMarks;
        // Shows these marks instead; the selection and the redo list go.
        // The caller rebuilds.
        std::function<void(DrawnPathList)> showMarks;
        // Stores the shown marks at once, as changed; a deferred save goes.
        std::function<void()> saveMarksNow;
        // Drops a deferred save: nothing shown is left to store.
        std::function<void()> markClean;
        // Opens an image file as the page's open does.
        std::function<QCoro::Task<void>(QString)> openFile;
    };

    // serverId: the server the page was opened from, if any (target of the upload).
    AnnotationPersistence(const ViewerContext &context, Hooks hooks, std::optional<QString> serverId,
                          QObject *parent = nullptr);

    // Reads the local set and the presentation states beside the file, then
    // shows the one the rule picks.
    QCoro::Task<void> _loadAnnotationsWithDualSource(QString filePath);
    // "local" or "gsps": that set becomes the shown marks.
    void _showAnnotationSource(const QString &source);
    // Fills the presentation-state set from the file's folder.
    QCoro::Task<void> _scanGspsSibling(QString filePath);
    void _buildAnnotationSourceBanner();
    void _switchAnnotationSource();
    void _overwriteLocalWithGsps();
    QCoro::Task<void> _overwriteGspsWithLocal();
    // A presentation-state file opened directly: its image opens instead.
    QCoro::Task<void> _handleGspsFile(QString path);
    QCoro::Task<void> _uploadAnnotationsToGsps();

    // A new open starts with neither set.
    void resetForOpen();
    // A mark drawn on the image: the shown marks become the local set, as of now.
    void noteLocalEdit(const DrawnPathList &shown);
    // Shows or hides the banner's place and brings the banner in line; the
    // banner is made in the place on the first call.
    void syncBanner(QWidget *place);

    AnnotationSourceBanner *annotationSourceBanner() const { return m_sourceBanner; }

    // The two sets and which one shows.
    std::optional<QString> _annotationSource;  // "local", "gsps"
    DrawnPathList _localPaths;
    DrawnPathList _gspsPaths;
    std::optional<QDateTime> _localSavedAt;
    std::optional<QDateTime> _gspsCreatedAt;

private:
    // The page is still shown and no other file was opened since `open`.
    bool isCurrent(quint64 open) const;

    const ViewerContext &m_ctx;
    Hooks m_hooks;
    const std::optional<QString> m_serverId;
    AnnotationSourceBanner *m_sourceBanner = nullptr;
};
