#pragma once

// The MPR area of the viewer page: building the volume, the three planes
// and their slices, scrolling, cross-linking, the thumbnails, the view and
// the MPR form of the bottom bar. Planes: 0 axial, 1 sagittal, 2 coronal.
//
// Slice replies come back from several pool threads in any order: a reply
// is shown only while its slice and window are still the plane's current
// ones. A volume the page does not keep is freed at once. The slices' marks
// belong to the MPR annotations, reached through the hooks.

#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QSizeF>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <utility>

class MprBar;
class MprView;
class ThumbnailStrip;
class QWidget;
struct ViewerContext;

// What a panel shows of its slice's marks.
struct MprPanelMarks {
    DrawnPathList paths;
    DrawnPathPtr currentPath;
    QList<QPointF> angleTapPoints;
    IndexSet selectedIndices;
    bool stored = false;  // the slice holds stored annotations
};

// The end of a running build, for the waits that joined it. Each wait holds
// it until it resumes, so a wait ends even when the page has gone first.
class MprBuildEnd : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ended();
};

class MprController : public QObject {
    Q_OBJECT
public:
    // What the MPR view asks of the rest of the page.
    struct Hooks {
        // Where the view goes: the image area's MPR place.
        std::function<QWidget *()> viewPlace;
        // The volume's voxels and spacing, as the bars write them.
        std::function<QString()> volumeSize;
        // The marks of a plane's slice, for its panel.
        std::function<MprPanelMarks(qint64 plane, qint64 slice)> marks;
    };

    MprController(const ViewerContext &context, Hooks hooks, QObject *parent = nullptr);
    ~MprController() override;

    // One build at a time: a call while one runs waits for it (and, when
    // that build was stopped, builds after it).
    QCoro::Task<void> _tryBuildMprVolume(QStringList filePaths);
    // The page opened a file: a build that is not for it stops at its next
    // slice, as nobody will look at its volume.
    void fileOpened(const QString &path);
    QCoro::Task<void> _loadMprSlice(qint64 plane);
    void _setMprSlice(qint64 plane, qint64 index);
    qint64 _mprMaxSlice(qint64 plane) const;
    void _reloadAllMprSlices();
    void _onMprPanelScroll(qint64 plane, double dy);
    void _onMprCrossLink(qint64 plane, double fx, double fy);
    // A reload of a plane's thumbnails; the older run of the plane stops.
    void _loadMprThumbnails(qint64 plane);
    QCoro::Task<void> _loadMprThumbnailsBatch(qint64 plane, QList<qint64> indices);
    MprView *_buildMprView();
    void _buildMprPanel(qint64 plane, bool isMaximized = false);
    void _wireMprPanel(qint64 plane);
    // Filled for the plane; hidden while it has no thumbnails.
    ThumbnailStrip *_buildMprThumbnailStrip(qint64 plane);
    // The window of a slice request: the model's with customWindow, else 0/0.
    std::pair<double, double> _mprRequestWindow() const;

    // The MPR form of the bottom bar: made once into it, then kept in line with the model.
    void syncBar(QWidget *bottomBar);
    // A tap of a drawing overlay still waiting for the double-click time goes.
    void dropHeldTaps();
    // The page closes: the thumbnails go, the volume is freed, once, and
    // the waits that joined a running build end.
    void dispose();

    bool building() const { return m_buildEnd != nullptr; }
    MprView *view() const;
    MprBar *bar() const;

    QMap<qint64, QImage> _axialThumbnails;
    QMap<qint64, QImage> _sagittalThumbnails;
    QMap<qint64, QImage> _coronalThumbnails;
    double _mprScrollAccumulator = 0;


Q_SIGNALS:
    // A slice is on screen whose stored marks may still be unread.
    void sliceShown(qint64 plane, qint64 slice);
    // A volume's slices are on screen: which slices hold stored marks is read.
    void volumeShown();
    // The maximised plane's slice changed: its selection goes.
    void maximizedSliceChanged();
    // The maximised panel changed: selection, the shape drawn and the angle's taps go.
    void maximizedPanelChanged();
    // The drawing overlay of a maximised panel.
    void overlayTap(qint64 plane, QPointF point, QSizeF size);
    void overlayPanStart(QPointF point, QSizeF size);
    void overlayPanUpdate(QPointF point, QSizeF size);
    void overlayPanEnd(qint64 plane);

private:
    QMap<qint64, QImage> &thumbnailsOf(qint64 plane);
    bool shown() const;
    // The running build is over: its joined waits resume.
    void endBuild();
    // Asks the plug-in to stop the running build; its reply still comes.
    void stopBuild();

    const ViewerContext &m_ctx;
    Hooks m_hooks;
    std::shared_ptr<MprBuildEnd> m_buildEnd;  // while a build runs; later calls wait for it
    qint64 m_buildId = 0;         // the running build's name for the plug-in
    QStringList m_buildFiles;     // what it builds
    bool m_buildStopped = false;  // asked to stop: a later call does not join it
    QPointer<MprView> m_view;
    QPointer<ThumbnailStrip> m_strip;
    qint64 m_stripPlane = 0;  // the plane its taps set
    QPointer<MprBar> m_bar;
    quint64 m_thumbnailRuns[3] = {0, 0, 0};  // per plane: only the newest run stores
};
